#pragma once

// The web API's waits for a verdict, run out when the test says rather than after a time:
// a test sees the hub where it wants it (holding a change, or busy with another), and then
// lets the wait under way run out, so which side of the wait a change is on never depends
// on how fast a thread was scheduled.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "tests/support/Waiting.h"
#include "web/ChangeTurns.h"

namespace test_support {

class VerdictWaits {
public:
    // For WebChangeLimits::verdictWait; the object outlives the dispatcher that calls it.
    WEB_Subsystem::WebChangeLimits::VerdictWait seam() {
        return [this](std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                      std::chrono::milliseconds, const std::function<bool()>& answered) {
            return wait(condition, lock, answered);
        };
    }
    // The next `count` waits that are not answered run out: one under way, or the next to
    // begin.
    void runOut(int count = 1) {
        std::lock_guard<std::mutex> lock(mutex);
        allowance += count;
    }
    // How many waits have begun so far.
    int begun() {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }

private:
    bool wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
              const std::function<bool()>& answered) {
        {
            std::lock_guard<std::mutex> own(mutex);
            ++started;
        }
        // The bound only ends a hang: a test that forgets to let a wait run out fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangBoundMs);
        for (;;) {
            if (answered()) return true;
            {
                std::lock_guard<std::mutex> own(mutex);
                if (allowance > 0) {
                    --allowance;
                    return false;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // The verdict wakes the condition; the test's word is looked for between wakes.
            condition.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    std::mutex mutex;
    int allowance = 0;
    int started = 0;
};

}  // namespace test_support
