// Opening a picture: the format from its first bytes, and the checks every reader shares.
#include "pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qxprint {
namespace detail {

// Turns a path or an open stream into a PictureReader, and holds helpers for the format readers.
// OpenPicture on a path tests and opens the file, then passes it to the overload on a stream,
// which replaces input that cannot seek by a temporary copy, looks at the first bytes, rewinds and
// gives the file to one format's opener. The reader that comes back goes through AsViewed. Most
// helpers throw Error with the path in front, while ReadAt and WriteAt report failure by returning
// false.
void CheckPictureSize(const std::string& path, long long width, long long height,
                      const PictureLimits& limits) {
    if (width <= 0 || height <= 0) {
        throw Error(path + ": the picture has no pixels (" + std::to_string(width) + " x " +
                    std::to_string(height) + ")");
    }
    // The sides are tested first, so the product is formed only from sides within the limit; two
    // 32-bit sides straight from a TIFF header could overflow it.
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > limits.pixels) {
        throw Error(path + ": the picture claims " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels, more than a page takes (at most " +
                    std::to_string(kMaxPictureSide) + " a side and " +
                    std::to_string(limits.pixels) + " in all)");
    }
}

// For data that cannot be streamed, to be called before the memory is taken, as the TIFF reader
// does for a strip or tile. A size equal to the limit passes.
void CheckHeldBytes(const std::string& path, long long bytes, const PictureLimits& limits) {
    if (bytes > limits.heldBytes) {
        throw Error(path + ": this picture must be held whole (" + std::to_string(bytes >> 20) +
                    " MiB), more than " + std::to_string(limits.heldBytes >> 20) + " MiB");
    }
}

File TemporaryFile(const std::string& path) {
    const char* env = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as not set.
    const std::string dir = env && *env ? env : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, its name removed at once.
        std::string name = dir + "/qxprint-XXXXXX";
        // mkostemp writes the chosen name over the X's, so it needs the string's own buffer, and
        // unlink then finds the real name. The open descriptor keeps the file alive without it.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
    if (!file) {
        // Saved first, because close may change errno before the message is built.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        throw Error(path + ": cannot make a temporary file in " + dir + ": " +
                    std::strerror(error));
    }
    return File(file);
}

// Reads at an offset without moving the stream's position. It goes past stdio's buffer, so bytes
// still waiting there from fwrite are not seen. Reading 8 bytes at offset 6 of a 10-byte file
// gives 4 bytes, then 4 zeros, and true.
bool ReadAt(std::FILE* file, void* data, std::size_t size, long long offset) {
    auto* at = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(fileno(file), at, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) {
            // Past the end: never written.
            std::memset(at, 0, size);
            return true;
        }
        at += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// A short write carries on from where it stopped. A write of 0 bytes counts as failure, or the
// loop might never end.
bool WriteAt(std::FILE* file, const void* data, std::size_t size, long long offset) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t put = ::pwrite(fileno(file), at, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        size -= static_cast<std::size_t>(put);
        offset += put;
    }
    return true;
}

// Blends in place and closes the gap left by alpha, so the row ends as count * channels samples
// with old bytes behind them. Going left to right works because a pixel is never written beyond
// where it is read, and its alpha is fetched before its colours are overwritten.
void CompositeOnWhite(std::uint8_t* row, int count, int channels, int sampleBytes,
                      bool premultiplied) {
    if (sampleBytes == 1) {
        for (int x = 0; x < count; ++x) {
            const std::uint8_t* in = row + x * (channels + 1);
            const unsigned a = in[channels];
            for (int c = 0; c < channels; ++c) {
                // Colour 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177; the 127 rounds
                // to nearest. The premultiplied form 50 gives 50 + 127 = 177 as well.
                const unsigned v = premultiplied ? std::min(255u, in[c] + 255u - a)
                                                 : (in[c] * a + 255u * (255u - a) + 127u) / 255u;
                row[x * channels + c] = static_cast<std::uint8_t>(v);
            }
        }
        return;
    }
    for (int x = 0; x < count; ++x) {
        // Room for four colours and alpha. The copy also avoids reading 16-bit values from a byte
        // row that may not be aligned.
        std::uint16_t in[5];
        std::memcpy(in, row + x * (channels + 1) * 2, (channels + 1) * 2);
        const std::uint32_t a = in[channels];
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<std::uint16_t>(
                premultiplied
                    ? std::min<std::uint64_t>(65535u, std::uint64_t{in[c]} + 65535u - a)
                    : (std::uint64_t{in[c]} * a + 65535ull * (65535u - a) + 32767u) / 65535u);
            std::memcpy(row + (x * channels + c) * 2, &v, 2);
        }
    }
}

}  // namespace detail

