// What a pixel of each format holds: its samples and their size.
#pragma once

#include "qxcore/print.h"

namespace qxprint::detail {

constexpr int Channels(PixelFormat f) {
    switch (f) {
        case PixelFormat::Rgb8:
        case PixelFormat::Rgb16:
            return 3;
        case PixelFormat::Gray8:
        case PixelFormat::Gray16:
            return 1;
        case PixelFormat::Cmyk8:
            return 4;
    }
    return 3;
}

constexpr int SampleBytes(PixelFormat f) {
    return f == PixelFormat::Rgb16 || f == PixelFormat::Gray16 ? 2 : 1;
}

constexpr int PixelBytes(PixelFormat f) { return Channels(f) * SampleBytes(f); }

}  // namespace qxprint::detail
