// Printer commands written field by field into a caller's byte buffer: the command shape
// ESC ( letter, the parameter length (16-bit little-endian), then the parameters, whose
// multi-byte numbers are most significant byte first. Header-only, so each library keeps
// its own copy of the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qxcommon {

inline constexpr std::uint8_t kEsc = 0x1B;
inline constexpr std::uint8_t kFormFeedByte = 0x0C;

// Writes forward from `out`; the caller gives room for everything it writes.
class CommandWriter {
  public:
    explicit CommandWriter(std::uint8_t* out) : start_(out), at_(out) {}

    // ESC ( letter and the count of parameter bytes that the caller writes next.
    CommandWriter& Command(char letter, std::uint16_t parameterBytes) {
        Byte(kEsc);
        Byte('(');
        Byte(std::uint8_t(letter));
        return Le16(parameterBytes);
    }
    CommandWriter& Byte(std::uint32_t v) {
        *at_++ = std::uint8_t(v);
        return *this;
    }
    CommandWriter& Le16(std::uint32_t v) {
        Byte(v);
        return Byte(v >> 8);
    }
    CommandWriter& Be16(std::uint32_t v) {
        Byte(v >> 8);
        return Byte(v);
    }
    CommandWriter& Be32(std::int32_t s) {
        const auto v = std::uint32_t(s);
        Be16(v >> 16);
        return Be16(v);
    }
    CommandWriter& Zeros(std::size_t n) {
        std::memset(at_, 0, n);
        at_ += n;
        return *this;
    }
    CommandWriter& Bytes(const void* p, std::size_t n) {
        std::memcpy(at_, p, n);
        at_ += n;
        return *this;
    }

    std::size_t size() const { return std::size_t(at_ - start_); }

  private:
    std::uint8_t* start_;
    std::uint8_t* at_;
};

}  // namespace qxcommon
