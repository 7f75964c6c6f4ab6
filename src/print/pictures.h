// The picture readers behind OpenPicture, one file per format.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qxcore/print.h"

namespace qxprint::detail {

// An open file, closed on every path.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// EXIF's and TIFF's orientation of a stored picture, 1 to 8: where its first row and column
// belong on the picture as viewed (1: as stored; 3: turned half round; 6 and 8: a quarter turn
// clockwise and anticlockwise; 2, 4, 5 and 7 the same mirrored).
inline constexpr int kOrientationAsStored = 1;
inline constexpr int kOrientationLast = 8;

// A picture as stored: its rows as they lie in the file, each page with its orientation.
class StoredReader : public PictureReader {
  public:
    // The orientation of the page NextPage gave last.
    virtual int Orientation() const { return kOrientationAsStored; }
    // What the reader has recovered from so far (damaged data read as well as it could be).
    std::vector<std::string> Warnings() override { return std::exchange(warnings_, {}); }

  protected:
    void Warn(const std::string& what) {
        for (const auto& w : warnings_)
            if (w == what) return;
        warnings_.push_back(what);
    }

  private:
    std::vector<std::string> warnings_;
};

// A picture of one page.
class OnePageReader : public StoredReader {
  public:
    bool NextPage(PageFormat& page) override {
        if (given_) return false;
        given_ = true;
        page = format_;
        return true;
    }
    int Orientation() const override { return orientation_; }

  protected:
    PageFormat format_;
    int orientation_ = kOrientationAsStored;

  private:
    bool given_ = false;
};

// Each page of `stored` turned and mirrored as its orientation says: the picture as viewers
// show it. A page that is not as stored (or only mirrored left to right) is held whole.
std::unique_ptr<PictureReader> AsViewed(std::unique_ptr<StoredReader> stored,
                                        const std::string& path, const PictureLimits& limits);

// When the placer would turn `page` of `picture` to fit the plan's page (a quarter turn
// anticlockwise, its top edge to the left), the page read whole now, held as a page turned by
// its orientation is, and given turned; `page` becomes the turned page's format, its scaling as
// resolved. Else nullptr, `page` untouched.
std::unique_ptr<PictureReader> TurnedToFit(PictureReader& picture, PageFormat& page,
                                           const PlanSummary& plan);

// The orientation an EXIF block gives (the bytes of an APP1 marker after "Exif\0\0": a TIFF
// header and its first directory), or kOrientationAsStored.
int ExifOrientation(const std::uint8_t* data, std::size_t size);

// Each takes the open file positioned at its start (one that can seek); `path` names it in
// messages.
std::unique_ptr<StoredReader> OpenPng(File file, const std::string& path,
                                      const PictureLimits& limits);
std::unique_ptr<StoredReader> OpenJpeg(File file, const std::string& path,
                                       const PictureLimits& limits);
std::unique_ptr<StoredReader> OpenTiff(File file, const std::string& path,
                                       const PictureLimits& limits);
std::unique_ptr<StoredReader> OpenPnm(File file, const std::string& path,
                                      const PictureLimits& limits);

// Throws Error naming the file when a claimed size is beyond the limits.
void CheckPictureSize(const std::string& path, long long width, long long height,
                      const PictureLimits& limits);

// Bytes of a whole picture a reader must hold (a progressive JPEG's coefficients, a tiled
// TIFF); refused above the limit.
void CheckHeldBytes(const std::string& path, long long bytes, const PictureLimits& limits);

// A temporary file open for reading and writing in $TMPDIR (else /tmp), with no name: it goes
// when it is closed. Throws Error naming `path` (the picture it is for) when none can be made.
File TemporaryFile(const std::string& path);
// All `size` bytes at `offset` of an open file, read or written with pread and pwrite; false
// when they could not be (errno says why). Bytes never written read as zeros.
bool ReadAt(std::FILE* file, void* data, std::size_t size, long long offset);
bool WriteAt(std::FILE* file, const void* data, std::size_t size, long long offset);

// Puts `count` pixels of `channels` colour samples plus one alpha sample (8 or 16 bits)
// over white, in place, leaving the colour samples packed at the start of the row. Colour
// samples `premultiplied` by their alpha (TIFF's associated alpha) only take the white.
void CompositeOnWhite(std::uint8_t* row, int count, int channels, int sampleBytes,
                      bool premultiplied = false);

}  // namespace qxprint::detail
