// The web server against clients that try to hold it: bodies that trickle in,
// websocket clients that never leave, and all of it at once beside a normal client. The
// real server and web API on free loopback ports; the attackers are
// tests/tools/attack_clients.py, the normal client curl.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "core/FileUtils.h"
#include "modes/ContextFactory.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Loopback.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/Waiting.h"
#include "web/PasswordDigest.h"
#include "web/WEB_Dispatcher.h"
#include "webserver/WebServer.h"

namespace {

using test_support::ChildProcess;

// A line of /proc/self/status ("VmRSS", "Threads"), as its number.
long processStatus(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

// Raises this process's limit of open files to `wanted` where it is lower (a crowd of
// connections, the server's side of it and curl's outgrow the usual 1024); false when the
// hard limit does not allow so many.
bool roomForDescriptors(rlim_t wanted) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
    if (files.rlim_cur < wanted) {
        files.rlim_cur = std::min(files.rlim_max, wanted);
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    return files.rlim_cur >= wanted;
}

// Connections to a loopback port, one from each of `count` addresses (127.0.10.1,
// 127.0.10.2, ... 200 to a third byte), opened in that order; none sends a byte.
class OneEachFromManyAddresses {
public:
    OneEachFromManyAddresses(std::uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, address(i).c_str(), &source.sin_addr);
            sockaddr_in server{};
            server.sin_family = AF_INET;
            server.sin_port = htons(port);
            server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
                problem = "connection " + std::to_string(i) + " from " + address(i) + ": " + std::strerror(errno);
                if (fd >= 0) ::close(fd);
                return;
            }
            sockets.push_back(fd);
        }
        ended.assign(sockets.size(), false);
    }
    ~OneEachFromManyAddresses() {
        for (const int fd : sockets) ::close(fd);
    }
    OneEachFromManyAddresses(const OneEachFromManyAddresses&) = delete;
    OneEachFromManyAddresses& operator=(const OneEachFromManyAddresses&) = delete;

    static std::string address(int index) {
        return "127.0." + std::to_string(10 + index / 200) + "." + std::to_string(1 + index % 200);
    }

    // Waits until the server has closed `count` of the connections in all, up to
    // `timeoutMs`; the indices of those closed so far, in order.
    std::vector<int> closedOnes(std::size_t count, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            std::vector<pollfd> open;
            std::vector<int> indices;
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                if (!ended[i]) {
                    open.push_back({sockets[i], POLLIN, 0});
                    indices.push_back(static_cast<int>(i));
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const bool waiting = sockets.size() - open.size() < count && left.count() > 0;
            if (::poll(open.data(), open.size(), waiting ? static_cast<int>(left.count()) : 0) < 0 && errno != EINTR) {
                break;
            }
            for (std::size_t k = 0; k < open.size(); ++k) {
                char byte;
                // The server sends nothing to a connection that sent nothing: readable means
                // its end (or a reset).
                if (open[k].revents != 0 && ::recv(open[k].fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                    ended[static_cast<std::size_t>(indices[k])] = true;
                }
            }
            if (!waiting) break;
        }
        std::vector<int> closed;
        for (std::size_t i = 0; i < ended.size(); ++i) {
            if (ended[i]) closed.push_back(static_cast<int>(i));
        }
        return closed;
    }

    std::string problem;  // why a connection could not be opened; empty when all were

private:
    std::vector<int> sockets;
    std::vector<bool> ended;
};

class Discard : public INTERFACES::IObserver {
public:
    void update(const std::shared_ptr<GLOBAL::Object>&) override {}
};

