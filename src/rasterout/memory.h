// Working memory of rasterout: every block comes zero-filled from the global heap through
// AllocBlock, the one place where a test build can make an allocation fail.
#pragma once

#include <cstddef>

namespace qxro {

// A zero-filled block of `size` bytes, or null when it cannot be had.
void* AllocBlock(std::size_t size);

// Gives a block back to the global heap.
void FreeRaw(void* block);

// Frees the block `record` names, if any, and clears the record, so freeing twice is
// harmless.
template <typename T>
inline void FreeBlock(T*& record) {
    if (record != nullptr) FreeRaw(record);
    record = nullptr;
}

}  // namespace qxro
