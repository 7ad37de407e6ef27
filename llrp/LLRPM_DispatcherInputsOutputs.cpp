// LLRP manager: the GPO items, the GPI states the reader reports and their edges and
// triggers, periodic reading, simulated ROSpec events and the communication error.

#include <chrono>
#include <mutex>
#include <thread>

#include "core/CommandsDM.h"
#include "core/Logger.h"
#include "core/Response.h"
#include "core/ResponseGPI.h"
#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPM_ContextAccess.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "llrp/LLRPMessage.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/IGPOItem.h"
#include "settings/IGPOSettings.h"
#include "settings/OperationMode.h"

namespace LLRPM_Subsystem {

namespace {

// The meaning of a GPO item's mode.
enum GPOItemMode : int {
    GPO_OFF = 0,
    GPO_PULSE_ON_READ = 1,
    GPO_PULSE_ON_ANTENNA_READ = 2,
    GPO_ACTIVE = 3,
    GPO_ACTIVE_WHEN_CONFIGURED = 4,
    GPO_IDLE_INDICATOR = 5,
    GPO_READING_INDICATOR = 6,
    GPO_COMMUNICATION_ERROR = 7,
    GPO_NETWORK_STATUS = 8,
};

constexpr int IDLE_INDICATOR_DELAY_MS = 250;

std::vector<std::shared_ptr<INTERFACES::IGPOItem>> gpoItemsOf(const std::shared_ptr<INTERFACES::IContext>& context) {
    // As in use: a port held by a text command is held until the next configuration.
    auto settings = context ? context->getGPOSettingsInUse() : nullptr;
    return settings ? settings->getGPOItems() : std::vector<std::shared_ptr<INTERFACES::IGPOItem>>{};
}

std::shared_ptr<INTERFACES::IGPOItem> firstCommunicationErrorItem(
    const std::shared_ptr<INTERFACES::IContext>& context) {
    for (auto& item : gpoItemsOf(context)) {
        if (item && item->getMode() == GPO_COMMUNICATION_ERROR) return item;
    }
    return nullptr;
}

}  // namespace

// ---- GPO items ------------------------------------------------------------------------------

void LLRPM_Dispatcher::applyGPOSettings() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    const auto items = gpoItemsOf(current);
    if (items.empty()) {
        return;
    }
    const bool configuring = current->isStateConfigure();
    if (configuring) {
        const auto errorItem = firstCommunicationErrorItem(current);
        for (const auto& item : items) {
            if (!item) continue;
            protocol.setGPOPulse(false, item->getPort(), 0);
            if (item == errorItem) {
                // The error GPO keeps showing an error that stands: a change is no clearance.
                std::lock_guard<std::recursive_mutex> shown(communicationShowMutex);
                protocol.setGPO(item->getPort(), communicationErrorFlag.load() ? item->getActiveLevel()
                                                                               : !item->getActiveLevel());
            } else if (item->getMode() != GPO_OFF && item->getMode() != GPO_NETWORK_STATUS) {
                protocol.setGPO(item->getPort(), !item->getActiveLevel());
            }
        }
    }
    for (const auto& item : items) {
        if (!item) continue;
        const int port = item->getPort();
        const bool active = item->getActiveLevel();
        switch (item->getMode()) {
            case GPO_OFF:
                if (configuring) protocol.setGPO(port, false);
                break;
            case GPO_PULSE_ON_READ:
            case GPO_PULSE_ON_ANTENNA_READ:
                if (configuring) protocol.setGPOPulse(true, port, item->getPulseWidth());
                break;
            case GPO_ACTIVE:
                protocol.setGPO(port, active);
                break;
            case GPO_ACTIVE_WHEN_CONFIGURED:
                if (configuring) protocol.setGPO(port, active);
                break;
            case GPO_IDLE_INDICATOR:
                // Lets the state machine settle after the event that applied the settings.
                std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_INDICATOR_DELAY_MS));
                protocol.setGPO(port, current->isStateIdle() ? active : !active);
                break;
            case GPO_READING_INDICATOR:
                protocol.setGPO(port, (current->isStateReading() || current->isStateRequestReading()) ? active : !active);
                break;
            case GPO_NETWORK_STATUS:
                protocol.setGPONetworkStatus(true, port);
                break;
            default:
                break;
        }
    }
}

