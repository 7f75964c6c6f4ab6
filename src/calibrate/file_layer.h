// calibrate: the file layer.
//
// Every file the library touches is a name (ANSI, at most 31 characters) in one of the two
// caller's directories. This layer checks the name, joins it to the directory, opens,
// creates, deletes and replaces files with the library's sharing rules, reads, writes and
// positions in them, and owns the zero-filled memory blocks. Failures map onto the
// library's codes: CAL_ERR_FILE for file errors, CAL_ERR_NO_MEMORY for allocations, and
// CAL_ERR_NO_FILE when a whole-file read cannot open its file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include "qxcore/calibrate.h"

namespace qxcal {

// Result codes that never leave the library (the caller's are in calibrate.h).
constexpr int16_t CAL_FAIL = -1;         // malformed list, too many tone tables, layout error
constexpr int16_t CAL_ERR_NO_FILE = -2;  // a whole-file read could not open its file

// A zero-filled allocation from the platform's global heap.
struct MemBlock {
    void* allocation;
    uint8_t* data;
};

// Allocates `size` zero-filled bytes into `block`; CAL_ERR_NO_MEMORY when the heap fails or
// the block still holds data.
int16_t MemAllocate(MemBlock* block, size_t size);
// Frees the block's allocation, if any, and resets it.
void MemRelease(MemBlock* block);

// A zero-filled allocation outside a MemBlock, or null.
void* AllocZeroed(size_t size);
void FreeZeroed(void* block);

// One file as the library addresses it.
struct FileSlot {
    char name[32];              // copied in before each open
    PlatformHandle handle;      // 0 when never opened
    const char16_t* directory;  // set when a directory is given, kept otherwise
    int32_t size;               // length of the content held, or to be written
    int32_t position;           // write position of WriteAt; -1 is the end of the file
    MemBlock content;           // whole-file content, or the data to be written
};

// True when `name` may be joined to a directory: 1 to 31 characters, not "." or "..", and
// no '/', '\\' or ':'. Any other name would reach outside the directory or name a stream.
bool NameIsJoinable(const char* name);

// Opens an existing file for reading; other openers may read but not write.
int16_t OpenRead(FileSlot* slot, const char16_t* directory, const char* name);
// Opens an existing file for reading and writing; other openers may read and write.
int16_t OpenReadWrite(FileSlot* slot, const char16_t* directory, const char* name);
// Deletes the file if it exists and can be opened for writing, creates it empty, closes it.
int16_t CreateEmpty(FileSlot* slot, const char16_t* directory, const char* name);
// Closes the slot's handle if it is not 0 (the field keeps its value).
void CloseFile(FileSlot* slot);

int16_t SeekTo(FileSlot* slot, uint32_t offset);
// Reads exactly `count` bytes at the file pointer; fewer is an error.
int16_t ReadExact(FileSlot* slot, void* buffer, uint32_t count);
// Writes `count` bytes at the file pointer.
int16_t WriteAll(FileSlot* slot, const void* buffer, uint32_t count);
int16_t FileSize(FileSlot* slot, uint32_t* size);
int16_t FlushFile(FileSlot* slot);

// Reads the whole file into the slot's content block and sets `size` (also when the file is
// empty). CAL_ERR_NO_FILE when the file does not exist; CAL_ERR_FILE when it is empty, or
// exists but cannot be opened, sized or read.
int16_t ReadWhole(FileSlot* slot, const char16_t* directory, const char* name);
// Writes `length` bytes at `position` (-1: the end of the file) of an existing file.
int16_t WriteAt(FileSlot* slot, const char16_t* directory, const char* name, const void* buffer,
                int32_t length, int32_t position);
// Creates `name` empty and writes `length` bytes into it; the slot stays open for reading
// and writing, so that the caller can patch before it flushes and closes.
int16_t CreateAndWrite(FileSlot* slot, const char16_t* directory, const char* name,
                       const void* buffer, int32_t length);
// Flushes and closes a file written through CreateAndWrite.
int16_t FlushAndClose(FileSlot* slot);

int16_t DeleteFile(const char16_t* directory, const char* name);
// Moves `from` over `to` in one step (both in `directory`).
int16_t ReplaceFile(const char16_t* directory, const char* from, const char* to);

// Tells whether `nameA` in `dirA` and `nameB` in `dirB` are one existing file; *same is false
// when either does not exist. CAL_ERR_FILE when that cannot be told.
int16_t SameFile(const char16_t* dirA, const char* nameA, const char16_t* dirB, const char* nameB,
                 bool* same);

// Holds the lock file `name` of `directory` for the length of a call.
int16_t LockDirectory(const char16_t* directory, const char* name, PlatformHandle* lock);
void UnlockDirectory(PlatformHandle lock);

// Visits the names of the files in `directory` (see PlatformListDirectory); CAL_ERR_FILE
// when the directory cannot be read, else what the visitor returned last.
int16_t ListDirectory(const char16_t* directory, PlatformVisitName visit, void* context);

}  // namespace qxcal
