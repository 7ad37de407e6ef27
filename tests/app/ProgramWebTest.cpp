// The web API and the start page of the program as shipped, against the reader simulator:
// libcurl, a websocket client on the status socket and a headless browser on port 8088, the
// real hub and reader manager behind them, the configuration in the build's root prefix.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "llrp/LLRPProtocol.h"
#include "settings/OperationMode.h"
#include "sim/FakeReaderShell.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConfigurationText.h"
#include "tests/support/DocsExamples.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/FullConfigurationFolder.h"
#include "tests/support/WebApiByCurl.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"
#include "webserver/HttpExchange.h"
#include "web/PasswordDigest.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::ChildProcess;
using test_support::withoutClock;
using test_support::eventually;
using test_support::portFree;

namespace {

using Answer = test_support::WebAnswer;
using test_support::fileText;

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
        ASSERT_TRUE(eventually([&] { return login(); }, test_support::kHangBoundMs)) << program->output() << program->errors();
        ASSERT_TRUE(e2e::connectRaw(20000)) << program->output();
        ASSERT_TRUE(GLOBAL::fileExists(GLOBAL::CONFIG_SHADOW_FILE_PATH));
    }
    void TearDown() override {
        program.reset();
        if (reader) reader->stop();
    }

    // Safe from several threads at once: each request is an easy handle of its own.
    Answer request(const std::string& method, const std::string& path, const std::vector<std::string>& extra = {}) {
        return test_support::curlRequest(kWebPort, token, method, path, extra, test_support::kCurlHangBoundSeconds);
    }
    bool login() { return test_support::logInTo(kWebPort, token); }
    Answer postConfig(const std::string& json) { return request("POST", "/api/v1/config", {"--data-binary", json}); }

    // A websocket client on the status socket (python3-websockets).
    static std::unique_ptr<ChildProcess> statusClient() { return websocketClient("/api/v1/ws/status"); }
    // A websocket client on `route`, with ws_peer.py's client options `extra`.
    static std::unique_ptr<ChildProcess> websocketClient(const std::string& route,
                                                         const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv{test_support::kPython, std::string(TAVELIN_SOURCE_DIR) + "/tests/outputs/ws_peer.py",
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
                // A refused handshake ends the client at once; only a hang waits this long.
                return client->readLine(test_support::kHelperWaitMs) == "open";
            },
            test_support::kHelperWaitMs);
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

// Scripts that send their request whole and then end their sending side (`nc -N`, socat): a
// network query and a change are each answered on their connection, and every change
// answered 201 is the one GET shows afterwards.
TEST_F(ProgramWebTest, ClientsThatHalfCloseAfterTheirRequestAreAnswered) {
    const auto head = [&](const std::string& method, const std::string& path) {
        return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-Token: " + token + "\r\n";
    };
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "half-closed-" + std::to_string(round);
        const std::string change = R"({"data_output":{"format":{},"reader_name":")" + name + R"("}})";
        const std::pair<std::string, int> requests[] = {
            {head("GET", "/api/v1/command/get-network-config") + "\r\n", 200},
            {head("POST", "/api/v1/config") + "Content-Type: application/json\r\nContent-Length: " +
                 std::to_string(change.size()) + "\r\n\r\n" + change,
             201},
        };
        for (const auto& [text, status] : requests) {
            test_support::TcpClient client(kWebPort);
            ASSERT_TRUE(client.isConnected());
            client.write(text);
            ASSERT_TRUE(client.halfClose());
            const std::string answer = client.readAll(test_support::kHangBoundMs);
            EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0), 0u) << "answered: \"" << answer << "\"";
        }
        const Answer shown = request("GET", "/api/v1/config");
        EXPECT_NE(shown.body.find("\"reader_name\":\"" + name + "\""), std::string::npos) << shown.body;
    }
}

