// Data processing: keep-alives to the outputs, the watch for their acknowledgement, and the
// device status for the cloud connection.

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/CommandsLLRPM.h"
#include "core/DeviceStatus.h"
#include "core/Response.h"
#include "dm/DM_Dispatcher.h"
#include "modes/IContext.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"

namespace DM_Subsystem {

namespace {
// The longest wait for an acknowledgement, in keep-alive seconds.
constexpr std::uint32_t ACK_TIMEOUT_LIMIT = 10;
}  // namespace

void DM_Dispatcher::setKeepaliveTiming(const KeepaliveTiming& timing) {
    keepaliveSecondMs.store(std::max<std::int64_t>(1, timing.second.count()));
    statusPeriodMs.store(std::max<std::int64_t>(1, timing.statusPeriod.count()));
}

// ---- configuration --------------------------------------------------------------------------

void DM_Dispatcher::configureKeepalive() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    std::shared_ptr<INTERFACES::IDataOutputSettings> dataOutput =
        current ? current->getDataOutputSettings() : nullptr;
    if (!dataOutput) {
        return;
    }
    const int period = std::max(0, dataOutput->getKeepAlivePeriod());
    {
        std::lock_guard<std::mutex> lock(keepMutex);
        keepAlivePeriod = static_cast<std::uint32_t>(period);
    }
    keepAliveAckWanted = dataOutput->getKeepAliveAck();
    if (period == 0) {
        // Keep-alives end before the watch does, so that none leaves after its clearance.
        stopDMKeepThread();
    }
    // A watch that is wanted further keeps running: stopping it would drop the keep-alive
    // it is waiting on.
    if (keepAliveAckWanted && period != 0) {
        startDMKAckThread();
    } else {
        stopDMKAckThread();
        endAcknowledgementWatch();
    }
    if (period != 0) {
        startDMKeepThread();
    }
}

void DM_Dispatcher::configureStatus() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    std::shared_ptr<INTERFACES::ISystemSettings> system = current ? current->getSystemSettings() : nullptr;
    std::shared_ptr<INTERFACES::INimbaraSettings> cloud = system ? system->getNimbaraSettings() : nullptr;
    if (cloud && cloud->getEnableNimbara()) {
        startDMStatusThread();
    } else {
        stopDMStatusThread();
    }
}

// ---- DMKeepThread ---------------------------------------------------------------------------

void DM_Dispatcher::startDMKeepThread() {
    if (keepAlivePeriod.load() != 0) {
        keepThread.start([this] { runDMKeepThread(); });
    }
}

void DM_Dispatcher::stopDMKeepThread() {
    keepThread.stop([this] {
        // Taking the mutex orders the cleared flag before the thread's next test.
        { std::lock_guard<std::mutex> lock(keepMutex); }
        keepCondition.notify_all();
    });
}

void DM_Dispatcher::runDMKeepThread() {
    std::unique_lock<std::mutex> lock(keepMutex);
    while (keepThread.isRunning()) {
        // The period is read at every pass, so a new context's period applies from the next.
        const auto wait = std::chrono::milliseconds(keepaliveSecondMs.load() * keepAlivePeriod.load());
        keepCondition.wait_until(lock, std::chrono::steady_clock::now() + wait,
                                 [this] { return !keepThread.isRunning(); });
        if (!keepThread.isRunning()) {
            break;  // a stopped keep-alive sends nothing more
        }
        std::string text = keepAliveText;
        std::shared_ptr<INTERFACES::IContext> current = getContext();
        if (auto dataOutput = current ? current->getDataOutputSettings() : nullptr) {
            text += dataOutput->getNewLineString(dataOutput->getNewLine());
        }
        // Armed before the keep-alive leaves: a client that answers at once must not find
        // its acknowledgement cleared after it.
        {
            std::lock_guard<std::mutex> ackLock(ackMutex);
            acknowledged = false;
            ++keepAlivesSent;
        }
        keepAliveSentCondition.notify_all();
        send(std::make_shared<GLOBAL::ResponseKeepalive>(std::move(text)), 0, true);
    }
}

