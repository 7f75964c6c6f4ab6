// A media's ink model as an ICC output profile: CMYK (the share of the paper each ink covers) to
// CIELAB as the model says the paper shows it (relative to the paper's white), CIELAB to CMYK by
// the separation that aims at the paper, for other programs to soft-proof with and for `--icc`;
// the output profile in effect for a job, and the check of a user's printer profile.
#include <dlfcn.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "converter.h"
#include "lightspace.h"
#include "plan.h"
#include "separation.h"
#include "tonecurves.h"

namespace qxprint {
namespace {

using detail::Bands;
using detail::Separation;

constexpr int kToLabNodes = 11;          // per ink of the CMYK to CIELAB table
constexpr int kFromLabNodes = 33;        // per axis of the CIELAB to CMYK table
constexpr double kProfileVersion = 2.1;  // its 16-bit tables hold a table alone

struct Cargo {
    const Separation* separation;
    const detail::LightSpace* light;
};

// CMYK (Little CMS's order) to the CIELAB the model gives.
cmsInt32Number ToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* data) {
    const auto* c = static_cast<const Cargo*>(data);
    const Separation& s = *c->separation;
    const std::array<double, 4> area = {in[3] / 65535.0, in[2] / 65535.0, in[1] / 65535.0,
                                        in[0] / 65535.0};
    const Bands light = detail::Reflectance(s.model, area);
    Bands relative;
    for (int b = 0; b < 3; ++b) relative[b] = light[b] / s.model.paper[b];
    const cmsCIELab lab = c->light->LabOfLight(relative);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

// CIELAB to the paper's shares the separation aimed at the paper gives (through sRGB, as a
// picture).
cmsInt32Number FromLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* data) {
    const auto* c = static_cast<const Cargo*>(data);
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, in);
    const std::array<double, 3> rgb = c->light->PictureOfLab(lab);
    const detail::Inks ink = detail::SeparateAreas(*c->separation, rgb[0], rgb[1], rgb[2]);
    const int order[4] = {3, 2, 1, 0};  // C, M, Y, K from K, Y, M, C
    for (int i = 0; i < 4; ++i)
        out[i] =
            static_cast<cmsUInt16Number>(std::lround(std::clamp(ink[order[i]], 0.0, 1.0) * 65535));
    return 1;
}

}  // namespace

std::string InstalledProfileDir() {
    const std::filesystem::path dir = QX_PROFILE_DIR;
    if (dir.is_absolute()) return dir.string();
    // Beside the library as installed: the directory below the prefix, from the library's.
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&InstalledProfileDir), &self) || !self.dli_fname)
        return std::string();
    return (std::filesystem::path(self.dli_fname).parent_path() / dir).lexically_normal().string();
}

std::string InkModelProfileName(const Plan& plan) {
    return std::string("qxcore-") + detail::InkModelName(plan.summary.media) + ".icc";
}

std::string OutputProfileInEffect(const Plan& plan, const std::string& replacement,
                                  const std::string& profileDir) {
    if (!replacement.empty()) {
        CheckPrinterProfile(replacement);
        return replacement;
    }
    const std::string dir = profileDir.empty() ? InstalledProfileDir() : profileDir;
    if (dir.empty()) return std::string();
    const std::string path = dir + "/" + InkModelProfileName(plan);
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

void WriteInkModelProfile(const Plan& plan, const std::string& path) {
    const Separation s = detail::SeparationFor(plan.summary.media, &plan.summary.planes);
    const detail::LightSpace light;
    if (!light.usable()) throw Error("the colour library cannot make the profile");
    Cargo cargo{&s, &light};
    std::unique_ptr<void, decltype(&cmsCloseProfile)> profile(cmsCreateProfilePlaceholder(nullptr),
                                                              &cmsCloseProfile);
    cmsHPROFILE p = profile.get();
    cmsSetProfileVersion(p, kProfileVersion);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsSetHeaderRenderingIntent(p, INTENT_RELATIVE_COLORIMETRIC);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    const NamedChoice* media = ChoiceFor(ChoiceKind::Media, plan.summary.media);
    const std::string text = std::string("qxcore ink model: ") +
                             detail::InkModelName(plan.summary.media) + " (" +
                             (media ? media->label : std::string("media")) + " and alike)";
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", text.c_str());
    cmsWriteTag(p, cmsSigProfileDescriptionTag, description);
    cmsMLUsetASCII(description, "en", "US", "No copyright, the model's figures are assumptions");
    cmsWriteTag(p, cmsSigCopyrightTag, description);
    cmsMLUfree(description);
    // The model's figures, by which the print library knows the profile as the model's own.
    const std::string figures = detail::InkModelFigures(s.model);
    bool made = cmsWriteRawTag(p, static_cast<cmsTagSignature>(detail::kInkModelTag),
                               figures.data(), static_cast<cmsUInt32Number>(figures.size()));

    cmsPipeline* toLab = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* toLabTable = cmsStageAllocCLut16bit(nullptr, kToLabNodes, 4, 3, nullptr);
    cmsPipeline* fromLab = cmsPipelineAlloc(nullptr, 3, 4);
    cmsStage* fromLabTable = cmsStageAllocCLut16bit(nullptr, kFromLabNodes, 3, 4, nullptr);
    made = made && toLab && toLabTable && fromLab && fromLabTable &&
           cmsStageSampleCLut16bit(toLabTable, ToLab, &cargo, 0) &&
           cmsStageSampleCLut16bit(fromLabTable, FromLab, &cargo, 0) &&
           cmsPipelineInsertStage(toLab, cmsAT_END, toLabTable) &&
           cmsPipelineInsertStage(fromLab, cmsAT_END, fromLabTable);
    if (made) toLabTable = fromLabTable = nullptr;  // the pipelines hold them
    made = made && cmsWriteTag(p, cmsSigAToB0Tag, toLab) &&
           cmsLinkTag(p, cmsSigAToB1Tag, cmsSigAToB0Tag) &&
           cmsWriteTag(p, cmsSigBToA0Tag, fromLab) && cmsLinkTag(p, cmsSigBToA1Tag, cmsSigBToA0Tag);
    if (toLabTable) cmsStageFree(toLabTable);
    if (fromLabTable) cmsStageFree(fromLabTable);
    if (toLab) cmsPipelineFree(toLab);
    if (fromLab) cmsPipelineFree(fromLab);
    if (!made) throw Error("the colour library cannot make the profile");
    if (!cmsSaveProfileToFile(p, path.c_str())) throw Error(path + ": cannot write the profile");
}

// A user's printer profile: checked by the colour kernels, answered by the shared library.
void CheckPrinterProfile(const std::string& path) { detail::CheckOutputProfile(path); }

}  // namespace qxprint
