#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/Dispatcher.h"

namespace Collecting_Subsystem {

// What the report outputs of one hub share: the reader manager and data processing keep a
// single error for all of them, so it may be cleared only when the last output that raised
// it clears its own. `raised` counts those outputs; `mutex` guards it and every report's own
// flag, and is held while a pair is sent, so the pairs leave in the order of their causes.
struct SharedCommunicationCause {
    std::mutex mutex;
    unsigned raised = 0;
};

// The communication error a report output (FTP, HTTP POST) raises when it gives a transfer
// up. The error belongs to the output that raised it: it stays until that output delivers
// again or stops delivering (disabled by a new configuration, or stopped), and, where the
// outputs share their cause (shareCause), until every output that raised it did so. A new
// configuration that keeps the output on leaves it standing, and an output that raised
// nothing clears nothing, so one output's success or reconfiguration never hides an error
// another part of the system raised.
//
// Threads: failed and delivered run on the output's transfer thread, withdraw on the thread
// that applies settings or stops the output; the cause's mutex guards `raised` (the hub only
// queues the pairs, so sending under it cannot come back here).
class CommunicationErrorReport {
public:
    // `sendPair(true)` sends the error pair, `sendPair(false)` the clearance pair.
    explicit CommunicationErrorReport(std::function<void(bool error)> sendPair)
        : sendPair(std::move(sendPair)), cause(std::make_shared<SharedCommunicationCause>()) {}
    ~CommunicationErrorReport() {
        std::lock_guard<std::mutex> lock(cause->mutex);
        if (raised) --cause->raised;
    }
    CommunicationErrorReport(const CommunicationErrorReport&) = delete;
    CommunicationErrorReport& operator=(const CommunicationErrorReport&) = delete;

    // Shares the cause with the hub's other report outputs; before any transfer runs.
    void shareCause(std::shared_ptr<SharedCommunicationCause> shared) { cause = std::move(shared); }

    // A transfer was given up.
    void failed() {
        std::lock_guard<std::mutex> lock(cause->mutex);
        if (!raised) {
            raised = true;
            ++cause->raised;
        }
        sendPair(true);
    }
    // A transfer arrived.
    void delivered() { clearOwnError(); }
    // The output no longer delivers.
    void withdraw() { clearOwnError(); }

    bool isRaised() const {
        std::lock_guard<std::mutex> lock(cause->mutex);
        return raised;
    }

private:
    void clearOwnError() {
        std::lock_guard<std::mutex> lock(cause->mutex);
        if (!raised) return;
        raised = false;
        if (--cause->raised == 0) sendPair(false);
    }

    bool raised = false;
    const std::function<void(bool)> sendPair;
    std::shared_ptr<SharedCommunicationCause> cause;
};

// The pair that raises (`error`) or clears the communication error, sent by `sender`: one
// command for the reader manager, one for data processing.
inline void sendCommunicationPair(INTERFACES::Dispatcher& sender, bool error) {
    if (error) {
        sender.send(std::make_shared<GLOBAL::CommandCommunicationError>(), 0, true);
        sender.send(std::make_shared<GLOBAL::CommandCommunicationErrorDM>(), 0, true);
    } else {
        sender.send(std::make_shared<GLOBAL::CommandCommunicationClearance>(), 0, true);
        sender.send(std::make_shared<GLOBAL::CommandCommunicationClearanceDM>(), 0, true);
    }
}

}  // namespace Collecting_Subsystem
