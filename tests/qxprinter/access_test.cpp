// Who may administer the printer application. Every administrative operation, over IPP with
// ipptool and over the web with HTTP, is tried with every kind of credential on a server with
// an administrator password and on one without any credentials; a refused operation must have
// changed nothing and an allowed one must have done its change. The credentials: none (user
// "mallory" over TCP), a wrong password, the administrator's password, a user other than root
// on the local domain socket, and root there.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "documents.h"
#include "harness.h"

namespace qxtest {
namespace {

constexpr milliseconds kIppTool(60000);
constexpr const char* kVictimPrefix = "victim";
constexpr const char* kNewPassword = "Changed-Pass1word";
constexpr int kIppIdle = 3, kIppStopped = 5, kJobHeld = 4, kJobCanceled = 7;

enum class Who { Anonymous, WrongPassword, Administrator, LocalUser, LocalRoot };
enum class Outcome { Allowed, Unauthenticated, Forbidden, Other };

const char* Name(Who who) {
    switch (who) {
        case Who::Anonymous:
            return "anonymous";
        case Who::WrongPassword:
            return "wrong-password";
        case Who::Administrator:
            return "administrator";
        case Who::LocalUser:
            return "local-user";
        default:
            return "local-root";
    }
}

const char* Name(Outcome o) {
    switch (o) {
        case Outcome::Allowed:
            return "allowed";
        case Outcome::Unauthenticated:
            return "unauthenticated";
        case Outcome::Forbidden:
            return "forbidden";
        default:
            return "other";
    }
}

// One server of the table, with its printer "p".
struct Rig {
    std::string scratch;
    std::unique_ptr<Server> server;
    bool password = true;
    int victims = 0;
};

std::string PercentSlashes(const std::string& path) {
    std::string out;
    for (char c : path) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
}

std::string UriFor(const Rig& s, Who who, const std::string& resource) {
    if (who == Who::LocalUser || who == Who::LocalRoot) {
        return "ipp://" + PercentSlashes(s.server->Socket()) + resource;
    }
    std::string user;
    if (who == Who::WrongPassword) user = "admin:not-the-password@";
    if (who == Who::Administrator) user = std::string("admin:") + Server::kPassword + "@";
    return "ipp://" + user + "127.0.0.1:" + std::to_string(s.server->port()) + resource;
}

// Runs one IPP operation with ipptool: `attrs` are the test's lines after the operation
// group's charset, language and target. The outcome, from ipptool's status.
Outcome Ipp(Rig& s, Who who, const std::string& operation, const std::string& resource,
            const std::string& attrs, std::string* output = nullptr) {
    static int serial = 0;
    const std::string base = s.scratch + "/op" + std::to_string(++serial);
    const bool system = resource == "/ipp/system";
    WriteFile(base + ".test", "{\n NAME \"" + operation + "\"\n OPERATION " + operation +
                                  "\n GROUP operation-attributes-tag\n"
                                  " ATTR charset attributes-charset utf-8\n"
                                  " ATTR language attributes-natural-language en\n ATTR uri " +
                                  (system ? "system-uri" : "printer-uri") + " $uri\n" + attrs +
                                  "\n STATUS successful-ok\n}\n");
    std::vector<std::string> argv;
    if (who == Who::LocalUser) {
        argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    }
    argv.insert(argv.end(),
                {"ipptool", "-t", "-T", "20", UriFor(s, who, resource), base + ".test"});
    const int status = Run(argv, base + ".log", kIppTool, s.scratch);
    const std::string log = ReadFile(base + ".log");
    if (output) *output = log;
    if (status == 0) return Outcome::Allowed;
    if (log.find("client-error-not-authenticated") != std::string::npos) {
        return Outcome::Unauthenticated;
    }
    if (log.find("client-error-forbidden") != std::string::npos) return Outcome::Forbidden;
    return Outcome::Other;
}

// The checks and set-ups go in as root on the local socket.
Outcome AsRoot(Rig& s, const std::string& operation, const std::string& resource,
               const std::string& attrs, std::string* output = nullptr) {
    return Ipp(s, Who::LocalRoot, operation, resource, attrs, output);
}

std::string Printer(const std::string& name) { return "/ipp/print/" + name; }

// A printer attribute's first value as ipptool shows it.
std::string Attribute(Rig& s, const std::string& printer, const std::string& name) {
    std::string out;
    if (AsRoot(s, "Get-Printer-Attributes", Printer(printer),
               " ATTR keyword requested-attributes " + name + "\n DISPLAY " + name,
               &out) != Outcome::Allowed) {
        return "(no printer)";
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(name + " (");
        if (at == std::string::npos) continue;
        const auto eq = line.find(" = ", at);
        return eq == std::string::npos ? "" : line.substr(eq + 3);
    }
    return "";
}

bool Exists(Rig& s, const std::string& printer) {
    return Attribute(s, printer, "printer-name") == printer;
}

// A job of "alice" held on printer "p"; its id.
int HeldJob(Rig& s) {
    const std::string doc = s.scratch + "/held.jpg";
    std::string out;
    const std::string attrs =
        " ATTR name requesting-user-name alice\n ATTR mimeMediaType document-format image/jpeg\n"
        " GROUP job-attributes-tag\n ATTR keyword job-hold-until indefinite\n FILE " +
        doc + "\n DISPLAY job-id";
    if (Ipp(s, Who::Anonymous, "Print-Job", Printer("p"), attrs, &out) != Outcome::Allowed) {
        return 0;
    }
    const auto at = out.find("job-id (integer) = ");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 19);
}

int JobState(Rig& s, int id) {
    std::string out;
    AsRoot(s, "Get-Job-Attributes", Printer("p"),
           " ATTR integer job-id " + std::to_string(id) + "\n DISPLAY job-state", &out);
    const auto at = out.find("job-state (enum) = ");
    if (at == std::string::npos) return 0;
    const std::string state = out.substr(at + 19, out.find('\n', at) - at - 19);
    if (state == "pending-held") return kJobHeld;
    if (state == "canceled") return kJobCanceled;
    return -1;
}

// Create-Printer's attributes but the printer's name.
constexpr const char* kCreate =
    " ATTR keyword printer-service-type print\n ATTR keyword smi55357-driver qx-inkjet\n"
    " ATTR uri smi55357-device-uri file:///dev/null\n GROUP printer-attributes-tag\n";

void DeletePrinter(Rig& s, int id) {
    if (id)
        AsRoot(s, "Delete-Printer", "/ipp/system",
               " ATTR integer printer-id " + std::to_string(id));
}

// The first value of an attribute that ipptool displayed, 0 when it shows none.
int ShownInteger(const std::string& out, const std::string& name) {
    const std::string key = name + " (integer) = ";
    const auto at = out.find(key);
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + key.size());
}

