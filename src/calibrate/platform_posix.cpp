// calibrate: the platform seam on POSIX systems.
//
// Paths are the UTF-8 form of the directory, '/', and the file name's bytes. The sharing
// modes of an open are kept between openers (threads and processes alike) with advisory
// byte-range locks held by the open file description: each opener holds a read lock on one
// byte per access it has and one per sharing it refuses, and checks, under an exclusive
// flock of the file, that no other opener holds a byte that conflicts with it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace qxcal {

struct PlatformPath {
    char text[1];
};

void* PlatformAlloc(size_t size) { return std::calloc(1, size != 0 ? size : 1); }

void PlatformFree(void* block) { std::free(block); }

namespace {

// Bytes of the sharing locks: what the opener does, and what it refuses others.
constexpr off_t kHasRead = 1;
constexpr off_t kHasWrite = 2;
constexpr off_t kRefusesRead = 3;
constexpr off_t kRefusesWrite = 4;

#if defined(F_OFD_SETLK)
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kGetLock = F_OFD_GETLK;
#else
// Without locks of the open file description the sharing holds between processes only.
constexpr int kSetLock = F_SETLK;
constexpr int kGetLock = F_GETLK;
#endif

int FdOf(PlatformHandle handle) { return static_cast<int>(handle - 1); }
PlatformHandle HandleOf(int fd) { return static_cast<PlatformHandle>(fd) + 1; }

// Length in bytes of the UTF-8 form of a UTF-16 string, or -1 when it is not valid UTF-16.
long Utf8Length(const char16_t* text) {
    long length = 0;
    for (size_t i = 0; text[i] != 0; ++i) {
        char16_t unit = text[i];
        if (unit < 0x80) {
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return -1;
            length += 4;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return -1;
        } else {
            length += 3;
        }
    }
    return length;
}

// Writes the UTF-8 form of a valid UTF-16 string to `out`; returns the end.
char* PutUtf8(const char16_t* text, char* out) {
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            *out++ = static_cast<char>(code);
        } else if (code < 0x800) {
            *out++ = static_cast<char>(0xC0 | (code >> 6));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (code >> 12));
            *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (code >> 18));
            *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// A UTF-8 copy of a UTF-16 directory, from PlatformAlloc, or null.
char* DirectoryUtf8(const char16_t* dir) {
    if (dir == nullptr) return nullptr;
    long length = Utf8Length(dir);
    if (length < 0) return nullptr;
    char* text = static_cast<char*>(PlatformAlloc(static_cast<size_t>(length) + 1));
    if (text != nullptr) PutUtf8(dir, text);
    return text;
}

bool LockByte(int fd, short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return fcntl(fd, kSetLock, &lock) == 0;
}

// True when another opener holds a lock on `byte`.
bool ByteTaken(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    if (fcntl(fd, kGetLock, &lock) != 0) return true;
    return lock.l_type != F_UNLCK;
}

int FlockRetrying(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Checks the new opener's access and sharing against every current opener's and, when
// they agree, records its own. The check and the record happen under the file's flock so
// that two openers cannot pass the check at once.
bool ClaimSharing(int fd, uint32_t access, uint32_t share) {
    if (FlockRetrying(fd, LOCK_EX) != 0) return false;
    bool fits = !((access & kAccessRead) && ByteTaken(fd, kRefusesRead)) &&
                !((access & kAccessWrite) && ByteTaken(fd, kRefusesWrite)) &&
                !(!(share & kShareRead) && ByteTaken(fd, kHasRead)) &&
                !(!(share & kShareWrite) && ByteTaken(fd, kHasWrite));
    if (fits) {
        fits = (!(access & kAccessRead) || LockByte(fd, F_RDLCK, kHasRead)) &&
               (!(access & kAccessWrite) || LockByte(fd, F_RDLCK, kHasWrite)) &&
               ((share & kShareRead) || LockByte(fd, F_RDLCK, kRefusesRead)) &&
               ((share & kShareWrite) || LockByte(fd, F_RDLCK, kRefusesWrite));
    }
    FlockRetrying(fd, LOCK_UN);
    return fits;
}

}  // namespace