namespace {

constexpr std::size_t kCopyPiece = 1 << 16;

// The file itself when it can seek, else a temporary copy of all it gives.
detail::File Seekable(detail::File file, const std::string& name) {
    // A seek by nothing leaves the position alone but fails on a pipe, which makes it a test.
    if (std::fseek(file.get(), 0, SEEK_CUR) == 0) return file;
    detail::File copy = detail::TemporaryFile(name);
    std::vector<char> piece(kCopyPiece);
    for (std::size_t got; (got = std::fread(piece.data(), 1, piece.size(), file.get())) > 0;) {
        if (std::fwrite(piece.data(), 1, got, copy.get()) != got) {
            throw Error(name + ": cannot make a temporary copy: " + std::strerror(errno));
        }
    }
    // fread returns 0 at the end and on an error alike; without this test a broken read would pass
    // for a complete, shorter picture.
    if (std::ferror(file.get())) throw Error(name + ": cannot read: " + std::strerror(errno));
    // Also flushes what fwrite still holds, so the copy can be read from its start.
    std::rewind(copy.get());
    return copy;
}

}  // namespace

std::unique_ptr<PictureReader> OpenPicture(const std::string& path, const PictureLimits& limits) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw Error(path + ": cannot open: " + std::strerror(errno));
    }
    // fopen can succeed on a directory for reading and fail only at the first read, with a less
    // clear message.
    if (S_ISDIR(st.st_mode)) throw Error(path + ": is a directory, not a picture");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw Error(path + ": cannot open: " + std::strerror(errno));
    return OpenPicture(file, path, limits);
}

std::unique_ptr<PictureReader> OpenPicture(std::FILE* opened, const std::string& path,
                                           const PictureLimits& limits) {
    // The stream is owned from here on, so it is closed even when a later step throws.
    detail::File file = Seekable(detail::File(opened), path);
    unsigned char head[8] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    if (std::ferror(file.get())) throw Error(path + ": cannot read: " + std::strerror(errno));
    // The format readers expect the file from its first byte; PnmReader, for one, reads the 'P'
    // again.
    std::rewind(file.get());
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::unique_ptr<detail::StoredReader> stored;
    if (got == 8 && std::memcmp(head, kPng, 8) == 0) {
        stored = detail::OpenPng(std::move(file), path, limits);
    } else if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        stored = detail::OpenJpeg(std::move(file), path, limits);
    } else if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) &&
                             head[3] == 0) ||
                            (head[0] == 'M' && head[1] == 'M' && head[2] == 0 &&
                             (head[3] == 42 || head[3] == 43)))) {
        stored = detail::OpenTiff(std::move(file), path, limits);
    } else if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
        stored = detail::OpenPnm(std::move(file), path, limits);
    }
    if (stored) return detail::AsViewed(std::move(stored), path, limits);
    // Told apart from an unknown format because an empty file usually points to a failed earlier
    // step, not a wrong kind of picture.
    if (got == 0) throw Error(path + ": the file is empty");
    throw Error(path + ": not a PNG, JPEG, TIFF or PNM picture");
}

}  // namespace qxprint
