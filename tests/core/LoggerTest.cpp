#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/Logger.h"
#include "core/SystemLogProbe.h"
#include "core/SystemLogSender.h"
#include "tests/support/BlockedStandardError.h"
#include "tests/support/SystemLogStandIn.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

// Shared journal of (sink, level, text) entries written by recording sinks.
struct Journal {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void add(const std::string& line) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        }
        changed.notify_all();
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return lines.size() >= count; });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

class RecordingSink : public GLOBAL::LoggerItem {
public:
    RecordingSink(std::string name, Journal* journal) : name(std::move(name)), journal(journal) {}
    void write(const std::string& text) override { journal->add(name + "|" + std::to_string(level) + "|" + text); }
    std::string name;
    Journal* journal;
};

TEST(LoggerTest, FiltersByConfiguredLevel) {
    Journal journal;
    GLOBAL::Logger logger(std::make_unique<RecordingSink>("s", &journal), GLOBAL::ERROR);
    logger.log("debug noise", GLOBAL::DEBUG);
    logger.log("a warning", GLOBAL::WARNING);
    logger.log("an error", GLOBAL::ERROR);
    logger.setLevel(GLOBAL::INFO);
    logger.log("info now passes", GLOBAL::INFO);
    logger.log("debug still not", GLOBAL::DEBUG);
    ASSERT_TRUE(journal.waitFor(2));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"s|3|an error", "s|6|info now passes"}));
}

TEST(LoggerTest, LinesBeyondTheQueueAreCountedAndToldOnceWhenItDrains) {
    Journal journal;
    GLOBAL::Logger logger(std::make_unique<RecordingSink>("s", &journal), GLOBAL::DEBUG);
    logger.stop();
    // stop() wakes the thread with an empty item; if the thread left before taking it, it
    // still occupies one place in the queue.
    const unsigned wakeUps = logger.queuedLines();
    ASSERT_LE(wakeUps, 1u);
    for (int i = 0; i < 120; ++i) logger.log("line " + std::to_string(i), i == 110 ? GLOBAL::ERROR : GLOBAL::WARNING);
    EXPECT_EQ(logger.queuedLines(), 100u);
    EXPECT_EQ(logger.lostLines(), 20u + wakeUps);
    logger.start();
    const std::size_t queued = 100 - wakeUps;
    ASSERT_TRUE(journal.waitFor(queued + 1));
    std::this_thread::sleep_for(20ms);
    const auto lines = journal.snapshot();
    ASSERT_EQ(lines.size(), queued + 1);
    // Lines queued while the thread was stopped come out in order after the start, then
    // one notice at the most urgent level lost.
    for (std::size_t i = 0; i < queued; ++i) EXPECT_EQ(lines[i], "s|4|line " + std::to_string(i));
    EXPECT_EQ(lines.back(), "s|3|Log queue overflow: " + std::to_string(20 + wakeUps) + " line(s) lost");
    EXPECT_EQ(logger.lostLines(), 0u);
}

// A sink that holds the logger thread inside its first write until opened.
class GatedSink : public GLOBAL::LoggerItem {
public:
    explicit GatedSink(Journal* journal) : journal(journal) {}
    void write(const std::string& text) override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
        }
        journal->add(std::to_string(level) + "|" + text);
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void setOpen(bool value) {
        std::lock_guard<std::mutex> lock(mutex);
        open = value;
        entered = false;
        changed.notify_all();
    }

private:
    Journal* journal;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

TEST(LoggerTest, AFloodGivesOneOverflowNoticePerEpisode) {
    Journal journal;
    auto owned = std::make_unique<GatedSink>(&journal);
    GatedSink* sink = owned.get();
    GLOBAL::Logger logger(std::move(owned), GLOBAL::DEBUG);
    std::size_t expected = 0;
    for (int episode = 0; episode < 2; ++episode) {
        // The thread is held inside the first line's write: the queue fills and the rest
        // of the flood is lost.
        logger.log("first", GLOBAL::DEBUG);
        sink->waitEntered();
        for (int i = 0; i < 1000; ++i) logger.log("flood", GLOBAL::DEBUG);
        EXPECT_EQ(logger.lostLines(), 1000u - GLOBAL::Logger::QUEUE_CAPACITY);
        sink->setOpen(true);
        expected += 1 + GLOBAL::Logger::QUEUE_CAPACITY + 1;
        ASSERT_TRUE(journal.waitFor(expected));
        EXPECT_EQ(journal.snapshot().back(), "7|Log queue overflow: 900 line(s) lost");
        sink->setOpen(false);
    }
    std::this_thread::sleep_for(20ms);
    const auto lines = journal.snapshot();
    EXPECT_EQ(lines.size(), expected);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("overflow") != std::string::npos; }),
              2);
}

