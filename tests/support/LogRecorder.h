#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
        bool shown;  // logged as written on standard error already (Logger::logShown)
    };

    LogRecorder() { GLOBAL::Logger::getInstance()->configure(GLOBAL::DEBUG, std::make_unique<Sink>(this)); }
    ~LogRecorder() { GLOBAL::Logger::getInstance()->configure(GLOBAL::ERROR, std::make_unique<GLOBAL::DummyLogger>()); }

    // True when `times` lines starting with `prefix` (at `level`, unless -1) have arrived
    // within the time.
    bool waitFor(const std::string& prefix, int level = -1, int timeoutMs = 3000, int times = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            if (count(prefix, level) >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // Lines whose text starts with `prefix` (at `level`, unless -1).
    int count(const std::string& prefix, int level = -1) const {
        return countWhere([&](const Line& l) { return l.text.compare(0, prefix.size(), prefix) == 0; }, level);
    }
    // Lines equal to `text` (at `level`, unless -1).
    int countExact(const std::string& text, int level = -1) const {
        return countWhere([&](const Line& l) { return l.text == text; }, level);
    }
    std::vector<Line> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // Waits until every line logged before the call has reached the recorder: a marker
    // line goes through the logger's one thread behind them, so once it arrives nothing
    // logged earlier is still on its way. The marker itself is not recorded.
    void settle() const {
        std::uint64_t mark;
        {
            std::lock_guard<std::mutex> lock(mutex);
            mark = ++marksSent;
        }
        GLOBAL::Logger::getInstance()->log(kMarker + std::to_string(mark), GLOBAL::ERROR);
        std::unique_lock<std::mutex> lock(mutex);
        markArrived.wait_for(lock, std::chrono::seconds(5), [&] { return marksSeen >= mark; });
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }

private:
    template <typename Match>
    int countWhere(Match match, int level) const {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const Line& l) {
            return match(l) && (level < 0 || l.level == level);
        }));
    }

    class Sink : public GLOBAL::LoggerItem {
    public:
        explicit Sink(LogRecorder* owner) : owner(owner) {}
        void write(const std::string& text) override {
            std::lock_guard<std::mutex> lock(owner->mutex);
            if (text.compare(0, kMarker.size(), kMarker) == 0) {
                owner->marksSeen = std::max<std::uint64_t>(owner->marksSeen, std::stoull(text.substr(kMarker.size())));
                owner->markArrived.notify_all();
                return;
            }
            owner->lines.push_back({text, getLevel(), isShown()});
        }

    private:
        LogRecorder* owner;
    };

    static inline const std::string kMarker = "LogRecorder settles at mark ";

    mutable std::mutex mutex;
    mutable std::condition_variable markArrived;
    mutable std::uint64_t marksSent = 0;
    std::uint64_t marksSeen = 0;
    std::vector<Line> lines;
};
