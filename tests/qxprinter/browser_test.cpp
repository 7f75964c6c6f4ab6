// The printer application's pages in a real browser: headless Chromium driven through its
// WebDriver (chromedriver) opens the status page, then the maintenance page with the
// administrator's login, presses the nozzle-check button, and the printer's device receives the
// block.
// With QX_SCREENSHOT=FILE the maintenance page is saved there as a PNG.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "harness.h"

namespace qxtest {
namespace {

using nlohmann::json;

// Limit for chromedriver to open its port; kPageWait below bounds a single Find, not the whole
// test.
constexpr milliseconds kDriverStart(20000);
constexpr milliseconds kPageWait(15000);
// The WebDriver standard's fixed key for an element reference: a reply that found an element holds
// its id under this key.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Drives one browser session over HTTP. Open has to succeed first, since the other requests put
// session_ into their path.
class WebDriver {
  public:
    explicit WebDriver(int port) : port_(port) {}

    // Returns the reply's "value" member, or an empty object when the body is not JSON or has no
    // such member. The HTTP status is not looked at: a WebDriver error also arrives as a "value"
    // object, so callers test for the key or type they expect.
    json Call(const std::string& method, const std::string& path,
              const json& body = json::object()) {
        HttpResponse r = Http(port_, method, path, method == "GET" ? std::string() : body.dump(),
                              method == "GET" ? std::string() : "application/json");
        // With false as the third argument a malformed body gives a discarded value instead of an
        // exception.
        json answer = json::parse(r.body, nullptr, false);
        if (answer.is_discarded()) return json::object();
        return answer.contains("value") ? answer["value"] : json::object();
    }

