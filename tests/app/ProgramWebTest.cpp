// The web API and the start page of the program as shipped, against the reader simulator:
// curl, a websocket client on the status socket and a headless browser on port 8088, the
// real hub and reader manager behind them, the configuration in the build's root prefix.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "llrp/LLRPProtocol.h"
#include "settings/OperationMode.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::ChildProcess;
using test_support::eventually;
using test_support::portFree;

namespace {

struct Answer {
    int status = 0;
    std::string body;
};

std::string fileText(const std::string& path) {
    std::string text;
    GLOBAL::readWholeFile(path, text);
    return text;
}

class ProgramWebTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!portFree(kReaderPort) || !portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        e2e::useDefaultConfiguration();
        // The start page of the repository, where the reader's web interface lies.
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
        // A login succeeds once the program holds its context; the raw TCP server opens
        // after the start-up configuration was saved.
        ASSERT_TRUE(eventually([&] { return login(); }, 20000)) << program->output() << program->errors();
        ASSERT_TRUE(e2e::connectRaw(20000)) << program->output();
        ASSERT_TRUE(GLOBAL::fileExists(GLOBAL::CONFIG_SHADOW_FILE_PATH));
    }
    void TearDown() override {
        program.reset();
        if (reader) reader->stop();
    }

    Answer request(const std::string& method, const std::string& path, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv{"curl", "--silent", "--max-time", "10", "--output", folder.file("body"),
                                      "--write-out", "%{http_code}", "--request", method,
                                      "--header", "X-Auth-Token: " + token};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("http://127.0.0.1:" + std::to_string(kWebPort) + path);
        std::remove(folder.file("body").c_str());
        ChildProcess curl(argv);
        std::string printed;
        curl.finish(printed);
        return {std::atoi(printed.c_str()), fileText(folder.file("body"))};
    }
    bool login() {
        const Answer answer = request("POST", "/api/v1/login", {"--data-binary", "tavelin"});
        if (answer.status != 200 || answer.body.size() != 64) return false;
        token = answer.body;
        return true;
    }
    Answer postConfig(const std::string& json) { return request("POST", "/api/v1/config", {"--data-binary", json}); }

    // A websocket client on the status socket (python3-websockets).
    static std::unique_ptr<ChildProcess> statusClient() { return websocketClient("/api/v1/ws/status"); }
    // A websocket client on `route`, with ws_peer.py's client options `extra`.
    static std::unique_ptr<ChildProcess> websocketClient(const std::string& route,
                                                         const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv{"/usr/bin/python3", std::string(TAVELIN_SOURCE_DIR) + "/tests/outputs/ws_peer.py",
                                      "client", "ws://127.0.0.1:" + std::to_string(kWebPort) + route};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(argv);
    }
    // A client on `route` that got in; a route being registered refuses the first tries.
    static std::unique_ptr<ChildProcess> openClient(const std::string& route,
                                                    const std::vector<std::string>& extra = {}) {
        std::unique_ptr<ChildProcess> client;
        const bool opened = eventually(
            [&] {
                client = websocketClient(route, extra);
                return client->readLine(5000) == "open";
            },
            15000);
        return opened ? std::move(client) : nullptr;
    }
    void switchWebsocketServer(bool enabled) {
        const Answer answer =
            postConfig(std::string("{\"data_output\":{\"websocket_server_enabled\":") + (enabled ? "true" : "false") + "}}");
        ASSERT_EQ(answer.status, 201) << answer.body;
    }
    // The next line of `client` that starts with `prefix`; empty when none came in time.
    static std::string nextLine(ChildProcess& client, const std::string& prefix, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            const std::string line = client.readLine(static_cast<int>(std::max<long long>(left, 1)));
            if (line.rfind(prefix, 0) == 0) return line;
            if (line.empty()) break;
        }
        return {};
    }

    test_support::TempFolder folder{"tavelin-web-e2e"};
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    std::string token;
};

