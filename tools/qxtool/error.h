// Failures that end a qxtool command with a message and a non-zero exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace qxtool {

// Exit codes: 1 the input is bad or the work failed, 2 the command line is wrong.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class ToolError : public std::runtime_error {
  public:
    explicit ToolError(const std::string& what, int code = kExitFailure)
        : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

}  // namespace qxtool
