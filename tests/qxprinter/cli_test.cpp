// The sub-commands of the printer application as a user runs them: with no server running,
// with a server of the same name running, without an avahi daemon, and as a user whose home
// has no ~/.local/share.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "harness.h"

namespace qxtest {
namespace {

constexpr milliseconds kCommand(30000);
constexpr milliseconds kSettle(1000);  // a private server PAPPL would start in the background

class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = MakeScratch("cli");
        ASSERT_FALSE(scratch_.empty());
        static int serial = 0;
        name_ = "qxprinter-cli-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        program_ = scratch_ + "/" + name_;
        // A copy, with the project's libraries it loads, where nobody reads it too: the build
        // tree may lie where other users cannot enter (a home of mode 0700).
        namespace fs = std::filesystem;
        fs::copy_file(QxPrinterPath(), program_);
        chmod(program_.c_str(), 0755);
        libraries_ = scratch_ + "/lib";
        fs::create_directory(libraries_);
        std::istringstream libraries(QX_PROGRAM_LIBRARIES);
        for (std::string lib; std::getline(libraries, lib, ':');) {
            const std::string to = libraries_ + "/" + fs::path(lib).filename().string();
            fs::copy_file(lib, to);
            chmod(to.c_str(), 0755);
        }
        chmod(libraries_.c_str(), 0755);
    }
    void TearDown() override {
        if (!HasFailure()) RemoveTree(scratch_);
    }

    // Runs the program as root (or, with `user`, as nobody with an empty home); the exit
    // status and, in `output`, what it printed.
    int Run(const std::vector<std::string>& args, std::string& output, bool user = false) {
        std::vector<std::string> argv;
        if (user) {
            const std::string home = scratch_ + "/home";
            mkdir(home.c_str(), 0777);
            chmod(home.c_str(), 0777);
            argv = {"setpriv",
                    "--reuid=nobody",
                    "--regid=nogroup",
                    "--clear-groups",
                    "env",
                    "-u",
                    "XDG_DATA_HOME",
                    "-u",
                    "TMPDIR",
                    "LD_LIBRARY_PATH=" + libraries_,
                    "HOME=" + home};
        }
        argv.push_back(program_);
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = scratch_ + "/run.log";
        unlink(log.c_str());
        const int status = qxtest::Run(argv, log, kCommand, scratch_);
        output = ReadFile(log);
        return status;
    }

    // Whether a server of this name answers on root's socket now.
    bool ServerOfThisName() {
        std::this_thread::sleep_for(kSettle);
        return access(("/run/" + name_ + ".sock").c_str(), F_OK) == 0;
    }

    std::string scratch_, name_, program_, libraries_;
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    bool user;         // as nobody, home without ~/.local/share
    int status;        // the exit status
    const char* says;  // in the output
};

class CliWithoutServer : public Cli, public ::testing::WithParamInterface<Case> {};

TEST_P(CliWithoutServer, AnswersItselfAndStartsNoServer) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root and as nobody";
    const Case& c = GetParam();
    std::string output;
    EXPECT_EQ(Run(c.args, output, c.user), c.status) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_FALSE(ServerOfThisName()) << "a server was started";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliWithoutServer,
    ::testing::Values(
        // --help after a sub-command shows the usage rather than running the sub-command.
        Case{"ServerHelp", {"server", "--help"}, false, 0, "Usage:"},
        Case{"AddHelp", {"add", "--help"}, false, 0, "Usage:"},
        // A sub-command that needs a server says that none runs.
        Case{"Printers", {"printers"}, false, 1, "no server is running"},
        Case{"Submit", {"submit", "/dev/null"}, false, 1, "no server is running"},
        // Listing the devices without an avahi daemon ends normally.
        Case{"Devices", {"devices"}, false, 0, ""},
        // A server host name is refused before anything starts (PAPPL would rename the
        // machine); as nobody, who could not rename it were the refusal gone.
        Case{"ServerHostName",
             {"server", "-o", "server-hostname=qx-renamed"},
             true,
             1,
             "server-hostname is refused"},
        // A user without ~/.local/share lists the drivers.
        Case{"DriversAsUser", {"drivers"}, true, 0, "qx-inkjet"}),
    [](const auto& param) { return std::string(param.param.name); });

// A second server of the same name refuses to start, and the first keeps its socket.
TEST_F(Cli, ASecondServerOfTheSameNameLeavesTheFirstAlone) {
    Server first(scratch_, "first");
    ASSERT_TRUE(first.Start()) << ReadFile(first.log());
    ASSERT_TRUE(first.AddPrinter("kept", "file:///dev/null"));
    const std::string log = scratch_ + "/second.log";
    EXPECT_EQ(first.Command({"server", "-o", "server-port=" + std::to_string(FreePort()), "-o",
                             "listen-hostname=127.0.0.1", "-o",
                             "spool-directory=" + scratch_ + "/other-spool", "-o",
                             "log-file=" + scratch_ + "/other.log"},
                            log),
              1)
        << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("already running"), std::string::npos) << ReadFile(log);
    const std::string list = scratch_ + "/printers.log";
    EXPECT_EQ(first.Command({"printers"}, list), 0) << ReadFile(list);
    EXPECT_NE(ReadFile(list).find("kept"), std::string::npos) << ReadFile(list);
}

}  // namespace
}  // namespace qxtest
