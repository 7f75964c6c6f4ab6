// qxtool print: pictures through the print library into one printer job, one page each (every
// page of a multi-page TIFF). The job is written under a temporary name and renamed at the
// end, streamed to standard output with `-o -` (then every message goes to standard error), or
// written straight into a device, a named pipe or a socket.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "error.h"
#include "messages.h"
#include "output.h"
#include "planes.h"
#include "qxcore/print.h"

namespace qxtool {
namespace {

using qxprint::ChoiceKind;

// The values of one command line, filled in as it is parsed. An empty string means the option was
// not given: ChoicesOf then leaves that setting unset for the plan to fill, and RunPrint takes
// Auto scaling and the Perceptual intent.
struct PrintOptions {
    std::vector<std::string> images;
    std::string output;
    std::string paper, media, quality, colour, scaling;
    std::string customSize;
    bool borderless = false;
    std::string printer;
    std::string planesDir;
    int threads = 0;
    bool json = false;
    Messages say;
    std::string icc, intent;
    std::string tables, calibrationDir;
};

// A run stopped by a signal exits with 128 plus its number, as shells report it: SIGINT (2) gives
// 130, SIGTERM (15) gives 143. The command's callback also relies on this base to tell an error
// made by Stopped from an ordinary one.
constexpr int kExitSignalBase = 128;
constexpr char kStandardInput[] = "-";

// Ends the command for the signal that asked it to stop, saying what became of the job.
[[noreturn]] void Stopped(const std::string& what) {
    // Call this only once StopSignal() is nonzero: with 0 the message would name signal 0 and the
    // exit code would be a bare 128.
    const int signal = StopSignal();
    throw ToolError("stopped by signal " + std::to_string(signal) + "; " + what,
                    kExitSignalBase + signal);
}
constexpr std::size_t kOutputBuffer = 1 << 20;

// The job's bytes into a file or standard output.
class FileSink : public qxprint::ByteSink {
  public:
    // The stream is borrowed: OutputFile opens and closes it, so the sink must not outlive that
    // object. setvbuf has to come before any other operation on the stream, hence its place in the
    // constructor; with a null buffer the C library allocates the space itself.
    FileSink(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {
        std::setvbuf(file_, nullptr, _IOFBF, kOutputBuffer);
    }
    void Write(const std::uint8_t* data, std::size_t size) override {
        // A short count means failure. Because the stream is buffered, the bytes that failed may
        // be from an earlier call, and a full disk or closed pipe may show up only in a later
        // Write or in Flush.
        if (std::fwrite(data, 1, size, file_) != size) {
            throw ToolError(name_ + ": write failed: " + std::strerror(errno));
        }
        // Counts bytes handed to the stream, not bytes that reached the file; the two agree once
        // Flush has succeeded, which is why the summary is printed after it.
        written_ += size;
    }
    void Flush() {
        // Forces out what is still buffered, so that a late write error is thrown here, while the
        // job can still be given up, and not found after the target was replaced.
        if (std::fflush(file_) != 0)
            throw ToolError(name_ + ": write failed: " + std::strerror(errno));
    }
    std::size_t written() const { return written_; }

  private:
    std::FILE* file_;
    std::string name_;
    std::size_t written_ = 0;
};

// Builds the "name (code), name (code)" list used both in the help texts and in the error for an
// unknown word, so the two cannot drift apart.
std::string NamesOf(ChoiceKind kind) {
    std::string out;
    for (const auto& c : qxprint::Choices(kind)) {
        out += (out.empty() ? "" : ", ") + c.name + " (" + std::to_string(c.code) + ")";
    }
    return out;
}

// The qualities each media offers, as codes.
std::string QualityRanges() {
    // Finds what is offered by trying: a plan is made for each pair of media and quality, and a
    // qxprint::Error means the pair is not available. Other exceptions pass through. The result
    // starts with "; " for each media, to be appended to the sentence in the --quality help. It
    // runs while the command is registered, before any option is parsed.
    std::string out;
    for (const auto& m : qxprint::Choices(ChoiceKind::Media)) {
        std::string codes;
        for (const auto& q : qxprint::Choices(ChoiceKind::Quality)) {
            qxprint::Settings s;
            s.media = m.code;
            s.quality = q.code;
            try {
                qxprint::MakePlan(s);
                codes += (codes.empty() ? "" : ",") + q.name;
            } catch (const qxprint::Error&) {
            }
        }
        out += "; " + m.name + ": " + (codes.empty() ? "none" : codes);
    }
    return out;
}

// The one way from a user's word to a code for paper, media, quality and colour. Text that matches
// nothing is a usage error that lists the possible choices.
int Code(ChoiceKind kind, const std::string& text, const char* what) {
    if (auto code = qxprint::CodeFor(kind, text)) return *code;
    throw ToolError(
        std::string("unknown ") + what + " \"" + text + "\" (give one of " + NamesOf(kind) + ")",
        kExitUsage);
}

using qxprint::kMaxCustomLength;
using qxprint::kMaxCustomWidth;
using qxprint::kMinCustomLength;
using qxprint::kMinCustomWidth;

// A user-defined size in 0.01 mm, within the print library's limits.
std::pair<int, int> ParseSize(const std::string& text) {
    int w = 0, l = 0;
    char extra = 0;
    // The trailing %c catches anything behind the second number: "10000,20000" converts two items
    // and passes, "10000,20000x" converts three and "10000" only one, and both are refused. The
    // limits are inclusive at either end.
    if (std::sscanf(text.c_str(), "%d,%d%c", &w, &l, &extra) != 2 || w < kMinCustomWidth ||
        l < kMinCustomLength || w > kMaxCustomWidth || l > kMaxCustomLength) {
        throw ToolError(
            "--custom-size wants WIDTH,LENGTH in 0.01 mm (from " + std::to_string(kMinCustomWidth) +
                "," + std::to_string(kMinCustomLength) + " to " + std::to_string(kMaxCustomWidth) +
                "," + std::to_string(kMaxCustomLength) + ")",
            kExitUsage);
    }
    return {w, l};
}

// A word of an option's short list into its value; the list is told on anything else.
template <typename T, std::size_t N>
T OneOf(const std::string& option, const std::string& text,
        const std::pair<const char*, T> (&names)[N]) {
    // The list for the error grows as the table is searched, and is complete only when nothing
    // matched. For a table of four words the separators are none, ", ", ", " and " or ", which
    // gives "auto, fit, fill or none". Matching is exact, so case matters.
    std::string list;
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i].first) return names[i].second;
        list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + names[i].first;
    }
    throw ToolError(option + " wants " + list + " (got \"" + text + "\")", kExitUsage);
}

