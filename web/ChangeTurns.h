#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace WEB_Subsystem {

// Lets configuration changes through one at a time, in the order they arrived. At most
// `maxWaiting` wait behind the one being applied, each for at most `patience`; any more is
// turned away at once, so what waits (and the memory and web server handler threads it holds) does
// not grow with the rate of requests.
//
// Threads: the web server's handler threads; `mutex` guards `queue` and `next`.
class ChangeTurns {
public:
    ChangeTurns(std::size_t maxWaiting, std::chrono::milliseconds patience)
        : maxWaiting(maxWaiting), patience(patience) {}

    // Holds the turn for its lifetime; `granted` tells whether the turn came.
    class Turn {
    public:
        Turn(ChangeTurns& turns) : turns(turns), granted(turns.enter(ticket)) {}
        ~Turn() {
            if (granted) turns.leave(ticket);
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        bool isGranted() const { return granted; }

    private:
        ChangeTurns& turns;
        std::uint64_t ticket = 0;
        const bool granted;
    };

    // How many hold or wait for a turn.
    std::size_t queued() {
        std::lock_guard<std::mutex> lock(mutex);
        return queue.size();
    }

private:
    bool enter(std::uint64_t& ticket);
    void leave(std::uint64_t ticket);

    const std::size_t maxWaiting;
    const std::chrono::milliseconds patience;
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<std::uint64_t> queue;  // the front holds the turn
    std::uint64_t next = 0;
};

}  // namespace WEB_Subsystem