    bool Open(const std::string& profile) {
        json args = {"--headless",
                     "--disable-gpu",
                     "--disable-quic",
                     "--no-first-run",
                     "--disable-background-networking",
                     "--disable-component-update",
                     "--disable-sync",
                     "--window-size=1100,900",
                     "--user-data-dir=" + profile};
        if (geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses root otherwise
        // nlohmann::json turns a braced list into an object only if each element is a pair
        // starting with a string, so the nesting of braces matters here; args above, a list of
        // plain strings, becomes an array.
        json caps = {
            {"capabilities",
             {{"alwaysMatch",
               {{"browserName", "chrome"},
                {"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}}}}}};
        json v = Call("POST", "/session", caps);
        // A refused session has no sessionId, which leaves session_ empty and makes Open return
        // false.
        if (v.contains("sessionId")) session_ = v["sessionId"].get<std::string>();
        return !session_.empty();
    }

    void Close() {
        if (!session_.empty()) Call("DELETE", "/session/" + session_);
        // Clearing the id makes a second Close do nothing.
        session_.clear();
    }

    // The outcome is dropped; a page that failed to load shows up as an empty result from the next
    // Find.
    void Go(const std::string& url) { Call("POST", S("/url"), {{"url", url}}); }

    // The element a CSS selector finds, waiting for the page to show it; "" if none came.
    std::string Find(const std::string& css) {
        const auto end = std::chrono::steady_clock::now() + kPageWait;
        while (std::chrono::steady_clock::now() < end) {
            // A miss is answered with an error object that lacks the element key, so the loop asks
            // again after 100 ms until kPageWait has passed.
            json v = Call("POST", S("/element"), {{"using", "css selector"}, {"value", css}});
            if (v.contains(kElementKey)) return v[kElementKey].get<std::string>();
            std::this_thread::sleep_for(milliseconds(100));
        }
        return {};
    }

    std::string Text(const std::string& element) {
        json v = Call("GET", S("/element/" + element + "/text"));
        // An error reply is an object, not a string, so "" can mean either no text or a failed
        // request.
        return v.is_string() ? v.get<std::string>() : std::string();
    }
    void Click(const std::string& element) { Call("POST", S("/element/" + element + "/click")); }
    void Type(const std::string& element, const std::string& text) {
        Call("POST", S("/element/" + element + "/value"), {{"text", text}});
    }
    std::string Title() {
        json v = Call("GET", S("/title"));
        return v.is_string() ? v.get<std::string>() : std::string();
    }
    std::string ScreenshotBase64() {
        json v = Call("GET", S("/screenshot"));
        return v.is_string() ? v.get<std::string>() : std::string();
    }

  private:
    // With session_ "abc", the tail "/url" gives "/session/abc/url".
    std::string S(const std::string& tail) const { return "/session/" + session_ + tail; }
    int port_;
    std::string session_;
};

std::string Base64Decode(const std::string& in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int bits = 0, acc = 0;
    for (char c : in) {
        const int v = value(c);
        // Padding and line breaks carry no bits: "TQ==" yields 12 bits, giving "M", and the 4 left
        // over are dropped.
        if (v < 0) continue;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

TEST(Browser, PressingNozzleCheckSendsTheBlockToTheDevice) {
    if (!Found("chromedriver") || access("/usr/bin/chromium", X_OK) != 0) {
        GTEST_SKIP() << "Chromium and its driver are not installed (scripts/deps browser)";
    }
    const std::string scratch = MakeScratch("browser");
    const std::string out = scratch + "/out";
    mkdir(out.c_str(), 0755);
    Server server(scratch, "web");
    ASSERT_TRUE(server.Start()) << ReadFile(server.log());
    ASSERT_TRUE(server.AddPrinter("web", "file://" + out));

    const int driverPort = FreePort();
    Process driver({"chromedriver", "--port=" + std::to_string(driverPort)},
                   scratch + "/driver.log");
    ASSERT_TRUE(WaitForPort(driverPort, kDriverStart)) << ReadFile(scratch + "/driver.log");
    WebDriver web(driverPort);
    ASSERT_TRUE(web.Open(scratch + "/profile")) << ReadFile(scratch + "/driver.log");

    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    web.Go(base + "/web/qxstatus");
    const std::string state = web.Find("#state");
    ASSERT_FALSE(state.empty()) << web.Title();
    EXPECT_EQ(web.Text(state), "idle");

    // The maintenance page asks for the login before it shows its buttons; the browser logs
    // in with the credentials of the address and keeps them for the press.
    const std::string login = "http://admin:" + UrlEncode(Server::kPassword) +
                              "@127.0.0.1:" + std::to_string(server.port());
    web.Go(login + "/web/maintenance");
    const std::string button = web.Find("#nozzle-check");
    ASSERT_FALSE(button.empty()) << web.Title();
    // Shows that opening the page sent nothing, so the file found later comes from the click.
    EXPECT_TRUE(ListDir(out).empty());
    web.Click(button);
    // Waiting for the result also orders the test: the directory is listed just once afterwards,
    // without a retry.
    const std::string result = web.Find("#result");
    ASSERT_FALSE(result.empty()) << web.Title();
    EXPECT_EQ(web.Text(result), "Sent: nozzle-check.");

    const auto files = ListDir(out);
    // Must be an ASSERT, because files[0] is read below.
    ASSERT_EQ(files.size(), 1u);
    const std::string reference = scratch + "/reference.prn";
    // The expected bytes come from the command-line tool's own nozzle check, so the test holds no
    // copy of them.
    ASSERT_EQ(qxtest::Run({QxToolPath(), "maintenance", "nozzle-check", "-o", reference},
                          scratch + "/ref.log", milliseconds(30000)),
              0);
    EXPECT_EQ(ReadFile(out + "/" + files[0]), ReadFile(reference));

    if (const char* shot = std::getenv("QX_SCREENSHOT")) {
        WriteFile(shot, Base64Decode(web.ScreenshotBase64()));
    }
    // The session ends while chromedriver can still answer the request; only then are the driver
    // and the server stopped.
    web.Close();
    driver.Stop();
    server.Stop();
    // After a failure the logs and the printed file stay for inspection.
    if (!HasFailure()) RemoveTree(scratch);
}

}  // namespace
}  // namespace qxtest