void LLRPM_Dispatcher::setGPO(int antenna, int request) {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    const auto items = gpoItemsOf(current);
    for (const auto& item : items) {
        if (!item) continue;
        const int mode = item->getMode();
        if (mode != GPO_PULSE_ON_READ && mode != GPO_PULSE_ON_ANTENNA_READ) {
            continue;
        }
        if (request != 1) {
            if (current->isStateConfigure()) protocol.setGPOPulse(true, item->getPort(), item->getPulseWidth());
            continue;
        }
        if (mode == GPO_PULSE_ON_READ) {
            protocol.setGPO(item->getPort(), item->getActiveLevel());
            continue;
        }
        for (int selected : item->getAntennaSelector()) {
            if (selected == antenna) protocol.setGPO(item->getPort(), item->getActiveLevel());
        }
    }
}

// ---- GPI edges ------------------------------------------------------------------------------

void LLRPM_Dispatcher::gpiSim(int eventCode, std::uint64_t timestamp) {
    if (LLRP_Subsystem::isGPIEventCode(eventCode)) {
        handleGPIEdge(eventCode / 10, eventCode % 10 == 1, timestamp);
    }
}

void LLRPM_Dispatcher::handleGPIEdge(int port, bool high, std::uint64_t timestamp) {
    if (missedEdgeBefore(port, high)) {
        takeGPIEdge(port, !high, timestamp, true);
    }
    takeGPIEdge(port, high, timestamp, false);
}

void LLRPM_Dispatcher::takeGPIEdge(int port, bool high, std::uint64_t timestamp, bool missed) {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (!current) {
        return;
    }
    noteEdge(port, high, timestamp, missed);
    // The crossing takes its edges in order on its own thread, behind its pauses. A sensor's
    // edge is the portal's, not a configuration's: it reaches the crossing of the
    // configuration in force when its step runs, which a change hands the crossing on to.
    if (modeRowOf(current.get()).events.crossingOwnsWindow) {
        queueCrossingStep(nullptr, [this, port, high, timestamp] {
            std::shared_ptr<INTERFACES::IContext> inForce = getContext();
            if (inForce && modeRowOf(inForce.get()).events.crossingOwnsWindow) {
                applyGPIEdge(inForce, port, high, timestamp);
            }
        });
        return;
    }
    applyGPIEdge(current, port, high, timestamp);
}

void LLRPM_Dispatcher::applyGPIEdge(const std::shared_ptr<INTERFACES::IContext>& current, int port, bool high,
                                    std::uint64_t timestamp) {
    switch (port) {
        case 1: current->setGpi1State(high); break;
        case 2: current->setGpi2State(high); break;
        case 3: current->setGpi3State(high); break;
        case 4: current->setGpi4State(high); break;
        default: return;
    }
    switch (modeRowOf(current.get()).events.gpi) {
        case GLOBAL::GpiReaction::START_STOP_TRIGGERS:
            lastGpiTime.store(timestamp);
            queueGPIEvent(port, high ? 1 : 0, timestamp);
            break;
        case GLOBAL::GpiReaction::CABINET:
            if (port == 1 && high) {
                current->startReading();
            } else if (port == 2) {
                // The door lamp (GPO 1) is on while the door (GPI 2) is open.
                protocol.setGPO(1, !high);
            }
            break;
        case GLOBAL::GpiReaction::CROSSING_SENSORS:
            if (port == 4) {
                if (high) {
                    clearCommunicationError(LINK_INPUT_LOW);
                } else {
                    raiseCommunicationError(LINK_INPUT_LOW);
                }
            } else if (port == 1 || port == 2) {
                handlePortalPlusSensor(port, high, timestamp);
            }
            break;
        case GLOBAL::GpiReaction::DATA_PROCESSING:
            sendToDataProcessing(std::make_shared<GLOBAL::ResponseGPI>(timestamp, port, high));
            break;
        case GLOBAL::GpiReaction::NONE:
            break;
    }
    sendGPIMarker();
}

