// The HTTP POST and FTP report outputs of the program as shipped, against the reader
// simulator, a real HTTP peer and real vsftpd servers, changed through the web API and the
// cloud (a real TLS broker): a change of the output's server takes effect at once, whether
// the old one stalls, refuses or is fine; a report the server refuses for good is set aside
// and never holds the ones behind it; an outage loses nothing within the queue's bound, and
// what the bound or a refusal drops is counted in the log at its default level. Every read
// the raw TCP client got reaches the servers or is counted in those lines, and the status's
// communication_error stays true while tries fail, through a change made meanwhile; with
// both outputs on, one output delivering again does not clear it while the other still fails.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ProgramWithCloud.h"
#include "tests/outputs/FileServers.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/StallingHttpServer.h"
#include "tests/support/StallingRelay.h"
#include "tests/support/SystemLogCatcher.h"
#include "tests/support/Waiting.h"

using test_support::eventually;
using Clock = std::chrono::steady_clock;

namespace {

// A change of the output's server is followed by the first report there within this: at
// once, the old server's try cut short (one try of the old server alone may take 10 s).
constexpr int kAtOnceMs = 5000;

using Counts = std::map<std::string, int>;

// The EPCs of the simulated population in a text, whatever frames them (a raw line, a JSON
// report, a CSV file).
void countEpcs(const std::string& text, Counts& counts) {
    static const std::regex epc("300833b2ddd90140[0-9a-f]{8}");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), epc); it != std::sregex_iterator(); ++it) {
        ++counts[it->str()];
    }
}

int total(const Counts& counts) {
    int sum = 0;
    for (const auto& entry : counts) sum += entry.second;
    return sum;
}

// The raw TCP client: every tag line it got, read on a thread of its own.
class RawReads {
public:
    explicit RawReads(std::unique_ptr<test_support::TcpClient> raw) : client(std::move(raw)) {
        thread = std::thread([this] {
            while (running.load()) {
                const std::string chunk = client->readSome(200);
                std::lock_guard<std::mutex> lock(mutex);
                pending += chunk;
                const auto end = pending.rfind('\n');
                if (end == std::string::npos) continue;
                countEpcs(pending.substr(0, end + 1), counts);
                pending.erase(0, end + 1);
            }
        });
    }
    ~RawReads() {
        running = false;
        thread.join();
    }
    Counts seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return counts;
    }
    test_support::TcpClient& raw() { return *client; }

private:
    std::unique_ptr<test_support::TcpClient> client;
    std::atomic<bool> running{true};
    std::mutex mutex;
    Counts counts;
    std::string pending;
    std::thread thread;
};

// The web API's status socket: every communication status it pushed, in order, read on a
// thread of its own.
class StatusFeed {
public:
    StatusFeed()
        : client({test_support::kPython, std::string(TAVELIN_SOURCE_DIR) + "/tests/outputs/ws_peer.py", "client",
                  "ws://127.0.0.1:" + std::to_string(e2e::kWebPort) + "/api/v1/ws/status"}) {
        opened = client.readLine(test_support::kHelperWaitMs) == "open";
        if (!opened) return;
        thread = std::thread([this] {
            static const std::regex status(R"re("communication_status":"([A-Z]+)")re");
            while (running.load()) {
                const std::string line = client.readLine(200);
                if (line.empty()) continue;
                std::lock_guard<std::mutex> lock(mutex);
                ++pushes;
                std::smatch match;
                if (std::regex_search(line, match, status)) statuses.push_back(match[1].str());
            }
        });
    }
    ~StatusFeed() {
        running = false;
        if (thread.joinable()) thread.join();
    }
    bool isOpen() const { return opened; }
    std::size_t pushCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return pushes;
    }
    std::vector<std::string> said() {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses;
    }

private:
    test_support::ChildProcess client;
    bool opened = false;
    std::atomic<bool> running{true};
    std::mutex mutex;
    std::size_t pushes = 0;
    std::vector<std::string> statuses;  // "OK" or "NOK"
    std::thread thread;
};

class ReportDeliveryTest;

