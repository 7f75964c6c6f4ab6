/*
 * Runs pages through a JobWriter into memory and turns the job's bytes back into pixels, so that
 * both ends can be compared. Print also keeps the plane rows handed to onLine, unpacked. Decode
 * needs the summary Print returned, since ring size, plane depths and dimensions come from it.
 */
#include "print_support.h"

#include <algorithm>

namespace qxtest {

Printed Print(const Settings& settings, const std::vector<TestPage>& pages, int threads, int batch,
              const JobOptions& given) {
    Printed out;
    auto plan = MakePlan(settings);
    out.summary = Describe(*plan);
    const PlanSummary& sum = out.summary;
    MemorySink sink;
    JobOptions options = given;
    options.threads = threads;
    options.onLine = [&](int, const std::array<const std::uint8_t*, 4>& planes) {
        for (int p = 0; p < 4; ++p) {
            const int bits = sum.planes[p].bits;
            // Bits are rounded up to whole bytes: 203 pixels at 2 bits are 406 bits, and (406 + 7)
            // / 8 gives 51.
            const std::size_t bytes = (static_cast<std::size_t>(sum.width) * bits + 7) / 8;
            std::vector<std::uint8_t> row(planes[p], planes[p] + bytes);
            out.pages.back().planes[p].push_back(qxdecode::UnpackRow(row, bits, sum.width));
        }
    };
    JobWriter writer(plan, sink, options);
    for (const TestPage& page : pages) {
        // onLine appends to the last page, so the entry must exist before the writer delivers
        // lines.
        out.pages.emplace_back();
        writer.BeginPage(page.format);
        const std::size_t stride =
            static_cast<std::size_t>(page.format.width) * BytesPerPixel(page.format.format);
        std::vector<std::uint8_t> rows(stride * batch);
        for (int y = 0; y < page.format.height; y += batch) {
            // The last batch may be short: height 100 with batch 37 gives 37, 37 and 26. A batch
            // of 0 would never advance y.
            const int n = std::min(batch, page.format.height - y);
            for (int i = 0; i < n; ++i) page.rows(y + i, rows.data() + stride * i);
            writer.WriteRows(rows.data(), n, stride);
        }
        writer.EndPage();
    }
    writer.EndJob();
    out.job = std::move(sink.bytes);
    return out;
}

Decoded Decode(const std::vector<std::uint8_t>& job, const PlanSummary& summary) {
    Decoded d;
    qxdecode::ParsedStream parsed = qxdecode::ParseStream(job);
    qxdecode::RebuildOptions options;
    options.ringSize = summary.ringSize;
    qxdecode::Rebuilt rebuilt = qxdecode::RebuildSheets(job, parsed, options);
    // Problems don't stop the decoding; sheets are still returned, so callers must look at both.
    for (const auto& p : parsed.problems) d.problems.push_back(p.what);
    for (const auto& p : rebuilt.problems) d.problems.push_back(p.what);
    for (const auto& p : qxdecode::CheckJobEnd(job, parsed)) d.problems.push_back(p.what);
    for (const auto& sheet : rebuilt.sheets) {
        std::array<PlanePixels, 4> planes;
        for (int p = 0; p < 4; ++p) {
            for (int y = 0; y < summary.height; ++y) {
                const auto& rows = sheet.rows[p];
                // Missing rows become zeros and rows beyond summary.height are dropped, so each
                // plane has exactly that many.
                planes[p].push_back(
                    y < static_cast<int>(rows.size())
                        ? qxdecode::UnpackRow(rows[y], summary.planes[p].bits, summary.width)
                        : std::vector<std::uint8_t>(summary.width, 0));
            }
        }
        d.sheets.push_back(std::move(planes));
    }
    return d;
}

}  // namespace qxtest
