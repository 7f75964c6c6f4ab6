// Pictures for qxtool: writing plane images and CMYK previews.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qxtool {

// An 8-bit RGB picture.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3, rows top to bottom
};

// The path "-" writes the PNG to standard output.
inline constexpr char kStandardOutput[] = "-";
void WritePng(const std::string& path, const RgbImage& image);
void WriteGrayPng(const std::string& path, int width, int height,
                  const std::vector<std::uint8_t>& gray);

// One colour plane as pixel values of `bits` bits (1, 2 or 4), one byte per pixel.
struct PlaneImage {
    int width = 0;
    int height = 0;
    int bits = 1;
    std::vector<std::uint8_t> values;
};

// The ink a pixel value puts down, 0 to 1: the value itself at 1 bit, value / 3 at 2 bits, and
// at 4 bits the share of the four bits set (the dot patterns of the 4-bit modes).
double InkOf(std::uint8_t value, int bits);

// A plane as a grey picture (white = no ink, each value its own grey), the same file for the
// planes that print halftoned and the planes that decode rebuilt.
void WritePlanePng(const std::string& path, const PlaneImage& plane);

// The four planes K, Y, M, C rendered to RGB, reduced by `scale` (box average).
RgbImage RenderPreview(const std::array<PlaneImage, 4>& planes, int scale);

}  // namespace qxtool