void LLRPM_Dispatcher::queueGPIEvent(int port, int level, std::uint64_t timestamp) {
    auto startStop = startStopOf(getContext());
    if (!startStop) {
        return;
    }
    const int startCondition = startStop->getStartCondition();
    const int stopCondition = startStop->getStopCondition1();
    if (startCondition != 3 && stopCondition != 2) {
        return;
    }
    std::shared_ptr<GLOBAL::ResponseGPI> item;
    if (startCondition == 3 && startStop->getStartGpiPort() == port && startStop->getStartActiveEdge() == level) {
        item = std::make_shared<GLOBAL::ResponseGPI>(port, 0, level, 0);
    } else if (stopCondition == 2 && startStop->getStopGpiPort() == port &&
               startStop->getStopActiveEdge() == level) {
        item = std::make_shared<GLOBAL::ResponseGPI>(0, port, 0, level);
    }
    if (item) {
        // Each item carries its own edge's time, so a later edge cannot stand in for it.
        item->setTimestamp(timestamp);
        gpiEventQueue.push(item);
    }
}

void LLRPM_Dispatcher::runGPIThread() {
    while (gpiThread.isRunning()) {
        auto item = std::dynamic_pointer_cast<GLOBAL::IGPI>(gpiEventQueue.pop());
        if (!item) {
            continue;
        }
        std::shared_ptr<INTERFACES::IContext> current = getContext();
        auto startStop = startStopOf(current);
        if (!startStop) {
            continue;
        }
        const int startCondition = startStop->getStartCondition();
        const int stopCondition = startStop->getStopCondition1();
        const int startDelay = startStop->getStartGpiDelay();
        // A trigger without delay is carried by the ROSpec and run by the reader itself.
        if (startCondition == 3 && item->getStartPort() != 0 && startDelay != 0) {
            if (!waitGPIDelay(startDelay)) break;
            current->startReading();
        }
        if (modeRowOf(current.get()).events.gpiStopEndsAcquisition) {
            if (stopCondition == 2 && item->getStopPort() != 0 &&
                item->getStopLevel() == startStop->getStopActiveEdge()) {
                sendToDataProcessing(std::make_shared<GLOBAL::CommandRofStopGPI>(item->getTimestamp()));
            }
            continue;
        }
        const int stopDelay = startStop->getStopGpiDelay();
        if (stopCondition == 2 && item->getStopPort() != 0 && stopDelay != 0) {
            if (!waitGPIDelay(stopDelay)) break;
            current->stopReading();
        }
    }
}

bool LLRPM_Dispatcher::waitGPIDelay(int milliseconds) {
    std::unique_lock<std::mutex> lock(gpiWaitMutex);
    gpiWaitCondition.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return !gpiThread.isRunning(); });
    return gpiThread.isRunning();
}

void LLRPM_Dispatcher::stopGPIThread() {
    gpiThread.stop([this] {
        gpiEventQueue.push(nullptr);
        std::lock_guard<std::mutex> lock(gpiWaitMutex);
        gpiWaitCondition.notify_all();
    });
}

// ---- periodic reading -----------------------------------------------------------------------

void LLRPM_Dispatcher::startPerThread() { perThread.start([this] { runPerThread(); }); }

void LLRPM_Dispatcher::stopPerThread() {
    perThread.stop([this] {
        std::lock_guard<std::mutex> lock(perMutex);
        perCondition.notify_all();
    });
}

