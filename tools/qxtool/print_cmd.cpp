// qxtool print: a picture through the model database and the raster output library into a
// whole printer job.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "commands.h"
#include "error.h"
#include "halftone.h"
#include "jobplan.h"
#include "planes.h"
#include "progress.h"
#include "qxcore/rasterout.h"

namespace qxtool {
namespace {

struct PrintOptions {
    std::string image;
    std::string output;
    std::string paper, media;
    std::optional<int> quality, colour;
    std::string customSize;
    bool borderless = false;
    std::string printer;
    std::string planesDir;
};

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

class Output {
  public:
    explicit Output(const std::string& path) : path_(path), out_(path, std::ios::binary) {
        if (!out_) throw ToolError(path + ": cannot create: " + std::strerror(errno));
    }
    void Write(const std::uint8_t* data, std::size_t size) {
        out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        written_ += size;
    }
    void Write(const std::vector<std::uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    void Send(const OutputList* list) {
        for (int i = 0; list && i < list->count; ++i)
            Write(list->first[i].data, list->first[i].length);
    }
    void Close() {
        out_.close();
        if (!out_) throw ToolError(path_ + ": write failed");
    }
    std::size_t written() const { return written_; }

  private:
    std::string path_;
    std::ofstream out_;
    std::size_t written_ = 0;
};

// The raster library context, closed on every path.
class Raster {
  public:
    Raster() {
        if (OutputOpen(&handle_) != OUT_OPEN_OK) throw ToolError("OutputOpen failed");
    }
    ~Raster() { OutputClose(&handle_); }
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;
    OutputContext** handle() { return &handle_; }