// This table feeds both the parser and the words shown by --help; a new scaling added here appears
// in both. Its order is the order in which the words are listed.
const std::pair<const char*, qxprint::Scaling> kScalings[] = {{"auto", qxprint::Scaling::Auto},
                                                              {"fit", qxprint::Scaling::Fit},
                                                              {"fill", qxprint::Scaling::Fill},
                                                              {"none", qxprint::Scaling::None}};
const std::pair<const char*, qxprint::Intent> kIntents[] = {
    {"perceptual", qxprint::Intent::Perceptual},
    {"relative", qxprint::Intent::Relative},
    {"saturation", qxprint::Intent::Saturation},
    {"absolute", qxprint::Intent::Absolute}};

qxprint::Scaling ParseScaling(const std::string& text) {
    return OneOf("--scaling", text, kScalings);
}

qxprint::Intent ParseIntent(const std::string& text) { return OneOf("--intent", text, kIntents); }

// The words an option takes, shown by --help as TEXT:{a,b,...} for the shell's completion; the
// option's own parsing judges the value (which may be a code too).
CLI::Validator Offers(const std::vector<std::string>& words) {
    // The validator accepts every value, since CLI11 takes an empty string as success; it is there
    // for its description alone. A real check here would refuse numeric codes, which are not among
    // the words, before Code could look them up.
    std::string list;
    for (const auto& w : words) list += (list.empty() ? "{" : ",") + w;
    return CLI::Validator([](std::string&) { return std::string(); }, list + "}");
}

// Names without their codes, as --help offers words to complete; Code still decides what is
// accepted.
std::vector<std::string> WordsOf(ChoiceKind kind) {
    std::vector<std::string> out;
    for (const auto& c : qxprint::Choices(kind)) out.push_back(c.name);
    return out;
}

