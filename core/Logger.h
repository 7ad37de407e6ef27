#pragma once

#include <atomic>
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
    LogInformation(std::string&& text, int level) : text(std::move(text)), level(level) {}
    int getType() const override { return LOG_INFORMATION; }
    std::string toString() const override { return text; }
    const std::string& getText() const { return text; }
    int getLevel() const { return level; }

private:
    std::string text;
    int level;
};

// The process-wide logger. log() filters by level and queues (never blocks the caller);
// "LoggerThread" passes each line through the sink chain. No prefix or time stamp is
// added. `mutex` guards `head` (the chain); `level` and `running` are atomics.
class Logger {
public:
    static constexpr unsigned QUEUE_CAPACITY = 100;

    // Level 3, a SyslogLogger(3) as the only sink, thread started.
    Logger();
    // The same with a chain of the caller's (tests).
    explicit Logger(std::unique_ptr<LoggerItem> head, unsigned level = ERROR);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    virtual ~Logger();

    static Logger* getInstance();

    void log(const std::string& text, unsigned lineLevel);

    // Replaces the level and the sink chain: stops the thread, swaps, restarts. Must not
    // be called from "LoggerThread". The context-driven form (cloud/LoggerConfiguration.h)
    // is built on this.
    void configure(unsigned newLevel, std::unique_ptr<LoggerItem> newHead);

    void setLevel(unsigned newLevel) { level.store(newLevel); }
    unsigned getLevel() const { return level.load(); }
    unsigned queuedLines() const { return queue.size(); }

    void start();
    void stop();

private:
    void run();

    std::unique_ptr<LoggerItem> head;
    std::atomic<unsigned> level{ERROR};
    std::mutex mutex;           // guards head
    std::mutex configureMutex;  // serialises configure() calls
    ObjectQueue queue{QUEUE_CAPACITY};
    std::atomic<unsigned> dropped{0};  // lines lost to a full queue since the last report
    unsigned queueCapacity = QUEUE_CAPACITY;
    WorkerThread thread{"LoggerThread"};
};

// Shorthand used everywhere: GLOBAL::log("RAW: ...", GLOBAL::DEBUG).
inline void log(const std::string& text, unsigned lineLevel) { Logger::getInstance()->log(text, lineLevel); }

}  // namespace GLOBAL
