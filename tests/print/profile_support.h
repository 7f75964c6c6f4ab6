// Support of the print tests: Little CMS profiles as the bytes of their ICC files.
#pragma once

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "size_query.h"

namespace qxtest {

// The ICC file of `profile`, which it closes.
inline std::vector<std::uint8_t> ProfileBytes(cmsHPROFILE profile) {
    const auto bytes = AskSizeThenAsk<std::uint8_t>(
        [profile](std::uint8_t* out, std::size_t size) -> std::optional<std::size_t> {
            cmsUInt32Number n = static_cast<cmsUInt32Number>(size);
            if (!cmsSaveProfileToMem(profile, out, &n)) return std::nullopt;
            return n;
        });
    cmsCloseProfile(profile);
    return bytes.value();
}

}  // namespace qxtest
