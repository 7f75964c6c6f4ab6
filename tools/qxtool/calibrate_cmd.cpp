// qxtool calibrate: one QXCalibration call from the command line, with the state it took as
// the files in the calibration directory show it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "commands.h"
#include "error.h"
#include "output.h"
#include "qxcore/calibrate.h"
#include "text.h"

namespace qxtool {
namespace {

// Runs one QXCalibration call from command-line options and tells which path the call took. The
// library returns only a code and a name, so RunCalibrate reads the calibration list and the
// recorded copy before the call, looks at the copy again afterwards and works out the state from
// the difference. When the call answers CAL_ERR_FILE, FileFailureReason goes through the files
// involved to find a cause it can name. AddCalibrateCommand ties the options to this struct and
// starts the run from the command's callback.
struct CalibrateArgs {
    int key1 = 0, inkSet = 1;
    std::int32_t key2 = 0, key3 = 0, key4 = 0;
    std::string source, prefix, sourceDir, calibrationDir, adjust;
};

const char* ResultName(int code) {
    switch (code) {
        case CAL_OK:
            return "CAL_OK";
        case CAL_ERR_INVALID:
            return "CAL_ERR_INVALID";
        case CAL_ERR_NO_MEMORY:
            return "CAL_ERR_NO_MEMORY";
        case CAL_ERR_FILE:
            return "CAL_ERR_FILE";
        default:
            return "unknown code";
    }
}

// A file as it was: its bytes and when it was last written.
struct FileState {
    bool exists = false;
    std::string bytes;
    long long mtime = 0;
};

// A missing file gives exists = false; one that is there but cannot be read gives exists = true
// with no bytes.
FileState Snapshot(const std::string& path) {
    FileState f;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return f;
    f.exists = true;
    // Nanoseconds, so that two writes within the same second can still be told apart where the
    // file system records them.
    f.mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    std::ifstream in(path, std::ios::binary);
    f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return f;
}

// The time counts as well as the content: a copy made again with identical bytes must still show
// as changed.
bool operator!=(const FileState& a, const FileState& b) {
    return a.exists != b.exists || a.bytes != b.bytes || a.mtime != b.mtime;
}

// The calibration list as the library reads it: lines of key1,key2,key3,key4,name; empty
// lines skipped, a last line without its end ignored, a malformed line spoils the list.
struct ListRead {
    // Set only after every line considered has parsed; a missing or empty list, or one without a
    // complete line, leaves it false.
    bool usable = false;
    std::string match;  // file of the record with the request's keys
};

long long Field(std::string f, bool& ok) {
    while (!f.empty() && f.front() == ' ') f.erase(f.begin());
    while (!f.empty() && f.back() == ' ') f.pop_back();
    // Unsigned, so long numbers wrap instead of overflowing: 4294967295 comes back as -1. An empty
    // field is 0.
    std::uint32_t v = 0;
    for (char c : f) {
        // A minus sign ends the reading at once with -1, whatever digits follow, so -5 and -1 are
        // the same key. It does not spoil the record.
        if (c == '-') return -1;
        if (c < '0' || c > '9') ok = false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return static_cast<std::int32_t>(v);
}

ListRead ReadList(const FileState& list, const CalibrateArgs& a) {
    ListRead r;
    if (!list.exists || list.bytes.empty()) return r;
    // The text stops at the first zero byte; without one, find gives npos and the whole file is
    // taken.
    std::string data = list.bytes.substr(0, list.bytes.find('\0'));
    std::vector<std::string> lines;
    std::string line;
    for (char c : data) {
        // Either character ends a line, so CR LF yields one line and an empty one, which is
        // dropped.
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (lines.empty()) return r;
    // Lines past the 128th are dropped before parsing, so a malformed one there does no harm to
    // the list.
    if (lines.size() > 128) lines.resize(128);
    for (const auto& l : lines) {
        std::vector<std::string> fields;
        std::stringstream in(l);
        std::string f;
        while (std::getline(in, f, ',')) fields.push_back(f);
        // getline reports no empty field after a final comma: "1,2,3,4," would give four fields.
        // The added one makes it a valid record with an empty name.
        if (!l.empty() && l.back() == ',') fields.push_back("");
        if (fields.size() != 5) return r;
        bool ok = true;
        // The first key is cut to 16 bits before comparing, so 65537 in the list matches a request
        // for 1.
        long long k1 = static_cast<std::int16_t>(Field(fields[0], ok));
        long long k2 = Field(fields[1], ok), k3 = Field(fields[2], ok), k4 = Field(fields[3], ok);
        if (!ok) return r;
        // The first matching record with a name wins; later ones with the same keys are parsed but
        // not used.
        if (r.match.empty() && k1 == a.key1 && k2 == a.key2 && k3 == a.key3 && k4 == a.key4) {
            std::string name = fields[4];
            while (!name.empty() && name.front() == ' ') name.erase(name.begin());
            while (!name.empty() && name.back() == ' ') name.pop_back();
            // At most 16 characters of the name are kept, and this shortened name is the one
            // looked up in the calibration directory.
            r.match = name.substr(0, 16);
        }
    }
    r.usable = true;
    return r;
}

// The header of a table file as calibrate reads it: offsets of the identification block and
// of the two chunk directories, little-endian 32-bit words at these places.
constexpr std::size_t kIdentOffsetAt = 4;
constexpr std::size_t kRecordDirectoryAt = 8;
constexpr std::size_t kToneDirectoryAt = 20;
// The last word read starts at 20 and takes 4 bytes, which makes 24.
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kIdentHeaderBytes = 8;  // a word not read, then the text length
constexpr std::size_t kDirectoryCountBytes = 4;

// The caller must make sure that four bytes exist at this place. The step through unsigned char
// keeps a byte such as 0x80 from being sign-extended over the higher ones. Bytes 10 02 00 00 (hex)
// give 0x210 = 528.
std::uint32_t Le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// What is wrong with the bytes of a table file at the level of its header, or "".
std::string TableHeaderFault(const std::string& bytes) {
    if (bytes.size() < kHeaderBytes) {
        return "it is " + std::to_string(bytes.size()) + " bytes long, too short for the " +
               std::to_string(kHeaderBytes) + "-byte header of a table file";
    }
    const struct {
        std::size_t at, needs;
        const char* what;
    } parts[] = {{kIdentOffsetAt, kIdentHeaderBytes, "identification block"},
                 {kRecordDirectoryAt, kDirectoryCountBytes, "record chunk directory"},
                 {kToneDirectoryAt, kDirectoryCountBytes, "tone-table chunk directory"}};
    for (const auto& part : parts) {
        // Held in 64 bits so that adding the needed length to an offset near 0xFFFFFFFF cannot
        // wrap round and pass the test.
        const std::uint64_t offset = Le32(bytes, part.at);
        if (offset + part.needs > bytes.size()) {
            return std::string("its header puts the ") + part.what + " at offset " +
                   std::to_string(offset) + ", beyond the end of its " +
                   std::to_string(bytes.size()) + " bytes: it is no table file";
        }
    }
    return "";
}

std::string Errno(int error) { return std::strerror(error); }

// Whether a file can be opened as calibrate opens it; the reason when not.
std::string OpenFault(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    // errno is read straight away, before another call can change it.
    if (fd < 0) return Errno(errno);
    close(fd);
    return "";
}

// The reason a call answered CAL_ERR_FILE, found by looking at the files it works on in the
// order the call takes them: the calibration directory, the list's name, the source table
// file, the list and the recorded copy, and last the source's header.
std::string FileFailureReason(const CalibrateArgs& a, const std::string& listPath,
                              const ListRead& before) {
    // The first fault found is the one reported, so the order of the checks decides the message.
    // They run after the call and see the files as it left them; only the list record comes from
    // before it.
    struct stat st;
    const std::string& calDir = a.calibrationDir;
    if (stat(calDir.c_str(), &st) != 0) {
        return "the calibration directory " + calDir + " cannot be opened: " + Errno(errno);
    }
    if (!S_ISDIR(st.st_mode)) return "the calibration directory " + calDir + " is no directory";
    for (char c : a.prefix) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < ' ') {
            return "the list prefix \"" + a.prefix + "\" cannot name a file in " + calDir;
        }
    }
    const std::string source = a.sourceDir + "/" + a.source;
    if (stat(source.c_str(), &st) != 0) {
        return "the source table file " + source + " cannot be opened for reading: " + Errno(errno);
    }
    // A directory needs its own test, because opening one with O_RDONLY succeeds and would hide
    // the cause.
    if (S_ISDIR(st.st_mode)) return "the source table file " + source + " is a directory";
    if (std::string why = OpenFault(source, O_RDONLY); !why.empty()) {
        return "the source table file " + source + " cannot be opened for reading: " + why;
    }
    // st still describes the source file here; the next stat overwrites it.
    if (st.st_size == 0) return "the source table file " + source + " is empty";
    // Creating an entry in a directory takes both write and search permission.
    if (access(calDir.c_str(), W_OK | X_OK) != 0) {
        return "no file can be created in the calibration directory " + calDir + ": " +
               Errno(errno);
    }
    // A list that does not exist yet is no fault. An existing one is opened for reading and
    // writing without truncation, so the test leaves its content alone.
    if (stat(listPath.c_str(), &st) == 0) {
        if (std::string why = OpenFault(listPath, O_RDWR); !why.empty()) {
            return "the calibration list " + listPath + " cannot be rewritten: " + why;
        }
    }
    if (!before.match.empty()) {
        const std::string copy = calDir + "/" + before.match;
        if (stat(copy.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return "the recorded copy " + copy + " is a directory";
        }
    }
    const FileState bytes = Snapshot(source);
    if (std::string why = TableHeaderFault(bytes.bytes); !why.empty()) {
        return "the source table file " + source + " cannot be patched: " + why;
    }
    // Reached by elimination: none of the checks above found a cause, so the message points to the
    // chunks, which are not examined here.
    return "the files open as they should; the chunks of the source table file " + source +
           " (its record chunks or the tone-table chunks they name) did not read or patch";
}

std::vector<std::int16_t> ParseAdjustments(const std::string& text) {
    std::vector<std::int16_t> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        long v = std::strtol(item.c_str(), &end, 10);
        // An empty item, trailing characters, a value outside 16 bits or a seventh value is
        // refused. Numbers too big for long are clamped by strtol and so fail the range test too.
        if (item.empty() || *end != '\0' || v < -32768 || v > 32767 || out.size() == 6) {
            throw ToolError(
                "--adjust wants up to six comma-separated values (got \"" + text + "\")",
                kExitUsage);
        }
        out.push_back(static_cast<std::int16_t>(v));
    }
    if (out.empty()) throw ToolError("--adjust wants at least one value", kExitUsage);
    // Slots not given are neutral: "3,-3" becomes 3, -3, 0, 0, 0, 0.
    out.resize(6, 0);
    return out;
}

void RunCalibrate(const CalibrateArgs& a) {
    if (a.source.empty() || a.source.size() > 15) {
        throw ToolError("--source wants a file name of 1 to 15 characters", kExitUsage);
    }
    if (a.prefix.size() != 5) throw ToolError("--prefix wants exactly five characters", kExitUsage);
    // The upper limit is that of int16_t, so the cast in the request below keeps the value.
    if (a.key1 < 0 || a.key1 > 32767) throw ToolError("--key1 wants 0 to 32767", kExitUsage);
    CalibrationRequest request{static_cast<std::int16_t>(a.key1),
                               static_cast<std::int16_t>(a.inkSet), a.key2, a.key3, a.key4};
    CalibrationNames names;
    // The copies below bring no terminator with them; the zeros set here follow the names.
    std::memset(&names, 0, sizeof names);
    std::memcpy(names.source_name, a.source.c_str(), a.source.size());
    std::memcpy(names.list_prefix, a.prefix.data(), 5);
    std::vector<std::int16_t> adjustments = ParseAdjustments(a.adjust);
    // Named variables, because the call gets pointers into these strings and they must live until
    // it returns.
    std::u16string sourceDir = Utf16(a.sourceDir), calibrationDir = Utf16(a.calibrationDir);

    char number[16];
    // Pads to three digits but does not cut: 7 gives "007", 1234 gives "1234". With prefix ABCDE
    // and key 7 the list is ABCDE007.ini.
    std::snprintf(number, sizeof number, "%03d", a.key1);
    const std::string listPath = a.calibrationDir + "/" + a.prefix + number + ".ini";
    // The list and the recorded copy must be read before the call, which may rewrite both;
    // afterwards the earlier state could not be recovered.
    FileState listBefore = Snapshot(listPath);
    ListRead before = ReadList(listBefore, a);
    FileState copyBefore;
    if (!before.match.empty()) copyBefore = Snapshot(a.calibrationDir + "/" + before.match);

    int code = 0;
    {
        // A signal waits for the call to end and for its outcome to be told: cut short, the
        // call would leave its working files, and a copy it made would go unreported.
        HoldSignals hold;
        code = QXCalibration(&request, &names, adjustments.data(), sourceDir.c_str(),
                             calibrationDir.c_str());
        // strnlen stops at the end of the array, so a name that fills it without a terminator is
        // still read within bounds.
        std::string result(names.result_name, strnlen(names.result_name, sizeof names.result_name));

        bool bypass = false;
        // One slot at -8 is enough to count as a bypass, whatever the others hold.
        for (std::int16_t v : adjustments) bypass = bypass || v == -8;
        std::string state;
        if (code == CAL_ERR_INVALID) {
            state = "none (refused before the job)";
        } else if (code == CAL_OK && bypass && result == a.source) {
            // The name must match too: with a bypass the call hands back the source's own name
            // instead of that of a copy.
            state = "none (bypass value -8: nothing done)";
        } else if (!before.match.empty()) {
            // Reuse and refresh both start from a matching record; only a change in the copy's
            // bytes, time or existence tells them apart.
            FileState copyAfter = Snapshot(a.calibrationDir + "/" + before.match);
            state = copyAfter != copyBefore
                        ? "4 CAL_STATE_REFRESH (the recorded copy was made again)"
                        : "1 CAL_STATE_REUSE (the recorded copy is up to date; it keeps the "
                          "adjustments it was made with)";
        } else if (before.usable) {
            state = "3 CAL_STATE_NEW_RECORD (the list had no record for these keys)";
        } else {
            state = "2 CAL_STATE_NEW_LIST (no usable calibration list)";
        }
        std::printf("state: %s\nresult: %s (%d)\nresult name: %s\n", state.c_str(),
                    ResultName(code), code, result.c_str());
        // Flushed while the signals are still held, so the outcome is out before a waiting signal
        // can end the program.
        std::fflush(stdout);
    }
    // Stands outside the block on purpose: the search for the reason only reads, and signals need
    // not wait for it.
    if (code == CAL_ERR_FILE)
        throw ToolError("CAL_ERR_FILE: " + FileFailureReason(a, listPath, before));
    if (code != CAL_OK) throw ToolError("");
}

}  // namespace

void AddCalibrateCommand(CLI::App& app) {
    // Shared because the options keep references to these fields and are filled in when the
    // command line is parsed, after this function has returned. The callback's copy of the pointer
    // keeps the struct alive until then.
    auto a = std::make_shared<CalibrateArgs>();
    CLI::App* cmd = app.add_subcommand(
        "calibrate",
        "Run QXCalibration: make or reuse the calibrated copy of a tone-table file "
        "and print the state it took, the result code and the result name");
    cmd->add_option("--source", a->source, "source table file name (in --source-dir)")->required();
    cmd->add_option("--source-dir", a->sourceDir, "directory of the source table file")->required();
    cmd->add_option("--calibration-dir", a->calibrationDir,
                    "directory of the calibration list and the calibrated copies")
        ->required();
    cmd->add_option("--prefix", a->prefix, "the five characters that begin the list's name")
        ->required();
    cmd->add_option("--key1", a->key1, "first match key; it also numbers the list")->required();
    cmd->add_option("--key2", a->key2, "match key");
    cmd->add_option("--key3", a->key3, "match key");
    cmd->add_option("--key4", a->key4, "match key");
    cmd->add_option("--ink-set", a->inkSet, "ink-set code (1 is the one accepted)");
    cmd->add_option("--adjust", a->adjust,
                    "adjustment per colour slot, comma-separated (0 neutral, -3, 3, -8 bypass)")
        ->required();
    cmd->callback([a] { RunCalibrate(*a); });
}

}  // namespace qxtool
