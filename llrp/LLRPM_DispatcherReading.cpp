// LLRP manager: configuring the reader for a mode, starting and stopping reading, the
// reactions to the reader's ROSpec start and end, and the status markers.

#include <vector>

#include "core/CommandsDM.h"
#include "core/Logger.h"
#include "core/ReadingWindow.h"
#include "core/Response.h"
#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPM_ContextAccess.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "llrp/ROSpecFrame.h"
#include "modes/ContextUHFPortalPlus.h"
#include "modes/IContext.h"
#include "modes/ModeTable.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/OperationMode.h"

namespace LLRPM_Subsystem {


namespace {

bool passes(GLOBAL::SetUpGate gate, bool noHub, bool fullSetUp) {
    switch (gate) {
        case GLOBAL::SetUpGate::ALWAYS: return true;
        case GLOBAL::SetUpGate::FULL_SET_UP: return fullSetUp;
        case GLOBAL::SetUpGate::NO_HUB: return noHub;
        case GLOBAL::SetUpGate::NO_HUB_AND_FULL_SET_UP: return noHub && fullSetUp;
    }
    return false;
}

// How the configuration `current` is given starts reading by itself with `rospec`.
INTERFACES::IContext::SelfStart selfStartOf(const LLRP::CROSpec& rospec, INTERFACES::IContext& current) {
    using SelfStart = INTERFACES::IContext::SelfStart;
    if (rospec.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType == LLRP_Subsystem::Value::START_IMMEDIATE) {
        return SelfStart::AT_ENABLING;
    }
    // The first enabling of the ROSpec starts reading when the start/stop settings ask for a
    // start then, unless a change kept the reader as it was.
    const auto rfid = current.getRFIDSettings();
    const auto startStop = rfid ? rfid->getStartStopSettings() : nullptr;
    const bool atFirstEnabling = modeRowOf(&current).events.firstEnableStarts && startStop &&
                                 startStop->getStartCondition() != 1 && startStop->getStartCondition2() == 1 &&
                                 current.isFirstStart() && current.mayStartAtFirstEnable();
    return atFirstEnabling ? SelfStart::AT_FIRST_ENABLING : SelfStart::NONE;
}

}  // namespace

// ---- configuration --------------------------------------------------------------------------

void LLRPM_Dispatcher::configureExpert() { configureMode(GLOBAL::EXPERT); }
void LLRPM_Dispatcher::configureLiteCab() { configureMode(GLOBAL::UHF_LITE_CAB); }
void LLRPM_Dispatcher::configureCab() { configureMode(GLOBAL::UHF_CAB); }
void LLRPM_Dispatcher::configurePortal() { configureMode(GLOBAL::UHF_PORTAL); }
void LLRPM_Dispatcher::configurePortal201() { configureMode(GLOBAL::UHF_PORTAL_201); }
void LLRPM_Dispatcher::configurePortalPlus() { configureMode(GLOBAL::UHF_PORTAL_PLUS); }
void LLRPM_Dispatcher::configureTabletop() { configureMode(GLOBAL::TABLETOP); }
void LLRPM_Dispatcher::configureArch() { configureMode(GLOBAL::UHF_ARCH); }
void LLRPM_Dispatcher::configureRof() { configureMode(GLOBAL::ROF); }
void LLRPM_Dispatcher::configureTunnel2() { configureMode(GLOBAL::TUNNEL2); }

// How a mode prepares the reader is its row's set-up (ModeTable.h).
void LLRPM_Dispatcher::configureMode(int operationMode, bool resumeReading) {
    std::lock_guard<std::mutex> queueing(configureMutex);
    const GLOBAL::ModeRow* row = GLOBAL::findModeRow(operationMode);
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    std::shared_ptr<GLOBAL::ContextCapabilities> caps = getCapabilitiesObject();
    if (row == nullptr || row->setUp.kind == GLOBAL::ReaderSetUpKind::NONE || !current) {
        return;
    }
    const GLOBAL::ReaderSetUp& setUp = row->setUp;
    auto rfid = current->getRFIDSettings();
    auto startStop = startStopOf(current);
    auto output = current->getDataOutputSettings();
    const bool noHub = !rfid || rfid->getHubs().empty();
    // A session change at a window end re-adds the ROSpec alone (toggleSessionAtWindowEnd);
    // every configuration that comes here sets the reader up in full.
    const bool fullSetUp = true;
    const bool gpiStatus = output && output->getEnableGpiStatusMessage();

    if (setUp.kind == GLOBAL::ReaderSetUpKind::FROM_SETTINGS) {
        applyGPOSettings();
        protocol.enableROSpecEvents();
        if (noHub) {
            if (gpiStatus) {
                queryGPIStates(current);
                std::vector<int> ports;
                for (int port = 1; caps && port <= caps->getNumGpis(); ++port) ports.push_back(port);
                protocol.enableGPIs(ports);
            }
            if (setUp.withTriggerGpis && startStop && startStop->getStartCondition() == 3) {
                protocol.configureGPI(startStop->getStartGpiPort(), startStop->getStartGpiDebounce());
            }
        }
        if (setUp.withTriggerGpis && startStop && startStop->getStopCondition1() == 2) {
            protocol.configureGPI(startStop->getStopGpiPort(), startStop->getStopGpiDebounce());
        }
    } else {
        if (setUp.gpoItems) {
            applyGPOSettings();
        }
        const bool fullyUp = passes(setUp.setUpGate, noHub, fullSetUp);
        if (setUp.queryFirst) {
            if (fullyUp) {
                queryGPIStates(current);
                protocol.enableROSpecEvents();
            }
        } else {
            if (passes(setUp.eventsGate, noHub, fullSetUp)) protocol.enableROSpecEvents();
            if (fullyUp) queryGPIStates(current);
        }
        if (fullyUp) {
            for (const GLOBAL::GpiDebounce& input : setUp.inputs) protocol.configureGPI(input.port, input.debounceMs);
            if (setUp.networkStatusPort != 0) protocol.setGPONetworkStatus(true, setUp.networkStatusPort);
            // The set-up's levels are the mode's idle (ready) ones: a reader whose reading goes on
            // through the change keeps showing that it reads (a ZAV portal is not ready while a
            // person is in it).
            if (!current->isReadingAsSaid()) {
                // Nor is it ready while a communication error stands: a change is no clearance.
                std::lock_guard<std::recursive_mutex> shown(communicationShowMutex);
                const bool errorShown = communicationErrorFlag.load() && !row->events.onCommunicationError.empty();
                for (const GLOBAL::GpoLevel& level : errorShown ? row->events.onCommunicationError : setUp.outputs) {
                    protocol.setGPO(level.port, level.level);
                }
            }
        }
    }

    if (!replaceROSpec(operationMode, current, caps, RequestPurpose::AddROSpec, resumeReading)) {
        return;
    }
    // An immediate start: the reader reads at once, so the acquisition opens now.
    if (setUp.immediateStartRunsAcquisition && startStop && startStop->getStartCondition() == 1) {
        sendToDataProcessing(std::make_shared<GLOBAL::CommandStartReading>());
    }
}

bool LLRPM_Dispatcher::replaceROSpec(int operationMode, const std::shared_ptr<INTERFACES::IContext>& current,
                                     const std::shared_ptr<GLOBAL::ContextCapabilities>& caps,
                                     RequestPurpose addPurpose, bool resumeReading) {
    // A refused ROSpec was logged by the builder; there is nothing to add or enable then,
    // and no answer to wait for.
    std::unique_ptr<LLRP::CADD_ROSPEC> add = protocol.buildAddROSpec(operationMode, current, caps);
    if (!add) {
        return false;
    }
    // A change keeps an idle reader idle: its immediate start waits for a start command
    // until reading is next started. Not where no command starts it (Tabletop, Tunnel2), nor
    // in ROF, which then reads for the whole configuration and ends only its acquisition.
    const GLOBAL::ModeRow& row = modeRowOf(current.get());
    auto& startTrigger = add->ROSpec.ROBoundarySpec.ROSpecStartTrigger;
    if (current->keepsIdle() && startTrigger.ROSpecStartTriggerType == LLRP_Subsystem::Value::START_IMMEDIATE &&
        row.managerStartStop != GLOBAL::ManagerStartStop::IGNORED && !row.setUp.immediateStartRunsAcquisition) {
        startTrigger = LLRP::CROSpecStartTrigger{};
    }
    if (addPurpose == RequestPurpose::AddROSpec) {
        keepWindowEnd(add->ROSpec, *current);
        // Noted before the ROSpec goes: its answers may come before the call returns.
        current->noteSelfStart(selfStartOf(add->ROSpec, *current));
    }
    noteRospecTriggers(add->ROSpec);
    // The reader may still hold this ROSpec (from the previous run of the program, or from
    // before the link was lost): a second ADD_ROSPEC of the same ID would be refused.
    const unsigned rospecId = LLRP_Subsystem::rospecIdOf(operationMode);
    std::unique_ptr<LLRP::CMessage> clear(LLRP_Subsystem::makeDeleteROSpec(rospecId));
    std::unique_ptr<LLRP::CMessage> enable(LLRP_Subsystem::makeEnableROSpec(rospecId));
    // Named before anything is queued: the answers may come back before the call returns.
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        expectAnswer(clear->getMessageID(), {RequestPurpose::ClearROSpec, current, false});
        expectAnswer(add->getMessageID(), {addPurpose, current, resumeReading});
        expectAnswer(enable->getMessageID(), {RequestPurpose::EnableROSpec, current, false});
    }
    // One after the other with nothing between: the reader may answer the ADD_ROSPEC before
    // the ENABLE_ROSPEC is queued, and the start that answer sends (reading that goes on
    // through a change) must reach the reader after the enabling, or the reader refuses it
    // and stays idle.
    std::vector<std::unique_ptr<LLRP::CMessage>> together;
    together.push_back(std::move(clear));
    together.push_back(std::move(add));
    together.push_back(std::move(enable));
    protocol.sendTogether(std::move(together));
    return true;
}

