// The CUPS driver's job options into a job plan: the options as cupsd hands them to the filter
// (PPD choices and IPP attributes in one text), marked on the generator's PPD, with a page
// header such as a renderer writes for them.
//
// Input: the option text (up to a zero byte), then the header: its colour space, media type
// and page size name (each a pick of known names or a fuzzed text), its sheet size in points,
// the copies of the job.
//
// The options are marked as the filter marks them (choices the PPD lacks warned of and left at
// the default); the plan names known codes, or the filter refuses with its words; the copies
// leave at least one to be made.
#include "cups_common.h"

namespace {

const char* const kMediaTypes[] = {"", "stationery", "photographic-glossy", "Plain", "PhotoPaper"};
const char* const kSizeNames[] = {"", "A4", "Letter", "A4.Borderless", "4x6", "Custom.100x150mm"};
const unsigned kColourSpaces[] = {CUPS_CSPACE_RGB, CUPS_CSPACE_SRGB, CUPS_CSPACE_W,
                                  CUPS_CSPACE_K,   CUPS_CSPACE_CMYK, CUPS_CSPACE_SW};

template <std::size_t N>
void PickText(qxfuzz::Input& in, const char* const (&names)[N], char* out, std::size_t room) {
    const std::uint8_t pick = in.Byte();
    const std::string text = pick < N ? std::string(names[pick]) : in.Text(room - 1);
    std::snprintf(out, room, "%s", text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qxfuzz;
    qxfuzz::Input in(data, size);
    constexpr std::size_t kOptionText = 2048;
    const std::string text = in.Text(kOptionText);
    cups_page_header2_t h{};
    h.cupsColorSpace =
        static_cast<cups_cspace_t>(kColourSpaces[in.Byte() % std::size(kColourSpaces)]);
    PickText(in, kMediaTypes, h.MediaType, sizeof h.MediaType);
    PickText(in, kSizeNames, h.cupsPageSizeName, sizeof h.cupsPageSizeName);
    h.PageSize[0] = in.U16();
    h.PageSize[1] = in.U16();
    if (in.Bit()) {
        h.cupsPageSize[0] = static_cast<float>(in.U32() % 100000) / 10.0f;
        h.cupsPageSize[1] = static_cast<float>(in.U32() % 100000) / 10.0f;
    }
    const unsigned long copies = 1 + in.Byte();

    ppd_file_t* ppd = GeneratedPpd();
    cups_option_t* options = nullptr;
    const int n = cupsParseOptions(text.c_str(), 0, &options);
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, n, options);
    WarnUnknownChoices(ppd, n, options);
    PlanOf(ppd, n, options, h);
    const Copies c = CopiesOf(copies, n, options);
    QX_FUZZ_CHECK(c.job >= 1 && (c.page >= 1 || c.page == 0));
    QX_FUZZ_CHECK(static_cast<unsigned long>(c.job) * (c.page ? c.page : 1) <= copies);
    cupsFreeOptions(n, options);
    return 0;
}
