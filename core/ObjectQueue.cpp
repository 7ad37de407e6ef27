#include "core/ObjectQueue.h"

#include <algorithm>

namespace GLOBAL {

ObjectQueue::ObjectQueue(const ObjectQueue& other) {
    std::lock_guard<std::mutex> lock(other.mutex);
    items = other.items;
    capacity = other.capacity;
    count = other.count;
}

ObjectQueue& ObjectQueue::operator=(const ObjectQueue& other) {
    if (this == &other) {
        return *this;
    }
    std::scoped_lock lock(mutex, other.mutex);
    items = other.items;
    capacity = other.capacity;
    count = other.count;
    return *this;
}

ObjectQueue::~ObjectQueue() = default;

void ObjectQueue::push(const std::shared_ptr<Object>& item) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (capacity != 0 && count >= capacity) {
            return;
        }
        items.push_back(item);
        ++count;
    }
    notEmpty.notify_one();
}

std::shared_ptr<Object> ObjectQueue::pop() {
    std::unique_lock<std::mutex> lock(mutex);
    notEmpty.wait(lock, [this] { return !items.empty(); });
    std::shared_ptr<Object> item = std::move(items.front());
    items.pop_front();
    --count;
    if (roomWaiters != 0 && count <= roomLevel) {
        roomMade.notify_all();
    }
    // No shrink here: the deque releases each block as soon as it has been emptied, so a
    // queue that once filled up does not keep its peak memory, and a shrink would copy
    // every waiting item under the lock on the data path.
    return item;
}

unsigned ObjectQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}

bool ObjectQueue::empty() const {
    std::lock_guard<std::mutex> lock(mutex);
    return count == 0;
}

bool ObjectQueue::waitForRoom(unsigned level, std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex);
    if (count <= level) {
        return true;
    }
    ++roomWaiters;
    roomLevel = std::min(roomLevel, level);
    const bool room = roomMade.wait_for(lock, patience, [&] { return count <= level; });
    if (--roomWaiters == 0) {
        roomLevel = UINT_MAX;
    }
    return room;
}

void ObjectQueue::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    items.clear();
    count = 0;
    items.shrink_to_fit();
    roomMade.notify_all();
}

unsigned ObjectQueue::getCapacity() const {
    std::lock_guard<std::mutex> lock(mutex);
    return capacity;
}

}  // namespace GLOBAL
