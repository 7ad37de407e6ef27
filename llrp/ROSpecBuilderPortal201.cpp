/*
 * Drafts a ROSpec in which the enabled antennas decide the ports, but the first antenna entry
 * decides the power and sensitivity. From that entry's power buildAISpec() derives a base level
 * and a raised level, then picks one by port number. Triggers and the AISpec stop come from the
 * start/stop settings. The UHF section is not requested, so its pointer is null here.
 */
#include "llrp/ROSpecBuilderPortal201.h"

#include <algorithm>
#include <cmath>

#include "settings/ContextCapabilities.h"
#include "settings/IRFIDSettings.h"

namespace LLRP_Subsystem {

namespace {

constexpr std::uint16_t PORTAL201_MODE_INDEX = 1;
// Hundredths of dBm added on the ports that face the passage at an angle.
constexpr double RAISED_PORT_EXTRA_POWER = 175;

}  // namespace

ROSpecDraft ROSpecBuilderPortal201::draft() {
    ROSpecDraft draft("UHF Portal201", ROSPEC_ID_PORTAL201);
    ModeSections s;
    if (!readSections(draft, START_STOP, s)) {
        return draft;
    }
    draft.rospec.ROBoundarySpec = boundaryFromStartStop(*s.startStop);
    draft.rospec.ROReportSpec = reportSpec(s.reader->getTagReportSize());
    draft.add(buildAISpec(s));
    return draft;
}

LLRP::CAISpec ROSpecBuilderPortal201::buildAISpec(const ModeSections& s) const {
    const std::vector<EnabledAntenna> enabled = enabledAntennas(*s.rfid);
    const auto all = s.rfid->getAntennas();
    float firstPower = 0;
    int firstSensitivity = 0;
    // The first entry counts even when that antenna is disabled, since this is the full list and
    // not the enabled one. Without a first entry both values stay 0.
    if (!all.empty() && all.front()) {
        firstPower = all.front()->getTxPowerAntenna();
        firstSensitivity = all.front()->getSensitivityAntenna();
    }
    // NaN and negative powers become 0, and fractions of a hundredth of a dBm are cut off: 2500.7
    // gives 2500. NaN has to be caught here, as it would otherwise spread into the raised level.
    const double base = std::isnan(firstPower) || firstPower < 0 ? 0.0 : std::trunc(static_cast<double>(firstPower));
    const auto table = capabilities->getTransmitPowerTable();
    // With an empty table the cap equals the raised power itself, so the minimum below changes
    // nothing and back() is not called on an empty vector.
    const double cap = table.empty() ? base + RAISED_PORT_EXTRA_POWER : table.back().transmitPowerValue;
    // A base of 2500 with a last entry of 3000 gives 2675; a base of 2900 would give 3075 and is
    // held at 3000.
    const double raised = std::min(base + RAISED_PORT_EXTRA_POWER, cap);
    const std::uint16_t sensitivity = sensitivityIndex(*capabilities, firstSensitivity);

    std::vector<AntennaPlan> antennas;
    for (const EnabledAntenna& antenna : enabled) {
        // An enabled port above 4 stays in the list with power index 0, since neither level is
        // defined for it.
        std::uint16_t power = 0;
        if (antenna.port == 1 || antenna.port == 3) {
            power = transmitPowerIndex(*capabilities, static_cast<float>(base));
        } else if (antenna.port == 2 || antenna.port == 4) {
            power = transmitPowerIndex(*capabilities, static_cast<float>(raised));
        }
        antennas.push_back(AntennaPlan{static_cast<std::uint16_t>(antenna.port), power, sensitivity});
    }
    const ReaderDrivenValues values{PORTAL201_MODE_INDEX, static_cast<std::uint16_t>(s.reader->getPopulationEstimate()),
                                    Value::SINGLE_TARGET, s.reader->getIntAntMgmt(), true};
    return makeAISpec(antennas, aiSpecStopFromStartStop(*s.startStop),
                      readerDrivenPlan(*capabilities, *s.reader, values, codemaskFilters(s.dataFilter.get())));
}

}  // namespace LLRP_Subsystem
