// The program as shipped, against the reader simulator, with the HTTP POST output and the
// FTP output (vsftpd) on and a raw TCP client beside them: reads flow, then SIGTERM. The
// stop sends what the two outputs still held (the collection in progress, whatever its
// transfer condition, and what was queued) to servers that answer, so every read the raw TCP
// client got is on the POST receiver and in the files on the FTP server, or, on a machine too
// busy for the stop's bound, counted in the output's line. Servers that stall
// keep the stop within its bound, and what they did not take is counted in reads, at the
// default log level (error). Beside the stop, ".keepalive" holds the stamp alone while files
// are made many times a second.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/ReaderSimulator.h"
#include "tests/app/EpcCounts.h"
#include "tests/outputs/FileServers.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/StallingHttpServer.h"
#include "tests/support/StallingRelay.h"
#include "tests/support/SystemLogCatcher.h"
#include "tests/support/Waiting.h"
#include "tests/support/WebApiByCurl.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::eventually;
using Clock = std::chrono::steady_clock;

namespace {

// The stop's own bound (ProgramLife::STOP_BOUND_MS); the exit waits for the log's flush and
// the end's grace besides, and a margin for a loaded machine.
constexpr int kStopBoundMs = 5000;
constexpr int kExitWaitMs = kStopBoundMs + 500 + 250 + 1500;
// Reads the raw TCP client has before the stop: several HTTP POST reports, and a
// collection in progress on both outputs.
constexpr int kReadsBeforeStop = 1500;

using Counts = e2e::EpcCounts;
using e2e::countEpcs;
using e2e::total;

// The raw TCP client: reads on a thread of its own until the program closes the connection.
class RawClient {
public:
    explicit RawClient(std::unique_ptr<test_support::TcpClient> connected) : client(std::move(connected)) {
        thread = std::thread([this] {
            e2e::EpcLines lines;
            while (running.load()) {
                const std::string chunk = client->readSome(200);
                if (chunk.empty() && client->closedByServer(0)) {
                    closed = true;
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex);
                lines.add(chunk, counts);
            }
        });
    }
    ~RawClient() {
        running = false;
        thread.join();
    }
    void write(const std::string& text) { client->write(text); }
    Counts seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return counts;
    }
    bool isClosed() const { return closed.load(); }

private:
    std::unique_ptr<test_support::TcpClient> client;
    std::atomic<bool> running{true};
    std::atomic<bool> closed{false};
    std::mutex mutex;
    Counts counts;
    std::thread thread;
};

enum class Servers { Answering, Stalling };

struct StopCase {
    const char* name;
    Servers servers;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

// The program against the conveyor's reader, logged in, with the test account of the FTP
// server (scripts/setup-file-servers.sh) and the system log caught.
class ProgramReportOutputsTest : public ::testing::Test, public test_support::WebApiClient {
protected:
    void SetUp() override {
        account = outputs_test::testAccount();
        if (!account.problem.empty()) {
            if (outputs_test::fileServersRequired()) FAIL() << account.problem;
            GTEST_SKIP() << account.problem;
        }
        if (!test_support::portFree(kReaderPort) || !test_support::portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ASSERT_TRUE(systemLog.isListening()) << systemLog.error();
        webPort = kWebPort;
        e2e::useDefaultConfiguration();
        std::string error;
        reader = e2e::startConveyor(error);
        ASSERT_TRUE(reader) << error;
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM);
        ASSERT_TRUE(program->isStarted());
        ASSERT_TRUE(eventually([&] { return test_support::logInTo(kWebPort, token, 10); }, test_support::kHangBoundMs))
            << program->output();
    }
    void TearDown() override {
        program.reset();
        if (reader) reader->stop();
        e2e::useDefaultConfiguration();
    }

    // Every line the program sent to the system log.
    std::string said() const {
        std::string text;
        for (const auto& line : systemLog.linesSentSoFar()) text += line + "\n";
        return text;
    }

