// qxtool decode: lists a printer stream, reports its faults, rebuilds and shows its planes.
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands.h"
#include "cores.h"
#include "decode_setup.h"
#include "error.h"
#include "messages.h"
#include "output.h"
#include "planes.h"
#include "progress.h"
#include "qxcore/decode.h"

namespace qxtool {
namespace {

// The largest sheet rendered to pictures. A4 at 600 dpi is 33 million pixels; this leaves room
// for any paper of the printer at its resolutions.
constexpr long kMaxPicturePixels = 128L * 1024 * 1024;

struct DecodeOptions {
    std::string input;
    std::optional<int> ringSize;
    std::string bits;
    std::string preview;
    int previewScale = 1;
    std::string planesDir;
    bool json = false;
    Messages say;
};

// The name "-" stands for standard input.
constexpr char kStandardInput[] = "-";
// Standard input is read in pieces of this many bytes.
constexpr std::size_t kReadPiece = 64 * 1024;

// For messages only; the JSON output keeps the path as it was typed.
std::string InputName(const std::string& path) {
    return path == kStandardInput ? std::string("standard input") : path;
}

// Every byte of an open file, read in pieces (standard input and pipes tell no size).
std::vector<std::uint8_t> ReadAll(std::FILE* file, const std::string& name) {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> chunk(kReadPiece);
    std::size_t got;
    // A count of 0 means the end or an error alike; ferror below tells which.
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    }
    if (std::ferror(file)) {
        throw ToolError(name + ": cannot read: " + std::string(std::strerror(errno)));
    }
    return data;
}

// The bytes of a job: a regular file mapped into memory as it lies in the page cache (neither
// copied nor zeroed first), standard input and anything that cannot be mapped read whole.
class JobBytes {
  public:
    explicit JobBytes(const std::string& path) {
        if (path == kStandardInput) {
            read_ = ReadAll(stdin, InputName(path));
            return;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            throw ToolError(path + ": is a directory, not a printer job");
        }
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) throw ToolError(path + ": cannot open: " + std::strerror(errno));
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
        struct stat info {};
        if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            const auto size = static_cast<std::size_t>(info.st_size);
            void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fileno(file), 0);
            if (at != MAP_FAILED) {
                mapped_ = {static_cast<const std::uint8_t*>(at), size};
                return;
            }
        }
        read_ = ReadAll(file, path);
    }
    ~JobBytes() {
        if (!mapped_.empty()) munmap(const_cast<std::uint8_t*>(mapped_.data()), mapped_.size());
    }
    JobBytes(const JobBytes&) = delete;
    JobBytes& operator=(const JobBytes&) = delete;

    qxdecode::Bytes bytes() const { return mapped_.empty() ? qxdecode::Bytes(read_) : mapped_; }

  private:
    std::vector<std::uint8_t> read_;
    qxdecode::Bytes mapped_;
};

// The printable area of a sheet's page format at its resolution, in pixels (0 x 0 without one).
std::pair<long, long> FormatSize(const qxdecode::Sheet& sheet) {
    // A zero unit would be divided by below, so it counts as no format.
    if (!sheet.format || sheet.format->unit == 0) return {0, 0};
    // Without a resolution the unit itself stands in for it, and the printable size comes out
    // unchanged.
    int across = sheet.resolution ? sheet.resolution->across : sheet.format->unit;
    int down = sheet.resolution ? sheet.resolution->down : sheet.format->unit;
    // Multiplied in long before the division, so neither a fraction nor the high bits get lost:
    // 4800 at unit 600 and 1200 across makes 4800 * 1200 / 600 = 9600 pixels.
    return {long{sheet.format->printableWidth} * across / sheet.format->unit,
            long{sheet.format->printableLength} * down / sheet.format->unit};
}

// Pixels up to the last non-zero one of a row (the rest of its last byte is padding).
long PixelsHeld(const std::vector<std::uint8_t>& row, int bits) {
    // bits must divide 8. The leftmost pixel sits in the highest bits: at 2 bits the row 00 30
    // (hex) has its last dot in pixel 1 of byte 1, so it holds 1 * 4 + 1 + 1 = 6 pixels.
    const int perByte = 8 / bits;
    for (std::size_t i = row.size(); i-- > 0;) {
        if (row[i] == 0) continue;
        // The byte is not zero, so the search backwards finds a pixel before j falls below 0.
        int j = perByte - 1;
        while (((row[i] >> (8 - bits * (j + 1))) & ((1 << bits) - 1)) == 0) --j;
        return static_cast<long>(i) * perByte + j + 1;
    }
    return 0;
}