// One trouble of a report output and how it is mended.
struct DeliveryCase {
    const char* name;
    int tags;              // the population, each tag read five times a second
    bool needsFileServer;  // FTP: the test account of scripts/setup-file-servers.sh
    // Starts the servers; the configuration that turns the output on towards the trouble.
    std::function<std::string(ReportDeliveryTest&)> before;
    // Returns once the trouble is in effect (the program waits on it, or said it failed).
    std::function<void(ReportDeliveryTest&)> trouble;
    // The tries fail until the mend: the status says so, through a change made meanwhile.
    bool failsUntilMended;
    // The change that mends it (empty: none), by the cloud or the web API.
    std::function<std::string(ReportDeliveryTest&)> mendingChange;
    bool byCloud;
    // What else mends it (a server back), or nothing.
    std::function<void(ReportDeliveryTest&)> mendOther;
    // The server the change points to got a report (only for a change).
    std::function<bool(ReportDeliveryTest&)> newServerGotOne;
    // Reads are dropped, and the log must count them.
    bool drops;
    // How many report outputs are on: each gets every read.
    int outputs = 1;
};

void PrintTo(const DeliveryCase& c, std::ostream* out) { *out << c.name; }

class ReportDeliveryTest : public e2e::ProgramWithCloudTest, public ::testing::WithParamInterface<DeliveryCase> {
public:
    void SetUp() override {
        if (GetParam().needsFileServer) {
            account = outputs_test::testAccount();
            if (!account.problem.empty()) {
                if (outputs_test::fileServersRequired()) FAIL() << account.problem;
                GTEST_SKIP() << account.problem;
            }
        }
        ASSERT_TRUE(systemLog.isListening()) << systemLog.error();
        ProgramWithCloudTest::SetUp();
    }
    void TearDown() override {
        reads.reset();
        ProgramWithCloudTest::TearDown();
    }

    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup;
        setup.tags = e2e::population(GetParam().tags, 5.0);
        setup.recordReports = false;
        return setup;
    }
    // The cloud link on; the log at its default level (errors only) to the system log,
    // where the test reads what the program says about what it drops.
    std::vector<std::pair<std::string, std::string>> storedEdits() const override {
        return {{"enable_nimbara", "1"}};
    }

    // ---- configurations

    static std::string postTo(const std::string& url) {
        return R"({"data_output":{"http_post_enable":true,"http_post":{"url":")" + url +
               R"(","output_type":1,"transfert_condition":2,"n_tag_observations":1}}})";
    }
    std::string ftpTo(std::uint16_t port, const std::string& password, const std::string& folder) const {
        return R"({"data_output":{"ftp_enabled":true,"ftp":{"mode":0,"encryption":0,"host":"127.0.0.1","port":)" +
               std::to_string(port) + R"(,"username":")" + account.user + R"(","password":")" + password +
               R"(","filename":"reads","path":")" + folder + R"(","transfert_condition":2,"n_tag_observations":1}}})";
    }
    // Both outputs on at once: one change with both parts.
    std::string postAndFtpTo(const std::string& url, std::uint16_t port) const {
        const std::string post = postTo(url);
        const std::string ftp = ftpTo(port, account.password, "/reports");
        const std::string prefix = R"({"data_output":{)";
        return post.substr(0, post.size() - 2) + "," + ftp.substr(prefix.size());
    }
    // A status socket the web API has taken in: a push sent after this reaches it.
    void openStatusFeed() {
        feed = std::make_unique<StatusFeed>();
        ASSERT_TRUE(feed->isOpen());
        // A push made before the server took the client in is lost: a refused change
        // (its refusal is pushed) is sent until its push is seen.
        ASSERT_TRUE(eventually(
            [&] {
                const std::size_t before = feed->pushCount();
                EXPECT_EQ(postConfig(R"({"system":{"tcpip":{"port":80}}})").status, 400);
                return eventually([&] { return feed->pushCount() > before; }, 1000);
            },
            test_support::kHangBoundMs));
    }
    void webChange(const std::string& json) {
        const auto answer = postConfig(json);
        ASSERT_EQ(answer.status, 201) << json << ": " << answer.body;
    }
    void cloudChange(const std::string& json) {
        const std::string ack = cloudConfigure(json);
        ASSERT_NE(ack.find("\"success\":true"), std::string::npos) << json << ": " << ack;
    }

    // ---- what the servers got

    // A POST server the test may take down and bring back on the same port.
    void postServerUp(std::uint16_t port = 0) {
        posts = std::make_unique<test_support::RecordingHttpServer>("", "", port);
        ASSERT_TRUE(posts->isListening());
    }
    // Stopped before its requests are read: until then it still takes and answers reports,
    // and each one it answered is delivered.
    void postServerDown() {
        posts->stop();
        for (const auto& request : posts->all()) postedEarlier.push_back(request.body);
        posts.reset();
    }
    std::unique_ptr<outputs_test::FtpServer> fileServer() const {
        auto server = std::make_unique<outputs_test::FtpServer>(account, outputs_test::FtpServer::Tls::None);
        EXPECT_TRUE(server->running) << server->serverLog();
        return server;
    }
    // A folder below the server's root that the test user may not write: vsftpd refuses
    // every file there for good (553).
    static void lockedFolder(const outputs_test::FtpServer& server, const std::string& name) {
        const std::string path = server.dataRoot() + "/" + name;
        std::filesystem::create_directories(path);
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    std::size_t filesIn(const outputs_test::FtpServer& server, const std::string& folder) const {
        return server.files(folder).size();
    }
    Counts delivered() {
        Counts counts;
        for (const auto& body : postedEarlier) countEpcs(body, counts);
        // The server records what it refused too: only the reports it took count.
        if (posts) {
            const auto all = posts->all();
            for (std::size_t i = refusedFirst; i < all.size(); ++i) countEpcs(all[i].body, counts);
        }
        if (oldPosts && !oldPostsRefuse) {
            for (const auto& request : oldPosts->all()) countEpcs(request.body, counts);
        }
        for (auto* server : {ftp.get(), oldFtp.get()}) {
            if (!server) continue;
            for (const char* folder : {"reports", "locked", "other"}) {
                for (const auto& file : server->files(folder)) countEpcs(file.second, counts);
            }
        }
        return counts;
    }

    // ---- what the program said, at the log's default level

    std::vector<std::string> said() const { return systemLog.linesSentSoFar(); }
    int linesSaying(const std::string& text) const {
        int n = 0;
        for (const auto& line : said()) {
            if (line.find(text) != std::string::npos) ++n;
        }
        return n;
    }
    void waitUntilSaid(const std::string& text, int times = 1) const {
        ASSERT_TRUE(eventually([&] { return linesSaying(text) >= times; }, test_support::kHangBoundMs))
            << "never said " << times << " time(s): " << text << "\n" << program->output();
    }
    // Reads the drop lines count: a report set aside, and the queue's bound.
    int droppedReads() const {
        static const std::regex setAside(R"(is set aside and dropped, (\d+) read\(s\))");
        static const std::regex bound(R"(report\(s\) were dropped while the queue was full \((\d+) read\(s\)\))");
        int sum = 0;
        for (const auto& line : said()) {
            std::smatch match;
            if (std::regex_search(line, match, setAside) || std::regex_search(line, match, bound)) {
                sum += std::stoi(match[1].str());
            }
        }
        return sum;
    }
    // Lines that say a round of tries failed or a report was set aside.
    int failureLines() const {
        return linesSaying("Tried to send 5 times unsuccessfully") + linesSaying("refused for good");
    }
    std::string statusShown() { return request("GET", "/api/v1/status").body; }
    std::string programOutput() const { return program->output(); }
    bool communicationError() {
        return request("GET", "/api/v1/status").body.find("\"communication_error\":true") != std::string::npos;
    }

    outputs_test::TestAccount account;
    test_support::SystemLogCatcher systemLog;
    std::unique_ptr<RawReads> reads;
    std::unique_ptr<test_support::RecordingHttpServer> posts;     // the server reports should reach
    std::unique_ptr<test_support::RecordingHttpServer> oldPosts;  // one that refuses or is left
    std::unique_ptr<test_support::StallingHttpServer> stallingPosts;
    std::vector<std::string> postedEarlier;  // bodies a server got before it went down
    std::uint16_t postPort = 0;              // where the server that went down comes back
    std::size_t refusedFirst = 0;            // requests `posts` answered with a refusal, first
    bool oldPostsRefuse = false;             // `oldPosts` answers every request with a refusal
    std::unique_ptr<outputs_test::FtpServer> ftp;
    std::unique_ptr<outputs_test::FtpServer> oldFtp;
    std::unique_ptr<test_support::StallingRelay> relay;
    std::unique_ptr<StatusFeed> feed;
};

