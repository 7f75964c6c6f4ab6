// POSIX home of the platform seam: the C library heap and the compiled-in table.
#include <cstdlib>

#include "platform.h"
#include "qxcore/rasterout_table.h"

namespace qxro::platform {

void* HeapAllocZeroed(std::size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

void HeapFree(void* block) { std::free(block); }

bool FindTableResource(std::uint32_t moduleHandle, Resource* out) {
    if (moduleHandle == 0) return false;
    out->handle = const_cast<std::uint8_t*>(resource::kQxTable.data());
    out->bytes = resource::kQxTable.data();
    out->size = static_cast<std::uint32_t>(resource::kQxTable.size());
    return true;
}

}  // namespace qxro::platform