// Pixel size of a sheet: the printable area, grown to hold every line that carries data.
std::pair<int, int> SheetSize(const qxdecode::Sheet& sheet, const std::array<int, 4>& bits) {
    // With no page format this starts at 0 x 0 and the lines alone give the size.
    auto [width, height] = FormatSize(sheet);
    for (int p = 0; p < qxdecode::kPlanes; ++p) {
        const auto& rows = sheet.rows[p];
        for (std::size_t y = 0; y < rows.size(); ++y) {
            // An empty row carries no data and must not add to the height.
            if (rows[y].empty()) continue;
            height = std::max(height, static_cast<long>(y) + 1);
            width = std::max(width, PixelsHeld(rows[y], bits[p]));
        }
    }
    // Clamped while still long, so that the casts to int cannot lose anything; the bounds also
    // limit what a damaged stream can ask for.
    return {static_cast<int>(std::clamp(width, 0L, 32767L)),
            static_cast<int>(std::clamp(height, 0L, 1000000L))};
}

// Without --bits: the smallest depth at which every line of the plane fits the sheet width.
std::array<int, 4> GuessBits(const qxdecode::Sheet& sheet) {
    // One bit is the answer for every plane when the page width is unknown.
    std::array<int, 4> bits{1, 1, 1, 1};
    const long width = FormatSize(sheet).first;
    if (width <= 0) return bits;
    for (int p = 0; p < qxdecode::kPlanes; ++p) {
        std::size_t longest = 0;
        for (const auto& row : sheet.rows[p]) longest = std::max(longest, row.size());
        // bits is set before the test, so 4 remains when no depth fits. On a page 1000 pixels wide
        // a line takes 125, 250 or 500 bytes at 1, 2 or 4 bits; a longest line of 200 bytes gives
        // 2.
        for (int b : {1, 2, 4}) {
            bits[p] = b;
            if (longest <= (static_cast<std::size_t>(width) * b + 7) / 8) break;
        }
    }
    return bits;
}

// The first sheet keeps the name as given, later ones get their number before the extension:
// out.png, then out-2.png. Without a dot the number goes at the end.
std::string SheetPath(const std::string& path, int sheet) {
    if (sheet == 1) return path;
    auto dot = path.rfind('.');
    std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    return stem + "-" + std::to_string(sheet) + ext;
}

// The band block that carries a row of a plane on a sheet.
std::size_t RowOffset(const qxdecode::Rebuilt& rebuilt, const qxdecode::ParsedStream& parsed,
                      int sheet, int plane, long row) {
    // sheet and plane count from 0, and b.command is an index into the commands, so rebuilt must
    // have been made from this same parsed stream. A band covers firstRow up to but not including
    // firstRow + lines.
    for (const auto& b : rebuilt.bands) {
        if (b.sheet == sheet && b.plane == plane && !b.marker && row >= b.firstRow &&
            row < b.firstRow + b.lines) {
            return parsed.commands[b.command].offset;
        }
    }
    // No band claims the row: the start of the sheet is the closest place to report.
    return rebuilt.sheets[sheet].offset;
}

// Lines that, at the bits per pixel taken, hold more pixels than the page set-up commands
// (ESC ( p at the resolution of ESC ( d) make the page wide: one problem per plane.
void CheckWidths(const qxdecode::Rebuilt& rebuilt, const qxdecode::ParsedStream& parsed, int sheet,
                 const std::array<int, 4>& bits, std::vector<qxdecode::Problem>& problems) {
    const qxdecode::Sheet& s = rebuilt.sheets[sheet];
    const long width = FormatSize(s).first;
    // Without a page width there is nothing to compare the lines with.
    if (width <= 0) return;
    for (int p = 0; p < qxdecode::kPlanes; ++p) {
        // Rounded up to whole bytes, so the padding in a line's last byte is not reported: 1001
        // pixels at 1 bit allow 126 bytes.
        const std::size_t fits = (static_cast<std::size_t>(width) * bits[p] + 7) / 8;
        long first = -1, count = 0;
        for (std::size_t y = 0; y < s.rows[p].size(); ++y) {
            if (s.rows[p][y].size() <= fits) continue;
            // The first such line gives the problem its offset and its example; the others are
            // only counted.
            if (first < 0) first = static_cast<long>(y);
            ++count;
        }
        if (count == 0) continue;
        const auto& row = s.rows[p][first];
        problems.push_back(
            {RowOffset(rebuilt, parsed, sheet, p, first),
             "sheet " + std::to_string(sheet + 1) + " plane " + qxdecode::PlaneName(p) + ": " +
                 std::to_string(count) + " line(s) decode past the page width of " +
                 std::to_string(width) + " pixels at " + std::to_string(bits[p]) +
                 " bit(s) per pixel; the first, line " + std::to_string(first) + ", holds " +
                 std::to_string(row.size()) + " bytes = " +
                 std::to_string(row.size() * 8 / bits[p]) + " pixels (the depth is wrong)"});
    }
}

