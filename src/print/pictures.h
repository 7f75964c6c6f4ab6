// The picture readers behind OpenPicture, one file per format.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "qxcore/print.h"

namespace qxprint::detail {

// An open file, closed on every path.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A picture of one page.
class OnePageReader : public PictureReader {
  public:
    bool NextPage(PageFormat& page) override {
        if (given_) return false;
        given_ = true;
        page = format_;
        return true;
    }

  protected:
    PageFormat format_;

  private:
    bool given_ = false;
};

// Each takes the open file positioned at its start; `path` names it in messages.
std::unique_ptr<PictureReader> OpenPng(File file, const std::string& path);
std::unique_ptr<PictureReader> OpenJpeg(File file, const std::string& path);
std::unique_ptr<PictureReader> OpenTiff(const std::string& path);
std::unique_ptr<PictureReader> OpenPnm(File file, const std::string& path);

// Throws Error naming the file when a claimed size is beyond the limits.
void CheckPictureSize(const std::string& path, long long width, long long height);

// Bytes of a whole picture a reader must hold (interlaced PNG, tiled TIFF); refused above
// kMaxHeldBytes.
void CheckHeldBytes(const std::string& path, long long bytes);

// Puts `count` pixels of `channels` colour samples plus one alpha sample (8 or 16 bits)
// over white, in place, leaving the colour samples packed at the start of the row.
void CompositeOnWhite(std::uint8_t* row, int count, int channels, int sampleBytes);

}  // namespace qxprint::detail