void LLRPM_Dispatcher::toggleSessionAtWindowEnd(const std::shared_ptr<INTERFACES::IContext>& current) {
    // Only the ROSpec changes: the configuration in force, its saved files, the data chain
    // (lock codes), the window counter and any standing error are the same as before. The
    // session toggled to is kept beside the configuration, which still says the one set.
    current->toggleSessionInUse();
    replaceROSpec(current->getOperationMode(), current, getCapabilitiesObject(), RequestPurpose::SessionROSpec,
                  false);
}

// ---- start and stop -------------------------------------------------------------------------

void LLRPM_Dispatcher::startReadingMode(int operationMode) {
    const GLOBAL::ModeRow* row = GLOBAL::findModeRow(operationMode);
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (row == nullptr || row->rospec == GLOBAL::RospecKind::NONE || !current) {
        return;
    }
    const GLOBAL::ReaderReading& reading = row->reading;
    if (reading.startBlockedByCommunicationError && communicationErrorFlag.load()) {
        return;
    }
    if (reading.startNeedsGpi1 && !current->getGpi1State()) {
        protocol.setGPO(1, true);
        return;
    }
    for (const GLOBAL::GpoLevel& level : reading.beforeStart) protocol.setGPO(level.port, level.level);
    protocol.startROSpec(LLRP_Subsystem::rospecIdOf(operationMode));
    if (reading.startClearsFirstStart) current->setFirstStart(false);
    for (const GLOBAL::GpoLevel& level : reading.afterStart) protocol.setGPO(level.port, level.level);
}

