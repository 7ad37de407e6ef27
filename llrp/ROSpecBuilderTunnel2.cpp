#include "llrp/ROSpecBuilderTunnel2.h"

#include "settings/ContextCapabilities.h"

namespace LLRP_Subsystem {

namespace {
constexpr std::uint8_t TUNNEL2_SESSION = 0;
constexpr std::uint16_t TUNNEL2_POPULATION = 32;
const std::vector<int> TUNNEL2_PORTS{1, 2};
}  // namespace

ROSpecDraft ROSpecBuilderTunnel2::draft() {
    ROSpecDraft draft("Tunnel2", ROSPEC_ID_TUNNEL2);
    ModeSections s;
    if (!readSections(draft, 0, s)) {
        return draft;
    }
    draft.rospec.ROBoundarySpec.ROSpecStartTrigger = startTrigger(Value::START_IMMEDIATE);
    draft.rospec.ROBoundarySpec.ROSpecStopTrigger = stopTrigger(Value::STOP_NULL);
    // The conveyor's ROSpec runs from its configuration on and never ends, so a report
    // size of 0 (one report at the end of the ROSpec, as a new Tunnel2 configuration has
    // it) would hold every read for ever and no pack would ever see its tags: each read is
    // reported at once then.
    const int reportSize = s.reader->getTagReportSize() == 0 ? 1 : s.reader->getTagReportSize();
    draft.rospec.ROReportSpec = reportSpec(reportSize, ReportExtra::ImpinjRFPhaseAngle);
    draft.add(capabilities->getCountryCode() == 0 ? buildAISpecForCountryCode0(s) : buildAISpecForOtherCountryCodes(s));
    return draft;
}

LLRP::CAISpec ROSpecBuilderTunnel2::buildAISpecForCountryCode0(const ModeSections& s) const {
    return buildAISpec(s, Variant{1, 2800, true});
}

LLRP::CAISpec ROSpecBuilderTunnel2::buildAISpecForOtherCountryCodes(const ModeSections& s) const {
    return buildAISpec(s, Variant{4, 2875, false});
}

LLRP::CAISpec ROSpecBuilderTunnel2::buildAISpec(const ModeSections& s, const Variant& variant) const {
    InventoryPlan plan;
    plan.hopTableId = hopTableId(*capabilities);
    plan.modeIndex = variant.modeIndex;
    plan.session = TUNNEL2_SESSION;
    plan.tagPopulation = TUNNEL2_POPULATION;
    plan.filters = codemaskFilters(s.dataFilter.get());
    plan.custom.push_back(LLRP::CImpinjIntelligentAntennaManagement{false});
    plan.custom.push_back(LLRP::CImpinjInventoryConfiguration{false, false});
    plan.custom.push_back(LLRP::CImpinjLowDutyCycle{0, 0, 0});
    plan.custom.push_back(LLRP::CImpinjInventorySearchMode{Value::SINGLE_TARGET});
    plan.custom.push_back(variant.configuredFrequencies ? fixedFrequencyRule(*capabilities, *s.reader)
                                                        : frequencyList(Value::FREQUENCY_DISABLED));
    std::vector<AntennaPlan> antennas;
    for (int port : TUNNEL2_PORTS) {
        antennas.push_back(AntennaPlan{static_cast<std::uint16_t>(port),
                                       transmitPowerIndex(*capabilities, variant.power),
                                       firstSensitivityIndex(*capabilities)});
    }
    return makeAISpec(antennas, nullAISpecStop(), plan);
}

}  // namespace LLRP_Subsystem
