#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/Dispatcher.h"

namespace Collecting_Subsystem {

// The communication error a report output (FTP, HTTP POST) raises when it gives a transfer
// up. The error belongs to the output that raised it: it stays until that output delivers
// again or stops delivering (disabled by a new configuration, or stopped). A new
// configuration that keeps the output on leaves it standing, and an output that raised
// nothing clears nothing, so one output's success or reconfiguration never hides an error
// another part of the system raised.
//
// Threads: failed and delivered run on the output's transfer thread, withdraw on the thread
// that applies settings or stops the output. `mutex` guards `raised` and is held while the
// pair is sent, so the pairs leave in the order of their causes (the hub only queues them).
class CommunicationErrorReport {
public:
    // `sendPair(true)` sends the error pair, `sendPair(false)` the clearance pair.
    explicit CommunicationErrorReport(std::function<void(bool error)> sendPair) : sendPair(std::move(sendPair)) {}

    // A transfer was given up.
    void failed() {
        std::lock_guard<std::mutex> lock(mutex);
        raised = true;
        sendPair(true);
    }
    // A transfer arrived.
    void delivered() { clearOwnError(); }
    // The output no longer delivers.
    void withdraw() { clearOwnError(); }

    bool isRaised() const {
        std::lock_guard<std::mutex> lock(mutex);
        return raised;
    }

private:
    void clearOwnError() {
        std::lock_guard<std::mutex> lock(mutex);
        if (raised) {
            raised = false;
            sendPair(false);
        }
    }

    mutable std::mutex mutex;
    bool raised = false;
    const std::function<void(bool)> sendPair;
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
