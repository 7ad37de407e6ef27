#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "core/LoggerItem.h"
#include "core/ObjectQueue.h"
#include "core/Response.h"
#include "core/Thread.h"

namespace GLOBAL {

enum LogLevel : unsigned {
    ERROR = 3,
    WARNING = 4,
    NOTICE = 5,
    INFO = 6,
    DEBUG = 7,
};

// One queued log line; travels only inside the logger's queue.
class LogInformation : public Response {
public:
    LogInformation(std::string&& text, int level, bool shown) : text(std::move(text)), level(level), shown(shown) {}
    int getType() const override { return LOG_INFORMATION; }
    std::string toString() const override { return text; }
    const std::string& getText() const { return text; }
    int getLevel() const { return level; }
    bool isShown() const { return shown; }

private:
    std::string text;
    int level;
    bool shown;
};

// The process-wide logger. log() filters by level and queues (never blocks the caller);
// "LoggerThread" passes each line through the sink chain. No prefix or time stamp is
// added. `mutex` guards `head` (the chain); `level`, `running` and the loss counters are
// atomics.
//
// A line that finds the queue full is lost and counted. The loss is told once per episode,
// "Log queue overflow: N line(s) lost", at the most urgent level of the lines lost, when
// the thread has written every queued line (the episode is over); a flood that never lets
// the queue drain is told every kOverflowNoticeInterval with the count since the last notice.
// While standard error or the system log owes a count of lines it did not take
// (StandardErrorLog, SystemLogSender), the thread wakes every StandardErrorLog::kRetryInterval
// to try again.
class Logger {
public:
    static constexpr unsigned QUEUE_CAPACITY = 100;
    static constexpr std::chrono::seconds kOverflowNoticeInterval{60};

    // Level 3, a SyslogLogger(3) as the only sink, thread started.
    Logger();
    // The same with a chain of the caller's (tests).
    explicit Logger(std::unique_ptr<LoggerItem> head, unsigned level = ERROR);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    virtual ~Logger();

    static Logger* getInstance();

    void log(const std::string& text, unsigned lineLevel);
    // The same for a line whose caller has just written it, or its news, on standard error
    // itself (what the program tells whoever started it): the system-log sink does not
    // write it there again when no system log hears it.
    void logShown(const std::string& text, unsigned lineLevel);

    // Replaces the level and the sink chain: stops the thread, swaps, restarts. Waits only
    // for the line in hand, which no sink holds on a peer (standard error and the system
    // log are written without waiting: StandardErrorLog, SystemLogSender). Must not be
    // called from "LoggerThread". The context-driven form (cloud/LoggerConfiguration.h) is
    // built on this.
    void configure(unsigned newLevel, std::unique_ptr<LoggerItem> newHead);

    void setLevel(unsigned newLevel) { level.store(newLevel); }
    unsigned getLevel() const { return level.load(); }
    unsigned queuedLines() const { return queue.size(); }
    // Lines lost to a full queue and not yet told.
    unsigned lostLines() const { return lost.load(); }

    void start();
    void stop();

private:
    void admit(const std::string& text, unsigned lineLevel, bool shown);
    void run();
    // On "LoggerThread": writes the overflow notice when lines were lost and the episode is
    // over (`drained`) or the last notice is kOverflowNoticeInterval old.
    void tellLoss(bool drained);

    std::unique_ptr<LoggerItem> head;
    std::atomic<unsigned> level{ERROR};
    std::mutex mutex;           // guards head
    std::mutex configureMutex;  // serialises configure() calls
    ObjectQueue queue{QUEUE_CAPACITY};
    unsigned queueCapacity = QUEUE_CAPACITY;
    WorkerThread thread{"LoggerThread"};
    std::atomic<unsigned> lost{0};
    std::atomic<unsigned> lostLevel{DEBUG};  // the most urgent level lost since the last notice
    // "LoggerThread"'s: whether lines are being lost, and since when or the last notice.
    bool inEpisode = false;
    std::chrono::steady_clock::time_point lastNotice;
};

// While one is alive, lines that its thread logs are dropped, whatever their level; other
// threads log as before. For work whose own lines would mislead: loading a configuration
// with trial values in it to see where they go logs those values as refused.
class LogSilence {
public:
    LogSilence();
    ~LogSilence();
    LogSilence(const LogSilence&) = delete;
    LogSilence& operator=(const LogSilence&) = delete;
    // Whether the calling thread is silenced.
    static bool active();

private:
    const bool outer;  // already silenced when this one began
};

// Shorthand used everywhere: GLOBAL::log("RAW: ...", GLOBAL::DEBUG).
inline void log(const std::string& text, unsigned lineLevel) { Logger::getInstance()->log(text, lineLevel); }
inline void logShown(const std::string& text, unsigned lineLevel) { Logger::getInstance()->logShown(text, lineLevel); }

}  // namespace GLOBAL
