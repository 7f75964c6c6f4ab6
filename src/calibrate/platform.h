// calibrate: the platform seam.
//
// Everything the library needs from the operating system, and nothing else: zero-filled
// memory, paths built from a directory and a file name, files opened with an access, a
// sharing mode and a disposition, reads, writes, positions, sizes, flushing, deleting,
// replacing one file by another, a lock held on a directory for the length of a call, and
// the names in a directory. One implementation per platform: platform_posix.cpp and
// platform_win32.cpp. No other file of the library includes a platform header.
//
// On Windows the calls are: GlobalAlloc(GPTR)/GlobalFree; MultiByteToWideChar(CP_ACP);
// CreateFileW with the access and share bits as GENERIC_READ/GENERIC_WRITE and
// FILE_SHARE_READ/FILE_SHARE_WRITE, OPEN_EXISTING or CREATE_NEW (ERROR_FILE_NOT_FOUND and
// ERROR_PATH_NOT_FOUND are kNotFound); SetFilePointer, ReadFile, WriteFile, GetFileSize,
// FlushFileBuffers, DeleteFileW, CloseHandle; MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH; CreateFileW(OPEN_ALWAYS) with LockFileEx(LOCKFILE_EXCLUSIVE_LOCK)
// for the directory lock; FindFirstFileW/FindNextFileW with WideCharToMultiByte(CP_ACP).
//
// Rules every implementation keeps:
// - Results are 0 for success and -1 for any failure (PlatformOpen also tells a missing
//   file apart); no platform error number escapes.
// - Nothing here counts or injects faults: the file layer does that around each call.
// - Offsets and sizes are 32-bit: files are limited to offsets below 2^31.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxcal {

// A zero-filled block of `size` bytes from the platform's global heap, or null.
void* PlatformAlloc(size_t size);
// Returns a block from PlatformAlloc to the heap; null is allowed.
void PlatformFree(void* block);

// A path in the platform's own form (UTF-16 on Windows, UTF-8 bytes on POSIX), allocated
// with PlatformAlloc.
struct PlatformPath;

// Builds the path of file `name` in directory `dir`: the directory unaltered, one separator
// ('\\' on Windows, '/' on POSIX), then the name converted from the ANSI code page to a
// path component (MultiByteToWideChar with CP_ACP on Windows; on POSIX the name's bytes as
// they are, after the directory converted from UTF-16 to UTF-8). Fails when dir is null, a
// conversion fails or an allocation fails. The caller has checked the name.
int PlatformPathJoin(const char16_t* dir, const char* name, PlatformPath** path);
void PlatformPathFree(PlatformPath* path);

// An open file or a held lock; 0 is none.
typedef intptr_t PlatformHandle;

// Access and sharing bits: what this opener does, and what it lets other openers do
// while it holds the file. An open fails when its access is not allowed by the sharing of
// a current opener, or when a current opener's access is not allowed by its sharing.
enum : uint32_t {
    kAccessRead = 1,
    kAccessWrite = 2,
    kShareRead = 1,
    kShareWrite = 2,
};

// Dispositions: open a file that exists, or create one that does not.
enum PlatformDisposition : uint32_t {
    kOpenExisting = 1,
    kCreateNew = 2,
};

// Opens or creates a file. Returns 0, kNotFound when the file (or its directory) does not
// exist, or -1 for any other failure (a sharing conflict among them).
constexpr int kNotFound = -2;
int PlatformOpen(const PlatformPath* path, uint32_t access, uint32_t share,
                 PlatformDisposition disposition, PlatformHandle* handle);
void PlatformClose(PlatformHandle handle);
// Sets the file pointer to `offset` bytes from the start.
int PlatformSeek(PlatformHandle handle, uint32_t offset);
// Reads up to `count` bytes at the file pointer; *done is the number read.
int PlatformRead(PlatformHandle handle, void* buffer, uint32_t count, uint32_t* done);
// Writes `count` bytes at the file pointer; *done is the number written.
int PlatformWrite(PlatformHandle handle, const void* buffer, uint32_t count, uint32_t* done);
// The file's length.
int PlatformSize(PlatformHandle handle, uint32_t* size);
// Makes what was written to the file durable before it is used to replace another.
int PlatformFlush(PlatformHandle handle);
int PlatformDelete(const PlatformPath* path);
// Moves file `from` over `to` in one step, replacing `to` if it exists (both in the same
// directory): a reader sees the old `to` or the new one, never a mixture.
int PlatformReplace(const PlatformPath* from, const PlatformPath* to);

// Tells whether two paths name one existing file: 1 when they do, 0 when they do not or
// either does not exist, -1 when it cannot be told. POSIX: stat of both, the same st_dev and
// st_ino. Windows: CreateFileW of each with no access, FILE_SHARE_READ | FILE_SHARE_WRITE |
// FILE_SHARE_DELETE and OPEN_EXISTING (ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND give 0),
// then GetFileInformationByHandle: the same dwVolumeSerialNumber, nFileIndexHigh and
// nFileIndexLow.
int PlatformSameFile(const PlatformPath* a, const PlatformPath* b);

// Takes the lock file at `path` (creating it when missing) and holds an exclusive lock on
// it, waiting while another caller, thread or process, holds it. The platform releases the
// lock when the holder's process ends in any way.
int PlatformLockAcquire(const PlatformPath* path, PlatformHandle* lock);
void PlatformLockRelease(PlatformHandle lock);

// Calls `visit` with the name of every file in `dir` (ANSI, zero-terminated; names that
// have no ANSI form are skipped), until `visit` returns non-zero. Returns -1 when the
// directory cannot be read, else the last value `visit` returned (0 when all were seen).
typedef int (*PlatformVisitName)(void* context, const char* name);
int PlatformListDirectory(const char16_t* dir, PlatformVisitName visit, void* context);

}  // namespace qxcal
