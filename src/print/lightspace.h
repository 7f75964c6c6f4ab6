// Colours as light, through Little CMS: linear sRGB light (relative to the white), sRGB
// pictures and CIELAB (D50, relative to the white), for the ink model's profile and figures.
#pragma once

#include <lcms2.h>

#include <array>
#include <cstdint>

namespace qxprint::detail {

class LightSpace {
  public:
    LightSpace();
    ~LightSpace();
    LightSpace(const LightSpace&) = delete;
    LightSpace& operator=(const LightSpace&) = delete;

    // Whether Little CMS made every transform.
    bool usable() const;
    // Linear red, green and blue light (0 to 1) as CIELAB.
    cmsCIELab LabOfLight(const std::array<double, 3>& light) const;
    // CIELAB as sRGB picture samples, 0 to 1 (beyond where sRGB cannot show it).
    std::array<double, 3> PictureOfLab(const cmsCIELab& lab) const;
    // A 16-bit sRGB pixel as linear light.
    std::array<double, 3> LightOfPicture(const std::uint16_t* rgb) const;

  private:
    cmsHPROFILE lab_, srgb_, linear_;
    cmsHTRANSFORM lightToLab_ = nullptr, labToPicture_ = nullptr, pictureToLight_ = nullptr;
};

}  // namespace qxprint::detail