TEST_F(ProgramWebTest, AConfigurationThatFailsTheCheckIsRefusedAndNothingChanges) {
    const std::string main = fileText(GLOBAL::CONFIG_FILE_PATH);
    const std::string shadow = fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH);
    ASSERT_NE(main.find("14150"), std::string::npos);
    auto client = statusClient();
    ASSERT_EQ(client->readLine(test_support::kHelperWaitMs), "open");
    // The refusal comes as a push on the status socket; a push made before the server has
    // taken the new client in is lost, so the (harmless) refused change is sent until its
    // refusal is seen.
    std::string refusal;
    ASSERT_TRUE(eventually(
        [&] {
            const Answer refused = postConfig("{\"system\":{\"tcpip\":{\"port\":80}}}");
            EXPECT_EQ(refused.status, 400);
            EXPECT_EQ(refused.body, "{\"field\":\"system.tcpip.port\",\"error\":\"TCP port error (1024 to 65535)\"}");
            refusal = nextLine(*client, "message {\"error\":\"TCP port error (1024 to 65535)\",", 2000);
            return !refusal.empty();
        },
        15000));
    EXPECT_EQ(refusal,
              "message {\"error\":\"TCP port error (1024 to 65535)\",\"status\":\"\",\"communication_status\":\"\",\"mqttStatus\":\"\"}");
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
    ASSERT_TRUE(eventually([&] { return fileText(GLOBAL::CONFIG_FILE_PATH).find(stored) != std::string::npos; }, test_support::kHangBoundMs))
        << program->output() << program->errors();
    // The reader now holds the new mode's ROSpec.
    const auto portalSpec = LLRP_Subsystem::rospecIdOf(mode);
    EXPECT_TRUE(eventually([&] { return reader->rospecStates().count(portalSpec) == 1; }, test_support::kHangBoundMs));
    EXPECT_NE(request("GET", "/api/v1/config").body.find("\"operating_mode\":" + std::to_string(mode)),
              std::string::npos);
}

// The server calls a websocket route's handler until its last client has closed: the handlers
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
    // Each is told that the server goes away (1001) in a close frame before its connection
    // ends; a connection cut without one shows as 1006.
    for (auto& client : clients) {
        EXPECT_EQ(nextLine(*client, "closed ", 5000), "closed 1001");
    }
}

// A masked client ping with the largest payload a control frame may carry.
std::string pingFrame() {
    const std::string payload(125, 'p');
    std::string frame{static_cast<char>(0x80 | Web::kOpcodePing), static_cast<char>(0x80 | payload.size())};
    const char mask[4] = {0x5a, 0x11, 0x7e, 0x42};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// A raw websocket client on `route` (no Origin, as a script connects) whose receive buffer
// is small: after the handshake it never reads, so the server's answers pile up on its side.
std::unique_ptr<test_support::TcpClient> rawWebsocketClient(const std::string& route) {
    auto client = std::make_unique<test_support::TcpClient>(kWebPort, 4096);
    if (!client->isConnected()) return nullptr;
    client->write("GET " + route + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kWebPort) +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = client->read(1, 5000);
        if (more.empty()) return nullptr;
        head += more;
    }
    return head.rfind("HTTP/1.1 101 ", 0) == 0 ? std::move(client) : nullptr;
}

// Sends pings on `fd` until `limit` bytes are out or the deadline has passed, never reading;
// the bytes sent.
std::size_t floodPings(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
    std::string batch;
    for (int i = 0; i < 256; ++i) batch += pingFrame();  // whole frames, so a wrap starts a frame
    std::size_t sent = 0;
    std::size_t offset = 0;
    while (sent < limit) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        // The server stops reading a client whose answers it cannot send: then this waits.
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, static_cast<int>(left)) <= 0) continue;
        if ((writable.revents & POLLOUT) == 0) break;  // the server ended the connection
        const ssize_t n = ::send(fd, batch.data() + offset, std::min(batch.size() - offset, limit - sent),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        sent += static_cast<std::size_t>(n);
        offset = (offset + static_cast<std::size_t>(n)) % batch.size();
    }
    return sent;
}

