#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "core/CommandsLLRPM.h"
#include "core/Dispatcher.h"

namespace Collecting_Subsystem {

// The communication error a report output (FTP, HTTP POST) raises when it gives a transfer
// up. The error is the output's own cause at the LLRP manager (GLOBAL::CommunicationCause),
// which shows the error while any cause stands: it stays until this output delivers again
// or stops delivering (disabled by a new configuration, or stopped). A new configuration
// that keeps the output on leaves it standing, and an output that raised nothing clears
// nothing, so one output's success or reconfiguration never hides an error another part of
// the system raised.
//
// Threads: failed and delivered run on the output's transfer thread, withdraw on the thread
// that applies settings or stops the output; `mutex` guards `raised` and is held while a
// command is sent (the hub only queues it, so it cannot come back here), so the commands
// leave in the order of their causes.
class CommunicationErrorReport {
public:
    // `send(error)` sends this output's error (true) or clearance (false).
    explicit CommunicationErrorReport(std::function<void(bool error)> send) : sendCommand(std::move(send)) {}
    CommunicationErrorReport(const CommunicationErrorReport&) = delete;
    CommunicationErrorReport& operator=(const CommunicationErrorReport&) = delete;

    // A transfer was given up.
    void failed() {
        std::lock_guard<std::mutex> lock(mutex);
        raised = true;
        sendCommand(true);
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
        if (!raised) return;
        raised = false;
        sendCommand(false);
    }

    mutable std::mutex mutex;
    bool raised = false;
    const std::function<void(bool)> sendCommand;
};

// The command that raises (`error`) or clears `cause`, sent by `sender` to its observers (the
// hub forwards it to the reader manager, which hands it to the LLRP manager).
inline void sendCommunicationCommand(INTERFACES::Dispatcher& sender, GLOBAL::CommunicationCause cause, bool error) {
    if (error) {
        sender.send(std::make_shared<GLOBAL::CommandCommunicationError>(cause), 0, true);
    } else {
        sender.send(std::make_shared<GLOBAL::CommandCommunicationClearance>(cause), 0, true);
    }
}

}  // namespace Collecting_Subsystem
