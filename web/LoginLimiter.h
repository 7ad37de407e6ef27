#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace WEB_Subsystem {

// Slows password guessing per client address: the first FREE_FAILURES failed attempts
// cost nothing, each one after them makes the address wait before its next attempt, one
// second at first and twice as long each time, up to MAX_DELAY. A success forgets the
// address. The login route and the recovery route ask it (admit) before they do anything.
//
// Over all addresses together, the attempts of addresses that have failed before are
// judged at most BURST at once and RATE_PER_SECOND a second after (one that turns out
// correct gives its place back): a crowd of addresses gets no more guesses than that,
// beyond the first guess of each address that has none counted. That first guess is always
// judged, so a correct login from an address without failures is never held up by others'
// guessing (nor is a session, which never asks here).
//
// Who gets those judgements when more addresses ask than may be judged: an address refused
// for them takes a place in one line, where the address with the fewest failed and early
// attempts (those made before the wait it was told had passed) goes first, and of equals
// the one that came first; a judgement is kept for those ahead while they ask again within
// PLACE_KEPT_SECONDS. So a user who mistyped a few times and retries as told is judged
// within a second or two however many addresses guess without pause, and guessers that
// heed the wait go by their failures too.
//
// The clock is the device's time in seconds (the session's clock). Set back, it does not
// lengthen a wait: a failure "in the future" counts from now.
//
// Threads: called on the web server's handler threads; `mutex` guards `addresses`,
// `line`, `tickets`, `judgeable` and `toppedUp`.
class LoginLimiter {
public:
    using Clock = std::function<std::time_t()>;

    static constexpr int FREE_FAILURES = 5;
    static constexpr int FIRST_DELAY_SECONDS = 1;
    static constexpr int MAX_DELAY_SECONDS = 60;
    // Addresses remembered at most; beyond it the one whose wait ended longest ago goes,
    // so a flood of spoofed sources cannot grow the table without bound.
    static constexpr std::size_t MAX_ADDRESSES = 4096;
    static constexpr int BURST = 10;
    static constexpr int RATE_PER_SECOND = 1;
    // An address refused for the judgements over all addresses is told to try again in a
    // second; its place in line is kept while it does so within this many.
    static constexpr int PLACE_KEPT_SECONDS = 3;

    explicit LoginLimiter(Clock clock = [] { return std::time(nullptr); });

    // Whether an attempt of `address` is judged now: 0, and it counts as a failed attempt
    // at once (succeeded() forgets it), so that the next attempt of the address, even one
    // sent at the same moment, is measured against it; otherwise the seconds to wait, the
    // address's own wait or, when others' guessing used up what is judged over all
    // addresses, until the next may be.
    int admit(const std::string& address);
    // Seconds `address` must wait before its next attempt; 0 when it may try now.
    int secondsToWait(const std::string& address);
    // Failed attempts of `address` counted so far.
    int failures(const std::string& address);
    // Counts a failed attempt (or a use of the recovery route); returns the failures so far.
    int failed(const std::string& address);
    void succeeded(const std::string& address);

private:
    // A place in line: the failed and early attempts, then the order of coming.
    using Place = std::pair<int, std::uint64_t>;
    struct Entry {
        int failures = 0;
        std::time_t last = 0;  // of the last failure
        int delay = 0;         // owed after it
        // Attempts made before `toldUntil`, the end of the wait it was last told.
        int early = 0;
        std::time_t toldUntil = 0;
        // Its place in `line` (ticket 0: none), and when it last asked.
        Place place{0, 0};
        std::time_t asked = 0;
    };
    void makeRoom();
    int ownWait(Entry& entry, std::time_t now) const;
    int countFailure(const std::string& address);
    // Tops up the attempts judged over all addresses for the time passed (under `mutex`).
    void refill(std::time_t now);
    // Puts `address` in line by its attempts so far, keeping its turn while it stays.
    void takePlace(const std::string& address, Entry& entry);
    void leaveLine(Entry& entry);
    // How many of those ahead of `entry` in line still ask, counted up to `enough`; those
    // that stopped asking leave the line.
    int aheadOf(const Entry& entry, std::time_t now, int enough);
    // Whether it asked within PLACE_KEPT_SECONDS of `now`.
    static bool stillAsking(const Entry& entry, std::time_t now);

    const Clock clock;
    std::mutex mutex;
    std::map<std::string, Entry> addresses;
    std::map<Place, std::string> line;
    std::uint64_t tickets = 0;
    // The attempts of addresses with failures that may still be judged, and when it was
    // last topped up.
    int judgeable = BURST;
    std::time_t toppedUp = 0;
};

}  // namespace WEB_Subsystem