TEST_F(ProgramWebTest, AChangedSettingIsCheckedAppliedSavedAndReadBack) {
    const Answer before = request("GET", "/api/v1/config");
    ASSERT_EQ(before.status, 200);
    ASSERT_EQ(before.body.find("pool.example.org"), std::string::npos);
    const Answer posted = postConfig("{\"system\":{\"ntp_server1\":\"pool.example.org\"}}");
    EXPECT_EQ(posted.status, 201) << posted.body;
    // The manager saves what it applied, main file and shadow copy alike.
    ASSERT_TRUE(eventually([] { return fileText(GLOBAL::CONFIG_FILE_PATH).find("pool.example.org") != std::string::npos; },
                           10000))
        << fileText(GLOBAL::CONFIG_FILE_PATH);
    EXPECT_TRUE(eventually(
        [] { return fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH) == fileText(GLOBAL::CONFIG_FILE_PATH); }, 10000));
    const Answer after = request("GET", "/api/v1/config");
    EXPECT_EQ(after.status, 200);
    EXPECT_NE(after.body.find("\"ntp_server1\":\"pool.example.org\""), std::string::npos) << after.body;
    EXPECT_EQ(program->waitForExit(0), -1) << program->errors();
}

TEST_F(ProgramWebTest, AConfigurationThatFailsTheCheckIsRefusedAndNothingChanges) {
    const std::string main = fileText(GLOBAL::CONFIG_FILE_PATH);
    const std::string shadow = fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH);
    ASSERT_NE(main.find("14150"), std::string::npos);
    auto client = statusClient();
    ASSERT_EQ(client->readLine(10000), "open");
    // The refusal comes as a push on the status socket; a push made before the server has
    // taken the new client in is lost, so the (harmless) refused change is sent until its
    // refusal is seen.
    std::string refusal;
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_EQ(postConfig("{\"system\":{\"tcpip\":{\"port\":80}}}").status, 201);
            refusal = nextLine(*client, "message {\"error\":\"TCP port error\",", 2000);
            return !refusal.empty();
        },
        15000));
    EXPECT_EQ(refusal,
              "message {\"error\":\"TCP port error\",\"status\":\"\",\"communication_status\":\"\",\"mqttStatus\":\"\"}");
    // Then the context in force, to put the browser's form back.
    const std::string restored =
        nextLine(*client, "message {\"error\":\"\",\"status\":\"\",\"configuration\":", 5000);
    EXPECT_NE(restored.find("\"port\":14150"), std::string::npos) << restored;
    EXPECT_EQ(fileText(GLOBAL::CONFIG_FILE_PATH), main);
    EXPECT_EQ(fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH), shadow);
    const Answer after = request("GET", "/api/v1/config");
    EXPECT_NE(after.body.find("\"port\":14150"), std::string::npos) << after.body;
    EXPECT_EQ(after.body.find("\"port\":80"), std::string::npos) << after.body;
    // The raw TCP server stays where it was.
    EXPECT_TRUE(e2e::connectRaw(5000));
}

TEST_F(ProgramWebTest, SwitchingTheOperatingModeReconfiguresTheReaderAndIsSaved) {
    const int mode = GLOBAL::UHF_PORTAL;
    const Answer switched = request("GET", "/api/v1/operating/mode?param=" + std::to_string(mode));
    EXPECT_EQ(switched.status, 200) << switched.body;
    EXPECT_NE(switched.body.find("\"operating_mode\":" + std::to_string(mode)), std::string::npos) << switched.body;
    const std::string stored = "<current_operation_mode>" + std::to_string(mode) + "</current_operation_mode>";
    ASSERT_TRUE(eventually([&] { return fileText(GLOBAL::CONFIG_FILE_PATH).find(stored) != std::string::npos; }, 15000))
        << program->output() << program->errors();
    // The reader now holds the new mode's ROSpec.
    const auto portalSpec = LLRP_Subsystem::rospecIdOf(mode);
    EXPECT_TRUE(eventually([&] { return reader->rospecStates().count(portalSpec) == 1; }, 10000));
    EXPECT_NE(request("GET", "/api/v1/config").body.find("\"operating_mode\":" + std::to_string(mode)),
              std::string::npos);
}

// civetweb calls a websocket route's handler until its last client has closed: the handlers
// outlive their routes, the outputs and the stop, whatever the clients do.
TEST_F(ProgramWebTest, ASigtermWithAClientOnEveryWebsocketRouteEndsTheProgramCleanly) {
    switchWebsocketServer(true);
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (const char* route : {"/api/v1/ws/status", "/websocket", "/api/v1/ws/epc-stream"}) {
        SCOPED_TRACE(route);
        clients.push_back(openClient(route));
        ASSERT_TRUE(clients.back()) << program->output();
    }
    ASSERT_TRUE(program->signal(SIGTERM));
    EXPECT_EQ(program->waitForExit(5000), 0) << program->output() << program->errors();
    for (auto& client : clients) {
        EXPECT_EQ(nextLine(*client, "closed ", 5000).rfind("closed ", 0), 0u);
    }
}

