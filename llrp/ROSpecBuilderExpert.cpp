/*
 * Drafts the expert ROSpec from the reader settings, either as one AISpec over the enabled
 * antennas or as a loop of one AISpec per tag group. Both forms share the same inventory values
 * and differ in antennas, filters and stop rule. addSingleOrGroups() makes that choice and calls
 * back into the matching build method while draft() is still running, so the lambdas may capture
 * `this`.
 */
#include "llrp/ROSpecBuilderExpert.h"

#include "settings/ContextCapabilities.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IRFIDSettings.h"

namespace LLRP_Subsystem {

namespace {

ReaderDrivenValues expertValues(const INTERFACES::IReaderSettings& reader) {
    return ReaderDrivenValues{static_cast<std::uint16_t>(reader.getReaderMode()),
                              static_cast<std::uint16_t>(reader.getPopulationEstimate()),
                              static_cast<std::uint16_t>(reader.getSearchMode()), reader.getIntAntMgmt(), true};
}

// Every group runs once per loop: one attempt to see all its tags.
LLRP::CAISpecStopTrigger groupStop() { return tagObservationStop(Value::N_ATTEMPTS, 0, 1, 0); }

}  // namespace

ROSpecDraft ROSpecBuilderExpert::draft() {
    ROSpecDraft draft("Expert", ROSPEC_ID_EXPERT);
    ModeSections s;
    if (!readSections(draft, START_STOP, s)) {
        return draft;
    }
    draft.rospec.ROBoundarySpec = boundaryFromStartStop(*s.startStop);
    // The peak filter needs the whole run at once to find each tag's strongest read.
    const bool peakFilter = s.dataFilter && s.dataFilter->getPeakFilter() != 0;
    // Size 0 asks for a single report at the end of the run; smaller batches would let the filter
    // compare just part of a tag's reads.
    draft.rospec.ROReportSpec = reportSpec(peakFilter ? 0 : s.reader->getTagReportSize());
    addSingleOrGroups(
        draft, s, {true, true}, [this](const ModeSections& m) { return buildAISpec(m); },
        [this](const ModeSections& m, const AntennaGroup& g) { return buildGroupAISpec(m, g); });
    return draft;
}

// Here the AISpec follows the configured stop condition and takes its filters from the data-filter
// section, which may be null.
LLRP::CAISpec ROSpecBuilderExpert::buildAISpec(const ModeSections& s) const {
    return makeAISpec(lookUpAntennas(*capabilities, enabledAntennas(*s.rfid)), aiSpecStopFromStartStop(*s.startStop),
                      readerDrivenPlan(*capabilities, *s.reader, expertValues(*s.reader),
                                       codemaskFilters(s.dataFilter.get())));
}

// Power, sensitivity and filters come from the group. The stop is one attempt instead of the
// start/stop rule, because the loop can reach the next group only after this AISpec ends.
LLRP::CAISpec ROSpecBuilderExpert::buildGroupAISpec(const ModeSections& s, const AntennaGroup& group) const {
    return makeAISpec(lookUpPorts(*capabilities, group.ports, group.power, group.sensitivity), groupStop(),
                      readerDrivenPlan(*capabilities, *s.reader, expertValues(*s.reader), group.filters));
}

}  // namespace LLRP_Subsystem
