#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "modes/ContextDocument.h"
#include "modes/ContextModeRules.h"
#include "modes/ModeCommands.h"

namespace INTERFACES {
class IConfigurationService;
class IContext;
}  // namespace INTERFACES

namespace GLOBAL {

// The eleven operation modes, one row each: everything in which one mode differs from
// another, as plain values. The reading states, the contexts (defaults, conversions,
// document) and the LLRP manager read their per-mode facts from here; changing a mode
// means changing its row. The LLRP side is described as data only (kinds, flags, port
// numbers); the LLRP manager and the ROSpec builders turn it into messages.

// Which ROSpec a mode gives the reader; the LLRP layer maps it to its builder and ROSpec ID.
enum class RospecKind {
    NONE,  // no ROSpec (Disabled)
    EXPERT,
    LITE_CAB,
    CAB,
    PORTAL,
    PORTAL_PLUS,
    TABLETOP,
    ARCH,
    ROF,
    TUNNEL2,
    PORTAL_201,
};

struct GpoLevel {
    int port;
    bool level;
};

struct GpiDebounce {
    int port;
    int debounceMs;
};

// How the LLRP manager prepares the reader before the mode's ROSpec is added and enabled.
enum class ReaderSetUpKind {
    NONE,
    // GPO items, ROSpec events, then the GPI query and enabling for status messages, and
    // (withTriggerGpis) the start and stop trigger inputs with the start/stop debounce.
    FROM_SETTINGS,
    // A fixed list of debounced inputs and output levels.
    FIXED,
};

// When a step of a fixed set-up is sent.
enum class SetUpGate {
    ALWAYS,
    FULL_SET_UP,  // every configuration of the reader (a session change at a window end sets nothing up)
    NO_HUB,       // no antenna hub listed
    NO_HUB_AND_FULL_SET_UP,
};

struct ReaderSetUp {
    ReaderSetUpKind kind = ReaderSetUpKind::NONE;
    bool withTriggerGpis = false;  // FROM_SETTINGS only
    bool gpoItems = false;         // FIXED only: apply the GPO items first
    SetUpGate eventsGate = SetUpGate::ALWAYS;
    SetUpGate setUpGate = SetUpGate::ALWAYS;  // the GPI query, the inputs and the outputs
    bool queryFirst = false;                  // the GPI query precedes the events message
    std::vector<GpiDebounce> inputs;
    int networkStatusPort = 0;  // 0: none
    std::vector<GpoLevel> outputs;
    // With an immediate start (start condition 1) the reader reads as soon as the ROSpec
    // is enabled, so the acquisition in data processing opens at configuration and stays
    // open across stops (ROF).
    bool immediateStartRunsAcquisition = false;
};

// What the LLRP manager's start and stop send besides START_ROSPEC and STOP_ROSPEC.
struct ReaderReading {
    bool startBlockedByCommunicationError = false;
    // Without its presence sensor (GPI 1) a start only switches the lamp (GPO 1) on.
    bool startNeedsGpi1 = false;
    std::vector<GpoLevel> beforeStart;
    std::vector<GpoLevel> afterStart;
    bool startClearsFirstStart = false;
    std::vector<GpoLevel> afterStop;
};

// The two ways of making the context of a mode.
struct ContextMakers {
    std::shared_ptr<INTERFACES::IContext> (*withDefaults)(std::shared_ptr<INTERFACES::IConfigurationService>) =
        nullptr;
    std::shared_ptr<INTERFACES::IContext> (*convertedFrom)(const INTERFACES::IContext& other) = nullptr;
};

// What the LLRP manager does with a GPI edge, besides recording the input's level and
// sending the GPI status marker.
enum class GpiReaction {
    NONE,
    START_STOP_TRIGGERS,  // the start/stop settings' trigger inputs, with their delays
    CABINET,              // presence (GPI 1 high) starts reading; the door (GPI 2) switches the lamp
    CROSSING_SENSORS,     // GPI 1 and 2 go to the crossing sequence, GPI 4 watches the link
    DATA_PROCESSING,      // every edge goes to data processing
};

// How the LLRP manager answers the reader's events for the mode.
struct ReaderEvents {
    // The crossing sequence opens and closes the acquisition itself, not the ROSpec's
    // start and end.
    bool crossingOwnsWindow = false;
    // The GPO items are applied again at every ROSpec start and end.
    bool gpoItemsAtRospecEvents = false;
    std::vector<GpoLevel> atRospecStart;
    // The door lamp (GPO 1) is on while the door (GPI 2) is open: set from the reader's
    // configuration, at every door edge and at every ROSpec end (before atRospecEnd).
    bool lampFollowsDoor = false;
    std::vector<GpoLevel> atRospecEnd;
    // A window that ends while GPI 2 is low is aborted instead of closed.
    bool windowNeedsGpi2 = false;
    // With toggle_session the Gen2 session alternates between windows after the first start.
    bool togglesSession = false;
    GpiReaction gpi = GpiReaction::NONE;
    // A stop trigger of the start/stop settings ends the acquisition in data processing
    // instead of stopping the reading.
    bool gpiStopEndsAcquisition = false;
    // GPI 4 low in the reader's configuration counts as a communication error.
    bool gpi4WatchesLink = false;
    // On a communication error the reading stops and these outputs replace the GPO item
    // of the communication error; on its clearance the second list applies.
    bool stopsOnCommunicationError = false;
    std::vector<GpoLevel> onCommunicationError;
    std::vector<GpoLevel> onCommunicationClearance;
    // The first enabling of the ROSpec starts reading when the start/stop settings ask for
    // a start at the first enabling (no immediate start, start_condition2 1).
    bool firstEnableStarts = false;
};

// The stage data processing puts into the chain for the mode (besides the filters every
// mode shares).
enum class ModeStage {
    NONE,
    PEAK_FILTER,  // when the data-filter settings enable it
    ROF,          // ROF zone analysis
    TUNNEL2,      // the Tunnel2 classifier
};

struct DataProcessingFacts {
    ModeStage stage = ModeStage::NONE;
    // The readers of some modes fix their antennas: a code-mask rule there has this many
    // antenna flags, all set (0: the rule's own flags stay).
    std::size_t fixedCodemaskAntennas = 0;
};

// How the reader manager treats the start and stop commands (text commands, REST, cloud).
enum class ManagerStartStop {
    ALWAYS,               // the context starts and stops reading
    IGNORED,              // the mode reads by its own sensors or ROSpec; the commands do nothing
    ONLY_WITHOUT_TRIGGER, // only while the start/stop settings leave the start (or stop) to commands
};

// How reading starts and stops in a mode, wherever the mode keeps it: a change that alters
// `settings` hands the next start to the new triggers, so reading does not carry over it.
struct ReadingTriggers {
    // Every value of the mode's triggers, as one text to compare.
    std::string settings;
    // The reader starts reading by itself as soon as the ROSpec is enabled.
    bool immediateStart = false;
};

struct ModeRow {
    int mode = -1;
    const char* name = "";

