// A PPD read back by libcups and its choices taken as the CUPS driver takes them: the
// generator's PPD is the seed; the input is any PPD text.
//
// Input: the PPD.
//
// Every choice of the main options that names a code names it both ways (the code's choice
// name is read as that code again); with the PPD's defaults marked, the filter's choices give
// a plan of known codes or its refusal.
#include <sys/mman.h>

#include "cups_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qxfuzz;
    // libcups reads a PPD through a descriptor: the input in a file in memory.
    const int fd = memfd_create("fuzzed.ppd", MFD_CLOEXEC);
    if (fd < 0) return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::lseek(fd, 0, SEEK_SET);
    cups_file_t* file = written ? cupsFileOpenFd(fd, "r") : nullptr;
    ppd_file_t* ppd = file ? ppdOpen2(file) : nullptr;
    if (file)
        cupsFileClose(file);  // closes the descriptor too
    else
        ::close(fd);
    if (!ppd) return 0;
    ppdMarkDefaults(ppd);
    (void)ppdConflicts(ppd);
    for (int i = 0; i < ppd->num_groups; ++i) {
        const ppd_group_t& group = ppd->groups[i];
        for (int k = 0; k < group.num_options; ++k) {
            const ppd_option_t& option = group.options[k];
            for (int c = 0; c < option.num_choices; ++c) {
                const std::string choice = option.choices[c].choice;
                if (!std::strcmp(option.keyword, qxcups::kPageSize)) {
                    if (auto p = qxcups::PaperForPageSize(choice)) {
                        auto again =
                            qxcups::PaperForPageSize(qxcups::PageSizeName(p->paper, p->borderless));
                        QX_FUZZ_CHECK(again && again->paper == p->paper &&
                                      again->borderless == p->borderless);
                    }
                } else if (!std::strcmp(option.keyword, qxcups::kMediaType)) {
                    if (auto m = qxcups::MediaForChoice(choice))
                        QX_FUZZ_CHECK(qxcups::MediaForChoice(qxcups::MediaChoice(*m)) == m);
                } else if (!std::strcmp(option.keyword, qxcups::kQuality)) {
                    if (auto q = qxcups::QualityForChoice(choice))
                        QX_FUZZ_CHECK(qxcups::QualityForChoice(qxcups::QualityChoice(*q)) == q);
                } else if (!std::strcmp(option.keyword, qxcups::kColourSetting)) {
                    if (auto s = qxcups::ColourForChoice(choice))
                        QX_FUZZ_CHECK(qxcups::ColourForChoice(qxcups::ColourChoice(*s)) == s);
                }
            }
        }
    }
    cups_page_header2_t header{};
    header.cupsColorSpace = CUPS_CSPACE_RGB;
    if (ppd_choice_t* marked = ppdFindMarkedChoice(ppd, qxcups::kPageSize)) {
        if (ppd_size_t* s = ppdPageSize(ppd, marked->choice)) {
            header.PageSize[0] = static_cast<unsigned>(std::max(0.0f, std::min(s->width, 1e6f)));
            header.PageSize[1] = static_cast<unsigned>(std::max(0.0f, std::min(s->length, 1e6f)));
        }
    }
    PlanOf(ppd, 0, nullptr, header);
    ppdClose(ppd);
    return 0;
}
