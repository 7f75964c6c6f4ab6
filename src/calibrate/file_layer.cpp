// calibrate: the file layer on top of the platform seam.
#include "file_layer.h"

#include <cstring>

#include "fault.h"

namespace qxcal {

int16_t MemAllocate(MemBlock* block, size_t size) {
    if (block->data != nullptr) return CAL_ERR_NO_MEMORY;
    void* allocation = AllocZeroed(size);
    if (allocation == nullptr) return CAL_ERR_NO_MEMORY;
    block->allocation = allocation;
    block->data = static_cast<uint8_t*>(allocation);
    return CAL_OK;
}

void MemRelease(MemBlock* block) {
    FreeZeroed(block->allocation);
    block->allocation = nullptr;
    block->data = nullptr;
}

void* AllocZeroed(size_t size) {
    if (AllocationFails()) return nullptr;
    return PlatformAlloc(size);
}

void FreeZeroed(void* block) { PlatformFree(block); }

bool NameIsJoinable(const char* name) {
    size_t length = strnlen(name, sizeof(FileSlot::name));
    if (length == 0 || length >= sizeof(FileSlot::name)) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strpbrk(name, "/\\:") == nullptr;
}

namespace {

// Builds the path of `name` in `directory`. Building it allocates, so it is a failure point
// of the allocation kind; any failure is a file error.
int16_t JoinPath(const char16_t* directory, const char* name, PlatformPath** path) {
    *path = nullptr;
    if (directory == nullptr || !NameIsJoinable(name)) return CAL_ERR_FILE;
    if (AllocationFails()) return CAL_ERR_FILE;
    return PlatformPathJoin(directory, name, path) == 0 ? CAL_OK : CAL_ERR_FILE;
}

// Opens `name` in `directory` (or in the slot's directory when none is given) with the
// access, sharing and disposition of one of the layer's opens. CAL_ERR_NO_FILE when the file
// does not exist, CAL_ERR_FILE for any other failure.
int16_t OpenWith(FileSlot* slot, const char16_t* directory, const char* name, uint32_t access,
                 uint32_t share, PlatformDisposition disposition) {
    if (directory != nullptr) slot->directory = directory;
    if (!NameIsJoinable(name)) return CAL_ERR_FILE;
    std::memset(slot->name, 0, sizeof slot->name);
    std::memcpy(slot->name, name, std::strlen(name));
    PlatformPath* path;
    int16_t result = JoinPath(slot->directory, slot->name, &path);
    if (result != CAL_OK) return result;
    PlatformHandle handle = 0;
    int opened =
        FileOperationFails() ? -1 : PlatformOpen(path, access, share, disposition, &handle);
    if (opened == 0) {
        slot->handle = handle;
    } else {
        result = opened == kNotFound ? CAL_ERR_NO_FILE : CAL_ERR_FILE;
    }
    PlatformPathFree(path);
    return result;
}

// The layer's opens report every failure as a file error.
int16_t AsFileError(int16_t result) { return result == CAL_OK ? CAL_OK : CAL_ERR_FILE; }

}  // namespace

int16_t OpenRead(FileSlot* slot, const char16_t* directory, const char* name) {
    return AsFileError(OpenWith(slot, directory, name, kAccessRead, kShareRead, kOpenExisting));
}

int16_t OpenReadWrite(FileSlot* slot, const char16_t* directory, const char* name) {
    return AsFileError(OpenWith(slot, directory, name, kAccessRead | kAccessWrite,
                                kShareRead | kShareWrite, kOpenExisting));
}

int16_t CreateEmpty(FileSlot* slot, const char16_t* directory, const char* name) {
    if (OpenWith(slot, directory, name, kAccessWrite, kShareWrite, kOpenExisting) == CAL_OK) {
        CloseFile(slot);
        if (DeleteFile(slot->directory, slot->name) != CAL_OK) return CAL_ERR_FILE;
    }
    int16_t result = OpenWith(slot, directory, name, kAccessWrite, kShareWrite, kCreateNew);
    if (result != CAL_OK) return CAL_ERR_FILE;
    CloseFile(slot);
    return CAL_OK;
}

void CloseFile(FileSlot* slot) {
    if (slot->handle != 0) PlatformClose(slot->handle);
}

int16_t SeekTo(FileSlot* slot, uint32_t offset) {
    if (FileOperationFails() || PlatformSeek(slot->handle, offset) != 0) return CAL_ERR_FILE;
    return CAL_OK;
}

int16_t ReadExact(FileSlot* slot, void* buffer, uint32_t count) {
    uint32_t done = 0;
    if (FileOperationFails() || PlatformRead(slot->handle, buffer, count, &done) != 0 ||
        done != count) {
        return CAL_ERR_FILE;
    }
    return CAL_OK;
}

int16_t WriteAll(FileSlot* slot, const void* buffer, uint32_t count) {
    uint32_t done = 0;
    if (FileOperationFails() || PlatformWrite(slot->handle, buffer, count, &done) != 0) {
        return CAL_ERR_FILE;
    }
    return CAL_OK;
}

int16_t FileSize(FileSlot* slot, uint32_t* size) {
    if (FileOperationFails() || PlatformSize(slot->handle, size) != 0) return CAL_ERR_FILE;
    return CAL_OK;
}

int16_t FlushFile(FileSlot* slot) {
    if (FileOperationFails() || PlatformFlush(slot->handle) != 0) return CAL_ERR_FILE;
    return CAL_OK;
}

int16_t ReadWhole(FileSlot* slot, const char16_t* directory, const char* name) {
    int16_t opened = OpenWith(slot, directory, name, kAccessRead, kShareRead, kOpenExisting);
    if (opened != CAL_OK) return opened;
    uint32_t size = 0;
    int16_t result = FileSize(slot, &size);
    if (result == CAL_OK) slot->size = static_cast<int32_t>(size);
    if (result == CAL_OK && size == 0) result = CAL_ERR_FILE;
    if (result == CAL_OK) result = MemAllocate(&slot->content, size);
    if (result == CAL_OK) result = SeekTo(slot, 0);
    if (result == CAL_OK) result = ReadExact(slot, slot->content.data, size);
    CloseFile(slot);
    return result;
}

int16_t WriteAt(FileSlot* slot, const char16_t* directory, const char* name, const void* buffer,
                int32_t length, int32_t position) {
    if (OpenReadWrite(slot, directory, name) != CAL_OK) return CAL_ERR_FILE;
    slot->size = length;
    slot->position = position;
    int16_t result = CAL_OK;
    uint32_t at = static_cast<uint32_t>(position);
    if (position == -1) result = FileSize(slot, &at);
    if (result == CAL_OK) result = SeekTo(slot, at);
    if (result == CAL_OK) result = WriteAll(slot, buffer, static_cast<uint32_t>(length));
    CloseFile(slot);
    return result;
}

int16_t CreateAndWrite(FileSlot* slot, const char16_t* directory, const char* name,
                       const void* buffer, int32_t length) {
    if (CreateEmpty(slot, directory, name) != CAL_OK) return CAL_ERR_FILE;
    if (OpenReadWrite(slot, directory, name) != CAL_OK) return CAL_ERR_FILE;
    slot->size = length;
    slot->position = 0;
    int16_t result = SeekTo(slot, 0);
    if (result == CAL_OK) result = WriteAll(slot, buffer, static_cast<uint32_t>(length));
    if (result != CAL_OK) CloseFile(slot);
    return result;
}

int16_t FlushAndClose(FileSlot* slot) {
    int16_t result = FlushFile(slot);
    CloseFile(slot);
    return result;
}

int16_t DeleteFile(const char16_t* directory, const char* name) {
    PlatformPath* path;
    int16_t result = JoinPath(directory, name, &path);
    if (result != CAL_OK) return result;
    if (FileOperationFails() || PlatformDelete(path) != 0) result = CAL_ERR_FILE;
    PlatformPathFree(path);
    return result;
}

int16_t ReplaceFile(const char16_t* directory, const char* from, const char* to) {
    PlatformPath* source;
    int16_t result = JoinPath(directory, from, &source);
    if (result != CAL_OK) return result;
    PlatformPath* target;
    result = JoinPath(directory, to, &target);
    if (result == CAL_OK) {
        if (FileOperationFails() || PlatformReplace(source, target) != 0) result = CAL_ERR_FILE;
        PlatformPathFree(target);
    }
    PlatformPathFree(source);
    return result;
}

int16_t SameFile(const char16_t* dirA, const char* nameA, const char16_t* dirB, const char* nameB,
                 bool* same) {
    *same = false;
    PlatformPath* first;
    int16_t result = JoinPath(dirA, nameA, &first);
    if (result != CAL_OK) return result;
    PlatformPath* second;
    result = JoinPath(dirB, nameB, &second);
    if (result == CAL_OK) {
        int told = FileOperationFails() ? -1 : PlatformSameFile(first, second);
        if (told < 0) result = CAL_ERR_FILE;
        *same = told == 1;
        PlatformPathFree(second);
    }
    PlatformPathFree(first);
    return result;
}

int16_t LockDirectory(const char16_t* directory, const char* name, PlatformHandle* lock) {
    *lock = 0;
    PlatformPath* path;
    int16_t result = JoinPath(directory, name, &path);
    if (result != CAL_OK) return result;
    if (FileOperationFails() || PlatformLockAcquire(path, lock) != 0) result = CAL_ERR_FILE;
    PlatformPathFree(path);
    return result;
}

void UnlockDirectory(PlatformHandle lock) { PlatformLockRelease(lock); }

int16_t ListDirectory(const char16_t* directory, PlatformVisitName visit, void* context) {
    // Listing converts the directory's name, which allocates.
    if (directory == nullptr || AllocationFails() || FileOperationFails()) return CAL_ERR_FILE;
    int result = PlatformListDirectory(directory, visit, context);
    return result == -1 ? CAL_ERR_FILE : static_cast<int16_t>(result);
}

}  // namespace qxcal
