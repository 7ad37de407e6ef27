#include "web/LoginLimiter.h"

#include <algorithm>

namespace WEB_Subsystem {

LoginLimiter::LoginLimiter(Clock clock) : clock(std::move(clock)) {}

int LoginLimiter::secondsToWait(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = addresses.find(address);
    if (found == addresses.end()) {
        return 0;
    }
    Entry& entry = found->second;
    const std::time_t now = clock();
    if (now < entry.last) {
        entry.last = now;
    }
    const std::time_t left = entry.last + entry.delay - now;
    return left > 0 ? static_cast<int>(left) : 0;
}

int LoginLimiter::failed(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex);
    if (addresses.find(address) == addresses.end()) {
        makeRoom();
    }
    Entry& entry = addresses[address];
    entry.failures = std::min(entry.failures + 1, 1 << 20);
    entry.last = clock();
    const int beyond = entry.failures - FREE_FAILURES;
    // 1, 2, 4, ... seconds; the shift stays small, the cap does the rest.
    entry.delay = beyond > 0 ? std::min(FIRST_DELAY_SECONDS << std::min(beyond - 1, 16), MAX_DELAY_SECONDS) : 0;
    return entry.failures;
}

void LoginLimiter::succeeded(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex);
    addresses.erase(address);
}

void LoginLimiter::makeRoom() {
    if (addresses.size() < MAX_ADDRESSES) {
        return;
    }
    const auto oldest = std::min_element(addresses.begin(), addresses.end(), [](const auto& a, const auto& b) {
        return a.second.last + a.second.delay < b.second.last + b.second.delay;
    });
    addresses.erase(oldest);
}

}  // namespace WEB_Subsystem
