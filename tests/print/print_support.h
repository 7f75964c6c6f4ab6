// Printing through the print library into memory, and reading the job back with the decoder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "qxcore/decode.h"
#include "qxcore/print.h"

namespace qxtest {
using namespace qxprint;

class MemorySink : public ByteSink {
  public:
    void Write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    std::vector<std::uint8_t> bytes;
};

// Plane rows as unpacked pixel values, one vector per line.
using PlanePixels = std::vector<std::vector<std::uint8_t>>;

struct PrintedPage {
    std::array<PlanePixels, 4> planes;  // K, Y, M, C as the raster library took them
};

struct Printed {
    std::vector<std::uint8_t> job;
    std::vector<PrintedPage> pages;
    PlanSummary summary;
};

// A page's rows: fills `row` (the format's bytes of one row) for row y.
using RowMaker = std::function<void(int y, std::uint8_t* row)>;

struct TestPage {
    PageFormat format;
    RowMaker rows;
};

// Prints the pages into one job, the rows given `batch` at a time, with the job options given
// (their threads and onLine aside).
Printed Print(const Settings& settings, const std::vector<TestPage>& pages, int threads = 1,
              int batch = 37, const JobOptions& given = {});

struct Decoded {
    std::vector<std::array<PlanePixels, 4>> sheets;
    std::vector<std::string> problems;  // of the stream and of its end
};
Decoded Decode(const std::vector<std::uint8_t>& job, const PlanSummary& summary);

}  // namespace qxtest