    // Reading states: at start, Disabled only clears the reader and asks for its
    // capabilities instead of opening the reader link for reading.
    bool startClearsReaderOnly = false;
    ModeCommands commands;

    // Contexts: the class, the sections of the configuration document and the rules of
    // defaults, conversions, assignment and cloning.
    ContextMakers makers;
    DocumentLayout document;
    ContextModeRules context;

    // LLRP manager and ROSpec.
    RospecKind rospec = RospecKind::NONE;
    ReaderSetUp setUp;
    ReaderReading reading;
    ReaderEvents events;

    // Data processing and the reader manager.
    DataProcessingFacts dataProcessing;
    ManagerStartStop managerStartStop = ManagerStartStop::ALWAYS;

    // The mode's triggers in a context of the mode (empty settings: it has none to read).
    ReadingTriggers (*triggers)(INTERFACES::IContext& context) = nullptr;
};

// The triggers of `context` by its mode's row (the start/stop settings where the row names
// no function of its own).
ReadingTriggers readingTriggersOf(INTERFACES::IContext& context);

// The row of an operation mode; null for a number that is no operation mode.
const ModeRow* findModeRow(int operationMode);

// The row of an operation mode; a number that is no operation mode gets the Expert row.
const ModeRow& modeRowOrExpert(int operationMode);

// All rows, indexed by operation-mode number.
const std::vector<ModeRow>& modeTable();

}  // namespace GLOBAL
