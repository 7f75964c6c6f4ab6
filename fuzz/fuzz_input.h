// Reading a fuzzer's input as a stream of small decisions. Past the end every read gives 0,
// so any input, however short, drives a complete (if dull) run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qxfuzz {

// Aborts the run: the condition the fuzzer was told to keep never to fail.
#define QX_FUZZ_CHECK(cond)            \
    do {                               \
        if (!(cond)) __builtin_trap(); \
    } while (0)

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ == end_; }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

    std::uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    std::uint32_t U32() { return U16() | (static_cast<std::uint32_t>(U16()) << 16); }
    bool Bit() { return (Byte() & 1) != 0; }

    // Up to `max` bytes: a length byte pair then the bytes.
    std::vector<std::uint8_t> Bytes(std::size_t max) {
        std::size_t n = U16() % (max + 1);
        if (n > remaining()) n = remaining();
        std::vector<std::uint8_t> out(p_, p_ + n);
        p_ += n;
        return out;
    }

    // Everything not yet read.
    std::vector<std::uint8_t> Rest() {
        std::vector<std::uint8_t> out(p_, end_);
        p_ = end_;
        return out;
    }

    // A text of up to `max` bytes ending at the first zero byte or the limit.
    std::string Text(std::size_t max) {
        std::string s;
        while (s.size() < max && p_ < end_) {
            const char c = static_cast<char>(*p_++);
            if (c == 0) break;
            s.push_back(c);
        }
        return s;
    }

  private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

}  // namespace qxfuzz
