#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace WEB_Subsystem {

// Whether one more attempt (a login, a recovery code) from an address may go ahead. The
// login limiter serves the same question; routes ask through this interface.
class IAttemptLimit {
public:
    virtual ~IAttemptLimit() = default;
    virtual bool allow(const std::string& address) = 0;
};

// At most `attempts` per address within `window`; the table of addresses is bounded (the
// oldest entry goes), so a flood of addresses costs no more memory than a few.
//
// Threads: the web server's handler threads; `mutex` guards `recent`.
class WindowAttemptLimit : public IAttemptLimit {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    WindowAttemptLimit(int attempts, std::chrono::seconds window, Clock clock = &std::chrono::steady_clock::now)
        : attempts(attempts), window(window), clock(std::move(clock)) {}

    bool allow(const std::string& address) override {
        const auto now = clock();
        std::lock_guard<std::mutex> lock(mutex);
        auto& entry = recent[address];
        if (entry.count == 0 || now - entry.start >= window) {
            entry.start = now;
            entry.count = 0;
        }
        if (entry.count >= attempts) {
            return false;
        }
        ++entry.count;
        while (recent.size() > MAX_ADDRESSES) {
            auto oldest = recent.begin();
            for (auto it = recent.begin(); it != recent.end(); ++it) {
                if (it->second.start < oldest->second.start) oldest = it;
            }
            recent.erase(oldest);
        }
        return true;
    }

private:
    static constexpr std::size_t MAX_ADDRESSES = 256;
    struct Entry {
        std::chrono::steady_clock::time_point start;
        int count = 0;
    };
    const int attempts;
    const std::chrono::seconds window;
    const Clock clock;
    std::mutex mutex;
    std::map<std::string, Entry> recent;
};

}  // namespace WEB_Subsystem