// A silence drops its own thread's lines, nested ones included, until the outermost ends;
// another thread's lines pass meanwhile.
TEST(LoggerTest, ASilenceDropsTheLinesOfItsOwnThreadOnly) {
    Journal journal;
    GLOBAL::Logger logger(std::make_unique<RecordingSink>("s", &journal), GLOBAL::DEBUG);
    {
        const GLOBAL::LogSilence silence;
        logger.log("silenced", GLOBAL::ERROR);
        std::thread other([&] {
            EXPECT_FALSE(GLOBAL::LogSilence::active());
            logger.log("from another thread", GLOBAL::INFO);
        });
        other.join();
        {
            const GLOBAL::LogSilence inner;
            logger.log("silenced twice", GLOBAL::ERROR);
        }
        EXPECT_TRUE(GLOBAL::LogSilence::active());
        logger.log("still silenced", GLOBAL::WARNING);
    }
    EXPECT_FALSE(GLOBAL::LogSilence::active());
    logger.log("heard again", GLOBAL::INFO);
    // The lines go through the logger's one thread in the order logged: once the last is
    // written, every earlier one that was let in is written too.
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"s|6|from another thread", "s|6|heard again"}));
}

TEST(LoggerTest, ChainPassesEachLineToEverySinkInOrder) {
    Journal journal;
    auto first = std::make_unique<RecordingSink>("first", &journal);
    first->setNext(std::make_unique<RecordingSink>("second", &journal));
    GLOBAL::Logger logger(std::make_unique<GLOBAL::DummyLogger>(), GLOBAL::ERROR);
    logger.configure(GLOBAL::NOTICE, std::move(first));
    EXPECT_EQ(logger.getLevel(), GLOBAL::NOTICE);
    logger.log("Disconnected", GLOBAL::WARNING);
    logger.log("started", GLOBAL::NOTICE);
    ASSERT_TRUE(journal.waitFor(4));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"first|4|Disconnected", "second|4|Disconnected",
                                                             "first|5|started", "second|5|started"}));
}

TEST(LoggerTest, ConcurrentLoggingAndReconfiguringLosesNoAdmittedLine) {
    Journal journal;
    GLOBAL::Logger logger(std::make_unique<RecordingSink>("a", &journal), GLOBAL::DEBUG);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                logger.log("w" + std::to_string(t), GLOBAL::INFO);
                if (i % 50 == 0) std::this_thread::sleep_for(1ms);
            }
        });
    }
    for (int i = 0; i < 5; ++i) logger.configure(GLOBAL::DEBUG, std::make_unique<RecordingSink>("b", &journal));
    for (auto& t : writers) t.join();
    // Every line either passed a sink or was turned into an overflow line; wait until
    // the queue is drained.
    for (int i = 0; i < 200 && logger.queuedLines() > 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(logger.queuedLines(), 0u);
    EXPECT_FALSE(journal.snapshot().empty());
}

TEST(SyslogLoggerTest, BuildsTheLoggerArgumentVector) {
    GLOBAL::SyslogLogger sink(GLOBAL::INFO);
    sink.log("ignored", GLOBAL::INFO);  // stores the level; runs the real logger harmlessly
    EXPECT_EQ(sink.commandFor("started"),
              (std::vector<std::string>{"logger", "-t", "TN", "-p", "6", "--", "started"}));
}

