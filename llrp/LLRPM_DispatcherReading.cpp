// LLRP manager: configuring the reader for a mode, starting and stopping reading, the
// reactions to the reader's ROSpec start and end, and the status markers.

#include <chrono>
#include <vector>

#include "core/CommandsDM.h"
#include "core/Logger.h"
#include "core/ReadingWindow.h"
#include "core/Response.h"
#include "llrp/LLRPM_ContextAccess.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "modes/ContextUHFPortalPlus.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/OperationMode.h"

namespace LLRPM_Subsystem {

using LLRP_Subsystem::LLRPProtocol;

namespace {

struct GPOWrite {
    int port;
    bool level;
};

struct GPIDebounce {
    int port;
    int debounceMs;
};

// When a step of a fixed set-up is sent.
enum class Gate {
    Always,
    FullSetUp,         // toggle_session off, or the context's first start still ahead
    NoHub,             // no antenna hub listed
    NoHubAndFullSetUp,
};

using ConfigureEntry = bool (LLRPProtocol::*)(const std::shared_ptr<INTERFACES::IContext>&,
                                               const std::shared_ptr<GLOBAL::ContextCapabilities>&);

// How a mode prepares the reader before its ROSpec is added and enabled.
//   Settings-driven modes (Expert, Tabletop, Arch, ROF): GPO items, ROSpec events, then
//   the GPI query and enabling for status messages, and (withTriggerGPIs) the start and
//   stop trigger inputs with the debounce of the start/stop settings.
//   Fixed modes: a fixed list of debounced inputs and output levels.
struct SetupRule {
    int mode;
    unsigned rospecId;
    ConfigureEntry configure;
    bool settingsDriven;
    bool withTriggerGPIs;  // settings-driven only
    bool gpoItems;         // fixed only: apply the GPO items first
    Gate eventsGate;       // fixed only
    Gate setUpGate;        // fixed only: the GPI query, the inputs and the outputs
    bool queryFirst;       // fixed only: the GPI query precedes the events message
    std::vector<GPIDebounce> inputs;
    int networkStatusPort;  // 0: none
    std::vector<GPOWrite> outputs;
};

// What a mode's start and stop commands send besides START_ROSPEC and STOP_ROSPEC.
struct ReadingRule {
    int mode;
    unsigned rospecId;
    std::vector<GPOWrite> beforeStart;
    std::vector<GPOWrite> afterStart;
    bool clearsFirstStart;
    std::vector<GPOWrite> afterStop;
};

const std::vector<SetupRule>& setupRules();
const std::vector<ReadingRule>& readingRules();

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

void LLRPM_Dispatcher::configureMode(int operationMode) {
    const SetupRule* rule = nullptr;
    for (const SetupRule& r : setupRules()) {
        if (r.mode == operationMode) rule = &r;
    }
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    std::shared_ptr<GLOBAL::ContextCapabilities> caps = getCapabilitiesObject();
    if (rule == nullptr || !current) {
        return;
    }
    auto rfid = current->getRFIDSettings();
    auto startStop = startStopOf(current);
    auto output = current->getDataOutputSettings();
    const bool noHub = !rfid || rfid->getHubs().empty();
    const bool fullSetUp = !toggleSessionOf(current) || current->isFirstStart();
    const bool gpiStatus = output && output->getEnableGpiStatusMessage();
    auto passes = [&](Gate gate) {
        switch (gate) {
            case Gate::Always: return true;
            case Gate::FullSetUp: return fullSetUp;
            case Gate::NoHub: return noHub;
            case Gate::NoHubAndFullSetUp: return noHub && fullSetUp;
        }
        return false;
    };

    if (rule->settingsDriven) {
        applyGPOSettings();
        protocol.enableROSpecEvents();
        if (noHub) {
            if (gpiStatus) {
                protocol.getGPIStates();
                std::vector<int> ports;
                for (int port = 1; caps && port <= caps->getNumGpis(); ++port) ports.push_back(port);
                protocol.enableGPIs(ports);
            }
            if (rule->withTriggerGPIs && startStop && startStop->getStartCondition() == 3) {
                protocol.configureGPI(startStop->getStartGpiPort(), startStop->getStartGpiDebounce());
            }
        }
        if (rule->withTriggerGPIs && startStop && startStop->getStopCondition1() == 2) {
            protocol.configureGPI(startStop->getStopGpiPort(), startStop->getStopGpiDebounce());
        }
    } else {
        if (rule->gpoItems) {
            applyGPOSettings();
        }
        const bool setUp = passes(rule->setUpGate);
        if (rule->queryFirst) {
            if (setUp) {
                protocol.getGPIStates();
                protocol.enableROSpecEvents();
            }
        } else {
            if (passes(rule->eventsGate)) protocol.enableROSpecEvents();
            if (setUp) protocol.getGPIStates();
        }
        if (setUp) {
            for (const GPIDebounce& input : rule->inputs) protocol.configureGPI(input.port, input.debounceMs);
            if (rule->networkStatusPort != 0) protocol.setGPONetworkStatus(true, rule->networkStatusPort);
            for (const GPOWrite& output : rule->outputs) protocol.setGPO(output.port, output.level);
        }
    }

    // Named before the ADD_ROSPEC is queued: its answer may come back before the call returns.
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        rospecRequester = current;
    }
    // A refused ROSpec was logged by the builder; there is nothing to enable then, and no
    // answer to wait for.
    if (!(protocol.*(rule->configure))(current, caps)) {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (rospecRequester.lock() == current) {
            rospecRequester.reset();
        }
        return;
    }
    protocol.enableROSpec(rule->rospecId);
    // ROF with an immediate start: the reader reads at once, so the acquisition opens now.
    if (operationMode == GLOBAL::ROF && startStop && startStop->getStartCondition() == 1) {
        sendToDataProcessing(std::make_shared<GLOBAL::CommandStartReading>());
    }
}

namespace {

const std::vector<SetupRule>& setupRules() {
    using G = Gate;
    static const std::vector<SetupRule> rules = {
        {GLOBAL::EXPERT, LLRP_Subsystem::ROSPEC_ID_EXPERT, &LLRPProtocol::configureExpert, true, true, false,
         G::Always, G::Always, false, {}, 0, {}},
        {GLOBAL::UHF_ARCH, LLRP_Subsystem::ROSPEC_ID_ARCH, &LLRPProtocol::configureArch, true, true, false,
         G::Always, G::Always, false, {}, 0, {}},
        {GLOBAL::ROF, LLRP_Subsystem::ROSPEC_ID_ROF, &LLRPProtocol::configureRof, true, true, false, G::Always,
         G::Always, false, {}, 0, {}},
        {GLOBAL::TABLETOP, LLRP_Subsystem::ROSPEC_ID_TABLETOP, &LLRPProtocol::configureTabletop, true, false,
         false, G::Always, G::Always, false, {}, 0, {}},
        {GLOBAL::UHF_LITE_CAB, LLRP_Subsystem::ROSPEC_ID_LITECAB, &LLRPProtocol::configureLiteCab, false, false,
         false, G::FullSetUp, G::FullSetUp, true, {{1, 80}, {2, 80}}, 0, {{2, true}}},
        {GLOBAL::UHF_CAB, LLRP_Subsystem::ROSPEC_ID_CAB, &LLRPProtocol::configureCab, false, false, false,
         G::FullSetUp, G::FullSetUp, true, {{1, 80}, {2, 80}}, 0, {{2, true}}},
        {GLOBAL::UHF_PORTAL, LLRP_Subsystem::ROSPEC_ID_PORTAL, &LLRPProtocol::configurePortal, false, false,
         false, G::Always, G::NoHub, false, {{1, 100}}, 0, {{1, false}, {2, true}}},
        {GLOBAL::UHF_PORTAL_201, LLRP_Subsystem::ROSPEC_ID_PORTAL201, &LLRPProtocol::configurePortal201, false,
         false, false, G::Always, G::NoHubAndFullSetUp, false, {{1, 100}}, 0, {{1, false}, {2, true}}},
        {GLOBAL::UHF_PORTAL_PLUS, LLRP_Subsystem::ROSPEC_ID_PORTALPLUS, &LLRPProtocol::configurePortalPlus, false,
         false, false, G::FullSetUp, G::FullSetUp, true, {{1, 200}, {2, 200}, {4, 20}}, 4,
         {{1, true}, {2, false}, {3, true}}},
        {GLOBAL::TUNNEL2, LLRP_Subsystem::ROSPEC_ID_TUNNEL2, &LLRPProtocol::configureTunnel2, false, false, true,
         G::Always, G::Always, false, {{1, 180}, {2, 20}}, 0, {}},
    };
    return rules;
}

}  // namespace

// ---- start and stop -------------------------------------------------------------------------

namespace {

const std::vector<ReadingRule>& readingRules() {
    static const std::vector<ReadingRule> rules = {
        {GLOBAL::EXPERT, LLRP_Subsystem::ROSPEC_ID_EXPERT, {}, {}, false, {}},
        {GLOBAL::UHF_LITE_CAB, LLRP_Subsystem::ROSPEC_ID_LITECAB, {{2, false}}, {}, true, {}},
        {GLOBAL::UHF_CAB, LLRP_Subsystem::ROSPEC_ID_CAB, {}, {}, true, {}},
        {GLOBAL::UHF_PORTAL, LLRP_Subsystem::ROSPEC_ID_PORTAL, {{1, true}, {2, false}}, {}, false, {}},
        {GLOBAL::UHF_PORTAL_201, LLRP_Subsystem::ROSPEC_ID_PORTAL201, {{1, true}, {2, false}}, {}, false, {}},
        {GLOBAL::UHF_PORTAL_PLUS, LLRP_Subsystem::ROSPEC_ID_PORTALPLUS, {}, {{1, false}, {2, false}}, true,
         {{1, true}, {2, false}}},
        {GLOBAL::TABLETOP, LLRP_Subsystem::ROSPEC_ID_TABLETOP, {}, {}, false, {}},
        {GLOBAL::UHF_ARCH, LLRP_Subsystem::ROSPEC_ID_ARCH, {}, {}, false, {}},
        {GLOBAL::ROF, LLRP_Subsystem::ROSPEC_ID_ROF, {}, {}, false, {}},
        {GLOBAL::TUNNEL2, LLRP_Subsystem::ROSPEC_ID_TUNNEL2, {}, {}, false, {}},
    };
    return rules;
}

}  // namespace

void LLRPM_Dispatcher::startReadingMode(int operationMode) {
    const ReadingRule* rule = nullptr;
    for (const ReadingRule& r : readingRules()) {
        if (r.mode == operationMode) rule = &r;
    }
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (rule == nullptr || !current) {
        return;
    }
    if (operationMode == GLOBAL::UHF_PORTAL_PLUS && communicationErrorFlag.load()) {
        return;
    }
    // The Cab waits for its door sensor (GPI 1); without it only the lamp comes on.
    if (operationMode == GLOBAL::UHF_CAB && !current->getGpi1State()) {
        protocol.setGPO(1, true);
        return;
    }
    for (const GPOWrite& write : rule->beforeStart) protocol.setGPO(write.port, write.level);
    protocol.startROSpec(rule->rospecId);
    if (rule->clearsFirstStart) current->setFirstStart(false);
    for (const GPOWrite& write : rule->afterStart) protocol.setGPO(write.port, write.level);
}

void LLRPM_Dispatcher::stopReadingMode(int operationMode) {
    const ReadingRule* rule = nullptr;
    for (const ReadingRule& r : readingRules()) {
        if (r.mode == operationMode) rule = &r;
    }
    if (rule == nullptr || !getContext()) {
        return;
    }
    protocol.stopROSpec(rule->rospecId);
    for (const GPOWrite& write : rule->afterStop) protocol.setGPO(write.port, write.level);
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
        const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                        std::chrono::system_clock::now().time_since_epoch())
                                                        .count());
        sendToDataProcessing(std::make_shared<GLOBAL::CommandRofStopCli>(now));
    }
}