    outputs_test::TestAccount account;
    test_support::SystemLogCatcher systemLog;
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
};

class ProgramStopDeliveryTest : public ProgramReportOutputsTest, public ::testing::WithParamInterface<StopCase> {};

// The line an output's end says for what it dropped, at level 3 (facility user: priority
// 11): the reads in it, or -1 when there is no such line.
long droppedReads(const std::string& log, const std::string& what) {
    const std::regex line("<11>[^\n]*" + what + ": ([0-9]+) read\\(s\\) in [0-9]+ [a-z()]+ not [a-z]+, dropped at shutdown");
    std::smatch found;
    if (!std::regex_search(log, found, line)) return -1;
    return std::stol(found[1].str());
}

// The line an output's end says for a report its server had whole but never answered: the
// reads in it, or -1 when there is no such line.
long unansweredReads(const std::string& log, const std::string& what) {
    const std::regex line("<11>[^\n]*" + what + ": ([0-9]+) read\\(s\\) in [0-9]+ [a-z()]+ [a-z]+ whole but not [a-z]+ by the stop");
    std::smatch found;
    if (!std::regex_search(log, found, line)) return -1;
    return std::stol(found[1].str());
}

TEST_P(ProgramStopDeliveryTest, EveryReadTheRawClientGotIsDeliveredOrCountedAtTheStop) {
    const StopCase& c = GetParam();
    outputs_test::FtpServer ftpServer(account, outputs_test::FtpServer::Tls::None);
    ASSERT_TRUE(ftpServer.running) << ftpServer.serverLog();
    ftpServer.makeFolder("reports");
    test_support::RecordingHttpServer posts;
    ASSERT_TRUE(posts.isListening());
    std::unique_ptr<test_support::StallingHttpServer> stallingPosts;
    std::unique_ptr<test_support::StallingRelay> ftpRelay;
    std::string postUrl = posts.url();
    std::uint16_t ftpPort = ftpServer.port;
    if (c.servers == Servers::Stalling) {
        // An HTTP server that answers a report's head and never its end; an FTP server that
        // never answers after a file's data.
        stallingPosts = std::make_unique<test_support::StallingHttpServer>();
        ASSERT_TRUE(stallingPosts->isListening());
        postUrl = stallingPosts->url("/reports");
        ftpRelay = std::make_unique<test_support::StallingRelay>(ftpServer.port);
        ASSERT_TRUE(ftpRelay->ok());
        ftpRelay->stallAfter(test_support::StallingRelay::Direction::ToClient, "150 ");
        ftpPort = ftpRelay->port;
    }
    // HTTP POST every 317 reads (no multiple of the reader's reports), FTP every 10 s (the
    // first read after a quiet time at once), so the stop finds a collection in progress on
    // both. The log at its default level.
    const std::string outputs =
        R"({"system":{"syslog":{"logging_level":3}},"data_output":{"http_post_enable":true,"http_post":{"url":")" +
        postUrl +
        R"(","output_type":1,"transfert_condition":2,"n_tag_observations":317},"ftp_enabled":true,"ftp":{"mode":0,)"
        R"("encryption":0,"host":"127.0.0.1","port":)" +
        std::to_string(ftpPort) + R"(,"username":")" + account.user + R"(","password":")" + account.password +
        R"(","filename":"reads","path":"/reports","transfert_condition":1,"timeout":10}}})";
    const auto changed = request("POST", "/api/v1/config", {"--data-binary", outputs});
    ASSERT_EQ(changed.status, 201) << changed.body;

    auto connected = e2e::connectRaw(20000);
    ASSERT_TRUE(connected);
    RawClient raw(std::move(connected));
    // Nothing was read before the raw TCP client was there: it is the reference.
    ASSERT_EQ(reader->readsReported(), 0u);
    ASSERT_TRUE(eventually(
        [&] {
            raw.write("*d\r\n");
            return eventually([&] { return !e2e::readerIdle(*reader); }, 1000);
        },
        30000))
        << program->output();
    ASSERT_TRUE(eventually([&] { return total(raw.seen()) >= kReadsBeforeStop; }, test_support::kHangBoundMs))
        << total(raw.seen()) << " reads on the raw TCP client";
    if (c.servers == Servers::Stalling) {
        ASSERT_TRUE(stallingPosts->waitForStalls(1, test_support::kHangBoundMs)) << said();
        ASSERT_TRUE(eventually([&] { return ftpRelay->stalled(); }, test_support::kHangBoundMs)) << said();
    }

    ASSERT_TRUE(program->signal(SIGTERM));
    const auto start = Clock::now();
    const int status = program->waitForExit(kExitWaitMs);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const std::string log = said();
    EXPECT_EQ(status, 0) << "after " << took << " ms:\n" << log << program->output();
    EXPECT_LT(took, kStopBoundMs + 750) << log;
    EXPECT_EQ(log.find("ending at once"), std::string::npos) << log;
    ASSERT_TRUE(eventually([&] { return raw.isClosed(); }, test_support::kHangBoundMs));
    const Counts reference = raw.seen();
    ASSERT_GE(total(reference), kReadsBeforeStop);

    Counts posted;
    for (const auto& each : posts.all()) countEpcs(each.body, posted);
    Counts uploaded;
    for (const auto& [name, content] : ftpServer.files("reports")) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0) countEpcs(content, uploaded);
    }
    if (c.servers == Servers::Answering) {
        // Each server takes what the stop sends it within the stop's bound. A machine busy
        // enough may still pass the bound (an FTP login alone can take that long then): what
        // was not taken must then be counted in the output's line, to the read. So every read
        // is delivered, at most once, or counted; never lost in silence.
        const auto accounted = [&](const Counts& delivered, const char* what) {
            for (const auto& [epc, times] : delivered) {
                EXPECT_LE(times, reference.count(epc) ? reference.at(epc) : 0)
                    << what << ": " << epc << " delivered more often than read";
            }
            const long dropped = droppedReads(log, what);
            EXPECT_EQ(total(delivered) + (dropped < 0 ? 0 : dropped), total(reference))
                << what << ": " << total(delivered) << " delivered, " << dropped << " counted\n"
                << log;
        };
        accounted(posted, "POST");
        accounted(uploaded, "FTP");
    } else {
        // Neither server answered a report: every read is counted, each output's in one line
        // but for the report the server had whole and never answered, which may have arrived
        // and is said apart, not counted as dropped.
        for (const char* what : {"POST", "FTP"}) {
            const long unanswered = unansweredReads(log, what);
            EXPECT_GT(unanswered, 0) << what << ": the stalled report was sent whole\n" << log;
            EXPECT_EQ(droppedReads(log, what) + unanswered, total(reference)) << what << "\n" << log;
        }
    }
}