// A Unix datagram socket that stands in for the system log.
class SyslogSocket {
public:
    SyslogSocket() {
        path = std::filesystem::temp_directory_path() / ("tavelin-syslog-" + std::to_string(::getpid()) + ".sock");
        ::unlink(path.c_str());
        fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~SyslogSocket() {
        ::close(fd);
        ::unlink(path.c_str());
    }
    std::string receive() {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    std::string path;
    int fd = -1;
    bool bound = false;
};

TEST(SyslogLoggerTest, ReachesTheRealLoggerProgramWithTagLevelAndText) {
    SyslogSocket syslog;
    ASSERT_TRUE(syslog.bound);
    GLOBAL::SyslogLogger sink("TN", GLOBAL::ERROR, GLOBAL::defaultProcessRunner(), syslog.path);
    sink.log("LLRP connected", GLOBAL::WARNING);
    const std::string message = syslog.receive();
    ASSERT_FALSE(message.empty()) << "logger sent nothing";
    // "<PRI>timestamp TN: text"; the severity is the low three bits of PRI.
    ASSERT_EQ(message.front(), '<');
    const int pri = std::stoi(message.substr(1));
    EXPECT_EQ(pri & 7, GLOBAL::WARNING);
    EXPECT_NE(message.find("TN"), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.size() - std::string("LLRP connected").size()), "LLRP connected");
}

TEST(SyslogLoggerTest, ShellCharactersArriveAsTextAndRunNothing) {
    SyslogSocket syslog;
    ASSERT_TRUE(syslog.bound);
    const std::string marker = std::filesystem::temp_directory_path() / ("tavelin-pwned-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    const std::string hostile = "it's $(touch " + marker + ") `touch " + marker + "` ; touch " + marker + " -x '";
    GLOBAL::SyslogLogger sink("TN", GLOBAL::ERROR, GLOBAL::defaultProcessRunner(), syslog.path);
    sink.log(hostile, GLOBAL::ERROR);
    const std::string message = syslog.receive();
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_GE(message.size(), hostile.size());
    EXPECT_EQ(message.substr(message.size() - hostile.size()), hostile);

    sink.log("-p 0 looks like an option", GLOBAL::ERROR);
    const std::string dashed = syslog.receive();
    EXPECT_NE(dashed.find("-p 0 looks like an option"), std::string::npos);
}

// ---- the system log's absence ------------------------------------------------------------

// A Unix socket of `type` bound at `path`, listening when it is a stream socket and `listen`
// says so; -1 when it cannot be made.
int bindUnixSocket(const std::string& path, int type, bool listen = true) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (type == SOCK_STREAM && listen && ::listen(fd, 4) != 0)) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SystemLogProbeTest, HearsOnlyASocketThatSomeoneListensAt) {
    struct Case {
        const char* name;
        std::function<int(const std::string& path)> make;  // a descriptor to close, or -1
        bool listens;
    };
    const Case cases[] = {
        {"nothing at the path", [](const std::string&) { return -1; }, false},
        {"a plain file",
         [](const std::string& path) {
             std::ofstream(path) << "not a socket";
             return -1;
         },
         false},
        {"a datagram socket", [](const std::string& path) { return bindUnixSocket(path, SOCK_DGRAM); }, true},
        {"a listening stream socket", [](const std::string& path) { return bindUnixSocket(path, SOCK_STREAM); }, true},
        {"a stream socket that does not listen",
         [](const std::string& path) { return bindUnixSocket(path, SOCK_STREAM, false); }, false},
        {"a socket file whose socket was closed",
         [](const std::string& path) {
             ::close(bindUnixSocket(path, SOCK_DGRAM));
             return -1;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempFolder folder;
        ASSERT_FALSE(folder.path.empty());
        const std::string path = folder.file("log");
        const int fd = c.make(path);
        GLOBAL::SystemLogProbe probe(path);
        EXPECT_EQ(probe.listens(), c.listens);
        // Asked again, the same file gets the same answer.
        EXPECT_EQ(probe.listens(), c.listens);
        if (fd >= 0) ::close(fd);
    }
}

// A system log that stops reading holds no sender: each line it cannot take at once is
// dropped and counted, and once it reads again the count comes first. Every line sent either
// arrives whole or is in the count.
TEST(SystemLogSenderTest, LinesAStalledSystemLogCannotTakeAreDroppedCountedAndToldOnceItTakesAgain) {
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        SCOPED_TRACE(type == SOCK_DGRAM ? "datagrams" : "a stream");
        test_support::TempFolder folder;
        ASSERT_FALSE(folder.path.empty());
        const std::string path = folder.file("log");
        const int listener = bindUnixSocket(path, type);
        ASSERT_GE(listener, 0);
        const int small = 1;  // the kernel's least
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        GLOBAL::SystemLogSender sender(path);
        int sent = 0;
        while (!sender.owes() && sent < 100000) {
            ASSERT_TRUE(sender.send("TN", GLOBAL::DEBUG, "filler " + std::to_string(sent)));
            ++sent;
        }
        ASSERT_TRUE(sender.owes()) << "the system log never filled";
        // Taken at once while it reads nothing; the most urgent level lost is the count's.
        for (const int level : {GLOBAL::WARNING, GLOBAL::ERROR, GLOBAL::INFO}) {
            ASSERT_TRUE(sender.send("TN", level, "filler " + std::to_string(sent)));
            ++sent;
        }

        // A stream system log also has the probe's connection waiting, which brought nothing.
        std::vector<int> readers;
        ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
        if (type == SOCK_DGRAM) {
            readers.push_back(listener);
        } else {
            for (int accepted; (accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                readers.push_back(accepted);
            }
        }
        ASSERT_FALSE(readers.empty());
        std::string received;
        const auto separator = type == SOCK_STREAM ? '\0' : '\n';
        const auto readAll = [&] {
            for (const int reader : readers) {
                char buffer[65536];
                for (ssize_t n; (n = ::recv(reader, buffer, sizeof buffer, 0)) > 0;) {
                    received.append(buffer, static_cast<std::size_t>(n));
                    if (type == SOCK_DGRAM) received += separator;
                }
            }
        };
        // Read until nothing is owed: each retry writes as much as was read room for.
        for (bool owed = true; owed;) {
            readAll();
            owed = sender.owes();
            sender.retry();
        }
        readAll();
        ASSERT_TRUE(sender.send("TN", GLOBAL::NOTICE, "heard again"));
        readAll();

        std::vector<std::string> lines;
        for (std::size_t at = 0, end; (end = received.find(separator, at)) != std::string::npos; at = end + 1) {
            lines.push_back(received.substr(at, end - at));
        }
        ASSERT_GE(lines.size(), 2u);
        const std::string& notice = lines[lines.size() - 2];
        EXPECT_EQ(notice.rfind("<11>", 0), 0u) << "user facility, error: " << notice;
        const std::string told = "TN: Log system log blocked: ";
        const std::size_t at = notice.find(told);
        ASSERT_NE(at, std::string::npos) << notice;
        const int lost = std::stoi(notice.substr(at + told.size()));
        EXPECT_GE(lost, 3);
        EXPECT_EQ(notice.substr(notice.size() - 13), " line(s) lost");
        EXPECT_EQ(lines.back().rfind("<13>", 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find(" TN: heard again"), std::string::npos) << lines.back();
        int whole = 0;
        for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
            EXPECT_NE(lines[i].find(" TN: filler " + std::to_string(whole)), std::string::npos)
                << "a line cut or out of order: " << lines[i];
            ++whole;
        }
        EXPECT_EQ(whole + lost, sent);
        for (const int reader : readers) {
            if (reader != listener) ::close(reader);
        }
        ::close(listener);
    }
}

// A system log daemon that dies and comes back: the line sent while it was gone is lost,
// and the reconnect tried then fails; the count is still owed, and the next retry (the
// logger's thread retries while something is owed) connects to the daemon that came back and
// says it, without waiting for another line.
TEST(SystemLogSenderTest, AfterAFailedReconnectTheLostCountIsSaidAtARetryOnceTheSystemLogIsBack) {
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        SCOPED_TRACE(type == SOCK_DGRAM ? "datagrams" : "a stream");
        test_support::TempFolder folder;
        ASSERT_FALSE(folder.path.empty());
        const std::string path = folder.file("log");
        int listener = bindUnixSocket(path, type);
        ASSERT_GE(listener, 0);
        GLOBAL::SystemLogSender sender(path);
        ASSERT_TRUE(sender.send("TN", GLOBAL::INFO, "heard"));
        EXPECT_FALSE(sender.owes());

        // It dies, leaving its socket file behind: the line finds the connection gone and no
        // one to connect to again.
        if (type == SOCK_STREAM) {
            ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
            for (int accepted; (accepted = ::accept4(listener, nullptr, nullptr, 0)) >= 0;) ::close(accepted);
        }
        ::close(listener);
        ASSERT_TRUE(sender.send("TN", GLOBAL::WARNING, "while it is gone"));
        ASSERT_TRUE(sender.owes()) << "the lost line is no longer owed once the reconnect failed";
        sender.retry();
        EXPECT_TRUE(sender.owes()) << "still gone";

        // It comes back on a new socket file.
        ASSERT_EQ(::unlink(path.c_str()), 0);
        listener = bindUnixSocket(path, type);
        ASSERT_GE(listener, 0);
        sender.retry();
        EXPECT_FALSE(sender.owes());

        // A stream system log first has the probe's connection, which brings nothing.
        std::string notice;
        char buffer[1024];
        while (notice.empty()) {
            int reader = listener;
            if (type == SOCK_STREAM) {
                pollfd connecting{listener, POLLIN, 0};
                ASSERT_EQ(::poll(&connecting, 1, 5000), 1) << "the retry did not connect";
                reader = ::accept4(listener, nullptr, nullptr, 0);
                ASSERT_GE(reader, 0);
            }
            pollfd ready{reader, POLLIN, 0};
            ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "nothing said at the retry";
            const ssize_t n = ::recv(reader, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) notice.assign(buffer, static_cast<std::size_t>(n));
            if (reader != listener) ::close(reader);
            ASSERT_TRUE(n > 0 || type == SOCK_STREAM) << "an empty datagram";
        }
        if (type == SOCK_STREAM) {
            ASSERT_EQ(notice.back(), '\0');
            notice.pop_back();
        }
        EXPECT_EQ(notice.rfind("<12>", 0), 0u) << "user facility, warning: " << notice;
        ASSERT_NE(notice.find(" TN: "), std::string::npos) << notice;
        EXPECT_EQ(notice.substr(notice.find(" TN: ")), " TN: Log system log blocked: 1 line(s) lost");
        ::close(listener);
    }
}

TEST(SystemLogProbeTest, ASystemLogThatStartsStopsOrRestartsIsNoticedAtTheNextLine) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string path = folder.file("log");
    GLOBAL::SystemLogProbe probe(path);
    EXPECT_FALSE(probe.listens());
    int fd = bindUnixSocket(path, SOCK_DGRAM);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(probe.listens()) << "started";
    // A daemon that stops removes its socket file.
    ::close(fd);
    ::unlink(path.c_str());
    EXPECT_FALSE(probe.listens()) << "stopped";
    // One that dies leaves its file behind, where nothing listens.
    ::close(bindUnixSocket(path, SOCK_DGRAM));
    EXPECT_FALSE(probe.listens()) << "died";
    // Started again, it replaces the file.
    ::unlink(path.c_str());
    fd = bindUnixSocket(path, SOCK_STREAM);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(probe.listens()) << "started again";
    ::close(fd);
}

