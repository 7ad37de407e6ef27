#pragma once

#include <mutex>
#include <vector>

namespace INTERFACES {

// Fixed-size ring that never grows and never blocks; a push into a full ring
// overwrites the oldest item. Items are shared pointers; an empty pointer means
// "no item". One slot always stays free, so a ring holds at most capacity-1 items.
template <typename T>
class IRingBuffer {
public:
    virtual ~IRingBuffer() = default;
    virtual void push(const T& item) = 0;
    virtual T pop() = 0;
    virtual T popUntilMark() = 0;
    virtual T peek() = 0;
    virtual void setMark() = 0;
    virtual unsigned size() = 0;
    virtual bool empty() = 0;
    virtual void clear() = 0;
};

}  // namespace INTERFACES

namespace GLOBAL {

// Reads from the oldest item forwards. Batches: setMark() fixes the batch end at the
// current write position, then popUntilMark() until it returns an empty pointer.
// `mutex` guards every member for the whole of each operation.
template <typename T>
class RingBufferForward : public INTERFACES::IRingBuffer<T> {
public:
    explicit RingBufferForward(unsigned capacity)
        : capacity(capacity == 0 ? 1 : capacity) {
        slots.resize(this->capacity);
    }

    void push(const T& item) override {
        std::lock_guard<std::mutex> lock(mutex);
        slots[write] = item;
        write = (write + 1) % capacity;
        if (write == read) {
            read = (read + 1) % capacity;
            if (mark == write) {
                mark = (mark + 1) % capacity;
            }
        }
    }

    T pop() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (read == write) {
            return T();
        }
        T item = slots[read];
        read = (read + 1) % capacity;
        return item;
    }

    T popUntilMark() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (read == mark) {
            return T();
        }
        T item = slots[read];
        read = (read + 1) % capacity;
        return item;
    }

    T peek() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (read == write) {
            return T();
        }
        return slots[read];
    }

    void setMark() override {
        std::lock_guard<std::mutex> lock(mutex);
        mark = write;
    }

    unsigned size() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (write > read) return write - read;
        if (write < read) return write + capacity - read;
        return 0;
    }

    bool empty() override {
        std::lock_guard<std::mutex> lock(mutex);
        return read == write;
    }

    void clear() override {
        std::lock_guard<std::mutex> lock(mutex);
        read = write = mark = 0;
    }

private:
    std::vector<T> slots;
    std::mutex mutex;
    unsigned capacity;
    unsigned read = 0;
    unsigned write = 0;
    unsigned mark = 0;
};

// Reads from the newest item backwards: setMark() positions at the newest item, then
// pop() until it returns an empty pointer. The slot at `write` (next to be overwritten)
// is never returned; before the ring wraps, the walk passes never-written slots, which
// hold empty pointers - use empty() to tell those from the end of the walk.
// handOverTo gives the items to another ring, oldest first, and sends every later push
// there, in order; this ring keeps its own items for a walk under way.
// `mutex` guards every member for the whole of each operation; a ring that hands over
// takes the other's mutex inside its own.
template <typename T>
class RingBufferBackward : public INTERFACES::IRingBuffer<T> {
public:
    explicit RingBufferBackward(unsigned capacity)
        : capacity(capacity == 0 ? 1 : capacity) {
        slots.resize(this->capacity);
    }

    void push(const T& item) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (successor != nullptr) {
            successor->push(item);
            return;
        }
        slots[write] = item;
        ++write;
        if (write >= capacity) {
            write = 0;
        }
    }

    // `other` must outlive every push into this ring, and never hand back to it.
    void handOverTo(RingBufferBackward& other) {
        std::lock_guard<std::mutex> lock(mutex);
        if (successor != nullptr || &other == this) {
            return;
        }
        for (unsigned i = 0; i < capacity; ++i) {
            const T& item = slots[(write + i) % capacity];
            if (item) other.push(item);
        }
        successor = &other;
    }

    T pop() override {
        std::lock_guard<std::mutex> lock(mutex);
        return popLocked();
    }

    T popUntilMark() override {
        std::lock_guard<std::mutex> lock(mutex);
        return popLocked();
    }

    T peek() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (read == write) {
            return T();
        }
        return slots[read];
    }

    void setMark() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (write != 0 && write < capacity) {
            read = write - 1;
        } else {
            read = capacity - 1;
        }
    }

    unsigned size() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (read > write) return read - write;
        if (read < write) return read + capacity - write;
        return 0;
    }

    bool empty() override {
        std::lock_guard<std::mutex> lock(mutex);
        return read == write;
    }

    void clear() override {
        std::lock_guard<std::mutex> lock(mutex);
        read = write = 0;
    }

private:
    T popLocked() {
        if (read == write) {
            return T();
        }
        T item = slots[read];
        read = (read == 0) ? capacity - 1 : read - 1;
        return item;
    }

    std::vector<T> slots;
    std::mutex mutex;
    unsigned capacity;
    unsigned read = 0;
    unsigned write = 0;
    RingBufferBackward* successor = nullptr;
};

}  // namespace GLOBAL
