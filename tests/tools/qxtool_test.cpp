// qxtool end to end, through the built binary: print and decode again, the decode listing of a
// short job, the other subcommands, and the errors for bad arguments and bad files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

// Handed to posix_spawn in Start, so that the child sees the QX_PRINTER_DATA_DIR that SetUp puts
// into this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The outcome of one run. The code stays -1 when the command did not exit by itself, a value no
// exit code can have.
struct Result {
    int code = -1;
    std::string out, err;
};

// Reads the file byte for byte. A file that cannot be opened gives an empty string and no error,
// so tests that compare two files first check that one of them is not empty.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a program is started on it.
void WriteText(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A small picture: colour blocks over a grey ramp, so that every plane gets dots.
void WriteTestPicture(const fs::path& path) {
    const int w = 48, h = 32;
    std::vector<std::uint8_t> px(w * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(y * w + x) * 3];
            // Falls from 255 at the left edge to 0 at x = 47, the full range of grey.
            int grey = 255 - x * 255 / (w - 1);
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(grey);
            if (y < 10) {
                // The top ten lines hold four blocks of 12 pixels each, chosen by x / 12.
                static const std::uint8_t kColours[4][3] = {
                    {255, 0, 0}, {0, 160, 255}, {255, 255, 0}, {40, 40, 40}};
                std::memcpy(p, kColours[x / 12], 3);
            }
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    // A failed assertion leaves only this helper and not the test that called it. The row stride
    // of 0 tells libpng that the rows follow each other without gaps.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr));
}

// Gives each test a new scratch directory, with the printer data kept inside it, and runs the
// built qxtool on files there. Tests therefore neither see each other's files nor the printers set
// up on the machine.
class QxTool : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qxtool-test-XXXXXX").string();
        // mkdtemp writes the name it chose over the six X in place, so it needs the string's own
        // buffer, and the directory is taken from the string afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "printers");
        setenv("QX_PRINTER_DATA_DIR", (dir_ / "printers").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs qxtool with the arguments; standard input from `input` (none: /dev/null).
    Result Run(const std::string& args, const std::string& input = "/dev/null") {
        Result r;
        // The line goes through the shell, which splits the arguments at spaces: a path that may
        // hold one has to be quoted by the caller. The files "out" and "err" are written anew by
        // each run, so the result must carry their contents and not their paths.
        std::string cmd = std::string(QXTOOL_PATH) + " " + args + " >" + (dir_ / "out").string() +
                          " 2>" + (dir_ / "err").string() + " <" + input;
        int status = std::system(cmd.c_str());
        // The status is that of the shell, which passes on the exit code of qxtool.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadText(dir_ / "out");
        r.err = ReadText(dir_ / "err");
        return r;
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

const std::string kShortJob = std::string(QX_TOOLS_TEST_DIR) + "/short-job.prn";
const std::string kTableDir = QX_SOURCE_TABLE_DIR;

// The print settings of one case and the ring size that print must name for them.
struct RoundTrip {
    const char* name;
    const char* settings;
    int ringSize;
};

class PrintDecode : public QxTool, public ::testing::WithParamInterface<RoundTrip> {};

// What print halftoned and sent comes back exactly from its stream, the colour delay undone.
TEST_P(PrintDecode, GivesBackThePlanesThatPrintSent) {
    WriteTestPicture(dir_ / "picture.png");
    // The planes are written as they were halftoned, before they are coded into the job; they are
    // what the decoded ones are held against.
    Result print = Run("print " + Path("picture.png") + " -o " + Path("job.prn") + " --colour 1 " +
                       GetParam().settings + " --planes " + Path("printed"));
    ASSERT_EQ(print.code, 0) << print.err;
    std::smatch m;
    // Print tells the options that decode needs for this job, and the test hands on just these.
    // The match points into print.out, which is why the result is kept in a variable.
    ASSERT_TRUE(std::regex_search(print.out, m, std::regex("--ring-size (\\d+) --bits (\\S+)")))
        << print.out;
    EXPECT_EQ(std::stoi(m[1]), GetParam().ringSize);

    Result decode = Run("decode " + Path("job.prn") + " --ring-size " + m[1].str() + " --bits " +
                        m[2].str() + " --planes " + Path("decoded"));
    ASSERT_EQ(decode.code, 0) << decode.err;
    std::smatch lines;
    ASSERT_TRUE(std::regex_search(
        decode.out, lines, std::regex("lines with data K (\\d+) Y (\\d+) M (\\d+) C (\\d+)")));
    // A plane without dots would compare equal whatever the decoder did, so each of the four must
    // have lines with data.
    for (int p = 1; p <= 4; ++p) EXPECT_GT(std::stoi(lines[p]), 0) << "plane " << p;
    for (const char* plane : {"K", "Y", "M", "C"}) {
        std::string file = std::string("sheet-1-") + plane + ".png";
        std::string printed = ReadText(dir_ / "printed" / file);
        ASSERT_FALSE(printed.empty()) << file;
        // Compared inside EXPECT_TRUE so that a difference does not print two whole PNG files into
        // the log; only the file name is told.
        EXPECT_TRUE(printed == ReadText(dir_ / "decoded" / file)) << file << " differs";
    }
}

// Only the first case has a colour delay, of nine bands. The names of the cases also tell the
// depth of the dots, so together they cover one, two and four bits per pixel.
INSTANTIATE_TEST_SUITE_P(
    Settings, PrintDecode,
    ::testing::Values(
        RoundTrip{"two_bits_colour_delay", "--paper 4x6 --media plain --quality 3", 10},
        RoundTrip{"four_bits_pattern_mode_3", "--paper 4x6 --media 1 --quality 2", 1},
        // 1101 pixels across: the last byte of every line holds padding.
        RoundTrip{"one_bit_300_dpi_user_size", "--custom-size 10000,15000 --quality 5", 1}),
    [](const auto& i) { return std::string(i.param.name); });

// A whole sheet's preview, written in strips compressed on several threads, is one PNG that
// libpng reads back, and averaging it 8 x 8 in linear light gives the preview made 8 times
// smaller: at the job's own depths (1,1,2,2) and at 4,4,4,4 (which the job contradicts: a
// problem, but the previews are written).
TEST_F(QxTool, PreviewIsOnePngAtEveryScale) {
    WriteTestPicture(dir_ / "picture.png");
    ASSERT_EQ(Run("print " + Path("picture.png") + " -o " + Path("job.prn") + " --paper 4x6").code,
              0);
    constexpr int kScale = 8;
    // Reads a PNG as RGB bytes and gives its size through the pointers. libpng's simplified calls
    // have an order: the header is read first, then the wanted format is set, and only then does
    // PNG_IMAGE_SIZE give the bytes that the pixels need.
    auto read = [](const fs::path& path, int* w, int* h) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        std::vector<std::uint8_t> px;
        EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
        image.format = PNG_FORMAT_RGB;
        px.resize(PNG_IMAGE_SIZE(image));
        EXPECT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) << image.message;
        *w = static_cast<int>(image.width), *h = static_cast<int>(image.height);
        return px;
    };
    // The second entry expects exit code 1 although both previews are read afterwards: the
    // contradiction is a problem of the job, and decode still writes what it was asked for.
    const struct {
        const char* bits;
        int code;
    } depths[] = {{"", 0}, {" --bits 4,4,4,4", 1}};
    for (const auto& depth : depths) {
        SCOPED_TRACE(depth.bits);
        const std::string decode = "decode " + Path("job.prn") + depth.bits + " --preview ";
        ASSERT_EQ(Run(decode + Path("full.png")).code, depth.code);
        ASSERT_EQ(
            Run(decode + Path("small.png") + " --preview-scale " + std::to_string(kScale)).code,
            depth.code);
        int fw = 0, fh = 0, sw = 0, sh = 0;
        const auto full = read(dir_ / "full.png", &fw, &fh);
        const auto small = read(dir_ / "small.png", &sw, &sh);
        // A rest of fewer than eight pixels still gets a pixel of its own in the small picture: 17
        // would give (17 + 7) / 8 = 3.
        ASSERT_EQ(sw, (fw + kScale - 1) / kScale);
        ASSERT_EQ(sh, (fh + kScale - 1) / kScale);
        ASSERT_GT(fh, 1000);  // tall enough to be written in several strips
        // The sRGB curve from a stored byte to linear light; `encoded` below is its inverse.
        // Averaging the bytes themselves would give another, darker grey: half black and half
        // white is 0.5 in linear light, stored as 188 and not as 128.
        const auto linear = [](std::uint8_t v) {
            const double c = v / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        const auto encoded = [](double v) {
            return static_cast<int>(std::lround(
                255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
        };
        int worst = 0;
        // Goes over the whole 8 x 8 blocks only. Pixels at the right and lower edge that fill no
        // block are covered by the size check alone.
        for (int oy = 0; oy < fh / kScale; ++oy)
            for (int ox = 0; ox < fw / kScale; ++ox)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int y = oy * kScale; y < (oy + 1) * kScale; ++y)
                        for (int x = ox * kScale; x < (ox + 1) * kScale; ++x)
                            sum += linear(full[(static_cast<std::size_t>(y) * fw + x) * 3 + c]);
                    const int mean = encoded(sum / (kScale * kScale));
                    // Keeps the largest difference instead of checking each pixel, so a fault
                    // gives one message and not thousands.
                    worst = std::max(
                        worst,
                        std::abs(mean - small[(static_cast<std::size_t>(oy) * sw + ox) * 3 + c]));
                }
        // A difference of 1 is allowed for rounding.
        EXPECT_LE(worst, 1);
    }
}

TEST_F(QxTool, DecodeListsAShortJob) {
    // The depth is given as an argument here; the expected listing is that for one bit in each
    // plane.
    Result r = Run("decode " + kShortJob + " --bits 1,1,1,1");
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole listing is compared, so any change of its wording or columns has to be made in
    // short-job.lst as well.
    EXPECT_EQ(r.out, ReadText(std::string(QX_TOOLS_TEST_DIR) + "/short-job.lst"));

    Result json = Run("decode " + kShortJob + " --bits 1,1,1,1 --json");
    ASSERT_EQ(json.code, 0) << json.err;
    auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["commands"].size(), 28u);
    EXPECT_EQ(doc["commands"][14]["offset"], 0x117);
    EXPECT_TRUE(doc["problems"].empty());
    EXPECT_EQ(doc["sheets"][0]["dataLines"], nlohmann::json({2, 0, 1, 1}));
}

TEST_F(QxTool, DecodeReportsAStreamCutInsideACommand) {
    std::string job = ReadText(kShortJob);
    // The cut falls inside the command at 0x15A. Its five header bytes reach to 0x15E, so of its
    // 18 parameter bytes only the one at 0x15F is left.
    WriteText(dir_ / "cut.prn", job.substr(0, 0x160));
    Result r = Run("decode " + Path("cut.prn"));
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("problem at 0x15A: ESC ( F: parameter length 18 runs past the "
                                 "end of the stream (1 byte(s) left)"));
}

