/*
 * Lets tag reads and status records through, turns combo codes into tag reads on the way and drops
 * the remaining kinds. startReading and stopReading flip inProgress, and only a real flip travels
 * on to the next stage; push consults the flag for combo codes. After handOver both calls go to
 * the successor, while records pushed here still go down this chain.
 */
#include "dm/DMUHFComboMixer.h"

#include "core/Logger.h"
#include "core/ResponseEPC.h"
#include "dm/DMCombo.h"
#include "modes/IContext.h"
#include "settings/IComboSettings.h"

namespace DM_Subsystem {

void DMUHFComboMixer::setContext(std::shared_ptr<INTERFACES::IContext> value) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        context = value;
    }
    FilteredDMWorker::setContext(std::move(value));
}

void DMUHFComboMixer::push(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        // DM_Dispatcher pushes null to wake its data thread, so null has to get through.
        FilteredDMWorker::push(message);
        return;
    }
    switch (message->getType()) {
        case GLOBAL::RESPONSE_EPC:
        case GLOBAL::RESPONSE_STATUS:
        case GLOBAL::RESPONSE_LOGGER:
        case GLOBAL::RESPONSE_COMMUNICATION_STATUS:
            FilteredDMWorker::push(message);
            break;
        case GLOBAL::RESPONSE_COMBO_EPC: {
            std::shared_ptr<INTERFACES::IContext> current;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The copy keeps the context alive and frees the mutex before the record is pushed
                // on.
                current = context;
            }
            const std::shared_ptr<INTERFACES::IComboSettings> combo = current ? current->getComboSettings() : nullptr;
            const bool discardOutside = combo && combo->getComboDiscardOutsideWindow();
            // Without a context or combo settings discardOutside is false, so codes pass outside a
            // window too.
            if (inProgress || !discardOutside) {
                if (auto read = comboToTagRead(message)) {
                    FilteredDMWorker::push(read);
                }
            }
            break;
        }
        default:
            break;
    }
}

std::shared_ptr<DMUHFComboMixer> DMUHFComboMixer::successorNow() const {
    std::lock_guard<std::mutex> lock(mutex);
    return successor;
}

void DMUHFComboMixer::handOver(const std::shared_ptr<INTERFACES::IDMWorker>& to) {
    const std::shared_ptr<DMUHFComboMixer> peer = std::dynamic_pointer_cast<DMUHFComboMixer>(to);
    if (!peer || peer.get() == this) {
        return;  // it holds no reads
    }
    // scoped_lock takes both mutexes without deadlock. The flag is carried over before successor
    // becomes visible, so a stop forwarded afterwards finds the window open and is not refused.
    std::scoped_lock lock(mutex, peer->mutex);
    if (inProgress.load()) peer->inProgress = true;
    successor = peer;
}

void DMUHFComboMixer::startReading() {
    if (const std::shared_ptr<DMUHFComboMixer> forward = successorNow()) {
        forward->startReading();
        return;
    }
    bool expected = false;
    // A repeated start ends here and does not reach the next stage.
    if (!inProgress.compare_exchange_strong(expected, true)) {
        GLOBAL::log("Combo Mixer analysis is still in progress", GLOBAL::DEBUG);
        return;
    }
    FilteredDMWorker::startReading();
}

void DMUHFComboMixer::stopReading() {
    if (const std::shared_ptr<DMUHFComboMixer> forward = successorNow()) {
        forward->stopReading();
        return;
    }
    bool expected = true;
    if (!inProgress.compare_exchange_strong(expected, false)) {
        GLOBAL::log("Combo Mixer analysis has not started", GLOBAL::DEBUG);
        return;
    }
    FilteredDMWorker::stopReading();
}

}  // namespace DM_Subsystem
