// The program as shipped, against the reader simulator, with an outside peer that does not
// answer: a websocket server that stops answering after the handshake, a name server that
// takes questions and answers none (for an HTTP POST server, a broker, an image server), a
// broker whose address drops every packet. The stop still goes in order within its bound:
// the reader stops reading first (its ROSpec deleted), every component's end is said, and
// the status is 0. A switch-off in a dead lookup is answered at once, and so is the next
// command. Each test runs in namespaces of its own (tavelin-isolate), where the test is
// the name server and owns the routes.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "sim/ReaderSimulator.h"
#include "tests/app/CloudProgram.h"
#include "tests/outputs/FileServers.h"
#include "tests/support/DeadPeers.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/StallingRelay.h"
#include "tests/support/StallingWebsocketServer.h"
#include "tests/support/SystemLogCatcher.h"
#include "tests/support/Waiting.h"
#include "tests/support/WebApiByCurl.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::eventually;
using test_support::portFree;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The stop's own bound (ProgramLife::STOP_BOUND_MS); the status 0 says it was kept without
// the last guard, which would end the process with status 1. The wait for the exit allows
// the log's flush and the end's grace besides, and a margin for a loaded machine.
constexpr int kStopBoundMs = 5000;
constexpr int kExitWaitMs = kStopBoundMs + 500 + 250 + 1500;
// A switch-off, and the command after it, are answered within this.
constexpr auto kPrompt = 2s;

class DeadPeerProgram;

// One peer that does not answer: what is set up before the program starts, and how the
// program is brought to wait on the peer once it runs (returning when it does).
struct DeadPeerCase {
    const char* name;
    bool cloud;  // the cloud link on from the start, its identity installed
    std::function<void(DeadPeerProgram&)> beforeStart;
    std::function<void(DeadPeerProgram&)> waitOnThePeer;
    // A line the stop says besides those of every stop (the output's count).
    const char* alsoSaid;
    // An FTP server of the tests (scripts/setup-file-servers.sh makes its account).
    bool fileServer;
};

void PrintTo(const DeadPeerCase& c, std::ostream* out) { *out << c.name; }

// The program against the simulator, with the dead name server and the dropping address
// in place; the cloud link on (to the test broker unless the case names another) when asked.
class DeadPeerProgram : public ::testing::Test, public test_support::WebApiClient {
public:
    DeadPeerProgram() { webPort = kWebPort; }

    void start(bool cloud, const std::function<void(DeadPeerProgram&)>& beforeStart) {
        withCloud = cloud;
        if (!portFree(kReaderPort) || !portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ASSERT_TRUE(nameServer.ok()) << nameServer.error();
        ASSERT_TRUE(droppingAddress.ok()) << droppingAddress.error();
        ASSERT_TRUE(systemLog.isListening()) << systemLog.error();
        e2e::useDefaultConfiguration();
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        // Reads for the outputs to deliver.
        setup.tags = e2e::population(3, 20);
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        if (cloud) {
            broker = std::make_unique<test_support::MosquittoBroker>(true, false, false);
            ASSERT_TRUE(broker->ok) << broker->problem;
            e2e::installCloudIdentity(*broker);
            ASSERT_NO_FATAL_FAILURE(e2e::storeConfiguration(TAVELIN_PROGRAM, {{"enable_nimbara", "1"}}));
        }
        if (beforeStart) {
            ASSERT_NO_FATAL_FAILURE(beforeStart(*this));
        }
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM);
        ASSERT_TRUE(program->isStarted());
        ASSERT_TRUE(eventually([&] { return login(); }, test_support::kHangBoundMs)) << program->output();
        // Every line to the system log, where the test reads what the stop says.
        ASSERT_NO_FATAL_FAILURE(configure(R"({"system":{"syslog":{"logging_level":7}}})"));
    }
    // Reading (again after a change), so the stop has a ROSpec to delete.
    void startReading() {
        const auto started = request("GET", "/api/v1/command/start");
        ASSERT_EQ(started.status, 200) << started.body;
        ASSERT_TRUE(eventually([&] { return reading(); }, test_support::kHangBoundMs)) << program->output();
    }
    void TearDown() override {
        program.reset();
        if (reader) reader->stop();
        if (withCloud) e2e::removeCloudIdentity();
        e2e::useDefaultConfiguration();
    }

