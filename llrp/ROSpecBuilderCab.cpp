/*
 * Builds the two cab ROSpecs from one shared procedure, a variant record and a set of values per
 * pass. The draft asks which passes apply, adds one AISpec for each in that order, and is refused
 * when there are none. Country code and reading-time mode decide the list, and the country also
 * affects stop rules and frequency choice inside a pass. The start/stop section is not requested,
 * so its pointer is null here and must not be dereferenced.
 */
#include "llrp/ROSpecBuilderCab.h"

#include <algorithm>

#include "settings/ContextCapabilities.h"
#include "settings/IUHFSettings.h"

namespace LLRP_Subsystem {

namespace {

// Builders keep a reference to their variant, so the record must outlive them; a temporary would
// leave that reference dangling. The getters are member pointers, which lets the shared code read
// the right cab's settings without branching on the mode.
const CabVariant CAB{"UHF Cab",
                     ROSPEC_ID_CAB,
                     1,
                     &INTERFACES::IUHFSettings::getCabReadingTimeMode,
                     &INTERFACES::IUHFSettings::getCabReadingTime,
                     {840},
                     true};
const CabVariant LITE_CAB{"UHF LiteCab",
                          ROSPEC_ID_LITECAB,
                          2,
                          &INTERFACES::IUHFSettings::getLitecabReadingTimeMode,
                          &INTERFACES::IUHFSettings::getLitecabReadingTime,
                          {840, 76},
                          false};

constexpr int THREE_PASS_COUNTRY = 0;
// Zero could not serve as this marker, because 0 is a real value of `t` in the attempt-based
// passes.
constexpr int FROM_SETTINGS = -1;

enum class Frequency { AutoSelect, Channel4, Channel1 };

// One pass: its tag-observation stop, RF mode, population, antenna dwell limit (absent
// in the reading-time pass) and frequency choice.
struct PassValues {
    std::uint8_t triggerType;
    std::uint16_t numberOfAttempts;
    int t;              // FROM_SETTINGS: the reading time
    int tagPopulation;  // FROM_SETTINGS: population_estimate
    std::uint16_t modeIndex;
    int dwellTimeLimit;  // 0 off, 1 on, -1 not sent
    Frequency frequency;
};

// Country 0 sweeps the field with attempts; the others wait for 200 ms without new tags.
PassValues passValues(CabFamilyBuilder::Pass pass, bool threePassCountry) {
    // The country flag changes the second pass alone: four attempts for country 0, a 200 ms wait
    // elsewhere. The first pass makes three attempts in both cases, and the third, which passes()
    // gives to country 0, waits 200 ms.
    switch (pass) {
        case CabFamilyBuilder::Pass::First:
            return {Value::N_ATTEMPTS, 3, 0, FROM_SETTINGS, 1, 0, Frequency::AutoSelect};
        case CabFamilyBuilder::Pass::Second:
            return threePassCountry ? PassValues{Value::N_ATTEMPTS, 4, 0, 16, 3, 1, Frequency::Channel4}
                                    : PassValues{Value::UPON_NO_NEW_TAGS_FOR_T, 0, 200, 16, 3, 1, Frequency::Channel4};
        case CabFamilyBuilder::Pass::Third:
            return {Value::UPON_NO_NEW_TAGS_FOR_T, 0, 200, 4, 3, 1, Frequency::Channel1};
        case CabFamilyBuilder::Pass::ReadingTime:
            break;
    }
    // The ReadingTime case ends here. Placing the return after the switch gives the function a
    // result on every path.
    return {Value::UPON_NO_NEW_TAGS_FOR_T, 0, FROM_SETTINGS, FROM_SETTINGS, 3, -1, Frequency::AutoSelect};
}

// AutoSelect is sent without a channel list; the other two choices name exactly one channel each.
LLRP::CImpinjFixedFrequencyList frequencyOf(Frequency choice) {
    switch (choice) {
        case Frequency::Channel4:
            return frequencyList(Value::FREQUENCY_CHANNEL_LIST, {4});
        case Frequency::Channel1:
            return frequencyList(Value::FREQUENCY_CHANNEL_LIST, {1});
        case Frequency::AutoSelect:
            break;
    }
    return frequencyList(Value::FREQUENCY_AUTO_SELECT);
}

constexpr int CAB_PORTS = 4;

}  // namespace

CabFamilyBuilder::CabFamilyBuilder(const CabVariant& variant, const std::shared_ptr<INTERFACES::IContext>& context,
                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities)
    : ROSpecBuilder(context, capabilities), variant(variant) {}

ROSpecBuilderCab::ROSpecBuilderCab(const std::shared_ptr<INTERFACES::IContext>& context,
                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities)
    : CabFamilyBuilder(CAB, context, capabilities) {}

ROSpecBuilderLiteCab::ROSpecBuilderLiteCab(const std::shared_ptr<INTERFACES::IContext>& context,
                                           const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities)
    : CabFamilyBuilder(LITE_CAB, context, capabilities) {}

std::vector<CabFamilyBuilder::Pass> CabFamilyBuilder::passes(const ModeSections& s) const {
    // Tested before the country, so a reader in a country without passes of its own can still read
    // once this mode is 1.
    if (((*s.uhf).*variant.readingTimeMode)() == 1) {
        return {Pass::ReadingTime};
    }
    const int country = capabilities->getCountryCode();
    if (country == THREE_PASS_COUNTRY) {
        return {Pass::First, Pass::Second, Pass::Third};
    }
    const auto& two = variant.twoPassCountries;
    // Country 76 shows the difference between the variants: LiteCab gets two passes, while Cab,
    // whose list holds 840 alone, gets none.
    if (std::find(two.begin(), two.end(), country) != two.end()) {
        return {Pass::First, Pass::Second};
    }
    return {};
}

ROSpecDraft CabFamilyBuilder::draft() {
    ROSpecDraft draft(variant.modeName, variant.rospecId);
    ModeSections s;
    if (!readSections(draft, UHF, s)) {
        return draft;
    }
    draft.rospec.ROBoundarySpec.ROSpecStartTrigger = startTrigger(Value::START_NULL);
    draft.rospec.ROBoundarySpec.ROSpecStopTrigger =
        stopTrigger(Value::STOP_GPI_WITH_TIMEOUT, 0, variant.stopGpiPort, false);
    draft.rospec.ROReportSpec = reportSpec(s.reader->getTagReportSize(), ReportExtra::EPCMemorySelector);
    for (Pass pass : passes(s)) {
        draft.add(buildPassAISpec(s, pass));
    }
    // Without an AISpec the reader would have nothing to run, so the draft carries a refusal that
    // names the country code and the setting that helps.
    if (draft.rospec.AISpec.empty()) {
        draft.refusal = "no inventory passes are defined for the reader's country code " +
                        std::to_string(capabilities->getCountryCode()) +
                        " without a fixed reading time; set a reading time for this reader";
    }
    return draft;
}

LLRP::CAISpec CabFamilyBuilder::buildPassAISpec(const ModeSections& s, Pass pass) const {
    const int country = capabilities->getCountryCode();
    const PassValues v = passValues(pass, country == THREE_PASS_COUNTRY);
    const int readingTime = ((*s.uhf).*variant.readingTime)();

    InventoryPlan plan;
    plan.hopTableId = hopTableId(*capabilities);
    plan.modeIndex = v.modeIndex;
    plan.session = static_cast<std::uint8_t>(s.reader->getSession());
    // The second and third passes use 16 and 4 whatever the settings say; the first and the
    // reading-time pass take the configured estimate.
    plan.tagPopulation =
        static_cast<std::uint16_t>(v.tagPopulation == FROM_SETTINGS ? s.reader->getPopulationEstimate() : v.tagPopulation);
    plan.filters = codemaskFilters(s.dataFilter.get());
    plan.custom.push_back(LLRP::CImpinjInventorySearchMode{Value::SINGLE_TARGET});
    // Leaving the element out differs from sending it switched off: -1 adds nothing, 0 sends false
    // and 1 sends true.
    if (v.dwellTimeLimit >= 0) {
        plan.custom.push_back(LLRP::CImpinjInventoryConfiguration{v.dwellTimeLimit == 1, false});
    }
    plan.custom.push_back(LLRP::CImpinjIntelligentAntennaManagement{true});
    // The pass's frequency choice counts in country 0 alone, and for UHF Cab the manufacturer must
    // match too. In country 840 the second pass therefore has Channel4 among its values but goes
    // out with FREQUENCY_DISABLED.
    const bool choiceApplies = country == THREE_PASS_COUNTRY && (!variant.frequencyChoiceNeedsImpinj ||
                                                                 capabilities->getManufacturer() == IMPINJ_MANUFACTURER);
    plan.custom.push_back(choiceApplies ? frequencyOf(v.frequency) : frequencyList(Value::FREQUENCY_DISABLED));

    // Always at the reader's highest power and first sensitivity entry, whatever the
    // antenna settings hold.
    std::vector<AntennaPlan> antennas;
    // Ports 1 to 4, as far as the reader has them.
    const int ports = std::min(CAB_PORTS, capabilities->getMaxAntennas());
    // A reader with two antennas gets ports 1 and 2, and one with eight still gets 1 to 4.
    for (int port = 1; port <= ports; ++port) {
        antennas.push_back(AntennaPlan{static_cast<std::uint16_t>(port), lastTransmitPowerIndex(*capabilities),
                                       firstSensitivityIndex(*capabilities)});
    }
    // With a reading time of 5000 the reading-time pass ends after 5000 ms without a new tag. The
    // 200 ms passes keep their own value, and the attempt-based ones send 0.
    const auto t = static_cast<std::uint16_t>(v.t == FROM_SETTINGS ? readingTime : v.t);
    return makeAISpec(antennas, tagObservationStop(v.triggerType, 0, v.numberOfAttempts, t), plan);
}

}  // namespace LLRP_Subsystem
