// The printer application's own inputs into a job plan: its stored-values form as a browser
// posts it (the printer's quiet hours and port mode, written into the printer-data store), then
// a job's attributes as PAPPL hands them to the driver (media size by name or dimensions,
// margins, media type, print-quality, print-color-mode, the raster's page size), planned for
// that printer. The web pages' source is compiled in (pages.cpp), so that the form is saved by
// the application's own code; the store is a directory of the fuzz process.
//
// Input: the form's fields (name=value pairs apart by '&', up to a zero byte), then the job's:
// a media size name (a pick of the printer's keywords or a fuzzed text), width and length in
// 0.01 mm, margins (none or some), a media type (a pick or a text), print-quality, the colour
// mode's bits, the raster's page size in points, and whether the job named its media.
//
// A form is saved or refused in words; a saved one reads back from the store as it was given;
// a job's attributes give a plan of known codes or an Error in words.
#include <cstdlib>

#include "fuzz_input.h"
#include "pages.cpp"
#include "scratch_dir.h"

// The job starts of the application (jobstart.cpp) are not part of this program: the pages'
// device hold always finds the device taken.
namespace qxprinter {
bool HoldDevice(pappl_printer_t*) { return false; }
void ReleaseDevice(pappl_printer_t*) {}
void StartJobStarter(pappl_system_t*) {}
}  // namespace qxprinter

namespace {

const char kStore[] = "fuzzed";
const char* const kSizeNames[] = {"", "iso_a4_210x297mm", "na_letter_8.5x11in",
                                  "na_index-4x6_4x6in", "custom_max_655x10000mm"};
const char* const kMediaTypes[] = {"", "stationery", "photographic-glossy", "photographic"};

template <std::size_t N>
void PickText(qxfuzz::Input& in, const char* const (&names)[N], char* out, std::size_t room) {
    const std::uint8_t pick = in.Byte();
    const std::string text = pick < N ? std::string(names[pick]) : in.Text(room - 1);
    std::snprintf(out, room, "%s", text.c_str());
}

// The form's fields as PAPPL decodes a posted form.
qxprinter::Form FormOf(const std::string& text) {
    cups_option_t* options = nullptr;
    int count = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('&', at), text.size());
        const std::string field = text.substr(at, end - at);
        const std::size_t eq = field.find('=');
        if (!field.empty()) {
            count = cupsAddOption(field.substr(0, eq).c_str(),
                                  eq == std::string::npos ? "" : field.substr(eq + 1).c_str(),
                                  count, &options);
        }
        at = end + 1;
    }
    return qxprinter::Form(count, options);
}

std::uint32_t Stored(const char* name) {
    qxstore::Value v;
    QX_FUZZ_CHECK(qxstore::GetValue(kStore, name, v));
    return qxprinter::Dword(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qxprinter;
    static qxfuzz::ScratchDir scratch;
    static const bool storeSet = setenv("QX_PRINTER_DATA_DIR", scratch.root().c_str(), 1) == 0;
    QX_FUZZ_CHECK(storeSet);
    scratch.Reset({});

    qxfuzz::Input in(data, size);
    constexpr std::size_t kFormText = 512;
    const Form form = FormOf(in.Text(kFormText));
    const Outcome saved = SaveStoredValues(kStore, form);
    QX_FUZZ_CHECK(!saved.text.empty());
    if (!saved.error) {
        const std::uint32_t window = Stored(kQuietTime);
        QX_FUZZ_CHECK(static_cast<int>(window & 0xFFFF) == Minutes(form["quiet-start"]));
        QX_FUZZ_CHECK(static_cast<int>(window >> 16) == Minutes(form["quiet-end"]));
        QX_FUZZ_CHECK(Stored(kQuietEnable) == (form["quiet"] ? 1u : 0u));
        QX_FUZZ_CHECK(Stored(kEcpMode) == static_cast<std::uint32_t>(std::atoi(form["ecp"])));
    }

    pappl_pr_options_t o{};
    PickText(in, kSizeNames, o.media.size_name, sizeof o.media.size_name);
    o.media.size_width = static_cast<int>(in.U32() % 1000000);
    o.media.size_length = static_cast<int>(in.U32() % 1000000);
    if (in.Bit()) {
        o.media.left_margin = o.media.right_margin = o.media.top_margin = o.media.bottom_margin =
            300;
    }
    PickText(in, kMediaTypes, o.media.type, sizeof o.media.type);
    o.print_quality = static_cast<ipp_quality_t>(IPP_QUALITY_DRAFT + in.Byte() % 3);
    o.print_color_mode = static_cast<pappl_color_mode_t>(in.U16() & 0x7F);
    o.header.PageSize[0] = in.U16();
    o.header.PageSize[1] = in.U16();
    const bool paperAsked = in.Bit();
    try {
        qxprint::Settings s = SettingsForOptions(o, paperAsked);
        s.printer = kStore;
        const qxprint::PlanSummary sum = qxprint::Describe(*qxprint::MakePlan(s));
        QX_FUZZ_CHECK(qxprint::ChoiceFor(qxprint::ChoiceKind::Paper, sum.paper) != nullptr);
        QX_FUZZ_CHECK(qxprint::ChoiceFor(qxprint::ChoiceKind::Media, sum.media) != nullptr);
        QX_FUZZ_CHECK(sum.width > 0 && sum.height > 0);
    } catch (const qxprint::Error& e) {
        QX_FUZZ_CHECK(*e.what() != '\0');
    }
    return 0;
}
