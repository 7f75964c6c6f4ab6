/*
 * Converts colours between linear light, CIELAB and sRGB samples through three Little CMS
 * transforms that the constructor builds once. The conversion methods pass their handles on
 * unchecked, so call usable() first. Relative colorimetric intent maps white to white: light (1,
 * 1, 1) comes out near Lab (100, 0, 0).
 */
#include "lightspace.h"

namespace qxprint::detail {

LightSpace::LightSpace()
    : lab_(cmsCreateLab4Profile(cmsD50_xyY())), srgb_(cmsCreate_sRGBProfile()), linear_(nullptr) {
    // sRGB's white and primaries with a straight tone curve: light itself.
    cmsToneCurve* one = cmsBuildGamma(nullptr, 1.0);
    // All three channels share one curve, so it is freed once, after the profile has taken its own
    // copies.
    cmsToneCurve* curves[3] = {one, one, one};
    cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    if (one) linear_ = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(one);
    // Leaves the transforms null, which usable() reports; the destructor still closes whichever
    // profiles were made.
    if (!lab_ || !srgb_ || !linear_) return;
    // Without the cache a transform keeps no state between calls, so threads can share it.
    lightToLab_ = cmsCreateTransform(linear_, TYPE_RGB_DBL, lab_, TYPE_Lab_DBL,
                                     INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    labToPicture_ = cmsCreateTransform(lab_, TYPE_Lab_DBL, srgb_, TYPE_RGB_DBL,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    pictureToLight_ = cmsCreateTransform(srgb_, TYPE_RGB_16, linear_, TYPE_RGB_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
}

LightSpace::~LightSpace() {
    for (cmsHTRANSFORM t : {lightToLab_, labToPicture_, pictureToLight_})
        if (t) cmsDeleteTransform(t);
    for (cmsHPROFILE p : {lab_, srgb_, linear_})
        if (p) cmsCloseProfile(p);
}

bool LightSpace::usable() const { return lightToLab_ && labToPicture_ && pictureToLight_; }

cmsCIELab LightSpace::LabOfLight(const std::array<double, 3>& light) const {
    cmsCIELab lab;
    cmsDoTransform(lightToLab_, light.data(), &lab, 1);
    return lab;
}

std::array<double, 3> LightSpace::PictureOfLab(const cmsCIELab& lab) const {
    std::array<double, 3> rgb{};
    cmsDoTransform(labToPicture_, &lab, rgb.data(), 1);
    return rgb;
}

// Reads three samples; 65535 gives 1.0, 32768 about 0.214.
std::array<double, 3> LightSpace::LightOfPicture(const std::uint16_t* rgb) const {
    std::array<double, 3> light{};
    cmsDoTransform(pictureToLight_, rgb, light.data(), 1);
    return light;
}

}  // namespace qxprint::detail
