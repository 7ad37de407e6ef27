/*
 * Drafts the arch ROSpec with a single AISpec. The ROSpec triggers and the AISpec stop both derive
 * from the start/stop settings, while ports, RF mode and search mode are constants. Power comes
 * from the UHF settings, and population, session and report size from the reader settings.
 * buildAISpec() dereferences the sections unchecked, so it needs those that draft() has read
 * successfully.
 */
#include "llrp/ROSpecBuilderArch.h"

#include "settings/ContextCapabilities.h"
#include "settings/IUHFSettings.h"

namespace LLRP_Subsystem {

namespace {
constexpr std::uint16_t ARCH_MODE_INDEX = 2;
const std::vector<int> ARCH_PORTS{1, 2};
}  // namespace

ROSpecDraft ROSpecBuilderArch::draft() {
    ROSpecDraft draft("UHF Arch", ROSPEC_ID_ARCH);
    ModeSections s;
    if (!readSections(draft, START_STOP | UHF, s)) {
        return draft;
    }
    draft.rospec.ROBoundarySpec = boundaryFromStartStop(*s.startStop);
    draft.rospec.ROReportSpec = reportSpec(s.reader->getTagReportSize());
    draft.add(buildAISpec(s));
    return draft;
}

LLRP::CAISpec ROSpecBuilderArch::buildAISpec(const ModeSections& s) const {
    std::vector<AntennaPlan> antennas;
    for (int port : ARCH_PORTS) {
        // Both ports get the same power index and the first sensitivity entry; the antenna
        // settings are not consulted.
        antennas.push_back(AntennaPlan{static_cast<std::uint16_t>(port),
                                       transmitPowerIndex(*capabilities, s.uhf->getArchTxPower()),
                                       firstSensitivityIndex(*capabilities)});
    }
    const ReaderDrivenValues values{ARCH_MODE_INDEX, static_cast<std::uint16_t>(s.reader->getPopulationEstimate()),
                                    Value::SINGLE_TARGET, true, false};
    return makeAISpec(antennas, aiSpecStopFromStartStop(*s.startStop),
                      readerDrivenPlan(*capabilities, *s.reader, values, codemaskFilters(s.dataFilter.get())));
}

}  // namespace LLRP_Subsystem