// The page set-up of a job tells decode the settings it was printed with, and so the depth
// of its planes and its colour delay; arguments that contradict them are an error.
TEST_F(QxTool, DecodeTakesTheDepthFromThePageSetUp) {
    WriteTestPicture(dir_ / "picture.png");
    Result print = Run("print " + Path("picture.png") + " -o " + Path("job.prn") +
                       " --paper 4x6 --media plain --quality fine --colour colour");
    ASSERT_EQ(print.code, 0) << print.err;
    // Makes sure the job really has a delay and mixed depths before decode is asked to find them
    // without being told.
    ASSERT_THAT(print.out, HasSubstr("--ring-size 10 --bits 1,2,2,2"));
    // With no arguments the depth must come from the page set-up, and the listing says so.
    // Arguments that repeat it are accepted; other ones give exit code 1 and a message on standard
    // error.
    const struct {
        const char* args;
        int code;
        const char* message;  // in the standard output (code 0) or error
    } cases[] = {
        {"", 0, "bits K1 Y2 M2 C2 (of the page set-up)"},
        {"--bits 1,2,2,2 --ring-size 10", 0, "bits K1 Y2 M2 C2,"},
        {"--bits 4,4,4,4", 1,
         "problem at 0x0: --bits 4,4,4,4 contradicts the job: the page set-up (ESC ( c, d, t, l) "
         "is that of media plain (1), quality fine (3), colour colour (1), which sends the "
         "planes at --bits 1,2,2,2 with --ring-size 10"},
        {"--ring-size 1", 1, "--ring-size 1 contradicts the job"},
    };
    for (const auto& c : cases) {
        Result decode = Run("decode " + Path("job.prn") + " " + c.args);
        EXPECT_EQ(decode.code, c.code) << c.args << decode.err;
        EXPECT_THAT(c.code == 0 ? decode.out : decode.err, HasSubstr(c.message)) << c.args;
    }
}

// What print writes to standard output is the job and nothing else.
TEST_F(QxTool, PrintToStandardOutputIsTheJobAlone) {
    WriteTestPicture(dir_ / "picture.png");
    Result print = Run("print " + Path("picture.png") + " -o - --paper 4x6 --quality draft");
    ASSERT_EQ(print.code, 0) << print.err;
    // What was captured from standard output becomes the job file. One line of text mixed into it
    // would show up in the decode below as a problem.
    WriteText(dir_ / "job.prn", print.out);
    Result decode = Run("decode " + Path("job.prn") + " --bits 1,1,1,1");
    EXPECT_EQ(decode.code, 0) << decode.err;
    EXPECT_EQ(decode.err, "");
}

// Every subcommand that says more than its results says it the same way: notes on the
// database's workings (what the plan chose, the settings a page set-up is matched with) with
// --verbose only; --quiet leaves nothing but errors, and wins over --verbose.
TEST_F(QxTool, SubcommandsSayAsMuchAsAsked) {
    WriteTestPicture(dir_ / "picture.png");
    const std::string job = "print " + Path("picture.png") + " -o " + Path("o.prn") +
                            " --paper 4x6 --media plain --quality fine --colour colour";
    // Makes o.prn, which the decode case reads. The print case writes the same job to it again, so
    // the order of the cases does not matter.
    ASSERT_EQ(Run(job).code, 0);
    // `detail` is null where a subcommand has no such notes; the runs that look for them are then
    // left out.
    const struct {
        const char* name;
        std::string args;
        const char* detail;  // on standard error with --verbose alone
        const char* said;    // on standard output by default
    } cases[] = {
        {"print", job, "Drv item 4120", "o.prn: "},
        {"decode", "decode " + Path("o.prn"), "the page set-up (ESC ( c, d, t, l) is that of",
         "sheet 1: "},
        {"maintenance", "maintenance nozzle-check -o " + Path("m.prn"), nullptr, "m.prn: 65 bytes"},
    };
    for (const auto& c : cases) {
        Result plain = Run(c.args);
        EXPECT_EQ(plain.code, 0) << c.name << ": " << plain.err;
        EXPECT_THAT(plain.out, HasSubstr(c.said)) << c.name;
        if (c.detail) {
            // Checked without the option first: the note must be absent by default, or finding it
            // with --verbose would prove little.
            EXPECT_THAT(plain.err, Not(HasSubstr(c.detail))) << c.name;
            EXPECT_THAT(Run(c.args + " --verbose").err, HasSubstr(c.detail)) << c.name;
        }
        // Both options together in one run: empty output shows that --quiet also holds against
        // --verbose.
        Result quiet = Run(c.args + " --quiet --verbose");
        EXPECT_EQ(quiet.code, 0) << c.name;
        EXPECT_EQ(quiet.out, "") << c.name;
        EXPECT_EQ(quiet.err, "") << c.name;
    }
    // Errors must come through --quiet. This run fails on its picture and has to leave the o.prn
    // of the earlier runs in place, since the next one decodes it.
    Result failed = Run("print " + Path("none.png") + " -o " + Path("o.prn") + " --quiet");
    EXPECT_EQ(failed.code, 1);
    EXPECT_THAT(failed.err, HasSubstr("none.png: cannot open"));
    Result problem = Run("decode " + Path("o.prn") + " --bits 4,4,4,4 --quiet");
    EXPECT_EQ(problem.code, 1);
    EXPECT_THAT(problem.err, HasSubstr("contradicts the job"));
}

