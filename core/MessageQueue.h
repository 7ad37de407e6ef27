#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace GLOBAL {

// Unbounded blocking queue over any item type; never blocks on push, never drops.
// `mutex` guards `items`.
template <typename T>
class MessageQueue {
public:
    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;
    virtual ~MessageQueue() = default;

    void push(const T& item) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(item);
        }
        notEmpty.notify_one();
    }

    void push(T&& item) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(std::move(item));
        }
        notEmpty.notify_one();
    }

    // Every item of [first, last) in order, with nothing another thread pushes between them.
    template <typename It>
    void pushAll(It first, It last) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.insert(items.end(), first, last);
        }
        notEmpty.notify_one();
    }

    T pop() {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [this] { return !items.empty(); });
        T item = std::move(items.front());
        items.pop_front();
        return item;
    }

    // Waits at most `timeout`; empty optional when nothing arrived.
    template <typename Rep, typename Period>
    std::optional<T> popFor(const std::chrono::duration<Rep, Period>& timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!notEmpty.wait_for(lock, timeout, [this] { return !items.empty(); })) {
            return std::nullopt;
        }
        T item = std::move(items.front());
        items.pop_front();
        return item;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return items.size();
    }

    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex);
        return items.empty();
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        items.clear();
    }

private:
    std::deque<T> items;
    mutable std::mutex mutex;
    std::condition_variable notEmpty;
};

}  // namespace GLOBAL
