// The page writer: rows in, placed, colour-converted, halftoned and handed to the raster
// library a batch of lines at a time (an enlarged picture's rows converted before they are
// placed, their inks placed), with the job's command items around the raster part:
//   job start (item 4123, item 4120), page set-up (item 4121), OutputOpen, OutputInitTwo;
//   per page OutputInitPart, the lines, OutputFlush (and its pieces), the page end (4125);
//   OutputClose and the job end (items 4122, 4124, 4123).
// Only a batch of lines and the source rows it needs are held, whatever the page length.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "converter.h"
#include "diffusion.h"
#include "inktable.h"
#include "largeblock.h"
#include "pictures.h"
#include "placement.h"
#include "plan.h"
#include "qxcore/rasterout.h"
#include "threads.h"

namespace qxprint {
namespace {

using detail::ColourConverter;
using detail::Halftoner;
using detail::Placer;
using detail::ThreadPool;

constexpr int kBatchLines = 64;   // output lines placed, converted and halftoned together
constexpr int kSourceSlice = 64;  // source rows taken in before the ready lines are made
constexpr int kContinuous = 1;    // continuousFlag of a continuous-mode job

const char* OutName(std::int16_t code) {
    switch (code) {
        case OUT_OK:
            return "OUT_OK";
        case OUT_OPEN_OK:
            return "OUT_OPEN_OK";
        case OUT_OPEN_FAILED:
            return "OUT_OPEN_FAILED";
        case OUT_ERR_PARAM:
            return "OUT_ERR_PARAM";
        case OUT_ERR_RESOURCE:
            return "OUT_ERR_RESOURCE";
        case OUT_ERR_BUSY:
            return "OUT_ERR_BUSY";
        default:
            return "unknown code";
    }
}

void Check(std::int16_t code, const char* call) {
    if (code != OUT_OK) {
        throw Error(std::string("the raster library's ") + call + " answered " + OutName(code) +
                    " (" + std::to_string(code) + ")");
    }
}

// A row of inks placed (K, Y, M, C a pixel) into the four planes.
void Deinterleave(const std::uint8_t* row, int width, std::uint16_t* const planes[4]) {
    const auto* ink = reinterpret_cast<const std::uint16_t*>(row);  // as the placer wrote it
    std::uint16_t *k = planes[0], *y = planes[1], *m = planes[2], *c = planes[3];
    for (int x = 0; x < width; ++x, ink += 4) {
        k[x] = ink[0];
        y[x] = ink[1];
        m[x] = ink[2];
        c[x] = ink[3];
    }
}

}  // namespace

struct JobWriter::Impl {
    Impl(std::shared_ptr<const Plan> p, ByteSink& s, const JobOptions& o)
        : plan(std::move(p)), summary(plan->summary), sink(s), options(o), pool(o.threads) {
        if (!options.toneTableFile.empty()) curves = detail::ReadToneCurves(options.toneTableFile);
    }
    ~Impl() { StopPlanes(); }

    void Write(const std::vector<std::uint8_t>& bytes) {
        if (!bytes.empty()) sink.Write(bytes.data(), bytes.size());
    }
    void Send(const OutputList* list) {
        for (int i = 0; list && i < list->count; ++i) {
            sink.Write(list->first[i].data, list->first[i].length);
        }
    }

    void StartJob();
    void StartPage(const PageFormat& page);
    void Rows(const std::uint8_t* rows, int count, std::size_t stride);
    // Which lines MakeReady makes: the whole batches the rows given allow, those and the short
    // batch after them (a page ended early), or every line of the page (its end).
    enum class Ready { Batches, Given, Page };
    void MakeReady(Ready which);
    void Step(int y0, int n);
    void Drain();
    void MakeBatch(int y0, int n);
    void ToneWork();
    bool NextRows(long& batch, int& line, int& count);
    void Toned(long batch, int rows);
    long TonedByAll();
    long Toned() const { return tonedBatches; }  // with progressMutex held
    void SendUpTo(long batches);
    void SendLine(int lineNumber, std::uint8_t* const planes[4]);
    void StopPlanes();
    void FinishPage();
    void FinishJob();