// A depth larger than the lines need cannot be told from the stream (lines end at their last
// dot), but it squeezes the picture to the left: say so where a smaller depth fits.
void NoteLargerDepths(const qxdecode::Sheet& sheet, int number, const std::array<int, 4>& given,
                      const Messages& say) {
    const long width = FormatSize(sheet).first;
    if (width <= 0) return;
    const std::array<int, 4> fits = GuessBits(sheet);
    for (int p = 0; p < qxdecode::kPlanes; ++p) {
        std::size_t longest = 0;
        for (const auto& row : sheet.rows[p]) longest = std::max(longest, row.size());
        if (longest == 0 || fits[p] >= given[p]) continue;
        const long percent = static_cast<long>(longest * 8 / given[p] * 100 / width);
        say.Note("sheet " + std::to_string(number) + " plane " + qxdecode::PlaneName(p) + ": at " +
                 std::to_string(given[p]) + " bit(s) per pixel its longest line covers " +
                 std::to_string(percent) + "% of the page width; its lines fit at " +
                 std::to_string(fits[p]) + " bit(s) (check --bits)");
    }
}

// Where the raster part begins: the first band block (the end of the stream without one).
std::size_t FirstBandOffset(const qxdecode::ParsedStream& parsed) {
    for (const auto& c : parsed.commands) {
        if (c.kind == qxdecode::CommandKind::Paren && c.letter == 'F') return c.offset;
    }
    // The end is where the last command stops; a stream without commands gives 0.
    return parsed.commands.empty() ? 0
                                   : parsed.commands.back().offset + parsed.commands.back().size;
}

// Written in the form and order that --bits takes, so a value from a message can be given back as
// the option.
std::string BitsText(const std::array<int, 4>& bits) {
    return std::to_string(bits[0]) + "," + std::to_string(bits[1]) + "," + std::to_string(bits[2]) +
           "," + std::to_string(bits[3]);
}

// --bits and --ring-size the page set-up contradicts: the settings it is made for send the
// planes otherwise.
void CheckAgainstSetup(const SetupMatch& setup, const std::optional<std::array<int, 4>>& bits,
                       const std::optional<int>& ringSize,
                       std::vector<qxdecode::Problem>& problems) {
    const std::string made = "the page set-up (ESC ( c, d, t, l) is that of " + setup.settings +
                             ", which sends the planes at --bits " + BitsText(setup.bits) +
                             " with --ring-size " + std::to_string(setup.ringSize);
    // Only values the user gave are compared. The offset is 0 because the contradiction lies in
    // the command line, not at a place in the stream.
    if (bits && *bits != setup.bits) {
        problems.push_back({0, "--bits " + BitsText(*bits) + " contradicts the job: " + made});
    }
    if (ringSize && *ringSize != setup.ringSize) {
        problems.push_back(
            {0, "--ring-size " + std::to_string(*ringSize) + " contradicts the job: " + made});
    }
}

