// Printers with printer-data values for the time of a test, where modelbase looks for them:
// on Windows printers of the system's spooler (spooler_support.h), removed again at the
// end; elsewhere printer files in a printer-data store of the object's own, which
// QX_PRINTER_DATA_DIR names meanwhile. The test programs that run at the same time share
// one spooler: each names its printers apart from the others'. Names are ASCII.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include "spooler_support.h"
#endif

namespace qxtest {

class TestPrinters {
  public:
#ifdef _WIN32
    TestPrinters() = default;
    ~TestPrinters() {
        for (const std::u16string& name : names_) qxtest::spooler::RemovePrinter(name);
    }
#else
    // A fresh directory, unique across the test programs that run at the same time.
    TestPrinters() {
        std::random_device random;
        do {
            dir_ = std::filesystem::temp_directory_path() /
                   ("qxstore-" + std::to_string(random()) + "-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(dir_));
        if (const char* old = std::getenv("QX_PRINTER_DATA_DIR")) old_ = old;
        hadOld_ = std::getenv("QX_PRINTER_DATA_DIR") != nullptr;
        setenv("QX_PRINTER_DATA_DIR", dir_.c_str(), 1);
    }
    ~TestPrinters() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        if (hadOld_) {
            setenv("QX_PRINTER_DATA_DIR", old_.c_str(), 1);
        } else {
            unsetenv("QX_PRINTER_DATA_DIR");
        }
    }
    // The store's directory.
    const std::filesystem::path& directory() const { return dir_; }
#endif
    TestPrinters(const TestPrinters&) = delete;
    TestPrinters& operator=(const TestPrinters&) = delete;

    // Gives printer `name` exactly the values of `lines`, in the store's line format (see
    // spooler_support.h); on Windows a line that is not blank, no comment and no value is
    // refused. Returns an empty text on success, else what failed.
    std::string Write(const std::u16string& name, const std::string& lines) {
        return Put(name, lines, true);
    }

    // Gives printer `name` the values that the store's reader takes from a printer file of
    // these bytes, whatever they are: lines that hold no value give none.
    std::string WriteFile(const std::u16string& name, const std::vector<std::uint8_t>& file) {
        return Put(name, std::string(file.begin(), file.end()), false);
    }

  private:
#ifdef _WIN32
    std::string Put(const std::u16string& name, const std::string& text, bool strict) {
        names_.push_back(name);
        return qxtest::spooler::ReplaceValues(name, text,
                                              strict ? qxtest::spooler::OtherLines::kRefused
                                                     : qxtest::spooler::OtherLines::kPassedOver);
    }
    std::vector<std::u16string> names_;
#else
    // The printer's file, replaced as a whole.
    std::string Put(const std::u16string& name, const std::string& text, bool) {
        std::ofstream out(dir_ / (std::string(name.begin(), name.end()) + ".printer"),
                          std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
        out.close();
        return out ? "" : "cannot write the printer file";
    }
    std::filesystem::path dir_;
    std::string old_;
    bool hadOld_ = false;
#endif
};

}  // namespace qxtest