class UnderAttack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path.empty());
        for (const char* sub : {"/ui", "/cust", "/cust/FCC", "/cust/ETSI", "/log"}) {
            std::filesystem::create_directories(folder.path + sub);
        }
        std::ofstream(folder.path + "/ui/index.html") << kPage;
        paths.configFile = folder.path + "/cust/TavelinConfig.xml";
        paths.docsFile = folder.path + "/cust/docs.json";
        paths.logoFile = folder.path + "/ui/integrator_logo.png";
        paths.fccClassifier = folder.path + "/cust/FCC/MLclassifier.bin";
        paths.etsiClassifier = folder.path + "/cust/ETSI/MLclassifier.bin";
        paths.syslogApp = folder.path + "/log/syslog-app.log";
        paths.syslogAppOld = folder.path + "/log/syslog-app.log.1";
        ASSERT_TRUE(certificates.ok) << certificates.problem;
        std::string key;
        std::string certificate;
        GLOBAL::readWholeFile(certificates.keyFile(), key);
        GLOBAL::readWholeFile(certificates.certificateFile(), certificate);
        std::ofstream(folder.path + "/cert.pem") << key << certificate;
        ::chmod((folder.path + "/cert.pem").c_str(), 0600);
    }
    // The server goes first: websocket clients of the attack may still be closing, and
    // their handler belongs to the web API.
    void TearDown() override {
        WebServer::getInstance()->stop();
        web.reset();
    }

    void start(const WebServerLimits& limits) {
        port = test_support::freePort();
        do {
            tlsPort = test_support::freePort();
        } while (tlsPort == port);
        WebServerLimits withPage = limits;
        withPage.notFoundPage = folder.path + "/ui/index.html";
        WebServer::getInstance()->start(std::to_string(port) + "," + std::to_string(tlsPort) + "s",
                                        folder.path + "/ui", folder.path + "/cert.pem", withPage);
        ASSERT_TRUE(WebServer::getInstance()->isRunning());
        web = std::make_unique<WEB_Subsystem::WEB_Dispatcher>([] { return std::time_t{1700000000}; }, paths);
        web->attach(&hub);
        const auto capabilities = test_support::readerCapabilities();
        web->update(capabilities);
        web->update(GLOBAL::createContext(capabilities, 1));
    }

    std::unique_ptr<ChildProcess> attack(bool overTls, std::vector<std::string> what) {
        std::vector<std::string> argv{test_support::kPython, std::string(TAVELIN_TEST_DATA_DIR) + "/../tools/attack_clients.py",
                                      "--port", std::to_string(overTls ? tlsPort : port)};
        if (overTls) argv.push_back("--tls");
        argv.insert(argv.end(), what.begin(), what.end());
        return std::make_unique<ChildProcess>(argv);
    }

    struct Timed {
        int status = 0;
        std::string body;
        double seconds = 0;
    };
    // curl's answer within `limitSeconds` (status 0 when none came).
    Timed ask(bool overTls, const std::string& method, const std::string& path, std::vector<std::string> extra = {},
              int limitSeconds = 10) {
        const std::string body = folder.file("body");
        std::remove(body.c_str());
        std::vector<std::string> argv{"curl", "--silent", "--max-time", std::to_string(limitSeconds), "--output", body,
                                      "--write-out", "%{http_code}", "--request", method};
        if (!normalClientAddress.empty()) {
            argv.insert(argv.end(), {"--interface", normalClientAddress});
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (overTls) {
            argv.insert(argv.end(), {"--cacert", certificates.caFile(),
                                     "https://127.0.0.1:" + std::to_string(tlsPort) + path});
        } else {
            argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
        }
        const auto began = std::chrono::steady_clock::now();
        ChildProcess curl(argv);
        std::string printed;
        curl.finish(printed);
        Timed answer;
        answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        answer.status = std::atoi(printed.c_str());
        GLOBAL::readWholeFile(body, answer.body);
        return answer;
    }

    // For a crowd of idle connections that stays until the test ends: no time-out clears
    // them meanwhile.
    static WebServerLimits crowdLimits() {
        WebServerLimits limits;
        limits.requestTimeoutMs = 3600 * 1000;
        return limits;
    }
    // How long the server may take to take a crowd of 520 connections, each on the TLS port
    // with its TLS state: ThreadSanitizer with 16 such tests at once on 8 busy cores took a
    // minute. The bound only ends a hang, within the test's time-out.
    static constexpr int kCrowdTakenMs = 3 * test_support::kHangBoundMs;

    static constexpr const char* kPage = "<html>start page</html>";
    test_support::TempFolder folder;
    test_support::TestCertificates certificates;
    WEB_Subsystem::WebPaths paths;
    std::uint16_t port = 0;
    std::uint16_t tlsPort = 0;
    // The address curl asks from; empty: the attackers' own (127.0.0.1).
    std::string normalClientAddress;
    Discard hub;
    std::unique_ptr<WEB_Subsystem::WEB_Dispatcher> web;
};