void LLRPM_Dispatcher::stopReadingMode(int operationMode) {
    // A stop asked for ends any resumption still waiting for the reader.
    forgetResumption();
    const GLOBAL::ModeRow* row = GLOBAL::findModeRow(operationMode);
    if (row == nullptr || row->rospec == GLOBAL::RospecKind::NONE || !getContext()) {
        return;
    }
    protocol.stopROSpec(LLRP_Subsystem::rospecIdOf(operationMode));
    for (const GLOBAL::GpoLevel& level : row->reading.afterStop) protocol.setGPO(level.port, level.level);
}

void LLRPM_Dispatcher::startReadingExpert() { startReadingMode(GLOBAL::EXPERT); }
void LLRPM_Dispatcher::stopReadingExpert() { stopReadingMode(GLOBAL::EXPERT); }
void LLRPM_Dispatcher::startReadingLiteCab() { startReadingMode(GLOBAL::UHF_LITE_CAB); }
void LLRPM_Dispatcher::stopReadingLiteCab() { stopReadingMode(GLOBAL::UHF_LITE_CAB); }
void LLRPM_Dispatcher::startReadingCab() { startReadingMode(GLOBAL::UHF_CAB); }
void LLRPM_Dispatcher::stopReadingCab() { stopReadingMode(GLOBAL::UHF_CAB); }
void LLRPM_Dispatcher::startReadingPortal() { startReadingMode(GLOBAL::UHF_PORTAL); }
void LLRPM_Dispatcher::stopReadingPortal() { stopReadingMode(GLOBAL::UHF_PORTAL); }
void LLRPM_Dispatcher::startReadingPortal201() { startReadingMode(GLOBAL::UHF_PORTAL_201); }
void LLRPM_Dispatcher::stopReadingPortal201() { stopReadingMode(GLOBAL::UHF_PORTAL_201); }
void LLRPM_Dispatcher::startReadingPortalPlus() { startReadingMode(GLOBAL::UHF_PORTAL_PLUS); }
void LLRPM_Dispatcher::stopReadingPortalPlus() { stopReadingMode(GLOBAL::UHF_PORTAL_PLUS); }
void LLRPM_Dispatcher::startReadingTabletop() { startReadingMode(GLOBAL::TABLETOP); }
void LLRPM_Dispatcher::stopReadingTabletop() { stopReadingMode(GLOBAL::TABLETOP); }
void LLRPM_Dispatcher::startReadingArch() { startReadingMode(GLOBAL::UHF_ARCH); }
void LLRPM_Dispatcher::stopReadingArch() { stopReadingMode(GLOBAL::UHF_ARCH); }
void LLRPM_Dispatcher::startReadingRof() { startReadingMode(GLOBAL::ROF); }
void LLRPM_Dispatcher::startReadingTunnel2() { startReadingMode(GLOBAL::TUNNEL2); }
void LLRPM_Dispatcher::stopReadingTunnel2() { stopReadingMode(GLOBAL::TUNNEL2); }

