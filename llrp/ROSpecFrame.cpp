/*
 * Supplies the parts from which the mode builders assemble a ROSpec: table lookups, filters,
 * triggers, the report and the AISpec. Settings come in through enabledAntennas or
 * mixedPopulationGroups, and the lookups turn their powers and sensitivities into indices of the
 * reader's capability tables. makeAISpec then combines the antenna plans with one InventoryPlan
 * that holds for all of them. finishAddROSpec is the last step: it turns a ROSpecDraft into an
 * ADD_ROSPEC message, or logs why there is none and returns null.
 */
#include "llrp/ROSpecFrame.h"

#include <algorithm>
#include <cmath>

#include "core/Logger.h"
#include "llrp/LLRPControlMessages.h"
#include "llrp/TagMask.h"
#include "settings/BasicAntennaSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IRFIDSettings.h"

namespace GLOBAL {
// Countries where fixedFrequencyRule lets an Impinj reader use the configured frequencies; with
// any other code the configured mode is ignored.
const std::vector<int> fixedFrequencyCountryCodes{0, 156, 356, 608, 392};
// A second name for the same vector, not a copy.
const std::vector<int>& FIXED_FREQUENCY_COUNTRY_CODES = fixedFrequencyCountryCodes;
}  // namespace GLOBAL