// The request time-out covers the request head; the deadline covers the body
// too, on either port, however steadily its bytes keep coming.
TEST_F(UnderAttack, ABodyThatTricklesInIsCutAtTheRequestDeadline) {
    WebServerLimits limits;
    limits.requestDeadlineMs = 1000;
    start(limits);
    for (const bool overTls : {false, true}) {
        SCOPED_TRACE(overTls ? "TLS" : "plain");
        const auto slow = attack(overTls, {"--bodies", "3", "--interval", "0.1"});
        ASSERT_EQ(slow->readLine(test_support::kHelperWaitMs), "READY 0 0 -");
        for (int i = 0; i < 3; ++i) {
            const std::string line = slow->readLine(test_support::kHelperWaitMs);
            ASSERT_EQ(line.rfind("CLOSED body ", 0), 0u) << "still open after 10 s: " << line;
            EXPECT_LT(std::stod(line.substr(line.rfind(' ') + 1)), 5.0) << line;
        }
    }
    // The server goes on serving; the six login bodies cut short counted as failed logins.
    EXPECT_EQ(ask(false, "GET", "/").body, kPage);
    EXPECT_EQ(ask(false, "POST", "/api/v1/login", {"--data-binary", WEB_Subsystem::DEFAULT_LOGIN_PASSWORD}).status,
              429);
}

// Each websocket route keeps so many clients; the next is answered 503 before any
// handshake, and a place that a client leaves is free again.
TEST_F(UnderAttack, WebsocketClientsBeyondTheCapOfTheRouteAreRefusedWith503) {
    WebServerLimits limits;
    limits.websocketClientsPerRoute = 4;
    start(limits);
    {
        const auto sockets = attack(false, {"--sockets", "6"});
        ASSERT_EQ(sockets->readLine(test_support::kHelperWaitMs), "READY 4 2 503");
        // The route with a trailing slash is the route: the same count holds. A path below it
        // is no route at all (404), so neither gets past the cap.
        const auto slash = attack(true, {"--sockets", "1", "--socket-path", "/api/v1/ws/status/"});
        ASSERT_EQ(slash->readLine(test_support::kHelperWaitMs), "READY 0 1 503");
        const auto below = attack(true, {"--sockets", "1", "--socket-path", "/api/v1/ws/status/x"});
        ASSERT_EQ(below->readLine(test_support::kHelperWaitMs), "READY 0 1 404");
        EXPECT_EQ(ask(false, "GET", "/").body, kPage);
    }
    // The clients are gone once their connections close; the server notices on its own.
    std::string ready;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        const auto again = attack(false, {"--sockets", "4"});
        ready = again->readLine(test_support::kHelperWaitMs);
    } while (ready != "READY 4 0 -" && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(ready, "READY 4 0 -");
}

