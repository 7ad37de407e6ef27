#pragma once

// The program as shipped with its HTTP POST and FTP report outputs against the reader
// simulator, a real HTTP peer and real vsftpd and sshd servers, changed through the web API
// and the cloud (a real TLS broker): the fixture of the report delivery suites, with what
// the test reads back (every read the raw TCP client got, the status socket's pushes, what
// the servers got, the drops the log counts at its default level).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace delivery {

using test_support::eventually;
using Clock = std::chrono::steady_clock;
using Counts = e2e::EpcCounts;
using e2e::countEpcs;
using e2e::total;

// The raw TCP client: every tag line it got, read on a thread of its own. Asked to, it
// answers each keep-alive with "<ack>", as a PLC that acknowledges them does.
class RawReads {
public:
    explicit RawReads(std::unique_ptr<test_support::TcpClient> raw) : client(std::move(raw)) {
        thread = std::thread([this] {
            while (running.load() && !ended.load()) {
                const std::string chunk = client->readSome(200);
                std::lock_guard<std::mutex> lock(mutex);
                if (client->isPeerClosed()) ended = true;
                pending += chunk;
                const auto end = pending.rfind('\n');
                if (end == std::string::npos) continue;
                const std::string lines = pending.substr(0, end + 1);
                countEpcs(lines, counts);
                pending.erase(0, end + 1);
                for (auto at = lines.find("<KEEPALIVE>"); at != std::string::npos;
                     at = lines.find("<KEEPALIVE>", at + 1)) {
                    ++keepalives;
                    if (!answering.load()) continue;
                    client->write("<ack>\r\n");
                    ++acks;
                }
                lineCount += static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
            }
        });
    }
    // The program closed the connection, and everything before it was read.
    bool closed() const { return ended.load(); }
    // From now on each keep-alive is answered (or not).
    void answerKeepalives(bool answer) { answering = answer; }
    std::size_t acksSent() const { return acks.load(); }
    std::size_t keepalivesSeen() const { return keepalives.load(); }
    // Every line the client got, tag lines, markers and keep-alives alike.
    std::size_t lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lineCount;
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
    std::atomic<bool> answering{false};
    std::atomic<bool> ended{false};
    std::atomic<std::size_t> acks{0};
    std::atomic<std::size_t> keepalives{0};
    std::mutex mutex;
    Counts counts;
    std::size_t lineCount = 0;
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

class DeliveryProgramTest : public e2e::ProgramWithCloudTest {
public:
    // The population, each tag read five times a second.
    virtual int tagCount() const = 0;
    // FTP: the test account of scripts/setup-file-servers.sh.
    virtual bool needsFileServer() const = 0;