void LLRPM_Dispatcher::runPerThread() {
    while (perThread.isRunning()) {
        std::unique_lock<std::mutex> lock(perMutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(readingPeriod.load());
        perCondition.wait_until(lock, deadline, [this] { return !perThread.isRunning(); });
        if (!perThread.isRunning()) {
            break;
        }
        if (auto current = getContext()) {
            current->startReading();
        }
    }
}

// ---- simulated ROSpec events ----------------------------------------------------------------

void LLRPM_Dispatcher::startReadingSim() { handleStartOfROSpec(); }

void LLRPM_Dispatcher::stopReadingSim(std::uint64_t timestamp) { handleEndOfROSpec(timestamp); }

// ---- communication error --------------------------------------------------------------------

void LLRPM_Dispatcher::communicationError() { raiseCommunicationError(REPORTED_ERROR); }

void LLRPM_Dispatcher::communicationClearance() { clearCommunicationError(REPORTED_ERROR); }

// A command that names no owner goes through the operations above, as it always did.
void LLRPM_Dispatcher::communicationErrorOf(GLOBAL::CommunicationCause cause) {
    if (cause == GLOBAL::CommunicationCause::Reported) {
        communicationError();
        return;
    }
    raiseCommunicationError(causeBit(cause));
}

void LLRPM_Dispatcher::communicationClearanceOf(GLOBAL::CommunicationCause cause) {
    if (cause == GLOBAL::CommunicationCause::Reported) {
        communicationClearance();
        return;
    }
    clearCommunicationError(causeBit(cause));
}

unsigned LLRPM_Dispatcher::causeBit(GLOBAL::CommunicationCause cause) {
    switch (cause) {
        case GLOBAL::CommunicationCause::KeepaliveWatch: return KEEPALIVE_UNANSWERED;
        case GLOBAL::CommunicationCause::HttpPost: return HTTP_POST_FAILED;
        case GLOBAL::CommunicationCause::Ftp: return FTP_FAILED;
        case GLOBAL::CommunicationCause::Reported: break;
    }
    return REPORTED_ERROR;
}

void LLRPM_Dispatcher::raiseCommunicationError(unsigned cause) {
    std::lock_guard<std::recursive_mutex> shown(communicationShowMutex);
    {
        std::lock_guard<std::mutex> lock(communicationMutex);
        communicationErrorCauses |= cause;
        communicationErrorFlag.store(true);
    }
    showCommunicationError();
}

void LLRPM_Dispatcher::showCommunicationError() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    const GLOBAL::ReaderEvents& events = modeRowOf(current.get()).events;
    // The mode's stop first: what it writes to the outputs comes before the error's pattern.
    // The stop only queues the reader's STOP_ROSPEC: nothing of it comes back here.
    if (events.stopsOnCommunicationError) {
        current->stopReading();
    }
    if (!events.onCommunicationError.empty()) {
        for (const GLOBAL::GpoLevel& level : events.onCommunicationError) protocol.setGPO(level.port, level.level);
    } else if (auto item = firstCommunicationErrorItem(current)) {
        protocol.setGPO(item->getPort(), item->getActiveLevel());
    }
    sendToDataProcessing(std::make_shared<GLOBAL::ResponseCommunicationStatus>("NOK", true));
    GLOBAL::log("Communication error", GLOBAL::ERROR);
}

void LLRPM_Dispatcher::reshowCommunicationError() {
    std::lock_guard<std::recursive_mutex> shown(communicationShowMutex);
    if (communicationErrorFlag.load()) {
        showCommunicationError();
    }
}

void LLRPM_Dispatcher::clearCommunicationError(unsigned cause) {
    std::lock_guard<std::recursive_mutex> shown(communicationShowMutex);
    {
        std::lock_guard<std::mutex> lock(communicationMutex);
        if ((communicationErrorCauses & cause) == 0) {
            return;
        }
        communicationErrorCauses &= ~cause;
        if (communicationErrorCauses != 0) {
            return;  // another cause still holds: the error stays shown
        }
        communicationErrorFlag.store(false);
    }
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    const GLOBAL::ReaderEvents& events = modeRowOf(current.get()).events;
    if (!events.onCommunicationClearance.empty()) {
        for (const GLOBAL::GpoLevel& level : events.onCommunicationClearance) protocol.setGPO(level.port, level.level);
    } else if (auto item = firstCommunicationErrorItem(current)) {
        protocol.setGPO(item->getPort(), !item->getActiveLevel());
    }
    sendToDataProcessing(std::make_shared<GLOBAL::ResponseCommunicationStatus>("OK", true));
}

// ---- the reader configuration's answer: GPI states ------------------------------------------

