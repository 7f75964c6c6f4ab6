// rasterout (C++): the dot patterns that the substitution of pattern modes 1 to 3 puts in place of
// a nibble's value. Constant data of the raster library; callers that halftone for it read the same
// tables to know what each value becomes.
#pragma once

#include <cstdint>

namespace qxro::patterns {

// Modes 1 and 2: the alternatives for each nibble value, drawn at random.
struct Alternatives {
    std::uint8_t count;
    std::uint8_t pattern[6];
};

// clang-format off
inline constexpr Alternatives kMode1[16] = {
    {1, {0}},          {2, {1, 3}},   {1, {2}},  {1, {3}},
    {2, {4, 12}},      {4, {5, 7, 13, 15}}, {2, {6, 14}}, {2, {7, 15}},
    {1, {8}},          {2, {9, 11}},  {1, {10}}, {1, {11}},
    {1, {12}},         {2, {13, 15}}, {1, {14}}, {1, {15}},
};
inline constexpr Alternatives kMode2[16] = {
    {1, {0}},  {4, {1, 2, 4, 8}}, {6, {3, 6, 5, 9, 10, 12}}, {4, {7, 11, 13, 14}},
    {1, {15}}, {1, {0}}, {1, {0}}, {1, {0}}, {1, {0}}, {1, {0}}, {1, {0}}, {1, {0}},
    {1, {0}},  {1, {0}}, {1, {0}}, {1, {0}},
};
// Mode 3: values 1, 3 and 5 alternate between two patterns; the others have one.
inline constexpr std::uint8_t kMode3First[16] = {0, 1, 5, 3, 7, 11, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::uint8_t kMode3Second[16] = {0, 4, 5, 6, 7, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// clang-format on

static_assert([] {
    for (const auto* table : {kMode1, kMode2})
        for (int v = 0; v < 16; ++v)
            for (int i = 0; i < table[v].count; ++i)
                if (table[v].pattern[i] > 15) return false;
    return true;
}());

}  // namespace qxro::patterns
