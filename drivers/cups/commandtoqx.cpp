// commandtoqx: the CUPS command filter. Turns a CUPS command file into one text control block
// for the printer, from the pieces of Mnt item 12299.
//
//   commandtoqx job-id user title copies options [file]
//
// The file starts with "#CUPS-COMMAND"; each further line is a command and its arguments:
//   Clean [all|black|color|colour]   head cleaning (all heads unless one is named)
//   PrintSelfTestPage                the nozzle check page
//   any maintenance function name    ("deep-cleaning", "nozzle-check", ...)
// Blank lines and lines starting with '#' are ignored. The block goes to standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qxcore/maintenance.h"
#include "qxcore/print.h"

namespace {

constexpr int kExitOk = 0, kExitFailed = 1;
constexpr char kMagic[] = "#CUPS-COMMAND";
constexpr std::size_t kMaxCommandFile = 64 * 1024;

int Code(const char* function) { return *qxprint::MaintenanceCode(function); }

// The command codes of one command line; throws the line back when it names no command.
std::vector<int> CodesFor(const std::string& line) {
    std::istringstream words(line);
    std::string command, argument;
    words >> command >> argument;
    if (command == "Clean") {
        if (argument.empty() || argument == "all") return {Code("cleaning")};
        if (argument == "black") return {Code("cleaning-black")};
        if (argument == "color" || argument == "colour") return {Code("cleaning-colour")};
        throw std::invalid_argument(line);
    }
    if (command == "PrintSelfTestPage") return {Code("nozzle-check")};
    for (const auto& f : qxprint::MaintenanceFunctions()) {
        if (command == f.name && argument.empty()) return {f.code};
    }
    throw std::invalid_argument(line);
}

int Run(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: commandtoqx job-id user title copies options [file]\n", stderr);
        return kExitFailed;
    }
    std::ifstream file;
    if (argc == 7) {
        file.open(argv[6], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "ERROR: cannot open the command file %s\n", argv[6]);
            return kExitFailed;
        }
    }
    std::istream& in = argc == 7 ? static_cast<std::istream&>(file) : std::cin;

    std::vector<int> codes;
    std::string line;
    std::size_t read = 0;
    bool first = true;
    while (std::getline(in, line)) {
        read += line.size() + 1;
        if (read > kMaxCommandFile) {
            std::fputs("ERROR: the command file is too long\n", stderr);
            return kExitFailed;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            first = false;
            if (line.compare(0, std::strlen(kMagic), kMagic) != 0) {
                std::fputs("ERROR: not a CUPS command file\n", stderr);
                return kExitFailed;
            }
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        try {
            for (int c : CodesFor(line)) codes.push_back(c);
        } catch (const std::invalid_argument&) {
            std::fprintf(stderr, "ERROR: Invalid printer command \"%s\"\n", line.c_str());
            return kExitFailed;
        }
    }
    if (first) {
        std::fputs("ERROR: the command file is empty\n", stderr);
        return kExitFailed;
    }
    if (codes.empty()) {
        std::fputs("INFO: no printer command in the command file\n", stderr);
        return kExitOk;
    }
    try {
        std::vector<std::uint8_t> block = qxprint::MaintenanceBlock(codes);
        std::fputs("INFO: sending the maintenance commands\n", stderr);
        for (std::size_t done = 0; done < block.size();) {
            ssize_t n = ::write(STDOUT_FILENO, block.data() + done, block.size() - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                std::fprintf(stderr, "ERROR: cannot write the commands: %s\n",
                             std::strerror(errno));
                return kExitFailed;
            }
            done += static_cast<std::size_t>(n);
        }
    } catch (const qxprint::Error& e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