// Where each page lands, in the JSON: a landscape picture fitted to a portrait page is turned a
// quarter; at its own size a picture larger than the printable area is centred and cut, and
// print says so.
TEST_F(QxTool, PrintJsonGivesThePlacement) {
    WriteTestPicture(dir_ / "picture.png");
    constexpr int kW = 1600, kH = 2400;  // larger than 4x6's printable area at 300 dpi
    {
        // One byte per pixel, all mid-grey: only the size of this picture counts, not what it
        // shows. The cast makes the product in std::size_t.
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(kW) * kH, 128);
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = kW;
        image.height = kH;
        image.format = PNG_FORMAT_GRAY;
        ASSERT_TRUE(
            png_image_write_to_file(&image, Path("big.png").c_str(), 0, grey.data(), 0, nullptr));
    }
    const std::string common = " -o " + Path("o.prn") + " --paper 4x6 --quality draft --json";
    Result fit = Run("print " + Path("picture.png") + common + " --scaling fit");
    ASSERT_EQ(fit.code, 0) << fit.err;
    const auto fitted = nlohmann::json::parse(fit.out);
    const auto& turned = fitted["pages"][0]["placement"];
    // The test picture is 48 x 32, wider than high, and 4x6 is a portrait page; a turn by 90
    // degrees lets it fill more of the page.
    EXPECT_EQ(turned["rotation"], 90);
    EXPECT_EQ(turned["cut"], false);
    EXPECT_LE(turned["size"][0].get<int>(), fitted["printable"][0].get<int>());
    EXPECT_LE(turned["size"][1].get<int>(), fitted["printable"][1].get<int>());

    Result none = Run("print " + Path("big.png") + common + " --scaling none");
    ASSERT_EQ(none.code, 0) << none.err;
    const auto own = nlohmann::json::parse(none.out);
    const auto& cut = own["pages"][0]["placement"];
    EXPECT_EQ(cut["rotation"], 0);
    EXPECT_EQ(cut["cut"], true);
    EXPECT_EQ(cut["size"], nlohmann::json({kW, kH}));
    // The picture is wider than the printable area, so the offset is negative: half of what is too
    // much lies beyond the left edge, the other half beyond the right.
    EXPECT_EQ(cut["offset"][0].get<int>(), (own["printable"][0].get<int>() - kW) / 2);
    EXPECT_THAT(none.err,
                HasSubstr("big.png: at its own size (--scaling none) the picture is cut"));
    // The same large picture, scaled to fit, loses nothing, so the message has to go away with the
    // setting.
    Result fitBig = Run("print " + Path("big.png") + common + " --scaling fit");
    EXPECT_THAT(fitBig.err, Not(HasSubstr("is cut")));
}

// A qxtool started on its own, its standard output and error into files.
pid_t Start(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    // Unlike Run, this starts the program without a shell and does not wait, so the pid is that of
    // qxtool itself and a signal sent to it reaches the program. The caller has to reap the child,
    // through waitpid or Reap. Returns -1 if it could not be started.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The files are opened in the child as descriptors 1 and 2. O_TRUNC empties what an earlier
    // try left there, so bytes in them come from this child.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {QXTOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, which must therefore be complete before this
    // loop and stay as it is until the spawn. The list ends with a null pointer, as exec wants it.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, QXTOOL_PATH, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    // posix_spawn returns an error number and does not set the pid to a value that would tell a
    // failure.
    return started == 0 ? pid : -1;
}

using Clock = std::chrono::steady_clock;
// The wait between two looks at a child or its files: short, so that a writer is caught while its
// file is still there.
constexpr auto kPoll = std::chrono::milliseconds(1);
// Bounds each wait, so that a child that hangs fails the test instead of stopping the whole run.
constexpr auto kLimit = std::chrono::seconds(60);

