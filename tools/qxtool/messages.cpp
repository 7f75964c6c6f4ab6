// Notes and warnings of the subcommands, as --verbose and --quiet ask.
#include "messages.h"

#include <cstdio>

namespace qxtool {

void Messages::AddFlags(CLI::App* cmd) {
    cmd->add_flag("-v,--verbose", verbose_,
                  "also the details: what was chosen or matched from the database's workings");
    cmd->add_flag("-q,--quiet", quiet_,
                  "nothing but errors, and the results asked for (the JSON, a file on standard "
                  "output)");
}

void Messages::Note(const std::string& text) const {
    if (!quiet_) std::fprintf(stderr, "qxtool: note: %s\n", text.c_str());
}

void Messages::Detail(const std::string& text) const {
    if (verbose_) Note(text);
}

void Messages::Warning(const std::string& text) const {
    if (!quiet_) std::fprintf(stderr, "qxtool: warning: %s\n", text.c_str());
}

}  // namespace qxtool
