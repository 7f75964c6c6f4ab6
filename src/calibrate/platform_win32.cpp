// calibrate: the platform seam on Windows.
//
// Paths are UTF-16: the directory as given, '\\', and the name converted from the ANSI code
// page. Files are opened with CreateFileW and the access, sharing and disposition the
// caller asks for, so the system itself keeps the sharing rules between openers. The call
// lock is an exclusive LockFileEx lock on a lock file, which the system drops when the
// holder's process ends.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform.h"

namespace qxcal {

struct PlatformPath {
    wchar_t text[1];
};

void* PlatformAlloc(size_t size) { return GlobalAlloc(GPTR, size != 0 ? size : 1); }

void PlatformFree(void* block) {
    if (block != nullptr) GlobalFree(block);
}

namespace {

HANDLE win(PlatformHandle handle) { return reinterpret_cast<HANDLE>(handle); }
PlatformHandle ours(HANDLE handle) { return reinterpret_cast<PlatformHandle>(handle); }

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// Returns a zero-filled wide buffer holding `dir`, a backslash, and room for `extra`
// further characters and the terminator; *end points behind the backslash.
wchar_t* DirectoryWithSeparator(const char16_t* dir, size_t extra, wchar_t** end) {
    size_t dirLength = std::wcslen(wide(dir));
    wchar_t* text = static_cast<wchar_t*>(PlatformAlloc((dirLength + extra + 2) * sizeof(wchar_t)));
    if (text == nullptr) return nullptr;
    std::memcpy(text, dir, dirLength * sizeof(wchar_t));
    text[dirLength] = L'\\';
    *end = text + dirLength + 1;
    return text;
}

}  // namespace

int PlatformPathJoin(const char16_t* dir, const char* name, PlatformPath** path) {
    *path = nullptr;
    if (dir == nullptr || name == nullptr) return -1;
    size_t nameLength = std::strlen(name);
    if (nameLength > 0x7FFFFFFF) return -1;
    // The ANSI code page gives at most one UTF-16 unit per byte of the name.
    wchar_t* end = nullptr;
    wchar_t* text = DirectoryWithSeparator(dir, nameLength, &end);
    if (text == nullptr) return -1;
    if (nameLength > 0 && MultiByteToWideChar(CP_ACP, 0, name, static_cast<int>(nameLength), end,
                                              static_cast<int>(nameLength)) == 0) {
        PlatformFree(text);
        return -1;
    }
    *path = reinterpret_cast<PlatformPath*>(text);
    return 0;
}

void PlatformPathFree(PlatformPath* path) { PlatformFree(path); }

int PlatformOpen(const PlatformPath* path, uint32_t access, uint32_t share,
                 PlatformDisposition disposition, PlatformHandle* handle) {
    *handle = 0;
    DWORD desired = 0;
    if (access & kAccessRead) desired |= GENERIC_READ;
    if (access & kAccessWrite) desired |= GENERIC_WRITE;
    DWORD sharing = 0;
    if (share & kShareRead) sharing |= FILE_SHARE_READ;
    if (share & kShareWrite) sharing |= FILE_SHARE_WRITE;
    DWORD creation = disposition == kCreateNew ? CREATE_NEW : OPEN_EXISTING;
    HANDLE file = CreateFileW(path->text, desired, sharing, nullptr, creation,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kNotFound : -1;
    }
    *handle = ours(file);
    return 0;
}

void PlatformClose(PlatformHandle handle) {
    if (handle != 0) CloseHandle(win(handle));
}

int PlatformSeek(PlatformHandle handle, uint32_t offset) {
    if (offset > 0x7FFFFFFFu) return -1;
    DWORD at = SetFilePointer(win(handle), static_cast<LONG>(offset), nullptr, FILE_BEGIN);
    return at == INVALID_SET_FILE_POINTER ? -1 : 0;
}

int PlatformRead(PlatformHandle handle, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    char* at = static_cast<char*>(buffer);
    while (*done < count) {
        DWORD got = 0;
        if (!ReadFile(win(handle), at + *done, count - *done, &got, nullptr)) return -1;
        if (got == 0) break;
        *done += got;
    }
    return 0;
}

int PlatformWrite(PlatformHandle handle, const void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    const char* at = static_cast<const char*>(buffer);
    while (*done < count) {
        DWORD put = 0;
        if (!WriteFile(win(handle), at + *done, count - *done, &put, nullptr) || put == 0) {
            return -1;
        }
        *done += put;
    }
    return 0;
}

int PlatformSize(PlatformHandle handle, uint32_t* size) {
    DWORD high = 0;
    DWORD low = GetFileSize(win(handle), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
    if (high != 0 || low > 0x7FFFFFFFu) return -1;
    *size = low;
    return 0;
}

int PlatformFlush(PlatformHandle handle) { return FlushFileBuffers(win(handle)) ? 0 : -1; }

int PlatformDelete(const PlatformPath* path) { return DeleteFileW(path->text) ? 0 : -1; }

int PlatformReplace(const PlatformPath* from, const PlatformPath* to) {
    return MoveFileExW(from->text, to->text, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : -1;
}

namespace {

// Opens `path` for its attributes only (no access, every sharing mode), so that it can be
// told apart from other files while other openers hold it. Sets *missing when the file or
// a directory on the way does not exist.
HANDLE OpenForIdentity(const PlatformPath* path, bool* missing) {
    *missing = false;
    HANDLE file = CreateFileW(path->text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return file;
}

}  // namespace

// Two paths name one file when the volume serial number and the file index agree.
int PlatformSameFile(const PlatformPath* a, const PlatformPath* b) {
    bool missing = false;
    HANDLE first = OpenForIdentity(a, &missing);
    if (first == INVALID_HANDLE_VALUE) return missing ? 0 : -1;
    HANDLE second = OpenForIdentity(b, &missing);
    if (second == INVALID_HANDLE_VALUE) {
        CloseHandle(first);
        return missing ? 0 : -1;
    }
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION two{};
    int result = -1;
    if (GetFileInformationByHandle(first, &one) && GetFileInformationByHandle(second, &two)) {
        result =
            (one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
             one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow)
                ? 1
                : 0;
    }
    CloseHandle(first);
    CloseHandle(second);
    return result;
}

int PlatformLockAcquire(const PlatformPath* path, PlatformHandle* lock) {
    *lock = 0;
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = CreateFileW(path->text, GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A directory the caller may only read still serialises its readers.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        file = CreateFileW(path->text, GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return -1;
    // The lock covers the first byte; it need not exist. Waits while another holds it.
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        CloseHandle(file);
        return -1;
    }
    *lock = ours(file);
    return 0;
}

void PlatformLockRelease(PlatformHandle lock) {
    if (lock == 0) return;
    OVERLAPPED at{};
    UnlockFileEx(win(lock), 0, 1, 0, &at);
    CloseHandle(win(lock));
}

int PlatformListDirectory(const char16_t* dir, PlatformVisitName visit, void* context) {
    if (dir == nullptr) return -1;
    wchar_t* end = nullptr;
    wchar_t* pattern = DirectoryWithSeparator(dir, 1, &end);
    if (pattern == nullptr) return -1;
    end[0] = L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    PlatformFree(pattern);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    int result = 0;
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
            continue;
        }
        // MAX_PATH units of UTF-16 take at most four bytes each in any ANSI code page.
        // A UTF-8 ANSI code page has a form for every name and takes no lossy check.
        char name[4 * MAX_PATH + 1];
        BOOL lossy = FALSE;
        const bool utf8 = GetACP() == CP_UTF8;
        int length =
            WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, found.cFileName, -1, name,
                                static_cast<int>(sizeof name), nullptr, utf8 ? nullptr : &lossy);
        if (length == 0 || lossy) continue;
        result = visit(context, name);
    } while (result == 0 && FindNextFileW(search, &found));
    if (result == 0 && GetLastError() != ERROR_NO_MORE_FILES) result = -1;
    FindClose(search);
    return result;
}

}  // namespace qxcal
