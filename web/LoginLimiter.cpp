#include "web/LoginLimiter.h"

#include <algorithm>

namespace WEB_Subsystem {

LoginLimiter::LoginLimiter(Clock clock) : clock(std::move(clock)) {}

int LoginLimiter::admit(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::time_t now = clock();
    refill(now);
    const auto found = addresses.find(address);
    if (found == addresses.end()) {
        // An address without failures is judged whatever others do.
        countFailure(address);
        return 0;
    }
    Entry& entry = found->second;
    // A wait told before the clock was set back ended; it makes no attempt early.
    if (entry.toldUntil > now + MAX_DELAY_SECONDS) {
        entry.toldUntil = now;
    }
    if (now < entry.toldUntil) {
        entry.early = std::min(entry.early + 1, 1 << 20);
    }
    const int wait = ownWait(entry, now);
    if (wait > 0) {
        entry.toldUntil = now + wait;
        return wait;
    }
    // One that stopped asking for longer than its place is kept comes back at the end.
    if (entry.place.second != 0 && !stillAsking(entry, now)) {
        leaveLine(entry);
    }
    entry.asked = now;
    takePlace(address, entry);
    if (judgeable <= aheadOf(entry, now, judgeable)) {
        // The next is judgeable within a second, and kept for those ahead of it meanwhile.
        entry.toldUntil = now + 1;
        return 1;
    }
    leaveLine(entry);
    --judgeable;
    countFailure(address);
    return 0;
}

void LoginLimiter::takePlace(const std::string& address, Entry& entry) {
    const int attempts = std::min(entry.failures + entry.early, 1 << 21);
    if (entry.place.second != 0 && entry.place.first == attempts) {
        return;
    }
    const std::uint64_t ticket = entry.place.second != 0 ? entry.place.second : ++tickets;
    leaveLine(entry);
    entry.place = {attempts, ticket};
    line.emplace(entry.place, address);
}

void LoginLimiter::leaveLine(Entry& entry) {
    if (entry.place.second != 0) {
        line.erase(entry.place);
        entry.place = {0, 0};
    }
}

int LoginLimiter::aheadOf(const Entry& entry, std::time_t now, int enough) {
    int ahead = 0;
    auto it = line.begin();
    while (ahead < enough && it != line.end() && it->first < entry.place) {
        const auto other = addresses.find(it->second);
        if (other == addresses.end() || !stillAsking(other->second, now)) {
            if (other != addresses.end()) other->second.place = {0, 0};
            it = line.erase(it);
            continue;
        }
        ++ahead;
        ++it;
    }
    return ahead;
}

bool LoginLimiter::stillAsking(const Entry& entry, std::time_t now) {
    // Either way: a clock set back leaves no place kept for those that asked "later".
    const std::time_t since = now - entry.asked;
    return since <= PLACE_KEPT_SECONDS && since >= -PLACE_KEPT_SECONDS;
}

void LoginLimiter::refill(std::time_t now) {
    if (now > toppedUp) {
        const std::time_t gained = (now - toppedUp) * RATE_PER_SECOND;
        judgeable = static_cast<int>(std::min<std::time_t>(BURST, judgeable + gained));
    }
    // A clock set back starts the count from there.
    toppedUp = now;
}

int LoginLimiter::ownWait(Entry& entry, std::time_t now) const {
    if (now < entry.last) {
        entry.last = now;
    }
    const std::time_t left = entry.last + entry.delay - now;
    return left > 0 ? static_cast<int>(left) : 0;
}

int LoginLimiter::secondsToWait(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = addresses.find(address);
    return found == addresses.end() ? 0 : ownWait(found->second, clock());
}

int LoginLimiter::failures(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = addresses.find(address);
    return found == addresses.end() ? 0 : found->second.failures;
}

int LoginLimiter::failed(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex);
    return countFailure(address);
}

int LoginLimiter::countFailure(const std::string& address) {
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
    const auto found = addresses.find(address);
    if (found == addresses.end()) {
        return;
    }
    // An address that had failed before took one of the attempts judged over all addresses
    // (admit); a correct password gives it back, so a user's typos cost nobody a wait.
    if (found->second.failures > 1) {
        judgeable = std::min(BURST, judgeable + 1);
    }
    leaveLine(found->second);
    addresses.erase(found);
}

void LoginLimiter::makeRoom() {
    if (addresses.size() < MAX_ADDRESSES) {
        return;
    }
    const auto oldest = std::min_element(addresses.begin(), addresses.end(), [](const auto& a, const auto& b) {
        return a.second.last + a.second.delay < b.second.last + b.second.delay;
    });
    leaveLine(oldest->second);
    addresses.erase(oldest);
}

}  // namespace WEB_Subsystem