// Makes a printer as `who`; the outcome, and the printer's id as Create-Printer answers it.
Outcome CreatePrinter(Rig& s, Who who, const std::string& name, int* id) {
    std::string out;
    const Outcome o = Ipp(s, who, "Create-Printer", "/ipp/system",
                          " ATTR name requesting-user-name mallory\n" + std::string(kCreate) +
                              " ATTR name printer-name " + name + "\n DISPLAY printer-id",
                          &out);
    if (o == Outcome::Allowed && id) *id = ShownInteger(out, "printer-id");
    return o;
}

// A printer made for an operation to delete; its name and id.
std::pair<std::string, int> Victim(Rig& s) {
    const std::string name = kVictimPrefix + std::to_string(++s.victims);
    int id = 0;
    CreatePrinter(s, Who::LocalRoot, name, &id);
    return {name, id};
}

// ---- the operations -------------------------------------------------------------------------

// What an operation needs: it is prepared, run with a credential, and then tells whether its
// change happened; the change is undone before the next credential's turn.
struct Operation {
    const char* name;
    std::function<Outcome(Rig&, Who)> run;  // prepares and runs; the outcome
    std::function<bool(Rig&)> changed;
    std::function<void(Rig&)> undo;
};

struct State {  // what the last preparation made
    int job = 0;
    std::string victim;
    int victimId = 0;
};
State gState;