TEST(SyslogLoggerTest, ALineNoSystemLogHeardGoesToStandardErrorWithItsLevel) {
    struct Case {
        const char* name;
        bool heard;
        bool shown;  // the caller has written it on standard error itself
        int level;
        std::string onStandardError;
    };
    const Case cases[] = {
        {"heard", true, false, GLOBAL::ERROR, ""},
        {"not heard, error", false, false, GLOBAL::ERROR, "TN: error: LLRP link lost: reset\n"},
        {"not heard, warning", false, false, GLOBAL::WARNING, "TN: warning: LLRP link lost: reset\n"},
        {"not heard, debug", false, false, GLOBAL::DEBUG, "TN: debug: LLRP link lost: reset\n"},
        {"not heard, shown already", false, true, GLOBAL::ERROR, ""},
        {"heard, shown already", true, true, GLOBAL::ERROR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> toSystemLog;
        SystemLogStandIn standIn([&](const std::string& tag, int level, const std::string& text) {
            toSystemLog.push_back(tag + "|" + std::to_string(level) + "|" + text);
            return c.heard;
        });
        GLOBAL::SyslogLogger sink(GLOBAL::ERROR);
        testing::internal::CaptureStderr();
        sink.log("LLRP link lost: reset", c.level, c.shown);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.onStandardError);
        // The system log gets every line, heard or not.
        EXPECT_EQ(toSystemLog,
                  (std::vector<std::string>{"TN|" + std::to_string(c.level) + "|LLRP link lost: reset"}));
    }
}