    std::shared_ptr<const Plan> plan;
    const PlanSummary& summary;
    ByteSink& sink;
    JobOptions options;
    detail::ToneCurves curves;  // of the table file in effect
    ThreadPool pool;
    OutputContext* raster = nullptr;
    bool inPage = false, ended = false;
    int pages = 0;

    // The page in progress.
    PageFormat page;
    std::unique_ptr<Placer> placer;
    std::unique_ptr<ColourConverter> colour;
    // An enlarged picture's rows are converted as the placer scales them across, fewer pixels
    // than placed, and their inks placed.
    bool inkFirst = false;
    // The four planes diffused together, a row at a time; with more threads the rows on the
    // halftoning threads (see the slots), with the same values.
    std::unique_ptr<Halftoner> halftoner;
    int nextLine = 0;
    int sentLines = 0;  // lines of the page the raster library has taken
    std::size_t packedBytes[4] = {};
    // A batch of lines on its way: placed and converted, then halftoned, then sent. Its rows
    // are written before they are read, so their room is not cleared first: fresh memory is
    // then first touched by the threads that fill it, not all at once as the page starts.
    struct Slot {
        int y0 = 0, n = 0;  // n 0: empty
        std::uint16_t* ink[4] = {};
        std::vector<int> inkLine;  // the line of the batch whose inks each line takes
        std::uint8_t* packed[4] = {};
    };
    detail::LargeBlock slotRoom;  // every slot's inks and packed lines
    void SendSlot(Slot& slot);
    void MakeLines(Slot& take, int y0, int first, int count);
    void Halftone(Slot& slot);
    // One thread: a batch made, halftoned and sent at each step.
    // More threads: the page's rows are halftoned on threads of their own (half as many as the
    // pool's), each taking the next row as the batches are made; a row runs beside the rows
    // above it, a stretch of pixels behind each (Halftoner::RowAt). A batch is sent once every
    // row of it is halftoned. The halftoning then holds back the making of the batches after
    // only when there is no room for them.
    static constexpr int kSlots = 6;
    Slot slots[kSlots];
    std::vector<std::thread> toneThreads;
    std::mutex progressMutex;
    std::condition_variable progress;
    long made = 0, sentBatches = 0;  // batches of the page made, sent
    long tonedBatches = 0;           // batches all of whose rows are halftoned
    // The next row to halftone: its batch and its line there.
    long nextBatch = 0;
    int nextRow = 0;
    int rowsToned[kSlots] = {};  // rows of each batch in work halftoned
    int lines[kSlots] = {};      // lines of each batch made (a slot's n, for the threads)
    bool pageMade = false, stopPlanes = false;
};

void JobWriter::Impl::StartJob() {
    Write(plan->jobStart);
    Write(plan->pageSetup);
    if (OutputOpen(&raster) != OUT_OPEN_OK) {
        raster = nullptr;
        throw Error("the raster library's OutputOpen failed");
    }
    JobSettings settings = plan->settings;
    Check(OutputInitTwo(&raster, &settings, plan->modelId), "OutputInitTwo");
}

void JobWriter::Impl::StartPage(const PageFormat& format) {
    if (ended) throw Error("the job has ended");
    if (inPage) throw Error("a page is already begun");
    if (format.width <= 0 || format.height <= 0 || format.width > kMaxPictureSide ||
        format.height > kMaxPictureSide ||
        static_cast<long long>(format.width) * format.height > kMaxPicturePixels) {
        throw Error("page size " + std::to_string(format.width) + " x " +
                    std::to_string(format.height) + " is out of range");
    }
    JobSettings settings = plan->settings;
    Check(OutputInitPart(&raster, &settings), "OutputInitPart");
    page = format;
    placer = std::make_unique<Placer>(page, summary);
    PageFormat placedFormat = page;
    placedFormat.width = summary.width;
    placedFormat.height = summary.height;
    colour =
        std::make_unique<ColourConverter>(placedFormat, options, summary, plan->monochrome, curves);
    if (!colour->note().empty() && options.onNote) options.onNote(colour->note());
    const int toning = pool.size() == 1 ? 0 : std::max(1, pool.size() / 2);
    halftoner = std::make_unique<Halftoner>(summary.width, summary.planes, toning);
    inkFirst = placer->InkFirst();
    if (inkFirst) {
        placer->PlaceInks([c = colour.get()](const std::uint8_t* pixels, int n,
                                             std::uint16_t* inks) { c->InkRow(pixels, n, inks); });
    }
    const std::size_t width = static_cast<std::size_t>(summary.width);
    for (int p = 0; p < 4; ++p) {
        packedBytes[p] = (width * static_cast<std::size_t>(summary.planes[p].bits) + 7) / 8;
    }
    // Each slot's rooms one after another (one thread uses only the first slot).
    std::size_t slotBytes = 0;
    for (int p = 0; p < 4; ++p) {
        slotBytes += (width * sizeof(std::uint16_t) + packedBytes[p]) * kBatchLines;
    }
    slotRoom.Reserve(slotBytes * kSlots);
    std::uint8_t* at = slotRoom.data();
    for (Slot& slot : slots) {
        slot.n = 0;
        slot.inkLine.assign(kBatchLines, 0);
        for (int p = 0; p < 4; ++p) {
            slot.ink[p] = reinterpret_cast<std::uint16_t*>(at);
            at += width * sizeof(std::uint16_t) * kBatchLines;
        }
        for (int p = 0; p < 4; ++p) {
            slot.packed[p] = at;
            at += packedBytes[p] * kBatchLines;
        }
    }
    nextLine = sentLines = 0;
    made = sentBatches = 0;
    tonedBatches = 0;
    nextBatch = 0;
    nextRow = 0;
    std::fill(std::begin(rowsToned), std::end(rowsToned), 0);
    pageMade = stopPlanes = false;
    if (pool.size() > 1) {
        // Half the threads halftone, the pool's others place and convert the batches beside
        // them: as many of each as there are threads keep more threads busy than cores, and a
        // row whose thread waits for a core holds up the rows below it.
        for (int t = 0; t < toning; ++t) toneThreads.emplace_back([this] { ToneWork(); });
    }
    inPage = true;
}

void JobWriter::Impl::Rows(const std::uint8_t* rows, int count, std::size_t stride) {
    if (!inPage) throw Error("rows given outside a page");
    for (int done = 0; done < count; done += kSourceSlice) {
        const int n = std::min(kSourceSlice, count - done);
        placer->AddRows(rows + stride * done, n, stride);
        MakeReady(Ready::Batches);
    }
}

// Makes the batches of lines that `which` asks for.
void JobWriter::Impl::MakeReady(Ready which) {
    const int ready = which == Ready::Page ? summary.height : placer->ReadyRows();
    while (nextLine < ready && (which != Ready::Batches || ready - nextLine >= kBatchLines)) {
        const int n = std::min(kBatchLines, ready - nextLine);
        if (toneThreads.empty()) {
            Step(nextLine, n);
        } else {
            MakeBatch(nextLine, n);
        }
        nextLine += n;
        placer->Release(nextLine);
    }
}

// Lines y0 + first .. y0 + first + count - 1 of a batch placed and converted into the slot.
void JobWriter::Impl::MakeLines(Slot& take, int y0, int first, int count) {
    const std::size_t width = static_cast<std::size_t>(summary.width);
    // Each line placed in turn into one of two rows of the thread's own.
    const std::size_t rowBytes = placer->rowBytes();
    thread_local std::vector<std::uint8_t> placed;
    placed.resize(2 * rowBytes);
    for (int i = first; i < first + count; ++i) {
        std::uint8_t* row = placed.data() + rowBytes * (i & 1);
        const std::uint8_t* before = placed.data() + rowBytes * ((i + 1) & 1);
        placer->MakeRow(y0 + i, row);
        std::uint16_t* const planes[4] = {&take.ink[0][width * i], &take.ink[1][width * i],
                                          &take.ink[2][width * i], &take.ink[3][width * i]};
        // A line like the one before it (blank paper, or a picture that changes only
        // across, enlarged) takes its inks.
        if (i > first && std::memcmp(row, before, rowBytes) == 0) {
            take.inkLine[i] = take.inkLine[i - 1];
            continue;
        }
        take.inkLine[i] = i;
        if (inkFirst) {
            Deinterleave(row, summary.width, planes);
        } else {
            colour->Row(row, summary.width, planes);
        }
    }
}

// One thread: the slot's lines of the four planes through the one halftoner, together.
void JobWriter::Impl::Halftone(Slot& slot) {
    const std::size_t width = static_cast<std::size_t>(summary.width);
    for (int i = 0; i < slot.n; ++i) {
        const std::uint16_t* ink[4];
        std::uint8_t* packed[4];
        const std::size_t line = static_cast<std::size_t>(slot.inkLine[i]);
        for (int p = 0; p < 4; ++p) {
            ink[p] = &slot.ink[p][width * line];
            packed[p] = &slot.packed[p][packedBytes[p] * i];
        }
        halftoner->Row(ink, packed);
    }
}

// One thread: lines y0 .. y0 + n - 1 placed and converted, halftoned (the four planes
// together) and sent, in the one slot; its memory, once touched, serves every batch.
void JobWriter::Impl::Step(int y0, int n) {
    Slot& slot = slots[0];
    placer->Prepare(y0, y0 + n, pool);
    slot.y0 = y0;
    slot.n = n;
    MakeLines(slot, y0, 0, n);
    Halftone(slot);
    SendSlot(slot);
    slot.n = 0;
}

// With halftoning threads, every batch made is sent once halftoned (one thread sends each batch
// as it is made).
void JobWriter::Impl::Drain() {
    if (toneThreads.empty()) return;
    {
        std::lock_guard<std::mutex> lock(progressMutex);
        pageMade = true;
    }
    progress.notify_all();
    SendUpTo(made);
    StopPlanes();
}

// More threads: lines y0 .. y0 + n - 1 placed and converted as the next batch (a band of lines
// a task), once its slot's batch before is sent, and beside them the batches every plane has
// halftoned sent, in order. Every part depends only on what came before it, so the bytes do not
// depend on the threads.
void JobWriter::Impl::MakeBatch(int y0, int n) {
    constexpr int kBandLines = 8;
    const long batch = made;
    Slot& take = slots[batch % kSlots];
    SendUpTo(batch - kSlots + 1);
    placer->Prepare(y0, y0 + n, pool);
    take.y0 = y0;
    take.n = n;
    const long from = sentBatches, to = TonedByAll();
    const int sendTasks = to > from ? 1 : 0;
    const int bands = (n + kBandLines - 1) / kBandLines;
    pool.For(sendTasks + bands, [&](int task) {
        if (task < sendTasks) {
            for (long b = from; b < to; ++b) SendSlot(slots[b % kSlots]);
            return;
        }
        task -= sendTasks;
        const int first = task * kBandLines;
        MakeLines(take, y0, first, std::min(kBandLines, n - first));
    });
    sentBatches = to;
    {
        std::lock_guard<std::mutex> lock(progressMutex);
        lines[batch % kSlots] = n;
        made = batch + 1;
    }
    progress.notify_all();
}

// The batches every row of which is halftoned.
long JobWriter::Impl::TonedByAll() {
    std::lock_guard<std::mutex> lock(progressMutex);
    return Toned();
}

// Sends the batches before `batches`, waiting for the rows as it needs to.
void JobWriter::Impl::SendUpTo(long batches) {
    while (sentBatches < batches) {
        {
            std::unique_lock<std::mutex> lock(progressMutex);
            progress.wait(lock, [&] { return Toned() > sentBatches; });
        }
        SendSlot(slots[sentBatches % kSlots]);
        ++sentBatches;
    }
}

// Takes the next rows of a batch made, a group of them for one thread (with progressMutex
// held).
bool JobWriter::Impl::NextRows(long& batch, int& line, int& count) {
    for (;;) {
        if (made <= nextBatch) return false;
        if (nextRow < lines[nextBatch % kSlots]) break;
        ++nextBatch;
        nextRow = 0;
    }
    batch = nextBatch;
    line = nextRow;
    count = std::min(Halftoner::kGroupRows, lines[nextBatch % kSlots] - nextRow);
    nextRow += count;
    return true;
}

// A halftoning thread: the next rows as their batch is made, until the page is made and every
// row of it taken (or the page is given up). Rows taken are always finished, as the rows after
// them wait for them.
void JobWriter::Impl::ToneWork() {
    const std::size_t width = static_cast<std::size_t>(summary.width);
    for (;;) {
        long batch = 0;
        int line = 0, count = 0;
        {
            std::unique_lock<std::mutex> lock(progressMutex);
            for (;;) {
                if (stopPlanes) return;
                if (NextRows(batch, line, count)) break;
                if (pageMade) return;  // every row of the page taken
                progress.wait(lock);
            }
        }
        Slot& slot = slots[batch % kSlots];
        Halftoner::RowPlanes rows[Halftoner::kGroupRows];
        for (int i = 0; i < count; ++i) {
            const std::size_t inkLine = static_cast<std::size_t>(slot.inkLine[line + i]);
            for (int p = 0; p < 4; ++p) {
                rows[i].ink[p] = &slot.ink[p][width * inkLine];
                rows[i].packed[p] =
                    &slot.packed[p][packedBytes[p] * static_cast<std::size_t>(line + i)];
            }
        }
        halftoner->RowsAt(slot.y0 + line, count, rows);
        Toned(batch, count);
    }
}

// More rows of a batch halftoned: the batches now whole are counted.
void JobWriter::Impl::Toned(long batch, int rows) {
    bool whole = false;
    {
        std::lock_guard<std::mutex> lock(progressMutex);
        rowsToned[batch % kSlots] += rows;
        while (tonedBatches < made &&
               rowsToned[tonedBatches % kSlots] == lines[tonedBatches % kSlots]) {
            rowsToned[tonedBatches % kSlots] = 0;
            ++tonedBatches;
            whole = true;
        }
    }
    if (whole) progress.notify_all();
}

void JobWriter::Impl::StopPlanes() {
    {
        std::lock_guard<std::mutex> lock(progressMutex);
        stopPlanes = true;
    }
    progress.notify_all();
    for (std::thread& t : toneThreads) t.join();
    toneThreads.clear();
}

void JobWriter::Impl::SendSlot(Slot& slot) {
    for (int i = 0; i < slot.n; ++i) {
        std::uint8_t* const planes[4] = {
            &slot.packed[0][packedBytes[0] * i], &slot.packed[1][packedBytes[1] * i],
            &slot.packed[2][packedBytes[2] * i], &slot.packed[3][packedBytes[3] * i]};
        SendLine(slot.y0 + i, planes);
    }
}

// One line of the four planes through the raster library, its bytes to the sink.
void JobWriter::Impl::SendLine(int lineNumber, std::uint8_t* const planes[4]) {
    LineRecord line{};
    line.lineNumber = lineNumber;
    std::array<const std::uint8_t*, 4> sent{};
    for (int p = 0; p < 4; ++p) {
        line.plane[p].data = planes[p];
        line.plane[p].width = static_cast<std::int16_t>(summary.width);
        sent[p] = planes[p];
    }
    OutputList* list = nullptr;
    Check(OutputProduce(&raster, &line, &list), "OutputProduce");
    Send(list);
    OutputComplete(&raster, 0);
    ++sentLines;
    if (options.onLine) options.onLine(lineNumber, sent);
}

void JobWriter::Impl::FinishPage() {
    StopPlanes();  // a page given up leaves its batches in work unsent
    if (sentLines == 0) {
        // A page ended before its first line (cancelled early, or its rows cut short) still
        // gives the raster library one line, blank, so that the band it ends is set up.
        std::vector<std::uint8_t> blank[4];
        std::uint8_t* planes[4];
        for (int p = 0; p < 4; ++p) {
            blank[p].assign(packedBytes[p], 0);
            planes[p] = blank[p].data();
        }
        SendLine(0, planes);
    }
    OutputList* list = nullptr;
    if (plan->settings.continuousFlag == kContinuous) {
        Check(OutputFormFeed(&raster, &list, plan->settings.pageLength), "OutputFormFeed");
    } else {
        Check(OutputFlush(&raster, &list), "OutputFlush");
    }
    Send(list);
    OutputComplete(&raster, 0);
    Write(plan->pageEnd);
    placer.reset();
    colour.reset();
    halftoner.reset();
    inPage = false;
    ++pages;
}

void JobWriter::Impl::FinishJob() {
    if (plan->settings.continuousFlag == kContinuous && pages > 0) {
        OutputList* list = nullptr;
        Check(OutputFlush(&raster, &list), "OutputFlush");
        Send(list);
        OutputComplete(&raster, 0);
    }
    OutputClose(&raster);
    raster = nullptr;
    Write(plan->jobEnd);
    ended = true;
}

JobWriter::JobWriter(std::shared_ptr<const Plan> plan, ByteSink& sink, const JobOptions& options)
    : impl_(std::make_unique<Impl>(std::move(plan), sink, options)) {
    impl_->StartJob();
}

JobWriter::~JobWriter() {
    if (impl_ && impl_->raster) OutputClose(&impl_->raster);
}

void JobWriter::BeginPage(const PageFormat& page) { impl_->StartPage(page); }

void JobWriter::WriteRows(const std::uint8_t* rows, int count, std::size_t stride) {
    impl_->Rows(rows, count, stride);
}

void JobWriter::EndPage() {
    if (!impl_->inPage) throw Error("no page is begun");
    impl_->placer->Finish();
    impl_->MakeReady(Impl::Ready::Page);
    impl_->Drain();
    impl_->FinishPage();
}

void JobWriter::EndJob() {
    if (impl_->ended) return;
    if (impl_->inPage) EndPage();
    impl_->FinishJob();
}

void JobWriter::Cancel() {
    if (impl_->ended) return;
    if (impl_->inPage) {
        // The lines the rows given so far make are finished and sent, however far each part
        // of their work had come (so that what a cancelled page prints does not depend on the
        // threads), then they end the page: the flush finishes the band in progress. A
        // failure on the way does not stop the page and the job from ending.
        try {
            impl_->MakeReady(Impl::Ready::Given);
            impl_->Drain();
        } catch (const std::exception&) {
        }
        impl_->FinishPage();
    }
    impl_->FinishJob();
}

int JobWriter::pages() const { return impl_->pages; }

int JobWriter::threads() const { return impl_->pool.size(); }

const PlanSummary& JobWriter::summary() const { return impl_->summary; }

namespace {

// Reads a page's rows on a thread of its own, a block ahead of the writer, so that decoding
// the picture overlaps the page's work.
class RowPrefetch {
  public:
    static constexpr int kRowsPerBlock = 64;
    static constexpr int kBlocks = 3;