// The same for a fixed table of words, such as kScalings, where the words are the first members of
// the pairs.
template <typename T, std::size_t N>
std::vector<std::string> WordsOf(const std::pair<const char*, T> (&names)[N]) {
    std::vector<std::string> out;
    for (const auto& n : names) out.emplace_back(n.first);
    return out;
}

// --colour's word for the monochrome setting.
constexpr const char* kMonochrome = "mono";

// Turns the options into the settings for MakePlan. A field is set only when its option was given,
// so that the defaults stay the plan's business. A word that is not known throws a usage error
// here, before the plan is tried.
qxprint::Settings ChoicesOf(const PrintOptions& o) {
    qxprint::Settings s;
    if (!o.paper.empty()) s.paper = Code(ChoiceKind::Paper, o.paper, "paper");
    if (!o.media.empty()) s.media = Code(ChoiceKind::Media, o.media, "media");
    if (!o.quality.empty()) s.quality = Code(ChoiceKind::Quality, o.quality, "quality");
    // Tested before the lookup because "mono" is a word of this tool and not a colour choice of
    // the database. The colour field stays unset in this case.
    if (o.colour == kMonochrome) {
        s.monochrome = true;  // black ink alone, in the database's default colour setting
    } else if (!o.colour.empty()) {
        s.colour = Code(ChoiceKind::Colour, o.colour, "colour setting");
    }
    s.borderless = o.borderless;
    s.printer = o.printer;
    // A custom size alone implies the custom paper, so --custom-size needs no --paper beside it.
    // When a paper is named, codes are compared and not the text, so the custom paper may be given
    // by name or by number; any other paper contradicts the size and is refused.
    if (!o.customSize.empty()) {
        s.customSize = ParseSize(o.customSize);
        const int custom = Code(ChoiceKind::Paper, "custom", "paper");
        if (!s.paper) s.paper = custom;
        if (*s.paper != custom) {
            throw ToolError("--custom-size goes with the user-defined paper size (--paper custom)",
                            kExitUsage);
        }
    }
    return s;
}

// Falls back to the bare number when the database has no entry for the code, so a summary can be
// printed for any plan.
std::string Named(ChoiceKind kind, int code) {
    const qxprint::NamedChoice* c = qxprint::ChoiceFor(kind, code);
    return c ? c->name + " (" + std::to_string(code) + ")" : std::to_string(code);
}

// The halftoned planes as the raster library took them, a page at a time: each page is
// written out as the next begins, so only one is held.
class KeptPlanes {
  public:
    // The summary is kept by reference and read again at each page, so it must outlive this
    // object; in RunPrint it is declared earlier in the same function.
    KeptPlanes(std::string dir, const qxprint::PlanSummary& sum)
        : dir_(std::move(dir)), sum_(sum) {}
    bool wanted() const { return !dir_.empty(); }
    // The page before must be written first, while pages_ still holds its number. Counting starts
    // from 0 and is raised here, so the first page's files are named sheet-1-K.png and so on.
    void BeginPage() {
        WritePage();
        ++pages_;
        held_ = true;
    }
    void Line(int p, const std::uint8_t* row, std::size_t bytes) {
        // Copies the row, as it is needed until the whole page is written. Its index is its order
        // of arrival, so lines have to come from the top of the page down without gaps.
        rows_[p].emplace_back(row, row + bytes);
    }
    // Writes the page held, if any.
    void WritePage() {
        // Does nothing before the first page, so BeginPage can call it unconditionally; clearing
        // held_ at the end keeps a page from being written twice.
        if (!held_) return;
        // Only points at rows_, so the rows may be cleared after WritePlaneSet has returned and
        // not before. The empty braces are the bit depths, filled in by the loop below.
        SheetPlanes planes{
            {&rows_[0], &rows_[1], &rows_[2], &rows_[3]}, {}, sum_.width, sum_.height, sum_.media};
        for (int p = 0; p < 4; ++p) planes.bits[p] = sum_.planes[p].bits;
        WritePlaneSet(dir_, pages_, planes);
        // Without this the next page's rows would be appended below this page's, and its pictures
        // would show the old page again.
        for (auto& rows : rows_) rows.clear();
        held_ = false;
    }

