#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace WEB_Subsystem {

// Slows password guessing per client address: the first FREE_FAILURES failed attempts
// cost nothing, each one after them makes the address wait before its next attempt, one
// second at first and twice as long each time, up to MAX_DELAY. A success forgets the
// address. The login route and the recovery route ask it before they do anything.
//
// The clock is the device's time in seconds (the session's clock). Set back, it does not
// lengthen a wait: a failure "in the future" counts from now.
//
// Threads: called on the web server's handler threads; `mutex` guards `addresses`.
class LoginLimiter {
public:
    using Clock = std::function<std::time_t()>;

    static constexpr int FREE_FAILURES = 5;
    static constexpr int FIRST_DELAY_SECONDS = 1;
    static constexpr int MAX_DELAY_SECONDS = 60;
    // Addresses remembered at most; beyond it the one whose wait ended longest ago goes,
    // so a flood of spoofed sources cannot grow the table without bound.
    static constexpr std::size_t MAX_ADDRESSES = 4096;

    explicit LoginLimiter(Clock clock = [] { return std::time(nullptr); });

    // Seconds `address` must wait before its next attempt; 0 when it may try now.
    int secondsToWait(const std::string& address);
    // Counts a failed attempt (or a use of the recovery route); returns the failures so far.
    int failed(const std::string& address);
    void succeeded(const std::string& address);

private:
    struct Entry {
        int failures = 0;
        std::time_t last = 0;  // of the last failure
        int delay = 0;         // owed after it
    };
    void makeRoom();

    const Clock clock;
    std::mutex mutex;
    std::map<std::string, Entry> addresses;
};

}  // namespace WEB_Subsystem