const std::vector<Operation>& IppOperations() {
    static const std::vector<Operation> ops = {
        {"Pause-Printer",
         [](Rig& s, Who who) {
             AsRoot(s, "Resume-Printer", Printer("p"), "");
             return Ipp(s, who, "Pause-Printer", Printer("p"),
                        " ATTR name requesting-user-name mallory");
         },
         [](Rig& s) { return Attribute(s, "p", "printer-state") == "stopped"; },
         [](Rig& s) { AsRoot(s, "Resume-Printer", Printer("p"), ""); }},
        {"Resume-Printer",
         [](Rig& s, Who who) {
             AsRoot(s, "Pause-Printer", Printer("p"), "");
             return Ipp(s, who, "Resume-Printer", Printer("p"),
                        " ATTR name requesting-user-name mallory");
         },
         [](Rig& s) { return Attribute(s, "p", "printer-state") == "idle"; },
         [](Rig& s) { AsRoot(s, "Resume-Printer", Printer("p"), ""); }},
        {"Set-Printer-Attributes",
         [](Rig& s, Who who) {
             return Ipp(s, who, "Set-Printer-Attributes", Printer("p"),
                        " ATTR name requesting-user-name mallory\n GROUP printer-attributes-tag\n"
                        " ATTR text printer-location \"moved by the test\"");
         },
         [](Rig& s) { return Attribute(s, "p", "printer-location") == "moved by the test"; },
         [](Rig& s) {
             AsRoot(s, "Set-Printer-Attributes", Printer("p"),
                    " GROUP printer-attributes-tag\n ATTR text printer-location \"first floor\"");
         }},
        {"Cancel-Jobs",
         [](Rig& s, Who who) {
             gState.job = HeldJob(s);
             return Ipp(s, who, "Cancel-Jobs", Printer("p"),
                        " ATTR name requesting-user-name mallory");
         },
         [](Rig& s) { return JobState(s, gState.job) == kJobCanceled; },
         [](Rig& s) { AsRoot(s, "Cancel-Jobs", Printer("p"), ""); }},
        {"Cancel-Job of another user",
         [](Rig& s, Who who) {
             gState.job = HeldJob(s);
             return Ipp(s, who, "Cancel-Job", Printer("p"),
                        " ATTR name requesting-user-name mallory\n ATTR integer job-id " +
                            std::to_string(gState.job));
         },
         [](Rig& s) { return JobState(s, gState.job) == kJobCanceled; },
         [](Rig& s) { AsRoot(s, "Cancel-Jobs", Printer("p"), ""); }},
        {"Create-Printer",
         [](Rig& s, Who who) {
             gState.victim = std::string("made-by-") + Name(who);
             gState.victimId = 0;
             return CreatePrinter(s, who, gState.victim, &gState.victimId);
         },
         [](Rig& s) { return Exists(s, gState.victim); },
         [](Rig& s) { DeletePrinter(s, gState.victimId); }},
        {"Delete-Printer",
         [](Rig& s, Who who) {
             std::tie(gState.victim, gState.victimId) = Victim(s);
             return Ipp(s, who, "Delete-Printer", "/ipp/system",
                        " ATTR name requesting-user-name mallory\n ATTR integer printer-id " +
                            std::to_string(gState.victimId));
         },
         [](Rig& s) { return !Exists(s, gState.victim); },
         [](Rig& s) { DeletePrinter(s, gState.victimId); }},
    };
    return ops;
}

// ---- the servers ----------------------------------------------------------------------------

std::map<bool, std::unique_ptr<Rig>> gRigs;  // by whether the server has a password

// The servers are stopped by their ids at the end, their directories kept after a failure.
class Rigs : public ::testing::Environment {
  public:
    void TearDown() override {
        for (auto& [password, rig] : gRigs) {
            rig->server->Stop();
            if (!::testing::UnitTest::GetInstance()->Failed()) RemoveTree(rig->scratch);
        }
        gRigs.clear();
    }
};
const auto* const gRigsEnvironment = ::testing::AddGlobalTestEnvironment(new Rigs);