TEST(LoggerTest, ALineShownAlreadyIsMarkedSoForEverySink) {
    struct Entry {
        std::string text;
        bool shown;
    };
    class ShownSink : public GLOBAL::LoggerItem {
    public:
        ShownSink(Journal* journal) : journal(journal) {}
        void write(const std::string& text) override { journal->add(text + (isShown() ? "|shown" : "|")); }
        Journal* journal;
    };
    Journal journal;
    auto first = std::make_unique<ShownSink>(&journal);
    first->setNext(std::make_unique<ShownSink>(&journal));
    GLOBAL::Logger logger(std::move(first), GLOBAL::ERROR);
    logger.logShown("Start-up failed: no reader", GLOBAL::ERROR);
    logger.log("default config is loaded", GLOBAL::ERROR);
    ASSERT_TRUE(journal.waitFor(4));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"Start-up failed: no reader|shown", "Start-up failed: no reader|shown",
                                                             "default config is loaded|", "default config is loaded|"}));
}

// Through the logger's thread: a line shown already is not written twice on standard error,
// and a text that ends in a line end of its own is still one line, on standard error and in
// what the system log gets.
TEST(LoggerTest, WithoutASystemLogEachLineReachesStandardErrorOnce) {
    Journal heard;
    SystemLogStandIn standIn([&](const std::string&, int, const std::string& text) {
        heard.add(text);
        return false;
    });
    GLOBAL::Logger logger(std::make_unique<GLOBAL::DummyLogger>(), GLOBAL::ERROR);
    testing::internal::CaptureStderr();
    logger.configure(GLOBAL::WARNING, std::make_unique<GLOBAL::SyslogLogger>(GLOBAL::WARNING));
    logger.logShown("Web server not listening on 8088", GLOBAL::ERROR);
    logger.log("config file /cust/TavelinConfig.xml failed to load", GLOBAL::ERROR);
    logger.log("LLRP connection failed: refused", GLOBAL::WARNING);
    logger.log("FTP: Tried to send 5 times unsuccessfully, the file stays queued for the next try\n", GLOBAL::ERROR);
    logger.log("ended by CR LF\r\n", GLOBAL::WARNING);
    logger.log("last", GLOBAL::ERROR);
    // One thread writes the lines in order, each on standard error before the next one goes
    // to the system log: once "last" has gone there, every line before it is written, and
    // once the thread is stopped, so is "last".
    ASSERT_TRUE(heard.waitFor(6));
    logger.stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TN: error: config file /cust/TavelinConfig.xml failed to load\n"
              "TN: warning: LLRP connection failed: refused\n"
              "TN: error: FTP: Tried to send 5 times unsuccessfully, the file stays queued for the next try\n"
              "TN: warning: ended by CR LF\n"
              "TN: error: last\n");
    const auto toSystemLog = heard.snapshot();
    EXPECT_EQ(std::vector<std::string>(toSystemLog.begin() + 3, toSystemLog.end()),
              (std::vector<std::string>{"FTP: Tried to send 5 times unsuccessfully, the file stays queued for the next try",
                                        "ended by CR LF", "last"}));
}

