#include "largeblock.h"

#include <sys/mman.h>

#include <new>

namespace qxprint::detail {

namespace {
// The address sanitizer sees past the ends of heap blocks only: there the room is one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapRoom = true;
#else
constexpr bool kHeapRoom = false;
#endif
constexpr std::size_t kLargePage = std::size_t{2} << 20;  // x86-64's and arm64's large page

std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}
}  // namespace

LargeBlock::~LargeBlock() { Free(); }

void LargeBlock::Free() {
    if (data_ && kHeapRoom) delete[] data_;
    if (data_ && !kHeapRoom) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

void LargeBlock::Reserve(std::size_t bytes) {
    if (bytes <= size_) return;
    Free();
    if (kHeapRoom) {
        data_ = new std::uint8_t[bytes];
        size_ = bytes;
        return;
    }
    const std::size_t size = RoundUp(bytes, kLargePage);
    // Mapped a large page more than asked, and the ends beyond the aligned room given back.
    void* at = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<std::uint8_t*>(at);
    auto* aligned = reinterpret_cast<std::uint8_t*>(
        RoundUp(reinterpret_cast<std::uintptr_t>(start), kLargePage));
    if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
    const std::size_t tail = kLargePage - static_cast<std::size_t>(aligned - start);
    if (tail > 0) munmap(aligned + size, tail);
#ifdef MADV_HUGEPAGE
    // Only advice: without large pages the room is the same, in small ones.
    madvise(aligned, size, MADV_HUGEPAGE);
#endif
    data_ = aligned;
    size_ = size;
}

}  // namespace qxprint::detail
