// Colour management of a page: the picture's own colours (its embedded profile, its gamma and
// primaries, or sRGB) into the printer's inks, through the printer's colour table or a user's
// own printer profile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inktable.h"
#include "qxcore/print.h"
#include "separation.h"
#include "tonecurves.h"

namespace qxprint::detail {

class ProfileBlack;

// One row of input pixels (the page's format, already placed and scaled to the output width)
// into four planes of ink amounts 0 to 65535, K, Y, M, C. Built once per page; Row may be
// called from several threads at once.
//
// The picture's colours are turned into the printer's at build time: the grid of the colour
// table is laid over the picture's own colour space, so a picture with a profile costs no
// more per pixel than an sRGB one. Gray pictures go through a table of their own and print
// neutral; the monochrome setting prints black ink only.
class ColourConverter {
  public:
    // Every plane's inks go through its tone curve last (the table file's in effect).
    ColourConverter(const PageFormat& page, const JobOptions& options, const PlanSummary& plan,
                    bool monochrome, const ToneCurves& curves = {});
    ~ColourConverter();
    ColourConverter(const ColourConverter&) = delete;
    ColourConverter& operator=(const ColourConverter&) = delete;

    void Row(const std::uint8_t* pixels, int width, std::uint16_t* const ink[4]) const;
    // The same into one row of the four inks a pixel together: K, Y, M, C, K, ...
    void InkRow(const std::uint8_t* pixels, int width, std::uint16_t* inks) const;

    // What the converter decided on its own (an embedded profile it could not use), for the
    // user; empty when nothing.
    const std::string& note() const { return note_; }

  private:
    struct Profiles;
    void BuildGrey(const Profiles& profiles, bool monochrome, const Separation& separation,
                   const ProfileBlack* profileBlack, const ToneCurves& curves, int samples);

    PixelFormat format_;
    bool inverted_;
    ColourTable table_;
    std::vector<std::array<std::uint16_t, 4>> grey_;  // inks of every gray value
    void* cmykToRgb_ = nullptr;  // a CMYK picture's profile into the grid's space
    // Plain CMYK straight into the printer's inks: each plane's ink for each value, and how
    // to make the inks of colours beyond the ink limit.
    struct DeviceCmyk {
        Separation separation;
        ToneCurves curves;
        std::array<std::array<std::uint16_t, 256>, 4> ink;
    };
    std::unique_ptr<DeviceCmyk> deviceCmyk_;
    void DeviceInks(const std::uint8_t* cmyk, int n, std::uint16_t* const ink[4]) const;
    std::string note_;
};

// A user's printer profile, checked as a job would take it (see CheckPrinterProfile).
void CheckOutputProfile(const std::string& path);

}  // namespace qxprint::detail
