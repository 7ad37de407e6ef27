#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "core/Object.h"

namespace CIM_Subsystem {

// The output hub's line of commands, carried out one at a time in the order they came on
// "CIMCmdThread". Two kinds share it, in one order:
//   - commands from outside (a web client, a raw TCP, serial or websocket client, the
//     cloud): offer() takes one only while fewer than `outsideBound` of them wait, and says
//     so in the same step under the line's one lock. A sender told "taken" may answer its
//     client so: nothing taken is dropped afterwards. Refused, it tells its client, or
//     holds the command (the raw TCP port) until there is room.
//   - the program's own (a keep-alive's clearance, a communication error and its clearance,
//     a GPO the data processing sets, a submission and a cloud status, which their ways in
//     bound): push() always takes them, and they never count against the outside bound,
//     so a flood from outside never drops them. Each of them follows from a timer, a
//     transfer's outcome or a command carried out, so they stay few of their own accord.
//
// Threads: offer, push, size and clear from any thread; pop from the one consumer.
// `mutex` guards `items` and `outsideWaiting`.
class HubCommandLine {
public:
    explicit HubCommandLine(unsigned outsideBound) : outsideBound(outsideBound) {}

    // A command from outside, when fewer than the bound of them wait; whether it was taken.
    bool offer(const std::shared_ptr<GLOBAL::Object>& item);
    // One of the program's own, or an empty item that wakes the consumer for its stop.
    void push(const std::shared_ptr<GLOBAL::Object>& item);
    // Waits for the next item and takes it.
    std::shared_ptr<GLOBAL::Object> pop();
    // Everything that waits, of both kinds; of those from outside.
    unsigned size() const;
    unsigned outside() const;
    void clear();

private:
    struct Entry {
        std::shared_ptr<GLOBAL::Object> item;
        bool fromOutside;
    };
    void add(Entry entry, std::unique_lock<std::mutex>& lock);

    const unsigned outsideBound;
    mutable std::mutex mutex;
    std::condition_variable notEmpty;
    std::deque<Entry> items;
    unsigned outsideWaiting = 0;
};

}  // namespace CIM_Subsystem
