// A path under /api/ names one route or none. The program as shipped, against the reader
// simulator and the fake reader shell, asked over HTTP (8088) and HTTPS (8443) with paths
// sent as written: forms that the server's decoding and normalising would turn into a
// route's path (empty and dot segments, encoded slashes, backslashes) are answered 404 with
// the JSON body naming the path as sent, and the route never runs: the shell is told no
// reboot, the stored configuration stays as it was, no websocket opens.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/FakeShell.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"
#include "tests/support/WebApiByCurl.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::eventually;
using test_support::portFree;

namespace {

using Answer = test_support::WebAnswer;
using test_support::fileText;

constexpr int kSecureWebPort = 8443;

const std::string kNoRoute = "No route of the web API serves this path";

// A change the factory configuration does not hold: what a route that ran would store.
const std::string kChange = R"({"system":{"syslog":{"logging_level":4}}})";

struct Scheme {
    const char* name;
    int port;
};
const Scheme kSchemes[] = {{"http", kWebPort}, {"https", kSecureWebPort}};

class ProgramApiPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!portFree(kReaderPort) || !portFree(kWebPort) || !portFree(kSecureWebPort)) {
            GTEST_SKIP() << "ports 5084, 8088 and 8443 are in use on this machine";
        }
        e2e::useDefaultConfiguration();
        // The web interface's start page, which paths outside /api/ are answered with.
        std::filesystem::create_directories(GLOBAL::WEB_ROOT_PATH);
        std::filesystem::copy_file(std::string(TAVELIN_SOURCE_DIR) + "/web/ui/index.html", GLOBAL::WEB_INDEX_PATH,
                                   std::filesystem::copy_options::overwrite_existing);
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM, "", true);
        ASSERT_TRUE(program->isStarted());
        ASSERT_TRUE(eventually([&] { return test_support::logInTo(kWebPort, token); }, test_support::kHangBoundMs))
            << program->output() << program->errors();
        // The raw TCP server opens once the start-up configuration is stored.
        ASSERT_TRUE(e2e::connectRaw(20000)) << program->output();
        ASSERT_TRUE(GLOBAL::fileExists(GLOBAL::CONFIG_FILE_PATH));
        shell = std::make_unique<test_support::FakeShell>(GLOBAL::RSHELL_PATH);
        ASSERT_TRUE(shell->installed()) << shell->error();
    }
    void TearDown() override {
        program.reset();
        if (reader) reader->stop();
    }

    // `path` sent as written, over `scheme`, with the session's token or without one.
    Answer send(const Scheme& scheme, bool withLogin, const std::string& method, const std::string& path,
                std::vector<std::string> extra = {}) const {
        extra.insert(extra.begin(), "--path-as-is");
        if (std::string(scheme.name) == "https") {
            extra.insert(extra.end(), {"--scheme", "https"});
        }
        return test_support::curlRequest(scheme.port, withLogin ? token : std::string(), method, path, extra,
                                         test_support::kCurlHangBoundSeconds);
    }
    long reboots() const {
        const auto commands = shell->commands();
        return std::count(commands.begin(), commands.end(), std::string("reboot"));
    }

    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    std::unique_ptr<test_support::FakeShell> shell;
    std::string token;
};