// The status of a child that ended within the limit, or -1 (it is then killed).
int Reap(pid_t pid) {
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. The wait
    // also stops when the time is up or when waitpid fails.
    for (auto end = Clock::now() + kLimit;
         (done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < end;) {
        std::this_thread::sleep_for(kPoll);
    }
    if (done != pid) {
        // SIGKILL cannot be caught, so the second waitpid, which blocks, comes back and leaves no
        // zombie behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return status;
}

// Whether a file of the directory (or of one below it) has a name starting with `prefix`
// and holds bytes.
bool HasFile(const fs::path& dir, const std::string& prefix, bool nonEmpty = true) {
    // The overloads with an error code are used because the tree may change during the walk: a
    // program under test creates, renames and removes files in it. An error ends the walk instead
    // of throwing.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sizeError;
        // Searching backwards from position 0 can match only at the start of the name, which makes
        // this a test for the prefix.
        if (name.rfind(prefix, 0) == 0 && it->is_regular_file(sizeError) &&
            (!nonEmpty || it->file_size(sizeError) > 0)) {
            return true;
        }
    }
    return false;
}

// Where a job goes: each kind of thing a path can name.
struct OutputKind {
    const char* name;
    const char* target;   // the -o path in the scratch directory
    int code;             // exit code
    const char* message;  // part of the standard error ("" none)
};

// Each case names a target that the test has prepared in the scratch directory, or has left out on
// purpose.
class PrintOutput : public QxTool, public ::testing::WithParamInterface<OutputKind> {};

// A regular file gets the job whole; a named pipe is written into, never replaced; a symbolic
// link stays a link and its target gets the job; a directory or a missing directory is refused
// before any picture is read (the picture here does not exist). No temporary file stays.
TEST_P(PrintOutput, WritesEachKindAsItIs) {
    const OutputKind& k = GetParam();
    WriteTestPicture(dir_ / "picture.png");
    const std::string job = "--paper 4x6 --quality draft -o ";
    // The job as it goes to standard output, the measure for the other targets. This holds because
    // the same picture and settings give the same bytes each time.
    Result reference = Run("print " + Path("picture.png") + " " + job + "-");
    ASSERT_EQ(reference.code, 0) << reference.err;
    fs::create_directories(dir_ / "a directory");
    fs::create_directories(dir_ / "elsewhere");
    // The link's target starts with other contents, so the comparison shows that the new job took
    // their place.
    WriteText(dir_ / "elsewhere" / "target.prn", "the old job");
    // The link holds a relative path, which is resolved from the directory the link lies in and
    // not from the one the program runs in.
    fs::create_symlink("elsewhere/target.prn", dir_ / "link.prn");
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
    // Declared before the thread that fills it: on leaving the test the thread is joined first and
    // the string destroyed after it.
    std::string piped;
    std::jthread reader;
    if (std::string(k.target) == "pipe") {
        // Opening a named pipe waits for the other end, so the reading side needs a thread of its
        // own while Run waits for print.
        reader = std::jthread([&] { piped = ReadText(dir_ / "pipe"); });
    }
    const bool works = k.code == 0;
    // For a target that must be refused the picture does not exist. If print looked at the picture
    // first, its message would name none.png, which is checked below.
    const std::string picture = Path(works ? "picture.png" : "none.png");
    // The quotes keep "a directory" one argument for the shell.
    Result r = Run("print " + picture + " " + job + "'" + Path(k.target) + "'");
    // Only after the join has the reader seen the end of the pipe and may `piped` be read here.
    if (reader.joinable()) reader.join();
    EXPECT_EQ(r.code, k.code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(k.message));
    if (!works) {
        EXPECT_THAT(r.err, Not(HasSubstr("none.png")));
    }
    const std::string target = k.target;
    if (target == "pipe") {
        // symlink_status looks at the entry itself; a print that replaced the pipe by a regular
        // file would show here.
        EXPECT_EQ(fs::symlink_status(dir_ / "pipe").type(), fs::file_type::fifo);
        EXPECT_TRUE(piped == reference.out) << piped.size() << " bytes";
    } else if (target == "link.prn") {
        EXPECT_TRUE(fs::is_symlink(dir_ / "link.prn"));
        EXPECT_TRUE(ReadText(dir_ / "elsewhere" / "target.prn") == reference.out);
    } else if (target == "job.prn") {
        EXPECT_TRUE(ReadText(dir_ / "job.prn") == reference.out);
    } else if (target == "a directory") {
        EXPECT_TRUE(fs::is_directory(dir_ / "a directory"));
        EXPECT_TRUE(fs::is_empty(dir_ / "a directory"));
    }
    // Called with false so that an empty temporary file counts as well.
    EXPECT_FALSE(HasFile(dir_, "job.prn.partial", false));
    EXPECT_FALSE(HasFile(dir_, "target.prn.partial", false));
    EXPECT_FALSE(HasFile(dir_, "link.prn.partial", false));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PrintOutput,
                         ::testing::Values(OutputKind{"new_file", "job.prn", 0, ""},
                                           OutputKind{"named_pipe", "pipe", 0, ""},
                                           OutputKind{"symbolic_link", "link.prn", 0, ""},
                                           OutputKind{"directory", "a directory", 1,
                                                      "a directory: is a directory"},
                                           OutputKind{"missing_directory", "none/job.prn", 1,
                                                      "none/job.prn: cannot write: its directory"}),
                         [](const auto& i) { return std::string(i.param.name); });

// A program that writes files, stopped by a signal while it writes.
enum class Writer { PrintFile, PrintStdout, DecodePreview, DecodePlanes, Calibrate };

struct Ending {
    const char* name;
    Writer writer;
    int signal;
};

// Command prepares the input files and tells what to start; the test then waits for the named file
// and sends the signal. Its prefix has to match something the program writes and nothing that was
// there before.
class EndedBySignal : public QxTool, public ::testing::WithParamInterface<Ending> {
  protected:
    // The command line, and the prefix of the file whose bytes show that it is writing.
    std::pair<std::vector<std::string>, std::string> Command() {
        WriteTestPicture(dir_ / "picture.png");
        switch (GetParam().writer) {
            case Writer::PrintFile:
            case Writer::PrintStdout: {
                // Pages enough to take seconds; small ones, for print looks for the signal
                // between parts of a page, and a page takes seconds under the sanitizers.
                constexpr int kPages = 8;
                std::vector<std::string> args = {"print"};
                for (int i = 0; i < kPages; ++i) args.push_back(Path("picture.png"));
                // One thread keeps the pages from being worked on side by side, which would
                // shorten the time in which the signal can hit.
                for (const char* a : {"--paper", "4x6", "--threads", "1", "-o"}) args.push_back(a);
                const bool toStdout = GetParam().writer == Writer::PrintStdout;
                args.push_back(toStdout ? "-" : Path("job.prn"));
                // Into a file the temporary file shows that print is writing; on standard output
                // it is the capture that holds its first bytes.
                return {args, toStdout ? "captured" : "job.prn.partial"};
            }
            case Writer::DecodePreview:
            case Writer::DecodePlanes: {
                constexpr int kSheets = 4;
                std::string pages;
                for (int i = 0; i < kSheets; ++i) pages += Path("picture.png") + " ";
                // The sheets are printed here, before the program that will be stopped is started.
                // A failure does not end this function; the test looks for it through HasFailure.
                Result print =
                    Run("print " + pages + "--paper a4 --quality draft -o " + Path("sheets.prn"));
                EXPECT_EQ(print.code, 0) << print.err;
                if (GetParam().writer == Writer::DecodePreview) {
                    return {{"decode", Path("sheets.prn"), "--preview", Path("preview.png")},
                            "preview"};
                }
                // The dash at the end of the prefix matters: "sheet" alone would also match
                // sheets.prn, which is there before decode starts.
                return {{"decode", Path("sheets.prn"), "--planes", Path("planes")}, "sheet-"};
            }
            case Writer::Calibrate: {
                // A large source table file: its copy takes a while.
                constexpr std::size_t kPadding = 64 << 20;
                fs::create_directories(dir_ / "source");
                fs::create_directories(dir_ / "calibration");
                // The real table with 64 MiB of zeros behind it. The padding only makes the copy
                // longer; calibrate must still accept the file and carry the padding over.
                WriteText(dir_ / "source" / "qxtone40.tbl",
                          ReadText(kTableDir + "/qxtone40.tbl") + std::string(kPadding, '\0'));
                return {{"calibrate", "--source", "qxtone40.tbl", "--source-dir", Path("source"),
                         "--calibration-dir", Path("calibration"), "--prefix", "qxcal", "--key1",
                         "1", "--adjust", "3,0,-3,0"},
                        "~qxcal-working-"};
            }
        }
        return {};
    }
};

// Every signal that ends a program removes what it was writing. print ends the job on its
// own: into a file it leaves nothing, onto standard output it ends the page and the job so
// that they decode whole. decode's pictures go with the signal. calibrate finishes the call
// it is in (cut short, the call would leave its working file), then goes.
TEST_P(EndedBySignal, LeavesNoPartialFile) {
    const Ending& e = GetParam();
    auto [args, writing] = Command();
    // An assertion that failed inside Command or the helpers it calls left only those functions;
    // without this the test would go on with incomplete input.
    if (HasFailure()) return;
    // Core dumps of the signals that make them are not wanted here.
    struct rlimit noCore {};
    // A child inherits the limit, so setting it before Start is enough. SIGQUIT, SIGXCPU and
    // SIGXFSZ are the signals used here that make core dumps by default.
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
    const bool isPrint = e.writer == Writer::PrintFile || e.writer == Writer::PrintStdout;
    // A writer quicker than the look for its file is run again, a bounded number of times.
    constexpr int kTries = 5;
    int status = -1;
    bool caught = false;
    for (int attempt = 0; attempt < kTries && !caught; ++attempt) {
        const pid_t pid = Start(args, Path("captured"), Path("err"));
        ASSERT_GT(pid, 0);
        bool ended = false;
        // Runs until the file is seen and the signal sent, the child has ended by itself, or the
        // time is up.
        for (auto end = Clock::now() + kLimit; Clock::now() < end && !caught && !ended;) {
            if (HasFile(dir_, writing)) {
                // The child has not been reaped at this point, so its pid cannot belong to another
                // process yet.
                caught = kill(pid, e.signal) == 0;
            } else {
                // Taking the status here also reaps the child. `ended` then keeps Reap from
                // waiting for a pid that is no longer ours.
                ended = waitpid(pid, &status, WNOHANG) == pid;
                std::this_thread::sleep_for(kPoll);
            }
        }
        if (!ended) status = Reap(pid);
    }
    ASSERT_TRUE(caught) << "the writer was never seen writing";
    ASSERT_NE(status, -1) << "it did not end within the limit";
    const std::string err = ReadText(dir_ / "err");
    if (isPrint) {
        // Print handles the signal and exits by itself, so the status shows a normal exit with 128
        // + the signal: 143 for SIGTERM, which is 15.
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), 128 + e.signal);
        EXPECT_THAT(err, HasSubstr("stopped by signal " + std::to_string(e.signal)));
    } else {
        // Decode and calibrate clean up and then die by the signal, so the parent sees the signal
        // itself and not an exit code.
        ASSERT_TRUE(WIFSIGNALED(status)) << err;
        EXPECT_EQ(WTERMSIG(status), e.signal);
        // Said, but for SIGPIPE: that one only tells that the reader of the output went away.
        const std::string said = "qxtool: stopped by signal " + std::to_string(e.signal) + "\n";
        if (e.signal == SIGPIPE) {
            EXPECT_THAT(err, Not(HasSubstr("stopped by signal"))) << err;
        } else {
            EXPECT_THAT(err, HasSubstr(said)) << err;
        }
    }
    // The prefix covers the finished job as well as its temporary file: a stopped print must not
    // leave half a job under the final name either.
    EXPECT_FALSE(HasFile(dir_, "job.prn", false));
    // Looks for the marks of temporary files anywhere in a name and in all directories below,
    // whichever program was stopped.
    for (const char* part : {".partial-", "~qxcal-working-"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            EXPECT_EQ(it->path().filename().string().find(part), std::string::npos) << it->path();
        }
    }
    if (e.writer == Writer::DecodePreview || e.writer == Writer::DecodePlanes) {
        // The pictures finished before the signal are whole; the one in progress is gone.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() != ".png") continue;
            png_image image;
            std::memset(&image, 0, sizeof image);
            image.version = PNG_IMAGE_VERSION;
            ASSERT_TRUE(png_image_begin_read_from_file(&image, it->path().c_str())) << it->path();
            image.format = PNG_FORMAT_RGB;
            std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
            // Reading the header alone would accept a file cut short; only decoding the pixels to
            // the last row shows that the picture is whole.
            EXPECT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr))
                << it->path();
        }
    }
    if (e.writer == Writer::PrintStdout) {
        // No depth is given, so it is taken from the page set-up. Exit code 0 means that decode
        // found no problem: the page was closed by a form feed and the job by its end commands.
        Result decode = Run("decode " + Path("captured"));
        EXPECT_EQ(decode.code, 0) << decode.err;
        EXPECT_THAT(decode.out, HasSubstr("FF        form feed (end of sheet 1)"));
    }
    if (e.writer == Writer::Calibrate) {
        // The call went to its end and its outcome was told: the list names the copy, which is
        // whole.
        EXPECT_THAT(ReadText(dir_ / "captured"), HasSubstr("result name: qxtone41.tbl"));
        // The list is written for the copy, so it has to name it even though the signal came
        // during the call.
        EXPECT_THAT(ReadText(dir_ / "calibration" / "qxcal001.ini"), HasSubstr("qxtone41.tbl"));
        // Equal sizes, padding included, tell that the copy was not cut short.
        EXPECT_EQ(fs::file_size(dir_ / "calibration" / "qxtone41.tbl"),
                  fs::file_size(dir_ / "source" / "qxtone40.tbl"));
    }
}