// Sixteen clients, eight on each of the two websocket routes that are always there, flood
// pings and never read the answers, then close. Neither their pongs nor their pings may pile
// up in the program, and no REST request may wait behind them.
TEST_F(ProgramWebTest, ClientsFloodingPingsWithoutReadingNeitherGrowTheProgramNorSlowTheApi) {
    constexpr std::size_t kBytesPerClient = 16u * 1024 * 1024;
    [[maybe_unused]] constexpr long kMemoryBoundKb = 20 * 1024;  // not checked under a sanitizer
    // What this catches is a request waiting behind the flood: a handler thread or the I/O
    // thread held by a slow client costs seconds (a write that waits on the client made every
    // answer take 6 s; a send from a callback held handler threads for up to 10 s). The probe
    // is a plain socket, timed from its connect to the answer's end, so the bound is the
    // program's alone: starting a client program was seen to take 0.85 s on a machine whose
    // every core was busy. Under a sanitizer every step of the program is many times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr long long kAnswerBoundMs = 2500;
#else
    constexpr long long kAnswerBoundMs = 500;
#endif
    const long startKb = program->residentKb();
    ASSERT_GT(startKb, 0);
    std::vector<std::unique_ptr<test_support::TcpClient>> clients;
    for (const char* route : {"/api/v1/ws/status", "/api/v1/ws/epc-stream"}) {
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(route);
            // A route being registered refuses the first tries.
            std::unique_ptr<test_support::TcpClient> client;
            ASSERT_TRUE(eventually([&] { return (client = rawWebsocketClient(route)) != nullptr; }, test_support::kHangBoundMs))
                << program->output();
            clients.push_back(std::move(client));
        }
    }
    ASSERT_EQ(clients.size(), 16u);

    long peakKb = startKb;
    std::chrono::steady_clock::duration slowest{};
    int answers = 0;
    // One REST answer, timed, and the program's memory after it.
    const auto probe = [&] {
        const auto asked = std::chrono::steady_clock::now();
        test_support::TcpClient rest(kWebPort);
        ASSERT_TRUE(rest.isConnected());
        rest.write("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kWebPort) +
                   "\r\nX-Auth-Token: " + token + "\r\n\r\n");
        // Every answer ends with the connection.
        const std::string answer = rest.readAll(test_support::kCurlHangBoundSeconds * 1000);
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 200);
        EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), kAnswerBoundMs)
            << "answer " << answers;
        slowest = std::max(slowest, took);
        ++answers;
        peakKb = std::max(peakKb, program->residentKb());
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::atomic<int> flooding{static_cast<int>(clients.size())};
    std::vector<std::size_t> sent(clients.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        threads.emplace_back([&, i] {
            sent[i] = floodPings(clients[i]->descriptor(), kBytesPerClient, deadline);
            // Then a close frame if there is room for it, and the connection is closed with
            // the server's answers unread.
            const char close[] = {static_cast<char>(0x80 | Web::kOpcodeClose), static_cast<char>(0x80), 0, 0, 0, 0};
            ::send(clients[i]->descriptor(), close, sizeof close, MSG_DONTWAIT | MSG_NOSIGNAL);
            clients[i]->close();
            --flooding;
        });
    }
    while (flooding.load() > 0) probe();
    for (auto& thread : threads) thread.join();
    // The closed clients' places serve new clients on both routes, and the API still answers.
    for (const char* route : {"/api/v1/ws/status", "/api/v1/ws/epc-stream"}) {
        SCOPED_TRACE(route);
        EXPECT_TRUE(eventually(
            [&] {
                probe();
                std::vector<std::unique_ptr<test_support::TcpClient>> full;
                for (int i = 0; i < 8; ++i) {
                    auto client = rawWebsocketClient(route);
                    if (!client) return false;
                    full.push_back(std::move(client));
                }
                return true;
            },
            15000));
    }
    probe();
    std::size_t total = 0;
    for (const std::size_t bytes : sent) total += bytes;
    std::printf("ping flood: %zu bytes of pings from %zu clients, memory %ld kB at start, peak %ld kB; "
                "%d answers, the slowest in %lld ms\n",
                total, clients.size(), startKb, peakKb, answers,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
    EXPECT_GT(total, 16u * 64 * 1024) << "the clients hardly flooded";
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer keeps a history of every access and freed block, so the program's memory
    // grows with its work there; only the normal build can show that it stays flat.
    std::printf("memory bound not checked in a sanitizer build\n");
#else
    EXPECT_LE(peakKb - startKb, kMemoryBoundKb);
#endif
    EXPECT_EQ(program->waitForExit(0), -1) << program->output() << program->errors();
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
        EXPECT_EQ(client->readLine(test_support::kHelperWaitMs), "closed 1000");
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
        ChildProcess check({test_support::kPython, std::string(TAVELIN_SOURCE_DIR) + "/tests/app/png_check.py", picture,
                            "800", "600", "1f5f8b"});
        std::string verdict;
        EXPECT_EQ(check.finish(verdict), 0) << verdict;
        EXPECT_EQ(verdict.rfind("ok 800x600 ", 0), 0u) << verdict;
    }
}


