// modelbase: the failure points of the library.
//
// Every allocation and every spooler call passes through one of these functions on its way
// to the platform layer; in a build with QX_FAULT_INJECTION the test hook
// (modelbase_testing.h) counts them and can make the n-th of a kind fail. Opening a printer
// counts one spooler call and, once open, one allocation (the open printer's memory).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxmb {

// A zero-filled block of at least `bytes` bytes from the global heap, or null.
void* AllocBlock(size_t bytes);
// Returns a block of AllocBlock; ignores null.
void FreeBlock(void* block);

// Opens the printer of that name; false (and a null *handle) when it cannot.
bool OpenPrinter(const char16_t* name, void** handle);
// Reads a printer-data value (platform::ReadPrinterValue); 0 on success.
uint32_t ReadPrinterValue(void* handle, const char16_t* valueName, uint32_t* type, uint8_t* data,
                          uint32_t size, uint32_t* needed);

// The test hook: operations of that kind counted since the last call, then armed for the
// n-th next (0 disarms); -1 for an unknown kind. Always -1 without QX_FAULT_INJECTION.
int32_t FaultInject(int32_t kind, int32_t n);

}  // namespace qxmb
