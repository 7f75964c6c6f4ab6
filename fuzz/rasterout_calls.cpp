// rasterout driven by arbitrary settings and sequences of calls: set-ups with any field
// values, raster lines with any widths, valid ranges and line numbers, calls out of order
// and lists left uncompleted, with an allocation failure armed at an arbitrary point.
//
// Every call must return one of the library's codes; every list handed out must point at
// readable bytes (the address sanitizer checks each), and the bytes of all lists joined
// must be well-formed raster commands. Line bytes are allocated at exactly the size the
// line's width gives, so a read or write past a line's end is caught.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "context.h"
#include "fuzz_input.h"
#include "qxcore/rasterout.h"
#include "qxcore/rasterout_testing.h"

namespace {

using qxfuzz::Input;

bool KnownStatus(std::int16_t st) {
    return st == OUT_OK || st == OUT_ERR_PARAM || st == OUT_ERR_RESOURCE || st == OUT_ERR_BUSY;
}

// Follows the joined stream: ESC ( letter, 16-bit length, parameters, or a form feed.
class StreamCheck {
  public:
    void Feed(const std::uint8_t* p, std::size_t n) { pending_.insert(pending_.end(), p, p + n); }
    // Checks every complete command; a list always ends on a command boundary.
    void EndOfList() {
        std::size_t i = 0;
        while (i < pending_.size()) {
            if (pending_[i] == 0x0C) {
                ++i;
                continue;
            }
            QX_FUZZ_CHECK(pending_.size() - i >= 5);
            QX_FUZZ_CHECK(pending_[i] == 0x1B && pending_[i + 1] == 0x28);
            const std::uint8_t letter = pending_[i + 2];
            QX_FUZZ_CHECK(std::memchr("IJLeF", letter, 5) != nullptr);
            const std::size_t length = pending_[i + 3] | (pending_[i + 4] << 8);
            QX_FUZZ_CHECK(pending_.size() - i - 5 >= length);
            if (letter == 'F') CheckBlock(&pending_[i + 5], length);
            i += 5 + length;
        }
        pending_.clear();
    }