    using WebApiClient::request;
    // A change of the configuration through the web API, applied and stored; reading starts
    // again after it.
    void configure(const std::string& json) {
        const auto answer = request("POST", "/api/v1/config", {"--data-binary", json});
        ASSERT_EQ(answer.status, 201) << json << ": " << answer.body;
        ASSERT_NO_FATAL_FAILURE(startReading());
    }
    // The milliseconds `method` on `path` took to be answered `status`.
    long answeredIn(const std::string& method, const std::string& path, const std::vector<std::string>& extra,
                    int status) {
        const auto start = Clock::now();
        const auto answer = test_support::curlRequest(kWebPort, token, method, path, extra, 10);
        EXPECT_EQ(answer.status, status) << method << " " << path << ": " << answer.body;
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }
    bool login() { return test_support::logInTo(kWebPort, token, 10); }
    bool reading() const {
        for (const auto& [id, state] : reader->rospecStates()) {
            if (state == 2) return true;
        }
        return false;
    }
    // What the program said to the system log so far, for a failure's message.
    std::string said() const {
        std::string text;
        for (const auto& line : systemLog.linesSentSoFar()) {
            if (line.find("SET_READER_CONFIG") == std::string::npos) text += line + "\n";
        }
        return text;
    }
    void waitForQuestions() {
        ASSERT_TRUE(eventually([&] { return nameServer.questions() > 0; }, test_support::kHangBoundMs))
            << "the program asked the name server nothing:\n" << said();
    }
    void waitForConnectToDroppingAddress(int port) {
        ASSERT_TRUE(eventually([&] { return test_support::DroppingAddress::connecting(port); },
                               test_support::kHangBoundMs))
            << "the program never connected to " << test_support::DroppingAddress::kAddress << ":" << port << "\n"
            << program->output();
    }
    // The cloud's identity names this broker address instead of the test broker.
    static void brokerAt(const std::string& url) { std::ofstream(GLOBAL::BROKER_URL_PATH) << url << "\n"; }

    test_support::DeadNameServer nameServer;
    test_support::DroppingAddress droppingAddress;
    test_support::SystemLogCatcher systemLog;
    std::unique_ptr<test_support::MosquittoBroker> broker;
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    std::unique_ptr<test_support::StallingWebsocketServer> websocketServer;
    std::unique_ptr<outputs_test::FtpServer> ftpServer;
    std::unique_ptr<test_support::StallingRelay> ftpRelay;
    bool withCloud = false;
};

class ProgramPeerStopTest : public DeadPeerProgram, public ::testing::WithParamInterface<DeadPeerCase> {
public:
    void SetUp() override {
        if (GetParam().fileServer) {
            // As every test of a file server: without its set-up the case skips and says which,
            // unless the set-up is required (CI), where it fails.
            const auto account = outputs_test::testAccount();
            if (!account.problem.empty()) {
                if (outputs_test::fileServersRequired()) FAIL() << account.problem;
                GTEST_SKIP() << account.problem;
            }
        }
        start(GetParam().cloud, GetParam().beforeStart);
    }
};

// The HTTP POST output on, a report for every read, to a server known only by a name.
const char* const kPostToDeadName =
    R"({"data_output":{"http_post_enable":true,"http_post":{"url":"http://post.dead.example:8080/reads",)"
    R"("transfert_condition":2,"n_tag_observations":1}}})";

TEST_P(ProgramPeerStopTest, TheReaderStopsFirstAndTheStopEndsInOrderWithinItsBound) {
    const DeadPeerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.waitOnThePeer(*this));
    ASSERT_TRUE(reading()) << "the reader should still read while the program waits on its peer";

    ASSERT_TRUE(program->signal(SIGTERM));
    const auto start = Clock::now();
    const int status = program->waitForExit(kExitWaitMs);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const auto logged = systemLog.linesSentSoFar();
    std::string log;
    for (const auto& line : logged) log += line + "\n";
    EXPECT_EQ(status, 0) << "after " << took << " ms:\n" << log << program->output();
    EXPECT_LT(took, kStopBoundMs + 750) << log;
    // The reader was told to stop: nothing of the program's is left reading on it.
    EXPECT_TRUE(reader->rospecStates().empty()) << "the program left its ROSpec on the reader:\n" << log;
    std::vector<std::string> said = {"Reader manager stopped", "Tavelin stopped"};
    if (c.alsoSaid) said.push_back(c.alsoSaid);
    for (const std::string& text : said) {
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                                [&](const std::string& line) { return line.find(text) != std::string::npos; }))
            << "not said: \"" << text << "\"\n" << log;
    }
    EXPECT_EQ(log.find("ending at once"), std::string::npos) << log;
}