// ---- DMKAckThread ---------------------------------------------------------------------------

void DM_Dispatcher::startDMKAckThread() { kackThread.start([this] { runDMKAckThread(); }); }

void DM_Dispatcher::stopDMKAckThread() {
    kackThread.stop([this] {
        { std::lock_guard<std::mutex> lock(ackMutex); }
        keepAliveSentCondition.notify_all();
        ackCondition.notify_all();
    });
}

void DM_Dispatcher::runDMKAckThread() {
    std::unique_lock<std::mutex> lock(ackMutex);
    std::uint64_t watched = keepAlivesSent;
    while (kackThread.isRunning()) {
        keepAliveSentCondition.wait(lock, [&] { return !kackThread.isRunning() || keepAlivesSent != watched; });
        if (!kackThread.isRunning()) {
            break;
        }
        watched = keepAlivesSent;
        const std::uint32_t seconds = std::min(keepAlivePeriod.load(), ACK_TIMEOUT_LIMIT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(keepaliveSecondMs.load() * seconds);
        // An answer counts for every keep-alive sent before it, so a watch that starts late
        // (a busy machine) still sees the answer its keep-alive got.
        ackCondition.wait_until(lock, deadline,
                                [&] { return !kackThread.isRunning() || acknowledgedUpTo >= watched; });
        // A watch that is stopped judges nothing: its keep-alive may still be answered.
        if (!kackThread.isRunning()) {
            break;
        }
        if (acknowledgedUpTo < watched) {
            watchRaisedError = true;
            send(std::make_shared<GLOBAL::CommandCommunicationError>(GLOBAL::CommunicationCause::KeepaliveWatch), 0,
                 true);
        }
    }
}

void DM_Dispatcher::keepaliveAckClearance() {
    {
        std::lock_guard<std::mutex> lock(ackMutex);
        acknowledged = true;
        acknowledgedUpTo = keepAlivesSent;
        watchRaisedError = false;
        // Clears the watch's own cause only: an error an output or the reader link raised
        // stands on.
        send(std::make_shared<GLOBAL::CommandCommunicationClearance>(GLOBAL::CommunicationCause::KeepaliveWatch), 0,
             true);
    }
    ackCondition.notify_all();
}

void DM_Dispatcher::endAcknowledgementWatch() {
    {
        std::lock_guard<std::mutex> lock(ackMutex);
        acknowledged = true;
        acknowledgedUpTo = keepAlivesSent;
        if (watchRaisedError) {
            watchRaisedError = false;
            send(std::make_shared<GLOBAL::CommandCommunicationClearance>(GLOBAL::CommunicationCause::KeepaliveWatch),
                 0, true);
        }
    }
    ackCondition.notify_all();
}

// ---- DMStatusThread -------------------------------------------------------------------------

void DM_Dispatcher::startDMStatusThread() { statusThread.start([this] { runDMStatusThread(); }); }

void DM_Dispatcher::stopDMStatusThread() {
    statusThread.stop([this] {
        { std::lock_guard<std::mutex> lock(statusMutex); }
        statusCondition.notify_all();
    });
}

void DM_Dispatcher::runDMStatusThread() {
    std::unique_lock<std::mutex> lock(statusMutex);
    while (statusThread.isRunning()) {
        const auto wait = std::chrono::milliseconds(statusPeriodMs.load());
        statusCondition.wait_until(lock, std::chrono::steady_clock::now() + wait,
                                   [this] { return !statusThread.isRunning(); });
        if (!statusThread.isRunning()) {
            break;
        }
        std::shared_ptr<INTERFACES::IContext> current = getContext();
        if (!current) {
            continue;
        }
        std::vector<unsigned> antennas;
        for (int antenna : current->getConnectedAntennas()) {
            antennas.push_back(static_cast<unsigned>(antenna));
        }
        auto status = GLOBAL::makeStatusMessage(antennas, current->isReadingAsSaid(), readCount.load(),
                                                communicationErrorFlag.load());
        if (status) {
            send(status, 0, true);
        }
    }
}

}  // namespace DM_Subsystem
