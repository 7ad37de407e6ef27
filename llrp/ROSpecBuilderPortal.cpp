/*
 * Drafts the portal ROSpec from the UHF settings' own start and stop conditions. A stop condition
 * takes effect at one of two levels: a duration ends the whole ROSpec, while a tag count or a
 * quiet period ends the AISpec. draft() handles the first kind and buildAISpec() the second, so a
 * change to the numbering has to be made in both. With multi mode the group AISpecs replace the
 * single one and neither of its two stop rules is used.
 */
#include "llrp/ROSpecBuilderPortal.h"

#include "settings/ContextCapabilities.h"
#include "settings/IUHFSettings.h"

namespace LLRP_Subsystem {

namespace {

constexpr std::uint16_t PORTAL_MODE_INDEX = 1;
constexpr std::uint16_t PORTAL_POPULATION = 64;
constexpr int PORTAL_START_GPI_PORT = 1;
const std::vector<int> PORTAL_PORTS{1, 2, 3, 4};

// The portal's start and stop conditions use their own numbering.
enum PortalCondition { NONE = 0, IMMEDIATE_OR_NO_NEW_TAG = 1, GPI = 3, DURATION = 4 };

}  // namespace

ROSpecDraft ROSpecBuilderPortal::draft() {
    ROSpecDraft draft("UHF Portal", ROSPEC_ID_PORTAL);
    ModeSections s;
    if (!readSections(draft, START_STOP | UHF, s)) {
        return draft;
    }
    auto& boundary = draft.rospec.ROBoundarySpec;
    // Any other value, NONE included, gives a null start trigger, so the ROSpec does not start by
    // itself and waits for an explicit start.
    switch (s.uhf->getPortalStartCondition()) {
        case IMMEDIATE_OR_NO_NEW_TAG:
            boundary.ROSpecStartTrigger = startTrigger(Value::START_IMMEDIATE);
            break;
        case GPI:
            // The light barrier pulls GPI 1 low when someone enters.
            boundary.ROSpecStartTrigger = startTrigger(Value::START_GPI, PORTAL_START_GPI_PORT, false);
            break;
        default:
            boundary.ROSpecStartTrigger = startTrigger(Value::START_NULL);
            break;
    }
    // The duration is passed on in the unit the setting holds. For the other conditions the ROSpec
    // has no stop of its own.
    boundary.ROSpecStopTrigger =
        s.uhf->getPortalStopCondition() == DURATION
            ? stopTrigger(Value::STOP_DURATION, static_cast<std::uint32_t>(s.uhf->getPortalDuration()))
            : stopTrigger(Value::STOP_NULL);
    draft.rospec.ROReportSpec = reportSpec(1);
    addSingleOrGroups(
        draft, s, {false, false}, [this](const ModeSections& m) { return buildAISpec(m); },
        [this](const ModeSections& m, const AntennaGroup& g) { return buildGroupAISpec(m, g); });
    return draft;
}

LLRP::CAISpec ROSpecBuilderPortal::buildAISpec(const ModeSections& s) const {
    // The null stop remains for a duration, where the ROSpec's trigger ends the AISpec along with
    // the run.
    LLRP::CAISpecStopTrigger stop = nullAISpecStop();
    switch (s.uhf->getPortalStopCondition()) {
        case NONE:
            // The tag count comes from the start/stop settings, not the portal's, which is why
            // draft() requests both sections.
            stop = tagObservationStop(Value::UPON_SEEING_N_TAGS,
                                      static_cast<std::uint16_t>(s.startStop->getNTagObservation()), 0, 0);
            break;
        case IMMEDIATE_OR_NO_NEW_TAG:
            // For example, a setting of 500 ends the AISpec once 500 ms pass without a new tag.
            stop = tagObservationStop(Value::UPON_NO_NEW_TAGS_FOR_T, 0, 0,
                                      static_cast<std::uint16_t>(s.startStop->getNoTagObservationForTMs()));
            break;
        default:
            break;
    }
    // Mode, population and search mode are fixed here, and antenna management follows the reader
    // settings.
    const ReaderDrivenValues values{PORTAL_MODE_INDEX, PORTAL_POPULATION, Value::SINGLE_TARGET,
                                    s.reader->getIntAntMgmt(), false};
    return makeAISpec(lookUpPorts(*capabilities, PORTAL_PORTS, s.uhf->getPortalTxPower(), s.uhf->getPortalSensitivity()),
                      stop, readerDrivenPlan(*capabilities, *s.reader, values, codemaskFilters(s.dataFilter.get())));
}

// Unlike the single AISpec, a group takes RF mode, population and search mode from the reader
// settings, and its ports, power and sensitivity from the group; the portal's own power is
// ignored. One attempt per group keeps the loop moving.
LLRP::CAISpec ROSpecBuilderPortal::buildGroupAISpec(const ModeSections& s, const AntennaGroup& group) const {
    const ReaderDrivenValues values{static_cast<std::uint16_t>(s.reader->getReaderMode()),
                                    static_cast<std::uint16_t>(s.reader->getPopulationEstimate()),
                                    static_cast<std::uint16_t>(s.reader->getSearchMode()), s.reader->getIntAntMgmt(),
                                    false};
    return makeAISpec(lookUpPorts(*capabilities, group.ports, group.power, group.sensitivity),
                      tagObservationStop(Value::N_ATTEMPTS, 0, 1, 0),
                      readerDrivenPlan(*capabilities, *s.reader, values, group.filters));
}

}  // namespace LLRP_Subsystem