Rig& TheRig(bool password) {
    auto& s = gRigs[password];
    if (s) return *s;
    s = std::make_unique<Rig>();
    s->password = password;
    s->scratch = MakeScratch(password ? "access-pw" : "access-none");
    mkdir((s->scratch + "/tables").c_str(), 0755);
    MakeDocument(s->scratch, "held.jpg", k4x6, "jpeg", 20);
    s->server = std::make_unique<Server>(s->scratch, password ? "pw" : "none");
    if (!password) s->server->WithoutPassword();
    if (!s->server->Start() || !s->server->AddPrinter("p", "file:///dev/null")) {
        ADD_FAILURE() << ReadFile(s->server->log());
    }
    return *s;
}

// What each credential gets: with a password, a login is asked for over the network; without
// one, nobody may log in; on the local socket root may and other users may not.
Outcome Expected(bool password, Who who) {
    if (who == Who::LocalRoot) return Outcome::Allowed;
    if (who == Who::LocalUser) return Outcome::Forbidden;
    if (!password) return Outcome::Forbidden;
    return who == Who::Administrator ? Outcome::Allowed : Outcome::Unauthenticated;
}

struct Case {
    bool password;
    Who who;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name =
        std::string(info.param.password ? "Password_" : "NoCredentials_") + Name(info.param.who);
    for (char& c : name) c = c == '-' ? '_' : c;
    return name;
}

class IppAdministration : public ::testing::TestWithParam<Case> {};

TEST_P(IppAdministration, EveryOperationIsRefusedOrDoneAsTheCredentialAllows) {
    const Case& c = GetParam();
    if (c.who == Who::LocalUser && geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
    Rig& s = TheRig(c.password);
    ASSERT_TRUE(Exists(s, "p")) << ReadFile(s.server->log());
    const Outcome expected = Expected(c.password, c.who);
    for (const auto& op : IppOperations()) {
        const Outcome got = op.run(s, c.who);
        EXPECT_EQ(std::string(Name(got)), Name(expected)) << op.name;
        EXPECT_EQ(op.changed(s), got == Outcome::Allowed) << op.name << " " << Name(got);
        op.undo(s);
    }
}

// A printer made while the server runs answers its own printer-id, in Create-Printer's answer
// and its attributes as in Get-Printers (PAPPL 1.3 answered 0 until the next start), and is
// deleted by it.
TEST(PrinterId, APrinterMadeWhileTheServerRunsIsNamedAndDeletedByItsId) {
    Rig& s = TheRig(true);
    std::vector<int> ids;
    for (const std::string name : {"made-1", "made-2"}) {
        int id = 0;
        ASSERT_EQ(CreatePrinter(s, Who::LocalRoot, name, &id), Outcome::Allowed);
        EXPECT_GT(id, 0) << name;
        EXPECT_EQ(Attribute(s, name, "printer-id"), std::to_string(id)) << name;
        ids.push_back(id);
    }
    EXPECT_NE(ids[0], ids[1]);
    std::string listed;
    AsRoot(s, "Get-Printers", "/ipp/system",
           " ATTR keyword requested-attributes printer-id,printer-name\n DISPLAY printer-id\n"
           " DISPLAY printer-name",
           &listed);
    for (int id : ids) {
        EXPECT_NE(listed.find("printer-id (integer) = " + std::to_string(id)), std::string::npos)
            << listed;
    }
    EXPECT_EQ(listed.find("printer-id (integer) = 0\n"), std::string::npos) << listed;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(AsRoot(s, "Delete-Printer", "/ipp/system",
                         " ATTR integer printer-id " + std::to_string(ids[i])),
                  Outcome::Allowed);
        EXPECT_FALSE(Exists(s, "made-" + std::to_string(i + 1)));
    }
    EXPECT_TRUE(Exists(s, "p"));
}

