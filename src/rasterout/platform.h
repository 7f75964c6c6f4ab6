// The platform seam of rasterout: the only calls the library makes to the system.
//
// platform_posix.cpp implements it with the C library; platform_win32.cpp with the Win32
// calls named below. No other file of the library includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxro::platform {

// Allocates a zero-filled block of `size` bytes from the global heap
// (Win32: GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size)); null when none is left.
// The library calls it only through AllocBlock (memory.h), which adds failure injection.
void* HeapAllocZeroed(std::size_t size);

// Gives a block from HeapAllocZeroed back (Win32: GlobalFree). Null is ignored.
void HeapFree(void* block);

// Type name (UTF-16) and numeric id of the library's table resource.
inline constexpr char16_t kTableResourceType[] = u"QXTABLE";
inline constexpr std::uint16_t kTableResourceId = 17150;

// A loaded resource: the system's handle and the locked bytes. Loaded resources live as long
// as their module and are never released.
struct Resource {
    void* handle;
    const std::uint8_t* bytes;
    std::uint32_t size;
};

// Finds, loads and locks the resource of type kTableResourceType and id kTableResourceId in
// the module `moduleHandle` (Win32: FindResourceW, LoadResource, LockResource, SizeofResource).
// On POSIX a non-zero handle names this library's compiled-in table and 0 names no module.
// Returns false when the module or the resource is missing.
bool FindTableResource(std::uint32_t moduleHandle, Resource* out);

}  // namespace qxro::platform