    RowPrefetch(PictureReader& picture, const PageFormat& page)
        : picture_(picture),
          height_(page.height),
          stride_(static_cast<std::size_t>(page.width) * BytesPerPixel(page.format)) {
        for (auto& b : blocks_) b.rows.resize(stride_ * kRowsPerBlock);
        thread_ = std::thread([this] { Read(); });
    }
    ~RowPrefetch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    std::size_t stride() const { return stride_; }

    // The next block of rows (count 0 at the page's end); the block before is given back.
    // Rethrows what reading threw.
    const std::uint8_t* Next(int& count) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (holding_) {
            holding_ = false;
            ++released_;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return produced_ > consumed_ || failure_; });
        if (produced_ == consumed_) std::rethrow_exception(failure_);
        Block& b = blocks_[consumed_ % kBlocks];
        ++consumed_;
        holding_ = true;
        count = b.count;
        return b.rows.data();
    }

  private:
    struct Block {
        std::vector<std::uint8_t> rows;
        int count = 0;
    };

    void Read() {
        for (int y = 0;; y += kRowsPerBlock) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || produced_ - released_ < kBlocks; });
            if (stop_) return;
            Block& b = blocks_[produced_ % kBlocks];
            lock.unlock();
            b.count = std::max(0, std::min(kRowsPerBlock, height_ - y));
            std::exception_ptr failure;
            try {
                if (b.count > 0) picture_.ReadRows(b.rows.data(), b.count, stride_);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) {
                failure_ = failure;
            } else {
                ++produced_;
            }
            changed_.notify_all();
            if (failure || b.count == 0) return;
        }
    }

    PictureReader& picture_;
    const int height_;
    const std::size_t stride_;
    Block blocks_[kBlocks];
    std::mutex mutex_;
    std::condition_variable changed_;
    long produced_ = 0, consumed_ = 0, released_ = 0;  // blocks read, handed out, given back
    bool holding_ = false;                             // the writer holds a block
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace

