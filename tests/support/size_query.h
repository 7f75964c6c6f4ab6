// Test support shared by the tests of every part: C calls that tell the size their answer
// needs when given no buffer, and write the answer into a buffer of that size.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qxtest {

// Asks such a call twice: `call(nullptr, 0)` for the number of elements the answer needs,
// then `call(buffer, size)` with a buffer of that many elements, filled with `fill` so that
// elements the call claims but does not write show. Each call returns the number of elements
// it needs or wrote, or nothing when it failed. The answer is the elements written, or
// nothing when either call failed; a second call that claims more than the first asked for
// throws.
template <typename T, typename Call>
std::optional<std::vector<T>> AskSizeThenAsk(Call&& call, T fill = T{}) {
    const std::optional<std::size_t> needed = call(static_cast<T*>(nullptr), std::size_t{0});
    if (!needed) return std::nullopt;
    // One element more than the call is given: the buffer is never null, also for an empty
    // answer.
    std::vector<T> buffer(*needed + 1, fill);
    const std::optional<std::size_t> written = call(buffer.data(), *needed);
    if (!written) return std::nullopt;
    if (*written > *needed) throw std::length_error("the answer is longer than its size");
    buffer.resize(*written);
    return buffer;
}

}  // namespace qxtest