// Every peer at once: a websocket server that stopped answering, an HTTP POST server whose
// name server answers nothing, an FTP server that never answers after a file's data, a
// broker whose address drops packets.
void everyPeerDead(DeadPeerProgram& t) {
    const auto account = outputs_test::testAccount();
    ASSERT_TRUE(account.problem.empty()) << account.problem;
    t.websocketServer = std::make_unique<test_support::StallingWebsocketServer>();
    ASSERT_TRUE(t.websocketServer->isListening());
    t.ftpServer = std::make_unique<outputs_test::FtpServer>(account, outputs_test::FtpServer::Tls::None);
    ASSERT_TRUE(t.ftpServer->running) << t.ftpServer->serverLog();
    t.ftpServer->makeFolder("reports");
    t.ftpRelay = std::make_unique<test_support::StallingRelay>(t.ftpServer->port);
    ASSERT_TRUE(t.ftpRelay->ok());
    t.ftpRelay->stallAfter(test_support::StallingRelay::Direction::ToClient, "150 ");
    ASSERT_NO_FATAL_FAILURE(t.configure(
        R"({"data_output":{"websocket_enable":true,"websocket":{"url":")" + t.websocketServer->url() +
        R"(reads"},"http_post_enable":true,"http_post":{"url":"http://post.dead.example:8080/reads",)"
        R"("transfert_condition":2,"n_tag_observations":1},"ftp_enabled":true,"ftp":{"mode":0,"encryption":0,)"
        R"("host":"127.0.0.1","port":)" + std::to_string(t.ftpRelay->port) + R"(,"username":")" + account.user +
        R"(","password":")" + account.password +
        R"(","filename":"reads","path":"/reports","transfert_condition":2,"n_tag_observations":1}}})"));
    ASSERT_TRUE(t.websocketServer->waitForHandshake(20000)) << t.program->output();
    ASSERT_NO_FATAL_FAILURE(t.waitForQuestions());
    ASSERT_NO_FATAL_FAILURE(t.waitForConnectToDroppingAddress(8883));
    ASSERT_TRUE(test_support::eventually([&] { return t.ftpRelay->stalled(); }, test_support::kHangBoundMs))
        << t.said();
}

const DeadPeerCase kCases[] = {
    {"websocket_server_stops_answering_after_the_handshake", false, nullptr,
     [](DeadPeerProgram& t) {
         t.websocketServer = std::make_unique<test_support::StallingWebsocketServer>();
         ASSERT_TRUE(t.websocketServer->isListening());
         ASSERT_NO_FATAL_FAILURE(t.configure(R"({"data_output":{"websocket_enable":true,"websocket":{"url":")" +
                                             t.websocketServer->url() + R"(reads"}}})"));
         ASSERT_TRUE(t.websocketServer->waitForHandshake(20000)) << t.program->output();
     },
     nullptr, false},
    {"http_post_server_name_with_the_name_server_down", false, nullptr,
     [](DeadPeerProgram& t) {
         ASSERT_NO_FATAL_FAILURE(t.configure(kPostToDeadName));
         ASSERT_NO_FATAL_FAILURE(t.waitForQuestions());
     },
     "report(s) not sent, dropped at shutdown", false},
    {"cloud_broker_address_drops_packets", true,
     [](DeadPeerProgram&) {
         DeadPeerProgram::brokerAt(std::string("mqtts://") + test_support::DroppingAddress::kAddress + ":8883");
     },
     [](DeadPeerProgram& t) { ASSERT_NO_FATAL_FAILURE(t.waitForConnectToDroppingAddress(8883)); }, nullptr, false},
    {"cloud_broker_name_with_the_name_server_down", true,
     [](DeadPeerProgram&) { DeadPeerProgram::brokerAt("mqtts://broker.dead.example:8883"); },
     [](DeadPeerProgram& t) { ASSERT_NO_FATAL_FAILURE(t.waitForQuestions()); }, nullptr, false},
    {"image_download_in_a_dead_name_lookup", true, nullptr,
     [](DeadPeerProgram& t) {
         test_support::BrokerWatcher watcher(*t.broker, "nimbara/#");
         ASSERT_TRUE(watcher.isSubscribed());
         // The device's UID is the last level of the topics it publishes on once its link is up.
         const std::string first = watcher.waitForTopicStarting("nimbara/", test_support::kHangBoundMs);
         ASSERT_FALSE(first.empty()) << t.program->output();
         const std::string uid = first.substr(first.rfind('/') + 1);
         ASSERT_TRUE(t.broker->publish(
             "tavelin/" + uid + "/command/UPGRADE",
             R"({"timestamp":1700000000000,"device_uuid":")" + uid +
                 R"(","message_id":"upg-dead","command":{"name":"UPGRADE","params":{"fw_url":"https://images.dead.example/fw.upg","fw_hash":")" +
                 std::string(64, 'A') + R"("}}})"));
         ASSERT_NO_FATAL_FAILURE(t.waitForQuestions());
         // The upgrade stops reading before it downloads; reading again, the reader has a
         // ROSpec the stop must delete.
         ASSERT_NO_FATAL_FAILURE(t.startReading());
     },
     nullptr, false},
    {"every_peer_dead_at_once", true,
     [](DeadPeerProgram&) {
         DeadPeerProgram::brokerAt(std::string("mqtts://") + test_support::DroppingAddress::kAddress + ":8883");
     },
     everyPeerDead, "report(s) not sent, dropped at shutdown", true},
};