  private:
    std::string dir_;
    const qxprint::PlanSummary& sum_;
    std::array<PlaneRows, 4> rows_;
    int pages_ = 0;
    bool held_ = false;
};

// A picture as the job reads it, its pages noted for the summary (with where each lands) and
// the kept planes. A page that --scaling none cuts to the printable area is said to be cut.
class WatchedPicture : public qxprint::PictureReader {
  public:
    // Apart from the path and the scaling, everything is held by reference. The object lives for
    // one PrintPicture call, and what it refers to lives in RunPrint beyond that.
    WatchedPicture(qxprint::PictureReader& inner, std::string path, KeptPlanes& kept,
                   nlohmann::json& pages, const qxprint::PlanSummary& plan,
                   qxprint::Scaling scaling, const Messages& say)
        : inner_(inner),
          path_(std::move(path)),
          kept_(kept),
          pages_(pages),
          plan_(plan),
          scaling_(scaling),
          say_(say) {}
    bool NextPage(qxprint::PageFormat& page) override {
        // The inner reader is asked first, so that its end starts no empty page in the kept
        // planes. Beginning a page writes out the one before, which relies on the previous page's
        // lines having been delivered by the time the next page is asked for.
        if (!inner_.NextPage(page)) return false;
        if (kept_.wanted()) kept_.BeginPage();
        // The placement is worked out here for the summary and the warning; the picture itself
        // passes through unchanged, and the job is given the same scaling separately.
        const qxprint::PagePlacement at = qxprint::PlacementOf(plan_, page, scaling_);
        constexpr int kQuarterTurn = 90;
        pages_.push_back({{"picture", path_},
                          {"width", page.width},
                          {"height", page.height},
                          {"xdpi", page.xdpi},
                          {"ydpi", page.ydpi},
                          {"profile", !page.icc.empty()},
                          {"placement",
                           {{"scale", {at.scaleX, at.scaleY}},
                            {"rotation", at.turned ? kQuarterTurn : 0},
                            {"offset", {at.left, at.top}},
                            {"size", {at.width, at.height}},
                            {"cut", at.cut}}}});
        // With the other scalings a cut is reported in the page's JSON but not warned of; filling
        // a page, for one, is expected to cut.
        if (at.cut && scaling_ == qxprint::Scaling::None) {
            // The visible part is the overlap of the placed picture with the printable area. With
            // left -50, width 1000 and an area 800 wide it is min(950, 800) - max(-50, 0) = 800. A
            // picture wholly outside gives a negative number (left 900, width 100: 800 - 900 =
            // -100), which the message shows as 0.
            const int shownW = std::min(at.left + at.width, plan_.width) - std::max(at.left, 0);
            const int shownH = std::min(at.top + at.height, plan_.height) - std::max(at.top, 0);
            say_.Warning(path_ +
                         ": at its own size (--scaling none) the picture is cut to the "
                         "printable area: " +
                         std::to_string(std::max(shownW, 0)) + " x " +
                         std::to_string(std::max(shownH, 0)) + " of its " +
                         std::to_string(at.width) + " x " + std::to_string(at.height) +
                         " printer pixels print (--scaling fit shows it whole)");
        }
        return true;
    }
    void ReadRows(std::uint8_t* rows, int count, std::size_t stride) override {
        inner_.ReadRows(rows, count, stride);
    }

  private:
    qxprint::PictureReader& inner_;
    std::string path_;
    KeptPlanes& kept_;
    nlohmann::json& pages_;
    const qxprint::PlanSummary& plan_;
    qxprint::Scaling scaling_;
    const Messages& say_;
};

