// The program's guards against others never cut or shut out an ordinary user. The raw TCP
// port's five places and its watch for clients gone without a word keep a client that only
// pauses (a controller that commands and reads nothing) however long its buffers stay full,
// while clients gone without a word give their places back within a minute; the login
// limiter's bound on guessing addresses lets a user who mistyped in within seconds while
// 200 addresses guess without pause. A raw TCP client that closes and reconnects at once is
// never taken for a sixth, and one that pauses is handed, at the program's stop, what waited
// for it, whatever its window; what it skipped and what was not delivered are counted as
// lines whatever the line end. The program as shipped, against the reader simulator, in a
// network namespace of its own (tavelin-isolate), where an address can vanish.
//
// The paused client is kept until its kernel has had no data for ten seconds beyond the
// bound a client gone without a word is given (50 s): the shortest pause that shows a
// connection cut at that bound, so the row takes a little over a minute.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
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
#include "tests/app/StoredConfiguration.h"
#include "tests/support/DeadPeers.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/SystemLogCatcher.h"
#include "tests/support/Waiting.h"
#include "tests/support/WebApiByCurl.h"
#include "web/LoginLimiter.h"
#include "web/PasswordDigest.h"

using e2e::kRawTcpPort;
using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::eventually;
using test_support::kHangBoundMs;