void LLRPM_Dispatcher::handleReaderConfig(const LLRP::CMessage& message) {
    // Taken whatever comes of the answer, so that the next answer meets its own query.
    std::weak_ptr<INTERFACES::IContext> asker;
    RequestPurpose purpose = RequestPurpose::GpiQuery;
    const bool gpiAnswer = takeGpiQuery(message, asker, purpose);
    if (gpiAnswer && purpose == RequestPurpose::InputsBeforeChange) {
        takeInputsBeforeChange(message);
        return;
    }
    if (gpiAnswer && purpose == RequestPurpose::InputsAfterChange) {
        // Only the configuration in force ends the change; a later one asks again.
        if (auto inForce = askerInForce(asker)) {
            updateGPIStates(message, *inForce);
            finishChange(&message, inForce);
        }
        return;
    }
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    std::shared_ptr<GLOBAL::ContextCapabilities> caps = getCapabilitiesObject();
    protocol.parseReaderConfig(message, current, caps);
    forwardCapabilities(current, caps);
    if (!current) {
        return;
    }
    // The GPI query is sent in the middle of a configuration, and its answer may come back
    // before the configuration is queued whole. What the answer makes us write (the lamp,
    // the error outputs) must follow the configuration's own GPO levels, or those would
    // overwrite it; the configuration holds configureMutex until it is queued.
    { std::lock_guard<std::mutex> queued(configureMutex); }
    if (gpiAnswer) {
        current = askerInForce(asker);
    }
    if (!current) {
        GLOBAL::log("LLRP: GPI states answer for a configuration no longer in force, ignored", GLOBAL::DEBUG);
        return;
    }
    updateGPIStates(message, *current);
    const GLOBAL::ReaderEvents& events = modeRowOf(current.get()).events;
    if (events.gpi4WatchesLink && !current->getGpi4State()) {
        raiseCommunicationError(LINK_INPUT_LOW);
    }
    if (events.lampFollowsDoor) {
        protocol.setGPO(1, !current->getGpi2State());
    }
}

void LLRPM_Dispatcher::queryGPIStates(const std::shared_ptr<INTERFACES::IContext>& asker) {
    // Matched by its own MessageID, as every answer that reacts for a context is: a query
    // the reader refuses or whose answer is lost leaves the answers to later ones theirs.
    std::unique_ptr<LLRP::CMessage> query(LLRP_Subsystem::makeGetGPIStates());
    // Named before it is queued: the answer may come back before the call returns.
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        expectAnswer(query->getMessageID(), {RequestPurpose::GpiQuery, asker, false});
    }
    protocol.send(query.release());
}

bool LLRPM_Dispatcher::takeGpiQuery(const LLRP::CMessage& message, std::weak_ptr<INTERFACES::IContext>& asker,
                                    RequestPurpose& purpose) {
    std::lock_guard<std::mutex> lock(stateMutex);
    const auto it = pendingRequests.find(message.getMessageID());
    if (it == pendingRequests.end() ||
        (it->second.purpose != RequestPurpose::GpiQuery && it->second.purpose != RequestPurpose::InputsBeforeChange &&
         it->second.purpose != RequestPurpose::InputsAfterChange)) {
        return false;
    }
    purpose = it->second.purpose;
    asker = it->second.context;
    pendingRequests.erase(it);
    return true;
}

std::shared_ptr<INTERFACES::IContext> LLRPM_Dispatcher::askerInForce(
    const std::weak_ptr<INTERFACES::IContext>& asker) const {
    std::shared_ptr<INTERFACES::IContext> requester = asker.lock();
    std::lock_guard<std::mutex> lock(stateMutex);
    return requester && requester == context ? requester : nullptr;
}

void LLRPM_Dispatcher::forwardCapabilities(const std::shared_ptr<INTERFACES::IContext>& current,
                                           const std::shared_ptr<GLOBAL::ContextCapabilities>& caps) {
    if (current && caps && current->isStateInit()) {
        sendToReaderManager(caps);
    }
}

void LLRPM_Dispatcher::updateGPIStates(const LLRP::CMessage& message, INTERFACES::IContext& current) {
    const auto& answer = static_cast<const LLRP::CGET_READER_CONFIG_RESPONSE&>(message);
    for (const LLRP::CGPIPortCurrentState& gpi : answer.GPIPortCurrentState) {
        // A level the reader cannot say (Unknown) leaves the one last known.
        if (gpi.State != 0 && gpi.State != 1) continue;
        const bool high = gpi.State == 1;
        switch (gpi.GPIPortNum) {
            case 1: current.setGpi1State(high); break;
            case 2: current.setGpi2State(high); break;
            case 3: current.setGpi3State(high); break;
            case 4: current.setGpi4State(high); break;
            default: break;
        }
    }
}

}  // namespace LLRPM_Subsystem
