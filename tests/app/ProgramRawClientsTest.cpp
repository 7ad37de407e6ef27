// Clients of the raw TCP port of the program as shipped, against the reader simulator: a
// client that closes and reconnects at once is never taken for a sixth, and a client that
// pauses is handed, at the program's stop, what waited for it, whatever its window; what it
// skipped and what was not delivered are counted as lines whatever the configured line end.
// In a network namespace of its own (tavelin-isolate), on the program's fixed ports.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "outputs/RawTCPOutput.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/SystemLogCatcher.h"
#include "tests/support/Waiting.h"
#include "tests/support/WebApiByCurl.h"

using e2e::kRawTcpPort;
using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::eventually;
using test_support::kHangBoundMs;

namespace {

using CIM_Subsystem::RawTCPOutput;

// A connection to the raw TCP port from the loopback address `source`, with a receive buffer
// of `receiveBuffer` bytes (0: the system's), set before the connection so that its window
// is that small from the start; -1 when it cannot be made.
int connectRaw(const std::string& source, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(kRawTcpPort));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads a connection on a thread of its own, once started, until it ends.
class Reading {
public:
    explicit Reading(int fd) : fd(fd) {}
    ~Reading() {
        running = false;
        if (thread.joinable()) thread.join();
        ::close(fd);
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    void start() {
        thread = std::thread([this] {
            char chunk[65536];
            while (running.load()) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                std::lock_guard<std::mutex> lock(mutex);
                received.append(chunk, static_cast<std::size_t>(n));
            }
            over = true;
        });
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    bool ended() const { return over.load(); }

private:
    const int fd;
    std::mutex mutex;
    std::string received;
    std::atomic<bool> running{true};
    std::atomic<bool> over{false};
    std::thread thread;
};

// Whole lines in `text` with the line end `end`.
std::size_t linesEndingIn(const std::string& text, const std::string& end) {
    std::size_t lines = 0;
    for (std::size_t at = text.find(end); at != std::string::npos; at = text.find(end, at + end.size())) ++lines;
    return lines;
}

enum class Client { ReconnectingAtOnce, PausedAtTheStop };

struct Row {
    const char* name;
    Client client;
    int newLine = 0;               // data_output.format.new_line
    const char* lineEnd = "\n\r";  // what it writes
    std::size_t lines = 0;         // read before the stop by the client that reads
    bool beyondTheBacklog = false;  // those lines outgrow the paused client's backlog
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class RawClients : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        if (!test_support::portFree(kReaderPort) || !test_support::portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ASSERT_TRUE(systemLog.isListening()) << systemLog.error();
        e2e::useDefaultConfiguration();
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        setup.tags = e2e::population(15, 100);  // 1,500 reads a second
        setup.recordReports = false;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM, "", true);
        ASSERT_TRUE(program->isStarted());
        ASSERT_TRUE(eventually([&] { return test_support::logInTo(kWebPort, token); }, kHangBoundMs))
            << program->output() << program->errors();
        // Warnings too reach the log: the lines a client skipped are counted there. And the
        // row's line end.
        const auto answer = test_support::curlRequest(
            kWebPort, token, "POST", "/api/v1/config",
            {"--data-binary", R"({"system":{"syslog":{"logging_level":4}},"data_output":{"format":{"new_line":)" +
                                  std::to_string(GetParam().newLine) + "}}}"},
            test_support::kCurlHangBoundSeconds);
        ASSERT_EQ(answer.status, 201) << answer.body;
        control = e2e::connectRaw(kHangBoundMs);
        ASSERT_TRUE(control) << program->output();
    }
    void TearDown() override {
        if (program && program->isRunning()) {
            program->signal(SIGTERM);
            EXPECT_EQ(program->waitForExit(15000), 0) << program->output();
        }
        if (reader) reader->stop();
    }

    void reconnectingAtOnce();
    void pausedAtTheStop(const Row& row);

    std::vector<std::string> logged(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : systemLog.linesSentSoFar()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }
    // The sum of the counts that lines matching `pattern` (its first group) give.
    std::size_t countedIn(const std::string& text, const std::regex& pattern) const {
        std::size_t sum = 0;
        for (const auto& line : logged(text)) {
            std::smatch found;
            if (std::regex_search(line, found, pattern)) sum += std::stoul(found[1].str());
        }
        return sum;
    }

