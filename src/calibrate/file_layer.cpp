// calibrate: the file layer on top of the platform seam.
#include "file_layer.h"

#include <cstring>

#include "fault.h"

namespace qxcal {

// Turns directory-and-name pairs into platform paths and runs file work on them, reducing platform
// results to the library's 16-bit codes. Opens go through openWith, which records directory, name
// and handle in the FileSlot; seeking, reading, writing, sizing and flushing then use that handle
// until closeFile. Operations on names alone build a path with joinPath and free it before
// returning. The zero-filled blocks handled here also carry whole-file content for readWhole, and
// whoever owns the block releases it.
int16_t memAllocate(MemBlock* block, size_t size) {
    // A block that still holds data is refused, because overwriting its pointers would lose the
    // earlier allocation. Release it first to use it again.
    if (block->data != nullptr) return CAL_ERR_NO_MEMORY;
    void* allocation = allocZeroed(size);
    if (allocation == nullptr) return CAL_ERR_NO_MEMORY;
    block->allocation = allocation;
    block->data = static_cast<uint8_t*>(allocation);
    return CAL_OK;
}

// Clearing both pointers is what lets memAllocate accept the block again.
void memRelease(MemBlock* block) {
    freeZeroed(block->allocation);
    block->allocation = nullptr;
    block->data = nullptr;
}

void* allocZeroed(size_t size) {
    if (allocationFails()) return nullptr;
    return platformAlloc(size);
}

void freeZeroed(void* block) { platformFree(block); }

bool nameIsJoinable(const char* name) {
    // The scan stops after 32 bytes, so an unterminated name is not read further. A 31-character
    // name gives 31 and passes; a result of 32 means there is no room for the terminator.
    size_t length = strnlen(name, sizeof(FileSlot::name));
    if (length == 0 || length >= sizeof(FileSlot::name)) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strpbrk(name, "/\\:") == nullptr;
}

namespace {

// Builds the path of `name` in `directory`. Building it allocates, so it is a failure point
// of the allocation kind; any failure is a file error.
int16_t joinPath(const char16_t* directory, const char* name, PlatformPath** path) {
    *path = nullptr;
    if (directory == nullptr || !nameIsJoinable(name)) return CAL_ERR_FILE;
    if (allocationFails()) return CAL_ERR_FILE;
    return platformPathJoin(directory, name, path) == 0 ? CAL_OK : CAL_ERR_FILE;
}

// Opens `name` in `directory` (or in the slot's directory when none is given) with the
// access, sharing and disposition of one of the layer's opens. CAL_ERR_NO_FILE when the file
// does not exist, CAL_ERR_FILE for any other failure.
int16_t openWith(FileSlot* slot, const char16_t* directory, const char* name, uint32_t access,
                 uint32_t share, PlatformDisposition disposition) {
    // A null directory keeps the one from an earlier open; if there was none, joinPath rejects the
    // null.
    if (directory != nullptr) slot->directory = directory;
    if (!nameIsJoinable(name)) return CAL_ERR_FILE;
    // Clearing comes before copying, so `name` must not point into slot->name: it would be wiped
    // before it is read. The check above guarantees that the copy leaves a terminating zero.
    std::memset(slot->name, 0, sizeof slot->name);
    std::memcpy(slot->name, name, std::strlen(name));
    PlatformPath* path;
    int16_t result = joinPath(slot->directory, slot->name, &path);
    if (result != CAL_OK) return result;
    PlatformHandle handle = 0;
    int opened =
        fileOperationFails() ? -1 : platformOpen(path, access, share, disposition, &handle);
    if (opened == 0) {
        slot->handle = handle;
    } else {
        // Only this branch tells a missing file from other failures. readWhole passes the
        // difference on, while the plain opens fold it away through asFileError.
        result = opened == kNotFound ? CAL_ERR_NO_FILE : CAL_ERR_FILE;
    }
    platformPathFree(path);
    return result;
}

// The layer's opens report every failure as a file error.
int16_t asFileError(int16_t result) { return result == CAL_OK ? CAL_OK : CAL_ERR_FILE; }

}  // namespace

int16_t openRead(FileSlot* slot, const char16_t* directory, const char* name) {
    return asFileError(openWith(slot, directory, name, kAccessRead, kShareRead, kOpenExisting));
}

int16_t openReadWrite(FileSlot* slot, const char16_t* directory, const char* name) {
    return asFileError(openWith(slot, directory, name, kAccessRead | kAccessWrite,
                                kShareRead | kShareWrite, kOpenExisting));
}

int16_t createEmpty(FileSlot* slot, const char16_t* directory, const char* name) {
    // This open serves as the existence test. Any failure, not just a missing file, skips the
    // deletion and leaves the outcome to the kCreateNew open below.
    if (openWith(slot, directory, name, kAccessWrite, kShareWrite, kOpenExisting) == CAL_OK) {
        // Closed before the deletion, so that the slot does not itself hold the file open.
        closeFile(slot);
        if (deleteFile(slot->directory, slot->name) != CAL_OK) return CAL_ERR_FILE;
    }
    int16_t result = openWith(slot, directory, name, kAccessWrite, kShareWrite, kCreateNew);
    if (result != CAL_OK) return CAL_ERR_FILE;
    closeFile(slot);
    return CAL_OK;
}

void closeFile(FileSlot* slot) {
    // The handle value stays in the slot, so each successful open must be matched by exactly one
    // close.
    if (slot->handle != 0) platformClose(slot->handle);
}

int16_t seekTo(FileSlot* slot, uint32_t offset) {
    if (fileOperationFails() || platformSeek(slot->handle, offset) != 0) return CAL_ERR_FILE;
    return CAL_OK;
}

int16_t readExact(FileSlot* slot, void* buffer, uint32_t count) {
    uint32_t done = 0;
    // A successful read that delivers fewer bytes also fails: 80 of 100 requested gives
    // CAL_ERR_FILE, and the buffer may be partly filled.
    if (fileOperationFails() || platformRead(slot->handle, buffer, count, &done) != 0 ||
        done != count) {
        return CAL_ERR_FILE;
    }
    return CAL_OK;
}

int16_t writeAll(FileSlot* slot, const void* buffer, uint32_t count) {
    uint32_t done = 0;
    if (fileOperationFails() || platformWrite(slot->handle, buffer, count, &done) != 0) {
        return CAL_ERR_FILE;
    }
    return CAL_OK;
}

int16_t fileSize(FileSlot* slot, uint32_t* size) {
    if (fileOperationFails() || platformSize(slot->handle, size) != 0) return CAL_ERR_FILE;
    return CAL_OK;
}

int16_t flushFile(FileSlot* slot) {
    if (fileOperationFails() || platformFlush(slot->handle) != 0) return CAL_ERR_FILE;
    return CAL_OK;
}

int16_t readWhole(FileSlot* slot, const char16_t* directory, const char* name) {
    // Calls openWith rather than openRead to keep CAL_ERR_NO_FILE, which list reading treats as a
    // list with no records.
    int16_t opened = openWith(slot, directory, name, kAccessRead, kShareRead, kOpenExisting);
    if (opened != CAL_OK) return opened;
    uint32_t size = 0;
    int16_t result = fileSize(slot, &size);
    // Stored before the empty check so that callers can tell the cases apart: markOtherList
    // presets -1 and takes a file error with size 0 as an empty list.
    if (result == CAL_OK) slot->size = static_cast<int32_t>(size);
    if (result == CAL_OK && size == 0) result = CAL_ERR_FILE;
    // The slot's content must be released or zeroed beforehand. If a later step fails the block
    // stays allocated, so the caller releases it on failure too.
    if (result == CAL_OK) result = memAllocate(&slot->content, size);
    if (result == CAL_OK) result = seekTo(slot, 0);
    if (result == CAL_OK) result = readExact(slot, slot->content.data, size);
    closeFile(slot);
    return result;
}

int16_t writeAt(FileSlot* slot, const char16_t* directory, const char* name, const void* buffer,
                int32_t length, int32_t position) {
    if (openReadWrite(slot, directory, name) != CAL_OK) return CAL_ERR_FILE;
    slot->size = length;
    slot->position = position;
    int16_t result = CAL_OK;
    uint32_t at = static_cast<uint32_t>(position);
    // Replaces the converted -1 with the current size. Appending 20 bytes to a 500-byte file seeks
    // to 500 and fills bytes 500 to 519.
    if (position == -1) result = fileSize(slot, &at);
    if (result == CAL_OK) result = seekTo(slot, at);
    if (result == CAL_OK) result = writeAll(slot, buffer, static_cast<uint32_t>(length));
    closeFile(slot);
    return result;
}

int16_t createAndWrite(FileSlot* slot, const char16_t* directory, const char* name,
                       const void* buffer, int32_t length) {
    if (createEmpty(slot, directory, name) != CAL_OK) return CAL_ERR_FILE;
    // createEmpty leaves the file closed after a write-only open, so it is opened again with read
    // access for later patching.
    if (openReadWrite(slot, directory, name) != CAL_OK) return CAL_ERR_FILE;
    slot->size = length;
    slot->position = 0;
    int16_t result = seekTo(slot, 0);
    if (result == CAL_OK) result = writeAll(slot, buffer, static_cast<uint32_t>(length));
    // Closes only on failure; after success the caller owns the open handle and ends with
    // flushAndClose, which must not follow a failed call.
    if (result != CAL_OK) closeFile(slot);
    return result;
}

int16_t flushAndClose(FileSlot* slot) {
    // The flush result is kept across the close, so a failed flush is reported and the handle is
    // still released.
    int16_t result = flushFile(slot);
    closeFile(slot);
    return result;
}

int16_t deleteFile(const char16_t* directory, const char* name) {
    PlatformPath* path;
    int16_t result = joinPath(directory, name, &path);
    if (result != CAL_OK) return result;
    if (fileOperationFails() || platformDelete(path) != 0) result = CAL_ERR_FILE;
    platformPathFree(path);
    return result;
}

int16_t replaceFile(const char16_t* directory, const char* from, const char* to) {
    PlatformPath* source;
    int16_t result = joinPath(directory, from, &source);
    if (result != CAL_OK) return result;
    PlatformPath* target;
    result = joinPath(directory, to, &target);
    // The target path exists only if its join succeeded, so it is freed inside this branch, while
    // the source path is freed on both routes.
    if (result == CAL_OK) {
        if (fileOperationFails() || platformReplace(source, target) != 0) result = CAL_ERR_FILE;
        platformPathFree(target);
    }
    platformPathFree(source);
    return result;
}

int16_t sameFile(const char16_t* dirA, const char* nameA, const char16_t* dirB, const char* nameB,
                 bool* same) {
    *same = false;
    PlatformPath* first;
    int16_t result = joinPath(dirA, nameA, &first);
    if (result != CAL_OK) return result;
    PlatformPath* second;
    result = joinPath(dirB, nameB, &second);
    if (result == CAL_OK) {
        // Three outcomes: 1 means the same file, 0 means not, and a negative value means it cannot
        // be told, which returns an error with *same false.
        int told = fileOperationFails() ? -1 : platformSameFile(first, second);
        if (told < 0) result = CAL_ERR_FILE;
        *same = told == 1;
        platformPathFree(second);
    }
    platformPathFree(first);
    return result;
}

int16_t lockDirectory(const char16_t* directory, const char* name, PlatformHandle* lock) {
    *lock = 0;
    PlatformPath* path;
    int16_t result = joinPath(directory, name, &path);
    if (result != CAL_OK) return result;
    if (fileOperationFails() || platformLockAcquire(path, lock) != 0) result = CAL_ERR_FILE;
    // The path is needed only to acquire the lock; the handle alone is passed to unlockDirectory
    // later.
    platformPathFree(path);
    return result;
}

void unlockDirectory(PlatformHandle lock) { platformLockRelease(lock); }

int16_t listDirectory(const char16_t* directory, PlatformVisitName visit, void* context) {
    // Listing converts the directory's name, which allocates.
    if (directory == nullptr || allocationFails() || fileOperationFails()) return CAL_ERR_FILE;
    int result = platformListDirectory(directory, visit, context);
    // -1 is reserved for a failed listing, so visitors should return other values that fit 16
    // bits. visitListFile returns 1 to stop, and makeNewName then looks up the cause in its
    // context.
    return result == -1 ? CAL_ERR_FILE : static_cast<int16_t>(result);
}

}  // namespace qxcal
