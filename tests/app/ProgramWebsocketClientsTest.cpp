// Several clients on each websocket route of the program as shipped, against the reader
// simulator: clients of one address and of several, with and without a login, a browser
// page that shows its login in the handshake, and a client that stops reading. Every client
// that reads gets every push and every line, whoever else is connected. And a table: a
// client of the live read and of the websocket server output that keeps the pace the docs
// ask keeps its connection and is told what it skipped, one below it or pausing is closed
// with a close frame and a line in the log; the user's second tab, a script beside the
// page and a colleague after a second login always find a place on the status socket, and
// a page reloaded at once is never refused.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ReaderSimulator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/PacedWebsocketClient.h"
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
    // About 6,000 reads a second: a client that stops reading soon fills its queue.
    virtual std::vector<SIM::SimTag> tags() const { return e2e::population(60, 100.0); }

    void SetUp() override {
        if (!portFree(kReaderPort) || !portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ASSERT_TRUE(systemLog.isListening()) << systemLog.error();
        e2e::useDefaultConfiguration();
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        setup.tags = tags();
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
// here it is closed as too slow, as a client that takes nothing is, once it has held up a
// write for 11 s: the table below.)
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


// ---- the table: a client's pace, and the places of the logged-in user ---------------------------

// What a slow client must take while messages wait for it (docs/web-api.md): 64 KiB in each
// 10 s, 6.4 KiB a second.
constexpr std::size_t kAQuarterAboveTheRate = 8 * 1024;
constexpr std::size_t kAFifthBelowIt = 5 * 1024;
// Longer than two ping intervals (50 s) and five write time-outs.
constexpr int kObservedMs = 70000;

enum class Behaviour {
    ReadsAtTheRate,
    ReadsJustBelowIt,
    Pauses,
    SecondTab,
    ScriptBesideThePage,
    ColleagueAfterASecondLogin,
    PageReloadedAtOnce,
};

struct Row {
    const char* name;
    const char* route;
    Behaviour behaviour;
    int operators = 0;  // clients without a login on the status socket
    bool operatorsOfTheUsersAddress = false;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The reads a client got and the messages it was told it skipped, from its text messages.
struct Tally {
    std::size_t seen = 0;
    std::uint64_t reads = 0;
    std::uint64_t told = 0;
    void add(const std::vector<std::string>& texts) {
        static const std::regex notice("([0-9]+)" + std::regex_replace(kNoticeEnd, std::regex("[()]"), "\\$&"));
        for (const std::string& text : texts) {
            ++seen;
            std::smatch found;
            if (std::regex_search(text, found, notice)) {
                told += std::stoull(found[1].str());
            } else {
                Counts counts;
                countEpcs(text, counts);
                reads += static_cast<std::uint64_t>(total(counts));
            }
        }
    }
};

// A masked close frame with `code`, as a client sends it.
std::string closeFrame(std::uint16_t code) {
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string frame = {static_cast<char>(0x88), static_cast<char>(0x82)};
    frame.append(mask, 4);
    frame += static_cast<char>((code >> 8) ^ mask[0]);
    frame += static_cast<char>((code & 0xff) ^ mask[1]);
    return frame;
}

class WebsocketClientsTable : public ProgramWebsocketClientsTest, public ::testing::WithParamInterface<Row> {
protected:
    // About 1,500 reads a second, some 40 KB of lines: several times what a slow client reads.
    std::vector<SIM::SimTag> tags() const override { return e2e::population(15, 100.0); }

    void pacedClient(const Row& row);
    void places(const Row& row);
    void reloadedPage(const Row& row);

    std::vector<std::string> logLines(const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& line : systemLog.linesSentSoFar()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }
};

// A client of the live read or of the websocket server output that reads steadily a quarter
// above the pace the docs ask is kept however long it lags behind the reads (its pong, had it
// been pinged, would wait behind what it has not read), skips what does not fit in its queue
// and is told how many: every read is among what it got or what it was told it skipped. One
// that reads a fifth below that pace, or pauses, gets a close frame that says it was too slow,
// after what was on its way to it, and the log says so at the default level.
void WebsocketClientsTable::pacedClient(const Row& row) {
    using test_support::PacedWebsocketClient;
    if (std::string(row.route) == kServerOutput) {
        ASSERT_TRUE(change(R"({"data_output":{"websocket_server_enabled":true,"websocket_server_output_type":0}})"));
    }
    const std::string source = "127.0.0.2";
    const std::size_t pace = row.behaviour == Behaviour::ReadsAtTheRate     ? kAQuarterAboveTheRate
                             : row.behaviour == Behaviour::ReadsJustBelowIt ? kAFifthBelowIt
                                                                            : PacedWebsocketClient::kFull;
    std::unique_ptr<PacedWebsocketClient> client;
    // A route being registered (the server output after its change) refuses the first tries.
    ASSERT_TRUE(eventually(
        [&] {
            client = std::make_unique<PacedWebsocketClient>(kWebPort, row.route, source, pace);
            return client->isOpen();
        },
        test_support::kHangBoundMs))
        << client->answer();
    const std::uint64_t before = reader->readsReported();
    const auto reported = [&] { return reader->readsReported() - before; };
    Tally tally;
    const auto tallied = [&] {
        tally.add(client->texts(tally.seen));
        return tally;
    };
    ASSERT_TRUE(e2e::startReading(*raw, *reader)) << program->output();
    const std::string tooSlow = "WEB: websocket client " + source + " on " + row.route + " too slow";

    if (row.behaviour == Behaviour::ReadsAtTheRate) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(eventually([&] { return client->ended(); }, kObservedMs))
            << "closed after " << std::chrono::duration<double>(client->endedAt() - start).count()
            << " s (close code " << client->closeCode() << ") having got " << tallied().reads << " reads";
        raw->write("*i\r\n");
        ASSERT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs));
        client->pace(PacedWebsocketClient::kFull);
        // What it skipped it is told before the next message it gets: short runs of reading
        // follow until every read is among those it got or was told it skipped.
        const auto balanced = [&] { return tallied().reads + tally.told == reported(); };
        for (int run = 0; run < 10 && !eventually(balanced, 5000); ++run) {
            ASSERT_TRUE(readFor(100)) << program->output();
        }
        EXPECT_TRUE(eventually(balanced, test_support::kHangBoundMs))
            << tally.reads << " reads got and " << tally.told << " told skipped of " << reported();
        EXPECT_GT(tally.told, 0u) << "it never fell behind";
        EXPECT_FALSE(client->ended());
        EXPECT_EQ(client->closeCode(), 0);
        EXPECT_TRUE(logLines(tooSlow).empty());
        return;
    }
    if (row.behaviour == Behaviour::Pauses) {
        ASSERT_TRUE(eventually([&] { return tallied().reads >= 100; }, test_support::kHangBoundMs));
        client->pace(0);
    }
    EXPECT_TRUE(eventually([&] { return !logLines(tooSlow).empty(); }, test_support::kHangBoundMs))
        << "still open: " << !client->ended() << "; close code " << client->closeCode();
    // At the default level, errors (priority 11: facility user, level 3).
    for (const std::string& line : logLines(tooSlow)) EXPECT_EQ(line.compare(0, 4, "<11>"), 0) << line;
    // It reads on, and after what was on its way to it comes the close frame.
    client->pace(PacedWebsocketClient::kFull);
    EXPECT_TRUE(eventually([&] { return client->ended(); }, test_support::kHangBoundMs));
    EXPECT_EQ(client->closeCode(), 1008);
    EXPECT_EQ(client->closeReason(), "too slow");
    EXPECT_GT(tallied().reads, 0u);
    raw->write("*i\r\n");
    EXPECT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs));
}

