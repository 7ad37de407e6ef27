// The program as shipped, against the reader simulator, with one of its peers stuck: a system
// log that stops reading, a reader shell that hangs, a crowd of clients that ask and leave, a
// standard error that nobody reads. Whatever is stuck, what does not need it is answered in
// its usual time, and the stop ends the program within its bound.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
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
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The stop's bound (ProgramLife::STOP_BOUND_MS with the log's LOG_FLUSH_MS and the end's
// grace), and a margin for a loaded machine.
constexpr auto kStopBound = 5000ms + 500ms + 250ms + 1500ms;
// What needs no stuck peer is answered within this.
constexpr auto kPrompt = 2s;
const char* const kNetworkQuery = "/api/v1/command/get-network-config";
// How long the network query waits for the reader shell's summary (docs/web-api.md): once the
// shell answers again, a query is answered within it, and the answer's own handling.
constexpr auto kNetworkQueryWait = 5s;

// A system log at /dev/log (the test's own /dev, from tavelin-isolate) that takes a few
// lines and then stops reading, as a daemon that stalls.
class StuckSystemLog {
public:
    StuckSystemLog() {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int small = 1;  // the kernel's least
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~StuckSystemLog() {
        if (bound) ::unlink("/dev/log");
        ::close(fd);
    }
    bool isBound() const { return bound; }
    // Sends lines of its own until the system log takes no more: from then on a sender
    // that waits for it waits for good.
    bool fill() const {
        const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
        bool full = false;
        for (int i = 0; i < 100000 && !full; ++i) {
            const std::string line = "<15>filler " + std::to_string(i);
            if (::sendto(sender, line.data(), line.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
                         sizeof address) < 0) {
                full = errno == EAGAIN || errno == EWOULDBLOCK;
                if (!full) break;
            }
        }
        ::close(sender);
        return full;
    }

private:
    int fd = -1;
    bool bound = false;
};

// A pipe whose reading end nobody reads, full before the program starts: the program's
// standard error.
class FullPipe {
public:
    FullPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        readEnd = ends[0];
        writeEnd = ends[1];
        ::fcntl(writeEnd, F_SETPIPE_SZ, 4096);
        // Filled without waiting, then handed over as a standard error that blocks.
        const int flags = ::fcntl(writeEnd, F_GETFL);
        ::fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, 'f');
        while (::write(writeEnd, block.data(), block.size()) > 0) {
        }
        while (::write(writeEnd, "f", 1) > 0) {
        }
        full = errno == EAGAIN;
        ::fcntl(writeEnd, F_SETFL, flags);
    }
    ~FullPipe() {
        if (readEnd >= 0) ::close(readEnd);
        if (writeEnd >= 0) ::close(writeEnd);
    }
    bool isFull() const { return full; }
    int writer() const { return writeEnd; }

private:
    int readEnd = -1;
    int writeEnd = -1;
    bool full = false;
};

// Connects from `source` (a loopback address), sends `request` and leaves without waiting
// for its answer: with a reset, as a client that is gone (one that only ends its sending
// side is still answered).
bool askAndLeave(const std::string& source, const std::string& request) {
    const int fd = test_support::connectFrom(source, kWebPort);
    if (fd < 0) return false;
    const bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    return sent;
}

// Reads the server's frames (unmasked) until its close frame; false when none came.
bool closeFrameArrives(test_support::TcpClient& client) {
    for (;;) {
        const std::string head = client.read(2, 5000);
        if (head.size() < 2) return false;
        std::size_t length = static_cast<unsigned char>(head[1]) & 0x7f;
        if (length >= 126) {
            const std::string extended = client.read(length == 126 ? 2 : 8, 5000);
            length = 0;
            for (const char byte : extended) length = (length << 8) | static_cast<unsigned char>(byte);
        }
        if (length > 0 && client.read(length, 5000).size() < length) return false;
        if ((static_cast<unsigned char>(head[0]) & 0x0f) == 0x8) return true;
    }
}

class ProgramBoundsTest;

// One stuck peer: made stuck, what piles up behind it, what must still be answered at once,
// and how the program is then stopped.
struct StuckPeerCase {
    const char* name;
    bool fullStandardError;
    std::function<void(ProgramBoundsTest&)> stick;
    std::function<void(ProgramBoundsTest&)> pileUp;
    std::function<void(ProgramBoundsTest&)> answeredMeanwhile;
    // The signals of the stop; the second comes once the stop is under way.
    int sigterms;
    int exitStatus;
};

void PrintTo(const StuckPeerCase& c, std::ostream* out) { *out << c.name; }