void LLRPM_Dispatcher::deleteAllRospecs() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (!toggleSessionOf(current)) {
        protocol.resetToFactoryDefault();
    }
    protocol.deleteAllROSpecs();
    sendMarker("<STOP>", 0);
}

// ---- reactions to the reader ----------------------------------------------------------------

void LLRPM_Dispatcher::handleStartOfROSpec() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (!current) {
        return;
    }
    current->readingStarted();
    const int mode = current->getOperationMode();
    // ROF with an immediate start opened its acquisition when it was configured.
    if (mode != GLOBAL::UHF_PORTAL_PLUS && !(mode == GLOBAL::ROF && startConditionOf(current) == 1)) {
        sendToDataProcessing(std::make_shared<GLOBAL::CommandStartReading>());
    }
    switch (mode) {
        case GLOBAL::UHF_LITE_CAB:
        case GLOBAL::UHF_CAB:
        case GLOBAL::UHF_PORTAL:
            protocol.setGPO(1, true);
            protocol.setGPO(2, false);
            break;
        case GLOBAL::EXPERT:
        case GLOBAL::TABLETOP:
        case GLOBAL::UHF_ARCH:
            applyGPOSettings();
            break;
        case GLOBAL::UHF_PORTAL_PLUS:
            // A ROSpec restarted inside a running crossing continues its window.
            if (windowClosed.load()) {
                sendToDataProcessing(std::make_shared<GLOBAL::CommandStartReading>());
                auto* portal = dynamic_cast<GLOBAL::ContextUHFPortalPlus*>(current.get());
                const bool sideA = portal != nullptr && portal->getPortalSide() == 1;
                sendMarker(std::string("<SIDE_") + (sideA ? "A>" : "B>"), 1);
                windowClosed.store(false);
                GLOBAL::log(sideA ? "Portal+ direction A->B" : "Portal+ direction B->A", GLOBAL::INFO);
            }
            break;
        default:
            break;
    }
    auto filter = current->getDataFilterSettings();
    if (filter && filter->getLockCodeMode() == 2) {
        GLOBAL::readingWindowCounter.fetch_add(1);
    }
}

