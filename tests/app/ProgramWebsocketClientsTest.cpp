// Several clients on each websocket route of the program as shipped, against the reader
// simulator: clients of one address and of several, with and without a login, a browser
// page that shows its login in the handshake, and a client that stops reading. Every client
// that reads gets every push and every line, whoever else is connected.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ReaderSimulator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/PausedWebsocketClient.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/SystemLogCatcher.h"
#include "tests/support/Waiting.h"
#include "tests/support/WebApiByCurl.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::ChildProcess;
using test_support::eventually;
using test_support::portFree;

namespace {

using Counts = e2e::EpcCounts;
using e2e::countEpcs;
using e2e::total;

constexpr const char* kStatusRoute = "/api/v1/ws/status";
constexpr const char* kLiveRead = "/api/v1/ws/epc-stream";
constexpr const char* kServerOutput = "/websocket";
const std::string kNoticeEnd = " message(s) skipped: this client did not keep up";

// A websocket client (ws_peer.py, python3-websockets) whose lines are read on a thread of its
// own until the object goes.
class Client {
public:
    Client(const std::string& route, const std::vector<std::string>& options) {
        std::vector<std::string> argv{test_support::kPython, std::string(TAVELIN_SOURCE_DIR) + "/tests/outputs/ws_peer.py",
                                      "client", "ws://127.0.0.1:" + std::to_string(kWebPort) + route};
        argv.insert(argv.end(), options.begin(), options.end());
        child = std::make_unique<ChildProcess>(argv);
        first = child->readLine(test_support::kHelperWaitMs);
        thread = std::thread([this] {
            while (running.load()) {
                const std::string line = child->readLine(200);
                if (line.empty()) continue;
                std::lock_guard<std::mutex> lock(mutex);
                lines.push_back(line);
            }
        });
    }
    ~Client() {
        running = false;
        thread.join();
    }
    // The first line: "open", "open PROTOCOL" with subprotocols, "refused STATUS".
    const std::string& opening() const { return first; }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    Counts epcs() {
        Counts counts;
        for (const std::string& line : seen()) countEpcs(line, counts);
        return counts;
    }
    bool saw(const std::string& text) {
        for (const std::string& line : seen()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::unique_ptr<ChildProcess> child;
    std::string first;
    std::atomic<bool> running{true};
    std::mutex mutex;
    std::vector<std::string> lines;
    std::thread thread;
};

class ProgramWebsocketClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!portFree(kReaderPort) || !portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ASSERT_TRUE(systemLog.isListening()) << systemLog.error();
        e2e::useDefaultConfiguration();
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        // About 6,000 reads a second: a client that stops reading soon fills its queue.
        setup.tags = e2e::population(60, 100.0);
        setup.recordReports = false;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM);
        ASSERT_TRUE(program->isStarted());
        ASSERT_TRUE(eventually([&] { return test_support::logInTo(kWebPort, token); }, test_support::kHangBoundMs))
            << program->output();
        raw = e2e::connectRaw(20000);
        ASSERT_TRUE(raw) << program->output();
    }
    void TearDown() override {
        if (program) {
            program->signal(SIGTERM);
            EXPECT_EQ(program->waitForExit(15000), 0) << program->output();
            // No login reaches the log, whichever way it was shown.
            if (!token.empty()) {
                EXPECT_EQ(program->output().find(token), std::string::npos);
                EXPECT_FALSE(logged(token, 0));
            }
        }
        if (reader) reader->stop();
    }

    // Whether the system log has a line with `text`, within the time.
    bool logged(const std::string& text, int timeoutMs) {
        return eventually(
            [&] {
                for (const std::string& line : systemLog.linesSentSoFar()) {
                    if (line.find(text) != std::string::npos) return true;
                }
                return false;
            },
            timeoutMs);
    }
    test_support::WebAnswer request(const std::string& method, const std::string& path,
                                    const std::vector<std::string>& extra = {}) {
        return test_support::curlRequest(kWebPort, token, method, path, extra, test_support::kCurlHangBoundSeconds);
    }
    bool change(const std::string& json) {
        const auto answer = request("POST", "/api/v1/config", {"--data-binary", json});
        EXPECT_EQ(answer.status, 201) << json << ": " << answer.body;
        return answer.status == 201;
    }
    // Reads until the reader has reported `reads` more, then stops and waits for the run's end.
    bool readFor(std::uint64_t reads) {
        const std::uint64_t before = reader->readsReported();
        if (!e2e::startReading(*raw, *reader)) return false;
        if (!eventually([&] { return reader->readsReported() >= before + reads; }, test_support::kHangBoundMs)) return false;
        raw->write("*i\r\n");
        return eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs);
    }
    // The options of a browser page on the program's own origin that offers the login
    // subprotocol and `presented` beside it.
    static std::vector<std::string> page(const std::string& source, const std::string& presented) {
        return {"--source", source, "--origin", "http://127.0.0.1:" + std::to_string(kWebPort), "--subprotocol",
                "tavelin", "--subprotocol", presented};
    }

    // Where the program's log goes (its warnings do not reach its standard output).
    test_support::SystemLogCatcher systemLog;
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    std::unique_ptr<test_support::TcpClient> raw;
    std::string token;
};

