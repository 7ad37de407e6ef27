#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Object.h"

namespace GLOBAL {

// Blocking queue of messages with an optional capacity (0 = unbounded).
// A push onto a full bounded queue is dropped silently: callers that must report a
// loss check size() first. An empty pointer is a legal item (used to wake a consumer
// for shutdown). `mutex` guards `items`, `count`, `sleepers`, `roomWaiters` and `roomLevel`.
//
// Hand-offs cost a wake-up only when the queue goes from empty to non-empty while a
// consumer sleeps: a consumer that finds items waiting takes them without sleeping, and
// pushAll/popAll move a whole batch under one lock. A consumer that leaves items behind
// while another one sleeps passes the wake-up on, so several consumers never strand an item.
class ObjectQueue {
public:
    ObjectQueue() = default;
    explicit ObjectQueue(unsigned capacity) : capacity(capacity) {}
    ObjectQueue(const ObjectQueue& other);
    ObjectQueue& operator=(const ObjectQueue& other);
    virtual ~ObjectQueue();

    void push(const std::shared_ptr<Object>& item);
    // Pushes `item` when at most `level` items wait (and the capacity allows), in one lock
    // with the test; `waiting` is the number that waited before. Whether it was pushed.
    bool pushIfAtMost(const std::shared_ptr<Object>& item, unsigned level, unsigned& waiting);
    // Queues `batch` in order under one lock (as far as the capacity allows; the rest is
    // dropped as push drops) and empties it.
    void pushAll(std::vector<std::shared_ptr<Object>>& batch);
    // pushIfAtMost for each of `items[0..size)` in turn, under one lock and with at most one
    // wake-up: stops at the first item that finds more than `level` waiting. An item that
    // finds room under `level` but the capacity full is dropped as push drops it, and counts
    // as taken. Returns how many were taken; `firstWaiting` is the number that waited
    // before the first item, `waiting` the number that waited before the one refused (or
    // after the last taken).
    std::size_t pushEachIfAtMost(const std::shared_ptr<Object>* items, std::size_t size, unsigned level,
                                 unsigned& firstWaiting, unsigned& waiting);
    std::shared_ptr<Object> pop();
    // As pop, but waits no later than `deadline`: false when nothing came by then.
    bool popUntil(std::chrono::steady_clock::time_point deadline, std::shared_ptr<Object>& item);
    // Waits until something is queued, then moves up to `most` items (at least one) to the
    // end of `out`, in order.
    void popAll(std::vector<std::shared_ptr<Object>>& out, std::size_t most = SIZE_MAX);
    // Waits until something is queued, and takes nothing: for a consumer that must hold a
    // lock of its own before it takes (see takeWaiting).
    void waitForItem();
    // Moves up to `most` of the items waiting to the end of `out`, in order, without waiting.
    // Returns how many it took (none when the queue is empty).
    std::size_t takeWaiting(std::vector<std::shared_ptr<Object>>& out, std::size_t most = SIZE_MAX);
    // Puts `batch` from `from` on back at the front, in order, ahead of what waits: what a
    // consumer took and did not handle before it had to stop. Ignores the capacity.
    void putBack(std::vector<std::shared_ptr<Object>>& batch, std::size_t from);
    // For a producer that can briefly outpace its consumer: waits until at most `level`
    // items wait, or `patience` has passed. Returns whether that many or fewer wait.
    // Costs the consumer nothing while no producer waits.
    bool waitForRoom(unsigned level, std::chrono::milliseconds patience);
    unsigned size() const;
    bool empty() const;
    void clear();
    unsigned getCapacity() const;

private:
    // With `mutex` held: waits until an item is there; after taking, wakes who needs it.
    void awaitItem(std::unique_lock<std::mutex>& lock);
    void tookItems();
    // With `mutex` held: moves up to `most` items to the end of `out`; how many.
    std::size_t moveOut(std::vector<std::shared_ptr<Object>>& out, std::size_t most);

    std::deque<std::shared_ptr<Object>> items;
    mutable std::mutex mutex;
    std::condition_variable notEmpty;
    std::condition_variable roomMade;
    unsigned capacity = 0;
    unsigned count = 0;
    // Consumers waiting for an item.
    unsigned sleepers = 0;
    // Producers in waitForRoom, and the lowest level one of them waits for.
    unsigned roomWaiters = 0;
    unsigned roomLevel = UINT_MAX;
};

}  // namespace GLOBAL
