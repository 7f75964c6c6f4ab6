// Win32 home of the platform seam: the global heap and the QXTABLE resource of the module
// that the caller names.
#include <windows.h>

#include "platform.h"

namespace qxro::platform {

void* HeapAllocZeroed(std::size_t size) { return GlobalAlloc(GPTR, size == 0 ? 1 : size); }

void HeapFree(void* block) {
    if (block != nullptr) GlobalFree(block);
}

bool FindTableResource(std::uint32_t moduleHandle, Resource* out) {
    // The 32-bit field holds the instance handle as the caller got it from the loader.
    HMODULE module = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(moduleHandle));
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(kTableResourceId),
                               reinterpret_cast<LPCWSTR>(kTableResourceType));
    if (info == nullptr) return false;
    HGLOBAL loaded = LoadResource(module, info);
    if (loaded == nullptr) return false;
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr) return false;
    out->handle = loaded;
    out->bytes = static_cast<const std::uint8_t*>(bytes);
    out->size = SizeofResource(module, info);
    return true;
}

}  // namespace qxro::platform