// Up to the queue's bound of 250 files, at a few files a second on a loaded machine.
constexpr int kDrainBoundMs = 3 * test_support::kHangBoundMs;

TEST_P(ReportDeliveryTest, EveryReadReachesTheServerOrIsCountedAndTheStatusSaysWhileTriesFail) {
    const DeliveryCase& c = GetParam();
    const std::string first = c.before(*this);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(webChange(first));
    auto raw = e2e::connectRaw(20000);
    ASSERT_TRUE(raw);
    reads = std::make_unique<RawReads>(std::move(raw));
    ASSERT_TRUE(e2e::startReading(reads->raw(), *reader)) << program->output();

    ASSERT_NO_FATAL_FAILURE(c.trouble(*this));
    if (c.failsUntilMended) {
        EXPECT_TRUE(eventually([&] { return communicationError(); }, test_support::kHangBoundMs))
            << request("GET", "/api/v1/status").body;
        // A change of something else while the tries still fail: once the next try failed
        // after it, the status still says so.
        const int failedBefore = failureLines();
        ASSERT_NO_FATAL_FAILURE(webChange(R"({"data_output":{"reader_name":"meanwhile"}})"));
        ASSERT_TRUE(e2e::startReading(reads->raw(), *reader)) << program->output();
        ASSERT_TRUE(eventually([&] { return failureLines() > failedBefore; }, test_support::kHangBoundMs));
        EXPECT_TRUE(communicationError()) << "a change made while the tries fail cleared the error";
    }

    if (c.mendingChange) {
        const std::string change = c.mendingChange(*this);
        const auto asked = Clock::now();
        ASSERT_NO_FATAL_FAILURE(c.byCloud ? cloudChange(change) : webChange(change));
        ASSERT_TRUE(e2e::startReading(reads->raw(), *reader)) << program->output();
        if (c.newServerGotOne) {
            EXPECT_TRUE(eventually([&] { return c.newServerGotOne(*this); }, test_support::kHangBoundMs));
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
            EXPECT_LE(took, kAtOnceMs) << "the first report reached the new server " << took << " ms after the change";
        }
    }
    if (c.mendOther) { ASSERT_NO_FATAL_FAILURE(c.mendOther(*this)); }

    // Reports flow again; then reading stops, and every read the raw TCP client got is at the
    // servers or counted as dropped.
    const int deliveredBefore = total(delivered());
    ASSERT_TRUE(eventually([&] { return total(delivered()) > deliveredBefore + 20; }, test_support::kHangBoundMs))
        << program->output();
    reads->raw().write("*i\r\n");
    ASSERT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs));
    const auto reported = static_cast<int>(reader->readsReported());
    ASSERT_TRUE(eventually([&] { return total(reads->seen()) == reported; }, test_support::kHangBoundMs))
        << total(reads->seen()) << " of " << reported << " reads at the raw TCP client";
    const Counts reference = reads->seen();
    // The queue may hold up to its bound when reading stops; on a busy machine an FTP server
    // takes only a few files a second, so the drain gets a hang bound of its own.
    EXPECT_TRUE(eventually([&] { return total(delivered()) + droppedReads() == c.outputs * total(reference); },
                           kDrainBoundMs))
        << total(delivered()) << " reads delivered and " << droppedReads() << " counted as dropped, "
        << total(reference) << " at the raw TCP client, for " << c.outputs << " output(s)";
    for (const auto& [epc, times] : delivered()) {
        EXPECT_LE(times, c.outputs * (reference.count(epc) ? reference.at(epc) : 0))
            << epc << " delivered more often than read";
    }
    if (c.drops) {
        EXPECT_GT(droppedReads(), 0) << "the trouble should have cost reads, counted in the log";
    } else {
        EXPECT_EQ(droppedReads(), 0);
    }
    // Delivered again: the error is over.
    EXPECT_TRUE(eventually([&] { return !communicationError(); }, test_support::kHangBoundMs))
        << request("GET", "/api/v1/status").body;
}