namespace {

using Clock = std::chrono::steady_clock;
using CIM_Subsystem::RawTCPOutput;
using WEB_Subsystem::LoginLimiter;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- raw TCP clients --------------------------------------------------------------------------

int connectRawFrom(const std::string& source, int receiveBuffer = 0) {
    return test_support::connectFrom(source, static_cast<std::uint16_t>(kRawTcpPort), receiveBuffer);
}

bool sendText(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// What has arrived on `fd`, without waiting.
std::string readArrived(int fd) {
    std::string text;
    char chunk[65536];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

tcp_info tcpInfo(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length);
    return info;
}

bool established(int fd) { return tcpInfo(fd).tcpi_state == TCP_ESTABLISHED; }

// How the client's connection stands, for a failure's message.
std::string connectionState(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return std::string(established(fd) ? "established" : "no longer established") +
           (error != 0 ? std::string(", ") + std::strerror(error) : std::string());
}

// The client's kernel holds lines it did not read and has had none for a while: its window
// is closed while the reader reads 2,000 tags a second.
bool windowClosed(int fd) {
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0 && tcpInfo(fd).tcpi_last_data_recv >= 2000;
}

std::vector<std::string> linesOf(const std::string& text) {
    e2e::LineCounter lines;
    lines.add(text);
    return lines.getLines();
}

// Whole lines in `text` with the line end `end`.
std::size_t linesEndingIn(const std::string& text, const std::string& end) {
    std::size_t lines = 0;
    for (std::size_t at = text.find(end); at != std::string::npos; at = text.find(end, at + end.size())) ++lines;
    return lines;
}

// Whether `part` is `whole` with some lines left out, in order.
bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    std::size_t at = 0;
    for (const auto& line : part) {
        while (at < whole.size() && whole[at] != line) ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

// Clients that read everything the program sends them, on a thread of their own.
class ReadingClients {
public:
    ReadingClients() = default;
    ~ReadingClients() {
        running = false;
        if (thread.joinable()) thread.join();
        for (const int fd : fds) ::close(fd);
    }
    ReadingClients(const ReadingClients&) = delete;
    ReadingClients& operator=(const ReadingClients&) = delete;

    // Adds a client (before start); its index.
    std::size_t add(int fd) {
        fds.push_back(fd);
        texts.emplace_back();
        return fds.size() - 1;
    }
    void start() {
        thread = std::thread([this] {
            std::vector<pollfd> waiting;
            for (const int fd : fds) waiting.push_back({fd, POLLIN, 0});
            while (running) {
                if (::poll(waiting.data(), waiting.size(), 20) <= 0) continue;
                for (std::size_t i = 0; i < waiting.size(); ++i) {
                    if (waiting[i].revents == 0) continue;
                    const std::string got = readArrived(waiting[i].fd);
                    std::lock_guard<std::mutex> lock(mutex);
                    // A connection that ended is read no more.
                    if (got.empty()) {
                        waiting[i].fd = -1;
                        ++ended;
                    }
                    texts[i] += got;
                }
            }
        });
    }
    std::string text(std::size_t index) const {
        std::lock_guard<std::mutex> lock(mutex);
        return texts[index];
    }
    // Whether every connection has ended, and all it was sent is read.
    bool allEnded() const {
        std::lock_guard<std::mutex> lock(mutex);
        return ended == fds.size();
    }

private:
    std::vector<int> fds;
    mutable std::mutex mutex;
    std::vector<std::string> texts;  // guarded by mutex once started
    std::size_t ended = 0;           // guarded by mutex
    std::atomic<bool> running{true};
    std::thread thread;
};

// ---- logins -------------------------------------------------------------------------------------

struct LoginAnswer {
    int status = 0;  // 0: no answer
    int retryAfter = 0;
};

// One login with `password` from the loopback address `source`, on a connection of its own.
LoginAnswer logIn(const std::string& source, const std::string& password) {
    LoginAnswer answer;
    const int fd = test_support::connectFrom(source, kWebPort);
    if (fd < 0) return answer;
    const std::string request = "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(password.size()) + "\r\n\r\n" + password;
    std::string head;
    if (sendText(fd, request)) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        char chunk[4096];
        while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            head.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (head.compare(0, 9, "HTTP/1.1 ") == 0) answer.status = std::atoi(head.c_str() + 9);
    const std::size_t retry = head.find("\r\nRetry-After: ");
    if (retry != std::string::npos) answer.retryAfter = std::atoi(head.c_str() + retry + 15);
    return answer;
}

struct Judgement {
    int status = 0;
    double seconds = 0;  // from the first attempt until it was judged
};

// A user's login with `password`, tried again when the answer's Retry-After says until it
// is judged (any answer but 429), or until `giveUpSeconds` passed. The wait is the one the
// program asks for: a user who asks again sooner is served after those who wait as told.
Judgement logInAsTold(const std::string& source, const std::string& password, double giveUpSeconds) {
    const auto start = Clock::now();
    for (;;) {
        const LoginAnswer answer = logIn(source, password);
        if (answer.status != 429 || secondsSince(start) > giveUpSeconds) return {answer.status, secondsSince(start)};
        std::this_thread::sleep_for(std::chrono::seconds(std::max(answer.retryAfter, 1)));
    }
}

// Wrong passwords from `addresses` loopback addresses of a block of their own, each sent
// again as soon as its answer came, by a few threads that take the addresses in turn.
class GuessingCrowd {
public:
    GuessingCrowd(int addresses, int block, int threads = 8)
        : start(Clock::now()), passes(static_cast<std::size_t>(threads)) {
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([this, addresses, block, threads, t] {
                while (running) {
                    for (int a = t; a < addresses && running; a += threads) {
                        const int status = logIn("127.0." + std::to_string(block) + "." + std::to_string(a + 1), "guess").status;
                        (status == 401 ? judged : status == 429 ? refused : others) += 1;
                    }
                    ++passes[static_cast<std::size_t>(t)];
                }
            });
        }
    }
    ~GuessingCrowd() { stop(); }
    GuessingCrowd(const GuessingCrowd&) = delete;
    GuessingCrowd& operator=(const GuessingCrowd&) = delete;

    void stop() {
        running = false;
        for (auto& worker : workers) {
            if (worker.joinable()) worker.join();
        }
        if (stopped == Clock::time_point{}) stopped = Clock::now();
    }
    // Passes over all its addresses made by the slowest thread.
    long fewestPasses() const {
        long fewest = -1;
        for (const auto& each : passes) fewest = fewest < 0 ? each.load() : std::min(fewest, each.load());
        return fewest;
    }
    double seconds() const { return std::chrono::duration<double>(stopped - start).count(); }

    std::atomic<long> judged{0};
    std::atomic<long> refused{0};
    std::atomic<long> others{0};

private:
    const Clock::time_point start;
    Clock::time_point stopped{};
    std::atomic<bool> running{true};
    std::vector<std::atomic<long>> passes;
    std::vector<std::thread> workers;
};

// ---- the table ----------------------------------------------------------------------------------

enum class User { PausingRawClient, LoginAfterTypos, ReconnectingRawClient, RawClientPausedAtTheStop };

struct OrdinaryUser {
    const char* name;
    User user;
    int typos = 0;
    // A raw TCP client paused at the stop: the line end (data_output.format.new_line, and what
    // it writes), the lines a client that reads gets before the stop, and whether they outgrow
    // the paused client's backlog.
    int newLine = 0;
    const char* lineEnd = "\n\r";
    std::size_t lines = 0;
    bool beyondTheBacklog = false;
};

void PrintTo(const OrdinaryUser& row, std::ostream* out) { *out << row.name; }

class OrdinaryUsers : public ::testing::TestWithParam<OrdinaryUser> {
public:
    void SetUp() override {
        if (!test_support::portFree(kReaderPort) || !test_support::portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ASSERT_TRUE(systemLog.isListening()) << systemLog.error();
        e2e::useDefaultConfiguration();
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        setup.tags = e2e::population(20, 100);  // 2,000 reads a second
        setup.recordReports = false;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        // Warnings too reach the log: the lines a client could not take are counted there.
        ASSERT_NO_FATAL_FAILURE(e2e::storeConfiguration(TAVELIN_PROGRAM, {{"syslog_level", "4"}, {"enable_syslog", "1"}}));
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM, "", true);
        ASSERT_TRUE(program->isStarted());
        ASSERT_TRUE(eventually([&] { return test_support::logInTo(kWebPort, token, 10); }, kHangBoundMs))
            << program->output() << program->errors();
        // The raw TCP port listens once the start-up configuration is applied.
        ASSERT_TRUE(eventually([] { return !test_support::portFree(kRawTcpPort); }, kHangBoundMs));
    }
    void TearDown() override {
        program.reset();
        if (reader) reader->stop();
    }

protected:
    void pausingRawClient();
    void loginAfterTypos(int typos);
    void reconnectingRawClient();
    void rawClientPausedAtTheStop(const OrdinaryUser& row);

    // The program's log lines that hold `text`, as sent: "<priority>time TN: text".
    std::vector<std::string> logged(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : systemLog.linesSentSoFar()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }
    // The lines the log counts as skipped for the client of `address`.
    std::size_t skippedFor(const std::string& address) const {
        static const std::regex count("RAW: ([0-9]+) lines skipped for ([0-9.]+), which did not keep up");
        std::size_t skipped = 0;
        for (const auto& line : logged(" lines skipped for " + address + ",")) {
            std::smatch found;
            if (std::regex_search(line, found, count) && found[2].str() == address) skipped += std::stoul(found[1].str());
        }
        return skipped;
    }

    // Constructed before the program, so it hears all of the program's log.
    test_support::SystemLogCatcher systemLog;
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    std::string token;
};

// Five places: a client that reads everything (what every client was sent), another that
// reads, a client that types "*d" and then reads nothing, and two clients of an address
// that vanishes once their buffers are full, one reading and one paused. A sixth client is
// turned away with a line, logged at the default level. The two gone without a word give
// their places back within a minute; the paused client is kept, its next command is
// carried out, and when it reads again it gets every line but those beyond its backlog,
// which the log counts.
void OrdinaryUsers::pausingRawClient() {
    test_support::DroppingAddress dropping;
    ASSERT_TRUE(dropping.ok()) << dropping.error();
    test_support::VanishingAddress vanishing;
    ASSERT_EQ(vanishing.error(), "");
    const std::string pausedAddress = "127.0.0.2";
    const std::string referenceAddress = "127.0.0.3";

    ReadingClients readers;
    std::vector<int> fds = {connectRawFrom(referenceAddress), connectRawFrom("127.0.0.4"),
                            connectRawFrom(test_support::VanishingAddress::kAddress)};
    for (const int fd : fds) ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::size_t reference = readers.add(fds[0]);
    readers.add(fds[1]);
    readers.add(fds[2]);
    readers.start();
    const int gonePaused = connectRawFrom(test_support::VanishingAddress::kAddress);
    ASSERT_GE(gonePaused, 0) << std::strerror(errno);
    const int paused = connectRawFrom(pausedAddress);
    ASSERT_GE(paused, 0) << std::strerror(errno);
    {
        test_support::TcpClient sixth(kRawTcpPort);
        EXPECT_EQ(sixth.readAll(kHangBoundMs), RawTCPOutput::kTooManyClientsLine);
        // At the default level, errors (priority 11: facility user, level 3).
        const std::string refused = "RAW: socket connection from 127.0.0.1 refused: 5 clients connected";
        EXPECT_TRUE(eventually([&] { return !logged(refused).empty(); }, kHangBoundMs));
        for (const auto& line : logged(refused)) EXPECT_EQ(line.compare(0, 4, "<11>"), 0) << line;
    }

    ASSERT_TRUE(eventually(
        [&] {
            sendText(paused, "*d\r\n");
            return eventually([&] { return !e2e::readerIdle(*reader); }, 1000);
        },
        kHangBoundMs));
    ASSERT_TRUE(eventually([&] { return windowClosed(paused) && windowClosed(gonePaused); }, kHangBoundMs))
        << tcpInfo(paused).tcpi_last_data_recv << " ms since the paused client's last data";

    ASSERT_EQ(vanishing.vanish(), "");
    const auto gone = Clock::now();
    // Newcomers, one attempt every quarter of a second, until two are served (they get
    // tag lines rather than the line that turns them away).
    std::vector<std::unique_ptr<test_support::TcpClient>> newcomers;
    while (newcomers.size() < 2 && secondsSince(gone) < 60) {
        auto newcomer = std::make_unique<test_support::TcpClient>(kRawTcpPort);
        const std::string first = newcomer->read(1, kHangBoundMs);
        if (!first.empty() && first[0] != RawTCPOutput::kTooManyClientsLine[0]) {
            newcomers.push_back(std::move(newcomer));
        } else {
            ::poll(nullptr, 0, 250);
        }
    }
    const double placesBack = secondsSince(gone);
    RecordProperty("seconds_until_both_places_were_back", std::to_string(placesBack));
    EXPECT_EQ(newcomers.size(), 2u) << "the places of the clients gone without a word were not given back";
    EXPECT_LT(placesBack, 60.0);

    // The paused client stays until its kernel has had no data for ten seconds beyond the
    // bound a client gone without a word is given.
    const auto keptMs = static_cast<std::uint32_t>(
        std::chrono::milliseconds(CIM_Subsystem::DeadClientWatch().bound()).count() + 10000);
    eventually([&] { return !established(paused) || tcpInfo(paused).tcpi_last_data_recv >= keptMs; },
               static_cast<int>(keptMs) + kHangBoundMs);
    ASSERT_TRUE(established(paused)) << "the program ended the connection of a client that answers, "
                                     << tcpInfo(paused).tcpi_last_data_recv << " ms after its last data";
    ASSERT_GE(tcpInfo(paused).tcpi_last_data_recv, keptMs);

    // Its next command is carried out. (A connection the program ended without a word is
    // still established at the client until this command meets the reset.)
    ASSERT_TRUE(sendText(paused, "*i\r\n")) << std::strerror(errno);
    EXPECT_TRUE(eventually([&] { return e2e::readerIdle(*reader); }, kHangBoundMs))
        << "the paused client's connection: " << connectionState(paused);

    // Reading again, it gets what every client was sent but the lines the log counts as
    // skipped for it, whole and in order.
    std::string pausedText;
    const auto balanced = [&] {
        pausedText += readArrived(paused);
        const std::size_t skipped = skippedFor(pausedAddress);
        return skipped > 0 && linesOf(pausedText).size() + skipped ==
                                  linesOf(readers.text(reference)).size() + skippedFor(referenceAddress);
    };
    EXPECT_TRUE(eventually(balanced, kHangBoundMs))
        << linesOf(pausedText).size() << " lines read and " << skippedFor(pausedAddress)
        << " counted as skipped by the paused client; " << linesOf(readers.text(reference)).size()
        << " read and " << skippedFor(referenceAddress) << " skipped by the one that read all along";
    EXPECT_TRUE(isSubsequence(linesOf(pausedText), linesOf(readers.text(reference))));
    ::close(paused);
    ::close(gonePaused);
}

// 200 addresses guess without pause. The user types the password wrong `typos` times and
// then right, each time trying again as Retry-After says: each attempt is judged within a
// few seconds. Over all of it the guessers got no more than the bound: the first guess of
// each address, and over all addresses BURST at once and RATE_PER_SECOND a second.
void OrdinaryUsers::loginAfterTypos(int typos) {
    constexpr int kGuessers = 200;
    constexpr double kFewSeconds = 5;
    GuessingCrowd crowd(kGuessers, 30);
    // In full swing: every address has guessed a few times.
    ASSERT_TRUE(eventually([&] { return crowd.fewestPasses() >= 5; }, kHangBoundMs));
    const std::string user = "127.0.40.1";
    for (int typo = 1; typo <= typos; ++typo) {
        SCOPED_TRACE("typo " + std::to_string(typo));
        const Judgement wrong = logInAsTold(user, "typo-" + std::to_string(typo), 4 * kFewSeconds);
        EXPECT_EQ(wrong.status, 401);
        EXPECT_LT(wrong.seconds, kFewSeconds);
    }
    const Judgement right = logInAsTold(user, WEB_Subsystem::DEFAULT_LOGIN_PASSWORD, 4 * kFewSeconds);
    RecordProperty("seconds_until_the_right_password_was_judged", std::to_string(right.seconds));
    EXPECT_EQ(right.status, 200) << "after " << right.seconds << " s";
    EXPECT_LT(right.seconds, kFewSeconds);
    crowd.stop();
    RecordProperty("guesses_judged", std::to_string(crowd.judged.load()));
    RecordProperty("guesses_refused", std::to_string(crowd.refused.load()));
    EXPECT_EQ(crowd.others.load(), 0);
    EXPECT_GE(crowd.judged.load(), kGuessers);  // the first guess of every address
    EXPECT_LE(crowd.judged.load(),
              kGuessers + LoginLimiter::BURST + LoginLimiter::RATE_PER_SECOND * (std::ceil(crowd.seconds()) + 1))
        << "in " << crowd.seconds() << " s";
}

// Four clients are connected (the one that starts reading among them) while lines flow. A
// fifth that closes its connection and opens a new one at once, a hundred times over, as a
// controller that connects for each transaction does, is served each time: the connection
// it closed holds no place.
void OrdinaryUsers::reconnectingRawClient() {
    ReadingClients others;
    for (int i = 2; i <= 4; ++i) {
        const int fd = connectRawFrom("127.0.0." + std::to_string(i));
        ASSERT_GE(fd, 0) << std::strerror(errno);
        others.add(fd);
    }
    others.start();
    auto control = e2e::connectRaw(kHangBoundMs);
    ASSERT_TRUE(control);
    ASSERT_TRUE(e2e::startReading(*control, *reader));
    const std::string turnedAwayLine = RawTCPOutput::kTooManyClientsLine;
    int turnedAway = 0;
    std::string firstRefusal;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const int fd = connectRawFrom("127.0.0.9");
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // Served, it gets tag lines; turned away, the line that says so, then the end.
        pollfd p{fd, POLLIN, 0};
        char first[8] = {};
        const ssize_t n = ::poll(&p, 1, kHangBoundMs) > 0 ? ::recv(fd, first, sizeof first, 0) : 0;
        ::close(fd);
        const auto size = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        if (n <= 0 || turnedAwayLine.compare(0, size, first, size) == 0) {
            if (turnedAway++ == 0) firstRefusal = "attempt " + std::to_string(attempt) + ": " + std::string(first, size);
        }
    }
    control->write("*i\r\n");
    EXPECT_EQ(turnedAway, 0) << firstRefusal;
    EXPECT_TRUE(logged("refused: 5 clients connected").empty());
    EXPECT_FALSE(others.allEnded());
}

// A client with a small receive buffer types nothing and reads nothing while another reads
// every line. The program is stopped while it reads. What waited for the paused client is
// handed to the system at the stop, whatever its window, and reaches it when it reads after
// the program has ended: every line the other got, but those the log counts as skipped for
// it (beyond its 256 KiB backlog) or as not delivered (an error, at the default level),
// counted as lines whatever the line end.
void OrdinaryUsers::rawClientPausedAtTheStop(const OrdinaryUser& row) {
    const auto answer = test_support::curlRequest(
        kWebPort, token, "POST", "/api/v1/config",
        {"--data-binary", R"({"data_output":{"format":{"new_line":)" + std::to_string(row.newLine) + "}}}"},
        test_support::kCurlHangBoundSeconds);
    ASSERT_EQ(answer.status, 201) << answer.body;
    const std::string pausedAddress = "127.0.0.2";
    ReadingClients paused;
    const int pausedFd = connectRawFrom(pausedAddress, 4096);
    ASSERT_GE(pausedFd, 0) << std::strerror(errno);
    paused.add(pausedFd);
    auto control = e2e::connectRaw(kHangBoundMs);
    ASSERT_TRUE(control);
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
    EXPECT_TRUE(eventually([&] { return paused.allEnded(); }, kHangBoundMs));
    const std::size_t got = linesEndingIn(paused.text(0), row.lineEnd);
    const std::size_t all = linesEndingIn(everything, row.lineEnd);
    static const std::regex undeliveredCount("RAW: stopping: ([0-9]+) records not delivered");
    std::size_t undelivered = 0;
    for (const auto& line : logged("RAW: stopping: ")) {
        // At the default level, errors (priority 11: facility user, level 3).
        EXPECT_EQ(line.compare(0, 4, "<11>"), 0) << line;
        std::smatch found;
        if (std::regex_search(line, found, undeliveredCount)) undelivered += std::stoul(found[1].str());
    }
    const std::size_t skipped = skippedFor(pausedAddress);
    EXPECT_EQ(got + skipped + undelivered, all)
        << got << " lines got, " << skipped << " counted as skipped and " << undelivered
        << " as not delivered, of " << all << " the client that read got";
    EXPECT_EQ(skippedFor("127.0.0.1"), 0u);
    if (row.beyondTheBacklog) {
        EXPECT_GT(skipped, 0u);
    } else {
        EXPECT_EQ(got, all) << "its backlog was within its bound";
    }
}

TEST_P(OrdinaryUsers, AreNeitherCutNorShutOutByTheGuardsAgainstOthers) {
    switch (GetParam().user) {
        case User::PausingRawClient:
            pausingRawClient();
            break;
        case User::LoginAfterTypos:
            loginAfterTypos(GetParam().typos);
            break;
        case User::ReconnectingRawClient:
            reconnectingRawClient();
            break;
        case User::RawClientPausedAtTheStop:
            rawClientPausedAtTheStop(GetParam());
            break;
    }
}

const OrdinaryUser kOrdinaryUsers[] = {
    {"a_raw_tcp_client_that_pauses_beside_two_gone_without_a_word", User::PausingRawClient},
    {"a_login_after_one_failure_while_200_addresses_guess", User::LoginAfterTypos, 1},
    {"a_login_after_three_failures_while_200_addresses_guess", User::LoginAfterTypos, 3},
    {"a_raw_tcp_client_reconnecting_at_once_a_hundred_times_beside_four_others", User::ReconnectingRawClient},
    // Some 50 KB, within the 256 KiB a client may leave unread.
    {"a_raw_tcp_client_paused_at_the_stop_lf_cr", User::RawClientPausedAtTheStop, 0, 0, "\n\r", 1800, false},
    // Some 400 KB.
    {"a_raw_tcp_client_paused_beyond_its_backlog_at_the_stop_lf", User::RawClientPausedAtTheStop, 0, 1, "\n", 15000, true},
    {"a_raw_tcp_client_paused_beyond_its_backlog_at_the_stop_cr", User::RawClientPausedAtTheStop, 0, 2, "\r", 15000, true},
    {"a_raw_tcp_client_paused_beyond_its_backlog_at_the_stop_cr_lf", User::RawClientPausedAtTheStop, 0, 3, "\r\n", 15000,
     true},
};

INSTANTIATE_TEST_SUITE_P(Rows, OrdinaryUsers, ::testing::ValuesIn(kOrdinaryUsers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
