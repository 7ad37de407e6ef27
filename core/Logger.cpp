#include "core/Logger.h"

#include <iostream>

namespace GLOBAL {

void LoggerItem::log(const std::string& text, int lineLevel) {
    level = lineLevel;
    write(text);
    if (next) {
        next->log(text, lineLevel);
    }
}

void LoggerItem::logText(const std::string& text) {
    write(text);
    if (next) {
        next->logText(text);
    }
}

SyslogLogger::SyslogLogger(int level) : SyslogLogger("TN", level) {}

SyslogLogger::SyslogLogger(std::string tag, int level)
    : SyslogLogger(std::move(tag), level, defaultProcessRunner()) {}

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

void SyslogLogger::write(const std::string& text) {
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

void Logger::log(const std::string& text, unsigned lineLevel) {
    if (lineLevel > level.load(std::memory_order_relaxed)) {
        return;
    }
    // A line that finds the queue full is counted, not queued; the thread tells how many
    // were lost once it has caught up, so a flood of one kind of line (a password
    // guesser's failures) neither pushes the rest out nor vanishes unnoticed.
    if (queue.size() < queueCapacity) {
        queue.push(std::make_shared<LogInformation>(std::string(text), static_cast<int>(lineLevel)));
    } else {
        dropped.fetch_add(1);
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
    while (thread.isRunning()) {
        std::shared_ptr<Object> item = queue.pop();
        if (!item || item->getType() != LOG_INFORMATION) {
            continue;
        }
        const auto* line = static_cast<const LogInformation*>(item.get());
        std::lock_guard<std::mutex> lock(mutex);
        if (head) {
            head->log(line->getText(), line->getLevel());
        }
        if (queue.size() == 0) {
            const unsigned lost = dropped.exchange(0);
            if (lost > 0 && head) {
                head->log("Log queue overflow: " + std::to_string(lost) + " lines dropped", WARNING);
            }
        }
    }
}

}  // namespace GLOBAL