// ---- a standard error that takes nothing -------------------------------------------------

namespace blocked {

using Clock = std::chrono::steady_clock;

// The sink chain of a program without a system log, with a recording sink behind the
// system-log one: once the recorder has a line, standard error has had its turn at it.
std::unique_ptr<GLOBAL::LoggerItem> standardErrorChain(Journal* passed) {
    auto head = std::make_unique<GLOBAL::SyslogLogger>("TN", GLOBAL::DEBUG);
    head->setNext(std::make_unique<RecordingSink>("s", passed));
    return head;
}

bool unheard(const std::string&, int, const std::string&) { return false; }

// A generous bound for what takes no waiting at all: a configuration or a stop.
constexpr auto kPrompt = 2s;

}  // namespace blocked

// A logger without a system log whose standard error is a full pipe that nobody reads.
class BlockedStandardErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standardError.isFull());
        logger.configure(GLOBAL::DEBUG, blocked::standardErrorChain(&passed));
    }
    // Even where a write to standard error holds the logger (or `pending`, a call into it).
    void TearDown() override {
        standardError.restoreWhile([&] {
            if (pending.valid()) pending.wait();
            logger.stop();
        });
    }

    SystemLogStandIn noSystemLog{blocked::unheard};
    Journal passed;
    GLOBAL::Logger logger{std::make_unique<GLOBAL::DummyLogger>(), GLOBAL::ERROR};
    test_support::BlockedStandardError standardError;
    std::future<void> pending;
};

