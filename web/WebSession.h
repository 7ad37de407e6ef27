#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The one login session of the web API: a random token that stays valid while it is used
// at least once per lifetime (sliding expiry on the wall clock). A new login replaces it.
//
// Threads: every web server worker checks tokens; `mutex` guards `token`, `expiry` and
// `replacedSessions`.
class WebSession {
public:
    using Clock = std::function<std::time_t()>;

    explicit WebSession(int lifetimeSeconds = 1200, Clock clock = [] { return std::time(nullptr); });

    // True when `presented` is the session's token and it has not expired; moves the expiry
    // on. An expired session is ended.
    bool check(const std::string& presented);
    // True when `presented` is the session's token and it has not expired, without moving
    // the expiry on: a client that only holds a place asks this, and uses no session.
    bool holds(const std::string& presented);
    // Starts a new session (ending any other) and gives its token.
    std::string create();
    // True when `presented` is no longer good because a later login replaced its session
    // (within the lifetime it would still have had): its client is told why, not only that.
    bool replaced(const std::string& presented);

private:
    // How many replaced sessions are remembered, by their token's digest only.
    static constexpr std::size_t kReplacedKept = 8;
    struct Replaced {
        std::string digest;
        std::time_t until;
    };

    const int lifetime;
    const Clock clock;
    std::mutex mutex;
    std::string token;
    std::time_t expiry = 0;
    std::vector<Replaced> replacedSessions;  // oldest first
};

// 64 characters of [0-9A-Za-z], drawn from the operating system's generator.
std::string generateSessionToken();
