/*
 * Turns the start/stop, reader and antenna settings into a looping ROSpec whose AISpecs differ in
 * tag population, search mode and transmit power. draft() reads the settings sections first, sets
 * triggers and report, gets the number of AISpecs from aiSpecCount and calls buildAISpec for each.
 * buildAISpec takes its row from ROF_AISPECS and leaves lookups and assembly to the helpers shared
 * by the builders. Without an AISpec the draft carries a refusal text.
 */
#include "llrp/ROSpecBuilderRof.h"

#include "settings/ContextCapabilities.h"
#include "settings/IRFIDSettings.h"
#include "settings/IROFRFIDSettings.h"

namespace LLRP_Subsystem {

namespace {

constexpr std::uint32_t AISPEC_TIMEOUT_MS = 100;

// One AISpec of a mixed-population type. Values that depend on whether one port or
// several are enabled ("few" = one port, or for the power step one or two ports).
struct RofAISpecValues {
    std::uint16_t populationOnePort;
    std::uint16_t populationMorePorts;
    std::uint16_t searchModeOnePort;
    std::uint16_t searchModeMorePorts;
    float stepFewPorts;  // hundredths of dBm below the port's power; < 0: no power at all
    float stepManyPorts;
};

// buildAISpec tests for a step below 0, so a real step must be 0 or more.
constexpr float NO_POWER = -1;

// Rows by type 0 to 3 and AISpec 1 to 3; type 0 has one AISpec.
const RofAISpecValues ROF_AISPECS[4][3] = {
    {{16, 8, Value::DUAL_TARGET, Value::SINGLE_TARGET, 0, 0}, {}, {}},
    {{16, 8, Value::SINGLE_TARGET, Value::SINGLE_TARGET, 0, 0},
     {8, 4, Value::SINGLE_TARGET, Value::SINGLE_TARGET, 300, 300},
     {}},
    {{16, 8, Value::SINGLE_TARGET, Value::SINGLE_TARGET, 0, 0},
     {8, 4, Value::SINGLE_TARGET, Value::SINGLE_TARGET, 200, 400},
     {4, 4, Value::SINGLE_TARGET, Value::SINGLE_TARGET, 400, 400}},
    {{16, 8, Value::SINGLE_TARGET, Value::SINGLE_TARGET, 0, 0},
     {8, 4, Value::SINGLE_TARGET, Value::SINGLE_TARGET, 300, 600},
     {4, 4, Value::SINGLE_TARGET, Value::SINGLE_TARGET, 600, 600}},
};
// Any other type: one AISpec without a transmit power.
const RofAISpecValues ROF_UNKNOWN_TYPE{16, 16, Value::SINGLE_TARGET, Value::SINGLE_TARGET, NO_POWER, NO_POWER};

bool knownType(int type) { return type >= 0 && type <= 3; }

// How many AISpecs a type gives for this many enabled ports.
int aiSpecCount(int type, int ports) {
    switch (type) {
        case 1:
            return 2;
        case 2:
        case 3:
            // Types 2 and 3 take the third row with one or two ports only: type 2 steps down by 0,
            // 200 and 400 there, but by 0 and 400 with four ports.
            return ports == 0 ? 0 : (ports <= 2 ? 3 : 2);
        default:
            return 1;
    }
}

// RF mode by reader model and country (0, 840, other).
std::uint16_t rofModeIndex(int model, int country) {
    struct Row {
        int model;
        std::uint16_t country0, country840, other;
    };
    static const Row rows[] = {{2001001, 5, 2, 5}, {2001002, 1, 4, 5}, {2001052, 1, 4, 5}};
    for (const Row& row : rows) {
        if (row.model == model) {
            return country == 0 ? row.country0 : (country == 840 ? row.country840 : row.other);
        }
    }
    return 5;
}

}  // namespace

ROSpecDraft ROSpecBuilderRof::draft() {
    ROSpecDraft draft("ROF", ROSPEC_ID_ROF);
    ModeSections s;
    // The section pointers in s are dereferenced below without another test, so this must succeed
    // first.
    if (!readSections(draft, START_STOP | ROF, s)) {
        return draft;
    }
    const INTERFACES::IStartStopSettings& ss = *s.startStop;
    auto& boundary = draft.rospec.ROBoundarySpec;
    const int start = ss.getStartCondition();
    // A GPI start with a delay gets the null trigger, because the reader would otherwise start at
    // the edge itself. Of the stop conditions only the GPI edge counts here; a configured duration
    // leaves the stop trigger null.
    boundary.ROSpecStartTrigger =
        start == 1 ? startTrigger(Value::START_IMMEDIATE)
        : start == 3 && ss.getStartGpiDelay() == 0
            ? startTrigger(Value::START_GPI, ss.getStartGpiPort(), ss.getStartActiveEdge() != 0)
            : startTrigger(Value::START_NULL);
    // An immediate start reads until a command stops it.
    boundary.ROSpecStopTrigger =
        start != 1 && ss.getStopCondition1() == 2 && ss.getStopGpiDelay() == 0
            ? stopTrigger(Value::STOP_GPI_WITH_TIMEOUT, 0, ss.getStopGpiPort(), ss.getStopActiveEdge() != 0)
            : stopTrigger(Value::STOP_NULL);
    draft.rospec.ROReportSpec = reportSpec(s.reader->getTagReportSize(), ReportExtra::ImpinjTxPower);

    const int type = s.rof->getMixpopulationType();
    const int count = aiSpecCount(type, s.rfid->countEnabledAntennas());
    // The order of adding is the order of reading: types 1 to 3 begin each round at full power,
    // then step down.
    for (int index = 1; index <= count; ++index) {
        draft.add(buildAISpec(s, type, index));
    }
    draft.loopForEver();
    if (draft.rospec.AISpec.empty()) {
        draft.refusal = "no antenna port is enabled";
    }
    return draft;
}

// Population and step split the ports differently: two ports take the "more" population but the
// "few" step. Type 3, index 2, with three ports at 3000 gives population 4 and a lookup of 3000 -
// 600 = 2400.
LLRP::CAISpec ROSpecBuilderRof::buildAISpec(const ModeSections& s, int type, int index) const {
    const std::vector<EnabledAntenna> enabled = enabledAntennas(*s.rfid);
    const std::size_t ports = enabled.size();
    const RofAISpecValues& v =
        knownType(type) && index >= 1 && index <= 3 ? ROF_AISPECS[type][index - 1] : ROF_UNKNOWN_TYPE;
    const bool onePort = ports == 1;
    const float step = ports <= 2 ? v.stepFewPorts : v.stepManyPorts;

    const ReaderDrivenValues values{rofModeIndex(capabilities->getModelNumber(), capabilities->getCountryCode()),
                                    onePort ? v.populationOnePort : v.populationMorePorts,
                                    onePort ? v.searchModeOnePort : v.searchModeMorePorts, s.reader->getIntAntMgmt(),
                                    false};
    // The negative mark must not reach the lookup, where subtracting it would raise the power; the
    // index is overwritten with 0 afterwards.
    std::vector<AntennaPlan> antennas = lookUpAntennas(*capabilities, enabled, step < 0 ? 0 : step);
    if (step < 0) {
        for (AntennaPlan& antenna : antennas) {
            antenna.transmitPower = 0;
        }
    }
    return makeAISpec(antennas, tagObservationStop(Value::N_ATTEMPTS, 0, 1, 0, AISPEC_TIMEOUT_MS),
                      readerDrivenPlan(*capabilities, *s.reader, values, codemaskFilters(s.dataFilter.get())));
}

}  // namespace LLRP_Subsystem
