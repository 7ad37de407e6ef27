#pragma once

// What every operation mode's ADD_ROSPEC shares: the ROSpec ids, the capability-table
// lookups, the per-antenna rules (low duty cycle, fixed frequency list, Gen2 select
// filters), the trigger shapes, the ROReportSpec, the AISpec shape and the final
// assembly. The mode builders (ROSpecBuilder*.h) only decide values; the tree is made
// here once.
//
// Nothing here keeps state; everything may run on any thread. A builder reads the
// settings through their getters (which lock where the sections say so).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llrp/LLRPMessage.h"

namespace GLOBAL {
class ContextCapabilities;

// Reader countries in which the fixed frequency list of the reader settings is sent.
extern const std::vector<int> fixedFrequencyCountryCodes;
extern const std::vector<int>& FIXED_FREQUENCY_COUNTRY_CODES;
}  // namespace GLOBAL

namespace INTERFACES {
class IContext;
class IDataFilterSettings;
class IMixedPopulationSettings;
class IReaderSettings;
class IRFIDSettings;
class IStartStopSettings;
}  // namespace INTERFACES

namespace LLRP_Subsystem {

// One ROSpec id per reading mode; the LLRP manager enables, starts and stops a mode's
// ROSpec by the same id.
constexpr unsigned ROSPEC_ID_EXPERT = 103;
constexpr unsigned ROSPEC_ID_LITECAB = 104;
constexpr unsigned ROSPEC_ID_CAB = 105;
constexpr unsigned ROSPEC_ID_PORTAL = 106;
constexpr unsigned ROSPEC_ID_PORTAL201 = 107;
constexpr unsigned ROSPEC_ID_PORTALPLUS = 108;
constexpr unsigned ROSPEC_ID_TABLETOP = 109;
constexpr unsigned ROSPEC_ID_ARCH = 110;
constexpr unsigned ROSPEC_ID_ROF = 111;
constexpr unsigned ROSPEC_ID_TUNNEL2 = 112;

// The reader vendor whose readers take the fixed frequency list.
constexpr int IMPINJ_MANUFACTURER = 25882;
// The index sent when a power or sensitivity has no entry in the reader's table; it names
// no entry, so the reader refuses the ADD_ROSPEC.
constexpr std::uint16_t NO_TABLE_INDEX = 65535;

// Enumeration values used by the builders.
namespace Value {
constexpr std::uint8_t START_NULL = 0, START_IMMEDIATE = 1, START_GPI = 3;
constexpr std::uint8_t STOP_NULL = 0, STOP_DURATION = 1, STOP_GPI_WITH_TIMEOUT = 2;
constexpr std::uint8_t AISPEC_STOP_NULL = 0, AISPEC_STOP_TAG_OBSERVATION = 3;
constexpr std::uint8_t UPON_SEEING_N_TAGS = 0, UPON_NO_NEW_TAGS_FOR_T = 1, N_ATTEMPTS = 2;
constexpr std::uint8_t UPON_N_TAGS_OR_END_OF_ROSPEC = 2;
constexpr std::uint8_t SELECT_UNSELECT = 0, SELECT_DONOTHING = 1, UNSELECT_DONOTHING = 3, UNSELECT_SELECT = 4;
constexpr std::uint16_t SINGLE_TARGET = 1, DUAL_TARGET = 2;
constexpr std::uint16_t FREQUENCY_DISABLED = 0, FREQUENCY_AUTO_SELECT = 1, FREQUENCY_CHANNEL_LIST = 2;
}  // namespace Value

// ---- capability-table lookups ----------------------------------------------------------

// Index of the first transmit-power entry whose power equals `power` (hundredths of dBm)
// cut toward zero (negative powers count as 0); NO_TABLE_INDEX when none does.
std::uint16_t transmitPowerIndex(const GLOBAL::ContextCapabilities& capabilities, float power);
// NO_TABLE_INDEX for an empty table; 1 for a setting of 0 (the best sensitivity); else the
// index of the first entry whose value plus reference level equals the setting (dBm).
std::uint16_t sensitivityIndex(const GLOBAL::ContextCapabilities& capabilities, int sensitivity);
// Index of the first receive-sensitivity entry, 0 for an empty table.
std::uint16_t firstSensitivityIndex(const GLOBAL::ContextCapabilities& capabilities);
// Index of the last transmit-power entry, 0 for an empty table.
std::uint16_t lastTransmitPowerIndex(const GLOBAL::ContextCapabilities& capabilities);
// 1 when the reader hops, else 0.
std::uint16_t hopTableId(const GLOBAL::ContextCapabilities& capabilities);

// ---- shared per-antenna rules ----------------------------------------------------------

bool isFixedFrequencyCountry(int countryCode);
// The reader settings' frequency choice: frequency_mode 1 Auto_Select, 2 the configured
// channel indexes, anything else Disabled.
LLRP::CImpinjFixedFrequencyList configuredFrequencyList(const INTERFACES::IReaderSettings& reader);
// The configured choice on an Impinj reader in a fixed-frequency country; else Disabled.
LLRP::CImpinjFixedFrequencyList fixedFrequencyRule(const GLOBAL::ContextCapabilities& capabilities,
                                                   const INTERFACES::IReaderSettings& reader);
LLRP::CImpinjFixedFrequencyList frequencyList(std::uint16_t mode, std::vector<std::uint16_t> channels = {});
// Low duty cycle off: antenna management (enabled as given) then a disabled low duty cycle;
// on: the low duty cycle with the reader settings' timings alone.
void appendLowDutyRule(LLRP::CustomParameters& custom, const INTERFACES::IReaderSettings& reader,
                       bool antennaManagement);

// A select filter on the EPC bank from a mask text; nothing (and an error line naming
// `what`) when the text holds a character that is not a digit of its encoding.
std::optional<LLRP::CC1G2Filter> maskFilter(int encoding, const std::string& mask, int bitPointer,
                                            std::uint8_t action, const std::string& what);
// The filters of the data-filter settings' two Gen2 code masks (none without a section).
std::vector<LLRP::CC1G2Filter> codemaskFilters(const INTERFACES::IDataFilterSettings* filter);

// ---- triggers ------------------------------------------------------------------------

LLRP::CROSpecStartTrigger startTrigger(std::uint8_t type, int gpiPort = 0, bool gpiEvent = false);
LLRP::CROSpecStopTrigger stopTrigger(std::uint8_t type, std::uint32_t duration = 0, int gpiPort = 0,
                                     bool gpiEvent = false);
// The general start/stop settings: a GPI condition with a delay is left to the LLRP
// manager (Null trigger); stop_condition_1 1 is a duration.
LLRP::CROBoundarySpec boundaryFromStartStop(const INTERFACES::IStartStopSettings& startStop);
LLRP::CAISpecStopTrigger nullAISpecStop();
LLRP::CAISpecStopTrigger tagObservationStop(std::uint8_t triggerType, std::uint16_t numberOfTags,
                                            std::uint16_t numberOfAttempts, std::uint16_t t,
                                            std::uint32_t timeout = 0);
// stop_condition_2: 0 N tags, 1 no new tag for T ms, 2 N attempts, anything else Null.
LLRP::CAISpecStopTrigger aiSpecStopFromStartStop(const INTERFACES::IStartStopSettings& startStop);

// ---- report ----------------------------------------------------------------------------

enum class ReportExtra { None, EPCMemorySelector, ImpinjTxPower, ImpinjRFPhaseAngle };
// Antenna id, peak RSSI and first-seen time stamp, reported every N tags and at the end.
LLRP::CROReportSpec reportSpec(int n, ReportExtra extra = ReportExtra::None);

// ---- AISpecs ---------------------------------------------------------------------------

// One antenna of an AISpec with its table indexes.
struct AntennaPlan {
    std::uint16_t port = 0;
    std::uint16_t transmitPower = 0;
    std::uint16_t receiverSensitivity = 0;
};

// What every antenna configuration of one AISpec carries besides its port and indexes.
struct InventoryPlan {
    std::uint16_t hopTableId = 0;
    std::uint16_t modeIndex = 0;
    std::uint8_t session = 0;
    std::uint16_t tagPopulation = 0;
    std::vector<LLRP::CC1G2Filter> filters;
    LLRP::CustomParameters custom;  // in the order sent
};

LLRP::CAISpec makeAISpec(const std::vector<AntennaPlan>& antennas, const LLRP::CAISpecStopTrigger& stop,
                         const InventoryPlan& plan);

// The plan of the modes whose inventory follows the reader settings: session, low duty
// cycle (with antenna management as given when it is off), search mode and the fixed
// frequency rule, with the mode's RF mode and population; on reader model 2001052 the
// population estimation algorithm first when the mode asks for it.
struct ReaderDrivenValues {
    std::uint16_t modeIndex;
    std::uint16_t tagPopulation;
    std::uint16_t searchMode;
    bool antennaManagement;
    bool populationEstimation;
};
InventoryPlan readerDrivenPlan(const GLOBAL::ContextCapabilities& capabilities,
                               const INTERFACES::IReaderSettings& reader, const ReaderDrivenValues& values,
                               std::vector<LLRP::CC1G2Filter> filters);

// One enabled antenna entry of the RFID settings, in list order.
struct EnabledAntenna {
    int port = 0;
    float power = 0;
    int sensitivity = 0;
};
std::vector<EnabledAntenna> enabledAntennas(INTERFACES::IRFIDSettings& rfid);

// The antennas with the index lookups of their own power (less `powerStep`) and
// sensitivity.
std::vector<AntennaPlan> lookUpAntennas(const GLOBAL::ContextCapabilities& capabilities,
                                        const std::vector<EnabledAntenna>& antennas, float powerStep = 0);
// The same ports all at one power and sensitivity.
std::vector<AntennaPlan> lookUpPorts(const GLOBAL::ContextCapabilities& capabilities, const std::vector<int>& ports,
                                     float power, int sensitivity);

// Whether the RFID settings hold a mixed-population part and switch multi mode on.
bool multiModeInForce(INTERFACES::IRFIDSettings& rfid);

// One tag group of the mixed-population settings: its ports (flag position p is port
// p + 1), power, sensitivity and select filters.
struct AntennaGroup {
    std::vector<int> ports;
    float power = 0;
    int sensitivity = 0;
    std::vector<LLRP::CC1G2Filter> filters;
};
struct GroupRules {
    bool mode2NeedsMask;  // the group 2 AISpec only with a group 2 mask text
    bool noMatchGroup;    // a third group for tags that match neither mask
};
// The groups that get an AISpec, in order: group 1, group 2, no match.
std::vector<AntennaGroup> mixedPopulationGroups(const INTERFACES::IMixedPopulationSettings& mixed,
                                                const GroupRules& rules);

// ---- the ROSpec ------------------------------------------------------------------------

// A ROSpec being built, and why it must not be sent when it has no AISpec.
struct ROSpecDraft {
    ROSpecDraft(const char* modeName, unsigned rospecId);

    const char* modeName;
    LLRP::CROSpec rospec;
    // Set by the mode when it cannot or will not give the reader an AISpec.
    std::string refusal;

    void add(LLRP::CAISpec aiSpec) { rospec.AISpec.push_back(std::move(aiSpec)); }
    // The Impinj loop over the AISpecs, for ever; it stays behind every AISpec.
    void loopForEver();
    bool refused() const { return !refusal.empty() || rospec.AISpec.empty(); }
    // The reason a refused draft is not sent.
    std::string reason() const;
};

// The ADD_ROSPEC of a draft with the next MessageID, or null (after an error line naming
// the mode and the reason) when the draft has no AISpec: the reader would refuse it.
std::unique_ptr<LLRP::CADD_ROSPEC> finishAddROSpec(ROSpecDraft draft);

}  // namespace LLRP_Subsystem
