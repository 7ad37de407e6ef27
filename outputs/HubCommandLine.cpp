/*
 * Queues commands for one consumer, with one mutex over the entries and the count of outside ones.
 * offer and push both append through add, and pop takes from the front, so the two kinds keep
 * their common order. outsideWaiting must equal the number of queued entries marked fromOutside.
 */
#include "outputs/HubCommandLine.h"

#include <utility>

namespace CIM_Subsystem {

void HubCommandLine::add(Entry entry, std::unique_lock<std::mutex>& lock) {
    const bool wasEmpty = items.empty();
    items.push_back(std::move(entry));
    // The caller's lock comes back released, so nothing guarded may be touched after add.
    lock.unlock();
    // The consumer sleeps only on an empty line.
    if (wasEmpty) {
        notEmpty.notify_one();
    }
}

bool HubCommandLine::offer(const std::shared_ptr<GLOBAL::Object>& item) {
    std::unique_lock<std::mutex> lock(mutex);
    // With a bound of 2, a third offer is refused until pop or clear makes room.
    if (outsideWaiting >= outsideBound) {
        return false;
    }
    ++outsideWaiting;
    add({item, true}, lock);
    return true;
}

void HubCommandLine::push(const std::shared_ptr<GLOBAL::Object>& item) {
    std::unique_lock<std::mutex> lock(mutex);
    add({item, false}, lock);
}

std::shared_ptr<GLOBAL::Object> HubCommandLine::pop() {
    std::unique_lock<std::mutex> lock(mutex);
    notEmpty.wait(lock, [this] { return !items.empty(); });
    Entry next = std::move(items.front());
    items.pop_front();
    if (next.fromOutside) {
        --outsideWaiting;
    }
    return std::move(next.item);
}

unsigned HubCommandLine::size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<unsigned>(items.size());
}

unsigned HubCommandLine::outside() const {
    std::lock_guard<std::mutex> lock(mutex);
    return outsideWaiting;
}

void HubCommandLine::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    items.clear();
    outsideWaiting = 0;
}

}  // namespace CIM_Subsystem
