/*
 * Passes messages from producers to consumers in order, through a deque guarded by one mutex;
 * `count` follows the deque's length in the same locked step as each change. The pushing methods
 * and putBack() decide under the lock whether a sleeper needs a wake-up and notify after
 * unlocking, so the woken thread does not run straight into a held mutex. The taking methods
 * finish with tookItems(), which tells waiting producers of room and passes a wake-up on to the
 * next sleeping consumer.
 */
#include "core/ObjectQueue.h"

#include <algorithm>

namespace GLOBAL {

// Copies the pointers, so both queues share the same messages. `sleepers` and the room fields keep
// their defaults: they count threads blocked on the other queue's condition variables, not on this
// one's.
ObjectQueue::ObjectQueue(const ObjectQueue& other) {
    std::lock_guard<std::mutex> lock(other.mutex);
    items = other.items;
    capacity = other.capacity;
    count = other.count;
}

ObjectQueue& ObjectQueue::operator=(const ObjectQueue& other) {
    // Without this test a self-assignment would lock the same mutex twice.
    if (this == &other) {
        return *this;
    }
    // Takes both mutexes without a fixed order, so a = b and b = a on two threads cannot deadlock.
    std::scoped_lock lock(mutex, other.mutex);
    items = other.items;
    capacity = other.capacity;
    count = other.count;
    return *this;
}

ObjectQueue::~ObjectQueue() = default;

void ObjectQueue::push(const std::shared_ptr<Object>& item) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (capacity != 0 && count >= capacity) {
            return;
        }
        // Must be read before push_back, while the deque still shows whether it was empty.
        wake = items.empty() && sleepers != 0;
        items.push_back(item);
        ++count;
    }
    if (wake) {
        notEmpty.notify_one();
    }
}

bool ObjectQueue::pushIfAtMost(const std::shared_ptr<Object>& item, unsigned level, unsigned& waiting) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set before the test, so the caller learns the number on a refusal too.
        waiting = count;
        if (count > level || (capacity != 0 && count >= capacity)) {
            return false;
        }
        wake = items.empty() && sleepers != 0;
        items.push_back(item);
        ++count;
    }
    if (wake) {
        notEmpty.notify_one();
    }
    return true;
}

std::size_t ObjectQueue::pushEachIfAtMost(const std::shared_ptr<Object>* batch, std::size_t size, unsigned level,
                                          unsigned& firstWaiting, unsigned& waiting) {
    bool wake = false;
    std::size_t taken = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        firstWaiting = count;
        wake = items.empty() && sleepers != 0;
        // With `level` 2, one item waiting, no capacity and a batch of four, items go in at counts
        // 1 and 2; the third finds 3 waiting and is refused. The result is 2, `firstWaiting` 1 and
        // `waiting` 3.
        for (; taken < size && count <= level; ++taken) {
            if (capacity != 0 && count >= capacity) {
                // Still runs ++taken, so the dropped item counts as taken and the caller does not
                // offer it again.
                continue;
            }
            items.push_back(batch[taken]);
            ++count;
        }
        waiting = count;
        // A full queue or a low `level` may have let nothing in; then there is nothing to wake
        // for.
        wake = wake && !items.empty();
    }
    if (wake) {
        notEmpty.notify_one();
    }
    return taken;
}

void ObjectQueue::pushAll(std::vector<std::shared_ptr<Object>>& batch) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wake = items.empty() && sleepers != 0;
        for (auto& item : batch) {
            if (capacity != 0 && count >= capacity) {
                break;
            }
            items.push_back(std::move(item));
            ++count;
        }
        wake = wake && !items.empty();
    }
    // Removes the moved-from pointers as well as the items that found no room.
    batch.clear();
    if (wake) {
        notEmpty.notify_one();
    }
}

void ObjectQueue::awaitItem(std::unique_lock<std::mutex>& lock) {
    if (!items.empty()) {
        return;
    }
    // Pushers skip the notify while `sleepers` is 0, so it has to be raised before the wait
    // releases the mutex.
    ++sleepers;
    notEmpty.wait(lock, [this] { return !items.empty(); });
    --sleepers;
}

void ObjectQueue::tookItems() {
    // Producers are left asleep until the lowest level asked for is reached; each then tests its
    // own level again.
    if (roomWaiters != 0 && count <= roomLevel) {
        roomMade.notify_all();
    }
    // Items left while another consumer sleeps: it would not hear of them otherwise, as the
    // queue does not go from empty to non-empty.
    if (!items.empty() && sleepers != 0) {
        notEmpty.notify_one();
    }
}

std::size_t ObjectQueue::moveOut(std::vector<std::shared_ptr<Object>>& out, std::size_t most) {
    std::size_t taken = 0;
    // Leaves the waking to the caller, which must run tookItems() under the same lock once
    // something was taken.
    while (!items.empty() && taken < most) {
        out.push_back(std::move(items.front()));
        items.pop_front();
        --count;
        ++taken;
    }
    return taken;
}

void ObjectQueue::popAll(std::vector<std::shared_ptr<Object>>& out, std::size_t most) {
    std::unique_lock<std::mutex> lock(mutex);
    awaitItem(lock);
    moveOut(out, most);
    tookItems();
}

void ObjectQueue::waitForItem() {
    std::unique_lock<std::mutex> lock(mutex);
    awaitItem(lock);
}

std::size_t ObjectQueue::takeWaiting(std::vector<std::shared_ptr<Object>>& out, std::size_t most) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t taken = moveOut(out, most);
    if (taken != 0) {
        tookItems();
    }
    return taken;
}

void ObjectQueue::putBack(std::vector<std::shared_ptr<Object>>& batch, std::size_t from) {
    if (from >= batch.size()) {
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wake = items.empty() && sleepers != 0;
        // Inserting the range in one go keeps its order. For a batch of five and `from` 3, the
        // last two go ahead of everything waiting and `batch` keeps its first three.
        items.insert(items.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(from)),
                     std::make_move_iterator(batch.end()));
        count += static_cast<unsigned>(batch.size() - from);
    }
    batch.resize(from);
    if (wake) {
        notEmpty.notify_one();
    }
}

std::shared_ptr<Object> ObjectQueue::pop() {
    std::unique_lock<std::mutex> lock(mutex);
    awaitItem(lock);
    // May be null, as an empty pointer is a legal item; it does not mean that the queue was empty.
    std::shared_ptr<Object> item = std::move(items.front());
    items.pop_front();
    --count;
    tookItems();
    // No shrink here: the deque releases each block as soon as it has been emptied, so a
    // queue that once filled up does not keep its peak memory, and a shrink would copy
    // every waiting item under the lock on the data path.
    return item;
}

bool ObjectQueue::popUntil(std::chrono::steady_clock::time_point deadline, std::shared_ptr<Object>& item) {
    std::unique_lock<std::mutex> lock(mutex);
    if (items.empty()) {
        ++sleepers;
        // The predicate is tested once more at the deadline, so an item that came just in time is
        // still taken. On false `item` is left as it was.
        const bool came = notEmpty.wait_until(lock, deadline, [this] { return !items.empty(); });
        --sleepers;
        if (!came) {
            return false;
        }
    }
    item = std::move(items.front());
    items.pop_front();
    --count;
    tookItems();
    return true;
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
    // The lowest level cannot be raised while others still wait, so it is reset only when the last
    // one leaves.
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
    // A count of 0 satisfies every level, so no comparison with `roomLevel` is needed.
    roomMade.notify_all();
}

unsigned ObjectQueue::getCapacity() const {
    std::lock_guard<std::mutex> lock(mutex);
    return capacity;
}

}  // namespace GLOBAL