void RunPrint(const PrintOptions& o) {
    // The summary must not mix with the job's bytes, so it moves to standard error when the job
    // itself goes to standard output.
    const bool toStdout = o.output == kStandardOutput;
    std::FILE* say = toStdout ? stderr : stdout;
    // A path that cannot take the job is refused before any work.
    CheckOutputPath(o.output);
    const qxprint::Scaling scaling =
        o.scaling.empty() ? qxprint::Scaling::Auto : ParseScaling(o.scaling);
    // The settings are checked against the database before any picture is read.
    std::shared_ptr<const qxprint::Plan> plan;
    try {
        plan = qxprint::MakePlan(ChoicesOf(o));
    } catch (const qxprint::Error& e) {
        // Settings the database does not offer are a command line to mend.
        throw ToolError(e.what(), kExitUsage);
    }
    // kept and each WatchedPicture hold references to this summary, so it has to stay in place
    // until the end of the function.
    const qxprint::PlanSummary sum = qxprint::Describe(*plan);
    const qxprint::Intent intent =
        o.intent.empty() ? qxprint::Intent::Perceptual : ParseIntent(o.intent);
    // The output profile in effect: --icc, else the installed ink model of the media.
    std::string outputProfile;
    try {
        outputProfile = qxprint::OutputProfileInEffect(*plan, o.icc);
    } catch (const qxprint::Error& e) {
        throw ToolError(e.what());
    }
    if (!o.planesDir.empty()) {
        // The directory is made now, so that a bad path fails before any output is opened and not
        // after the first page was halftoned. A path that exists as a plain file is caught by the
        // second test.
        std::error_code ec;
        std::filesystem::create_directories(o.planesDir, ec);
        if (ec || !std::filesystem::is_directory(o.planesDir)) {
            throw ToolError(o.planesDir + ": cannot make the planes directory: " +
                            (ec ? ec.message() : "not a directory"));
        }
    }
    // Every picture is opened (and its header checked) before the job starts.
    std::vector<std::unique_ptr<qxprint::PictureReader>> pictures;
    // A second "-" would read on in the same stream that the first picture already takes its bytes
    // from.
    if (std::count(o.images.begin(), o.images.end(), kStandardInput) > 1) {
        throw ToolError("standard input (-) gives one picture; it is named more than once",
                        kExitUsage);
    }
    for (const auto& path : o.images) {
        try {
            if (path == kStandardInput) {
                // A duplicate of the descriptor is wrapped, so that closing the stream leaves
                // descriptor 0 itself open. When fdopen fails it does not take over the duplicate,
                // which is then closed by hand.
                const int fd = ::dup(STDIN_FILENO);
                std::FILE* in = fd < 0 ? nullptr : ::fdopen(fd, "rb");
                if (!in) {
                    if (fd >= 0) ::close(fd);
                    throw ToolError("standard input: cannot read: " +
                                    std::string(std::strerror(errno)));
                }
                pictures.push_back(qxprint::OpenPicture(in, "standard input"));
            } else {
                pictures.push_back(qxprint::OpenPicture(path));
            }
        } catch (const qxprint::Error& e) {
            throw ToolError(e.what());
        }
    }
    // What the plan chose on its own is about the database's workings: shown with --verbose.
    for (const auto& note : sum.notes) o.say.Detail(note);

    // Opened only after the settings, the profile and every picture were accepted, so those
    // failures leave nothing to tidy up. From here on, an exception that leaves the function runs
    // its destructor, which drops a temporary file that was not committed.
    OutputFile out(o.output);
    // Streamed bytes reach their reader as they are written: a job cut short still ends its
    // page, so that the printer is not left inside a band.
    const bool streamed = out.direct();
    FileSink sink(out.file(), out.name());

    KeptPlanes kept(o.planesDir, sum);
    qxprint::JobOptions options;
    options.threads = o.threads;
    options.intent = intent;
    options.outputProfile = outputProfile;
    options.toneTableFile = qxprint::ToneTableFileInEffect(*plan, o.tables, o.calibrationDir);
    // A missing table is no error when a directory was named: the user is told, and the job is
    // printed without tone curves.
    if (!o.tables.empty() && options.toneTableFile.empty()) {
        o.say.Note(o.tables + ": no table file " + qxprint::ToneTableName(*plan) +
                   "; the planes take no tone curves");
    }
    options.onNote = [&o](const std::string& note) { o.say.Note(note); };
    std::array<std::size_t, 4> rowBytes{};
    for (int p = 0; p < 4; ++p) {
        // Bytes of a packed row, rounded up: a width of 4961 at 2 bits is 9922 bits, and (9922 +
        // 7) / 8 gives 1241 bytes. The planes can differ in depth, so each has its own size.
        rowBytes[p] = (static_cast<std::size_t>(sum.width) * sum.planes[p].bits + 7) / 8;
    }
    if (!o.planesDir.empty()) {
        // Set only when planes are wanted, so other jobs do not pay for copying rows. The callback
        // refers to kept and rowBytes, which are declared outside the writer's block and so
        // outlive the writer.
        options.onLine = [&](int, const std::array<const std::uint8_t*, 4>& planes) {
            for (int p = 0; p < 4; ++p) kept.Line(p, planes[p], rowBytes[p]);
        };
    }

    // Made an array explicitly, as a default JSON value would be null; its size also serves as the
    // page count in the text summary.
    nlohmann::json pagesJson = nlohmann::json::array();
    {
        // Held by pointer so that the constructor's errors can be caught here while the writer
        // lives on past the try block. The enclosing braces end the writer before the planes are
        // finished and the file is committed.
        std::unique_ptr<qxprint::JobWriter> started;
        try {
            started = std::make_unique<qxprint::JobWriter>(plan, sink, options);
        } catch (const qxprint::Error& e) {
            throw ToolError(e.what());
        }
        qxprint::JobWriter& writer = *started;
        // Lets PrintPicture notice a stop while inside a picture; the loop's own test covers the
        // time between pictures.
        auto cancelled = [] { return StopSignal() != 0; };
        for (std::size_t i = 0; i < pictures.size() && !StopSignal(); ++i) {
            // Compared with the count after printing, to find a picture that yielded no page at
            // all.
            const int before = writer.pages();
            try {
                WatchedPicture picture(*pictures[i], o.images[i], kept, pagesJson, sum, scaling,
                                       o.say);
                qxprint::PrintPicture(writer, picture, scaling, cancelled);
            } catch (const qxprint::Error& e) {
                // Needed only when bytes may already have reached a reader, which must not be left
                // in the middle of a page. A temporary file is simply thrown away.
                if (streamed) writer.Cancel();
                throw ToolError(e.what());
            }
            // Has to come before the reader is released below. A picture that failed has thrown by
            // now, so its warnings are not shown.
            for (const auto& warning : pictures[i]->Warnings()) {
                o.say.Warning(warning);
            }
            // A stop can end a picture before its first page, so the missing page counts as an
            // error only when no signal came.
            if (writer.pages() == before && !StopSignal()) {
                throw ToolError(o.images[i] + ": the picture has no pages");
            }
            // All readers were opened up front; releasing each as soon as it is printed keeps a
            // long list from holding its resources to the end.
            pictures[i].reset();
        }
        // Reached with a signal whether it came between pictures or inside one. Cancel and Flush
        // must run before Stopped, which throws: EndJob and Commit are then skipped, and a
        // temporary file is removed as the stack unwinds.
        if (StopSignal()) {
            writer.Cancel();
            sink.Flush();
            Stopped(streamed ? "the page in progress was ended" : "no job written");
        }
        // EndJob may still write, so the flush follows it; an error in either leaves the function
        // before Commit.
        writer.EndJob();
        sink.Flush();
    }
    // Looks once more for a signal that came while the job was being ended, when a temporary file
    // can still be dropped. The first signal after this point no longer keeps the job from being
    // committed.
    if (StopSignal()) Stopped(streamed ? "the job was ended" : "no job written");

    // A page's planes are written when the next page begins, so the last one is still held here.
    // Doing this before the commit means that a failure to write them also leaves the target file
    // as it was.
    if (kept.wanted()) kept.WritePage();
    // Comes after all steps that decide whether the job is good, since this is where the finished
    // file takes the target's place.
    out.Commit();

    // Tested before quiet(), so a JSON summary that was asked for is printed even with the
    // messages turned down.
    if (o.json) {
        nlohmann::json j;
        j["output"] = o.output;
        j["bytes"] = sink.written();
        j["paper"] = {{"code", sum.paper}, {"name", Named(ChoiceKind::Paper, sum.paper)}};
        j["media"] = {{"code", sum.media}, {"name", Named(ChoiceKind::Media, sum.media)}};
        j["quality"] = {{"code", sum.quality}, {"name", Named(ChoiceKind::Quality, sum.quality)}};
        j["colour"] = {{"code", sum.colour}, {"name", Named(ChoiceKind::Colour, sum.colour)}};
        j["monochrome"] = sum.monochrome;
        j["borderless"] = sum.borderless;
        // No profile is given as null and not as an empty string, so a reader of the JSON can tell
        // the cases apart; the tone table below follows the same rule.
        j["outputProfile"] = options.outputProfile.empty() ? nlohmann::json(nullptr)
                                                           : nlohmann::json(options.outputProfile);
        j["toneTables"] = options.toneTableFile.empty() ? nlohmann::json(nullptr)
                                                        : nlohmann::json(options.toneTableFile);
        j["resolution"] = {sum.xdpi, sum.ydpi};
        j["printable"] = {sum.width, sum.height};
        // JSON object keys are strings, so the numeric indexes are converted. Starting from
        // object() gives {} and not null when there are no settings.
        nlohmann::json settings = nlohmann::json::object();
        for (const auto& [index, value] : sum.settings) settings[std::to_string(index)] = value;
        j["settings"] = settings;
        nlohmann::json planes = nlohmann::json::array();
        for (const auto& p : sum.planes)
            planes.push_back({{"bits", p.bits}, {"patternMode", p.patternMode}});
        j["planes"] = planes;
        j["ringSize"] = sum.ringSize;
        j["bandHeight"] = sum.bandHeight;
        j["notes"] = sum.notes;
        j["pages"] = pagesJson;
        std::fprintf(say, "%s\n", j.dump(2).c_str());
        return;
    }
    if (o.say.quiet()) return;
    std::fprintf(
        say,
        "%s: %zu bytes, %zu page%s; paper %s, media %s, quality %s, colour %s%s; %d x "
        "%d pixels at %d x %d dpi\n",
        out.name().c_str(), sink.written(), pagesJson.size(), pagesJson.size() == 1 ? "" : "s",
        Named(ChoiceKind::Paper, sum.paper).c_str(), Named(ChoiceKind::Media, sum.media).c_str(),
        Named(ChoiceKind::Quality, sum.quality).c_str(),
        (Named(ChoiceKind::Colour, sum.colour) + (sum.monochrome ? " in black alone" : "")).c_str(),
        sum.borderless ? ", borderless" : "", sum.width, sum.height, sum.xdpi, sum.ydpi);
    std::string settings;
    for (const auto& [index, value] : sum.settings) {
        settings += " " + std::to_string(index) + "=" + std::to_string(value);
    }
    std::fprintf(say, "print settings (options of Drv item 4107):%s\n", settings.c_str());
    std::fprintf(say,
                 "raster set-up: ring size %d, band height %d; bits K%d Y%d M%d C%d, pattern "
                 "modes %d %d %d %d\n",
                 sum.ringSize, sum.bandHeight, sum.planes[0].bits, sum.planes[1].bits,
                 sum.planes[2].bits, sum.planes[3].bits, sum.planes[0].patternMode,
                 sum.planes[1].patternMode, sum.planes[2].patternMode, sum.planes[3].patternMode);
    // Repeats the ring size and the four depths in the order K,Y,M,C that ParseBits expects, so
    // that the job can be decoded with the values it was made with.
    std::fprintf(say, "decode with: qxtool decode %s --ring-size %d --bits %d,%d,%d,%d\n",
                 o.output.c_str(), sum.ringSize, sum.planes[0].bits, sum.planes[1].bits,
                 sum.planes[2].bits, sum.planes[3].bits);
}

}  // namespace

