#pragma once

#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "core/Object.h"

namespace GLOBAL {

// Blocking queue of messages with an optional capacity (0 = unbounded).
// A push onto a full bounded queue is dropped silently: callers that must report a
// loss check size() first. An empty pointer is a legal item (used to wake a consumer
// for shutdown). `mutex` guards `items`, `count`, `roomWaiters` and `roomLevel`.
class ObjectQueue {
public:
    ObjectQueue() = default;
    explicit ObjectQueue(unsigned capacity) : capacity(capacity) {}
    ObjectQueue(const ObjectQueue& other);
    ObjectQueue& operator=(const ObjectQueue& other);
    virtual ~ObjectQueue();

    void push(const std::shared_ptr<Object>& item);
    std::shared_ptr<Object> pop();
    // For a producer that can briefly outpace its consumer: waits until at most `level`
    // items wait, or `patience` has passed. Returns whether that many or fewer wait.
    // Costs the consumer nothing while no producer waits.
    bool waitForRoom(unsigned level, std::chrono::milliseconds patience);
    unsigned size() const;
    bool empty() const;
    void clear();
    unsigned getCapacity() const;

private:
    std::deque<std::shared_ptr<Object>> items;
    mutable std::mutex mutex;
    std::condition_variable notEmpty;
    std::condition_variable roomMade;
    unsigned capacity = 0;
    unsigned count = 0;
    // Producers in waitForRoom, and the lowest level one of them waits for.
    unsigned roomWaiters = 0;
    unsigned roomLevel = UINT_MAX;
};

}  // namespace GLOBAL