// ---- HTTP POST

std::string postToTheServer(ReportDeliveryTest& t) {
    t.postServerUp();
    return ReportDeliveryTest::postTo(t.posts->url());
}
bool postServerGotOne(ReportDeliveryTest& t) { return t.posts->count() > 0; }
// The server goes down once it took some reports, and the program said its tries failed.
void postServerDownForAWhile(ReportDeliveryTest& t) {
    ASSERT_TRUE(t.posts->waitForRequests(10, test_support::kHangBoundMs));
    const std::uint16_t port = t.posts->getPort();
    t.postServerDown();
    t.postPort = port;
}
void postServerBack(ReportDeliveryTest& t) { ASSERT_NO_FATAL_FAILURE(t.postServerUp(t.postPort)); }

// ---- FTP

std::string ftpToTheServer(ReportDeliveryTest& t) {
    t.ftp = t.fileServer();
    t.ftp->makeFolder("reports");
    return t.ftpTo(t.ftp->port, t.account.password, "/reports");
}
bool ftpServerGotOne(ReportDeliveryTest& t) { return t.filesIn(*t.ftp, "reports") > 0; }
void ftpServerDownForAWhile(ReportDeliveryTest& t) {
    ASSERT_TRUE(eventually([&] { return t.filesIn(*t.ftp, "reports") >= 10; }, test_support::kHangBoundMs));
    t.ftp->stop();
}
void ftpServerBack(ReportDeliveryTest& t) { ASSERT_TRUE(t.ftp->start()) << t.ftp->serverLog(); }