void RunDecode(const DecodeOptions& o) {
    // Arguments first: nothing is read or listed for a command line that cannot work.
    std::optional<std::array<int, 4>> givenBits;
    if (!o.bits.empty()) givenBits = ParseBits(o.bits);
    const bool previewToStdout = o.preview == kStandardOutput;
    if (previewToStdout && o.json) {
        throw ToolError("--preview - and --json both write to standard output; choose one",
                        kExitUsage);
    }
    if (!o.preview.empty() && !previewToStdout) CheckOutputPath(o.preview);
    // With the preview on standard output every message goes to standard error.
    std::FILE* text = previewToStdout ? stderr : stdout;
    const std::string name = InputName(o.input);

    // The settings' page set-ups, which the job's is matched with, are made while it is read
    // and decoded.
    auto setups = std::async(std::launch::async, MakeSetups);
    const JobBytes data(o.input);
    const qxdecode::Bytes stream = data.bytes();
    qxdecode::ParsedStream parsed = qxdecode::ParseStream(stream);
    if (auto why = qxdecode::NotAPrinterJob(stream, parsed)) throw ToolError(name + ": " + *why);
    // Decoding the band blocks is most of the rebuilding, and each block decodes on its own:
    // they are decoded ahead on every core (while the set-ups are still being made).
    std::vector<qxdecode::DecodedBlock> blocks(parsed.commands.size());
    OnCores(blocks.size(),
            [&](std::size_t i) { qxdecode::DecodeBlock(stream, parsed.commands[i], blocks[i]); });
    // The settings whose page set-up the job sends tell how its planes were sent.
    std::vector<qxdecode::Problem> contradictions;
    setups.get();
    const SetupMatch setup = MatchSetup(stream, parsed, FirstBandOffset(parsed));
    std::optional<std::array<int, 4>> setupBits;
    int ringSize = o.ringSize.value_or(1);
    if (setup.found && setup.unique) {
        CheckAgainstSetup(setup, givenBits, o.ringSize, contradictions);
        setupBits = setup.bits;
        if (!o.ringSize) ringSize = setup.ringSize;
        o.say.Detail("the page set-up (ESC ( c, d, t, l) is that of " + setup.settings +
                     ", which sends the planes at --bits " + BitsText(setup.bits) +
                     " with --ring-size " + std::to_string(setup.ringSize));
    } else if (setup.found && !givenBits) {
        o.say.Note("the page set-up is that of settings that send the planes differently (" +
                   setup.settings + " and others); the depth is guessed");
    }
    qxdecode::Rebuilt rebuilt = qxdecode::RebuildSheets(stream, parsed, {ringSize, &blocks});
    if (previewToStdout && rebuilt.sheets.size() > 1) {
        throw ToolError(name + ": --preview - writes one sheet and this job has " +
                        std::to_string(rebuilt.sheets.size()) +
                        "; give a file name (sheet 2 then goes to NAME-2.png)");
    }
    std::vector<qxdecode::Problem> problems = parsed.problems;
    problems.insert(problems.end(), rebuilt.problems.begin(), rebuilt.problems.end());
    std::vector<qxdecode::Problem> ends = qxdecode::CheckJobEnd(stream, parsed);
    problems.insert(problems.end(), ends.begin(), ends.end());
    problems.insert(problems.end(), contradictions.begin(), contradictions.end());

    std::vector<std::string> listing = qxdecode::Listing(stream, parsed, rebuilt);
    nlohmann::json doc;
    if (o.json) {
        doc["file"] = o.input;
        doc["bytes"] = stream.size();
        doc["ringSize"] = ringSize;
        if (setup.found) doc["setup"] = setup.settings;
        auto& commands = doc["commands"] = nlohmann::json::array();
        for (std::size_t i = 0; i < parsed.commands.size(); ++i) {
            commands.push_back({{"offset", parsed.commands[i].offset},
                                {"size", parsed.commands[i].size},
                                {"text", listing[i].substr(10)}});
        }
    } else if (!o.say.quiet()) {
        for (const auto& line : listing) std::fprintf(text, "%s\n", line.c_str());
    }

    auto& sheetsJson = doc["sheets"] = nlohmann::json::array();
    for (std::size_t s = 0; s < rebuilt.sheets.size(); ++s) {
        const qxdecode::Sheet& sheet = rebuilt.sheets[s];
        const int number = static_cast<int>(s) + 1;
        std::array<int, 4> bits = givenBits   ? *givenBits
                                  : setupBits ? *setupBits
                                              : GuessBits(sheet);
        CheckWidths(rebuilt, parsed, static_cast<int>(s), bits, problems);
        if (givenBits) NoteLargerDepths(sheet, number, bits, o.say);
        auto [width, height] = SheetSize(sheet, bits);
        std::array<long, 4> dataLines{};
        for (int p = 0; p < 4; ++p) {
            for (const auto& row : sheet.rows[p]) dataLines[p] += row.empty() ? 0 : 1;
        }
        if (o.json) {
            sheetsJson.push_back({{"sheet", number},
                                  {"width", width},
                                  {"height", height},
                                  {"bits", bits},
                                  {"bandHeight", sheet.bandHeight},
                                  {"dataLines", dataLines}});
        } else if (!o.say.quiet()) {
            std::fprintf(text,
                         "sheet %d: %d x %d pixels, band height %d, bits K%d Y%d M%d C%d%s, "
                         "lines with data K %ld Y %ld M %ld C %ld\n",
                         number, width, height, sheet.bandHeight, bits[0], bits[1], bits[2],
                         bits[3],
                         givenBits   ? ""
                         : setupBits ? " (of the page set-up)"
                                     : " (guessed; set with --bits)",
                         dataLines[0], dataLines[1], dataLines[2], dataLines[3]);
        }
        if (o.preview.empty() && o.planesDir.empty()) continue;
        if (width == 0 || height == 0) continue;
        if (long{width} * height > kMaxPicturePixels) {
            throw ToolError(name + ": sheet " + std::to_string(number) + " (" +
                            std::to_string(width) + " x " + std::to_string(height) +
                            " pixels) is too large to render");
        }
        Progress progress("rendering sheet " + std::to_string(number), 2, !o.say.quiet());
        const SheetPlanes planes{{&sheet.rows[0], &sheet.rows[1], &sheet.rows[2], &sheet.rows[3]},
                                 bits,
                                 width,
                                 height,
                                 setup.found ? setup.media : 0};
        if (!o.planesDir.empty()) WritePlaneSet(o.planesDir, number, planes);
        progress.Update(1);
        if (previewToStdout) {
            WritePreview(kStandardOutput, planes, o.previewScale);
        } else if (!o.preview.empty()) {
            WritePreview(SheetPath(o.preview, number), planes, o.previewScale);
        }
        progress.Done();
    }

    std::stable_sort(problems.begin(), problems.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
    auto& problemsJson = doc["problems"] = nlohmann::json::array();
    for (const auto& p : problems) {
        std::fprintf(stderr, "%s: problem at 0x%zX: %s\n", name.c_str(), p.offset, p.what.c_str());
        problemsJson.push_back({{"offset", p.offset}, {"what", p.what}});
    }
    if (o.json) std::printf("%s\n", doc.dump(2).c_str());
    if (!problems.empty()) {
        throw ToolError(name + ": " + std::to_string(problems.size()) +
                        " problem(s): the job is not sound");
    }
}

}  // namespace

