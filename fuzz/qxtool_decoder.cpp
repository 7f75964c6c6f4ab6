// The printer-stream decoder of qxtool on arbitrary bytes. The first byte picks the ring size
// of the rebuild; the rest is the stream.
//
// The commands found cover the stream exactly, in order, each with its parameters inside
// the stream; the listing has one line per command; the sheets rebuild and their rows
// unpack without reading outside anything the decoder was given; the job-end check reports
// only at the end of the stream.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "qxcore/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const int kRings[] = {1, 10, 19};
    const int ring = kRings[data[0] % 3];
    // The stream in a block of its own, so that a read past its end is caught.
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    bytes.shrink_to_fit();
    const qxdecode::Bytes stream(bytes.data(), bytes.size());

    const qxdecode::ParsedStream parsed = qxdecode::ParseStream(stream);
    std::size_t at = 0;
    for (const qxdecode::Command& c : parsed.commands) {
        QX_FUZZ_CHECK(c.offset == at && c.size > 0);
        QX_FUZZ_CHECK(c.paramOffset + c.paramSize <= stream.size());
        at += c.size;
    }
    QX_FUZZ_CHECK(at == stream.size());
    for (const qxdecode::Problem& p : parsed.problems) QX_FUZZ_CHECK(p.offset <= stream.size());

    (void)qxdecode::NotAPrinterJob(stream, parsed);
    for (const qxdecode::Problem& p : qxdecode::CheckJobEnd(stream, parsed)) {
        QX_FUZZ_CHECK(p.offset == stream.size());
    }

    qxdecode::RebuildOptions options;
    options.ringSize = ring;
    const qxdecode::Rebuilt rebuilt = qxdecode::RebuildSheets(stream, parsed, options);
    for (const qxdecode::BandPlacement& b : rebuilt.bands)
        QX_FUZZ_CHECK(b.command < parsed.commands.size());
    QX_FUZZ_CHECK(qxdecode::Listing(stream, parsed, rebuilt).size() == parsed.commands.size());
    for (const qxdecode::Sheet& sheet : rebuilt.sheets) {
        for (int p = 0; p < qxdecode::kPlanes; ++p) {
            for (std::size_t r = 0; r < sheet.rows[p].size() && r < 8; ++r) {
                const auto& row = sheet.rows[p][r];
                for (int bits : {1, 2, 4}) {
                    const int width = static_cast<int>(row.size()) * 8 / bits + 3;
                    QX_FUZZ_CHECK(qxdecode::UnpackRow(row, bits, width).size() ==
                                  static_cast<std::size_t>(width));
                }
            }
        }
    }
    return 0;
}
