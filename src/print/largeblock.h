// Room for a page's large working buffers, which stay for the page (or the job): mapped in the
// system's large pages where it has them, so that first touching the room costs one page fault
// for every 2 MiB rather than one for every 4 KiB. Its bytes are not cleared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxprint::detail {

class LargeBlock {
  public:
    LargeBlock() = default;
    ~LargeBlock();
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    // At least `bytes` of room; what it held is lost when it grows. Throws std::bad_alloc.
    void Reserve(std::size_t bytes);
    std::uint8_t* data() const { return data_; }

  private:
    void Free();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace qxprint::detail