// The reader-shell commands that change the reader's settings, as the fake shell recorded them.
std::vector<std::string> settingCommands() {
    std::vector<std::string> found;
    for (const std::string& command :
         SIM::FakeReaderShell::commands(SIM::FakeReaderShell::stateFolderFor(GLOBAL::RSHELL_PATH))) {
        if (command.find("config ") != std::string::npos) found.push_back(command);
    }
    return found;
}

// Two changes of different keys, the second posted 50 ms after the first, a hundred times:
// after each round both are in force, shown, and in both files; neither undoes the other.
// The hundred rounds run as four tests of 25 side by side, each against a program of its own.
class ProgramWebChangesTest : public ProgramWebTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramWebChangesTest, ChangesPostedFiftyMillisecondsApartAreAllShownAndStored) {
    for (int round = GetParam() * 25; round < (GetParam() + 1) * 25; ++round) {
        SCOPED_TRACE(round);
        const std::string first = "ws://first" + std::to_string(round) + ".example.org/";
        const std::string second = "http://second" + std::to_string(round) + ".example.org/";
        auto earlier = std::async(std::launch::async, [&] {
            return postConfig("{\"data_output\":{\"websocket\":{\"url\":\"" + first + "\"}}}");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Answer later = postConfig("{\"data_output\":{\"http_post\":{\"url\":\"" + second + "\"}}}");
        const Answer answer = earlier.get();
        ASSERT_EQ(answer.status, 201) << answer.body;
        ASSERT_EQ(later.status, 201) << later.body;
        const std::string shown = request("GET", "/api/v1/config").body;
        EXPECT_NE(shown.find("\"url\":\"" + first + "\""), std::string::npos) << shown;
        EXPECT_NE(shown.find("\"url\":\"" + second + "\""), std::string::npos) << shown;
        const std::string main = fileText(GLOBAL::CONFIG_FILE_PATH);
        EXPECT_NE(main.find(first), std::string::npos);
        EXPECT_NE(main.find(second), std::string::npos);
        EXPECT_EQ(fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH), main);
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Quarters, ProgramWebChangesTest, ::testing::Range(0, 4));

struct Refusal {
    const char* name;
    const char* refused;  // the part of the "system" member that is refused
    const char* field;
};

// A refused document carries a new password, network, NTP and host name changes beside the
// refused value: none of them may reach the login, the reader shell, the files or GET.
TEST_F(ProgramWebTest, ARefusedChangeLeavesLoginShellFilesAndConfigurationAsTheyWere) {
    const Refusal refusals[] = {
        {"kind", "\"tcpip\":{\"port\":\"14151\"}", "system.tcpip.port"},
        {"range", "\"tcpip\":{\"port\":70000}", "system.tcpip.port"},
        {"level", "\"syslog\":{\"logging_level\":99}", "system.syslog.logging_level"},
        {"text", "\"local_timezone\":\"UTC\\u0001\"", "system.local_timezone"},
        {"checker", "\"tcpip\":{\"port\":80}", "system.tcpip.port"},
    };
    const std::string main = fileText(GLOBAL::CONFIG_FILE_PATH);
    const std::string shadow = fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH);
    const std::string shown = withoutClock(request("GET", "/api/v1/config").body);
    const std::vector<std::string> commands = settingCommands();
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const Answer answer = postConfig(
            std::string("{\"network\":{\"hostname\":\"refused-host\",\"dns1\":\"10.9.9.9\"},"
                        "\"system\":{\"password\":\"refused-password\",\"ntp_mode\":1,"
                        "\"ntp_server1\":\"refused.example.org\",") +
            refusal.refused + "}}");
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(answer.body.rfind(std::string("{\"field\":\"") + refusal.field + "\",", 0), 0u) << answer.body;
        EXPECT_EQ(fileText(GLOBAL::CONFIG_FILE_PATH), main);
        EXPECT_EQ(fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH), shadow);
        EXPECT_EQ(withoutClock(request("GET", "/api/v1/config").body), shown);
        EXPECT_EQ(request("POST", "/api/v1/login", {"--data-binary", "refused-password"}).status, 401);
        EXPECT_TRUE(login());
        EXPECT_EQ(settingCommands(), commands);
    }
    // An accepted password counts from its answer on.
    const Answer password = postConfig("{\"system\":{\"password\":\"accepted-password\"}}");
    EXPECT_EQ(password.status, 201) << password.body;
    const Answer fresh = request("POST", "/api/v1/login", {"--data-binary", "accepted-password"});
    ASSERT_EQ(fresh.status, 200);
    token = fresh.body;
    // An accepted change then runs the shell for what it changed only.
    const Answer accepted = postConfig("{\"system\":{\"ntp_mode\":1,\"ntp_server1\":\"accepted.example.org\"}}");
    EXPECT_EQ(accepted.status, 201) << accepted.body;
    EXPECT_TRUE(eventually([&] { return settingCommands().size() > commands.size(); }, test_support::kHangBoundMs));
    for (const std::string& command : settingCommands()) {
        EXPECT_EQ(command.find("hostname"), std::string::npos) << command;
        EXPECT_EQ(command.find("dns"), std::string::npos) << command;
    }
}