namespace LLRP_Subsystem {

using namespace LLRP;

namespace {

constexpr unsigned LOG_ERROR = 3;
constexpr std::uint8_t EPC_MEMORY_BANK = 1;
constexpr std::uint8_t DO_NOT_TRUNCATE = 1;
// The EPC starts behind the CRC and PC words of the EPC bank.
constexpr int EPC_BANK_EPC_OFFSET = 32;
// makeAISpec puts a single inventory parameter spec into an AISpec, so one fixed ID cannot clash
// within it.
constexpr std::uint16_t INVENTORY_PARAMETER_SPEC_ID = 1;
constexpr std::uint8_t EPC_GLOBAL_CLASS1_GEN2 = 1;
constexpr std::uint16_t MODE_ENABLED = 1;
// The reader model that estimates the tag population itself when asked.
constexpr int POPULATION_ESTIMATION_MODEL = 2001052;

// Keeps the low 16 bits without a check: 70000 becomes 4464 and -1 becomes 65535.
std::uint16_t u16(int value) { return static_cast<std::uint16_t>(value); }

// A stored int handed to a 16-bit or 32-bit field: settings already keep them in range,
// a negative value goes out as its low bits as the reader link always did.
std::uint32_t u32(int value) { return static_cast<std::uint32_t>(value); }

}  // namespace

// ---- lookups ---------------------------------------------------------------------------

std::uint16_t transmitPowerIndex(const GLOBAL::ContextCapabilities& capabilities, float power) {
    // Cut toward zero; a NaN or negative power looks for 0, one beyond any table for none.
    const double cut = std::isnan(power) || power < 0 ? 0.0 : std::trunc(static_cast<double>(power));
    // Only an exact match counts, there is no nearest entry: 2875.9 is cut to 2875 and found only
    // if the table lists 2875. Comparing as double spares converting a huge or infinite power to
    // an integer, which would be undefined.
    for (const GLOBAL::TransmitPowerEntry& entry : capabilities.getTransmitPowerTable()) {
        if (static_cast<double>(entry.transmitPowerValue) == cut) {
            return u16(entry.index);
        }
    }
    // Callers put this value into the antenna plan as it is; the port is not dropped.
    return NO_TABLE_INDEX;
}

std::uint16_t sensitivityIndex(const GLOBAL::ContextCapabilities& capabilities, int sensitivity) {
    const std::vector<GLOBAL::ReceiveSensitivityEntry> table = capabilities.getReceiveSensitivityTable();
    // Tested before the default below, so that index 1 is not given out for a table without
    // entries.
    if (table.empty()) {
        return NO_TABLE_INDEX;
    }
    // 0 stands for the default and takes index 1 without a search, even if an entry adds up to 0.
    if (sensitivity == 0) {
        return 1;
    }
    for (const GLOBAL::ReceiveSensitivityEntry& entry : table) {
        // An entry's sensitivity is its value plus its offset: value 10 with offset -80 matches a
        // setting of -70.
        if (static_cast<long>(entry.receiveSensitivityValue) + entry.dBmOffset == sensitivity) {
            return u16(entry.index);
        }
    }
    return NO_TABLE_INDEX;
}

// Takes the first entry in table order without comparing values; an empty table gives 0.
std::uint16_t firstSensitivityIndex(const GLOBAL::ContextCapabilities& capabilities) {
    const auto table = capabilities.getReceiveSensitivityTable();
    return table.empty() ? 0 : u16(table.front().index);
}

// The last entry is the highest power only if the table is sorted upwards; this function does not
// check that. An empty table gives 0.
std::uint16_t lastTransmitPowerIndex(const GLOBAL::ContextCapabilities& capabilities) {
    const auto table = capabilities.getTransmitPowerTable();
    return table.empty() ? 0 : u16(table.back().index);
}

// Table 1 is named only for a reader that hops. makeAISpec sends the ID together with channel
// index 1, which is what counts for a reader on a fixed frequency.
std::uint16_t hopTableId(const GLOBAL::ContextCapabilities& capabilities) {
    return capabilities.hasFrequencyHopping() ? 1 : 0;
}

// ---- per-antenna rules -----------------------------------------------------------------

bool isFixedFrequencyCountry(int countryCode) {
    const auto& list = GLOBAL::fixedFrequencyCountryCodes;
    return std::find(list.begin(), list.end(), countryCode) != list.end();
}

CImpinjFixedFrequencyList frequencyList(std::uint16_t mode, std::vector<std::uint16_t> channels) {
    CImpinjFixedFrequencyList list;
    list.FixedFrequencyMode = mode;
    list.ChannelList = std::move(channels);
    return list;
}

// Channels are sent for the channel list mode alone; an unknown mode counts as disabled.
CImpinjFixedFrequencyList configuredFrequencyList(const INTERFACES::IReaderSettings& reader) {
    switch (reader.getFrequencyMode()) {
        case Value::FREQUENCY_AUTO_SELECT:
            return frequencyList(Value::FREQUENCY_AUTO_SELECT);
        case Value::FREQUENCY_CHANNEL_LIST: {
            // The reader takes channel numbers; the frequencies stay with the settings.
            std::vector<std::uint16_t> channels;
            for (const auto& channel : reader.getFrequencyChannel()) {
                channels.push_back(u16(channel.first));
            }
            return frequencyList(Value::FREQUENCY_CHANNEL_LIST, std::move(channels));
        }
        default:
            return frequencyList(Value::FREQUENCY_DISABLED);
    }
}

CImpinjFixedFrequencyList fixedFrequencyRule(const GLOBAL::ContextCapabilities& capabilities,
                                             const INTERFACES::IReaderSettings& reader) {
    // Both conditions must hold. Country 392 with an Impinj reader gets the configured list, while
    // 840 gets FREQUENCY_DISABLED even if channels are configured.
    if (isFixedFrequencyCountry(capabilities.getCountryCode()) &&
        capabilities.getManufacturer() == IMPINJ_MANUFACTURER) {
        return configuredFrequencyList(reader);
    }
    return frequencyList(Value::FREQUENCY_DISABLED);
}

// Antenna management and an active low duty cycle exclude each other here: with low duty on, the
// antennaManagement argument has no effect. The low duty parameter itself is added in both cases,
// with its default members when the setting is off.
void appendLowDutyRule(CustomParameters& custom, const INTERFACES::IReaderSettings& reader,
                       bool antennaManagement) {
    CImpinjLowDutyCycle lowDuty;
    if (reader.getEnableLowDuty()) {
        lowDuty.LowDutyCycleMode = MODE_ENABLED;
        lowDuty.EmptyFieldTimeout = u16(reader.getEmptyFieldTimeout());
        lowDuty.FieldPingInterval = u16(reader.getFieldPingPeriod());
    } else {
        custom.push_back(CImpinjIntelligentAntennaManagement{antennaManagement});
    }
    custom.push_back(lowDuty);
}

// A mask that cannot be parsed is logged under the name in `what` and gives an empty result, so
// callers must test it before use. Encoding 0 means hexadecimal, any other value binary.
std::optional<CC1G2Filter> maskFilter(int encoding, const std::string& mask, int bitPointer, std::uint8_t action,
                                      const std::string& what) {
    std::optional<BitArray> tagMask = tagMaskFromText(encoding, mask);
    if (!tagMask) {
        GLOBAL::Logger::getInstance()->log(
            "LLRP: " + what + " refused: not a " + (encoding == 0 ? "hexadecimal" : "binary") +
                " mask; reading goes on without this filter",
            LOG_ERROR);
        return std::nullopt;
    }
    CC1G2Filter filter;
    filter.T = DO_NOT_TRUNCATE;
    filter.C1G2TagInventoryMask.MB = EPC_MEMORY_BANK;
    // The setting counts bits from the start of the EPC, the reader from the start of the bank:
    // bit pointer 16 goes out as 48.
    filter.C1G2TagInventoryMask.Pointer = u16(bitPointer + EPC_BANK_EPC_OFFSET);
    filter.C1G2TagInventoryMask.TagMask = std::move(*tagMask);
    filter.C1G2TagInventoryStateUnawareFilterAction = CC1G2TagInventoryStateUnawareFilterAction{action};
    return filter;
}

// The order of the result matters, because the reader applies the filters one after the other and
// the second builds on what the first selected. No settings object means no filters.
std::vector<CC1G2Filter> codemaskFilters(const INTERFACES::IDataFilterSettings* filter) {
    std::vector<CC1G2Filter> filters;
    if (filter == nullptr) {
        return filters;
    }
    const bool first = filter->getEnableGen2Codemask1();
    if (first) {
        // The first name in an action is for matching tags, the second for the others. Mode 0
        // therefore shuts out the tags that match, and any other mode lets only those in.
        const std::uint8_t action =
            filter->getGen2CodemaskMode1() == 0 ? Value::UNSELECT_SELECT : Value::SELECT_UNSELECT;
        if (auto f = maskFilter(filter->getGen2CodemaskEncoding1(), filter->getGen2Codemask1(),
                                filter->getGen2CodemaskBitPointer1(), action, "Gen2 code mask 1")) {
            filters.push_back(std::move(*f));
        }
    }
    if (filter->getEnableGen2Codemask2()) {
        // The second mask adds to (mode 1) or takes from (mode 0) what the first let through.
        std::uint8_t action = Value::UNSELECT_SELECT;
        // Behind a first mask the DONOTHING half keeps the earlier result for tags that do not
        // match. With mask A selecting, mode 1 gives A or B and mode 0 gives A without B. Standing
        // alone, the second mask has to decide both halves itself.
        switch (filter->getGen2CodemaskMode2()) {
            case 0:
                action = first ? Value::UNSELECT_DONOTHING : Value::UNSELECT_SELECT;
                break;
            case 1:
                action = first ? Value::SELECT_DONOTHING : Value::SELECT_UNSELECT;
                break;
            default:
                break;
        }
        if (auto f = maskFilter(filter->getGen2CodemaskEncoding2(), filter->getGen2Codemask2(),
                                filter->getGen2CodemaskBitPointer2(), action, "Gen2 code mask 2")) {
            filters.push_back(std::move(*f));
        }
    }
    return filters;
}

// ---- triggers --------------------------------------------------------------------------

CROSpecStartTrigger startTrigger(std::uint8_t type, int gpiPort, bool gpiEvent) {
    CROSpecStartTrigger trigger;
    trigger.ROSpecStartTriggerType = type;
    // Port and edge are ignored for the other types. The closing 0 is the trigger's timeout, which
    // in LLRP means none.
    if (type == Value::START_GPI) {
        trigger.GPITriggerValue = CGPITriggerValue{u16(gpiPort), gpiEvent, 0};
    }
    return trigger;
}

CROSpecStopTrigger stopTrigger(std::uint8_t type, std::uint32_t duration, int gpiPort, bool gpiEvent) {
    CROSpecStopTrigger trigger;
    trigger.ROSpecStopTriggerType = type;
    // A duration passed with another trigger type is dropped, so callers may hand over 0 or any
    // value there.
    trigger.DurationTriggerValue = type == Value::STOP_DURATION ? duration : 0;
    // Despite the name of the type, the timeout is sent as 0, so only the GPI event ends the
    // ROSpec.
    if (type == Value::STOP_GPI_WITH_TIMEOUT) {
        trigger.GPITriggerValue = CGPITriggerValue{u16(gpiPort), gpiEvent, 0};
    }
    return trigger;
}

CROBoundarySpec boundaryFromStartStop(const INTERFACES::IStartStopSettings& s) {
    CROBoundarySpec boundary;
    // Start and stop are chosen independently: start condition 1 with stop condition 1 and a
    // duration of 5000 reads at once and ends after 5000 ms. Other start conditions leave the
    // start to a command.
    switch (s.getStartCondition()) {
        case 1:
            boundary.ROSpecStartTrigger = startTrigger(Value::START_IMMEDIATE);
            break;
        case 3:
            // With a delay the LLRP manager waits after the edge and starts reading itself.
            boundary.ROSpecStartTrigger = s.getStartGpiDelay() == 0
                                              ? startTrigger(Value::START_GPI, s.getStartGpiPort(),
                                                             s.getStartActiveEdge() != 0)
                                              : startTrigger(Value::START_NULL);
            break;
        default:
            boundary.ROSpecStartTrigger = startTrigger(Value::START_NULL);
            break;
    }
    switch (s.getStopCondition1()) {
        case 1:
            boundary.ROSpecStopTrigger = stopTrigger(Value::STOP_DURATION, u32(s.getStopDuration()));
            break;
        case 2:
            // As with the start, a delay rules out the reader's own trigger, since it would stop
            // right at the edge.
            boundary.ROSpecStopTrigger =
                s.getStopGpiDelay() == 0
                    ? stopTrigger(Value::STOP_GPI_WITH_TIMEOUT, 0, s.getStopGpiPort(), s.getStopActiveEdge() != 0)
                    : stopTrigger(Value::STOP_NULL);
            break;
        default:
            boundary.ROSpecStopTrigger = stopTrigger(Value::STOP_NULL);
            break;
    }
    return boundary;
}

// With a null trigger an AISpec lasts until its ROSpec ends, so an AISpec added behind it would
// get no turn.
CAISpecStopTrigger nullAISpecStop() { return CAISpecStopTrigger{}; }

// The trigger type decides which of the numbers counts, and callers pass 0 for the rest. The
// timeout is separate and can end the AISpec under any of the types.
CAISpecStopTrigger tagObservationStop(std::uint8_t triggerType, std::uint16_t numberOfTags,
                                      std::uint16_t numberOfAttempts, std::uint16_t t, std::uint32_t timeout) {
    CAISpecStopTrigger stop;
    stop.AISpecStopTriggerType = Value::AISPEC_STOP_TAG_OBSERVATION;
    CTagObservationTrigger observation;
    observation.TriggerType = triggerType;
    observation.NumberOfTags = numberOfTags;
    observation.NumberOfAttempts = numberOfAttempts;
    observation.T = t;
    observation.Timeout = timeout;
    stop.TagObservationTrigger = observation;
    return stop;
}

// This is the second stop condition, which ends a single AISpec; the first one, in
// boundaryFromStartStop, ends the whole ROSpec. Condition 1 with 500, for example, ends the AISpec
// once 500 ms pass without a new tag.
CAISpecStopTrigger aiSpecStopFromStartStop(const INTERFACES::IStartStopSettings& s) {
    switch (s.getStopCondition2()) {
        case 0:
            return tagObservationStop(Value::UPON_SEEING_N_TAGS, u16(s.getNTagObservation()), 0, 0);
        case 1:
            return tagObservationStop(Value::UPON_NO_NEW_TAGS_FOR_T, 0, 0, u16(s.getNoTagObservationForTMs()));
        case 2:
            return tagObservationStop(Value::N_ATTEMPTS, 0, u16(s.getNAttempts()), 0);
        default:
            return nullAISpecStop();
    }
}

// ---- report ----------------------------------------------------------------------------

CROReportSpec reportSpec(int n, ReportExtra extra) {
    CROReportSpec report;
    // The reader reports after N tags or at the end of the ROSpec. N = 1 sends each read at once,
    // while N = 0 leaves only the end, which does not suit a ROSpec that runs on.
    report.ROReportTrigger = Value::UPON_N_TAGS_OR_END_OF_ROSPEC;
    report.N = u16(n);
    CTagReportContentSelector& selector = report.TagReportContentSelector;
    // The report parser relies on exactly these three besides the EPC.
    selector.EnableAntennaID = true;
    selector.EnablePeakRSSI = true;
    selector.EnableFirstSeenTimestamp = true;
    CImpinjTagReportContentSelector impinj;
    // The Impinj selector is appended only where it switches something on, so None and
    // EPCMemorySelector send no custom parameter. push_back copies it, so the member has to be set
    // before.
    switch (extra) {
        case ReportExtra::None:
            break;
        case ReportExtra::EPCMemorySelector:
            selector.C1G2EPCMemorySelector.push_back(CC1G2EPCMemorySelector{false, false});
            break;
        case ReportExtra::ImpinjTxPower:
            impinj.ImpinjEnableTxPower = CImpinjEnableTxPower{};
            impinj.ImpinjEnableTxPower->Mode = MODE_ENABLED;
            report.Custom.push_back(impinj);
            break;
        case ReportExtra::ImpinjRFPhaseAngle:
            impinj.ImpinjEnableRFPhaseAngle = CImpinjEnableRFPhaseAngle{};
            impinj.ImpinjEnableRFPhaseAngle->Mode = MODE_ENABLED;
            report.Custom.push_back(impinj);
            break;
    }
    return report;
}

// ---- AISpecs ---------------------------------------------------------------------------

CAISpec makeAISpec(const std::vector<AntennaPlan>& antennas, const CAISpecStopTrigger& stop,
                   const InventoryPlan& plan) {
    // One command is built per antenna from the same plan, so antennas differ only in port, power
    // and sensitivity. An empty antenna list still gives an AISpec, but one without ports.
    CAISpec aiSpec;
    aiSpec.AISpecStopTrigger = stop;
    CInventoryParameterSpec inventory;
    inventory.InventoryParameterSpecID = INVENTORY_PARAMETER_SPEC_ID;
    inventory.ProtocolID = EPC_GLOBAL_CLASS1_GEN2;
    for (const AntennaPlan& antenna : antennas) {
        // The port goes in twice: this list selects the antenna, and the configuration's AntennaID
        // ties the radio values to it. The two must agree.
        aiSpec.AntennaIDs.push_back(antenna.port);
        CAntennaConfiguration configuration;
        configuration.AntennaID = antenna.port;
        configuration.RFReceiver = CRFReceiver{antenna.receiverSensitivity};
        configuration.RFTransmitter = CRFTransmitter{plan.hopTableId, 1, antenna.transmitPower};
        CC1G2InventoryCommand command;
        // Has to stay false, because maskFilter fills in the state-unaware action and the reader
        // would look for the state-aware one otherwise.
        command.TagInventoryStateAware = false;
        // Copied, not moved, since the next antenna needs the same filters; the same goes for
        // plan.custom below.
        command.C1G2Filter = plan.filters;
        command.C1G2RFControl = CC1G2RFControl{plan.modeIndex, 0};
        CC1G2SingulationControl singulation;
        singulation.Session = plan.session;
        singulation.TagPopulation = plan.tagPopulation;
        singulation.TagTransitTime = 0;
        command.C1G2SingulationControl = singulation;
        command.Custom = plan.custom;
        configuration.C1G2InventoryCommand.push_back(std::move(command));
        inventory.AntennaConfiguration.push_back(std::move(configuration));
    }
    aiSpec.InventoryParameterSpec.push_back(std::move(inventory));
    return aiSpec;
}

// Session, low duty cycle and frequencies follow the reader settings, while mode, population and
// search mode come from the calling builder through `values`.
InventoryPlan readerDrivenPlan(const GLOBAL::ContextCapabilities& capabilities,
                               const INTERFACES::IReaderSettings& reader, const ReaderDrivenValues& values,
                               std::vector<CC1G2Filter> filters) {
    InventoryPlan plan;
    plan.hopTableId = hopTableId(capabilities);
    plan.modeIndex = values.modeIndex;
    plan.session = static_cast<std::uint8_t>(reader.getSession());
    plan.tagPopulation = values.tagPopulation;
    plan.filters = std::move(filters);
    // The parameter is sent only if the builder asks for it and the model matches. The setting
    // merely picks 1 or 0, so switching it off still sends the parameter.
    if (values.populationEstimation && capabilities.getModelNumber() == POPULATION_ESTIMATION_MODEL) {
        plan.custom.push_back(CImpinjEnableTagPopulationEstimationAlgorithm{
            static_cast<std::uint8_t>(reader.getTagPopulationEstimationAlgorithm() ? 1 : 0)});
    }
    appendLowDutyRule(plan.custom, reader, values.antennaManagement);
    plan.custom.push_back(CImpinjInventorySearchMode{values.searchMode});
    plan.custom.push_back(fixedFrequencyRule(capabilities, reader));
    return plan;
}

// The step is taken off before the lookup: 3000 with a step of 300 searches the table for 2700. A
// step larger than the power gives a negative value, which transmitPowerIndex treats as 0.
std::vector<AntennaPlan> lookUpAntennas(const GLOBAL::ContextCapabilities& capabilities,
                                        const std::vector<EnabledAntenna>& antennas, float powerStep) {
    std::vector<AntennaPlan> plans;
    for (const EnabledAntenna& antenna : antennas) {
        plans.push_back(AntennaPlan{u16(antenna.port), transmitPowerIndex(capabilities, antenna.power - powerStep),
                                    sensitivityIndex(capabilities, antenna.sensitivity)});
    }
    return plans;
}

// For ports that share one power and one sensitivity, so both are looked up once and repeated for
// each port.
std::vector<AntennaPlan> lookUpPorts(const GLOBAL::ContextCapabilities& capabilities, const std::vector<int>& ports,
                                     float power, int sensitivity) {
    std::vector<AntennaPlan> plans;
    const std::uint16_t powerIndex = transmitPowerIndex(capabilities, power);
    const std::uint16_t sensitivity16 = sensitivityIndex(capabilities, sensitivity);
    for (int port : ports) {
        plans.push_back(AntennaPlan{u16(port), powerIndex, sensitivity16});
    }
    return plans;
}

// Null entries and disabled antennas are left out and the order of the settings is kept. The port
// number comes from the antenna itself, not from its position in the list.
std::vector<EnabledAntenna> enabledAntennas(INTERFACES::IRFIDSettings& rfid) {
    std::vector<EnabledAntenna> list;
    for (const auto& antenna : rfid.getAntennas()) {
        if (antenna && antenna->getEnabledAntenna()) {
            list.push_back(EnabledAntenna{antenna->getAntennaPort(), antenna->getTxPowerAntenna(),
                                          antenna->getSensitivityAntenna()});
        }
    }
    return list;
}

// The null test is part of the answer because mixedPopulationGroups takes the settings by
// reference.
bool multiModeInForce(INTERFACES::IRFIDSettings& rfid) {
    return rfid.getMixedPopulationSettings() != nullptr && rfid.getEnableMultiMode();
}

namespace {

// Positions count from 0 and ports from 1: {true, false, true} gives ports 1 and 3.
std::vector<int> portsOf(const std::vector<bool>& flags) {
    std::vector<int> ports;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) {
            ports.push_back(static_cast<int>(i) + 1);
        }
    }
    return ports;
}

