// A progress line on standard error, shown only when standard error is a terminal (and not
// with --quiet: `wanted` false).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace qxtool {

class Progress {
  public:
    Progress(std::string label, long total, bool wanted = true)
        : label_(std::move(label)),
          total_(total > 0 ? total : 1),
          shown_(wanted && isatty(2) == 1) {}
    ~Progress() { Done(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(long done) {
        if (!shown_) return;
        int percent = static_cast<int>(done * 100 / total_);
        if (percent == last_) return;
        last_ = percent;
        drawn_ = true;
        std::fprintf(stderr, "\r%s %3d%%", label_.c_str(), percent);
        std::fflush(stderr);
    }

    // Clears the line; nothing more is shown.
    void Done() {
        if (shown_ && drawn_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

  private:
    std::string label_;
    long total_;
    bool shown_;
    bool drawn_ = false;
    int last_ = -1;
};

}  // namespace qxtool
