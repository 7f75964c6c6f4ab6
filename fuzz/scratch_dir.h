// A directory of the fuzz process's own, made once and emptied before every input, for the
// targets that work on files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace qxfuzz {

namespace fs = std::filesystem;

class ScratchDir {
  public:
    // A new directory of a random name under /dev/shm when there is one (no disk traffic),
    // else under the temporary directory; names are tried until one is free.
    ScratchDir() {
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::random_device random;
        for (;;) {
            root_ = base / ("qxfuzz-" + std::to_string(random()) + std::to_string(random()));
            if (fs::create_directory(root_, ec)) return;
            if (ec) std::abort();  // not a name in use: the directory cannot be made at all
        }
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

    // Empties the directory and makes the subdirectories `names` in it.
    void Reset(std::initializer_list<const char*> names) const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_)) fs::remove_all(e.path(), ec);
        for (const char* n : names) fs::create_directory(root_ / n);
    }

  private:
    fs::path root_;
};

inline void WriteFile(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every file below `dir` with its bytes, by path relative to `dir`.
inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Snapshot(
    const fs::path& dir) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        out.emplace_back(rel,
                         e.is_regular_file() ? ReadFile(e.path()) : std::vector<std::uint8_t>{});
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qxfuzz
