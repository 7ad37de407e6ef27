#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/Process.h"

namespace GLOBAL {

// A sink of the logger's chain. log() stores the line's level and whether the line is on
// standard error already (Logger::logShown), writes, then passes the line on to the next
// sink. Only "LoggerThread" calls a chain (under the logger's mutex).
class LoggerItem {
public:
    virtual ~LoggerItem() = default;
    virtual void setNext(std::unique_ptr<LoggerItem> item) { next = std::move(item); }
    virtual void log(const std::string& text, int lineLevel, bool shown = false);
    virtual void logText(const std::string& text);
    virtual void write(const std::string& text) = 0;

    LoggerItem* getNext() const { return next.get(); }
    int getLevel() const { return level; }
    bool isShown() const { return shown; }

protected:
    explicit LoggerItem(int level = 0) : level(level) {}
    std::unique_ptr<LoggerItem> next;
    int level = 0;
    bool shown = false;
};

// How SyslogLogger's system-log path reaches the system log: a SystemLogSender of /dev/log
// (which never waits for it) unless a writer is set (tests set a recording one, so nothing
// of theirs reaches the host's log). A writer returns whether a system log heard the line.
// Returns the writer it replaces; an empty one restores the sender. Safe on any thread.
using SystemLogWriter = std::function<bool(const std::string& tag, int level, const std::string& text)>;
SystemLogWriter setSystemLogWriter(SystemLogWriter writer);


// The reader's system log, as `logger -t <tag> -p <level> '<text>'` writes it: facility
// user, the tag, the line's level as severity. By default as a datagram, the way syslog(3)
// sends it, but never waiting for the system log (SystemLogSender), so a line costs a
// datagram and not a process. Given a process runner, through the `logger` program
// instead, started with an argument vector so that quotes, $(...) or backticks in a line
// are logged as text and never run.
//
// Sent so, a line that no system log hears (a development machine or container
// without one) is written on standard error as well, "<tag>: <level>: <text>"
// (standardErrorLine), so the log is seen where the program was started; unless the line
// is there already (shown). Standard error is never waited for: a line it does not take at
// once is dropped and counted (StandardErrorLog).
class SyslogLogger : public LoggerItem {
public:
    explicit SyslogLogger(int level);
    SyslogLogger(std::string tag, int level);
    // Through `logger`; `socketPath` sends to that Unix socket instead of the system log
    // (used by tests).
    SyslogLogger(std::string tag, int level, std::shared_ptr<IProcessRunner> runner, std::string socketPath = {});

    void write(const std::string& text) override;
    // The argument vector write() runs for a line at the stored level.
    std::vector<std::string> commandFor(const std::string& text) const;
    // The line standard error gets for `text` at the stored level, its end of line included.
    std::string standardErrorLine(const std::string& text) const;

private:
    std::string tag;
    std::string program = "logger";
    std::shared_ptr<IProcessRunner> runner;
    std::string socketPath;
    bool viaSyslog = false;
};

// Does nothing: the chain when no sink is enabled.
class DummyLogger : public LoggerItem {
public:
    DummyLogger() : LoggerItem(0) {}
    void write(const std::string&) override {}
};

// Standard output; for development only.
class ConsoleLogger : public LoggerItem {
public:
    explicit ConsoleLogger(int level) : LoggerItem(level) {}
    void write(const std::string& text) override;
};

}  // namespace GLOBAL