    // Constructed before the program, so it hears all of the program's log.
    test_support::SystemLogCatcher systemLog;
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    std::string token;
    // The client that starts reading, one of the five.
    std::unique_ptr<test_support::TcpClient> control;
};

// Four clients are connected (the one that starts reading among them) while lines flow. A
// fifth that closes its connection and opens a new one at once, a hundred times over, as a
// controller that connects for each transaction does, is served each time: the connection
// it closed holds no place.
void RawClients::reconnectingAtOnce() {
    std::vector<std::unique_ptr<Reading>> others;
    for (int i = 2; i <= 4; ++i) {
        const int fd = connectRaw("127.0.0." + std::to_string(i));
        ASSERT_GE(fd, 0) << std::strerror(errno);
        others.push_back(std::make_unique<Reading>(fd));
        others.back()->start();
    }
    ASSERT_TRUE(e2e::startReading(*control, *reader));
    int turnedAway = 0;
    std::string firstRefusal;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const int fd = connectRaw("127.0.0.9");
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // Served, it gets tag lines; turned away, the line that says so, then the end.
        pollfd p{fd, POLLIN, 0};
        char first[8] = {};
        const ssize_t n = ::poll(&p, 1, kHangBoundMs) > 0 ? ::recv(fd, first, sizeof first, 0) : 0;
        ::close(fd);
        const std::string turnedAwayLine = RawTCPOutput::kTooManyClientsLine;
        if (n <= 0 || turnedAwayLine.compare(0, static_cast<std::size_t>(n), first, static_cast<std::size_t>(n)) == 0) {
            if (turnedAway++ == 0) firstRefusal = "attempt " + std::to_string(attempt) + ": " + std::string(first, n > 0 ? n : 0);
        }
    }
    control->write("*i\r\n");
    EXPECT_EQ(turnedAway, 0) << firstRefusal;
    EXPECT_TRUE(logged("refused: 5 clients connected").empty());
    for (const auto& other : others) EXPECT_FALSE(other->ended());
}

// A client with a small receive buffer types nothing and reads nothing while another reads
// every line. The program is stopped while it reads. What waited for the paused client is
// handed to the system at the stop, whatever its window, and reaches it when it reads after
// the program has ended: every line the other got, but those the log counts as skipped for
// it (beyond its 256 KiB backlog) or as not delivered (an error, at the default level),
// counted as lines whatever the line end.
void RawClients::pausedAtTheStop(const Row& row) {
    const std::string pausedAddress = "127.0.0.3";
    const int pausedFd = connectRaw(pausedAddress, 4096);
    ASSERT_GE(pausedFd, 0) << std::strerror(errno);
    Reading paused(pausedFd);
    std::string everything;
    ASSERT_TRUE(e2e::startReading(*control, *reader));
    ASSERT_TRUE(eventually(
        [&] {
            everything += control->readSome(100);
            return linesEndingIn(everything, row.lineEnd) >= row.lines;
        },
        kHangBoundMs))
        << linesEndingIn(everything, row.lineEnd) << " lines";
    ASSERT_TRUE(program->signal(SIGTERM));
    EXPECT_TRUE(control->closedByServer(kHangBoundMs));
    everything += control->readSome(0);
    ASSERT_EQ(program->waitForExit(15000), 0) << program->output() << program->errors();

    // Only now does it read, and the system has what the program handed it.
    paused.start();
    EXPECT_TRUE(eventually([&] { return paused.ended(); }, kHangBoundMs));
    const std::size_t got = linesEndingIn(paused.text(), row.lineEnd);
    const std::size_t all = linesEndingIn(everything, row.lineEnd);
    static const std::regex skippedCount("RAW: ([0-9]+) lines skipped for");
    static const std::regex undeliveredCount("RAW: stopping: ([0-9]+) records not delivered");
    const std::size_t skipped = countedIn(" lines skipped for " + pausedAddress + ",", skippedCount);
    const std::size_t undelivered = countedIn("RAW: stopping: ", undeliveredCount);
    EXPECT_EQ(got + skipped + undelivered, all)
        << got << " lines got, " << skipped << " counted as skipped and " << undelivered
        << " as not delivered, of " << all << " the client that read got";
    EXPECT_EQ(countedIn(" lines skipped for 127.0.0.1,", skippedCount), 0u);
    // At the default level, errors (priority 11: facility user, level 3).
    for (const auto& line : logged("RAW: stopping: ")) EXPECT_EQ(line.compare(0, 4, "<11>"), 0) << line;
    if (row.beyondTheBacklog) {
        EXPECT_GT(skipped, 0u);
    } else {
        EXPECT_EQ(got, all) << "its backlog was within its bound";
    }
}

TEST_P(RawClients, AreNeitherTakenForASixthNorShortChangedAtTheStop) {
    switch (GetParam().client) {
        case Client::ReconnectingAtOnce:
            reconnectingAtOnce();
            break;
        case Client::PausedAtTheStop:
            pausedAtTheStop(GetParam());
            break;
    }
}

const Row kRows[] = {
    {"a_client_reconnecting_at_once_a_hundred_times_beside_four_others", Client::ReconnectingAtOnce},
    // Some 50 KB, within the 256 KiB a client may leave unread.
    {"a_paused_client_at_the_stop_lf_cr", Client::PausedAtTheStop, 0, "\n\r", 1800, false},
    // Some 400 KB.
    {"a_paused_client_beyond_its_backlog_at_the_stop_lf", Client::PausedAtTheStop, 1, "\n", 15000, true},
    {"a_paused_client_beyond_its_backlog_at_the_stop_cr", Client::PausedAtTheStop, 2, "\r", 15000, true},
    {"a_paused_client_beyond_its_backlog_at_the_stop_cr_lf", Client::PausedAtTheStop, 3, "\r\n", 15000, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, RawClients, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
