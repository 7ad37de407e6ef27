#include "modes/ModeTable.h"

#include <initializer_list>
#include <memory>

#include "core/CommandsLLRPM.h"
#include "modes/ContextDisabled.h"
#include "modes/ContextExpert.h"
#include "modes/ContextROF.h"
#include "modes/ContextTabletop.h"
#include "modes/ContextTunnel2.h"
#include "modes/ContextUHFArch.h"
#include "modes/ContextUHFCab.h"
#include "modes/ContextUHFLiteCab.h"
#include "modes/ContextUHFPortal.h"
#include "modes/ContextUHFPortal201.h"
#include "modes/ContextUHFPortalPlus.h"
#include "settings/IConfigurationService.h"
#include "settings/IRFIDSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/IUHFSettings.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

const char* const PORTAL201_READER_NAME = "Portal201";

namespace {

template <typename Command>
std::shared_ptr<INTERFACES::ICommand> make() {
    return std::make_shared<Command>();
}

template <class Context>
ContextMakers makersOf() {
    ContextMakers makers;
    makers.withDefaults = [](std::shared_ptr<INTERFACES::IConfigurationService> service)
        -> std::shared_ptr<INTERFACES::IContext> { return std::make_shared<Context>(std::move(service)); };
    makers.convertedFrom = [](const INTERFACES::IContext& other) -> std::shared_ptr<INTERFACES::IContext> {
        return std::make_shared<Context>(other);
    };
    return makers;
}

// ---- document layouts ---------------------------------------------------------------------
// The cabinet modes load a combo section only when one has been set on them and never
// write one; the portal modes have no combo and no GPO section.

constexpr bool Y = true;
constexpr bool N = false;

//                             RFID  filter output combo GPO  system
const DocumentLayout ALL_SECTIONS{{Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y, Y, Y}};
const DocumentLayout CABINET_SECTIONS{{Y, Y, Y, N, N, Y}, {Y, Y, Y, Y, N, Y}};
const DocumentLayout PORTAL_SECTIONS{{Y, Y, Y, N, N, Y}, {Y, Y, Y, N, N, Y}};
const DocumentLayout GPO_SECTIONS{{Y, Y, Y, N, Y, Y}, {Y, Y, Y, N, Y, Y}};

// ---- context rules ------------------------------------------------------------------------

// Expert, ROF, Tunnel2 and Tabletop start every conversion from the mode's own RFID
// defaults and keep the rest of the configuration.
ContextModeRules freshRfidRules() {
    ContextModeRules r;
    r.defaultsUhf = PartRule::DROP;
    r.convertRfid = PartRule::RENEW;
    r.convertUhf = PartRule::DROP;
    r.convertMixedPopulation = PartRule::ENSURE;
    r.convertCombo = PartRule::ENSURE;
    r.convertGpo = PartRule::ENSURE;
    r.clearCodemaskAntennas = true;
    r.convertTagReport = TagReportRule::ZERO_TO_ONE;
    r.convertPeakFilterOff = true;
    r.adaptOnAssignment = true;
    return r;
}

// The reader-driven modes keep the antennas, triggers and UHF values of the context they
// come from and force the reader values their ROSpec relies on.
ContextModeRules readerModeRules(int session, int populationEstimate) {
    ContextModeRules r;
    r.reader.session = session;
    r.reader.populationEstimate = populationEstimate;
    r.reader.searchMode = 1;
    r.reader.tagReportSize = 1;
    r.defaultsCombo = false;
    r.defaultsGpo = false;
    r.convertUhf = PartRule::ENSURE;
    r.convertMixedPopulation = PartRule::DROP;
    r.convertPeakFilterOff = true;
    r.clearCodemaskAntennas = true;
    r.convertCombo = PartRule::DROP;
    r.convertGpo = PartRule::DROP;
    return r;
}

// ---- LLRP manager set-up and reading --------------------------------------------------------

ReaderSetUp fromSettings(bool withTriggerGpis) {
    ReaderSetUp s;
    s.kind = ReaderSetUpKind::FROM_SETTINGS;
    s.withTriggerGpis = withTriggerGpis;
    return s;
}

ReaderSetUp fixedSetUp(SetUpGate eventsGate, SetUpGate setUpGate, bool queryFirst, std::vector<GpiDebounce> inputs,
                       std::vector<GpoLevel> outputs) {
    ReaderSetUp s;
    s.kind = ReaderSetUpKind::FIXED;
    s.eventsGate = eventsGate;
    s.setUpGate = setUpGate;
    s.queryFirst = queryFirst;
    s.inputs = std::move(inputs);
    s.outputs = std::move(outputs);
    return s;
}

// With an alternating session the cabinets set their inputs and outputs up only once, at
// the first start.
ReaderSetUp cabinetSetUp() {
    return fixedSetUp(SetUpGate::FULL_SET_UP, SetUpGate::FULL_SET_UP, true, {{1, 80}, {2, 80}}, {{2, true}});
}

ReaderSetUp portalSetUp(SetUpGate setUpGate) {
    return fixedSetUp(SetUpGate::ALWAYS, setUpGate, false, {{1, 100}}, {{1, false}, {2, true}});
}

ReaderReading portalReading() {
    ReaderReading r;
    r.beforeStart = {{1, true}, {2, false}};
    return r;
}

// ---- triggers --------------------------------------------------------------------------------
// What says how reading starts and stops, per mode. The start/stop settings are every
// mode's; some modes keep more of their triggers among their UHF values.

std::shared_ptr<INTERFACES::IStartStopSettings> startStopOf(INTERFACES::IContext& context) {
    const auto rfid = context.getRFIDSettings();
    return rfid ? rfid->getStartStopSettings() : nullptr;
}

std::shared_ptr<INTERFACES::IUHFSettings> uhfOf(INTERFACES::IContext& context) {
    const auto rfid = context.getRFIDSettings();
    return rfid ? rfid->getUHFSettings() : nullptr;
}

ReadingTriggers startStopTriggers(INTERFACES::IContext& context) {
    ReadingTriggers triggers;
    if (const auto startStop = startStopOf(context)) {
        triggers.settings = startStop->toXML();
        triggers.immediateStart = startStop->getStartCondition() == 1;
    }
    return triggers;
}

// The values of the UHF section after the start/stop settings; none without the section.
ReadingTriggers withUhfValues(ReadingTriggers triggers, INTERFACES::IContext& context,
                              std::initializer_list<int (INTERFACES::IUHFSettings::*)() const> values) {
    const auto uhf = uhfOf(context);
    if (!uhf) {
        triggers.settings.clear();
        return triggers;
    }
    for (const auto value : values) {
        triggers.settings += '|' + std::to_string(((*uhf).*value)());
    }
    return triggers;
}

// The Portal's start and stop conditions and its duration (its start condition 1 starts at
// once); the tag-observation stops are in the start/stop settings.
ReadingTriggers portalTriggers(INTERFACES::IContext& context) {
    using U = INTERFACES::IUHFSettings;
    ReadingTriggers triggers = withUhfValues(startStopTriggers(context), context,
                                             {&U::getPortalStartCondition, &U::getPortalStopCondition,
                                              &U::getPortalDuration});
    const auto uhf = uhfOf(context);
    triggers.immediateStart = uhf && uhf->getPortalStartCondition() == 1;
    return triggers;
}

// The cabinets' window ends after their reading time.
ReadingTriggers cabTriggers(INTERFACES::IContext& context) {
    using U = INTERFACES::IUHFSettings;
    return withUhfValues(startStopTriggers(context), context, {&U::getCabReadingTimeMode, &U::getCabReadingTime});
}

ReadingTriggers liteCabTriggers(INTERFACES::IContext& context) {
    using U = INTERFACES::IUHFSettings;
    return withUhfValues(startStopTriggers(context), context,
                         {&U::getLitecabReadingTimeMode, &U::getLitecabReadingTime});
}

// ZAV OdodazUvez is started and stopped by its crossing sensors, whose inputs and debounce
// its set-up fixes: its triggers are how long a crossing may read before it counts as one
// that never reached the far side, and the pause after a crossing before the portal is
// ready again. Its start/stop settings are not read, and nothing starts it at once.
ReadingTriggers portalPlusTriggers(INTERFACES::IContext& context) {
    using U = INTERFACES::IUHFSettings;
    return withUhfValues(ReadingTriggers{}, context, {&U::getPortalplusNoExitTimeout, &U::getPortalplusPause});
}

// The Tabletop's and Tunnel2's ROSpecs start themselves whenever they are enabled.
ReadingTriggers alwaysImmediateTriggers(INTERFACES::IContext& context) {
    ReadingTriggers triggers = startStopTriggers(context);
    triggers.immediateStart = true;
    return triggers;
}

// ---- rows ----------------------------------------------------------------------------------

ModeRow rowOf(int mode, const char* name) {
    ModeRow row;
    row.mode = mode;
    row.name = name;
    return row;
}

ModeRow disabledRow() {
    ModeRow row = rowOf(DISABLED, "Disabled");
    row.makers = makersOf<ContextDisabled>();
    // Disconnects the reader instead of configuring it and never reads.
    row.startClearsReaderOnly = true;
    row.commands = {&make<CommandDisconnectReader>, nullptr, nullptr, false};
    row.document = ALL_SECTIONS;
    // The service's defaults, and a conversion takes everything over as it is; only an RFID
    // section without antenna entries (UHF Arch's once its settings were changed, as it reads
    // with antennas of its own) gets the reader's, without which the settings checks would
    // refuse the switch to Disabled.
    row.context = ContextModeRules{};
    row.context.antennaEntriesIfNone = true;
    return row;
}

ModeRow expertRow() {
    ModeRow row = rowOf(EXPERT, "Expert");
    row.makers = makersOf<ContextExpert>();
    row.commands = {&make<CommandConfigureExpert>, &make<CommandStartReadingExpert>,
                    &make<CommandStopReadingExpert>, false};
    row.document = ALL_SECTIONS;
    ContextModeRules& r = row.context = freshRfidRules();
    r.defaultsTagReport = TagReportRule::PEAK_FILTER;
    r.convertTagReport = TagReportRule::PEAK_FILTER;
    r.convertPeakFilterOff = false;
    r.codemaskAntennasKeptFrom = {TABLETOP, ROF};
    r.peakRuleOnClone = true;
    r.exposesFirstStart = true;
    row.rospec = RospecKind::EXPERT;
    row.setUp = fromSettings(true);
    row.events.gpoItemsAtRospecEvents = true;
    row.events.gpi = GpiReaction::START_STOP_TRIGGERS;
    row.events.firstEnableStarts = true;
    row.dataProcessing.stage = ModeStage::PEAK_FILTER;
    return row;
}

// What LiteCab and Cab share: the cabinet's door (GPI 2) and lamp (GPO 1), its sections,
// reader values and set-up, and the alternating session.
ModeRow cabinetRow(int mode, const char* name, RospecKind rospec) {
    ModeRow row = rowOf(mode, name);
    row.document = CABINET_SECTIONS;
    row.context = readerModeRules(2, 128);
    row.context.reader.readerMode = 0;
    row.context.exposesFirstStart = true;
    row.rospec = rospec;
    row.setUp = cabinetSetUp();
    row.reading.startClearsFirstStart = true;
    row.events.atRospecStart = {{1, true}, {2, false}};
    row.events.lampFollowsDoor = true;
    row.events.atRospecEnd = {{2, true}};
    row.events.togglesSession = true;
    row.events.gpi = GpiReaction::CABINET;
    row.dataProcessing.fixedCodemaskAntennas = 4;
    return row;
}

// LiteCab and Cab start only while their GPI 2 (the door/presence input) is high, so a
// start request waits until it is.
ModeRow liteCabRow() {
    ModeRow row = cabinetRow(UHF_LITE_CAB, "UHF LiteCab", RospecKind::LITE_CAB);
    row.makers = makersOf<ContextUHFLiteCab>();
    row.commands = {&make<CommandConfigureLiteCab>, &make<CommandStartReadingLiteCab>,
                    &make<CommandStopReadingLiteCab>, true};
    row.triggers = &liteCabTriggers;
    row.reading.beforeStart = {{2, false}};
    row.events.windowNeedsGpi2 = true;
    return row;
}

ModeRow cabRow() {
    ModeRow row = cabinetRow(UHF_CAB, "UHF Cab", RospecKind::CAB);
    row.makers = makersOf<ContextUHFCab>();
    row.commands = {&make<CommandConfigureCab>, &make<CommandStartReadingCab>, &make<CommandStopReadingCab>, true};
    row.triggers = &cabTriggers;
    row.reading.startNeedsGpi1 = true;
    return row;
}

ModeRow portalRow() {
    ModeRow row = rowOf(UHF_PORTAL, "UHF Portal");
    row.makers = makersOf<ContextUHFPortal>();
    row.commands = {&make<CommandConfigurePortal>, &make<CommandStartReadingPortal>,
                    &make<CommandStopReadingPortal>, false};
    row.triggers = &portalTriggers;
    row.document = PORTAL_SECTIONS;
    row.context = readerModeRules(2, 64);
    row.rospec = RospecKind::PORTAL;
    row.setUp = portalSetUp(SetUpGate::NO_HUB);
    row.reading = portalReading();
    row.events.atRospecStart = {{1, true}, {2, false}};
    row.events.atRospecEnd = {{1, false}, {2, true}};
    row.dataProcessing.fixedCodemaskAntennas = 4;
    return row;
}

ModeRow portalPlusRow() {
    ModeRow row = rowOf(UHF_PORTAL_PLUS, "ZAV OdodazUvez");
    row.makers = makersOf<ContextUHFPortalPlus>();
    row.commands = {&make<CommandConfigurePortalPlus>, &make<CommandStartReadingPortalPlus>,
                    &make<CommandStopReadingPortalPlus>, false};
    row.document = PORTAL_SECTIONS;
    ContextModeRules& r = row.context = readerModeRules(3, 64);
    r.reader.readerMode = 1;
    r.regionPortalPlusPower = true;
    r.exposesFirstStart = true;
    row.triggers = &portalPlusTriggers;
    row.rospec = RospecKind::PORTAL_PLUS;
    // GPI 4 watches the link (low: communication error); GPO 4 shows the network status.
    row.setUp = fixedSetUp(SetUpGate::FULL_SET_UP, SetUpGate::FULL_SET_UP, true, {{1, 200}, {2, 200}, {4, 20}},
                           {{1, true}, {2, false}, {3, true}});
    row.setUp.networkStatusPort = 4;
    row.reading.startBlockedByCommunicationError = true;
    row.reading.afterStart = {{1, false}, {2, false}};
    row.reading.startClearsFirstStart = true;
    row.reading.afterStop = {{1, true}, {2, false}};
    row.events.crossingOwnsWindow = true;
    row.events.gpi = GpiReaction::CROSSING_SENSORS;
    row.events.gpi4WatchesLink = true;
    row.events.stopsOnCommunicationError = true;
    row.events.onCommunicationError = {{1, false}, {2, true}, {3, true}};
    row.events.onCommunicationClearance = {{1, true}, {2, false}, {3, true}};
    row.dataProcessing.fixedCodemaskAntennas = 4;
    // The crossing sensors start and stop reading.
    row.managerStartStop = ManagerStartStop::IGNORED;
    return row;
}

// Tabletop has no start: its ROSpec starts itself as soon as the configure command has
// enabled it.
ModeRow tabletopRow() {
    ModeRow row = rowOf(TABLETOP, "Tabletop");
    row.makers = makersOf<ContextTabletop>();
    row.commands = {&make<CommandConfigureTabletop>, nullptr, &make<CommandStopReadingTabletop>, false};
    row.triggers = &alwaysImmediateTriggers;
    row.document = ALL_SECTIONS;
    ContextModeRules& r = row.context = freshRfidRules();
    r.defaultsUhf = PartRule::KEEP;
    r.defaultsTagReport = TagReportRule::PEAK_FILTER;
    r.codemaskAntennasKeptFrom = {EXPERT, ROF};
    r.lockCodePerWindowOff = true;
    r.comboAnalysisOff = true;
    row.rospec = RospecKind::TABLETOP;
    row.setUp = fromSettings(false);
    row.events.gpoItemsAtRospecEvents = true;
    row.managerStartStop = ManagerStartStop::IGNORED;
    return row;
}

ModeRow archRow() {
    ModeRow row = rowOf(UHF_ARCH, "UHF Arch");
    row.makers = makersOf<ContextUHFArch>();
    row.commands = {&make<CommandConfigureArch>, &make<CommandStartReadingArch>, &make<CommandStopReadingArch>,
                    false};
    row.document = GPO_SECTIONS;
    ContextModeRules& r = row.context = readerModeRules(2, 32);
    r.defaultsGpo = true;
    r.defaultsArchTxPower = 3000.0f;
    r.defaultsStartStop.startCondition = 1;
    r.defaultsStartStop.startCondition2 = 0;
    r.newUhfArchTxPower = 3000.0f;
    // ROF triggers mean nothing to the arch ROSpec.
    r.renewStartStopFrom = {ROF};
    r.convertGpo = PartRule::ENSURE;
    r.comboHidden = true;
    row.rospec = RospecKind::ARCH;
    row.setUp = fromSettings(true);
    row.events.gpoItemsAtRospecEvents = true;
    row.events.gpi = GpiReaction::START_STOP_TRIGGERS;
    row.dataProcessing.fixedCodemaskAntennas = 2;
    return row;
}

ModeRow rofRow() {
    ModeRow row = rowOf(ROF, "ROF");
    row.makers = makersOf<ContextROF>();
    row.commands = {&make<CommandConfigureRof>, &make<CommandStartReadingRof>, &make<CommandStopReadingRof>, false};
    row.document = ALL_SECTIONS;
    ContextModeRules& r = row.context = freshRfidRules();
    r.defaultsTagReport = TagReportRule::ZERO_TO_ONE;
    r.codemaskAntennasKeptFrom = {EXPERT, TABLETOP};
    r.comboStopUhfOff = true;
    row.rospec = RospecKind::ROF;
    row.setUp = fromSettings(true);
    row.setUp.immediateStartRunsAcquisition = true;
    row.events.gpi = GpiReaction::START_STOP_TRIGGERS;
    row.events.gpiStopEndsAcquisition = true;
    row.dataProcessing.stage = ModeStage::ROF;
    // ROF reading follows its own trigger unless it is started and stopped by command.
    row.managerStartStop = ManagerStartStop::ONLY_WITHOUT_TRIGGER;
    return row;
}

ModeRow tunnel2Row() {
    ModeRow row = rowOf(TUNNEL2, "Tunnel2");
    row.makers = makersOf<ContextTunnel2>();
    row.commands = {&make<CommandConfigureTunnel2>, &make<CommandStartReadingTunnel2>,
                    &make<CommandStopReadingTunnel2>, false};
    row.document = ALL_SECTIONS;
    ContextModeRules& r = row.context = freshRfidRules();
    r.defaultsPeakFilterOff = true;
    r.defaultsTagReport = TagReportRule::ZERO;
    row.rospec = RospecKind::TUNNEL2;
    row.setUp = fixedSetUp(SetUpGate::ALWAYS, SetUpGate::ALWAYS, false, {{1, 180}, {2, 20}}, {});
    row.setUp.gpoItems = true;
    row.events.gpi = GpiReaction::DATA_PROCESSING;
    row.dataProcessing.stage = ModeStage::TUNNEL2;
    row.dataProcessing.fixedCodemaskAntennas = 2;
    row.managerStartStop = ManagerStartStop::IGNORED;
    row.triggers = &alwaysImmediateTriggers;
    return row;
}

ModeRow portal201Row() {
    ModeRow row = rowOf(UHF_PORTAL_201, "UHF Portal201");
    row.makers = makersOf<ContextUHFPortal201>();
    row.commands = {&make<CommandConfigurePortal201>, &make<CommandStartReadingPortal201>,
                    &make<CommandStopReadingPortal201>, false};
    row.document = GPO_SECTIONS;
    ContextModeRules& r = row.context = readerModeRules(2, 128);
    r.reader.tagPopulationEstimationAlgorithm = true;
    r.reader.readerMode = 1;
    r.reader.toggleSession = false;
    r.reader.lowDuty = false;
    r.defaultsGpo = true;
    r.defaultsUhf = PartRule::DROP;
    r.convertUhf = PartRule::DROP;
    // Its second start condition is not the user's to set: it starts no reading of its own,
    // so a switch never finds it refused beside the immediate start.
    StartStopPreset immediateUntilStopped;
    immediateUntilStopped.startCondition = 1;
    immediateUntilStopped.startCondition2 = 0;
    immediateUntilStopped.stopCondition1 = 0;
    immediateUntilStopped.stopCondition2 = 3;
    r.defaultsStartStop = immediateUntilStopped;
    r.convertStartStop = immediateUntilStopped;
    r.antennas = FixedAntennas{4, 3150.0f};
    r.dataOutput.outputsOff = true;
    r.dataOutput.readerName = PORTAL201_READER_NAME;
    r.systemPower = 2;  // PoE+
    r.convertGpo = PartRule::RENEW;
    row.rospec = RospecKind::PORTAL_201;
    row.setUp = portalSetUp(SetUpGate::NO_HUB_AND_FULL_SET_UP);
    row.reading = portalReading();
    // However reading started (its preset starts it as soon as it is configured), the
    // portal shows it reads.
    row.events.atRospecStart = {{1, true}, {2, false}};
    row.events.atRospecEnd = {{1, false}, {2, true}};
    row.events.togglesSession = true;
    return row;
}

std::vector<ModeRow> makeTable() {
    std::vector<ModeRow> rows{disabledRow(), expertRow(), liteCabRow(), cabRow(),    portalRow(),   portalPlusRow(),
                              tabletopRow(), archRow(),   rofRow(),     tunnel2Row(), portal201Row()};
    return rows;
}

bool isOperationMode(int number) { return number >= DISABLED && number <= UHF_PORTAL_201; }

}  // namespace

const std::vector<ModeRow>& modeTable() {
    // Built on first use, so a context made during another file's static set-up finds it.
    static const std::vector<ModeRow> TABLE = makeTable();
    return TABLE;
}

const ModeRow* findModeRow(int operationMode) {
    return isOperationMode(operationMode) ? &modeTable()[static_cast<std::size_t>(operationMode)] : nullptr;
}

ReadingTriggers readingTriggersOf(INTERFACES::IContext& context) {
    const ModeRow* row = findModeRow(context.getOperationMode());
    return row != nullptr && row->triggers != nullptr ? row->triggers(context) : startStopTriggers(context);
}

const ModeRow& modeRowOrExpert(int operationMode) {
    const ModeRow* row = findModeRow(operationMode);
    return row != nullptr ? *row : modeTable()[EXPERT];
}

}  // namespace GLOBAL