TEST_F(ProgramWebTest, UploadsInChunksBadModeIdsRecoveryAndOtherMethods) {
    std::remove(WEB_Subsystem::loginSaltPath().c_str());
    // A configuration change in chunks.
    const Answer chunked = request("POST", "/api/v1/config",
                                   {"--header", "Transfer-Encoding: chunked", "--data-binary",
                                    "{\"system\":{\"ntp_server2\":\"chunked.example.org\"}}"});
    EXPECT_EQ(chunked.status, 201) << chunked.body;
    EXPECT_NE(fileText(GLOBAL::CONFIG_FILE_PATH).find("chunked.example.org"), std::string::npos);
    // A logo in chunks is stored as sent.
    std::string logo;
    for (int i = 0; i < 20000; ++i) logo.push_back(static_cast<char>(i * 31));
    std::ofstream(folder.file("logo.png"), std::ios::binary) << logo;
    const Answer uploaded = request("POST", "/api/v1/logo/upload",
                                    {"--header", "Transfer-Encoding: chunked", "--data-binary", "@" + folder.file("logo.png")});
    EXPECT_EQ(uploaded.status, 201) << uploaded.body;
    EXPECT_EQ(fileText(GLOBAL::WEB_LOGO_PATH), logo);
    // A mode id outside the table changes nothing.
    const std::string shown = withoutClock(request("GET", "/api/v1/config").body);
    const std::string main = fileText(GLOBAL::CONFIG_FILE_PATH);
    for (const char* id : {"42", "-1"}) {
        const Answer answer = request("GET", std::string("/api/v1/operating/mode?param=") + id);
        EXPECT_EQ(answer.status, 400) << answer.body;
    }
    EXPECT_EQ(withoutClock(request("GET", "/api/v1/config").body), shown);
    EXPECT_EQ(fileText(GLOBAL::CONFIG_FILE_PATH), main);
    // No recovery without an installed salt.
    const Answer recovery = request("GET", "/api/v1/recover");
    EXPECT_EQ(recovery.status, 503) << recovery.body;
    EXPECT_EQ(recovery.body, "{\"field\":\"\",\"error\":\"Recovery is not set up on this reader\"}");
    // Methods an API route does not take.
    for (const char* method : {"PROPFIND", "OPTIONS", "PUT"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(request(method, "/api/v1/config").status, 405);
        EXPECT_EQ(request(method, "/api/v1/status").status, 405);
    }
    // HEAD is answered as GET, without the body.
    const Answer head = request("HEAD", "/api/v1/status");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty()) << head.body;
}