// Websocket clients are never taken for idle: with eight of them open before a crowd of one
// connection each from 520 addresses, the crowd's oldest make room for its last ones.
TEST_F(UnderAttack, OpenWebsocketsOutlastACrowdOfOneConnectionEach) {
    constexpr int kAddresses = 520;
    ASSERT_TRUE(roomForDescriptors(2 * kAddresses + 200)) << "the hard limit of open files is too low for the test";
    LogRecorder log;
    start(crowdLimits());
    const auto sockets = attack(false, {"--sockets", "8", "--sources", "8"});
    ASSERT_EQ(sockets->readLine(test_support::kHelperWaitMs), "READY 8 0 -");
    OneEachFromManyAddresses crowd(port, kAddresses);
    ASSERT_EQ(crowd.problem, "");
    const std::vector<int> closed = crowd.closedOnes(16, kCrowdTakenMs);
    EXPECT_EQ(closed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    log.settle();
    EXPECT_EQ(log.count("WEB: 512 connections open: the oldest idle connection from 127.0.10.", GLOBAL::WARNING), 16);
    EXPECT_EQ(log.count("WEB: 512 connections open: the oldest idle connection from 127.0.1.", GLOBAL::WARNING), 0);
}

// From sixteen addresses at once: 300 clients that never end their request head, 120 that
// trickle a body, 110 websocket clients that stay silent (more than the server keeps, so
// the most crowded addresses give up their oldest connections). A normal client on either port
// gets the start page and a REST answer within 2 s, every time. The attackers cost the
// server sockets and buffers, never threads: its thread count stays what it was at rest.
class UnderFullAttack : public UnderAttack, public ::testing::WithParamInterface<bool> {};

TEST_P(UnderFullAttack, ANormalClientIsAnsweredWithinTwoSecondsOnBothPorts) {
    start(WebServerLimits());
    // The normal client has an address of its own: no crowd of other addresses can hold
    // the server against it.
    normalClientAddress = "127.0.0.2";
    const auto login = ask(false, "POST", "/api/v1/login", {"--data-binary", WEB_Subsystem::DEFAULT_LOGIN_PASSWORD});
    ASSERT_EQ(login.status, 200);
    const std::vector<std::string> token{"--header", "X-Auth-Token: " + login.body};
    // What the server holds at rest and under the attack, for the record.
    const long threadsAtRest = processStatus("Threads");
    RecordProperty("rss_kb_at_rest", static_cast<int>(processStatus("VmRSS")));
    RecordProperty("threads_at_rest", static_cast<int>(threadsAtRest));
    const auto attackers =
        attack(GetParam(), {"--headers", "300", "--bodies", "120", "--sockets", "110", "--sources", "16"});
    const std::string ready = attackers->readLine(120000);
    ASSERT_EQ(ready.rfind("READY ", 0), 0u) << ready;
    RecordProperty("attackers", ready);
    RecordProperty("rss_kb_under_attack", static_cast<int>(processStatus("VmRSS")));
    RecordProperty("threads_under_attack", static_cast<int>(processStatus("Threads")));
    std::cout << "at rest " << threadsAtRest << " threads; under attack " << processStatus("Threads")
              << " threads, " << processStatus("VmRSS") << " kB resident" << std::endl;
    // No thread per client: the curl children are processes, not threads of this one.
    EXPECT_EQ(processStatus("Threads"), threadsAtRest);
    for (int round = 0; round < 5; ++round) {
        for (const bool overTls : {false, true}) {
            SCOPED_TRACE(std::string(overTls ? "TLS" : "plain") + " round " + std::to_string(round));
            const Timed page = ask(overTls, "GET", "/", {}, 2);
            EXPECT_EQ(page.status, 200);
            EXPECT_EQ(page.body, kPage);
            EXPECT_LT(page.seconds, 2.0);
            const Timed status = ask(overTls, "GET", "/api/v1/status", token, 2);
            EXPECT_EQ(status.status, 200);
            EXPECT_LT(status.seconds, 2.0);
            std::cout << (overTls ? "https" : "http") << " page " << page.status << " in " << page.seconds
                      << " s, status " << status.status << " in " << status.seconds << " s" << std::endl;
        }
    }
}

// A thousand connections from one address that never end their request head: the address
// holds its share of the server and no more, and a client from another address is answered
// within 2 s on both ports.
TEST_P(UnderFullAttack, AThousandIdleConnectionsFromOneAddressLeaveAnotherAddressServed) {
    start(WebServerLimits());
    normalClientAddress = "127.0.0.2";
    const auto crowd = attack(GetParam(), {"--headers", "1000"});
    const std::string ready = crowd->readLine(120000);
    ASSERT_EQ(ready.rfind("READY ", 0), 0u) << ready;
    for (const bool overTls : {false, true}) {
        SCOPED_TRACE(overTls ? "TLS" : "plain");
        const Timed page = ask(overTls, "GET", "/", {}, 2);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body, kPage);
        EXPECT_LT(page.seconds, 2.0);
    }
}