int PrintPicture(JobWriter& writer, PictureReader& picture, Scaling scaling,
                 const std::function<bool()>& cancelled) {
    int pages = 0;
    PageFormat page;
    while (picture.NextPage(page)) {
        page.scaling = scaling;
        // A page the placer would turn to fit is turned as it is read, within the picture
        // readers' memory limit, and placed upright.
        const std::unique_ptr<PictureReader> turned =
            detail::TurnedToFit(picture, page, writer.summary());
        PictureReader& source = turned ? *turned : picture;
        if (writer.threads() == 1) {
            writer.BeginPage(page);
            // One thread: the rows are read in turn with the page's work.
            const std::size_t stride =
                static_cast<std::size_t>(page.width) * BytesPerPixel(page.format);
            std::vector<std::uint8_t> block(stride * RowPrefetch::kRowsPerBlock);
            for (int y = 0; y < page.height; y += RowPrefetch::kRowsPerBlock) {
                if (cancelled && cancelled()) {
                    writer.Cancel();
                    return pages;
                }
                const int n = std::min(RowPrefetch::kRowsPerBlock, page.height - y);
                source.ReadRows(block.data(), n, stride);
                writer.WriteRows(block.data(), n, stride);
            }
            writer.EndPage();
            ++pages;
            continue;
        }
        // The rows are read while the page is set up.
        RowPrefetch rows(source, page);
        writer.BeginPage(page);
        for (;;) {
            if (cancelled && cancelled()) {
                writer.Cancel();
                return pages;
            }
            int n = 0;
            const std::uint8_t* block = rows.Next(n);
            if (n == 0) break;
            writer.WriteRows(block, n, rows.stride());
        }
        writer.EndPage();
        ++pages;
    }
    return pages;
}

double PreviewDotInk(int value, int bits) { return detail::DotInk(value, bits); }

}  // namespace qxprint