// Lines standard error cannot take at once are dropped and counted; a configuration
// applied meanwhile does not wait for it; once it takes again, the count comes first.
TEST_F(BlockedStandardErrorTest, LinesItCannotTakeAreDroppedCountedAndToldOnceItTakesAgain) {
    using namespace blocked;
    for (int i = 0; i < 10; ++i) {
        logger.log("LLRP connection failed: refused " + std::to_string(i), i == 4 ? GLOBAL::ERROR : GLOBAL::WARNING);
    }
    EXPECT_TRUE(passed.waitFor(10)) << "the logger is held by standard error";
    pending = std::async(std::launch::async, [&] { logger.configure(GLOBAL::DEBUG, standardErrorChain(&passed)); });
    ASSERT_EQ(pending.wait_for(kPrompt), std::future_status::ready) << "the configuration waits for standard error";
    logger.log("config is applied", GLOBAL::NOTICE);
    ASSERT_TRUE(passed.waitFor(11));

    const auto deadline = Clock::now() + 5s;
    EXPECT_EQ(standardError.take(standardError.filler(), deadline).size(), standardError.filler());
    EXPECT_EQ(standardError.takeLine(deadline), "TN: error: Log standard error blocked: 11 line(s) lost\n");
    logger.log("heard again", GLOBAL::INFO);
    EXPECT_EQ(standardError.takeLine(deadline), "TN: info: heard again\n");
}

// A line standard error takes only part of is finished before any other line, so no line
// is cut in two by another; those that come while it waits are dropped and counted.
TEST_F(BlockedStandardErrorTest, ALineItTookPartOfIsFinishedBeforeAnyOther) {
    using namespace blocked;
    const auto deadline = Clock::now() + 5s;
    // Room for one page, and a line longer than that.
    ASSERT_EQ(standardError.take(standardError.page(), deadline).size(), standardError.page());
    const std::string prefix = "TN: warning: ";
    const std::string text(standardError.page() + 100 - prefix.size(), 'y');
    logger.log(text, GLOBAL::WARNING);
    logger.log("LLRP connection failed: refused", GLOBAL::ERROR);
    ASSERT_TRUE(passed.waitFor(2)) << "the logger is held by standard error";

    const std::size_t rest = standardError.filler() - standardError.page();
    EXPECT_EQ(standardError.take(rest, deadline).size(), rest);
    EXPECT_EQ(standardError.takeLine(deadline), prefix + text + "\n");
    EXPECT_EQ(standardError.takeLine(deadline), "TN: error: Log standard error blocked: 1 line(s) lost\n");
}

// A logger whose standard error takes nothing still stops at once (the program's end
// leaves it at most half a second); what it dropped is counted all the same, and told once
// it runs again and standard error takes.
TEST_F(BlockedStandardErrorTest, TheLoggerStopsAtOnce) {
    using namespace blocked;
    for (int i = 0; i < 50; ++i) logger.log("Tavelin stopped", GLOBAL::NOTICE);
    logger.log("last", GLOBAL::NOTICE);
    // Held or not, the thread is busy with the lines when the stop comes.
    pending = std::async(std::launch::async, [&] { logger.stop(); });
    ASSERT_EQ(pending.wait_for(kPrompt), std::future_status::ready) << "the stop waits for standard error";

    // Each line was either dropped and counted before the stop, or stayed queued and comes
    // after the count.
    const auto deadline = Clock::now() + 5s;
    EXPECT_EQ(standardError.take(standardError.filler(), deadline).size(), standardError.filler());
    logger.start();
    const std::string notice = "TN: notice: Log standard error blocked: ";
    int accounted = 0;
    std::string line;
    while (accounted < 51 && !(line = standardError.takeLine(deadline)).empty()) {
        SCOPED_TRACE(line);
        if (line.rfind(notice, 0) == 0) {
            EXPECT_EQ(accounted, 0) << "one count, before every line";
            accounted += std::stoi(line.substr(notice.size()));
        } else {
            EXPECT_EQ(line, ++accounted == 51 ? "TN: notice: last\n" : "TN: notice: Tavelin stopped\n");
        }
    }
    EXPECT_EQ(accounted, 51);
}

}  // namespace
