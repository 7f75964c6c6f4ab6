// Raster output: a full A4 page at 600 dpi through the exports, the line code and the line
// analysis alone, and beside them, on the same bytes, libtiff's PackBits encoder and memchr and
// memcpy as the memory bound.
//
// Names: ro/<content>/<set-up>/page for a page through the exports, ro/<content>/<bits>/<case>
// for the cases that depend only on the bytes (bits = bits per pixel of K, Y, M, C). Cases on
// pages in memory (every line at an address of its own, flushed from the caches before each
// page) end in -mem: ro/<content>/<set-up>/page-mem and ro/<content>/<bits>/packbits-mem.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench.h"
#include "context.h"
#include "linecode.h"
#include "page.h"

namespace qxbench {
namespace {

// A set-up of the table that a real job uses, chosen by quality and media codes.
struct SetUp {
    const char* name;
    int quality, media;
    int forceMode;  // a pattern mode put into the colour planes after set-up, or -1
};

// clang-format off
constexpr SetUp kSetUps[] = {
    {"1bit_R1",         99, 0, -1},  // every plane 1 bit, no colour delay
    {"2bit_R10",         5, 0, -1},  // colour planes 2 bits, colour delay over 10 bands
    {"1-2bit_R1_mode1", 10, 0, -1},  // M and C 2 bits with dot-pattern mode 1 (plain paper)
    {"1-2bit_R1_mode2", 10, 0,  2},  // the same with mode 2, which no table cell selects
    {"4bit_R1_mode3",    0, 0, -1},  // colour planes 4 bits with dot-pattern mode 3
};
// clang-format on

constexpr Content kContents[] = {Content::kBlank, Content::kText, Content::kPhoto};
constexpr Content kMemoryContents[] = {Content::kBlank, Content::kText, Content::kPhoto,
                                       Content::kShortRuns};

JobSettings SettingsFor(const SetUp& su) {
    JobSettings s;
    std::memset(&s, 0, sizeof s);
    s.mediaCode = static_cast<std::int16_t>(su.media);
    s.qualityCode = static_cast<std::int16_t>(su.quality);
    s.depthFlag = 1;
    s.resolution = 600;
    s.pageLength = 29700;
    s.moduleHandle = 1;
    return s;
}

void Check(std::int16_t status, const char* what) {
    if (status == OUT_OK || status == OUT_OPEN_OK) return;
    std::fprintf(stderr, "qx-bench: %s returned %d\n", what, status);
    std::exit(1);
}

// One context set up for a job, as a rendering module drives it.
class Job {
  public:
    explicit Job(const SetUp& su) : su_(su), settings_(SettingsFor(su)) {
        Check(OutputOpen(&ctx_), "OutputOpen");
        Check(OutputInitTwo(&ctx_, &settings_, 131), "OutputInitTwo");
        ForceModes();
    }
    ~Job() { OutputClose(&ctx_); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    std::array<int, 4> Bits() const {
        std::array<int, 4> bits{};
        for (int p = 0; p < 4; ++p) bits[p] = 8 >> ctx_->planes[p].pixelShift;
        return bits;
    }
    int Mode(int p) const { return ctx_->patternMode[p]; }
    int RingSize() const { return ctx_->ringSize; }
    // Bytes of the band buffers a page holds: rings and staging nodes.
    long BandBufferBytes() const {
        long n = 0;
        for (const auto& plane : ctx_->planes) {
            for (int i = 0; i < ctx_->ringSize; ++i) n += plane.ring[i].capacity;
            n += plane.staging.capacity;
        }
        return n;
    }

    // One page: OutputInitPart, every line through OutputProduce and OutputComplete, then
    // OutputFlush and OutputComplete. The library rewrites lines of planes with a dot-pattern
    // mode in place: on a cached page those that hold data are rendered afresh into `work`
    // first; a page in memory is handed over as it lies (the caller restores it).
    // Returns the bytes of the printer stream.
    long RunPage(Page& page, std::array<std::vector<std::uint8_t>, 4>& work) {
        const bool inPlace = page.PageLayout() == Layout::kMemory;
        Check(OutputInitPart(&ctx_, &settings_), "OutputInitPart");
        ForceModes();
        long sent = 0;
        LineRecord rec;
        std::memset(&rec, 0, sizeof rec);
        OutputList* list = nullptr;
        for (int y = 0; y < kPageLines; ++y) {
            rec.lineNumber = y;
            for (int p = 0; p < 4; ++p) {
                PlaneLine& pl = rec.plane[p];
                const std::uint8_t* bytes = page.Line(p, y);
                if (inPlace) {
                    pl.data = page.MutableLine(p, y);
                } else if (ctx_->patternMode[p] != 0 && !page.Zero(p, y)) {
                    std::memcpy(work[p].data(), bytes, work[p].size());
                    pl.data = work[p].data();
                } else {
                    // Edge clearing leaves a line with a zero tail as it is.
                    pl.data = const_cast<std::uint8_t*>(bytes);
                }
                pl.width = kPageWidth;
            }
            Check(OutputProduce(&ctx_, &rec, &list), "OutputProduce");
            sent += Sent(list);
            OutputComplete(&ctx_, 0);
        }
        Check(OutputFlush(&ctx_, &list), "OutputFlush");
        sent += Sent(list);
        OutputComplete(&ctx_, 0);
        return sent;
    }

  private:
    static long Sent(const OutputList* list) {
        long n = 0;
        for (int i = 0; i < list->count; ++i) n += list->pieces[i].length;
        return n;
    }
    void ForceModes() {
        if (su_.forceMode < 0) return;
        for (int p = 1; p < 4; ++p)
            if (ctx_->patternMode[p] != 0)
                ctx_->patternMode[p] = static_cast<std::int16_t>(su_.forceMode);
    }

    SetUp su_;
    JobSettings settings_;
    OutputContext* ctx_ = nullptr;
};

std::string BitsName(const std::array<int, 4>& bits) {
    std::string s;
    for (int b : bits) s += static_cast<char>('0' + b);
    return s;
}

// Pages are made once per content, bits and layout and shared by every case on them.
Page& PageFor(Content content, const std::array<int, 4>& bits, Layout layout = Layout::kCached) {
    static std::map<std::string, std::unique_ptr<Page>> pages;
    auto& slot = pages[std::string(ContentName(content)) + BitsName(bits) +
                       (layout == Layout::kMemory ? "-mem" : "")];
    if (!slot) slot = std::make_unique<Page>(content, bits, layout);
    return *slot;
}

void SetPageBytes(benchmark::State& state, const Page& page) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * page.PageBytes());
    state.counters["page_MB"] = static_cast<double>(page.PageBytes()) / 1e6;
}

// Scratch lines large enough for any encoding of a line of each plane.
std::array<std::vector<std::uint8_t>, 4> Scratch(const Page& page) {
    std::array<std::vector<std::uint8_t>, 4> out;
    for (int p = 0; p < 4; ++p)
        out[p].resize(static_cast<std::size_t>(qxro::MaxLineCodeLength(0, page.LineBytes(p) - 1)));
    return out;
}

void BM_Page(benchmark::State& state, SetUp su, Content content, Layout layout) {
    Job job(su);
    Page& page = PageFor(content, job.Bits(), layout);
    std::array<std::vector<std::uint8_t>, 4> work;
    for (int p = 0; p < 4; ++p) work[p].resize(static_cast<std::size_t>(page.LineBytes(p)));
    long sent = 0;
    for (auto _ : state) {
        if (layout == Layout::kMemory) {
            state.PauseTiming();
            page.Restore();
            page.Evict();
            state.ResumeTiming();
        }
        sent = job.RunPage(page, work);
    }
    SetPageBytes(state, page);
    state.counters["stream_MB"] = static_cast<double>(sent) / 1e6;
    state.counters["ring"] = job.RingSize();
    state.SetLabel(BitsName(job.Bits()));
}

// The line code alone: EncodeRuns over every line of every plane.
void BM_Encode(benchmark::State& state, Content content, std::array<int, 4> bits) {
    const Page& page = PageFor(content, bits);
    auto dst = Scratch(page);
    long written = 0;
    for (auto _ : state) {
        written = 0;
        for (int y = 0; y < kPageLines; ++y)
            for (int p = 0; p < 4; ++p)
                written += qxro::EncodeRuns(dst[p].data(), page.Line(p, y), page.LineBytes(p));
        benchmark::DoNotOptimize(written);
    }
    SetPageBytes(state, page);
    state.counters["code_MB"] = static_cast<double>(written) / 1e6;
}

// The line analysis alone: edge clearing and the scan for the first and last non-blank byte.
void BM_Analyse(benchmark::State& state, Content content, std::array<int, 4> bits) {
    const Page& page = PageFor(content, bits);
    auto ctx = std::make_unique<OutputContext>();
    std::memset(ctx.get(), 0, sizeof *ctx);
    ctx->bandHeight = 16;
    for (int p = 0; p < 4; ++p)
        ctx->planes[p].pixelShift = static_cast<std::int16_t>(bits[p] == 1   ? 3
                                                              : bits[p] == 2 ? 2
                                                                             : 1);
    LineRecord rec;
    std::memset(&rec, 0, sizeof rec);
    for (auto _ : state) {
        for (int y = 0; y < kPageLines; ++y) {
            rec.lineNumber = y;
            for (int p = 0; p < 4; ++p) {
                rec.plane[p].data = const_cast<std::uint8_t*>(page.Line(p, y));
                rec.plane[p].width = kPageWidth;
            }
            qxro::AnalyseLine(ctx.get(), &rec);
            benchmark::DoNotOptimize(ctx->planes[3].current.lastByte);
        }
    }
    SetPageBytes(state, page);
}

// libtiff's PackBits encoder through its public interface: each plane an 8-bit image one line
// byte wide per sample, written as PackBits strips of 16 lines into memory.
struct MemFile {
    std::vector<std::uint8_t> data;
    std::size_t pos = 0, size = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    const std::size_t take =
        std::min<std::size_t>(static_cast<std::size_t>(n), f->size - std::min(f->pos, f->size));
    std::memcpy(buf, f->data.data() + f->pos, take);
    f->pos += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    const std::size_t end = f->pos + static_cast<std::size_t>(n);
    if (end > f->data.size()) f->data.resize(end * 2);
    std::memcpy(f->data.data() + f->pos, buf, static_cast<std::size_t>(n));
    f->pos = end;
    f->size = std::max(f->size, end);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    if (whence == SEEK_SET) f->pos = off;
    if (whence == SEEK_CUR) f->pos += off;
    if (whence == SEEK_END) f->pos = f->size + off;
    return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->size; }
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

long PackBitsPage(const Page& page, MemFile* file) {
    file->pos = file->size = 0;
    TIFF* tif = TIFFClientOpen("page", "w", file, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                               MemMap, MemUnmap);
    if (tif == nullptr) std::abort();
    for (int p = 0; p < 4; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.LineBytes(p)));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(kPageLines));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        for (int y = 0; y < kPageLines; ++y)
            if (TIFFWriteScanline(tif, const_cast<std::uint8_t*>(page.Line(p, y)),
                                  static_cast<std::uint32_t>(y), 0) < 0)
                std::abort();
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return static_cast<long>(file->size);
}