// The status socket's eight places are held by operators without a login (each of another
// address, or all of the user's own) and the user's page (the session's token offered as a
// subprotocol). The user's second tab, or a script beside the page with the token in
// X-Auth-Token, is let in: an operator's client gives way (1013). A colleague behind the
// user's address who logs in after the user replaces the user's session: the user's page, no
// longer logged in, gives way to the colleague's. Every client that stays gets the next push.
void WebsocketClientsTable::places(const Row& row) {
    const std::string userAddress = "127.0.0.20";
    std::vector<std::unique_ptr<Client>> operators;
    for (int i = 1; i <= row.operators; ++i) {
        const std::string source = row.operatorsOfTheUsersAddress ? userAddress : "127.0.1." + std::to_string(i);
        operators.push_back(std::make_unique<Client>(kStatusRoute, std::vector<std::string>{"--source", source}));
        ASSERT_EQ(operators.back()->opening(), "open") << "operator " << i;
    }
    Client usersPage(kStatusRoute, page(userAddress, token));
    ASSERT_EQ(usersPage.opening(), "open tavelin");

    std::unique_ptr<Client> newcomer;
    std::string opening = "open tavelin";
    if (row.behaviour == Behaviour::SecondTab) {
        newcomer = std::make_unique<Client>(kStatusRoute, page(userAddress, token));
    } else if (row.behaviour == Behaviour::ScriptBesideThePage) {
        opening = "open";
        newcomer = std::make_unique<Client>(
            kStatusRoute, std::vector<std::string>{"--source", userAddress, "--header", "X-Auth-Token: " + token});
    } else {
        std::string colleagues;
        ASSERT_TRUE(test_support::logInTo(kWebPort, colleagues));
        ASSERT_NE(colleagues, token);
        token = colleagues;  // the fixture's requests from now on
        newcomer = std::make_unique<Client>(kStatusRoute, page(userAddress, token));
    }
    ASSERT_EQ(newcomer->opening(), opening);

    const bool usersPageGivesWay = row.behaviour == Behaviour::ColleagueAfterASecondLogin;
    const int operatorsGivingWay = usersPageGivesWay ? 0 : row.operators + 2 - 8;
    const auto gaveWay = [&] {
        int count = 0;
        for (auto& one : operators) count += one->saw("closed 1013") ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(eventually([&] { return gaveWay() == operatorsGivingWay && usersPage.saw("closed 1013") == usersPageGivesWay; },
                           test_support::kHangBoundMs))
        << gaveWay() << " operators gave way; the user's page " << (usersPage.saw("closed") ? "closed" : "open");
    ASSERT_TRUE(change(R"({"data_output":{"reader_name":"after the newcomer"}})"));
    const std::string pushed = "\"reader_name\":\"after the newcomer\"";
    EXPECT_TRUE(eventually([&] { return newcomer->saw(pushed); }, test_support::kHangBoundMs));
    if (!usersPageGivesWay) {
        EXPECT_TRUE(eventually([&] { return usersPage.saw(pushed); }, test_support::kHangBoundMs));
    }
    for (auto& one : operators) {
        if (one->saw("closed")) continue;
        EXPECT_TRUE(eventually([&] { return one->saw(pushed); }, test_support::kHangBoundMs));
    }
    EXPECT_EQ(gaveWay(), operatorsGivingWay);
}

// Seven operators and a page without a login hold the status socket's eight places. The page
// is reloaded at once, a hundred times: it sends its close frame (1001, going away), closes
// its connection and opens a new one straight away. The page that left holds no place, so
// each new one is let in, and no operator is closed for it.
void WebsocketClientsTable::reloadedPage(const Row& row) {
    const std::string pageAddress = "127.0.0.20";
    std::vector<std::unique_ptr<Client>> operators;
    for (int i = 1; i <= row.operators; ++i) {
        operators.push_back(
            std::make_unique<Client>(kStatusRoute, std::vector<std::string>{"--source", "127.0.1." + std::to_string(i)}));
        ASSERT_EQ(operators.back()->opening(), "open") << "operator " << i;
    }
    auto reloaded = std::make_unique<test_support::PausedWebsocketClient>(kWebPort, kStatusRoute, pageAddress);
    ASSERT_TRUE(reloaded->isOpen()) << reloaded->answer();
    int refused = 0;
    std::string refusal;
    for (int reload = 1; reload <= 100; ++reload) {
        reloaded->sendBytes(closeFrame(1001));
        reloaded.reset();
        reloaded = std::make_unique<test_support::PausedWebsocketClient>(kWebPort, kStatusRoute, pageAddress);
        if (!reloaded->isOpen()) {
            if (refused++ == 0) refusal = "reload " + std::to_string(reload) + ": " + reloaded->answer();
        }
    }
    EXPECT_EQ(refused, 0) << refusal;
    for (auto& one : operators) EXPECT_FALSE(one->saw("closed"));
}

TEST_P(WebsocketClientsTable, AClientThatKeepsTheDocumentedPaceKeepsItsConnectionAndTheUserAlwaysHasAPlace) {
    const Row& row = GetParam();
    switch (row.behaviour) {
        case Behaviour::ReadsAtTheRate:
        case Behaviour::ReadsJustBelowIt:
        case Behaviour::Pauses:
            pacedClient(row);
            break;
        case Behaviour::SecondTab:
        case Behaviour::ScriptBesideThePage:
        case Behaviour::ColleagueAfterASecondLogin:
            places(row);
            break;
        case Behaviour::PageReloadedAtOnce:
            reloadedPage(row);
            break;
    }
}

const Row kRows[] = {
    {"live_read_reading_a_quarter_above_the_documented_pace", kLiveRead, Behaviour::ReadsAtTheRate},
    {"live_read_reading_a_fifth_below_it", kLiveRead, Behaviour::ReadsJustBelowIt},
    {"live_read_pausing", kLiveRead, Behaviour::Pauses},
    {"server_output_reading_a_quarter_above_the_documented_pace", kServerOutput, Behaviour::ReadsAtTheRate},
    {"server_output_reading_a_fifth_below_it", kServerOutput, Behaviour::ReadsJustBelowIt},
    {"server_output_pausing", kServerOutput, Behaviour::Pauses},
    {"status_second_tab_beside_seven_operators_of_other_addresses", kStatusRoute, Behaviour::SecondTab, 7},
    {"status_second_tab_beside_eight_operators_of_other_addresses", kStatusRoute, Behaviour::SecondTab, 8},
    {"status_second_tab_beside_seven_operators_of_its_own_address", kStatusRoute, Behaviour::SecondTab, 7, true},
    {"status_script_beside_the_page_and_seven_operators", kStatusRoute, Behaviour::ScriptBesideThePage, 7},
    {"status_colleague_after_a_second_login_beside_seven_operators", kStatusRoute,
     Behaviour::ColleagueAfterASecondLogin, 7},
    {"status_page_reloaded_at_once_a_hundred_times_beside_seven_operators", kStatusRoute,
     Behaviour::PageReloadedAtOnce, 7},
};

INSTANTIATE_TEST_SUITE_P(Rows, WebsocketClientsTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