INSTANTIATE_TEST_SUITE_P(DeadPeers, ProgramPeerStopTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Switching an output off while its name lookup waits for a dead name server is answered at
// once, and the command after it is carried out at once: nothing on the hub's line waits
// for the peer.
struct SwitchOffCase {
    const char* name;
    const char* switchOn;
    const char* switchOff;
};

void PrintTo(const SwitchOffCase& c, std::ostream* out) { *out << c.name; }

class ProgramSwitchOffTest : public DeadPeerProgram, public ::testing::WithParamInterface<SwitchOffCase> {
public:
    void SetUp() override { start(false, nullptr); }
};

TEST_P(ProgramSwitchOffTest, InADeadLookupAnsweredAtOnceAndTheNextCommandCarriedOut) {
    const SwitchOffCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(configure(c.switchOn));
    ASSERT_NO_FATAL_FAILURE(waitForQuestions());
    const long off = answeredIn("POST", "/api/v1/config", {"--data-binary", c.switchOff}, 201);
    EXPECT_LE(off, std::chrono::milliseconds(kPrompt).count()) << "the switch-off was answered after " << off << " ms";
    // The commands after it, carried out: reading stops, and starts again.
    for (const bool on : {false, true}) {
        const auto asked = Clock::now();
        const long answered = answeredIn("GET", on ? "/api/v1/command/start" : "/api/v1/command/stop", {}, 200);
        EXPECT_LE(answered, std::chrono::milliseconds(kPrompt).count());
        EXPECT_TRUE(eventually([&] { return reading() == on; }, 2000))
            << (on ? "reading started" : "reading stopped") << " only after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count() << " ms";
    }
}

const SwitchOffCase kSwitchOffs[] = {
    {"http_post", kPostToDeadName, R"({"data_output":{"http_post_enable":false}})"},
    {"ftp",
     R"({"data_output":{"ftp_enabled":true,"ftp":{"host":"ftp.dead.example","port":21,"username":"reads",)"
     R"("password":"secret","filename":"reads.txt","path":"/","transfert_condition":2,"n_tag_observations":1}}})",
     R"({"data_output":{"ftp_enabled":false}})"},
};

INSTANTIATE_TEST_SUITE_P(DeadNameServer, ProgramSwitchOffTest, ::testing::ValuesIn(kSwitchOffs),
                         [](const auto& info) { return std::string(info.param.name); });

// The FTP output to vsftpd behind a relay that stalls it inside one of libcurl's own waits:
// the answer after an upload's data, or the answer to the QUIT of the connection kept for
// the next file, which only the output's end sends. A switch-off or a change is answered
// within 2 s and the command after it carried out; SIGTERM stops the program in order with
// status 0.
enum class FileStall { NoAnswerAfterData, NoAnswerToQuit };
enum class StallAction { SwitchOff, Change, Sigterm };

struct FileStallCase {
    const char* name;
    FileStall stall;
    StallAction action;
};

void PrintTo(const FileStallCase& c, std::ostream* out) { *out << c.name; }

class ProgramFileStallTest : public DeadPeerProgram, public ::testing::WithParamInterface<FileStallCase> {
public:
    void SetUp() override {
        account = outputs_test::testAccount();
        if (!account.problem.empty()) {
            if (outputs_test::fileServersRequired()) FAIL() << account.problem;
            GTEST_SKIP() << account.problem;
        }
        start(false, nullptr);
    }
    // A file for every read.
    std::string ftpOutput(std::uint16_t port) const {
        return R"({"data_output":{"ftp_enabled":true,"ftp":{"mode":0,"encryption":0,"host":"127.0.0.1","port":)" +
               std::to_string(port) + R"(,"username":")" + account.user + R"(","password":")" + account.password +
               R"(","filename":"reads","path":"/reports","transfert_condition":2,"n_tag_observations":1}}})";
    }
    outputs_test::TestAccount account;
};

