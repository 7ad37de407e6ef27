#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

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