void BM_PackBits(benchmark::State& state, Content content, std::array<int, 4> bits, Layout layout) {
    Page& page = PageFor(content, bits, layout);
    MemFile file;
    file.data.resize(static_cast<std::size_t>(page.PageBytes()) * 2);
    long size = 0;
    for (auto _ : state) {
        if (layout == Layout::kMemory) {
            // The page as it was made: a case with dot patterns before this one rewrote it.
            state.PauseTiming();
            page.Restore();
            page.Evict();
            state.ResumeTiming();
        }
        size = PackBitsPage(page, &file);
    }
    SetPageBytes(state, page);
    state.counters["tiff_MB"] = static_cast<double>(size) / 1e6;
}

// memchr over every byte of the page: the rarest byte value is searched, and the search goes
// on behind each hit to the end of the line.
void BM_Memchr(benchmark::State& state, Content content, std::array<int, 4> bits) {
    const Page& page = PageFor(content, bits);
    const int value = page.RarestByte();
    long hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (int y = 0; y < kPageLines; ++y)
            for (int p = 0; p < 4; ++p) {
                const auto* q = page.Line(p, y);
                const auto* end = q + page.LineBytes(p);
                while ((q = static_cast<const std::uint8_t*>(std::memchr(q, value, end - q)))) {
                    ++hits;
                    ++q;
                }
            }
        benchmark::DoNotOptimize(hits);
    }
    SetPageBytes(state, page);
}