TEST_P(ProgramFileStallTest, AnsweredAtOnceOrStoppedInOrder) {
    const FileStallCase& c = GetParam();
    outputs_test::FtpServer server(account, outputs_test::FtpServer::Tls::None);
    ASSERT_TRUE(server.running) << server.serverLog();
    server.makeFolder("reports");
    test_support::StallingRelay relay(server.port);
    ASSERT_TRUE(relay.ok());
    if (c.stall == FileStall::NoAnswerAfterData) {
        relay.stallAfter(test_support::StallingRelay::Direction::ToClient, "150 ");
    } else {
        relay.stallAfter(test_support::StallingRelay::Direction::ToServer, "QUIT");
    }
    ASSERT_NO_FATAL_FAILURE(configure(ftpOutput(relay.port)));
    if (c.stall == FileStall::NoAnswerAfterData) {
        // The data of a file arrived; the output waits for the answer to it.
        ASSERT_TRUE(eventually(
            [&] {
                if (!relay.stalled()) return false;
                for (const auto& file : server.files("reports")) {
                    if (!file.second.empty()) return true;
                }
                return false;
            },
            test_support::kHangBoundMs))
            << said();
    } else {
        // Reading stops, and the files of its reads go through on the connection kept from
        // one to the next; at the end it waits, idle, and only the output's end sends its QUIT.
        using Direction = test_support::StallingRelay::Direction;
        ASSERT_TRUE(eventually([&] { return relay.timesPassed(Direction::ToClient, "226 ") > 0; },
                               test_support::kHangBoundMs))
            << said();
        answeredIn("GET", "/api/v1/command/stop", {}, 200);
        ASSERT_TRUE(eventually([&] { return !reading(); }, test_support::kHangBoundMs));
        ASSERT_TRUE(eventually(
            [&] { return relay.timesPassed(Direction::ToClient, "226 ") == relay.timesPassed(Direction::ToServer, "STOR "); },
            test_support::kHangBoundMs))
            << said();
    }

    if (c.action == StallAction::Sigterm) {
        ASSERT_TRUE(program->signal(SIGTERM));
        const int status = program->waitForExit(kExitWaitMs);
        const auto logged = systemLog.linesSentSoFar();
        std::string log;
        for (const auto& line : logged) log += line + "\n";
        EXPECT_EQ(status, 0) << log << program->output();
        EXPECT_TRUE(reader->rospecStates().empty()) << "the program left its ROSpec on the reader:\n" << log;
        for (const char* text : {"Reader manager stopped", "Tavelin stopped"}) {
            EXPECT_NE(log.find(text), std::string::npos) << "not said: " << text << "\n" << log;
        }
        EXPECT_EQ(log.find("ending at once"), std::string::npos) << log;
        return;
    }
    const std::string change = c.action == StallAction::SwitchOff
                                   ? std::string(R"({"data_output":{"ftp_enabled":false}})")
                                   : ftpOutput(server.port);
    const long answered = answeredIn("POST", "/api/v1/config", {"--data-binary", change}, 201);
    EXPECT_LE(answered, std::chrono::milliseconds(kPrompt).count()) << "answered after " << answered << " ms";
    // The command after it, carried out at once.
    const auto asked = Clock::now();
    EXPECT_LE(answeredIn("GET", "/api/v1/command/stop", {}, 200), std::chrono::milliseconds(kPrompt).count());
    EXPECT_TRUE(eventually([&] { return !reading(); }, 2000))
        << "reading stopped only after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count() << " ms";
}

const FileStallCase kFileStalls[] = {
    {"ftp_no_answer_after_the_data_switch_off", FileStall::NoAnswerAfterData, StallAction::SwitchOff},
    {"ftp_no_answer_after_the_data_change", FileStall::NoAnswerAfterData, StallAction::Change},
    {"ftp_no_answer_after_the_data_sigterm", FileStall::NoAnswerAfterData, StallAction::Sigterm},
    {"ftp_no_answer_to_quit_sigterm", FileStall::NoAnswerToQuit, StallAction::Sigterm},
};

INSTANTIATE_TEST_SUITE_P(StalledFileServers, ProgramFileStallTest, ::testing::ValuesIn(kFileStalls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