int PlatformPathJoin(const char16_t* dir, const char* name, PlatformPath** path) {
    *path = nullptr;
    char* directory = DirectoryUtf8(dir);
    if (directory == nullptr) return -1;
    size_t dirLength = std::strlen(directory);
    size_t nameLength = std::strlen(name);
    char* text = static_cast<char*>(PlatformAlloc(dirLength + nameLength + 2));
    if (text != nullptr) {
        std::memcpy(text, directory, dirLength);
        text[dirLength] = '/';
        std::memcpy(text + dirLength + 1, name, nameLength);
    }
    PlatformFree(directory);
    if (text == nullptr) return -1;
    *path = reinterpret_cast<PlatformPath*>(text);
    return 0;
}

void PlatformPathFree(PlatformPath* path) { PlatformFree(path); }

int PlatformOpen(const PlatformPath* path, uint32_t access, uint32_t share,
                 PlatformDisposition disposition, PlatformHandle* handle) {
    *handle = 0;
    // A file opened only for writing is opened for reading too: the read locks that record
    // its sharing need a readable descriptor.
    int flags = (access & kAccessWrite) ? O_RDWR : O_RDONLY;
    flags |= O_CLOEXEC;
    if (disposition == kCreateNew) flags |= O_CREAT | O_EXCL;
    int fd;
    do {
        fd = open(path->text, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? kNotFound : -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !ClaimSharing(fd, access, share)) {
        close(fd);
        return -1;
    }
    *handle = HandleOf(fd);
    return 0;
}

void PlatformClose(PlatformHandle handle) {
    if (handle != 0) close(FdOf(handle));
}

int PlatformSeek(PlatformHandle handle, uint32_t offset) {
    if (offset > 0x7FFFFFFFu) return -1;
    return lseek(FdOf(handle), static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int PlatformRead(PlatformHandle handle, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    char* at = static_cast<char*>(buffer);
    while (*done < count) {
        ssize_t got = read(FdOf(handle), at + *done, count - *done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        *done += static_cast<uint32_t>(got);
    }
    return 0;
}

int PlatformWrite(PlatformHandle handle, const void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    const char* at = static_cast<const char*>(buffer);
    while (*done < count) {
        ssize_t put = write(FdOf(handle), at + *done, count - *done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return -1;
        *done += static_cast<uint32_t>(put);
    }
    return 0;
}

int PlatformSize(PlatformHandle handle, uint32_t* size) {
    struct stat info {};
    if (fstat(FdOf(handle), &info) != 0 || info.st_size > 0x7FFFFFFF) return -1;
    *size = static_cast<uint32_t>(info.st_size);
    return 0;
}

int PlatformFlush(PlatformHandle handle) { return fsync(FdOf(handle)) == 0 ? 0 : -1; }

int PlatformDelete(const PlatformPath* path) { return unlink(path->text) == 0 ? 0 : -1; }

int PlatformReplace(const PlatformPath* from, const PlatformPath* to) {
    return rename(from->text, to->text) == 0 ? 0 : -1;
}

int PlatformSameFile(const PlatformPath* a, const PlatformPath* b) {
    struct stat first {};
    struct stat second {};
    if (stat(a->text, &first) != 0 || stat(b->text, &second) != 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
    }
    return (first.st_dev == second.st_dev && first.st_ino == second.st_ino) ? 1 : 0;
}

int PlatformLockAcquire(const PlatformPath* path, PlatformHandle* lock) {
    *lock = 0;
    int fd = open(path->text, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A directory the caller may only read still serialises its readers.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open(path->text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (FlockRetrying(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
    *lock = HandleOf(fd);
    return 0;
}

void PlatformLockRelease(PlatformHandle lock) {
    if (lock == 0) return;
    FlockRetrying(FdOf(lock), LOCK_UN);
    close(FdOf(lock));
}

int PlatformListDirectory(const char16_t* dir, PlatformVisitName visit, void* context) {
    char* directory = DirectoryUtf8(dir);
    if (directory == nullptr) return -1;
    DIR* stream = opendir(directory);
    PlatformFree(directory);
    if (stream == nullptr) return -1;
    int result = 0;
    while (result == 0) {
        errno = 0;
        struct dirent* entry = readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) result = -1;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        result = visit(context, entry->d_name);
    }
    closedir(stream);
    return result;
}

}  // namespace qxcal