// memcpy of every line of every plane into a line buffer.
void BM_Memcpy(benchmark::State& state, Content content, std::array<int, 4> bits) {
    const Page& page = PageFor(content, bits);
    auto dst = Scratch(page);
    for (auto _ : state) {
        for (int y = 0; y < kPageLines; ++y)
            for (int p = 0; p < 4; ++p) {
                std::memcpy(dst[p].data(), page.Line(p, y),
                            static_cast<std::size_t>(page.LineBytes(p)));
                benchmark::ClobberMemory();
            }
    }
    SetPageBytes(state, page);
}

}  // namespace

void RegisterRasteroutBenchmarks() {
    TIFFSetWarningHandler(nullptr);
    std::map<std::string, std::array<int, 4>> layouts;
    for (const SetUp& su : kSetUps) {
        const Job job(su);
        layouts[BitsName(job.Bits())] = job.Bits();
        for (Content c : kContents) {
            const std::string name = std::string("ro/") + ContentName(c) + "/" + su.name + "/page";
            benchmark::RegisterBenchmark(name.c_str(), BM_Page, su, c, Layout::kCached)
                ->Unit(benchmark::kMillisecond);
        }
        for (Content c : kMemoryContents) {
            const std::string name =
                std::string("ro/") + ContentName(c) + "/" + su.name + "/page-mem";
            benchmark::RegisterBenchmark(name.c_str(), BM_Page, su, c, Layout::kMemory)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const auto& [key, bits] : layouts)
        for (Content c : kContents) {
            const std::string base = std::string("ro/") + ContentName(c) + "/" + key + "/";
            benchmark::RegisterBenchmark((base + "encode").c_str(), BM_Encode, c, bits)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((base + "analyse").c_str(), BM_Analyse, c, bits)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((base + "packbits").c_str(), BM_PackBits, c, bits,
                                         Layout::kCached)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((base + "memchr").c_str(), BM_Memchr, c, bits)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((base + "memcpy").c_str(), BM_Memcpy, c, bits)
                ->Unit(benchmark::kMillisecond);
        }
    for (const auto& [key, bits] : layouts)
        for (Content c : kMemoryContents) {
            const std::string name =
                std::string("ro/") + ContentName(c) + "/" + key + "/packbits-mem";
            benchmark::RegisterBenchmark(name.c_str(), BM_PackBits, c, bits, Layout::kMemory)
                ->Unit(benchmark::kMillisecond);
        }
}

// Peak resident size of one photo page through the plain-paper set-up with the colour delay.
int PeakPage(bool run) {
    Page page(Content::kPhoto, {1, 2, 2, 2});
    if (!run) return 0;
    Job job(kSetUps[1]);
    const long buffers = job.BandBufferBytes();
    std::array<std::vector<std::uint8_t>, 4> work;
    for (int p = 0; p < 4; ++p) work[p].resize(static_cast<std::size_t>(page.LineBytes(p)));
    const long sent = job.RunPage(page, work);
    std::printf("stream_bytes %ld\nband_buffer_bytes %ld\n", sent, buffers);
    return 0;
}

}  // namespace qxbench
