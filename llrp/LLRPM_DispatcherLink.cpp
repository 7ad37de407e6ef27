// LLRP manager: the link to the reader (opening, keep-alive watch, loss and re-opening, the
// stop) and its receive thread "LLRPThread". The program's orderly end of the link, shutdown,
// is with the reader's answers (LLRPM_Dispatcher.cpp).

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/Logger.h"
#include "llrp/LLRPM_ContextAccess.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "llrp/LLRPMessage.h"
#include "modes/IContext.h"
#include "modes/ModeTable.h"

namespace LLRPM_Subsystem {

// ---- link -----------------------------------------------------------------------------------

int LLRPM_Dispatcher::connect() {
    std::lock_guard<std::mutex> lock(linkMutex);
    if (readerConnection.isConnected()) {
        return 1;
    }
    keepaliveSeen.store(false);
    return readerConnection.connect();
}

bool LLRPM_Dispatcher::isConnected() const { return readerConnection.isConnected(); }

void LLRPM_Dispatcher::setKeepalive(int periodMs, int missedPeriods) {
    protocol.setKeepalivePeriod(static_cast<std::uint32_t>(std::max(0, periodMs)));
    keepaliveMissedPeriods.store(std::max(1, missedPeriods));
}

int LLRPM_Dispatcher::start() {
    if (!llrpThread.isRunning()) {
        linkLossReported = false;
        llrpThread.start([this] { runLLRPThread(); });
    }
    if (!gpiThread.isRunning()) {
        gpiThread.start([this] { runGPIThread(); });
    }
    if (!isConnected() && connect() == 1) {
        transmitter.start();
    }
    return isConnected() ? 1 : 0;
}

void LLRPM_Dispatcher::awaitDeletion(std::unique_lock<std::mutex>& lock, int waitMs,
                                     const std::function<bool()>& deleted) {
    if (!deleteCondition.wait_for(lock, std::chrono::milliseconds(waitMs), deleted)) {
        GLOBAL::log("LLRP: no DELETE_ROSPEC_RESPONSE within " + std::to_string(waitMs) +
                        " ms, closing the link anyway",
                    GLOBAL::WARNING);
    }
}

int LLRPM_Dispatcher::stop() {
    stopPerThread();
    stopGPIThread();
    if (!llrpThread.joinable()) {
        return 0;
    }
    // The ROSpecs are deleted before the link goes, so the reader stops reading; a reader
    // that never confirms must not hold the caller for ever.
    if (isConnected()) {
        std::unique_lock<std::mutex> lock(deleteMutex);
        awaitDeletion(lock, deleteWaitMs.load(), [this] { return rospecsDeleted.load(); });
    }
    llrpThread.stop([this] {
        readerConnection.interruptReceive();
        std::lock_guard<std::mutex> lock(linkWaitMutex);
        linkWaitCondition.notify_all();
    });
    std::lock_guard<std::mutex> lock(linkMutex);
    if (!readerConnection.isConnected()) {
        return 0;
    }
    transmitter.stop();
    return readerConnection.disconnect();
}

void LLRPM_Dispatcher::countReadsLeftInLink(int waitMs) {
    // Counting passes over a report far quicker than handing its reads on, so the count
    // reaches the close answer of a link that handing on could not. A link the reader ended
    // was read to its end.
    if (!readerConnection.isConnected()) {
        return;
    }
    bool whole = false;
    const std::uint64_t reads = readerConnection.countReadsLeft(waitMs, whole);
    if (reads > 0) {
        GLOBAL::log("LLRP: stopping: " + std::to_string(reads) +
                        " records not handed on: the link was still behind the reader when it closed",
                    GLOBAL::WARNING);
    }
    if (!whole) {
        GLOBAL::log("LLRP: stopping: the end of the link not reached within " + std::to_string(waitMs) +
                        " ms: the reads still in it are not counted",
                    GLOBAL::WARNING);
    }
}

void LLRPM_Dispatcher::reconnectReader() {
    // A reader takes one client and may not yet have seen the link this program closed a
    // moment ago (Disabled closes it): it turns the new one away while it still holds the
    // old one, which passes within moments. Other refusals are not waited out.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyReaderPatienceMs);
    while (start() != 1 && readerConnection.wasRefusedAsBusy() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (isConnected()) {
        protocol.resetToFactoryDefault();
        protocol.enableImpinjExtensions();
    }
}

int LLRPM_Dispatcher::disconnectReader() { return isConnected() ? stop() : 0; }

void LLRPM_Dispatcher::enableImpinjExtensions() {
    protocol.resetToFactoryDefault();
    protocol.enableImpinjExtensions();
}

void LLRPM_Dispatcher::getCapabilities() { protocol.getReaderCapabilities(); }

void LLRPM_Dispatcher::getImpinjHubConfig() { protocol.getReaderConfig(); }

// ---- LLRPThread -----------------------------------------------------------------------------

void LLRPM_Dispatcher::runLLRPThread() {
    readerThreadId.store(std::this_thread::get_id());
    int pauseMs = RECONNECT_FIRST_PAUSE_MS;
    bool wasUp = false;
    while (llrpThread.isRunning()) {
        if (!readerConnection.isConnected()) {
            if (wasUp) {
                wasUp = false;
                onLinkLost();
            }
            if (!pauseLLRPThread(pauseMs)) {
                break;
            }
            if (reopenLink()) {
                pauseMs = RECONNECT_FIRST_PAUSE_MS;
                if (linkLossReported) {
                    onLinkRestored();
                }
            } else {
                pauseMs = std::min(pauseMs * 2, RECONNECT_LAST_PAUSE_MS);
            }
            continue;
        }
        if (!wasUp) {
            wasUp = true;
            lastHeard = std::chrono::steady_clock::now();
        }
        int waitMs = receiveWaitMs();
        for (const int dueMs : {resumeWaitMs(), windowEndWaitMs()}) {
            if (dueMs >= 0 && (waitMs < 0 || dueMs < waitMs)) waitMs = std::max(1, dueMs);
        }
        std::unique_ptr<LLRP::CMessage> message(readerConnection.receiveMessage(waitMs));
        if (message) {
            lastHeard = std::chrono::steady_clock::now();
            // Everything the receive brought is handled before the socket is waited for
            // again, and the reads of all its reports go to data processing together.
            holdingReads = true;
            do {
                processMessage(*message);
                message.reset(readerConnection.receiveBufferedMessage(std::move(message)));
            } while (message);
            holdingReads = false;
            sendReadsToDataProcessing(heldReads);
        } else {
            giveUpSilentLink();
        }
        retryResumptionIfDue();
        stopWindowAtItsEndIfDue();
    }
    readerThreadId.store(std::thread::id());
}

std::int64_t LLRPM_Dispatcher::silenceLeftMs() const {
    const auto period = static_cast<std::int64_t>(protocol.getKeepalivePeriod());
    if (period == 0 || !keepaliveSeen.load()) {
        return NOT_WATCHED;
    }
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              lastHeard)
                            .count();
    return period * keepaliveMissedPeriods.load() - silent;
}

int LLRPM_Dispatcher::receiveWaitMs() const {
    const std::int64_t left = silenceLeftMs();
    return left == NOT_WATCHED ? -1 : static_cast<int>(std::max<std::int64_t>(1, left));
}

bool LLRPM_Dispatcher::giveUpSilentLink() {
    const std::int64_t left = silenceLeftMs();
    if (left == NOT_WATCHED || left > 0 || !readerConnection.isConnected()) {
        return false;
    }
    const auto period = protocol.getKeepalivePeriod();
    const auto silent = period * static_cast<std::uint32_t>(keepaliveMissedPeriods.load()) - left;
    readerConnection.abandon("nothing from the reader for " + std::to_string(silent) +
                             " ms (a KEEPALIVE is due every " + std::to_string(period) + " ms)");
    return true;
}

bool LLRPM_Dispatcher::pauseLLRPThread(int milliseconds) {
    std::unique_lock<std::mutex> lock(linkWaitMutex);
    linkWaitCondition.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [this] { return !llrpThread.isRunning(); });
    return llrpThread.isRunning();
}