void LLRPM_Dispatcher::handleEndOfROSpec(std::uint64_t timestamp) {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (!current || current->isStateInit()) {
        return;
    }
    current->readingStopped();
    const int mode = current->getOperationMode();
    if (mode != GLOBAL::UHF_PORTAL_PLUS) {
        // A LiteCab window that ends while its door (GPI 2) is open is not a valid one.
        if (mode == GLOBAL::UHF_LITE_CAB && !current->getGpi2State()) {
            sendToDataProcessing(std::make_shared<GLOBAL::CommandAbortReading>());
        } else {
            sendToDataProcessing(std::make_shared<GLOBAL::CommandStopReading>());
        }
    }
    switch (mode) {
        case GLOBAL::EXPERT:
        case GLOBAL::TABLETOP:
        case GLOBAL::UHF_ARCH:
            applyGPOSettings();
            break;
        case GLOBAL::UHF_LITE_CAB:
        case GLOBAL::UHF_CAB:
            protocol.setGPO(1, !current->getGpi2State());
            protocol.setGPO(2, true);
            break;
        case GLOBAL::UHF_PORTAL:
        case GLOBAL::UHF_PORTAL_201:
            protocol.setGPO(1, false);
            protocol.setGPO(2, true);
            break;
        case GLOBAL::UHF_PORTAL_PLUS:
            handlePortalPlusEndOfROSpec(timestamp);
            return;
        default:
            break;
    }
    // Alternating the Gen2 session between windows: the reader manager applies the
    // context again, so the ROSpec is rebuilt with the other session.
    if ((mode == GLOBAL::UHF_LITE_CAB || mode == GLOBAL::UHF_CAB || mode == GLOBAL::UHF_PORTAL_201) &&
        !current->isFirstStart() && toggleSessionOf(current)) {
        readerOf(current)->toggleSession();
        sendToReaderManager(current);
    }
}

void LLRPM_Dispatcher::handlePortalPlusEndOfROSpec(std::uint64_t) {
    // The crossing sequence closes the window; without it every ROSpec end closes one.
    windowClosed.store(true);
}

void LLRPM_Dispatcher::handlePortalPlusSensor(int, bool, std::uint64_t) {}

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