// The 404 of a path no route serves: JSON naming the path as it was sent.
void expectNoRoute(const Answer& answer, const std::string& path) {
    std::string named;
    for (const char c : path) {
        named += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    EXPECT_EQ(answer.status, 404) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << answer.headers;
    EXPECT_EQ(answer.body, "{\"field\":\"(path)\",\"path\":\"" + named + "\",\"error\":\"" + kNoRoute + "\"}");
}

// Every form, every method, both schemes, with and without the login: 404 naming the path,
// and nothing ran. Each form is one the server turns into a route's own path once it has
// decoded it and taken out its empty and dot segments.
TEST_F(ProgramApiPathsTest, PathsThatOnlyBecomeARoutesPathAre404AndRunNothing) {
    const char* const rebootForms[] = {
        "/api/v1/command/reboot//",
        "/api/v1/command/reboot%2F",
        "/api/v1/command/reboot%2f",
        "/api/v1/status/../command/reboot",
        "/api/v1/status/%2E%2E/command/reboot",
        "/api/v1/status/.%2e/command/reboot",
        "/api/v1/./command/reboot",
        "/api/v1/%2e/command/reboot",
        "/api/v1/command/reboot/.",
        "/api//v1/command/reboot",
        "/api/v1/command%2Freboot",
        "/api/v1/command%5Creboot",
        "/api/v1/command\\reboot",
        "//api/v1/command/reboot",
        "/web/../api/v1/command/reboot",
        "/%2E%2E/api/v1/command/reboot",
    };
    const char* const configForms[] = {"/api//v1/config", "/api/v1/config//", "/api/v1/x/../config", "/api/v1/config%2F"};
    const std::string stored = fileText(GLOBAL::CONFIG_FILE_PATH);

    for (const Scheme& scheme : kSchemes) {
        for (const bool withLogin : {true, false}) {
            for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
                for (const char* path : rebootForms) {
                    SCOPED_TRACE(std::string(scheme.name) + " " + method + " " + path + (withLogin ? " with login" : ""));
                    expectNoRoute(send(scheme, withLogin, method, path), path);
                }
            }
            for (const char* path : configForms) {
                SCOPED_TRACE(std::string(scheme.name) + " POST " + path + (withLogin ? " with login" : ""));
                expectNoRoute(send(scheme, withLogin, "POST", path, {"--data-binary", kChange}), path);
            }
            // A websocket handshake on a form of the status socket's and the live read's path.
            for (const char* path : {"/api/v1/ws//status", "/api/v1/ws/status/./", "/api/v1/ws%2Fstatus",
                                     "/api/v1/x/../ws/epc-stream", "/api/v1/ws/epc-stream%2F"}) {
                SCOPED_TRACE(std::string(scheme.name) + " upgrade " + path + (withLogin ? " with login" : ""));
                expectNoRoute(send(scheme, withLogin, "GET", path,
                                   {"--header", "Upgrade: websocket", "--header", "Connection: Upgrade", "--header",
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "--header",
                                    "Sec-WebSocket-Version: 13"}),
                              path);
            }
        }
    }
    EXPECT_EQ(fileText(GLOBAL::CONFIG_FILE_PATH), stored);

    // The route's own path, with its one trailing slash, still runs it; the shell carries
    // out the commands in the order taken, so once this reboot is done any earlier one
    // would have been too.
    const Answer reboot = send(kSchemes[0], true, "GET", "/api/v1/command/reboot/");
    EXPECT_EQ(reboot.body, "{\"success\":true}");
    EXPECT_TRUE(eventually([&] { return reboots() >= 1; }, test_support::kHangBoundMs));
    EXPECT_EQ(reboots(), 1);
    const Answer change = send(kSchemes[1], true, "POST", "/api/v1/config/", {"--data-binary", kChange});
    EXPECT_EQ(change.status, 201) << change.body;
    EXPECT_NE(fileText(GLOBAL::CONFIG_FILE_PATH), stored) << "the change the forms sent is no change";
}

// The everyday forms are left as they were: a route's path with one trailing slash, with a
// query string, with percent-encoded query values (slashes and dots there are the value's),
// and percent-encoded letters in the path, which name the same path.
TEST_F(ProgramApiPathsTest, EverydayFormsOfARoutesPathStillReachIt) {
    struct Row {
        const char* path;
        int status;
        const char* bodyPart;
    };
    const Row rows[] = {
        {"/api/v1/status", 200, "{"},
        {"/api/v1/status/", 200, "{"},
        {"/api/v1/status?x=1&y=/../%2F//", 200, "{"},
        {"/api/v1/%73tatus", 200, "{"},
        {"/api/v1/operating/mode?param=%2F..%2F", 400, R"("error":"not an operating mode's number: /../")"},
        {"/api/v1/operating/mode/?param=%31", 200, R"("operating_mode":1)"},
        {"/api/v1/statusx", 404, kNoRoute.c_str()},
    };
    for (const Scheme& scheme : kSchemes) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(scheme.name) + " " + row.path);
            const Answer answer = send(scheme, true, "GET", row.path);
            EXPECT_EQ(answer.status, row.status) << answer.body;
            EXPECT_NE(answer.body.find(row.bodyPart), std::string::npos) << answer.body;
        }
    }
    // Outside /api/ the web interface's start page, whatever the form; dot segments never
    // climb out of its folder.
    const std::string startPage = fileText(GLOBAL::WEB_INDEX_PATH);
    ASSERT_FALSE(startPage.empty());
    for (const char* path : {"/some/page", "//some//page", "/some/../other/./page", "/../../../../etc/passwd",
                             "/%2e%2e/%2E%2E/%2e%2e/%2e%2e/etc/passwd", "/..%2F..%2F..%2F..%2Fetc%2Fpasswd"}) {
        SCOPED_TRACE(path);
        const Answer page = send(kSchemes[0], true, "GET", path);
        EXPECT_EQ(page.status, 200) << page.body;
        EXPECT_EQ(page.header("Content-Type"), "text/html") << page.headers;
        EXPECT_EQ(page.body, startPage);
    }
}

}  // namespace
