// What the modelbase fuzz targets and tests share: the six databases' export calls, their
// item ranges, and a checked query into a buffer of exactly the size given.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "qxcore/modelbase.h"

namespace qxfuzz {

using Export = int32_t(QX_CALL*)(uint32_t, const QueryContext*, uint32_t, void*, uint32_t*);

struct DatabaseRange {
    Export call;
    uint32_t first, last;  // item numbers
};

inline const DatabaseRange kDatabases[6] = {
    {TVO_AccessRootDataBase, 1, 4095},    {TVO_AccessDrvDataBase, 4097, 8191},
    {TVO_AccessLMDataBase, 8193, 12287},  {TVO_AccessMntDataBase, 12289, 16383},
    {TVO_AccessPADataBase, 16385, 20479}, {TVO_AccessSMDataBase, 24577, 28671},
};

inline bool KnownCode(int32_t code) { return code >= DB_NO_CONTEXT && code <= DB_UNKNOWN_ITEM; }

struct Reply {
    int32_t code;
    uint32_t size;
    std::vector<uint8_t> bytes;  // the bytes the answer holds
    bool operator==(const Reply& o) const {
        return code == o.code && size == o.size && bytes == o.bytes;
    }
};

// The answer with the digits of a clock command ("SetTime=" and 14 digits of the local
// time) blanked, for comparing answers given at different times.
inline Reply WithoutClock(Reply r) {
    static const char kClock[] = "SetTime=";
    for (std::size_t i = 0; i + 8 + 14 <= r.bytes.size(); ++i) {
        if (std::memcmp(r.bytes.data() + i, kClock, 8) == 0)
            std::memset(r.bytes.data() + i + 8, '#', 14);
    }
    return r;
}

// One query with a heap buffer of exactly `bufferSize` bytes (none when 0) filled with a
// mark. The size protocol must hold: a short buffer gives DB_BUFFER_TOO_SMALL with a size
// above the buffer's, an answer fits its buffer, and nothing behind the answer is written.
template <typename Check>
Reply Ask(Export call, uint32_t item, const QueryContext* ctx, uint32_t bufferSize, Check check) {
    std::vector<uint8_t> buffer(bufferSize, 0xA5);
    uint8_t* data = bufferSize ? buffer.data() : nullptr;
    Reply r{0, 0xFFFFFFFFu, {}};
    r.code = call(item, ctx, bufferSize, data, &r.size);
    check(KnownCode(r.code));
    if (r.code == DB_BUFFER_TOO_SMALL) check(r.size > bufferSize || data == nullptr);
    // The list items answer 0 without writing the out size: the caller has it from its probe.
    if (r.code == DB_OK && r.size == 0xFFFFFFFFu) r.size = bufferSize;
    if (r.code == DB_OK) {
        check(r.size <= bufferSize || (bufferSize == 0 && r.size == 0));
        for (uint32_t i = r.size; i < bufferSize; ++i) check(buffer[i] == 0xA5);
        buffer.resize(std::min(r.size, bufferSize));
        r.bytes = std::move(buffer);
    }
    return r;
}

// Asks as a caller does: a probe with no buffer, then with a buffer of the size it gave.
template <typename Check>
Reply AskSized(Export call, uint32_t item, const QueryContext* ctx, Check check) {
    Reply probe = Ask(call, item, ctx, 0, check);
    if (probe.code != DB_BUFFER_TOO_SMALL) return probe;
    check(probe.size > 0 && probe.size < (1u << 20));
    return Ask(call, item, ctx, probe.size, check);
}

}  // namespace qxfuzz