void AddDecodeCommand(CLI::App& app) {
    auto o = std::make_shared<DecodeOptions>();
    CLI::App* cmd = app.add_subcommand(
        "decode",
        "List a printer stream command by command, report every malformed command or "
        "encoded line with its offset, rebuild the four planes and show them");
    cmd->add_option("input", o->input, "printer stream to read (- for standard input)")->required();
    cmd->add_option("--ring-size", o->ringSize,
                    "band ring size the stream was made with (1: no colour delay, 10, 19); "
                    "default: that of the page set-up's settings, else 1")
        ->check(CLI::IsMember({1, 10, 19}));
    cmd->add_option("--bits", o->bits,
                    "bits per pixel of the planes K,Y,M,C (for example 1,2,2,2); default: those "
                    "of the settings the page set-up is made for, else guessed from the line "
                    "lengths");
    cmd->add_option("--preview", o->preview,
                    "write the sheet as the paper shows it in the ink model of the job's media "
                    "(a soft proof; coated paper's where the page set-up names no media) as an "
                    "sRGB PNG (- for standard output; every message then goes to standard "
                    "error)");
    cmd->add_option("--preview-scale", o->previewScale,
                    "reduce the preview by this factor (the mean of the light)")
        ->check(CLI::Range(1, 64));
    cmd->add_option("--planes", o->planesDir,
                    "write each plane as a grey PNG (sheet-N-K.png ...) into this directory");
    cmd->add_flag("--json", o->json, "print the listing, sheets and problems as JSON");
    o->say.AddFlags(cmd);
    cmd->callback([o] { RunDecode(*o); });
}

}  // namespace qxtool