const StopCase kCases[] = {
    {"servers_that_answer_take_it_or_it_is_counted", Servers::Answering},
    {"servers_that_stall_leave_the_bound_kept_and_the_reads_counted", Servers::Stalling},
};

INSTANTIATE_TEST_SUITE_P(Stop, ProgramStopDeliveryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Keep-alives every second while files are made several times a second (every 150 of about
// 600 reads a second: no more than a loaded machine's FTP server takes, so nothing waits long
// in the queue): ".keepalive" holds the stamp alone each time, never the counter that the
// file names of one second take.
TEST_F(ProgramReportOutputsTest, TheKeepaliveFileHoldsTheStampAlone) {
    outputs_test::FtpServer ftpServer(account, outputs_test::FtpServer::Tls::None);
    ASSERT_TRUE(ftpServer.running) << ftpServer.serverLog();
    ftpServer.makeFolder("reports");
    const std::string outputs =
        R"({"data_output":{"keepalive":1,"ftp_enabled":true,"ftp":{"mode":0,"encryption":0,"host":"127.0.0.1","port":)" +
        std::to_string(ftpServer.port) + R"(,"username":")" + account.user + R"(","password":")" + account.password +
        R"(","filename":"reads","path":"/reports","transfert_condition":2,"n_tag_observations":150}}})";
    const auto changed = request("POST", "/api/v1/config", {"--data-binary", outputs});
    ASSERT_EQ(changed.status, 201) << changed.body;
    const auto started = request("GET", "/api/v1/command/start");
    ASSERT_EQ(started.status, 200) << started.body;

    // Three keep-alives, each seen as the server holds it.
    std::set<std::string> stamps;
    ASSERT_TRUE(eventually(
        [&] {
            const auto files = ftpServer.files("reports");
            const auto keepalive = files.find(".keepalive");
            if (keepalive != files.end() && !keepalive->second.empty()) stamps.insert(keepalive->second);
            return stamps.size() >= 3;
        },
        test_support::kHangBoundMs))
        << stamps.size() << " keep-alives seen\n" << said();
    EXPECT_GT(ftpServer.files("reports").size(), 3u) << "files were made besides the keep-alives";
    for (const std::string& stamp : stamps) {
        EXPECT_TRUE(std::regex_match(stamp, std::regex("20[0-9]{12}"))) << stamp;
    }
}

}  // namespace
