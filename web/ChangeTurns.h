#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace WEB_Subsystem {

// How configuration changes wait: for their turn behind others, and for the hub's verdict.
// Applying a change stops reading (which may run the combo analysis for up to its time-out),
// reconfigures the reader over LLRP, restarts the outputs and writes both files to flash: a
// slow reader can take seconds, and an answer that only says "may still be applied" leaves
// the user guessing. So the turn and the verdict are waited for as long as the cloud waits
// for its verdict; they only run out when the hub is stuck or far behind.
//
// A change is done whole or not at all, whatever the wait: when verdictTimeout runs out
// while the hub has not come to the change yet, it is withdrawn (the hub drops it unapplied)
// and the answer says so. Once the hub has it in hand, it is carried out whole, its
// reader-shell commands included, whether or not anyone still waits, and the handler waits
// on for the verdict up to inHandTimeout: the hub answers every change it took once the
// manager has applied it, and the manager's part is bounded by its own limits (every
// reader-shell command is stopped after 10 s; applying runs the syslog steps and, with the
// cloud on, the NTP steps, ten commands at most). Past that the answer says the change is
// still being applied.
struct WebChangeLimits {
    std::size_t maxWaiting = 8;
    std::chrono::milliseconds turnPatience{30000};
    std::chrono::milliseconds verdictTimeout{30000};
    std::chrono::milliseconds inHandTimeout{120000};
    // The reader shell's answer to a question (the network summary), which applies nothing.
    std::chrono::milliseconds shellTimeout{5000};

    // One wait for a verdict (verdictTimeout, then inHandTimeout): on `condition`, with
    // `lock` held, until `answered` holds (true) or `wait` has passed (false). Empty: the
    // steady clock decides. A test puts its own in, to let a wait run out once it has seen
    // the hub where it wants it rather than after a time.
    using VerdictWait = std::function<bool(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                           std::chrono::milliseconds wait, const std::function<bool()>& answered)>;
    VerdictWait verdictWait;
};

// Lets configuration changes through one at a time, in the order they arrived. At most
// `maxWaiting` wait behind the one being applied, each for at most `patience`; any more is
// turned away at once, so what waits (and the memory and web server handler threads it holds) does
// not grow with the rate of requests.
//
// Threads: the web server's handler threads; `mutex` guards `queue`, `next` and `closed`.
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

    // The program is stopping: those waiting for a turn, and all that come later, are
    // turned away at once (isStopping then tells them why).
    void close();
    bool isStopping();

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
    bool closed = false;
};

}  // namespace WEB_Subsystem