// A refused mask arrives here empty and is skipped; its group stays and reads without that filter.
void addFilter(std::vector<CC1G2Filter>& filters, std::optional<CC1G2Filter> filter) {
    if (filter) {
        filters.push_back(std::move(*filter));
    }
}

}  // namespace

// Gives up to three groups in the order mode 1, mode 2, no match, leaving out a group without
// antennas. The masks are wrapped in lambdas because the no-match group uses them again with the
// opposite action.
std::vector<AntennaGroup> mixedPopulationGroups(const INTERFACES::IMixedPopulationSettings& mixed,
                                                const GroupRules& rules) {
    const auto mode1Filter = [&](std::uint8_t action) {
        return maskFilter(mixed.getMode1Encoding(), mixed.getMode1Mask(), mixed.getMode1MaskBitPointer(), action,
                          "Multi mode 1 mask");
    };
    const auto mode2Filter = [&](std::uint8_t action) {
        return maskFilter(mixed.getMode2Encoding(), mixed.getMode2Mask(), mixed.getMode2MaskBitPointer(), action,
                          "Multi mode 2 mask");
    };
    std::vector<AntennaGroup> groups;
    if (mixed.hasMode1Antenna()) {
        AntennaGroup group{portsOf(mixed.getMode1Antenna()), mixed.getMode1TxPower(), mixed.getMode1Sensitivity(), {}};
        addFilter(group.filters, mode1Filter(Value::SELECT_UNSELECT));
        groups.push_back(std::move(group));
    }
    // Kept in a variable because the no-match group below must exclude mode 2 tags exactly when a
    // mode 2 group exists.
    const bool mode2 = mixed.hasMode2Antenna() && (!rules.mode2NeedsMask || !mixed.getMode2Mask().empty());
    if (mode2) {
        AntennaGroup group{portsOf(mixed.getMode2Antenna()), mixed.getMode2TxPower(), mixed.getMode2Sensitivity(), {}};
        addFilter(group.filters,
                  mode2Filter(mixed.hasMode1Antenna() ? Value::SELECT_DONOTHING : Value::SELECT_UNSELECT));
        groups.push_back(std::move(group));
    }
    if (rules.noMatchGroup && mixed.getNoMatchEnabled() && mixed.hasNoMatchAntenna()) {
        // The no-match values pass the antenna entry's own rules (a sensitivity outside
        // its range counts as the default 0), as they would on a configured port.
        GLOBAL::BasicAntennaSettings entry;
        entry.setTxPowerAntenna(mixed.getNoMatchTxPower());
        entry.setSensitivityAntenna(mixed.getNoMatchSensitivity());
        AntennaGroup group{portsOf(mixed.getNoMatchAntenna()), entry.getTxPowerAntenna(),
                           entry.getSensitivityAntenna(), {}};
        // This filter has to come first, as it decides for every tag: mode 1 matches are
        // unselected, the rest selected. The mode 2 filter then takes its own matches out. In
        // reverse order a tag matching only mode 2 would be selected again.
        addFilter(group.filters, mode1Filter(Value::UNSELECT_SELECT));
        if (mode2) {
            addFilter(group.filters, mode2Filter(Value::UNSELECT_DONOTHING));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// ---- the ROSpec ------------------------------------------------------------------------

ROSpecDraft::ROSpecDraft(const char* modeName, unsigned rospecId) : modeName(modeName) {
    rospec.ROSpecID = rospecId;
    rospec.Priority = 0;
    // State 0 is Disabled, the state LLRP asks for when a ROSpec is added; it has to be enabled
    // separately.
    rospec.CurrentState = 0;
}

// A loop count of 0 means without end. Each call appends another loop parameter, so call it once
// per draft.
void ROSpecDraft::loopForEver() { rospec.Custom.push_back(CImpinjLoopSpec{0}); }

// A refusal set by a builder wins over the general text. The result is empty only if there is no
// refusal and at least one AISpec.
std::string ROSpecDraft::reason() const {
    if (!refusal.empty()) {
        return refusal;
    }
    return rospec.AISpec.empty() ? "no antenna to read with" : std::string();
}

// Takes the draft by value so that the ROSpec can be moved into the message. Callers must expect
// null for a refused draft; the message ID is drawn after that test, so a refusal uses none up.
std::unique_ptr<CADD_ROSPEC> finishAddROSpec(ROSpecDraft draft) {
    if (draft.refused()) {
        // The reader refuses a ROSpec without an AISpec; sending it would only leave the
        // mode unconfigured with a less telling error.
        GLOBAL::Logger::getInstance()->log(
            std::string("LLRP: ADD_ROSPEC of the ") + draft.modeName + " mode not sent: " + draft.reason(), LOG_ERROR);
        return nullptr;
    }
    auto message = std::make_unique<CADD_ROSPEC>();
    message->setMessageID(takeMessageId());
    message->ROSpec = std::move(draft.rospec);
    return message;
}

}  // namespace LLRP_Subsystem