// CLI11 keeps references to the option fields and fills them when it parses, after this function
// has returned. The shared pointer captured by the callback keeps those fields alive until then.
// The help texts are built from the database here, at registration.
void AddPrintCommand(CLI::App& app) {
    auto o = std::make_shared<PrintOptions>();
    CLI::App* cmd = app.add_subcommand(
        "print",
        "Print pictures (PNG, JPEG, TIFF, PNM) into one printer job, a page each: settings "
        "and commands from the model database, halftoned planes through the raster output "
        "library");
    cmd->add_option("images", o->images,
                    "the pictures (- reads one from standard input); every page of a multi-page "
                    "TIFF prints")
        ->required();
    cmd->add_option("-o,--output", o->output,
                    "the printer job to write; - writes it to standard output")
        ->required();
    cmd->add_option("--paper", o->paper,
                    "paper by name or code: " + NamesOf(ChoiceKind::Paper) + "; default a4")
        ->check(Offers(WordsOf(ChoiceKind::Paper)));
    cmd->add_option("--custom-size", o->customSize,
                    "WIDTH,LENGTH of a user-defined paper size in 0.01 mm (paper custom)");
    cmd->add_option(
           "--media", o->media,
           "media by name or code: " + NamesOf(ChoiceKind::Media) + "; default from the database")
        ->check(Offers(WordsOf(ChoiceKind::Media)));
    cmd->add_option("--quality", o->quality,
                    "quality by name or code: " + NamesOf(ChoiceKind::Quality) +
                        "; offered per media" + QualityRanges() + "; default: the media's")
        ->check(Offers(WordsOf(ChoiceKind::Quality)));
    cmd->add_option("--colour", o->colour,
                    "colour setting by name or code: " + NamesOf(ChoiceKind::Colour) +
                        " (the qualities offer some of them), or mono: everything in black "
                        "ink alone; default from the database")
        ->check(Offers([] {
            // The colour choices plus the tool's own word, built in a lambda called on the spot
            // because WordsOf returns only what the database lists.
            std::vector<std::string> words = WordsOf(ChoiceKind::Colour);
            words.emplace_back(kMonochrome);
            return words;
        }()));
    cmd->add_option("--scaling", o->scaling,
                    "how a picture is put on the page: auto (its own size when it says one and "
                    "fits, else fit; fill when borderless), fit, fill, none; a picture whose "
                    "orientation differs from the page's is turned; none says when it cuts the "
                    "picture")
        ->check(Offers(WordsOf(kScalings)));
    cmd->add_flag("--borderless", o->borderless, "print without margins");
    cmd->add_option("--printer", o->printer,
                    "printer in the printer-data store (for the clock and port-mode blocks)");
    cmd->add_option("--planes", o->planesDir,
                    "write the halftoned planes as sent (sheet-N-K.png ...) into this directory");
    // Unlike the Offers validators, the range given here is enforced: a number outside 0 to 256 is
    // refused while the command line is parsed.
    cmd->add_option("--threads", o->threads, "threads for the page's work; 0: one per core")
        ->check(CLI::Range(0, 256));
    cmd->add_option("--icc", o->icc,
                    "a printer profile (ICC, output class, CMYK: the share of the paper each ink "
                    "covers) of your own in place of the installed ink model of the media");
    cmd->add_option("--intent", o->intent,
                    "rendering intent from a picture's own colours: perceptual (default), "
                    "relative, saturation, absolute")
        ->check(Offers(WordsOf(kIntents)));
    cmd->add_option("--tables", o->tables,
                    "the directory of the source tone-table files: the planes go through the "
                    "tone curves of the one the colour records name (none by default)");
    cmd->add_option("--calibration-dir", o->calibrationDir,
                    "a calibration directory: the calibrated copy its list records for the "
                    "media takes the place of the source table file");
    cmd->add_flag("--json", o->json,
                  "the job's settings and pages as JSON, with where each page lands (scale, "
                  "rotation, offset and size in printer pixels, whether it is cut)");
    o->say.AddFlags(cmd);
    // The StopOnSignal object covers the catch block too, where the signal is still looked up. If
    // SIGPIPE (13) breaks a write, the plain write error has a code below 128 and is turned into
    // "stopped by signal 13; ..." with exit code 141. An error from Stopped already has such a
    // code and is not wrapped again.
    cmd->callback([o] {
        StopOnSignal stop;
        try {
            RunPrint(*o);
        } catch (const ToolError& e) {
            // A write the signal broke off (a closed pipe, a call interrupted) says why too.
            if (StopSignal() && e.code() < kExitSignalBase) Stopped(e.what());
            // Passes on errors that no signal caused, and those that already name their signal,
            // with message and code unchanged.
            throw;
        }
    });
}

}  // namespace qxtool