// docs/web-api.md's examples, every line as written and in the order of the page, against the
// program as shipped on its own port 8088 with the simulated reader behind it: each answer is
// the one the docs give, and the lines before "Every route" leave the program as its answers
// assume, not reading.
TEST_F(ProgramWebTest, EveryRouteExampleOfTheDocsAnswersAsTheDocsSay) {
    std::remove(WEB_Subsystem::loginSaltPath().c_str());
    const std::string page = std::string(TAVELIN_SOURCE_DIR) + "/docs/web-api.md";
    const auto first = test_support::docsExamples(page, "## Web API and login");
    ASSERT_FALSE(first.empty());
    for (const std::string& fault : test_support::runDocsExamples(first, folder.path, kWebPort)) {
        ADD_FAILURE() << fault << "\n" << program->output();
    }
    // They started reading and stopped it again: the reader was told to stop after it was
    // told to start, and reads no more.
    const auto stoppedAfterStart = [&] {
        bool started = false;
        bool stopped = false;
        for (const std::string& message : test_support::messagesReceivedBy(*reader)) {
            if (message.rfind("START_ROSPEC", 0) == 0) {
                started = true;
                stopped = false;
            } else if (message.rfind("STOP_ROSPEC", 0) == 0) {
                stopped = started;
            }
        }
        const auto states = reader->rospecStates();
        return stopped && std::none_of(states.begin(), states.end(), [](const auto& s) { return s.second == 2; });
    };
    ASSERT_TRUE(eventually(stoppedAfterStart, test_support::kHangBoundMs))
        << "the lines before \"Every route\" leave the reader reading\n" << program->output();
    const auto examples = test_support::docsExamples(page, "## Every route");
    ASSERT_GT(examples.size(), 20u);
    for (const std::string& fault : test_support::runDocsExamples(examples, folder.path, kWebPort)) {
        ADD_FAILURE() << fault << "\n" << program->output();
    }
}

