/*
 * Grants turns in ticket order: a caller queues a ticket and sleeps until it reaches the front,
 * its patience runs out or the turns are closed.
 */
#include "web/ChangeTurns.h"

#include <algorithm>

namespace WEB_Subsystem {

bool ChangeTurns::enter(std::uint64_t& ticket) {
    std::unique_lock<std::mutex> lock(mutex);
    // The one being applied plus those waiting.
    if (closed || queue.size() > maxWaiting) {
        return false;
    }
    ticket = next++;
    queue.push_back(ticket);
    const bool reached = condition.wait_for(lock, patience, [&] { return closed || queue.front() == ticket; });
    if (!reached || closed) {
        // A refused Turn never calls leave, so its ticket must go here or it would block those
        // behind it.
        queue.erase(std::find(queue.begin(), queue.end(), ticket));
        condition.notify_all();
        return false;
    }
    return true;
}

void ChangeTurns::close() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    condition.notify_all();
}

bool ChangeTurns::isStopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
}

void ChangeTurns::leave(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = std::find(queue.begin(), queue.end(), ticket);
    if (it != queue.end()) {
        queue.erase(it);
    }
    // Wakes all, since waking one could miss the thread whose ticket is now in front.
    condition.notify_all();
}

}  // namespace WEB_Subsystem
