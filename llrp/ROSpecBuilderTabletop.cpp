/*
 * Builds a ROSpec from fixed mode, session and population values, while ports, powers,
 * sensitivities and filters come from the settings. draft() sets the boundary and the report, then
 * hands addSingleOrGroups one callback for the single AISpec and one for a group's. Both callbacks
 * end in plan(), whose group flag picks the custom parameters.
 */
#include "llrp/ROSpecBuilderTabletop.h"

#include "settings/ContextCapabilities.h"
#include "settings/IRFIDSettings.h"

namespace LLRP_Subsystem {

namespace {

constexpr std::uint16_t TABLETOP_MODE_INDEX = 3;
constexpr std::uint8_t TABLETOP_SESSION = 1;
constexpr std::uint16_t TABLETOP_POPULATION = 16;
// A tabletop field is empty most of the time: the single AISpec pauses the radio then.
constexpr std::uint16_t TABLETOP_EMPTY_FIELD_TIMEOUT = 300;
constexpr std::uint16_t TABLETOP_FIELD_PING_INTERVAL = 120;

}  // namespace

ROSpecDraft ROSpecBuilderTabletop::draft() {
    ROSpecDraft draft("Tabletop", ROSPEC_ID_TABLETOP);
    ModeSections s;
    if (!readSections(draft, 0, s)) {
        return draft;
    }
    draft.rospec.ROBoundarySpec.ROSpecStartTrigger = startTrigger(Value::START_IMMEDIATE);
    draft.rospec.ROBoundarySpec.ROSpecStopTrigger = stopTrigger(Value::STOP_NULL);
    draft.rospec.ROReportSpec = reportSpec(1);
    addSingleOrGroups(
        draft, s, {true, true}, [this](const ModeSections& m) { return buildAISpec(m); },
        [this](const ModeSections& m, const AntennaGroup& g) { return buildGroupAISpec(m, g); });
    return draft;
}

// The single AISpec has no stop of its own, so it runs with the low duty cycle on and sends no
// antenna management. A group's AISpec has to end for the next group to get its turn, so there the
// cycle goes out as mode 0 and antenna management is on.
InventoryPlan ROSpecBuilderTabletop::plan(const ModeSections& s, std::vector<LLRP::CC1G2Filter> filters,
                                          bool group) const {
    InventoryPlan plan;
    plan.hopTableId = hopTableId(*capabilities);
    plan.modeIndex = TABLETOP_MODE_INDEX;
    plan.session = TABLETOP_SESSION;
    plan.tagPopulation = TABLETOP_POPULATION;
    plan.filters = std::move(filters);
    if (group) {
        plan.custom.push_back(LLRP::CImpinjLowDutyCycle{0, 0, 0});
        plan.custom.push_back(LLRP::CImpinjInventorySearchMode{Value::SINGLE_TARGET});
        plan.custom.push_back(LLRP::CImpinjIntelligentAntennaManagement{true});
    } else {
        plan.custom.push_back(
            LLRP::CImpinjLowDutyCycle{1, TABLETOP_EMPTY_FIELD_TIMEOUT, TABLETOP_FIELD_PING_INTERVAL});
        plan.custom.push_back(LLRP::CImpinjInventorySearchMode{Value::SINGLE_TARGET});
    }
    plan.custom.push_back(fixedFrequencyRule(*capabilities, *s.reader));
    return plan;
}

LLRP::CAISpec ROSpecBuilderTabletop::buildAISpec(const ModeSections& s) const {
    return makeAISpec(lookUpAntennas(*capabilities, enabledAntennas(*s.rfid)), nullAISpecStop(),
                      plan(s, codemaskFilters(s.dataFilter.get()), false));
}

// All ports of a group share its power and sensitivity. One attempt ends the AISpec; a null stop
// here would keep the loop on the first group.
LLRP::CAISpec ROSpecBuilderTabletop::buildGroupAISpec(const ModeSections& s, const AntennaGroup& group) const {
    return makeAISpec(lookUpPorts(*capabilities, group.ports, group.power, group.sensitivity),
                      tagObservationStop(Value::N_ATTEMPTS, 0, 1, 0), plan(s, group.filters, true));
}

}  // namespace LLRP_Subsystem