bool LLRPM_Dispatcher::reopenLink() {
    std::lock_guard<std::mutex> lock(linkMutex);
    if (readerConnection.isConnected()) {
        return true;
    }
    keepaliveSeen.store(false);
    if (readerConnection.connect() != 1) {
        return false;
    }
    transmitter.start();
    return true;
}

void LLRPM_Dispatcher::onLinkLost() {
    linkLossReported = true;
    keepaliveSeen.store(false);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        pendingRequests.clear();
    }
    forgetResumption();
    // What the inputs did meanwhile, the link did not carry.
    dropChange();
    for (auto& level : inputLevels) level.store(-1);
    GLOBAL::log("LLRP connection to the reader lost, reconnecting", GLOBAL::ERROR);
    raiseCommunicationError(LINK_LOST);
}

void LLRPM_Dispatcher::onLinkRestored() {
    linkLossReported = false;
    GLOBAL::log("LLRP connection to the reader re-established", GLOBAL::INFO);
    restoreReader();
    clearCommunicationError(LINK_LOST);
}

void LLRPM_Dispatcher::restoreReader() {
    // The reader forgets the extensions with the connection. Whether it kept its ROSpecs
    // and configuration cannot be told: a reader that restarted has lost them, one whose
    // server only dropped the link still has them. The configuration is therefore made
    // again in full; it removes the ROSpec before adding it, so both cases end the same.
    protocol.enableImpinjExtensions();
    if (protocol.getKeepalivePeriod() != 0) {
        protocol.requestKeepalives();
    }
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (!current) {
        return;
    }
    if (current->isStateInit()) {
        // The start-up lost its answers with the link; the configuration waits for them.
        protocol.getReaderCapabilities();
        return;
    }
    if (modeRowOf(current.get()).rospec == GLOBAL::RospecKind::NONE) {
        return;
    }
    // Reading resumes where the context was heading: reading, starting, or a start asked
    // for during a stop; a stop asked for during a start is not undone. The start is held
    // by the context in the same step, so a stop that arrives during the configuration
    // withdraws it. An immediate start needs no request: the reader runs the ROSpec once
    // it is enabled.
    const bool resume = current->configureAgain(GLOBAL::readingTriggersOf(*current).immediateStart);
    GLOBAL::log(resume ? "LLRP: configuring the reader again, then reading" : "LLRP: configuring the reader again",
                GLOBAL::INFO);
    configureMode(current->getOperationMode(), resume);
}

}  // namespace LLRPM_Subsystem