  private:
    // A band block is a sequence of encoded lines, each ended by 0x80.
    static void CheckBlock(const std::uint8_t* p, std::size_t n) {
        if (n == 2 && p[0] == 0x00 && p[1] == 0x80) return;  // the marker block
        std::size_t i = 0;
        while (i < n) {
            const std::uint8_t h = p[i++];
            if (h == 0x80) continue;
            const std::size_t take = h < 0x80 ? h + 1u : 1u;
            QX_FUZZ_CHECK(n - i >= take);
            i += take;
        }
        QX_FUZZ_CHECK(n == 0 || p[n - 1] == 0x80);
    }
    std::vector<std::uint8_t> pending_;
};

// Reads every piece of a list handed out by a successful call.
void TakeList(const OutputList* list, StreamCheck* stream) {
    QX_FUZZ_CHECK(list != nullptr);
    QX_FUZZ_CHECK(list->count >= 0 && list->count <= OUT_LIST_PIECES);
    QX_FUZZ_CHECK(list->first == &list->pieces[0]);
    for (int i = 0; i < list->count; ++i)
        stream->Feed(list->pieces[i].data, list->pieces[i].length);
    stream->EndOfList();
}

JobSettings ReadSettings(Input& in) {
    static const std::int16_t kModels[] = {130, 131, 165};
    static const std::int16_t kMedia[] = {0, 7, 1, 18, 15, 21, 16, 26, 27};
    static const std::int16_t kQualities[] = {99, 15, 10, 5, 0};
    static const std::int16_t kResolutions[] = {600, 300, 360};
    static const std::int16_t kFlags[] = {0, 1};
    JobSettings s;
    std::memset(&s, 0, sizeof s);
    auto raw16 = [&in]() { return static_cast<std::int16_t>(in.U16()); };
    auto pick = [&](const auto& choices) {
        const std::uint8_t k = in.Byte();
        const std::size_t n = sizeof choices / sizeof choices[0];
        return k % (n + 1) == n ? raw16() : choices[k % (n + 1)];
    };
    s.modelId = pick(kModels);
    s.mediaCode = pick(kMedia);
    s.qualityCode = pick(kQualities);
    s.resolution = pick(kResolutions);
    s.depthFlag = pick(kFlags);
    s.delayOffFlag1 = pick(kFlags);
    s.delayOffFlag2 = pick(kFlags);
    s.continuousFlag = pick(kFlags);
    s.pageLength = in.Bit() ? static_cast<std::int32_t>(in.U32()) : 23900 + in.U16();
    s.moduleHandle = in.Byte() % 8 == 0 ? 0 : 1;
    return s;
}

// One plane of a line; `bytes` receives a heap block of exactly the size the width gives
// for the plane's pixel shift in the current set-up (a zero-size block when the width gives
// no bytes, so that any access to it is caught too).
void ReadPlane(Input& in, const OutputContext* ctx, int p, PlaneLine* pl,
               std::unique_ptr<std::uint8_t[]>* bytes) {
    std::memset(pl, 0, sizeof *pl);
    const std::uint8_t kind = in.Byte();
    if (kind % 4 == 0) return;  // no bytes on this plane
    const int shift = ctx != nullptr && ctx->ready ? ctx->planes[p].pixelShift : 1;
    const auto width =
        static_cast<std::int16_t>(kind % 4 == 3 ? in.U16() : (1 + in.Byte() % 64) << shift);
    pl->width = width;
    pl->firstPixel = static_cast<std::int16_t>(in.Bit() ? in.U16() : in.Byte() % 16);
    pl->rightTrim = static_cast<std::int16_t>(in.Bit() ? in.U16() : in.Byte() % 16);
    if (in.Byte() % 16 == 0) pl->firstPixel = width;  // nothing valid
    const std::size_t n = width > 0 ? ((width - 1) >> shift) + 1 : 0;
    bytes->reset(new std::uint8_t[n]);
    const std::vector<std::uint8_t> content = in.Bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        (*bytes)[i] = content.empty() ? 0 : content[i % content.size()];
    pl->data = bytes->get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t failAt = in.Byte();
    qxRasteroutFaultInject(QX_FAULT_RASTEROUT_ALLOC, failAt < 200 ? 0 : failAt - 199);

    OutputContext* h = nullptr;
    const std::int16_t opened = OutputOpen(&h);
    QX_FUZZ_CHECK(opened == OUT_OPEN_OK || opened == OUT_OPEN_FAILED);
    JobSettings s = ReadSettings(in);
    StreamCheck stream;
    std::int32_t nextLine = 0;
    constexpr int kMaxSetUps = 8;
    int setUps = 0;

    for (int step = 0; step < 400 && !in.empty(); ++step) {
        OutputList* list = nullptr;
        std::int16_t st = OUT_OK;
        bool listed = false;
        switch (in.Byte() % 12) {
            case 0:
                // Set-ups allocate the bands afresh, the slow part of a run: a few per input.
                if (++setUps > kMaxSetUps) break;
                st = OutputInit(&h, &s);
                break;
            case 1:
                if (++setUps > kMaxSetUps) break;
                st = OutputInitTwo(&h, &s, static_cast<std::int16_t>(in.Bit() ? 131 : in.U16()));
                break;
            case 2:
                if (++setUps > kMaxSetUps) break;
                st = OutputInitPart(&h, &s);
                nextLine = 0;
                break;
            case 3:
                s = ReadSettings(in);
                break;
            case 4:
            case 5:
            case 6:
            case 7: {
                LineRecord r;
                std::memset(&r, 0, sizeof r);
                const std::uint8_t how = in.Byte();
                if (how < 200) {
                    nextLine += how % 8 == 7 ? in.U16() % 2048 : how % 3;
                    r.lineNumber = nextLine;
                } else {
                    r.lineNumber = static_cast<std::int32_t>(in.U32());
                }
                std::unique_ptr<std::uint8_t[]> bytes[4];
                for (int p = 0; p < 4; ++p) ReadPlane(in, h, p, &r.plane[p], &bytes[p]);
                st = OutputProduce(&h, &r, &list);
                listed = true;
                break;
            }
            case 8:
                st = OutputFlush(&h, &list);
                listed = true;
                break;
            case 9:
                st = OutputFormFeed(
                    &h, &list, in.Bit() ? static_cast<std::int32_t>(in.U32()) : in.U16() % 4096);
                listed = true;
                break;
            case 10:
            case 11:
                st = OutputComplete(&h, in.U32());
                break;
        }
        QX_FUZZ_CHECK(KnownStatus(st));
        if (listed && st == OUT_OK) {
            TakeList(list, &stream);
            // Usually the caller sends and completes at once; sometimes it calls on.
            if (in.Byte() % 8 != 0) QX_FUZZ_CHECK(OutputComplete(&h, 0) == OUT_OK);
        }
    }
    OutputClose(&h);
    qxRasteroutFaultInject(QX_FAULT_RASTEROUT_ALLOC, 0);
    return 0;
}