// ---- HTTP POST and FTP at once

std::string postAndFtpToTheServers(ReportDeliveryTest& t) {
    t.postServerUp();
    t.ftp = t.fileServer();
    t.ftp->makeFolder("reports");
    EXPECT_NO_FATAL_FAILURE(t.openStatusFeed());
    return t.postAndFtpTo(t.posts->url(), t.ftp->port);
}
void bothServersDownForAWhile(ReportDeliveryTest& t) {
    ASSERT_NO_FATAL_FAILURE(postServerDownForAWhile(t));
    ASSERT_NO_FATAL_FAILURE(ftpServerDownForAWhile(t));
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("POST: Tried to send 5 times unsuccessfully"));
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: Tried to send 5 times unsuccessfully"));
}
// The POST server comes back while the FTP server is still down: what POST delivers clears
// its own part of the error, never the error FTP still holds. Then both are back.
void postServerBackWhileFtpStillFails(ReportDeliveryTest& t) {
    // The error is shown (the test's common part waited for it), and the last status the
    // socket pushed says so.
    ASSERT_TRUE(eventually([&] { const auto said = t.feed->said(); return !said.empty() && said.back() == "NOK"; },
                           test_support::kHangBoundMs));
    const std::size_t mark = t.feed->said().size();
    ASSERT_NO_FATAL_FAILURE(postServerBack(t));
    // Two reports there: the first was delivered before the second was sent.
    ASSERT_TRUE(t.posts->waitForRequests(2, test_support::kHangBoundMs)) << t.programOutput();
    // Down again: POST's tries fail and raise the error afresh. That status leaves after
    // anything its deliveries sent, so once it is in, a clearance would have come before it.
    t.postPort = t.posts->getPort();
    t.postServerDown();
    ASSERT_TRUE(eventually([&] { return t.feed->said().size() > mark; }, test_support::kHangBoundMs))
        << t.programOutput();
    const auto said = t.feed->said();
    EXPECT_EQ(said[mark], "NOK") << "the POST output's deliveries cleared the error while FTP's tries still failed";
    EXPECT_TRUE(t.communicationError()) << t.statusShown();

    ASSERT_NO_FATAL_FAILURE(postServerBack(t));
    ASSERT_NO_FATAL_FAILURE(ftpServerBack(t));
}