  private:
    OutputContext* handle_ = nullptr;
};

void Check(std::int16_t code, const char* call) {
    if (code != OUT_OK) {
        throw ToolError(std::string(call) + " answered " + OutName(code) + " (" +
                        std::to_string(code) + ")");
    }
}

std::pair<int, int> ParseSize(const std::string& text) {
    int w = 0, l = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%d,%d%c", &w, &l, &extra) != 2 || w < 680 || l < 800 ||
        w > 65535 || l > 65535) {
        throw ToolError("--custom-size wants WIDTH,LENGTH in 0.01 mm (at least 680,800)",
                        kExitUsage);
    }
    return {w, l};
}

void RunPrint(const PrintOptions& o) {
    PrintChoices choices;
    if (!o.paper.empty()) choices.paper = PaperCode(o.paper);
    if (!o.media.empty()) choices.media = MediaCode(o.media);
    choices.quality = o.quality;
    choices.colour = o.colour;
    choices.borderless = o.borderless;
    choices.printer = o.printer;
    if (!o.customSize.empty()) {
        choices.customSize = ParseSize(o.customSize);
        if (!choices.paper) choices.paper = 256;
        if (*choices.paper != 256) {
            throw ToolError("--custom-size goes with the user-defined paper size (--paper custom)",
                            kExitUsage);
        }
    }
    // The settings are checked against the database before the picture is even read.
    JobPlan plan = MakeJobPlan(choices);
    RgbImage image = ReadImage(o.image);
    for (const auto& note : plan.notes) std::fprintf(stderr, "qxtool: note: %s\n", note.c_str());

    Output out(o.output);
    out.Write(plan.jobStart);
    out.Write(plan.pageSetup);

    Raster raster;
    Check(OutputInitTwo(raster.handle(), &plan.settings, plan.modelId), "OutputInitTwo");
    Check(OutputInitPart(raster.handle(), &plan.settings), "OutputInitPart");

    Resampler resampler(image, plan.width, plan.height);
    std::vector<Halftoner> halftoners;
    for (const PlaneSetup& p : plan.planes) {
        halftoners.emplace_back(plan.width, p.bits, LevelsFor(p.bits, p.patternMode));
    }
    std::array<PlaneRows, 4> kept;
    std::vector<float> rgb;
    std::array<std::vector<float>, 4> ink;
    for (auto& v : ink) v.resize(static_cast<std::size_t>(plan.width));
    std::array<std::vector<std::uint8_t>, 4> packed;
    Progress progress("printing", plan.height);
    for (int y = 0; y < plan.height; ++y) {
        resampler.Row(y, rgb);
        for (int x = 0; x < plan.width; ++x) {
            float px[4];
            Separate(rgb[x * 3], rgb[x * 3 + 1], rgb[x * 3 + 2], px);
            for (int p = 0; p < 4; ++p) ink[p][x] = px[p];
        }
        LineRecord line{};
        line.lineNumber = y;
        for (int p = 0; p < 4; ++p) {
            halftoners[p].Row(ink[p], packed[p]);
            line.plane[p].data = packed[p].data();
            line.plane[p].width = static_cast<std::int16_t>(plan.width);
            line.plane[p].firstPixel = 0;
            line.plane[p].rightTrim = 0;
        }
        OutputList* list = nullptr;
        Check(OutputProduce(raster.handle(), &line, &list), "OutputProduce");
        out.Send(list);
        OutputComplete(raster.handle(), 0);
        // The library clears edges and substitutes dot patterns in place: keep what it sent.
        if (!o.planesDir.empty()) {
            for (int p = 0; p < 4; ++p) kept[p].push_back(packed[p]);
        }
        progress.Update(y + 1);
    }
    progress.Done();
    OutputList* list = nullptr;
    Check(OutputFlush(raster.handle(), &list), "OutputFlush");
    out.Send(list);
    OutputComplete(raster.handle(), 0);
    out.Write(plan.pageEnd);
    out.Write(plan.jobEnd);
    out.Close();

    if (!o.planesDir.empty()) {
        std::array<PlaneImage, 4> planes;
        for (int p = 0; p < 4; ++p) {
            planes[p] = PlaneFromRows(kept[p], plan.planes[p].bits, plan.width, plan.height);
        }
        WritePlaneSet(o.planesDir, 1, planes);
    }
    const auto& q = plan.options;
    std::printf(
        "%s: %zu bytes; paper %d, media %d, quality %d, colour %d%s; %d x %d pixels at "
        "%d x %d dpi\n",
        o.output.c_str(), out.written(), q.Int(28), q.Int(5), q.Int(8), q.Int(6),
        q.Int(81) ? ", borderless" : "", plan.width, plan.height, plan.resolution.across,
        plan.resolution.down);
    std::string settings;
    for (int index : plan.settingIndices) {
        settings += " " + std::to_string(index) + "=" + std::to_string(q.Int(index));
    }
    std::printf("print settings (options of Drv item 4107):%s\n", settings.c_str());
    std::printf(
        "raster set-up: model %d, media code %d, quality code %d, ring size %d, band "
        "height %d; bits K%d Y%d M%d C%d, pattern modes %d %d %d %d\n",
        plan.modelId, plan.settings.mediaCode, plan.settings.qualityCode, plan.ringSize,
        plan.bandHeight, plan.planes[0].bits, plan.planes[1].bits, plan.planes[2].bits,
        plan.planes[3].bits, plan.planes[0].patternMode, plan.planes[1].patternMode,
        plan.planes[2].patternMode, plan.planes[3].patternMode);
    std::printf("decode with: qxtool decode %s --ring-size %d --bits %d,%d,%d,%d\n",
                o.output.c_str(), plan.ringSize, plan.planes[0].bits, plan.planes[1].bits,
                plan.planes[2].bits, plan.planes[3].bits);
}

}  // namespace

void AddPrintCommand(CLI::App& app) {
    auto o = std::make_shared<PrintOptions>();
    CLI::App* cmd = app.add_subcommand(
        "print",
        "Print a PNG or PNM picture into a printer job: settings and commands from the "
        "model database, halftoned planes through the raster output library");
    cmd->add_option("image", o->image, "the picture (PNG or PNM)")->required();
    cmd->add_option("-o,--output", o->output, "the printer job to write")->required();
    cmd->add_option("--paper", o->paper,
                    "paper size code or name (a4, a5, b5, letter, legal, envelope10, dl, 4x6, "
                    "custom); default a4");
    cmd->add_option("--custom-size", o->customSize,
                    "WIDTH,LENGTH of a user-defined paper size in 0.01 mm (paper 256)");
    cmd->add_option("--media", o->media,
                    "media type code (or plain, transparency); default from "
                    "the database");
    cmd->add_option("--quality", o->quality, "quality level 1 to 5; default: the media's default");
    cmd->add_option("--colour", o->colour, "colour setting (1, 2, 3); default from the database");
    cmd->add_flag("--borderless", o->borderless, "print without margins");
    cmd->add_option("--printer", o->printer,
                    "printer in the printer-data store (for the clock and port-mode blocks)");
    cmd->add_option("--planes", o->planesDir,
                    "write the halftoned planes as sent (sheet-1-K.png ...) into this directory");
    cmd->callback([o] { RunPrint(*o); });
}

}  // namespace qxtool