// The print cases send ten different signals, as print ends a job in its own way; the other
// programs get a few each, with SIGPIPE among them for the case without a message.
INSTANTIATE_TEST_SUITE_P(
    Signals, EndedBySignal,
    ::testing::Values(Ending{"print_hup", Writer::PrintFile, SIGHUP},
                      Ending{"print_int", Writer::PrintFile, SIGINT},
                      Ending{"print_quit", Writer::PrintFile, SIGQUIT},
                      Ending{"print_pipe", Writer::PrintFile, SIGPIPE},
                      Ending{"print_alrm", Writer::PrintFile, SIGALRM},
                      Ending{"print_term", Writer::PrintFile, SIGTERM},
                      Ending{"print_usr1", Writer::PrintFile, SIGUSR1},
                      Ending{"print_usr2", Writer::PrintFile, SIGUSR2},
                      Ending{"print_xcpu", Writer::PrintFile, SIGXCPU},
                      Ending{"print_xfsz", Writer::PrintFile, SIGXFSZ},
                      Ending{"print_to_standard_output_term", Writer::PrintStdout, SIGTERM},
                      Ending{"print_to_standard_output_hup", Writer::PrintStdout, SIGHUP},
                      Ending{"decode_preview_hup", Writer::DecodePreview, SIGHUP},
                      Ending{"decode_preview_pipe", Writer::DecodePreview, SIGPIPE},
                      Ending{"decode_planes_usr1", Writer::DecodePlanes, SIGUSR1},
                      Ending{"decode_planes_xfsz", Writer::DecodePlanes, SIGXFSZ},
                      Ending{"calibrate_term", Writer::Calibrate, SIGTERM},
                      Ending{"calibrate_alrm", Writer::Calibrate, SIGALRM}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(QxTool, PrintTakesTheJobStartFromThePrinter) {
    WriteTestPicture(dir_ / "picture.png");
    // Stored under the directory that SetUp chose, where print finds it by the printer's name. It
    // has to be there before print runs.
    ASSERT_EQ(Run("printer-data office set ZelUI_CustomECPMode=0").code, 0);
    Result print = Run("print " + Path("picture.png") + " -o " + Path("job.prn") +
                       " --paper 4x6 --quality 5 --printer office");
    ASSERT_EQ(print.code, 0) << print.err;
    Result decode = Run("decode " + Path("job.prn") + " --bits 1,1,1,1");
    ASSERT_EQ(decode.code, 0) << decode.err;
    EXPECT_THAT(decode.out, HasSubstr("SetTime="));
    // The value 0 selects Nibble. PrinterDataWritesWhatTheDatabaseReads stores 1 and expects ECP,
    // so between them both answers are seen to come from the stored value.
    EXPECT_THAT(decode.out, HasSubstr("SelectParallel=Nibble"));
    EXPECT_THAT(decode.out, HasSubstr("FF        form feed (end of sheet 1)"));
}

// --colour mono prints the colour picture in black ink alone and says so.
TEST_F(QxTool, PrintInMonochromeUsesBlackAlone) {
    WriteTestPicture(dir_ / "picture.png");
    Result print = Run("print " + Path("picture.png") + " -o " + Path("job.prn") +
                       " --paper 4x6 --quality 3 --colour mono --json");
    ASSERT_EQ(print.code, 0) << print.err;
    EXPECT_THAT(print.out, HasSubstr("\"monochrome\": true"));
    Result decode = Run("decode " + Path("job.prn"));
    ASSERT_EQ(decode.code, 0) << decode.err;
    std::smatch lines;
    ASSERT_TRUE(std::regex_search(
        decode.out, lines, std::regex("lines with data K (\\d+) Y (\\d+) M (\\d+) C (\\d+)")))
        << decode.out;
    // Black must have lines, or a job without any dots would pass for a monochrome one.
    EXPECT_GT(std::stoi(lines[1]), 0);
    for (int p = 2; p <= 4; ++p) EXPECT_EQ(std::stoi(lines[p]), 0) << "plane " << p;
}

// print --json names the table file whose tone curves the job took: the source file in
// --tables, or the calibrated copy that a calibration made for the media.
TEST_F(QxTool, PrintSaysWhichTableFileItUsed) {
    WriteTestPicture(dir_ / "picture.png");
    // The same command line runs before and after the calibration, so the only thing that can
    // change the answer is what calibrate put into the directory. That directory does not exist at
    // the first run, which must not be an error.
    const std::string print = "print " + Path("picture.png") + " -o " + Path("job.prn") +
                              " --paper 4x6 --media plain --quality 3 --json --tables " +
                              kTableDir + " --calibration-dir " + Path("cal");
    Result before = Run(print);
    ASSERT_EQ(before.code, 0) << before.err;
    EXPECT_THAT(before.out, HasSubstr("\"toneTables\": \"" + kTableDir + "/qxtone40.tbl\""));
    std::filesystem::create_directories(dir_ / "cal");
    // Makes the copy qxtone41.tbl next to its list in the calibration directory. Print finds it
    // there by the settings of the job; nothing on its command line names the copy.
    Result cal =
        Run("calibrate --source qxtone40.tbl --source-dir " + kTableDir + " --calibration-dir " +
            Path("cal") + " --prefix QXCAL --key1 1 --key2 4 --key3 3 --adjust 0,0,3,0");
    ASSERT_EQ(cal.code, 0) << cal.err;
    Result after = Run(print);
    ASSERT_EQ(after.code, 0) << after.err;
    EXPECT_THAT(after.out, HasSubstr("\"toneTables\": \"" + Path("cal") + "/qxtone41.tbl\""));
}

TEST_F(QxTool, PrintReadsPnmPictures) {
    // The same 2 x 2 picture as plain and as raw PNM gives the same job.
    WriteText(dir_ / "plain.ppm",
              "P3\n# red green / blue white\n2 2\n255\n255 0 0  0 255 0\n"
              "0 0 255  255 255 255\n");
    // The length of 12, four pixels of three bytes, is given because the pixels hold zero bytes:
    // without it the string would end at the first of them. The plain file has a comment in its
    // header, which the reader must skip.
    WriteText(dir_ / "raw.ppm",
              std::string("P6\n2 2\n255\n") +
                  std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12));
    for (const char* name : {"plain", "raw"}) {
        Result r = Run("print " + Path(std::string(name) + ".ppm") + " -o " + Path(name) +
                       ".prn --custom-size 5000,5000 --quality 5");
        ASSERT_EQ(r.code, 0) << name << r.err;
    }
    std::string plain = ReadText(dir_ / "plain.prn"), raw = ReadText(dir_ / "raw.prn");
    // Two files that are missing would both read as empty and be equal.
    EXPECT_GT(plain.size(), 1000u);
    EXPECT_TRUE(plain == raw);
}

TEST_F(QxTool, QueryShowsAnswersByTheirKind) {
    Result defaults = Run("query drv 4131");
    ASSERT_EQ(defaults.code, 0) << defaults.err;
    EXPECT_THAT(defaults.out, HasSubstr("4 1 5 1 81 0 7 7 8 4 18 0 17 2"));

    Result media = Run("query drv 4110 --int 4=1 --int 9=0 --json");
    ASSERT_EQ(media.code, 0) << media.err;
    auto doc = nlohmann::json::parse(media.out);
    EXPECT_EQ(doc["codeName"], "DB_OK");
    ASSERT_EQ(doc["value"].size(), 10u);
    EXPECT_EQ(doc["value"][0]["value"], 1);
    EXPECT_EQ(doc["value"][0]["default"], 1);

    // Item 4126 read as the raster library's job settings.
    Result records =
        Run("query drv 4126 --int 4=1 --int 5=281 --int 8=1 --int 6=1 --int 81=0 --int-count 83 "
            "--json");
    ASSERT_EQ(records.code, 0) << records.err;
    auto settings = nlohmann::json::parse(records.out)["value"];
    EXPECT_EQ(settings["mediaCode"], 26);
    EXPECT_EQ(settings["qualityCode"], 20);
    EXPECT_EQ(settings["resolution"], 600);
    EXPECT_EQ(settings["continuousFlag"], 2);
    EXPECT_EQ(settings["delayOffFlag2"], 0);

    Result name = Run("query root 8 --int 0=154");
    EXPECT_THAT(name.out, HasSubstr("\"ZelUI_SilentModeTime\""));

    Result reset = Run("query drv 4123");
    EXPECT_THAT(reset.out, HasSubstr("reset"));

    // The same item as in the first query, now shown with the type of its data; the numbers must
    // be the same.
    Result tree = Run("query --tree drv 4131");
    EXPECT_EQ(tree.code, 0) << tree.err;
    EXPECT_THAT(tree.out, HasSubstr("int8 4 1 5 1 81 0 7 7 8 4 18 0 17 2"));

    Result none = Run("query mnt 12299 --int 0=3");
    // An answer without a value has an exit code of its own, 3, which sets it apart from a failed
    // query (1) and from wrong arguments (2).
    EXPECT_EQ(none.code, 3);
    EXPECT_THAT(none.out, HasSubstr("DB_NO_VALUE (1)"));
}

// The block into a file, or with -o - onto standard output (the line saying so on standard
// error; no file named "-").
TEST_F(QxTool, MaintenanceBuildsATextControlBlock) {
    // The seven opening bytes need their length, since two of them are zero. With the 58 bytes of
    // text they make the 65 that the messages name.
    const std::string block = std::string("\x1B[K\x02\x00\x00\x1F", 7) +
                              "QXLSTART\nControlMode=Common\n@TestPrint=NozzleCheck\nQXLEND\n";
    Result r = Run("maintenance nozzle-check -o " + Path("check.prn"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadText(dir_ / "check.prn"), block);
    const fs::path dash = fs::current_path() / "-";
    // A file of this name left by an earlier run would fail the last check; removing one that is
    // not there is no error. The child runs in the same directory, so this is where a wrongly
    // created file would be.
    fs::remove(dash);
    Result out = Run("maintenance nozzle-check -o -");
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_EQ(out.out, block);
    EXPECT_THAT(out.err, HasSubstr("standard output: 65 bytes"));
    EXPECT_FALSE(fs::exists(dash));
}

TEST_F(QxTool, PrinterDataWritesWhatTheDatabaseReads) {
    ASSERT_EQ(Run("printer-data p1 set ZelUI_CustomECPMode=1").code, 0);
    // Set takes the value in decimal, get shows it as eight hexadecimal digits.
    Result get = Run("printer-data p1 get ZelUI_CustomECPMode");
    EXPECT_EQ(get.code, 0);
    EXPECT_THAT(get.out, HasSubstr("0x00000001"));
    // Now the database is asked instead of the tool that wrote the value: the job text it builds
    // for p1 must follow the setting.
    Result job = Run("query drv 4120 --printer p1 --int-count 83");
    ASSERT_EQ(job.code, 0) << job.err;
    EXPECT_THAT(job.out, HasSubstr("SelectParallel=ECP"));
}

// One command line: its arguments ({dir} the test's directory, {job} the short job, {tables}
// the print library's tone-table directory), what it reads on standard input, its exit code,
// what its standard error holds and what its standard output holds.
struct CommandLine {
    const char* name;
    const char* args;
    int code;
    std::vector<std::string> err;  // parts of the standard error, in any order
    const char* out = nullptr;     // part of the standard output; "" it must be empty
    // The placeholders are replaced here too, so a case can feed in the short job or one of the
    // files made by the test.
    const char* input = nullptr;   // file for standard input
    bool oneLine = false;          // the standard error is exactly one line
    const char* absent = nullptr;  // a file that must not exist afterwards
};

class CommandLines : public QxTool, public ::testing::WithParamInterface<CommandLine> {
  protected:
    std::string Expand(const std::string& text) const {
        // The braces are escaped because a bare one would start a repeat count in the expression.
        // Expected messages go through here as well, since many of them name a path in the scratch
        // directory.
        std::string out = std::regex_replace(text, std::regex("\\{dir\\}"), dir_.string());
        out = std::regex_replace(out, std::regex("\\{job\\}"), kShortJob);
        return std::regex_replace(out, std::regex("\\{tables\\}"), kTableDir);
    }
};

// The file offsets of the short job that the cut fixtures cut at.
constexpr std::size_t kShortJobSecondColourSet = 0x137;  // between two bands
// From here ESC ( q 0 and ESC ( b 0 take six bytes each, up to 0x1B0, and the closing ESC @ stands
// at 0x1B1.
constexpr std::size_t kShortJobAfterFormFeed = 0x1A5;    // behind the page, before the job end
constexpr std::size_t kPrintableWidthByte = 0xE2;        // low byte of ESC ( p's printable width

TEST_P(CommandLines, ExitWithTheirCodeAndMessage) {
    WriteTestPicture(dir_ / "picture.png");
    std::string png = ReadText(dir_ / "picture.png");
    // Half the file keeps the signature and header of a PNG, so it is recognised as one and fails
    // only while it is read.
    WriteText(dir_ / "cut.png", png.substr(0, png.size() / 2));
    WriteText(dir_ / "text.png", "this is no picture\n");
    // The header promises 4 x 4 pixels of three bytes, 48 in all, and three follow.
    WriteText(dir_ / "cut.ppm", "P6\n4 4\n255\n\x01\x02\x03");
    WriteText(dir_ / "empty.prn", "");
    std::string noise(3000, '\0');
    std::uint32_t x = 2024;  // a fixed pseudo-random sequence
    for (auto& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    WriteText(dir_ / "noise.prn", noise);
    const std::string job = ReadText(kShortJob);
    WriteText(dir_ / "cut-between-bands.prn", job.substr(0, kShortJobSecondColourSet));
    WriteText(dir_ / "no-job-end.prn", job.substr(0, kShortJobAfterFormFeed));
    // The short job on a page 64 pixels wide: its 88-pixel line runs past it at 1 bit.
    std::string narrow = job;
    // Checks the offset before the byte is changed: 0x58 is the width of 88. With 0x40, 64 pixels
    // or eight bytes at one bit, the line's 11 bytes are three too many.
    ASSERT_EQ(narrow[kPrintableWidthByte], '\x58');
    narrow[kPrintableWidthByte] = '\x40';
    WriteText(dir_ / "narrow.prn", narrow);
    WriteText(dir_ / "junk0.tbl", std::string(64, 'x'));

    const CommandLine& c = GetParam();
    Result r = c.input ? Run(Expand(c.args), Expand(c.input)) : Run(Expand(c.args));
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    for (const auto& part : c.err) EXPECT_THAT(r.err, HasSubstr(Expand(part)));
    // Three cases: a null pointer leaves standard output unchecked, an empty string wants it
    // empty, and other text must occur in it.
    if (c.out && *c.out == '\0') {
        EXPECT_EQ(r.out, "");
    } else if (c.out) {
        EXPECT_THAT(r.out, HasSubstr(Expand(c.out)));
    }
    // One newline means the user gets a single message, without a second one that follows from the
    // first.
    if (c.oneLine) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    if (c.absent) {
        EXPECT_FALSE(fs::exists(Expand(c.absent))) << Expand(c.absent);
    }
}

const std::string kCalibrate =
    "calibrate --source qxtone40.tbl --source-dir {dir} "
    "--calibration-dir {dir} --prefix abcde --key1 1 ";

// Exit code 2 stands for arguments that are refused, 1 for a file, job or query that fails, 0 for
// success. The values behind the errors are the output, the standard input, the one-line flag and
// the absent file, so nullptr there only fills the place before a later one. /dev/full can be
// opened but refuses each write for lack of space, which tests the error on writing and not on
// opening.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLines,
    ::testing::Values(
        CommandLine{"no_subcommand", "", 2, {"subcommand"}},
        CommandLine{"unknown_subcommand_names_the_nearest",
                    "prnt {dir}/picture.png -o {dir}/o.prn",
                    2,
                    {"unknown subcommand \"prnt\"; the nearest is \"print\""},
                    "",
                    nullptr,
                    true},
        CommandLine{"version", "--version", 0, {}, "qxtool " QX_VERSION "\n"},
        // decode
        CommandLine{"decode_missing_file", "decode {dir}/none.prn", 1, {"cannot open"}},
        CommandLine{"decode_directory", "decode {dir}", 1, {"is a directory, not a printer job"}},
        CommandLine{"decode_standard_input", "decode - --bits 1,1,1,1", 0, {}, "reset", "{job}"},
        CommandLine{"decode_standard_input_cut",
                    "decode -",
                    1,
                    {"standard input: problem at 0x137: the job ends inside a page"},
                    nullptr,
                    "{dir}/cut-between-bands.prn"},
        CommandLine{"decode_empty",
                    "decode {dir}/empty.prn",
                    1,
                    {"empty.prn: empty: it holds no printer job"},
                    "",
                    nullptr,
                    true},
        CommandLine{"decode_png",
                    "decode {dir}/picture.png",
                    1,
                    {"picture.png: not a printer job: it is a PNG picture"},
                    "",
                    nullptr,
                    true},
        CommandLine{"decode_noise",
                    "decode {dir}/noise.prn",
                    1,
                    {"noise.prn: not a printer job: it begins with"},
                    "",
                    nullptr,
                    true},
        CommandLine{"decode_cut_between_bands",
                    "decode {dir}/cut-between-bands.prn",
                    1,
                    {"no form feed after its last raster command (ESC ( F at 0x117)",
                     "without its end command(s) ESC ( q 0, ESC ( b 0 and ESC @ after its last "
                     "page",
                     "2 problem(s): the job is not sound"}},
        CommandLine{"decode_no_job_end",
                    "decode {dir}/no-job-end.prn",
                    1,
                    {"problem at 0x1A5: the job ends without its end command(s) ESC ( q 0, "
                     "ESC ( b 0 and ESC @"}},
        CommandLine{"decode_bad_ring_size", "decode {job} --ring-size 7", 2, {"ring-size"}},
        CommandLine{"decode_bad_bits", "decode {job} --bits 1,3,1,1", 2, {"--bits"}},
        // Refused before a single line is listed.
        CommandLine{"decode_three_bits",
                    "decode {job} --bits 1,1,2",
                    2,
                    {"--bits wants four bit depths"},
                    ""},
        CommandLine{"decode_past_the_page_width",
                    "decode {dir}/narrow.prn --bits 1,1,1,1",
                    1,
                    {"problem at 0x117: sheet 1 plane K: 1 line(s) decode past the page width of "
                     "64 pixels at 1 bit(s) per pixel; the first, line 20, holds 11 bytes"}},
        CommandLine{"decode_preview_to_standard_output",
                    "decode {job} --bits 1,1,1,1 --preview -",
                    0,
                    {"000001B1  ESC @     reset", "sheet 1: 88 x 48 pixels"},
                    "\x89PNG\r\n"},
        CommandLine{"decode_preview_to_a_full_disk",
                    "decode {job} --bits 1,1,1,1 --preview /dev/full",
                    1,
                    {"/dev/full: cannot write the PNG"}},
        CommandLine{"decode_preview_and_json_to_standard_output",
                    "decode {job} --preview - --json",
                    2,
                    {"both write to standard output"},
                    ""},
        // print
        CommandLine{
            "print_missing_picture", "print {dir}/none.png -o {dir}/o.prn", 1, {"cannot open"}},
        CommandLine{"print_not_a_picture",
                    "print {dir}/text.png -o {dir}/o.prn",
                    1,
                    {"not a PNG, JPEG, TIFF or PNM"}},
        CommandLine{"print_truncated_png", "print {dir}/cut.png -o {dir}/o.prn", 1, {"PNG"}},
        CommandLine{"print_truncated_pnm",
                    "print {dir}/cut.ppm -o {dir}/o.prn",
                    1,
                    {"pixel data cut short"}},
        CommandLine{"print_no_output", "print {dir}/picture.png", 2, {"--output"}},
        CommandLine{"print_from_standard_input",
                    "print - -o {dir}/o.prn --paper 4x6 --quality draft",
                    0,
                    {},
                    "o.prn: ",
                    "{dir}/picture.png"},
        CommandLine{"print_standard_input_not_a_picture",
                    "print - -o {dir}/o.prn",
                    1,
                    {"standard input: not a PNG, JPEG, TIFF or PNM picture"},
                    nullptr,
                    "{dir}/text.png",
                    true,
                    "{dir}/o.prn"},
        CommandLine{"print_standard_input_twice",
                    "print - - -o {dir}/o.prn",
                    2,
                    {"standard input (-) gives one picture"}},
        CommandLine{"print_printer_profile_not_a_profile",
                    "print {dir}/picture.png -o {dir}/o.prn --icc {dir}/text.png",
                    1,
                    {"{dir}/text.png: not an ICC colour profile"},
                    nullptr,
                    nullptr,
                    true},
        CommandLine{"print_unknown_intent",
                    "print {dir}/picture.png -o {dir}/o.prn --intent vivid",
                    2,
                    {"--intent wants perceptual, relative, saturation or absolute"}},
        CommandLine{"print_paper_not_printable",
                    "print {dir}/picture.png -o {dir}/o.prn --paper 8",
                    2,
                    {"paper a3 (8) can be named but not printed"}},
        CommandLine{
            "print_quality_not_offered",
            "print {dir}/picture.png -o {dir}/o.prn --media 281 --quality 5",
            2,
            {"quality draft (5) is not offered for media photo (281) (fast (1), high (2))"}},
        CommandLine{"print_borderless_not_offered",
                    "print {dir}/picture.png -o {dir}/o.prn --paper a5 --borderless",
                    2,
                    {"paper a5 (11) does not allow borderless printing"}},
        CommandLine{"print_unknown_printer",
                    "print {dir}/picture.png -o {dir}/o.prn --printer nobody",
                    2,
                    {"nobody"}},
        CommandLine{"print_custom_size_with_a4",
                    "print {dir}/picture.png -o {dir}/o.prn --paper a4 --custom-size 10000,15000",
                    2,
                    {"--custom-size goes with"}},
        CommandLine{"print_by_names",
                    "print {dir}/picture.png -o {dir}/o.prn --paper 4x6 --media plain --quality "
                    "high --colour colour",
                    0,
                    {},
                    "paper 4x6 (280), media plain (1), quality high (2), colour colour (1)"},
        CommandLine{
            "print_help_lists_the_names", "print --help", 0, {}, "plain: high,fine,normal,draft"},
        CommandLine{"print_to_standard_output",
                    "print {dir}/picture.png -o - --paper 4x6 --quality draft",
                    0,
                    {"decode with: qxtool decode - --ring-size 1 --bits 1,1,1,1"},
                    "\x1B@\x1B(b"},
        CommandLine{"print_json",
                    "print {dir}/picture.png -o {dir}/o.prn --paper 4x6 --json",
                    0,
                    {},
                    "\"pages\": ["},
        CommandLine{"print_directory_as_picture",
                    "print {dir} -o {dir}/o.prn",
                    1,
                    {"is a directory, not a picture"},
                    nullptr,
                    nullptr,
                    false,
                    "{dir}/o.prn"},
        // A path that cannot be written exits 1 in print and decode alike.
        CommandLine{"print_planes_into_a_file",
                    "print {dir}/picture.png -o {dir}/o.prn --paper 4x6 --planes {dir}/text.png",
                    1,
                    {"text.png: cannot make the planes directory"},
                    nullptr,
                    nullptr,
                    false,
                    "{dir}/o.prn"},
        CommandLine{"decode_planes_into_a_file",
                    "decode {job} --planes {dir}/text.png",
                    1,
                    {"text.png: cannot create the directory"}},
        CommandLine{"print_invalid_printer_name",
                    "print {dir}/picture.png -o {dir}/o.prn --printer ../office",
                    2,
                    {"printer \"../office\": a printer name may not start with '.'"},
                    nullptr,
                    nullptr,
                    false,
                    "{dir}/o.prn"},
        CommandLine{"print_colour_code_not_offered",
                    "print {dir}/picture.png -o {dir}/o.prn --colour 0",
                    2,
                    {"colour setting 0 is not offered"}},
        CommandLine{"print_unknown_paper_name",
                    "print {dir}/picture.png -o {dir}/o.prn --paper a9",
                    2,
                    {"unknown paper"}},
        // query, printer data, maintenance
        CommandLine{"query_unknown_database", "query xyz 1", 2, {"unknown database"}},
        CommandLine{"query_tree_other_database",
                    "query --tree root 4131",
                    2,
                    {"not an item of the Root database"}},
        CommandLine{"query_bad_option", "query drv 4110 --int four=1", 2, {"INDEX=VALUE"}},
        CommandLine{"query_no_int_option",
                    "query drv 4110",
                    1,
                    {"Drv item 4110 reads integer option 4, which the context does not hold (0 "
                     "integer option(s)): give it with --int 4=VALUE, or --int-count 5"},
                    "DB_NO_INT_OPTION (-3)"},
        CommandLine{"query_no_int_option_json",
                    "query drv 4126 --int 4=1 --json",
                    1,
                    {"reads integer option 81"},
                    "\"missingIntOption\": 81"},
        CommandLine{"query_no_int_option_at_the_end",
                    "query drv 4126 --int 4=1 --int 5=1",
                    1,
                    {"reads integer option 81, which the context does not hold (6 integer"}},
        CommandLine{"printer_data_bad_name", "printer-data ../etc list", 2, {"names no printer"}},
        CommandLine{"printer_data_missing", "printer-data nobody list", 1, {"no printer"}},
        CommandLine{"maintenance_unknown",
                    "maintenance polish -o {dir}/m.prn",
                    2,
                    {"unknown maintenance function"}},
        // calibrate
        CommandLine{"calibrate_example",
                    "calibrate --source qxtone40.tbl --source-dir {tables} --calibration-dir "
                    "{dir} --prefix qxcal --key1 1 --adjust 3,0,-3,0",
                    0,
                    {},
                    "result name: qxtone41.tbl"},
        CommandLine{"calibrate_bad_value",
                    "calibrate --source qxtone40.tbl --source-dir {dir} "
                    "--calibration-dir {dir} --prefix abcde --key1 1 --adjust 5,0,0,0",
                    1,
                    {},
                    "result: CAL_ERR_INVALID (-128)"},
        CommandLine{"calibrate_missing_source",
                    "calibrate --source qxtone40.tbl --source-dir {dir} --calibration-dir {dir} "
                    "--prefix abcde --key1 1 --adjust 3,0,0,0",
                    1,
                    {"CAL_ERR_FILE: the source table file {dir}/qxtone40.tbl cannot be opened "
                     "for reading: No such file or directory"}},
        CommandLine{"calibrate_not_a_table_file",
                    "calibrate --source junk0.tbl --source-dir {dir} --calibration-dir {dir} "
                    "--prefix abcde --key1 1 --adjust 3,0,0,0",
                    1,
                    {"CAL_ERR_FILE: the source table file {dir}/junk0.tbl cannot be patched: its "
                     "header puts the identification block at offset"}},
        CommandLine{"calibrate_missing_calibration_directory",
                    "calibrate --source qxtone40.tbl --source-dir {tables} --calibration-dir "
                    "{dir}/none --prefix abcde --key1 1 --adjust 3,0,0,0",
                    1,
                    {"CAL_ERR_FILE: the calibration directory {dir}/none cannot be opened: No "
                     "such file or directory"}},
        CommandLine{"calibrate_short_prefix",
                    "calibrate --source a.tbl --source-dir {dir} --calibration-dir {dir} "
                    "--prefix ab --key1 1 --adjust 0",
                    2,
                    {"five characters"}}),
    [](const auto& i) { return std::string(i.param.name); });

// The tone-table file in the tree is the one its maker writes, byte for byte.
TEST_F(QxTool, ExampleTableFileIsWhatItsMakerWrites) {
    const std::string made = Path("made.tbl");
    ASSERT_EQ(std::system((std::string(QX_EXAMPLE_TABLES_PATH) + " " + made).c_str()), 0);
    const std::string shipped = ReadText(kTableDir + "/qxtone40.tbl");
    // Guards the comparison: were the table missing and the maker's file empty, both would read as
    // the same empty string.
    ASSERT_FALSE(shipped.empty());
    EXPECT_TRUE(ReadText(made) == shipped) << "run qx-example-tables to make it again";
}

TEST_F(QxTool, CalibrateSaysTheStateAndTheResult) {
    // The scratch directory is named as the source but holds no table. The three runs show by this
    // how far each call gets.
    const std::string common = "calibrate --source qxtone40.tbl --source-dir " + dir_.string() +
                               " --calibration-dir " + dir_.string() + " --prefix abcde --key1 1 ";
    // The value 5 is refused before the source is opened, for the missing file is not what is
    // reported. The result name then stays that of the source.
    Result refused = Run(common + "--adjust 5,0,0,0");
    EXPECT_THAT(refused.out, HasSubstr("result: CAL_ERR_INVALID (-128)"));
    EXPECT_THAT(refused.out, HasSubstr("result name: qxtone40.tbl"));
    // The value 3 is accepted, so this call goes on to the source file and fails there.
    Result missing = Run(common + "--adjust 3,0,0,0");
    EXPECT_THAT(missing.out, HasSubstr("state: 2 CAL_STATE_NEW_LIST"));
    EXPECT_THAT(missing.out, HasSubstr("result: CAL_ERR_FILE (-138)"));
    // With -8 the call succeeds although there is no source file: a bypass makes no copy and needs
    // none.
    Result bypass = Run(common + "--adjust -8,0,0,0");
    EXPECT_EQ(bypass.code, 0);
    EXPECT_THAT(bypass.out, HasSubstr("bypass"));
}

TEST_F(QxTool, EverySubcommandHasHelp) {
    // A new subcommand has to be added to this list by hand; the test does not ask the program
    // which ones it has.
    for (const char* sub :
         {"query", "printer-data", "print", "decode", "calibrate", "maintenance"}) {
        Result r = Run(std::string(sub) + " --help");
        EXPECT_EQ(r.code, 0) << sub;
        EXPECT_THAT(r.out, HasSubstr("Usage")) << sub;
    }
}

}  // namespace