class ProgramBoundsTest : public ::testing::TestWithParam<StuckPeerCase> {
public:
    void SetUp() override {
        if (!portFree(kReaderPort) || !portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        e2e::useDefaultConfiguration();
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        if (GetParam().fullStandardError) {
            ASSERT_TRUE(standardError.isFull());
        }
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM, "", true,
                                                 GetParam().fullStandardError ? standardError.writer() : -1);
        ASSERT_TRUE(program->isStarted());
        ASSERT_TRUE(eventually([&] { return login(); }, test_support::kHangBoundMs)) << program->output();
        ASSERT_TRUE(e2e::connectRaw(20000)) << program->output();
        // The shell the program runs, fresh, for the test to hold.
        shell = std::make_unique<test_support::FakeShell>(GLOBAL::RSHELL_PATH);
        ASSERT_TRUE(shell->installed()) << shell->error();
    }
    void TearDown() override {
        if (shell) shell->release();
        program.reset();
        if (reader) reader->stop();
    }

    test_support::WebAnswer request(const std::string& method, const std::string& path,
                                     const std::vector<std::string>& extra = {}, int maxSeconds = 0) {
        return test_support::curlRequest(kWebPort, token, method, path, extra,
                                         maxSeconds > 0 ? maxSeconds : test_support::kCurlHangBoundSeconds);
    }
    // `method` on `path`, answered `status` within `bound`.
    void answeredWithin(const std::string& method, const std::string& path, const std::vector<std::string>& extra,
                        int status, std::chrono::milliseconds bound) {
        const auto start = Clock::now();
        const auto answer = request(method, path, extra, static_cast<int>(bound.count() / 1000) + 2);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_EQ(answer.status, status) << method << " " << path << ": " << answer.body;
        EXPECT_LE(took.count(), bound.count()) << method << " " << path << " answered after " << took.count() << " ms";
    }
    // `method` on `path` answered `status` within `bound`, asked again at once each time it is
    // answered 503 (the waiting requests of clients that have gone still hold their places
    // until a waiting thread drops them), as a client that heeds "try again later" would.
    void answeredOnceThereIsRoomWithin(const std::string& method, const std::string& path, int status,
                                       std::chrono::milliseconds bound) {
        const auto start = Clock::now();
        test_support::WebAnswer answer;
        do {
            answer = request(method, path, {}, static_cast<int>(bound.count() / 1000) + 2);
        } while (answer.status == 503 && Clock::now() - start < bound);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_EQ(answer.status, status) << method << " " << path << ": " << answer.body;
        EXPECT_LE(took.count(), bound.count()) << method << " " << path << " answered after " << took.count() << " ms";
    }
    bool login() { return test_support::logInTo(kWebPort, token); }
    bool reading() const {
        for (const auto& [id, state] : reader->rospecStates()) {
            if (state == 2) return true;
        }
        return false;
    }
    bool ran(const std::string& command) const {
        const auto commands = shell->commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
    std::string networkQueryHead() const {
        return std::string("GET ") + kNetworkQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-Token: " + token + "\r\n\r\n";
    }

    FullPipe standardError;
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    std::unique_ptr<test_support::FakeShell> shell;
    std::unique_ptr<StuckSystemLog> systemLog;
    std::unique_ptr<test_support::TcpClient> silentWebsocket;
    std::vector<std::future<test_support::WebAnswer>> pending;
    std::string token;
    long residentBeforeKb = 0;
};

TEST_P(ProgramBoundsTest, WhatNeedsNoStuckPeerIsAnsweredAndTheStopKeepsItsBound) {
    const StuckPeerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.stick(*this));
    ASSERT_NO_FATAL_FAILURE(c.pileUp(*this));
    ASSERT_NO_FATAL_FAILURE(c.answeredMeanwhile(*this));

    ASSERT_TRUE(program->signal(SIGTERM));
    if (c.sigterms == 2) {
        // Once the stop is under way: the server has told the websocket client it goes away,
        // and waits a moment for the client's answer that never comes.
        ASSERT_TRUE(silentWebsocket);
        ASSERT_TRUE(closeFrameArrives(*silentWebsocket)) << "no close frame";
        ASSERT_TRUE(program->signal(SIGTERM));
    }
    const auto start = Clock::now();
    const int status = program->waitForExit(static_cast<int>(std::chrono::milliseconds(kStopBound).count()));
    EXPECT_EQ(status, c.exitStatus) << "after "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
                                    << " ms: " << program->output() << program->errors();
}