// One client flooding the configuration route from two threads for 30 s: each change is
// answered once it is applied and stored (or refused as busy), memory stays within 5 MB of
// what it was before the flood, and after a kill the files hold every acknowledged change.
TEST_F(ProgramWebTest, AFloodOfChangesKeepsMemoryFlatAndLosesNothingAcknowledged) {
    // A few changes first, so the steady state is what is measured.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(postConfig("{\"system\":{\"ntp_server2\":\"warm.example.org\"}}").status, 201);
    const long startKb = program->residentKb();
    ASSERT_GT(startKb, 0);
    struct Flood {
        Flood(const char* member, std::string prefix) : member(member), prefix(std::move(prefix)) {}
        const char* member;
        std::string prefix;
        int lastAcknowledged = -1;
        int answers = 0;
        int busy = 0;
        std::vector<int> unexpected;
    };
    Flood floods[2] = {{"websocket", "ws://flood-a"}, {"http_post", "http://flood-b"}};
    long peakKb = startKb;
    std::atomic<bool> running{true};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::thread> threads;
    for (Flood& flood : floods) {
        threads.emplace_back([&, &flood = flood] {
            for (int i = 0; running.load() && std::chrono::steady_clock::now() < deadline; ++i) {
                const Answer answer = postConfig(std::string("{\"data_output\":{\"") + flood.member + "\":{\"url\":\"" +
                                                 flood.prefix + std::to_string(i) + ".example.org/\"}}}");
                ++flood.answers;
                if (answer.status == 201) {
                    flood.lastAcknowledged = i;
                } else if (answer.status == 429 || answer.status == 503) {
                    ++flood.busy;
                } else {
                    flood.unexpected.push_back(answer.status);
                }
            }
        });
    }
    // The figure after 10 s is printed to show where any growth happens.
    long settledKb = 0;
    const auto settled = deadline - std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        peakKb = std::max(peakKb, program->residentKb());
        if (settledKb == 0 && std::chrono::steady_clock::now() >= settled) settledKb = program->residentKb();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    running = false;
    for (auto& thread : threads) thread.join();
    const long endKb = program->residentKb();
    peakKb = std::max(peakKb, endKb);
    std::printf("flood: %d+%d answers, last acknowledged %d/%d, busy %d+%d, memory %ld kB, %ld kB after 10 s, "
                "%ld kB at the end (peak %ld kB)\n",
                floods[0].answers, floods[1].answers, floods[0].lastAcknowledged, floods[1].lastAcknowledged,
                floods[0].busy, floods[1].busy, startKb, settledKb, endKb, peakKb);
    ASSERT_GT(settledKb, 0);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer keeps a history of every access and freed block, so the program's memory
    // grows with its work there; only the normal build can show that it stays flat.
    std::printf("memory bound not checked in a sanitizer build\n");
#else
    EXPECT_LE(endKb - startKb, 5 * 1024);
    EXPECT_LE(peakKb - startKb, 5 * 1024);
#endif
    ASSERT_TRUE(program->signal(SIGKILL));
    program->waitForExit(5000);
    const std::string main = fileText(GLOBAL::CONFIG_FILE_PATH);
    for (const Flood& flood : floods) {
        EXPECT_TRUE(flood.unexpected.empty()) << flood.member << ": " << flood.unexpected.front();
        ASSERT_GE(flood.lastAcknowledged, 0) << flood.member;
        // The file holds the last acknowledged change of each, or a later attempt that was
        // applied after its answer ran out of time.
        const auto at = main.find(flood.prefix);
        ASSERT_NE(at, std::string::npos) << flood.member;
        const int stored = std::atoi(main.c_str() + at + flood.prefix.size());
        EXPECT_GE(stored, flood.lastAcknowledged) << flood.member;
    }
}

// The configuration folder on a file system of its own, in a mount namespace of this test
// process (the program, its child, shares it): full, then freed.
class ProgramOnFullStorageTest : public ProgramWebTest {
protected:
    void SetUp() override {
        std::string why;
        if (!FullConfigurationFolder::mountPrivate(why)) {
            GTEST_SKIP() << why;
        }
        ProgramWebTest::SetUp();
    }
    void fill() { folder.fill(); }
    void free() { folder.free(); }
    const FullConfigurationFolder folder;
};

TEST_F(ProgramOnFullStorageTest, AChangeThatCannotBeStoredIsSaidSoAndStoredOnceThereIsRoom) {
    fill();
    const Answer answer = postConfig("{\"system\":{\"ntp_server1\":\"full.example.org\"}}");
    EXPECT_EQ(answer.status, 507) << answer.body;
    EXPECT_NE(answer.body.find("Applied but not stored"), std::string::npos) << answer.body;
    EXPECT_NE(request("GET", "/api/v1/status").body.find("\"configuration_stored\":false"), std::string::npos);
    EXPECT_EQ(fileText(GLOBAL::CONFIG_FILE_PATH).find("full.example.org"), std::string::npos);
    free();
    // Saved again within one retry period (5 s).
    EXPECT_TRUE(eventually(
        [] { return fileText(GLOBAL::CONFIG_FILE_PATH).find("full.example.org") != std::string::npos; }, 10000));
    EXPECT_TRUE(eventually(
        [] { return fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH).find("full.example.org") != std::string::npos; }, 10000));
    EXPECT_TRUE(eventually(
        [&] { return request("GET", "/api/v1/status").body.find("\"configuration_stored\":true") != std::string::npos; },
        10000));
    // And it survives a restart.
    ASSERT_TRUE(program->signal(SIGKILL));
    program->waitForExit(5000);
    program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM, "", true);
    ASSERT_TRUE(eventually([&] { return login(); }, test_support::kHangBoundMs)) << program->output();
    EXPECT_NE(request("GET", "/api/v1/config").body.find("\"ntp_server1\":\"full.example.org\""), std::string::npos);
}

}  // namespace
