#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Object.h"

namespace INTERFACES {

class IContext;

// One member of the data-processing worker chain. Every stage but the last wraps the next
// worker (see FilteredDMWorker); the last is always the default worker, which queues what
// reaches it for the data thread.
//
// Threads: push runs on whatever thread delivers a message to data processing (and on
// stage threads), the reading-window operations on the thread that executes the
// data-processing commands, pop only on "DMThread". Every implementation must pass an
// empty pointer given to push on unchanged: it is the wake-up item of the data thread.
class IDMWorker {
public:
    virtual ~IDMWorker() = default;

    // Whether the worker is busy: the default worker's reading window is open, or a stage's
    // own analysis is in progress.
    virtual bool isRunning() = 0;
    // Stages read their settings from the context and pass it on.
    virtual void setContext(std::shared_ptr<IContext> context) = 0;
    virtual void push(const std::shared_ptr<GLOBAL::Object>& message) = 0;
    // Several messages from one delivery, in order: the same as one push each. The default
    // worker takes them under one lock; a stage that filters sees them one by one.
    virtual void pushAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) {
        for (const auto& message : batch) {
            push(message);
        }
    }
    virtual void startReading() = 0;
    // A ROF stop request and the time it was made, in microseconds since 1970.
    virtual void rofStop(std::uint64_t timestamp) = 0;
    virtual void stopReading() = 0;
    virtual void abortReading() = 0;
    // End of a ROF acquisition, in microseconds since 1970.
    virtual void stopAcquisition(std::uint64_t timestamp) = 0;
    // The next processed message; blocks until there is one (possibly the empty wake-up).
    virtual std::shared_ptr<GLOBAL::Object> pop() = 0;
    // A new configuration takes the reading window under way over: the chain is rebuilt and
    // the window goes on in the new one. A stage that holds something of the window (reads,
    // an acquisition, a pipeline) gives it to `successor`, the stage of its own kind in the
    // new chain, and from then on passes what still reaches it to that stage; when the new
    // chain has none (the change took it out), it ends what it holds as a stop would, and
    // passes everything on from then on. A stage that holds nothing does nothing. Runs on
    // the thread that hands the context over, while reads may still arrive on others.
    virtual void handOver(const std::shared_ptr<IDMWorker>& successor) { (void)successor; }
};

}  // namespace INTERFACES
