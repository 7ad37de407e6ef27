#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>

// The one login session of the web API: a random token that stays valid while it is used
// at least once per lifetime (sliding expiry on the wall clock). A new login replaces it.
//
// Threads: every web server worker checks tokens; `mutex` guards `token` and `expiry`.
class WebSession {
public:
    using Clock = std::function<std::time_t()>;

    explicit WebSession(int lifetimeSeconds = 1200, Clock clock = [] { return std::time(nullptr); });

    // True when `presented` is the session's token and it has not expired; moves the expiry
    // on. An expired session is ended.
    bool check(const std::string& presented);
    // Starts a new session (ending any other) and gives its token.
    std::string create();

private:
    const int lifetime;
    const Clock clock;
    std::mutex mutex;
    std::string token;
    std::time_t expiry = 0;
};

// 64 characters of [0-9A-Za-z], drawn from the operating system's generator.
std::string generateSessionToken();
