#include "core/Logger.h"

#include <iostream>
#include <mutex>

#include "core/StandardErrorLog.h"
#include "core/SystemLogSender.h"

namespace GLOBAL {

namespace {

std::mutex writerMutex;

// The system log's own sender: it never waits for the system log (SystemLogSender). Used
// with writerMutex held, which guards it. The line is sent even when no system log was
// heard before: one that starts meanwhile gets it.
SystemLogSender& systemLog() {
    // Never destroyed: a logger thread still running while static objects are destroyed at
    // the process's end may write one more line.
    static SystemLogSender* const sender = new SystemLogSender();
    return *sender;
}

SystemLogWriter& replacedWriter() {
    static SystemLogWriter writer;
    return writer;
}

}  // namespace

SystemLogWriter setSystemLogWriter(SystemLogWriter writer) {
    std::lock_guard<std::mutex> lock(writerMutex);
    SystemLogWriter previous = std::move(replacedWriter());
    replacedWriter() = std::move(writer);
    return previous;
}

namespace {

// For "LoggerThread": whether the system log owes a retry, and the retry.
bool systemLogOwes() {
    std::lock_guard<std::mutex> lock(writerMutex);
    return !replacedWriter() && systemLog().owes();
}

void retrySystemLog() {
    std::lock_guard<std::mutex> lock(writerMutex);
    if (!replacedWriter()) {
        systemLog().retry();
    }
}

}  // namespace

void LoggerItem::log(const std::string& text, int lineLevel, bool lineShown) {
    level = lineLevel;
    shown = lineShown;
    write(text);
    if (next) {
        next->log(text, lineLevel, lineShown);
    }
}

void LoggerItem::logText(const std::string& text) {
    write(text);
    if (next) {
        next->logText(text);
    }
}

SyslogLogger::SyslogLogger(int level) : SyslogLogger("TN", level) {}

SyslogLogger::SyslogLogger(std::string tag, int level) : LoggerItem(level), tag(std::move(tag)), viaSyslog(true) {}

SyslogLogger::SyslogLogger(std::string tag, int level, std::shared_ptr<IProcessRunner> runner, std::string socketPath)
    : LoggerItem(level), tag(std::move(tag)), runner(std::move(runner)), socketPath(std::move(socketPath)) {}

std::vector<std::string> SyslogLogger::commandFor(const std::string& text) const {
    std::vector<std::string> argv{program};
    if (!socketPath.empty()) {
        argv.insert(argv.end(), {"-u", socketPath, "-d"});
    }
    // "--" ends the options, so a line that starts with '-' is logged as text too.
    argv.insert(argv.end(), {"-t", tag, "-p", std::to_string(level), "--", text});
    return argv;
}

std::string SyslogLogger::standardErrorLine(const std::string& text) const {
    return StandardErrorLog::lineFor(tag, level, text);
}

void SyslogLogger::write(const std::string& text) {
    if (viaSyslog) {
        bool heard;
        {
            std::lock_guard<std::mutex> lock(writerMutex);
            heard = replacedWriter() ? replacedWriter()(tag, level, text) : systemLog().send(tag, level, text);
        }
        if (!heard && !shown) {
            StandardErrorLog::instance().write(tag, level, text);
        }
        return;
    }
    if (runner) {
        // A logger that cannot be started loses the line; there is nowhere to report it.
        runner->run(commandFor(text));
    }
}

void ConsoleLogger::write(const std::string& text) { std::cout << text << std::endl; }

Logger::Logger() : Logger(std::make_unique<SyslogLogger>(ERROR), ERROR) {}

Logger::Logger(std::unique_ptr<LoggerItem> chain, unsigned initialLevel) : head(std::move(chain)) {
    level.store(initialLevel);
    start();
}

Logger::~Logger() { stop(); }

Logger* Logger::getInstance() {
    static Logger instance;
    return &instance;
}

namespace {
thread_local bool silenced = false;
}  // namespace

LogSilence::LogSilence() : outer(silenced) { silenced = true; }

LogSilence::~LogSilence() { silenced = outer; }

bool LogSilence::active() { return silenced; }

void Logger::log(const std::string& text, unsigned lineLevel) { admit(text, lineLevel, false); }

void Logger::logShown(const std::string& text, unsigned lineLevel) { admit(text, lineLevel, true); }

void Logger::admit(const std::string& text, unsigned lineLevel, bool shown) {
    if (lineLevel > level.load(std::memory_order_relaxed) || silenced) {
        return;
    }
    if (queue.size() < queueCapacity) {
        // A line is one line wherever it goes: a line end of its own would leave an empty
        // line after it on standard error and in the cloud's copy.
        std::size_t length = text.size();
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
            --length;
        }
        queue.push(std::make_shared<LogInformation>(text.substr(0, length), static_cast<int>(lineLevel), shown));
        return;
    }
    // Counted, not queued: a notice per lost line would only feed the flood.
    unsigned urgent = lostLevel.load(std::memory_order_relaxed);
    while (lineLevel < urgent && !lostLevel.compare_exchange_weak(urgent, lineLevel, std::memory_order_relaxed)) {
    }
    lost.fetch_add(1, std::memory_order_relaxed);
}

void Logger::tellLoss(bool drained) {
    if (lost.load(std::memory_order_relaxed) == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!inEpisode) {
        inEpisode = true;
        lastNotice = now;
    }
    if (!drained && now - lastNotice < kOverflowNoticeInterval) {
        return;
    }
    inEpisode = !drained;
    lastNotice = now;
    const unsigned count = lost.exchange(0, std::memory_order_relaxed);
    const unsigned noticeLevel = lostLevel.exchange(DEBUG, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex);
    if (head) {
        head->log("Log queue overflow: " + std::to_string(count) + " line(s) lost", static_cast<int>(noticeLevel));
    }
}

void Logger::configure(unsigned newLevel, std::unique_ptr<LoggerItem> newHead) {
    std::lock_guard<std::mutex> serial(configureMutex);
    // Joined before the chain is replaced, so no line is in flight in the old chain.
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        level.store(newLevel);
        head = std::move(newHead);
    }
    start();
}

void Logger::start() {
    thread.start([this] { run(); });
}

void Logger::stop() {
    thread.stop([this] { queue.push(nullptr); });
}

void Logger::run() {
    // The flag is tested before each pop: lines still queued when the logger stops stay in
    // the queue and are written after the next start. (Testing after the pop instead
    // would hang a stop whose wake-up item a full queue dropped.)
    StandardErrorLog& standardError = StandardErrorLog::instance();
    while (thread.isRunning()) {
        std::shared_ptr<Object> item;
        if (standardError.owes() || systemLogOwes()) {
            // Standard error or the system log has not taken everything: tried again now and
            // then, so that the count of lines it lost is told once it takes again, even if
            // no line follows.
            if (!queue.popUntil(std::chrono::steady_clock::now() + StandardErrorLog::kRetryInterval, item)) {
                standardError.retry();
                retrySystemLog();
                continue;
            }
        } else {
            item = queue.pop();
        }
        if (item && item->getType() == LOG_INFORMATION) {
            const auto* line = static_cast<const LogInformation*>(item.get());
            std::lock_guard<std::mutex> lock(mutex);
            if (head) {
                head->log(line->getText(), line->getLevel(), line->isShown());
            }
        }
        tellLoss(queue.empty());
    }
}

}  // namespace GLOBAL