// Printing, reading any job's state and cancelling one's own job need no login, however the
// server is set up.
TEST(Printing, NeedsNoLoginNorDoReadingJobsAndCancellingOnesOwn) {
    for (const bool password : {true, false}) {
        Rig& s = TheRig(password);
        const int job = HeldJob(s);
        ASSERT_GT(job, 0) << password;
        EXPECT_EQ(JobState(s, job), kJobHeld);
        for (const char* reader : {"mallory", ""}) {
            std::string out;
            EXPECT_EQ(std::string(
                          Name(Ipp(s, Who::Anonymous, "Get-Job-Attributes", Printer("p"),
                                   std::string(*reader ? " ATTR name requesting-user-name " : "") +
                                       reader + "\n ATTR integer job-id " + std::to_string(job) +
                                       "\n DISPLAY job-state\n DISPLAY job-state-reasons",
                                   &out))),
                      Name(Outcome::Allowed))
                << reader;
            EXPECT_NE(out.find("pending-held"), std::string::npos) << out;
            EXPECT_NE(out.find("job-state-reasons (keyword) = job-hold-until-specified"),
                      std::string::npos)
                << out;
        }
        EXPECT_EQ(
            std::string(Name(Ipp(s, Who::Anonymous, "Cancel-Job", Printer("p"),
                                 " ATTR name requesting-user-name alice\n ATTR integer job-id " +
                                     std::to_string(job)))),
            Name(Outcome::Allowed))
            << password;
        EXPECT_EQ(JobState(s, job), kJobCanceled) << password;
    }
}

const Case kCases[] = {
    {true, Who::Anonymous},      {true, Who::WrongPassword},  {true, Who::Administrator},
    {true, Who::LocalUser},      {true, Who::LocalRoot},      {false, Who::Anonymous},
    {false, Who::WrongPassword}, {false, Who::Administrator}, {false, Who::LocalUser},
    {false, Who::LocalRoot},
};
INSTANTIATE_TEST_SUITE_P(Credentials, IppAdministration, ::testing::ValuesIn(kCases), CaseName);

// ---- the web --------------------------------------------------------------------------------

std::vector<std::string> Headers(Who who) {
    if (who == Who::WrongPassword) return {BasicAuthorization("admin", "not-the-password")};
    if (who == Who::Administrator) return {BasicAuthorization("admin", Server::kPassword)};
    return {};
}

Outcome FromHttp(int status) {
    if (status == 200 || status == 302 || status == 303) return Outcome::Allowed;
    if (status == 401) return Outcome::Unauthenticated;
    if (status == 403) return Outcome::Forbidden;
    return Outcome::Other;
}

// The form token of a page, as the administrator sees it (a token given to the others too, so
// that nothing but the login stands in their way).
std::string Token(Rig& s, const std::string& path) {
    const HttpResponse r = Http(s.server->port(), "GET", path, {}, {}, Headers(Who::Administrator));
    return FormValue(r.body, "session");
}

bool PasswordWorks(Rig& s, const std::string& password) {
    return Http(s.server->port(), "GET", "/security", {}, {},
                {BasicAuthorization("admin", password)})
               .status == 200;
}

class WebAdministration : public ::testing::TestWithParam<Case> {};

