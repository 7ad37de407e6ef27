#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// The wait for a state that a passing test reaches within a second on a quiet machine and
// that only a hang never reaches: the program's start-up, its answer to a login, a change
// applied, the reader configured. ThreadSanitizer on a machine with a busy loop on every
// core and builds beside it was seen to take over 20 s for a start-up, so the bound is as
// long as the program's own longest (a change's turn and then its verdict, 30 s each).
constexpr int kHangBoundMs = 60000;

// True as soon as `condition` holds; false when it still does not after `timeoutMs`. For
// state another process or a socket produces, where there is no event to wait on; the
// time-out only bounds a failing test, a passing one never waits it out.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace test_support