    void SetUp() override {
        if (needsFileServer()) {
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
        setup.tags = e2e::population(tagCount(), 5.0);
        setup.recordReports = false;
        return setup;
    }
    // The cloud link on; the log at its default level (errors only) to the system log,
    // where the test reads what the program says about what it drops.
    std::vector<std::pair<std::string, std::string>> storedEdits() const override {
        return {{"enable_nimbara", "1"}};
    }

    // ---- configurations

    // A report every `reads` tag reads.
    static std::string postTo(const std::string& url, int reads = 1) {
        return R"({"data_output":{"http_post_enable":true,"http_post":{"url":")" + url +
               R"(","output_type":1,"transfert_condition":2,"n_tag_observations":)" + std::to_string(reads) + "}}}";
    }
    std::string ftpTo(std::uint16_t port, const std::string& password, const std::string& folder,
                      int reads = 1) const {
        return fileServerTo(0, 0, port, password, folder, reads);
    }
    // FTP (mode 0; encryption 0 none, 1 implicit, 2 explicit TLS, the certificate taken as it
    // is) or SFTP (mode 1), a file every `reads` tag reads.
    std::string fileServerTo(int mode, int encryption, std::uint16_t port, const std::string& password,
                             const std::string& folder, int reads) const {
        return R"({"data_output":{"ftp_enabled":true,"ftp":{"mode":)" + std::to_string(mode) +
               R"(,"encryption":)" + std::to_string(encryption) + R"(,"host":"127.0.0.1","port":)" +
               std::to_string(port) + R"(,"username":")" + account.user + R"(","password":")" + password +
               R"(","filename":"reads","path":")" + folder +
               R"(","transfert_condition":2,"n_tag_observations":)" + std::to_string(reads) +
               (encryption != 0 ? R"(,"verify_peer":false,"verify_host":false)" : "") + "}}}";
    }
    // Keep-alives every second that a client must acknowledge, and GPO 3 showing the
    // communication error.
    static std::string keepalivesAndErrorGpo() {
        return R"({"data_output":{"keepalive":1,"keepalive_ack":true},)"
               R"("gpo":[{"mode":0,"active_level":1},{"mode":0,"active_level":1},{"mode":7,"active_level":1}]})";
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
    // Waits until the status socket shows the communication error: where it said so.
    std::size_t errorOnFeed() {
        std::size_t at = 0;
        EXPECT_TRUE(eventually(
            [&] {
                const auto said = feed->said();
                if (said.empty() || said.back() != "NOK") return false;
                at = said.size() - 1;
                return true;
            },
            test_support::kHangBoundMs))
            << "the status socket never showed the error";
        return at;
    }
    // Whether the status socket said "OK" after position `from`.
    bool feedClearedSince(std::size_t from) {
        const auto said = feed->said();
        for (std::size_t i = from; i < said.size(); ++i) {
            if (said[i] == "OK") return true;
        }
        return false;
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
    std::unique_ptr<outputs_test::FtpServer> fileServer(
        outputs_test::FtpServer::Tls tls = outputs_test::FtpServer::Tls::None) {
        if (tls != outputs_test::FtpServer::Tls::None && !certificates) {
            certificates = std::make_unique<outputs_test::TestCertificates>();
            EXPECT_TRUE(certificates->ok) << certificates->problem;
        }
        auto server = tls == outputs_test::FtpServer::Tls::None
                          ? std::make_unique<outputs_test::FtpServer>(account, tls)
                          : std::make_unique<outputs_test::FtpServer>(account, tls, certificates->certificate("local"),
                                                                      certificates->key("local"));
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
            for (const auto& request : posts->all()) {
                if (refusedPart.empty() || request.body.find(refusedPart) == std::string::npos) {
                    countEpcs(request.body, counts);
                }
            }
        }
        if (oldPosts && !oldPostsRefuse) {
            for (const auto& request : oldPosts->all()) countEpcs(request.body, counts);
        }
        for (const outputs_test::ServerFolder* server :
             {static_cast<outputs_test::ServerFolder*>(ftp.get()), static_cast<outputs_test::ServerFolder*>(oldFtp.get()),
              static_cast<outputs_test::ServerFolder*>(sftp.get())}) {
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
    // Reads the drop lines count: a report set aside, the queue's bound, the program's stop.
    int droppedReads() const {
        static const std::regex setAside(R"(is set aside and dropped, (\d+) read\(s\))");
        static const std::regex bound(R"(report\(s\) were dropped while the queue was full \((\d+) read\(s\)\))");
        static const std::regex stop(R"(: (\d+) read\(s\) in \d+ (report|file)\(s\) not (sent|uploaded), dropped at shutdown)");
        int sum = 0;
        for (const auto& line : said()) {
            std::smatch match;
            if (std::regex_search(line, match, setAside) || std::regex_search(line, match, bound) ||
                std::regex_search(line, match, stop)) {
                sum += std::stoi(match[1].str());
            }
        }
        return sum;
    }
    // Reads the stop counts apart, in reports the server had whole and never answered.
    int mayHaveArrived() const {
        static const std::regex line(R"(: (\d+) read\(s\) in \d+ (report|file)\(s\) [a-z]+ whole but not [a-z]+ by the stop)");
        int sum = 0;
        for (const auto& each : said()) {
            std::smatch match;
            if (std::regex_search(each, match, line)) sum += std::stoi(match[1].str());
        }
        return sum;
    }
    // Lines that say a round of tries failed or was refused, or a report was set aside.
    int failureLines() const {
        return linesSaying("Tried to send 5 times unsuccessfully") + linesSaying("refused for good") +
               linesSaying("the server refuses every") + linesSaying("shows whether the server refuses only");
    }
    // Reading stops; once every read the reader reported is at the raw TCP client, what
    // the client got.
    void stopReading(Counts& reference) {
        reads->raw().write("*i\r\n");
        ASSERT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs));
        const auto reported = static_cast<int>(reader->readsReported());
        ASSERT_TRUE(eventually([&] { return total(reads->seen()) == reported; }, test_support::kHangBoundMs))
            << total(reads->seen()) << " of " << reported << " reads at the raw TCP client";
        reference = reads->seen();
    }
    // What the program said at the default level, for a failure's message.
    std::string saidText() const {
        std::string text;
        for (const auto& line : said()) text += line + "\n";
        return text;
    }
    // Every read the raw TCP client got (`reference`) is at the servers, each of `outputs`
    // having got every one, or counted in the log; none arrived more often than it was read;
    // and reads were counted as dropped exactly when the trouble `drops` them.
    // A report a try sent whole and the server never answered (one that went down just
    // then) may be at the server, whole or in part: its reads are counted apart at the stop.
    void expectAccountedFor(const Counts& reference, int outputs, bool drops) {
        const int counted = total(delivered()) + droppedReads();
        EXPECT_LE(counted, outputs * total(reference))
            << total(delivered()) << " reads delivered and " << droppedReads() << " counted as dropped, "
            << total(reference) << " at the raw TCP client, for " << outputs << " output(s)\n"
            << saidText();
        EXPECT_GE(counted + mayHaveArrived(), outputs * total(reference))
            << total(delivered()) << " reads delivered, " << droppedReads() << " counted as dropped and "
            << mayHaveArrived() << " as maybe delivered, " << total(reference) << " at the raw TCP client, for "
            << outputs << " output(s)\n"
            << saidText();
        for (const auto& [epc, times] : delivered()) {
            EXPECT_LE(times, outputs * (reference.count(epc) ? reference.at(epc) : 0))
                << epc << " delivered more often than read";
        }
        if (drops) {
            EXPECT_GT(droppedReads(), 0) << "the trouble should have cost reads, counted in the log";
        } else {
            EXPECT_EQ(droppedReads(), 0);
        }
    }
    // The program stops (SIGTERM) and is gone; what it said stays readable.
    void stopProgram() {
        program->signal(SIGTERM);
        ASSERT_EQ(program->waitForExit(15000), 0) << program->output();
        program.reset();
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
    std::string refusedPart;                 // `posts` refuses the bodies that hold this
    bool oldPostsRefuse = false;             // `oldPosts` answers every request with a refusal
    std::unique_ptr<outputs_test::FtpServer> ftp;
    std::unique_ptr<outputs_test::FtpServer> oldFtp;
    std::unique_ptr<outputs_test::SftpServer> sftp;
    std::unique_ptr<outputs_test::TestCertificates> certificates;
    std::unique_ptr<test_support::StallingRelay> relay;
    std::unique_ptr<StatusFeed> feed;
};

}  // namespace delivery