const DeliveryCase kCases[] = {
    {"post_url_changed_while_the_old_server_stalls", 2, false,
     [](ReportDeliveryTest& t) {
         t.stallingPosts = std::make_unique<test_support::StallingHttpServer>();
         t.postServerUp();
         return ReportDeliveryTest::postTo(t.stallingPosts->url("/reports"));
     },
     [](ReportDeliveryTest& t) { ASSERT_TRUE(t.stallingPosts->waitForStalls(1, test_support::kHangBoundMs)); }, false,
     [](ReportDeliveryTest& t) { return ReportDeliveryTest::postTo(t.posts->url()); }, false, nullptr,
     postServerGotOne, false},
    {"post_url_changed_by_the_cloud_while_the_old_server_refuses", 2, false,
     [](ReportDeliveryTest& t) {
         t.oldPosts = std::make_unique<test_support::RecordingHttpServer>();
         t.oldPosts->script(std::vector<test_support::RecordingHttpServer::Answer>(100000, {403}));
         t.oldPostsRefuse = true;
         t.postServerUp();
         return ReportDeliveryTest::postTo(t.oldPosts->url());
     },
     [](ReportDeliveryTest& t) { ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("POST: a report refused for good (HTTP 403)")); },
     true, [](ReportDeliveryTest& t) { return ReportDeliveryTest::postTo(t.posts->url()); }, true, nullptr,
     postServerGotOne, true},
    {"post_url_changed_while_the_old_server_is_fine", 2, false,
     [](ReportDeliveryTest& t) {
         t.oldPosts = std::make_unique<test_support::RecordingHttpServer>();
         t.postServerUp();
         return ReportDeliveryTest::postTo(t.oldPosts->url());
     },
     [](ReportDeliveryTest& t) { ASSERT_TRUE(t.oldPosts->waitForRequests(10, test_support::kHangBoundMs)); }, false,
     [](ReportDeliveryTest& t) { return ReportDeliveryTest::postTo(t.posts->url()); }, false, nullptr,
     postServerGotOne, false},
    {"post_report_refused_for_good_then_good_ones", 2, false,
     [](ReportDeliveryTest& t) {
         std::string first = postToTheServer(t);
         t.posts->script(std::vector<test_support::RecordingHttpServer::Answer>(5, {400}));
         t.refusedFirst = 5;
         return first;
     },
     [](ReportDeliveryTest& t) { ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("POST: a report refused for good (HTTP 400)")); },
     false, nullptr, false, nullptr, nullptr, true},
    {"post_server_down_for_a_while", 2, false, postToTheServer,
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(postServerDownForAWhile(t));
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("POST: Tried to send 5 times unsuccessfully"));
     },
     true, nullptr, false, postServerBack, nullptr, false},
    {"post_server_down_past_the_queue_bound", 20, false, postToTheServer,
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(postServerDownForAWhile(t));
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("POST: report queue full, dropping the oldest reports"));
     },
     true, nullptr, false, postServerBack, nullptr, true},

    {"ftp_port_changed_while_the_old_server_stalls", 2, true,
     [](ReportDeliveryTest& t) {
         t.ftp = t.fileServer();
         t.ftp->makeFolder("reports");
         t.relay = std::make_unique<test_support::StallingRelay>(t.ftp->port);
         // The command that would store the file never reaches the server.
         t.relay->stallAfter(test_support::StallingRelay::Direction::ToServer, "STOR");
         return t.ftpTo(t.relay->port, t.account.password, "/reports");
     },
     [](ReportDeliveryTest& t) {
         ASSERT_TRUE(eventually([&] { return t.relay->stalled(); }, test_support::kHangBoundMs));
     },
     false, [](ReportDeliveryTest& t) { return t.ftpTo(t.ftp->port, t.account.password, "/reports"); }, false, nullptr,
     ftpServerGotOne, false},
    {"ftp_password_changed_by_the_cloud_while_the_server_refuses_the_login", 2, true,
     [](ReportDeliveryTest& t) {
         t.ftp = t.fileServer();
         t.ftp->makeFolder("reports");
         return t.ftpTo(t.ftp->port, "not the password", "/reports");
     },
     [](ReportDeliveryTest& t) { ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("refused for good (FTP 530)")); }, true,
     [](ReportDeliveryTest& t) { return t.ftpTo(t.ftp->port, t.account.password, "/reports"); }, true, nullptr,
     ftpServerGotOne, true},
    {"ftp_folder_changed_while_the_server_refuses_to_write_the_old_one", 2, true,
     [](ReportDeliveryTest& t) {
         t.ftp = t.fileServer();
         t.ftp->makeFolder("reports");
         ReportDeliveryTest::lockedFolder(*t.ftp, "locked");
         return t.ftpTo(t.ftp->port, t.account.password, "/locked");
     },
     [](ReportDeliveryTest& t) { ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("refused for good (FTP 553)")); }, true,
     [](ReportDeliveryTest& t) { return t.ftpTo(t.ftp->port, t.account.password, "/reports"); }, false, nullptr,
     ftpServerGotOne, true},
    {"ftp_server_changed_while_the_old_one_is_fine", 2, true,
     [](ReportDeliveryTest& t) {
         t.oldFtp = t.fileServer();
         t.oldFtp->makeFolder("reports");
         t.ftp = t.fileServer();
         t.ftp->makeFolder("reports");
         return t.ftpTo(t.oldFtp->port, t.account.password, "/reports");
     },
     [](ReportDeliveryTest& t) {
         ASSERT_TRUE(eventually([&] { return t.filesIn(*t.oldFtp, "reports") >= 10; }, test_support::kHangBoundMs));
     },
     false, [](ReportDeliveryTest& t) { return t.ftpTo(t.ftp->port, t.account.password, "/reports"); }, false, nullptr,
     ftpServerGotOne, false},
    {"ftp_port_changed_while_nothing_listens_on_the_old_one", 2, true,
     [](ReportDeliveryTest& t) {
         t.ftp = t.fileServer();
         t.ftp->makeFolder("reports");
         return t.ftpTo(test_support::freePort(), t.account.password, "/reports");
     },
     [](ReportDeliveryTest& t) { ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: Tried to send 5 times unsuccessfully")); },
     true, [](ReportDeliveryTest& t) { return t.ftpTo(t.ftp->port, t.account.password, "/reports"); }, false, nullptr,
     ftpServerGotOne, false},
    {"ftp_file_refused_for_good_then_good_ones", 2, true,
     [](ReportDeliveryTest& t) {
         t.ftp = t.fileServer();
         ReportDeliveryTest::lockedFolder(*t.ftp, "reports");
         return t.ftpTo(t.ftp->port, t.account.password, "/reports");
     },
     [](ReportDeliveryTest& t) { ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("refused for good (FTP 553)")); }, true,
     nullptr, false,
     // The server writes the folder again: the files behind go through.
     [](ReportDeliveryTest& t) { t.ftp->makeFolder("reports"); }, nullptr, true},
    {"ftp_server_down_for_a_while", 2, true, ftpToTheServer,
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(ftpServerDownForAWhile(t));
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: Tried to send 5 times unsuccessfully"));
     },
     true, nullptr, false, ftpServerBack, nullptr, false},
    {"ftp_server_down_past_the_queue_bound", 20, true, ftpToTheServer,
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(ftpServerDownForAWhile(t));
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: report queue full, dropping the oldest reports"));
     },
     true, nullptr, false, ftpServerBack, nullptr, true},

    {"post_and_ftp_servers_down_and_post_back_first", 2, true, postAndFtpToTheServers, bothServersDownForAWhile, true,
     nullptr, false, postServerBackWhileFtpStillFails, nullptr, false, 2},
};

INSTANTIATE_TEST_SUITE_P(Troubles, ReportDeliveryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