// 520 addresses hold one connection each that never sends a byte: 8 more than the server
// keeps. The oldest ones make room for the last ones, and a client from another address
// logs in on either port every time, at the cost of one more of the crowd's connections.
TEST_P(UnderFullAttack, OneIdleConnectionFromEachOfManyAddressesLeavesANewcomerServed) {
    constexpr int kAddresses = 520;
    constexpr int kTries = 20;
    constexpr std::size_t kBeyondTheCap = kAddresses - 512;
    ASSERT_TRUE(roomForDescriptors(2 * kAddresses + 200)) << "the hard limit of open files is too low for the test";
    LogRecorder log;
    start(crowdLimits());
    const std::uint16_t crowded = GetParam() ? tlsPort : port;
    OneEachFromManyAddresses crowd(crowded, kAddresses);
    ASSERT_EQ(crowd.problem, "");
    // Once the server has taken every connection, the 8 oldest have made room.
    std::vector<int> closed = crowd.closedOnes(kBeyondTheCap, kCrowdTakenMs);
    ASSERT_EQ(closed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    const std::string madeRoom = "WEB: 512 connections open: the oldest idle connection from ";
    ASSERT_TRUE(log.waitFor(madeRoom, GLOBAL::WARNING, kCrowdTakenMs, kBeyondTheCap));
    EXPECT_EQ(log.countExact(madeRoom + "127.0.10.1 (1 open) closed for a new one from " +
                                 OneEachFromManyAddresses::address(512),
                             GLOBAL::WARNING),
              1);

    normalClientAddress = "127.0.0.2";
    double slowest = 0;
    for (int round = 0; round < kTries; ++round) {
        for (const bool overTls : {false, true}) {
            SCOPED_TRACE(std::string(overTls ? "TLS" : "plain") + " try " + std::to_string(round + 1));
            const Timed login =
                ask(overTls, "POST", "/api/v1/login", {"--data-binary", WEB_Subsystem::DEFAULT_LOGIN_PASSWORD}, 2);
            EXPECT_EQ(login.status, 200);
            EXPECT_FALSE(login.body.empty());
            slowest = std::max(slowest, login.seconds);
        }
    }
    // The first login made room; each later one found the place its last one left, or took
    // that one's place, so the crowd lost one more connection in all, as the log tells.
    closed = crowd.closedOnes(kBeyondTheCap + 1, kCrowdTakenMs);
    EXPECT_EQ(closed.size(), kBeyondTheCap + 1);
    log.settle();
    int crowdLines = 0;
    for (const auto& line : log.all()) {
        const bool ownPlace = line.text.rfind(madeRoom + normalClientAddress + " ", 0) == 0;
        if (line.text.rfind(madeRoom, 0) == 0 && !ownPlace) ++crowdLines;
    }
    EXPECT_EQ(crowdLines, static_cast<int>(closed.size()));
    std::cout << closed.size() << " of the crowd's connections gave way; slowest curl run for a login " << slowest
              << " s" << std::endl;
}

// The server stops while every attacker still holds its connection open: each connection,
// half-read heads and bodies, TLS handshakes and silent websockets alike, is closed on the
// way out without taking the process with it, and both ports are shut afterwards.
TEST_P(UnderFullAttack, TheServerStopsWhileTheAttackersHoldTheirConnections) {
    start(WebServerLimits());
    const auto attackers =
        attack(GetParam(), {"--headers", "300", "--bodies", "120", "--sockets", "110", "--sources", "16"});
    const std::string ready = attackers->readLine(120000);
    ASSERT_EQ(ready.rfind("READY ", 0), 0u) << ready;
    // The attackers go on holding and dripping until they are killed, after the stop.
    WebServer::getInstance()->stop();
    EXPECT_FALSE(WebServer::getInstance()->isRunning());
    for (const std::uint16_t closedPort : {port, tlsPort}) {
        test_support::TcpClient late(closedPort);
        EXPECT_FALSE(late.isConnected()) << "port " << closedPort << " still accepts";
    }
}

INSTANTIATE_TEST_SUITE_P(AttackOn, UnderFullAttack, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TlsPort" : "PlainPort"; });

}  // namespace
