// What a subcommand says besides its results and its errors, the same way in every one that
// says more: notes and warnings on standard error, "qxtool: note: ..." and "qxtool: warning:
// ...". -v/--verbose adds the details (the database's workings, what was matched); -q/--quiet
// leaves nothing but errors and the results asked for (--json, a file on standard output).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace qxtool {

class Messages {
  public:
    // Adds -v,--verbose and -q,--quiet to a subcommand; --quiet wins over --verbose.
    void AddFlags(CLI::App* cmd);

    void Note(const std::string& text) const;     // unless quiet
    void Detail(const std::string& text) const;   // a note with --verbose only
    void Warning(const std::string& text) const;  // unless quiet
    bool quiet() const { return quiet_; }

  private:
    bool verbose_ = false, quiet_ = false;
};

}  // namespace qxtool