const StuckPeerCase kCases[] = {
    {"system_log_stops_reading", false,
     [](ProgramBoundsTest& t) {
         // Every line from now on, at level 7.
         t.answeredWithin("POST", "/api/v1/config", {"--data-binary", R"({"system":{"syslog":{"logging_level":7}}})"},
                          201, 10s);
         t.systemLog = std::make_unique<StuckSystemLog>();
         ASSERT_TRUE(t.systemLog->isBound()) << "the test must run through tavelin-isolate";
         ASSERT_TRUE(t.systemLog->fill());
     },
     [](ProgramBoundsTest& t) {
         // The program's own lines meet the full system log.
         for (int i = 0; i < 20; ++i) t.request("GET", "/api/v1/status");
     },
     [](ProgramBoundsTest& t) {
         // Configuring the logger waits for no line.
         t.answeredWithin("POST", "/api/v1/config", {"--data-binary", R"({"system":{"syslog":{"logging_level":6}}})"},
                          201, 10s);
         t.answeredWithin("POST", "/api/v1/config", {"--data-binary", R"({"system":{"syslog":{"logging_level":7}}})"},
                          201, 10s);
     },
     1, 0},
    {"reader_shell_hangs_behind_six_network_queries", false,
     [](ProgramBoundsTest& t) {
         t.answeredWithin("GET", "/api/v1/command/stop", {}, 200, kPrompt);
         ASSERT_TRUE(eventually([&] { return !t.reading(); }, test_support::kHangBoundMs));
         ASSERT_TRUE(t.shell->hold("show network summary"));
     },
     [](ProgramBoundsTest& t) {
         for (int i = 0; i < 6; ++i) {
             t.pending.push_back(std::async(std::launch::async, [&t] { return t.request("GET", kNetworkQuery); }));
         }
         ASSERT_TRUE(eventually([&] { return t.ran("show network summary"); }, test_support::kHangBoundMs));
     },
     [](ProgramBoundsTest& t) {
         const auto start = Clock::now();
         t.answeredWithin("GET", "/api/v1/command/start", {}, 200, kPrompt);
         EXPECT_TRUE(eventually([&] { return t.reading(); }, 2000))
             << "reading started after "
             << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() << " ms";
     },
     1, 0},
    {"two_thousand_network_queries_from_clients_that_leave", false,
     [](ProgramBoundsTest& t) {
         t.residentBeforeKb = t.program->residentKb();
         ASSERT_TRUE(t.shell->hold("show network summary"));
         // A client that stays for its answer: the question certainly goes to the shell, which
         // holds it. The clients that leave only ever meet a stuck shell (the program rightly
         // drops a question whose clients have all gone, so they alone may never reach it).
         t.pending.push_back(std::async(std::launch::async, [&t] { return t.request("GET", kNetworkQuery); }));
         ASSERT_TRUE(eventually([&] { return t.ran("show network summary"); }, test_support::kHangBoundMs))
             << "the shell was never asked";
     },
     [](ProgramBoundsTest& t) {
         const std::string head = t.networkQueryHead();
         int sent = 0;
         for (int i = 0; i < 2000; ++i) {
             sent += askAndLeave("127.0.0." + std::to_string(10 + i % 10), head) ? 1 : 0;
         }
         EXPECT_EQ(sent, 2000);
         const long grownKb = t.program->residentKb() - t.residentBeforeKb;
         EXPECT_LT(grownKb, 8 * 1024) << "resident memory grew by " << grownKb << " kB";
     },
     [](ProgramBoundsTest& t) {
         // Answered while the shell is still stuck: what needs no shell, and the client that
         // stayed, told within its wait that no summary came.
         t.answeredWithin("GET", "/api/v1/status", {}, 200, kPrompt);
         const test_support::WebAnswer stayed = t.pending.front().get();
         EXPECT_EQ(stayed.status, 503) << stayed.body;
         t.shell->release();
         // The shell finishes the question it held, and a new one is asked for this client.
         t.answeredOnceThereIsRoomWithin("GET", kNetworkQuery, 200, kNetworkQueryWait + kPrompt);
     },
     1, 0},
    {"standard_error_full_two_sigterms", true,
     [](ProgramBoundsTest& t) {
         t.silentWebsocket = std::make_unique<test_support::TcpClient>(kWebPort, 4096);
         ASSERT_TRUE(t.silentWebsocket->isConnected());
         t.silentWebsocket->write("GET /api/v1/ws/status HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\n\r\n");
         std::string head;
         while (head.find("\r\n\r\n") == std::string::npos) {
             const std::string more = t.silentWebsocket->read(1, 5000);
             ASSERT_FALSE(more.empty()) << head;
             head += more;
         }
         ASSERT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
     },
     [](ProgramBoundsTest&) {},
     [](ProgramBoundsTest& t) { t.answeredWithin("GET", "/api/v1/status", {}, 200, kPrompt); },
     2, 128 + SIGTERM},
};

INSTANTIATE_TEST_SUITE_P(StuckPeers, ProgramBoundsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