void LLRPM_Dispatcher::stopReadingRof() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (!current) {
        return;
    }
    // With an immediate start the ROSpec runs for the whole configuration; only the
    // acquisition in data processing ends.
    if (startConditionOf(current) != 1) {
        protocol.stopROSpec(LLRP_Subsystem::ROSPEC_ID_ROF);
    }
    if (stopCondition1Of(current) == 0) {
        sendToDataProcessing(std::make_shared<GLOBAL::CommandRofStopCli>(nowMicros()));
    }
}

void LLRPM_Dispatcher::deleteAllRospecs() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    // A configuration with a ROSpec goes: the change under way holds the inputs' edges. Disabled
    // clearing the reader lets none go.
    if (current && modeRowOf(current.get()).rospec != GLOBAL::RospecKind::NONE) {
        beginChange();
    }
    if (!toggleSessionOf(current)) {
        protocol.resetToFactoryDefault();
    }
    protocol.deleteAllROSpecs();
    // The window under way ends with the configuration, unless its reading is handed on to
    // the next one: then it goes on, and nothing says it stopped. Data processing closes
    // it, so its "<STOP>" follows its "<START>" and a later start opens a new one.
    if (!current || !current->handsReadingOn()) {
        // ROF's window is its acquisition, which the reader's end leaves open: it ends here
        // as a stop command ends it, so its analysis runs and its "<STOP>" is said, once, and
        // no acquisition opens after it until the next configuration starts reading.
        if (current && modeRowOf(current.get()).dataProcessing.stage == GLOBAL::ModeStage::ROF) {
            sendToDataProcessing(std::make_shared<GLOBAL::CommandRofEnd>(nowMicros()));
        }
        sendToDataProcessing(std::make_shared<GLOBAL::CommandStopReading>());
        // A crossing cut short so is over: the next one opens a window of its own.
        windowClosed.store(true);
    }
}

// ---- reactions to the reader ----------------------------------------------------------------

