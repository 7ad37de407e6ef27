/*
 * Drafts a ROSpec with null start and stop triggers and one AISpec over ports 1 to 4.
 * Manufacturer, region and country together decide the RF mode, whether a frequency list is sent,
 * and whether the ports get explicit powers. The reading mode picks the population and, with those
 * facts, the RF mode. As the ROSpec has no stop of its own, the AISpec's 100 ms quiet period is
 * the one stop rule set here.
 */
#include "llrp/ROSpecBuilderPortalPlus.h"

#include <cmath>

#include "settings/ContextCapabilities.h"
#include "settings/IUHFSettings.h"

namespace LLRP_Subsystem {

namespace {

constexpr std::uint16_t NO_NEW_TAG_MS = 100;
// Region 13 with country 76 must not hop on a chosen channel list.
constexpr int UNLISTED_REGION = 13;
constexpr int UNLISTED_REGION_COUNTRY = 76;
// The outer ports see the crossing first and get three steps more power.
constexpr std::uint16_t OUTER_PORT_STEPS = 3;
// Used when the configured power has no table index, because adding steps to that marker would not
// give a meaningful index.
constexpr std::uint16_t OUTER_PORT_FALLBACK_INDEX = 2;

struct ReadingModeValues {
    std::uint16_t modeIndex;
    std::uint16_t tagPopulation;
};

// By reading mode: 0 for a few fast tags, anything else for dense crowds.
ReadingModeValues readingModeValues(bool impinjInListedCountry, int readingMode) {
    // A nonzero reading mode gives mode index 0 and population 256 on any reader; the manufacturer
    // and country matter for reading mode 0 alone.
    if (readingMode != 0) {
        return {0, 256};
    }
    return impinjInListedCountry ? ReadingModeValues{1, 64} : ReadingModeValues{4, 64};
}

bool isOuterPort(int port) { return port == 1 || port == 4; }

}  // namespace

ROSpecDraft ROSpecBuilderPortalPlus::draft() {
    ROSpecDraft draft("ZAV OdodazUvez", ROSPEC_ID_PORTALPLUS);
    ModeSections s;
    if (!readSections(draft, UHF, s)) {
        return draft;
    }
    draft.rospec.ROBoundarySpec.ROSpecStartTrigger = startTrigger(Value::START_NULL);
    draft.rospec.ROBoundarySpec.ROSpecStopTrigger = stopTrigger(Value::STOP_NULL);
    draft.rospec.ROReportSpec = reportSpec(1, ReportExtra::EPCMemorySelector);
    draft.add(buildAISpec(s));
    return draft;
}

LLRP::CAISpec ROSpecBuilderPortalPlus::buildAISpec(const ModeSections& s) const {
    const int country = capabilities->getCountryCode();
    const bool impinj = capabilities->getManufacturer() == IMPINJ_MANUFACTURER;
    const bool listed = isFixedFrequencyCountry(country);
    // Region and country must both match; country 76 in another region is treated like any other
    // country.
    const bool unlistedRegion = capabilities->getRegion() == UNLISTED_REGION && country == UNLISTED_REGION_COUNTRY;
    // Either condition is enough, so a reader from another manufacturer in this region still gets
    // explicit powers.
    const bool setPowers = unlistedRegion || impinj;
    const ReadingModeValues mode = readingModeValues(listed && impinj, s.uhf->getPortalplusReadingmode());

    InventoryPlan plan;
    plan.hopTableId = hopTableId(*capabilities);
    plan.modeIndex = mode.modeIndex;
    plan.session = static_cast<std::uint8_t>(s.reader->getSession());
    plan.tagPopulation = mode.tagPopulation;
    plan.filters = codemaskFilters(s.dataFilter.get());
    plan.custom.push_back(LLRP::CImpinjInventorySearchMode{Value::SINGLE_TARGET});
    plan.custom.push_back(LLRP::CImpinjIntelligentAntennaManagement{true});
    // The configured list needs a listed country and an Impinj reader outside the special region;
    // failing any of these, the element is still sent, as disabled.
    plan.custom.push_back(!unlistedRegion && listed && impinj ? configuredFrequencyList(*s.reader)
                                                              : frequencyList(Value::FREQUENCY_DISABLED));

    const std::uint16_t innerIndex = transmitPowerIndex(*capabilities, s.uhf->getPortalplusTxPower());
    // An inner index of 40 puts ports 1 and 4 at 43, while ports 2 and 3 stay at 40.
    const std::uint16_t outerIndex = innerIndex == NO_TABLE_INDEX ? OUTER_PORT_FALLBACK_INDEX
                                                                  : static_cast<std::uint16_t>(innerIndex + OUTER_PORT_STEPS);
    const std::uint16_t sensitivity = sensitivityIndex(*capabilities, s.uhf->getPortalplusSensitivity());
    std::vector<AntennaPlan> antennas;
    for (int port = 1; port <= 4; ++port) {
        // Both indexes stay 0 when powers are not set, but the port is still listed, so the AISpec
        // covers the same four ports on each reader.
        AntennaPlan antenna{static_cast<std::uint16_t>(port), 0, 0};
        if (setPowers) {
            antenna.transmitPower = isOuterPort(port) ? outerIndex : innerIndex;
            antenna.receiverSensitivity = sensitivity;
        }
        antennas.push_back(antenna);
    }
    return makeAISpec(antennas, tagObservationStop(Value::UPON_NO_NEW_TAGS_FOR_T, 0, 0, NO_NEW_TAG_MS), plan);
}

}  // namespace LLRP_Subsystem