TEST_F(ProgramWebTest, AWebsocketServerOutputSwitchedOffUnderItsClientClosesItAndKeepsRunning) {
    // The status socket and the live-read stream keep their clients through every change.
    auto status = openClient("/api/v1/ws/status");
    auto stream = openClient("/api/v1/ws/epc-stream");
    ASSERT_TRUE(status && stream);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        switchWebsocketServer(true);
        auto client = openClient("/websocket");
        ASSERT_TRUE(client) << program->output();
        switchWebsocketServer(false);
        // Told with a normal close instead of being left open and silent.
        EXPECT_EQ(nextLine(*client, "closed ", 10000), "closed 1000");
        ASSERT_EQ(program->waitForExit(0), -1) << program->output() << program->errors();
    }
    // Clients that vanish without a close, on routes whose handlers have seen many changes.
    status.reset();
    stream.reset();
    EXPECT_TRUE(openClient("/api/v1/ws/status"));
    EXPECT_TRUE(login());
    EXPECT_EQ(program->waitForExit(0), -1) << program->output() << program->errors();
}

TEST_F(ProgramWebTest, AClientsCloseIsAnsweredOnEveryWebsocketRoute) {
    switchWebsocketServer(true);
    for (const char* route : {"/api/v1/ws/status", "/websocket", "/api/v1/ws/epc-stream"}) {
        SCOPED_TRACE(route);
        auto client = openClient(route, {"--close"});
        ASSERT_TRUE(client);
        EXPECT_EQ(client->readLine(5000), "closed 1000");
    }
}

TEST_F(ProgramWebTest, CommandsOnTheWebsocketServerOutputTakeTheRawTcpLineEnds) {
    switchWebsocketServer(true);
    // Each frame's last command decides: the third only starts reading when both of its
    // lines were taken.
    for (const char* command : {"*d\r\n", "*i\r", "*i\r\n*d\n"}) {
        const bool reading = std::string(command).find("*d") != std::string::npos;
        auto client = openClient("/websocket", {"--send", command});
        ASSERT_TRUE(client);
        EXPECT_TRUE(eventually(
            [&] {
                return request("GET", "/api/v1/status").body.find(reading ? "\"reading\":true" : "\"reading\":false") !=
                       std::string::npos;
            },
            10000))
            << command;
    }
}

// The page a browser gets for the start address and for a route of its own (which the
// server answers with the start page), rendered by headless Chromium into a screenshot.
TEST_F(ProgramWebTest, TheStartPageRendersInAHeadlessBrowser) {
    for (const char* path : {"/", "/settings/network"}) {
        SCOPED_TRACE(path);
        const std::string picture = folder.file("start.png");
        std::remove(picture.c_str());
        std::vector<std::string> argv{"chromium", "--headless", "--disable-gpu", "--hide-scrollbars",
                                      "--user-data-dir=" + folder.file("profile"), "--screenshot=" + picture,
                                      "--window-size=800,600"};
        // Chromium refuses to run as root inside its sandbox.
        if (::geteuid() == 0) argv.push_back("--no-sandbox");
        argv.push_back("http://127.0.0.1:" + std::to_string(kWebPort) + path);
        ChildProcess browser(argv);
        ASSERT_TRUE(browser.isStarted()) << "chromium is not installed (scripts/install-deps.sh installs it)";
        std::string printed;
        EXPECT_EQ(browser.finish(printed), 0) << printed;
        ASSERT_TRUE(GLOBAL::fileExists(picture)) << printed;
        // A real picture of the page's size, not blank, with the page's header colour in it.
        ChildProcess check({"/usr/bin/python3", std::string(TAVELIN_SOURCE_DIR) + "/tests/app/png_check.py", picture,
                            "800", "600", "1f5f8b"});
        std::string verdict;
        EXPECT_EQ(check.finish(verdict), 0) << verdict;
        EXPECT_EQ(verdict.rfind("ok 800x600 ", 0), 0u) << verdict;
    }
}

}  // namespace
