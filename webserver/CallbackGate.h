#pragma once

#include <mutex>
#include <utility>

// Stands between a library's callbacks and the object they call into, so the callback
// object can outlive it: a call passes while the gate is open; close() waits for a call in
// progress and lets none through afterwards. The owner closes the gate before it goes,
// while the library may still hold the callback object (a websocket handler whose clients
// are still open).
//
// Threads: pass() from the library's threads, close() from the owner's; `mutex` guards
// `open` and is held across a call. A call must not close its own gate.
class CallbackGate {
public:
    // Runs `call` when the gate is open; false when it was closed.
    template <class Call>
    bool pass(Call&& call) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!open) {
            return false;
        }
        std::forward<Call>(call)();
        return true;
    }

    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
    }

private:
    std::mutex mutex;
    bool open = true;
};