// Each route with six clients that read (two of one address, two of others, one with the
// session's token in X-Auth-Token, one browser page with it as a subprotocol) and one of the
// first address that stops reading. Every reading client gets every push (the status socket)
// or every read (the live read, the websocket server output), none is held back by the
// paused one. (What the paused one skips and is told: WebsocketServerTest, on the live read;
// here it may also be closed by the write time-out, as a client that takes nothing is.)
TEST_F(ProgramWebsocketClientsTest, EveryClientOfEveryRouteGetsEveryPushAndLineBesideOneThatStopsReading) {
    ASSERT_TRUE(change(R"({"data_output":{"websocket_server_enabled":true,"websocket_server_output_type":0}})"));
    struct Row {
        const char* route;
        bool reads;  // lines of reads; otherwise the status pushes of configuration changes
    };
    int changes = 0;
    for (const Row& row : {Row{kLiveRead, true}, Row{kServerOutput, true}, Row{kStatusRoute, false}}) {
        SCOPED_TRACE(row.route);
        struct Who {
            const char* name;
            std::vector<std::string> options;
            const char* opening;
        };
        const std::vector<Who> who = {
            {"first of 127.0.0.1", {}, "open"},
            {"second of 127.0.0.1", {}, "open"},
            {"127.0.0.2", {"--source", "127.0.0.2"}, "open"},
            {"127.0.0.3", {"--source", "127.0.0.3"}, "open"},
            {"script with a login", {"--source", "127.0.0.4", "--header", "X-Auth-Token: " + token}, "open"},
            {"page with a login", page("127.0.0.5", token), "open tavelin"},
        };
        std::vector<std::unique_ptr<Client>> clients;
        for (const Who& one : who) {
            // A route being registered (the server output after its change) refuses the first tries.
            ASSERT_TRUE(eventually(
                [&] {
                    clients.push_back(std::make_unique<Client>(row.route, one.options));
                    if (clients.back()->opening() == one.opening) return true;
                    clients.pop_back();
                    return false;
                },
                test_support::kHangBoundMs))
                << one.name;
        }
        test_support::PausedWebsocketClient paused(kWebPort, row.route);
        ASSERT_TRUE(paused.isOpen()) << paused.answer();

        if (!row.reads) {
            for (int n = 0; n < 5; ++n) ASSERT_TRUE(change(R"({"data_output":{"reader_name":"clients )" + std::to_string(++changes) + R"("}})"));
            for (std::size_t i = 0; i < clients.size(); ++i) {
                SCOPED_TRACE(who[i].name);
                // Every push in the order the changes were made.
                ASSERT_TRUE(eventually([&] { return clients[i]->saw("\"reader_name\":\"clients " + std::to_string(changes) + "\""); },
                                       test_support::kHangBoundMs));
                std::vector<int> names;
                for (const std::string& line : clients[i]->seen()) {
                    const auto at = line.find("\"reader_name\":\"clients ");
                    if (at != std::string::npos) names.push_back(std::stoi(line.substr(at + 23)));
                }
                EXPECT_EQ(names, (std::vector<int>{changes - 4, changes - 3, changes - 2, changes - 1, changes}));
            }
            continue;
        }

        // Some 5 s of reads, while the paused client takes nothing.
        const std::uint64_t before = reader->readsReported();
        ASSERT_TRUE(readFor(30000)) << program->output();
        const int reported = static_cast<int>(reader->readsReported() - before);
        Counts reference;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            SCOPED_TRACE(who[i].name);
            EXPECT_TRUE(eventually([&] { return total(clients[i]->epcs()) == reported; }, test_support::kHangBoundMs))
                << total(clients[i]->epcs()) << " of " << reported << " reads";
            if (i == 0) reference = clients[0]->epcs();
            EXPECT_EQ(clients[i]->epcs(), reference);
            EXPECT_FALSE(clients[i]->saw(kNoticeEnd));
        }
        for (auto& client : clients) EXPECT_FALSE(client->saw("closed"));
    }
}

// Eight clients without a login, one from each of eight addresses, hold the status socket.
// A browser page that shows the session's token as a subprotocol takes the place of one of
// them (told with 1013) and gets the pushes, as the others that stay do; a page with a token
// that is not the session's is refused like any ninth client.
TEST_F(ProgramWebsocketClientsTest, APageWithTheTokenAsASubprotocolTakesAPlaceBesideEightClientsWithoutALogin) {
    std::vector<std::unique_ptr<Client>> eight;
    for (int i = 1; i <= 8; ++i) {
        eight.push_back(std::make_unique<Client>(kStatusRoute, std::vector<std::string>{"--source", "127.0.0.1" + std::to_string(i)}));
        ASSERT_EQ(eight.back()->opening(), "open") << i;
    }
    Client stranger(kStatusRoute, page("127.0.0.30", std::string(64, 'A')));
    EXPECT_EQ(stranger.opening(), "refused 503");

    Client user(kStatusRoute, page("127.0.0.31", token));
    ASSERT_EQ(user.opening(), "open tavelin");
    std::size_t gaveWay = 0;
    ASSERT_TRUE(eventually(
        [&] {
            gaveWay = 0;
            for (auto& client : eight) gaveWay += client->saw("closed 1013") ? 1 : 0;
            return gaveWay == 1;
        },
        test_support::kHangBoundMs));
    ASSERT_TRUE(change(R"({"data_output":{"reader_name":"the page's"}})"));
    EXPECT_TRUE(eventually([&] { return user.saw("\"reader_name\":\"the page's\""); }, test_support::kHangBoundMs));
    for (auto& client : eight) {
        if (client->saw("closed 1013")) continue;
        EXPECT_TRUE(eventually([&] { return client->saw("\"reader_name\":\"the page's\""); }, test_support::kHangBoundMs));
    }
}

}  // namespace
