// The print library's picture readers on arbitrary files (PNG, JPEG, TIFF, PNM, told apart by
// their first bytes as OpenPicture tells them), within limits a fuzzer can hold: at most
// kPixels a page and kHeldBytes held whole, so that a picture claiming more is refused, and
// kMemoryBytes of it in memory, so that what is held whole goes through temporary files.
//
// Input: the file. Every page the reader gives is read to its last row, in batches of rows,
// each batch in a block of its own so that a write past it is caught.
//
// A page has a known pixel format and a size within the limits (turned pages too); a refusal
// is an Error; warnings each name the file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "qxcore/print.h"

namespace {

constexpr long long kPixels = 1 << 18;
constexpr long long kHeldBytes = 8 << 20;
constexpr long long kMemoryBytes = 64 << 10;
constexpr int kPages = 8;
constexpr int kBatchRows = 7;  // rows of a batch: not a power of two, so that bands do not align
const char kName[] = "fuzzed picture";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    std::FILE* file = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "rb");
    if (!file) return 0;
    qxprint::PictureLimits limits;
    limits.pixels = kPixels;
    limits.heldBytes = kHeldBytes;
    limits.memoryBytes = kMemoryBytes;
    try {
        auto reader = qxprint::OpenPicture(file, kName, limits);
        qxprint::PageFormat page;
        for (int p = 0; p < kPages && reader->NextPage(page); ++p) {
            QX_FUZZ_CHECK(page.width > 0 && page.height > 0);
            QX_FUZZ_CHECK(static_cast<long long>(page.width) * page.height <= kPixels);
            const int pixel = qxprint::BytesPerPixel(page.format);
            QX_FUZZ_CHECK(pixel >= 1 && pixel <= 8);
            const std::size_t stride = static_cast<std::size_t>(page.width) * pixel;
            for (int y = 0; y < page.height; y += kBatchRows) {
                const int count = std::min(kBatchRows, page.height - y);
                std::vector<std::uint8_t> rows(stride * count);
                reader->ReadRows(rows.data(), count, stride);
            }
            for (const auto& w : reader->Warnings()) {
                QX_FUZZ_CHECK(w.compare(0, sizeof kName - 1, kName) == 0);
            }
        }
    } catch (const qxprint::Error& e) {
        QX_FUZZ_CHECK(std::strstr(e.what(), kName) != nullptr);
    }
    return 0;
}