void LLRPM_Dispatcher::handleStartOfROSpec() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (!current) {
        return;
    }
    // A start the reader reports while a change is configured is that of the ROSpec the
    // change removes (a start that went out just before it): the reader ends it with the
    // removal, and it opens no window. The new configuration's own starts follow the answer
    // to its ROSpec, which ends Configure.
    if (current->isStateConfigure()) {
        GLOBAL::log("LLRP: start of the ROSpec a change removes, no window opened", GLOBAL::DEBUG);
        return;
    }
    // Before the context reads: whether this start continues a window over a change.
    const bool opensWindow = noteWindowStart(*current);
    current->readingStarted();
    const GLOBAL::ModeRow& row = modeRowOf(current.get());
    const GLOBAL::ReaderEvents& events = row.events;
    // An immediate start opened its acquisition when it was configured.
    if (!events.crossingOwnsWindow &&
        !(row.setUp.immediateStartRunsAcquisition && startConditionOf(current) == 1)) {
        sendToDataProcessing(std::make_shared<GLOBAL::CommandStartReading>());
    }
    for (const GLOBAL::GpoLevel& level : events.atRospecStart) protocol.setGPO(level.port, level.level);
    if (events.gpoItemsAtRospecEvents) {
        applyGPOSettings();
    }
    // A ROSpec restarted inside a running crossing continues its window.
    if (events.crossingOwnsWindow && windowClosed.load()) {
        sendToDataProcessing(std::make_shared<GLOBAL::CommandStartReading>());
        auto* portal = dynamic_cast<GLOBAL::ContextUHFPortalPlus*>(current.get());
        const bool sideA = portal != nullptr && portal->getPortalSide() == 1;
        sendMarker(std::string("<SIDE_") + (sideA ? "A>" : "B>"), 1);
        windowClosed.store(false);
        GLOBAL::log(sideA ? "Portal+ direction A->B" : "Portal+ direction B->A", GLOBAL::INFO);
    }
    // Lock codes by window count windows, not ROSpec runs: a window carried over a change
    // is one.
    auto filter = current->getDataFilterSettings();
    if (opensWindow && filter && filter->getLockCodeMode() == 2) {
        GLOBAL::readingWindowCounter.fetch_add(1);
    }
    // A window continued over a change whose end passed before the reader started it.
    stopWindowAtItsEndIfDue();
}

void LLRPM_Dispatcher::handleEndOfROSpec(std::uint64_t timestamp) {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (!current) {
        return;
    }
    // The crossing decides in order with its edges, on its own thread.
    if (modeRowOf(current.get()).events.crossingOwnsWindow) {
        queueCrossingStep(current, [this, current, timestamp] { applyEndOfROSpec(current, timestamp); });
        return;
    }
    applyEndOfROSpec(current, timestamp);
}

void LLRPM_Dispatcher::applyEndOfROSpec(const std::shared_ptr<INTERFACES::IContext>& current,
                                        std::uint64_t timestamp) {
    if (current->isStateInit()) {
        return;
    }
    const GLOBAL::ReaderEvents& events = modeRowOf(current.get()).events;
    // The crossing decides whether its reading goes on, and ends the context's reading
    // when it does not.
    if (events.crossingOwnsWindow) {
        handlePortalPlusEndOfROSpec(timestamp);
        return;
    }
    noteWindowEnd(*current);
    current->readingStopped();
    // A window that ends while its door (GPI 2) is open is not a valid one.
    if (events.windowNeedsGpi2 && !current->getGpi2State()) {
        sendToDataProcessing(std::make_shared<GLOBAL::CommandAbortReading>());
    } else {
        sendToDataProcessing(std::make_shared<GLOBAL::CommandStopReading>());
    }
    if (events.gpoItemsAtRospecEvents) {
        applyGPOSettings();
    }
    if (events.lampFollowsDoor) {
        protocol.setGPO(1, !current->getGpi2State());
    }
    for (const GLOBAL::GpoLevel& level : events.atRospecEnd) protocol.setGPO(level.port, level.level);
    // Alternating the Gen2 session between windows: the ROSpec is rebuilt with the other
    // session.
    if (events.togglesSession && !current->isFirstStart() && toggleSessionOf(current)) {
        toggleSessionAtWindowEnd(current);
    }
}

// ---- markers --------------------------------------------------------------------------------

void LLRPM_Dispatcher::sendMarker(std::string text, int markerType) {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    auto output = current ? current->getDataOutputSettings() : nullptr;
    if (!output) {
        return;
    }
    std::string full = std::move(text) + output->getNewLineString(output->getNewLine());
    if ((markerType == 1 && output->getEnableReadingActivityMessage()) ||
        (markerType == 2 && output->getEnableGpiStatusMessage())) {
        send(std::make_shared<GLOBAL::ResponseLogger>(full), 0, true);
    }
    sendToDataProcessing(std::make_shared<GLOBAL::ResponseStatus>(std::move(full)));
}

void LLRPM_Dispatcher::sendGPIMarker() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    auto output = current ? current->getDataOutputSettings() : nullptr;
    if (!output || !output->getEnableGpiStatusMessage()) {
        return;
    }
    std::string text = "<GPI";
    text += current->getGpi1State() ? '1' : '0';
    text += current->getGpi2State() ? '1' : '0';
    text += current->getGpi3State() ? '1' : '0';
    text += current->getGpi4State() ? '1' : '0';
    text += '>';
    sendMarker(std::move(text), 2);
}

}  // namespace LLRPM_Subsystem
