#include "planes.h"

#include <filesystem>
#include <sstream>

#include "error.h"
#include "qxdecode.h"

namespace qxtool {

PlaneImage PlaneFromRows(const PlaneRows& rows, int bits, int width, int height) {
    PlaneImage plane;
    plane.width = width;
    plane.height = height;
    plane.bits = bits;
    plane.values.assign(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height && y < static_cast<int>(rows.size()); ++y) {
        if (rows[y].empty()) continue;
        std::vector<std::uint8_t> px = qxdecode::UnpackRow(rows[y], bits, width);
        std::copy(px.begin(), px.end(), plane.values.begin() + static_cast<long>(y) * width);
    }
    return plane;
}

void WritePlaneSet(const std::string& dir, int sheet, const std::array<PlaneImage, 4>& planes) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw ToolError(dir + ": cannot create the directory: " + ec.message());
    for (int p = 0; p < 4; ++p) {
        WritePlanePng(
            dir + "/sheet-" + std::to_string(sheet) + "-" + qxdecode::PlaneName(p) + ".png",
            planes[p]);
    }
}

std::array<int, 4> ParseBits(const std::string& text) {
    std::array<int, 4> bits{};
    std::istringstream in(text);
    std::string item;
    int n = 0;
    while (std::getline(in, item, ',')) {
        if (n == 4 || (item != "1" && item != "2" && item != "4")) n = 5;
        if (n >= 4) break;
        bits[n++] = item[0] - '0';
    }
    if (n != 4) {
        throw ToolError(
            "--bits wants four bit depths K,Y,M,C, each 1, 2 or 4 (got \"" + text + "\")",
            kExitUsage);
    }
    return bits;
}

}  // namespace qxtool
