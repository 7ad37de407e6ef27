#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Logger.h"
#include "core/LoggerItem.h"

// Puts a recording sink into the process-wide logger for the life of the object, so that
// tests can check the exact lines a component logs. Lines arrive through the logger's
// own thread, hence the waiting lookups.
class LogRecorder {
public:
    struct Line {
        std::string text;
        int level;
    };

    LogRecorder() {
        auto sink = std::make_unique<Sink>(this);
        GLOBAL::Logger::getInstance()->configure(GLOBAL::DEBUG, std::move(sink));
    }
    ~LogRecorder() { GLOBAL::Logger::getInstance()->configure(GLOBAL::ERROR, std::make_unique<GLOBAL::DummyLogger>()); }

    // True when a line with this text (and level, unless -1) arrives within the time.
    bool waitFor(const std::string& text, int level = -1, int timeoutMs = 2000) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            if (count(text, level) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // Lines whose text starts with `prefix`.
    int count(const std::string& prefix, int level = -1) const {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& l : lines) {
            if (l.text.compare(0, prefix.size(), prefix) == 0 && (level < 0 || l.level == level)) ++n;
        }
        return n;
    }
    // Lets lines already queued reach the sink before a count that expects none.
    void settle() const { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }

private:
    class Sink : public GLOBAL::LoggerItem {
    public:
        explicit Sink(LogRecorder* owner) : owner(owner) {}
        void write(const std::string& text) override {
            std::lock_guard<std::mutex> lock(owner->mutex);
            owner->lines.push_back({text, getLevel()});
        }

    private:
        LogRecorder* owner;
    };

    mutable std::mutex mutex;
    std::vector<Line> lines;
};