TEST_P(WebAdministration, AdminPagesAndFormsNeedTheLogin) {
    const Case& c = GetParam();
    Rig& s = TheRig(c.password);
    const Outcome expected = Expected(c.password, c.who);
    const int port = s.server->port();
    struct Page {
        const char* path;
        bool ours;  // the application's own page, whose refusal says how to set a password
    };
    for (const Page page :
         {Page{"/security", false}, Page{"/logs", false}, Page{"/addprinter", false},
          Page{"/p/delete", false}, Page{"/p/config", false}, Page{"/p/maintenance", true},
          Page{"/p/calibration", true}, Page{"/p/stored", true}}) {
        const HttpResponse r = Http(port, "GET", page.path, {}, {}, Headers(c.who));
        EXPECT_EQ(std::string(Name(FromHttp(r.status))), Name(expected))
            << page.path << " " << r.status;
        if (!c.password && page.ours) {
            EXPECT_NE(r.body.find("admin-password-file"), std::string::npos) << page.path;
        }
    }
    if (!c.password) {
        EXPECT_NE(Http(port, "GET", "/").body.find("admin-password-file"), std::string::npos);
    }

    // PAPPL's delete form.
    const auto [victim, id] = Victim(s);
    ASSERT_TRUE(Exists(s, victim));
    const std::string path = "/" + victim + "/delete";
    const std::string token = c.password ? Token(s, path) : "0123456789abcdef";
    const HttpResponse del = Http(port, "POST", path, "session=" + token,
                                  "application/x-www-form-urlencoded", Headers(c.who));
    EXPECT_EQ(std::string(Name(FromHttp(del.status))), Name(expected)) << del.status;
    EXPECT_EQ(!Exists(s, victim), expected == Outcome::Allowed);
    DeletePrinter(s, id);

    // PAPPL's password form: without the login it changes nothing; with it, a wrong current
    // password changes nothing and the right one changes the password, until the server is
    // started again with its password file.
    auto change = [&](const std::string& from, const std::string& to,
                      const std::vector<std::string>& login) {
        const std::string form = "session=" + (c.password ? Token(s, "/security") : token) +
                                 "&old_password=" + UrlEncode(from) +
                                 "&new_password=" + UrlEncode(to) +
                                 "&new_password2=" + UrlEncode(to);
        return Http(port, "POST", "/security", form, "application/x-www-form-urlencoded", login);
    };
    const HttpResponse wrong = change("not-the-password", kNewPassword, Headers(c.who));
    EXPECT_EQ(std::string(Name(FromHttp(wrong.status))), Name(expected)) << wrong.status;
    EXPECT_FALSE(PasswordWorks(s, kNewPassword));
    const HttpResponse right = change(Server::kPassword, kNewPassword, Headers(c.who));
    EXPECT_EQ(std::string(Name(FromHttp(right.status))), Name(expected)) << right.status;
    const bool changed = expected == Outcome::Allowed;
    if (changed) {
        EXPECT_NE(wrong.body.find("Wrong old password."), std::string::npos) << wrong.body;
        EXPECT_NE(right.body.find("Password changed."), std::string::npos) << right.body;
    }
    EXPECT_EQ(PasswordWorks(s, kNewPassword), changed);
    EXPECT_EQ(PasswordWorks(s, Server::kPassword), c.password && !changed);
    if (changed) {
        s.server->Stop();
        ASSERT_TRUE(s.server->Start()) << ReadFile(s.server->log());
        EXPECT_TRUE(PasswordWorks(s, Server::kPassword));
        EXPECT_FALSE(PasswordWorks(s, kNewPassword));
        EXPECT_TRUE(Exists(s, "p"));
    }
}

const Case kWebCases[] = {
    {true, Who::Anonymous},  {true, Who::WrongPassword},  {true, Who::Administrator},
    {false, Who::Anonymous}, {false, Who::WrongPassword}, {false, Who::Administrator},
};
INSTANTIATE_TEST_SUITE_P(Credentials, WebAdministration, ::testing::ValuesIn(kWebCases), CaseName);

// The calibration page of a server whose table directory holds no table file says why its
// list is empty.
TEST(CalibrationPage, SaysWhyItHasNoTableFile) {
    Rig& s = TheRig(true);
    const HttpResponse r =
        Http(s.server->port(), "GET", "/p/calibration", {}, {}, Headers(Who::Administrator));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("id=\"no-tables\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(s.scratch + "/tables"), std::string::npos) << r.body;
}

// No secret reaches the log or the saved state: neither the password nor its Basic encoding.
TEST(AccessLog, HoldsNoPassword) {
    Rig& s = TheRig(true);
    Http(s.server->port(), "GET", "/security", {}, {}, Headers(Who::Administrator));
    Http(s.server->port(), "GET", "/security", {}, {}, Headers(Who::WrongPassword));
    std::string log = ReadFile(s.server->log());  // and every file of the spool directory
    for (const auto& f : ListDir(s.scratch + "/spool")) log += ReadFile(s.scratch + "/spool/" + f);
    const std::string basic = BasicAuthorization("admin", Server::kPassword);
    EXPECT_EQ(log.find(Server::kPassword), std::string::npos);
    EXPECT_EQ(log.find(basic.substr(basic.rfind(' ') + 1)), std::string::npos);
    EXPECT_EQ(log.find("not-the-password"), std::string::npos);
}

}  // namespace
}  // namespace qxtest
