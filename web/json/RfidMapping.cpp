/*
 * Translates between the reader's RFID settings and the Rfid document objects, in both directions.
 * A list of steps describes a reading mode, and the same list serves the makeRfid builders, which
 * fill a document from settings, and the applyRfid appliers, which write a received document onto
 * settings, so both directions stay in agreement. A step written out here is a pair of functions:
 * the first fills the document, the second changes the settings. The larger steps (ROF antennas,
 * per-port antennas, tag populations) ask the document which keys it names and fall back on the
 * settings in force for the others. That makes order matter inside them: the old state is read
 * before it is cleared or replaced.
 */
#include "web/json/RfidMapping.h"

#include <algorithm>
#include <initializer_list>

#include "settings/BasicAntennaSettings.h"
#include "settings/BasicMixedPopulationSettings.h"
#include "settings/RofAntennaSettings.h"
#include "web/json/RfidSteps.h"

namespace {

using namespace RfidSteps;

using IR = INTERFACES::IReaderSettings;
using IU = INTERFACES::IUHFSettings;
using IO = INTERFACES::IROFRFIDSettings;

// LiteCab and Cab differ only in the UHF reading-time settings.
template <class D>
Steps<D> cabSteps(int (IU::*getTime)() const, void (IU::*setTime)(int), int (IU::*getTimeMode)() const,
                  void (IU::*setTimeMode)(int)) {
    // The time and time-mode accessors have identical types, so passing them in the wrong order
    // would still compile and would swap the two keys. The builder and the applier of a mode must
    // hand in the same four pointers, or a value would be read from one setting and written to
    // another.
    return {
        key(&D::population_estimate, reader, &IR::getPopulationEstimate, &IR::setPopulationEstimate),
        key(&D::reading_time, uhf, getTime, setTime),
        key(&D::reading_time_mode, uhf, getTimeMode, setTimeMode),
        key(&D::report_size, reader, &IR::getTagReportSize, &IR::setTagReportSize),
        key(&D::session, reader, &IR::getSession, &IR::setSession),
        key(&D::toggle_session, reader, &IR::getToggleSession, &IR::setToggleSession),
    };
}

// Portal keeps its own sensitivity, power, start, stop and duration in the UHF section, while its
// two tag-observation keys live in the start/stop section that arch, Expert and Portal201 use as
// well. Portal and portalplus pass true to frequencyChannel, where the other modes that use it
// pass false.
Steps<Rfid_portal> portalSteps(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    using D = Rfid_portal;
    return {
        frequencyChannel(&D::frequency_channel, true, capabilities),
        key(&D::operating_frequency_mode, reader, &IR::getFrequencyMode, &IR::setFrequencyMode),
        key(&D::sensitivity, uhf, &IU::getPortalSensitivity, &IU::setPortalSensitivity),
        key(&D::tx_power, uhf, &IU::getPortalTxPower, &IU::setPortalTxPower),
        key(&D::session, reader, &IR::getSession, &IR::setSession),
        key(&D::start_condition, uhf, &IU::getPortalStartCondition, &IU::setPortalStartCondition),
        key(&D::stop_condition, uhf, &IU::getPortalStopCondition, &IU::setPortalStopCondition),
        key(&D::duration, uhf, &IU::getPortalDuration, &IU::setPortalDuration),
        key(&D::n_tag_observation, startStop, &IS::getNTagObservation, &IS::setNTagObservation),
        key(&D::n_tag_observations_for_t, startStop, &IS::getNoTagObservationForTMs, &IS::setNoTagObservationForTMs),
    };
}

// Power and reading mode go through accessors of their own in the UHF section, so a change here
// does not alter the portal's power. No step in this list touches a start or stop condition.
Steps<Rfid_portalplus> portalPlusSteps(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    using D = Rfid_portalplus;
    return {
        frequencyChannel(&D::frequency_channel, true, capabilities),
        key(&D::operating_frequency_mode, reader, &IR::getFrequencyMode, &IR::setFrequencyMode),
        key(&D::tx_power, uhf, &IU::getPortalplusTxPower, &IU::setPortalplusTxPower),
        key(&D::session, reader, &IR::getSession, &IR::setSession),
        key(&D::reading_mode, uhf, &IU::getPortalplusReadingmode, &IU::setPortalplusReadingmode),
        key(&D::toggle_session, reader, &IR::getToggleSession, &IR::setToggleSession),
    };
}

// Unlike the other lists, this one contains a step with no key behind it, which changes the
// settings on the apply side whatever the document names. The power is arch's own UHF value, not
// that of an antenna entry.
Steps<Rfid_arch> archSteps(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    using D = Rfid_arch;
    return {
        key(&D::population_estimate, reader, &IR::getPopulationEstimate, &IR::setPopulationEstimate),
        key(&D::report_size, reader, &IR::getTagReportSize, &IR::setTagReportSize),
        key(&D::session, reader, &IR::getSession, &IR::setSession),
        key(&D::empty_field_timeout, reader, &IR::getEmptyFieldTimeout, &IR::setEmptyFieldTimeout),
        key(&D::field_ping_period, reader, &IR::getFieldPingPeriod, &IR::setFieldPingPeriod),
        frequencyChannel(&D::frequency_channel, false, capabilities),
        key(&D::operating_frequency_mode, reader, &IR::getFrequencyMode, &IR::setFrequencyMode),
        key(&D::low_duty_cycle, reader, &IR::getEnableLowDuty, &IR::setEnableLowDuty),
        // The arch reads with its own fixed antenna set-up: no entries, no tag populations.
        applyOnly<D>([](const D&, IRFIDSettings& r) {
            // The document argument is unnamed because no key is consulted: even a document that
            // names a single unrelated key switches multi mode off and empties the antenna list.
            // This undoes what a mode with antenna entries, such as Expert, may have left in the
            // same settings.
            r.setEnableMultiMode(false);
            r.clearAntennas();
        }),
        key(&D::start_condition1, startStop, &IS::getStartCondition, &IS::setStartCondition),
        key(&D::start_condition2, startStop, &IS::getStartCondition2, &IS::setStartCondition2),
        gpiTrigger(&D::start_gpi, START_GPI, PortOrder::LAST),
        key(&D::n_attempts, startStop, &IS::getNAttempts, &IS::setNAttempts),
        key(&D::n_tag_observation, startStop, &IS::getNTagObservation, &IS::setNTagObservation),
        key(&D::n_tag_observations_for_t, startStop, &IS::getNoTagObservationForTMs, &IS::setNoTagObservationForTMs),
        key(&D::stop_condition_group_a, startStop, &IS::getStopCondition1, &IS::setStopCondition1),
        key(&D::stop_condition_group_b, startStop, &IS::getStopCondition2, &IS::setStopCondition2),
        key(&D::stop_duration, startStop, &IS::getStopDuration, &IS::setStopDuration),
        gpiTrigger(&D::stop_gpi, STOP_GPI, PortOrder::LAST),
        key(&D::tx_power, uhf, &IU::getArchTxPower, &IU::setArchTxPower),
    };
}

// The main and sniff antennas of the ROF set-up as the document lists them: the ports of
// each kind in list order, and each kind's TX power (that of its last antenna). An antenna
// flagged both counts as main; one flagged neither is not represented.
struct RofAntennas {
    // Ports as found in the settings or received in the document, so order and repeats are not
    // controlled here; addRofAntennas sorts them and drops the repeats.
    std::vector<int> mainPorts;
    std::vector<int> sniffPorts;
    // Stays 0.0 when no antenna of the kind exists, and that 0.0 is then what the document shows
    // and what new ports of the kind get if no power is named.
    double mainTxPower = 0.0;
    double sniffTxPower = 0.0;
};

// Walks the entries once and overwrites the power each time a kind recurs. With port 1 main at 20,
// port 2 sniff at 15 and port 3 main at 18, the result is main ports {1, 3} with power 18 and
// sniff ports {2} with power 15. Both directions of the ROF antenna step start from this summary.
RofAntennas rofAntennas(IRFIDSettings& r) {
    RofAntennas out;
    for (const auto& antenna : r.getAntennas()) {
        // The list may hold null pointers; they are skipped here, as in the other loops over
        // antenna entries taken from the settings.
        if (!antenna) continue;
        if (antenna->getMainAntenna()) {
            out.mainPorts.push_back(antenna->getAntennaPort());
            out.mainTxPower = antenna->getTxPowerAntenna();
        } else if (antenna->getSniffAntenna()) {
            out.sniffPorts.push_back(antenna->getAntennaPort());
            out.sniffTxPower = antenna->getTxPowerAntenna();
        }
    }
    return out;
}

// The entries of one kind's ports (a set: each port once) with that kind's power.
void addRofAntennas(std::vector<std::shared_ptr<INTERFACES::IAntennaSettings>>& entries, std::vector<int> ports,
                    bool main, double txPower) {
    // The document carries powers as double and the setting takes float. When toSetting refuses
    // the value, the ports are still created, with power 0; the reset makes that hold whatever the
    // failed call left in the variable.
    float power = 0.0f;
    if (!toSetting(txPower, power)) {
        power = 0.0f;
    }
    // std::unique removes adjacent repeats only, so the sort must come first: {3, 1, 3} becomes
    // {1, 3, 3} and then {1, 3}. The vector is a by-value parameter, so the caller's list keeps
    // its order.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    for (int port : ports) {
        // A new object is made for each port rather than reusing the entry in force, so a setting
        // not assigned below has the default of RofAntennaSettings.
        auto antenna = std::make_shared<GLOBAL::RofAntennaSettings>();
        antenna->setEnabledAntenna(true);
        antenna->setAntennaPort(port);
        // Both flags are assigned in either branch, so that an entry ends up as exactly one kind
        // and does not depend on the defaults of the class.
        if (main) {
            antenna->setMainAntenna(true);
            antenna->setSniffAntenna(false);
        } else {
            antenna->setSniffAntenna(true);
            antenna->setMainAntenna(false);
        }
        antenna->setTxPowerAntenna(power);
        entries.push_back(antenna);
    }
}

// The ROF antenna list is rebuilt from the two port lists and their powers. A received
// member that names none of the four keys leaves the antennas as they are; one that names
// only some takes the others from the antennas as they stand, so that changing the main
// power, say, keeps the ports. Every port of the reader keeps an entry (`antennaCount`), one
// neither main nor sniff switched off, as a start makes them.
Step<Rfid_rof> rofAntennaList(int antennaCount) {
    using D = Rfid_rof;
    return {[](D& d, IRFIDSettings& r) {
                // One pass over the entries supplies all four keys, so the ports and powers shown
                // come from the same view of the list. Entries that are neither main nor sniff do
                // not appear in the document.
                const RofAntennas current = rofAntennas(r);
                d.main_antenna = current.mainPorts;
                d.main_tx_power = current.mainTxPower;
                d.sniff_antenna = current.sniffPorts;
                d.sniff_tx_power = current.sniffTxPower;
            },
            [antennaCount](const D& d, IRFIDSettings& r) {
                // The presence of a key decides, not its value: a named but empty port list is a
                // request to have no antennas of that kind, while an unnamed one keeps the present
                // ports.
                const bool mainPorts = d.has(&D::main_antenna), mainPower = d.has(&D::main_tx_power);
                const bool sniffPorts = d.has(&D::sniff_antenna), sniffPower = d.has(&D::sniff_tx_power);
                if (!mainPorts && !mainPower && !sniffPorts && !sniffPower) {
                    return;
                }
                // Merging starts from the present state and overlays the named keys. Take a reader
                // with 4 ports, main {1} and sniff {2}, and a document naming only sniff_antenna
                // {3}: wanted becomes main {1} and sniff {3}, with both powers unchanged. Ports 2
                // and 4 then get idle entries below.
                RofAntennas wanted = rofAntennas(r);
                if (mainPorts) wanted.mainPorts = d.main_antenna;
                if (mainPower) wanted.mainTxPower = d.main_tx_power;
                if (sniffPorts) wanted.sniffPorts = d.sniff_antenna;
                if (sniffPower) wanted.sniffTxPower = d.sniff_tx_power;
                // In port order, as the file keeps them and a start loads them: the reader is
                // sent one order, whichever way the configuration came.
                std::vector<std::shared_ptr<INTERFACES::IAntennaSettings>> entries;
                // A port named in both lists gets two entries, one of each kind, since the repeats
                // are removed within a kind and not across the two.
                addRofAntennas(entries, wanted.mainPorts, true, wanted.mainTxPower);
                addRofAntennas(entries, wanted.sniffPorts, false, wanted.sniffTxPower);
                // A copy of the list is taken here, because the idle entries below draw on it and
                // clearAntennas later empties the one in the settings.
                const auto held = r.getAntennas();
                // Fills the gaps between the listed ports up to the reader's count. With a count
                // of 0, as when no capabilities are given, the loop does not run and only the
                // listed ports get entries.
                for (int port = 1; port <= antennaCount; ++port) {
                    const bool listed = std::any_of(entries.begin(), entries.end(),
                                                    [port](const auto& entry) { return entry->getAntennaPort() == port; });
                    if (listed) continue;
                    // The default object is for a port that had no entry before. Otherwise a clone
                    // of the old entry takes its place, so settings such as its power survive
                    // while it is idle, and the held object itself is not altered. If several old
                    // entries share the port, the last one wins.
                    std::shared_ptr<INTERFACES::IAntennaSettings> idle = std::make_shared<GLOBAL::RofAntennaSettings>();
                    for (const auto& before : held) {
                        if (before && before->getAntennaPort() == port) idle = before->clone();
                    }
                    // Needed for the freshly made object, which has not been given a port yet; for
                    // a clone it repeats the port it was found by.
                    idle->setAntennaPort(port);
                    idle->setEnabledAntenna(false);
                    idle->setMainAntenna(false);
                    idle->setSniffAntenna(false);
                    entries.push_back(idle);
                }
                // Idle entries were appended after the listed ones, so the list has to be put in
                // order again. Stability matters when a port has both a main and a sniff entry:
                // the main one was added first and stays first.
                std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                    return a->getAntennaPort() < b->getAntennaPort();
                });
                // The old list goes only now that the new one is complete; everything needed from
                // it has been copied or cloned by this point.
                r.clearAntennas();
                for (const auto& entry : entries) r.addAntenna(entry);
            }};
}

// The capabilities play two parts: they go to the channel step, and their antenna count tells the
// antenna step how many ports must have an entry. Without them the count is 0. The input triggers
// use PortOrder::FIRST here, where arch, Expert and Portal201 use LAST.
Steps<Rfid_rof> rofSteps(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    using D = Rfid_rof;
    // ROF has one start and one stop condition, and they are stored in the first slots of the
    // shared start/stop section: stop_condition uses the same setting as stop_condition_group_a in
    // arch, Expert and Portal201. The second slots are not touched by this list.
    return {
        key(&D::mode, rof, &IO::getConveyorMode, &IO::setConveyorMode),
        rofAntennaList(capabilities ? capabilities->getMaxAntennas() : 0),
        frequencyChannel(&D::frequency_channel, false, capabilities),
        key(&D::conveyor_speed, rof, &IO::getConveyorSpeed, &IO::setConveyorSpeed),
        key(&D::garment_width, rof, &IO::getGarmentWidth, &IO::setGarmentWidth),
        key(&D::garment_window, rof, &IO::getGarmentWindow, &IO::setGarmentWindow),
        key(&D::safe_zone, rof, &IO::getSafeZone, &IO::setSafeZone),
        key(&D::mix_population_type, rof, &IO::getMixpopulationType, &IO::setMixpopulationType),
        key(&D::signal_dynamic, rof, &IO::getSignalDynamic, &IO::setSignalDynamic),
        key(&D::rssi, rof, &IO::getRssiThreshold, &IO::setRssiThreshold),
        key(&D::output_condition, rof, &IO::getOutputCondition, &IO::setOutputCondition),
        key(&D::operating_frequency_mode, reader, &IR::getFrequencyMode, &IR::setFrequencyMode),
        key(&D::start_condition, startStop, &IS::getStartCondition, &IS::setStartCondition),
        gpiTrigger(&D::start_gpi, START_GPI, PortOrder::FIRST),
        gpiTrigger(&D::stop_gpi, STOP_GPI, PortOrder::FIRST),
        key(&D::stop_condition, startStop, &IS::getStopCondition1, &IS::setStopCondition1),
        key(&D::main_distance, rof, &IO::getMainAntennaDistance, &IO::setMainAntennaDistance),
        key(&D::main_interval, rof, &IO::getMainAntennaInterval, &IO::setMainAntennaInterval),
        key(&D::sniff_interval, rof, &IO::getSniffAntennaInterval, &IO::setSniffAntennaInterval),
        key(&D::sniff_distance, rof, &IO::getSniffAntennaDistance, &IO::setSniffAntennaDistance),
        key(&D::start_interval, rof, &IO::getStartInterval, &IO::setStartInterval),
        key(&D::start_distance, rof, &IO::getStartDistance, &IO::setStartDistance),
        key(&D::rssi_delta, rof, &IO::getFiltRssiDelta, &IO::setFiltRssiDelta),
    };
}

// Only the channel and the frequency mode are mapped; no step here reads or changes antennas,
// session or start/stop settings.
Steps<Rfid_tunnel2> tunnel2Steps(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    using D = Rfid_tunnel2;
    return {
        frequencyChannel(&D::frequency_channel, false, capabilities),
        key(&D::operating_frequency_mode, reader, &IR::getFrequencyMode, &IR::setFrequencyMode),
    };
}

// ---- The modes with a per-port antenna list (Expert, Tabletop, Portal201) ----

// One new entry per element, the element at position i being port i + 1, after the entries
// `held` (those in force before the list came): an element changes its port's entry in the
// keys it names and keeps the others, and a port without an entry starts from the defaults.
void appendAntennas(IRFIDSettings& settings, const std::vector<std::shared_ptr<Rfid_antenna>>& antennas,
                    const std::vector<std::shared_ptr<INTERFACES::IAntennaSettings>>& held) {
    using A = Rfid_antenna;
    // Counts positions, not usable elements: it is raised before the element is looked at, so a
    // null element still takes up its port and those after it keep theirs.
    int port = 0;
    for (const auto& element : antennas) {
        ++port;
        // The values are copied into a new entry instead of changing the held one, so objects in
        // the held list are left as they were.
        auto antenna = std::make_shared<GLOBAL::BasicAntennaSettings>();
        antenna->setAntennaPort(port);
        // No early exit, so if the held list has several entries for the port, the last one
        // supplies the values. For a port without an entry nothing is copied and the defaults of
        // BasicAntennaSettings remain.
        for (const auto& before : held) {
            if (before && before->getAntennaPort() == port) {
                antenna->setEnabledAntenna(before->getEnabledAntenna());
                antenna->setSensitivityAntenna(before->getSensitivityAntenna());
                antenna->setTxPowerAntenna(before->getTxPowerAntenna());
            }
        }
        // A null element is treated as an element with default values, all of which are applied,
        // so it resets the port's enabled flag, sensitivity and power. An element that is present
        // but names no key is different: it leaves the held values in place.
        const Rfid_antenna values = element ? *element : Rfid_antenna();
        const bool named = element != nullptr;
        if (!named || values.has(&A::enabled)) antenna->setEnabledAntenna(values.enabled);
        if (!named || values.has(&A::sensitivity)) antenna->setSensitivityAntenna(values.sensitivity);
        // If toSetting refuses the power, the setter is not called and the entry keeps the held or
        // default power. This differs from the ROF entries, which fall back to 0.
        float power = 0.0f;
        if ((!named || values.has(&A::tx_power)) && toSetting(values.tx_power, power)) {
            antenna->setTxPowerAntenna(power);
        }
        settings.addAntenna(antenna);
    }
}

// "antenna": every port of the reader; a received list replaces the entries (an empty one
// leaves none), each element changing what it names of its port's entry.
template <class D>
Step<D> antennaList(int antennaCount) {
    // The count is used in this direction only, to give the document one element per port; the
    // apply side goes by the length of the received list. That is why the appliers can build this
    // step with a count of 0.
    return {[=](D& d, IRFIDSettings& r) { d.antenna = makeRfidAntennaList(r.getAntennas(), antennaCount); },
            [](const D& d, IRFIDSettings& r) {
                // An absent list and an empty one must be told apart: absent means no change,
                // while an empty one passes this test and clears the entries.
                if (!d.has(&D::antenna)) {
                    return;
                }
                // The copy has to be made before the clear, since the new entries take their
                // unnamed values from it. The list is replaced as a whole: two elements on a
                // reader with four entries leave entries for ports 1 and 2, and those of ports 3
                // and 4 are gone, not switched off as in ROF.
                const auto held = r.getAntennas();
                r.clearAntennas();
                appendAntennas(r, d.antenna, held);
            }};
}

// Turns a list of zero-based positions into one flag per antenna. With count 4, {0, 2, 7} gives
// {true, false, true, false}: 7 is out of range and dropped, and a repeated position has no
// further effect. Note that positions start at 0 while antenna ports start at 1.
std::vector<bool> flagsFromPositions(const std::vector<int>& positions, int count) {
    // A negative count would become a huge size after the cast, so it is treated as 0 and yields
    // an empty vector.
    std::vector<bool> flags(count > 0 ? static_cast<std::size_t>(count) : 0, false);
    for (int position : positions) {
        if (position >= 0 && position < count) {
            flags[static_cast<std::size_t>(position)] = true;
        }
    }
    return flags;
}

// The reverse of flagsFromPositions: {true, false, true, false} gives {0, 2}. The result is in
// ascending order without repeats, so a list that goes through both functions may come back
// reordered.
std::vector<int> positionsOfSetFlags(const std::vector<bool>& flags) {
    std::vector<int> positions;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) positions.push_back(static_cast<int>(i));
    }
    return positions;
}

// The setters of one tag group.
struct GroupAccess {
    using M = INTERFACES::IMixedPopulationSettings;
    // Pointers to the setters let applyGroup serve both groups with one body. Encoding, bit
    // pointer and sensitivity have the same type, so if the order of these members changes, the
    // initialisers of GROUP_1 and GROUP_2 must follow, as the compiler would not notice a swap.
    void (M::*setEncoding)(int);
    void (M::*setMask)(const std::string&);
    void (M::*setBitPointer)(int);
    void (M::*setSensitivity)(int);
    void (M::*setTxPower)(float);
    // Takes flags indexed by antenna position, whereas the document lists positions; applyGroup
    // converts with flagsFromPositions.
    void (M::*setAntenna)(const std::vector<bool>&);
};

using IM = INTERFACES::IMixedPopulationSettings;
// Binds the members to the Mode1 setters; it must name the same settings that
// makeRfidMixedPopulation reads into its first group, and GROUP_2 those of its second, or the
// groups would not survive a round trip.
const GroupAccess GROUP_1{&IM::setMode1Encoding,    &IM::setMode1Mask,    &IM::setMode1MaskBitPointer,
                          &IM::setMode1Sensitivity, &IM::setMode1TxPower, &IM::setMode1Antenna};
const GroupAccess GROUP_2{&IM::setMode2Encoding,    &IM::setMode2Mask,    &IM::setMode2MaskBitPointer,
                          &IM::setMode2Sensitivity, &IM::setMode2TxPower, &IM::setMode2Antenna};

// One received group onto a section. The encoding goes first: the mask setter judges the
// mask's length by the encoding, and a binary mask is longer than a hexadecimal one.
void applyGroup(const Rfid_mixed_population& group, const GroupAccess& access, IM& section, int antennaCount) {
    using G = Rfid_mixed_population;
    if (group.has(&G::mask_encoding)) (section.*access.setEncoding)(group.mask_encoding);
    if (group.has(&G::mask)) (section.*access.setMask)(group.mask);
    if (group.has(&G::mask_bit_pointer)) (section.*access.setBitPointer)(group.mask_bit_pointer);
    if (group.has(&G::sensitivity)) (section.*access.setSensitivity)(group.sensitivity);
    // A power that toSetting refuses is skipped like an unnamed one, so the section keeps the
    // power it had.
    float power = 0.0f;
    if (group.has(&G::tx_power) && toSetting(group.tx_power, power)) (section.*access.setTxPower)(power);
    // An empty list counts as unnamed and leaves the antennas of the group as they are. Clearing
    // them all is therefore not possible with an empty list, unlike the "antenna" list, where
    // empty means none.
    if (group.has(&G::antennas) && !group.antennas.empty()) {
        (section.*access.setAntenna)(flagsFromPositions(group.antennas, antennaCount));
    }
}

// The position in the list decides the group: the first element goes to group 1, the second to
// group 2, and further ones are ignored. A null element or a short list leaves the matching group
// unchanged, so a single element alters group 1 alone.
void applyGroups(const std::vector<std::shared_ptr<Rfid_mixed_population>>& groups, IM& section,
                 const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    const int antennaCount = capabilities ? capabilities->getMaxAntennas() : 0;
    if (groups.size() > 0 && groups[0]) applyGroup(*groups[0], GROUP_1, section, antennaCount);
    if (groups.size() > 1 && groups[1]) applyGroup(*groups[1], GROUP_2, section, antennaCount);
}

// The tag populations of Expert and Tabletop: "antenna_mode" switches multi mode; while it
// is on, the groups and the no-match keys go into the mixed-population section. Keys the
// received member does not name keep the values of the section in force (a received
// "antenna_mode" 1 alone switches the populations on as they were set).
template <class D>
Step<D> tagPopulations(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    // On the building side the section is shown even while multi mode is off: antenna_mode is then
    // 0, but the groups and no-match values are still filled in, so a client sees what switching
    // on would bring back.
    return {[](D& d, IRFIDSettings& r) {
                auto mixed = r.getMixedPopulationSettings();
                // Reads as (section present and multi mode on) ? 1 : 0, so without a section the
                // mode is shown as 0 even if the settings have multi mode enabled.
                d.antenna_mode = mixed && r.getEnableMultiMode() ? 1 : 0;
                if (!mixed) {
                    return;
                }
                d.mixed_population = makeRfidMixedPopulation(mixed);
                d.non_matching_mode_antenna = mixed->getNoMatchAntenna();
                d.non_matching_mode_enable = mixed->getNoMatchEnabled();
                d.non_matching_sensitivity = mixed->getNoMatchSensitivity();
                // The document holds whole hundredths of a dBm here.
                const double power = mixed->getNoMatchTxPower();
                // Converting a double outside the range of int, or one that is not a number, is
                // undefined behaviour, so such values become 0. Others lose their fraction towards
                // zero: 1850.7 gives 1850 and -12.5 gives -12.
                d.non_matching_mode_tx_power = std::isfinite(power) && std::fabs(power) < INT_MAX
                                                   ? static_cast<int>(std::trunc(power))
                                                   : 0;
            },
            [capabilities](const D& d, IRFIDSettings& r) {
                // Exactly 1 switches multi mode on; any other value switches it off.
                if (d.has(&D::antenna_mode)) {
                    r.setEnableMultiMode(d.antenna_mode == 1);
                }
                // Without the key, the state already in the settings decides, so a document can
                // adjust a group without repeating antenna_mode. If the mode is off, or is being
                // switched off, the function ends here: groups sent along with antenna_mode 0 are
                // ignored and the stored section remains for later.
                const bool multiMode = d.has(&D::antenna_mode) ? d.antenna_mode == 1 : r.getEnableMultiMode();
                if (!multiMode) {
                    return;
                }
                // Multi mode may be on while the document concerns something else entirely.
                // Without this test such a document would still replace the section, and would
                // create a default one where none existed.
                const bool named = d.has(&D::antenna_mode) || d.has(&D::mixed_population) ||
                                   d.has(&D::non_matching_mode_enable) || d.has(&D::non_matching_mode_tx_power) ||
                                   d.has(&D::non_matching_sensitivity) || d.has(&D::non_matching_mode_antenna);
                if (!named) {
                    return;
                }
                // The edits go to a clone, which supplies the values of the unnamed keys, and the
                // settings receive it in one piece at the end. When multi mode is switched on for
                // the first time there is nothing to clone, and a section with default values
                // takes its place.
                auto current = r.getMixedPopulationSettings();
                std::shared_ptr<IM> section =
                    current ? current->clone() : std::make_shared<GLOBAL::BasicMixedPopulationSettings>();
                // Multi mode is recorded both in the reader settings and in the section; the
                // section's own flag is set here because a clone or a new section need not have it
                // on.
                section->setEnableMultiMode(true);
                if (d.has(&D::mixed_population)) applyGroups(d.mixed_population, *section, capabilities);
                if (d.has(&D::non_matching_mode_enable)) section->setNoMatchEnabled(d.non_matching_mode_enable);
                if (d.has(&D::non_matching_mode_tx_power)) {
                    // The document value is an int, so the fraction that was cut off while
                    // building is not restored: if 1850.7 was shown as 1850 and is sent back, 1850
                    // is stored.
                    section->setNoMatchTxPower(static_cast<float>(d.non_matching_mode_tx_power));
                }
                if (d.has(&D::non_matching_sensitivity)) section->setNoMatchSensitivity(d.non_matching_sensitivity);
                if (d.has(&D::non_matching_mode_antenna)) section->setNoMatchAntenna(d.non_matching_mode_antenna);
                r.setMixedPopulationSettings(section);
            }};
}

// The two parameters serve opposite directions in the steps defined here: antennaCount sizes the
// "antenna" list while building, and the capabilities give the number of flags for a tag group's
// antennas while applying. Each caller can therefore pass a placeholder for the one it lacks.
Steps<Rfid_expert> expertSteps(int antennaCount, const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    using D = Rfid_expert;
    return {
        key(&D::population_estimate, reader, &IR::getPopulationEstimate, &IR::setPopulationEstimate),
        key(&D::tag_population_estimation_algorithm, reader, &IR::getTagPopulationEstimationAlgorithm,
            &IR::setTagPopulationEstimationAlgorithm),
        key(&D::report_size, reader, &IR::getTagReportSize, &IR::setTagReportSize),
        key(&D::session, reader, &IR::getSession, &IR::setSession),
        key(&D::empty_field_timeout, reader, &IR::getEmptyFieldTimeout, &IR::setEmptyFieldTimeout),
        key(&D::field_ping_period, reader, &IR::getFieldPingPeriod, &IR::setFieldPingPeriod),
        frequencyChannel(&D::frequency_channel, false, capabilities),
        key(&D::operating_frequency_mode, reader, &IR::getFrequencyMode, &IR::setFrequencyMode),
        key(&D::low_duty_cycle, reader, &IR::getEnableLowDuty, &IR::setEnableLowDuty),
        key(&D::intelligent_antenna_management, reader, &IR::getIntAntMgmt, &IR::setIntAntMgmt),
        key(&D::reader_mode, reader, &IR::getReaderMode, &IR::setReaderMode),
        key(&D::search_mode, reader, &IR::getSearchMode, &IR::setSearchMode),
        key(&D::n_tag_observation, startStop, &IS::getNTagObservation, &IS::setNTagObservation),
        key(&D::n_attempts, startStop, &IS::getNAttempts, &IS::setNAttempts),
        antennaList<D>(antennaCount),
        tagPopulations<D>(capabilities),
        key(&D::start_condition1, startStop, &IS::getStartCondition, &IS::setStartCondition),
        key(&D::start_condition2, startStop, &IS::getStartCondition2, &IS::setStartCondition2),
        key(&D::period, startStop, &IS::getReadingPeriod, &IS::setReadingPeriod),
        gpiTrigger(&D::start_gpi, START_GPI, PortOrder::LAST),
        key(&D::n_tag_observations_for_t, startStop, &IS::getNoTagObservationForTMs, &IS::setNoTagObservationForTMs),
        key(&D::stop_condition_group_a, startStop, &IS::getStopCondition1, &IS::setStopCondition1),
        key(&D::stop_condition_group_b, startStop, &IS::getStopCondition2, &IS::setStopCondition2),
        key(&D::stop_duration, startStop, &IS::getStopDuration, &IS::setStopDuration),
        gpiTrigger(&D::stop_gpi, STOP_GPI, PortOrder::LAST),
    };
}

// Uses the same antenna and population steps as Expert, so a change to either template affects
// both modes. The two work on separate parts of the settings: the antenna entries, and the
// multi-mode flag with its section.
Steps<Rfid_tabletop> tabletopSteps(int antennaCount,
                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    using D = Rfid_tabletop;
    // "reader_mode" stays at 0 in both directions: the tabletop always reads in one mode.
    return {
        antennaList<D>(antennaCount),
        tagPopulations<D>(capabilities),
        frequencyChannel(&D::frequency_channel, false, capabilities),
        key(&D::operating_frequency_mode, reader, &IR::getFrequencyMode, &IR::setFrequencyMode),
    };
}

// Shares the per-port antenna step with Expert and Tabletop but has no population step, so nothing
// in this list alters multi mode or the mixed-population section. The last two keys are wrapped in
// writtenOnly, which sets them apart from the plain key steps above; in Expert the same two are
// plain.
Steps<Rfid_portal201> portal201Steps(int antennaCount,
                                     const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    using D = Rfid_portal201;
    // The tag-population keys stay at their defaults in both directions; "start_condition2"
    // and "period" are shown but fixed by the portal's own reading.
    return {
        key(&D::population_estimate, reader, &IR::getPopulationEstimate, &IR::setPopulationEstimate),
        key(&D::tag_population_estimation_algorithm, reader, &IR::getTagPopulationEstimationAlgorithm,
            &IR::setTagPopulationEstimationAlgorithm),
        key(&D::report_size, reader, &IR::getTagReportSize, &IR::setTagReportSize),
        key(&D::session, reader, &IR::getSession, &IR::setSession),
        key(&D::toggle_session, reader, &IR::getToggleSession, &IR::setToggleSession),
        key(&D::empty_field_timeout, reader, &IR::getEmptyFieldTimeout, &IR::setEmptyFieldTimeout),
        key(&D::field_ping_period, reader, &IR::getFieldPingPeriod, &IR::setFieldPingPeriod),
        frequencyChannel(&D::frequency_channel, false, capabilities),
        key(&D::operating_frequency_mode, reader, &IR::getFrequencyMode, &IR::setFrequencyMode),
        key(&D::low_duty_cycle, reader, &IR::getEnableLowDuty, &IR::setEnableLowDuty),
        key(&D::intelligent_antenna_management, reader, &IR::getIntAntMgmt, &IR::setIntAntMgmt),
        key(&D::reader_mode, reader, &IR::getReaderMode, &IR::setReaderMode),
        key(&D::search_mode, reader, &IR::getSearchMode, &IR::setSearchMode),
        key(&D::n_tag_observation, startStop, &IS::getNTagObservation, &IS::setNTagObservation),
        key(&D::n_attempts, startStop, &IS::getNAttempts, &IS::setNAttempts),
        antennaList<D>(antennaCount),
        key(&D::start_condition1, startStop, &IS::getStartCondition, &IS::setStartCondition),
        gpiTrigger(&D::start_gpi, START_GPI, PortOrder::LAST),
        key(&D::n_tag_observations_for_t, startStop, &IS::getNoTagObservationForTMs, &IS::setNoTagObservationForTMs),
        key(&D::stop_condition_group_a, startStop, &IS::getStopCondition1, &IS::setStopCondition1),
        key(&D::stop_condition_group_b, startStop, &IS::getStopCondition2, &IS::setStopCondition2),
        key(&D::stop_duration, startStop, &IS::getStopDuration, &IS::setStopDuration),
        gpiTrigger(&D::stop_gpi, STOP_GPI, PortOrder::LAST),
        writtenOnly(key(&D::start_condition2, startStop, &IS::getStartCondition2, &IS::setStartCondition2)),
        writtenOnly(key(&D::period, startStop, &IS::getReadingPeriod, &IS::setReadingPeriod)),
    };
}

// An empty pointer for the builders, whose signatures carry no capabilities. In the ROF and
// population steps defined here, the capabilities matter on the apply side alone, so building with
// none loses nothing there.
const std::shared_ptr<GLOBAL::ContextCapabilities> NO_CAPABILITIES;

}  // namespace

// ---- Builders ----

std::shared_ptr<Rfid> makeRfidLiteCab(const std::shared_ptr<IRFIDSettings>& settings, int) {
    // The settings are dereferenced without a test, here and in the other builders, so the caller
    // must pass a non-null pointer. The unnamed int keeps the signature the same as that of the
    // modes with a per-port list; this mode has no use for it.
    return build(&Rfid::litecab,
                 cabSteps<Rfid_litecab>(&IU::getLitecabReadingTime, &IU::setLitecabReadingTime,
                                        &IU::getLitecabReadingTimeMode, &IU::setLitecabReadingTimeMode),
                 *settings);
}

std::shared_ptr<Rfid> makeRfidCab(const std::shared_ptr<IRFIDSettings>& settings, int) {
    // Same steps as LiteCab with the Cab accessors, so the two modes keep separate reading times
    // while sharing session, report size and population estimate.
    return build(&Rfid::cab,
                 cabSteps<Rfid_cab>(&IU::getCabReadingTime, &IU::setCabReadingTime, &IU::getCabReadingTimeMode,
                                    &IU::setCabReadingTimeMode),
                 *settings);
}

std::shared_ptr<Rfid> makeRfidPortal(const std::shared_ptr<IRFIDSettings>& settings, int) {
    return build(&Rfid::portal, portalSteps(NO_CAPABILITIES), *settings);
}

std::shared_ptr<Rfid> makeRfidPortalPlus(const std::shared_ptr<IRFIDSettings>& settings, int) {
    return build(&Rfid::portalplus, portalPlusSteps(NO_CAPABILITIES), *settings);
}

std::shared_ptr<Rfid> makeRfidArch(const std::shared_ptr<IRFIDSettings>& settings, int) {
    return build(&Rfid::arch, archSteps(NO_CAPABILITIES), *settings);
}

std::shared_ptr<Rfid> makeRfidRof(const std::shared_ptr<IRFIDSettings>& settings, int) {
    // With no capabilities the antenna step gets a count of 0, which has no effect here: the count
    // is used for idle entries when applying, and building lists just the main and sniff ports.
    return build(&Rfid::rof, rofSteps(NO_CAPABILITIES), *settings);
}

std::shared_ptr<Rfid> makeRfidTunnel2(const std::shared_ptr<IRFIDSettings>& settings, int) {
    return build(&Rfid::tunnel2, tunnel2Steps(NO_CAPABILITIES), *settings);
}

std::shared_ptr<Rfid> makeRfidExpert(const std::shared_ptr<IRFIDSettings>& settings, int antennaCount) {
    // The count sets the length of the "antenna" list, one element per port from 1 up; with 0 the
    // list is empty. Tabletop and Portal201 use it in the same way.
    return build(&Rfid::expert, expertSteps(antennaCount, NO_CAPABILITIES), *settings);
}

std::shared_ptr<Rfid> makeRfidTabletop(const std::shared_ptr<IRFIDSettings>& settings, int antennaCount) {
    return build(&Rfid::tabletop, tabletopSteps(antennaCount, NO_CAPABILITIES), *settings);
}

std::shared_ptr<Rfid> makeRfidPortal201(const std::shared_ptr<IRFIDSettings>& settings, int antennaCount) {
    return build(&Rfid::portal201, portal201Steps(antennaCount, NO_CAPABILITIES), *settings);
}

// ---- Appliers ----

std::shared_ptr<IRFIDSettings> applyRfidLiteCab(std::shared_ptr<Rfid> rfid, std::shared_ptr<IRFIDSettings> settings,
                                                const std::shared_ptr<GLOBAL::ContextCapabilities>&) {
    // The accessors must be the four that makeRfidLiteCab uses. The capabilities go unused, as the
    // cab steps have no channel and no antenna list. Settings arrive by value and are moved on, so
    // the pointer to use afterwards is the returned one.
    return applySteps(rfid, &Rfid::litecab,
                      cabSteps<Rfid_litecab>(&IU::getLitecabReadingTime, &IU::setLitecabReadingTime,
                                             &IU::getLitecabReadingTimeMode, &IU::setLitecabReadingTimeMode),
                      std::move(settings));
}

std::shared_ptr<IRFIDSettings> applyRfidCab(std::shared_ptr<Rfid> rfid, std::shared_ptr<IRFIDSettings> settings,
                                            const std::shared_ptr<GLOBAL::ContextCapabilities>&) {
    return applySteps(rfid, &Rfid::cab,
                      cabSteps<Rfid_cab>(&IU::getCabReadingTime, &IU::setCabReadingTime, &IU::getCabReadingTimeMode,
                                         &IU::setCabReadingTimeMode),
                      std::move(settings));
}

std::shared_ptr<IRFIDSettings> applyRfidPortal(std::shared_ptr<Rfid> rfid, std::shared_ptr<IRFIDSettings> settings,
                                               const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    // The builder's step list again, this time with the real capabilities, which the channel step
    // receives.
    return applySteps(rfid, &Rfid::portal, portalSteps(capabilities), std::move(settings));
}

std::shared_ptr<IRFIDSettings> applyRfidPortalPlus(std::shared_ptr<Rfid> rfid,
                                                   std::shared_ptr<IRFIDSettings> settings,
                                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    return applySteps(rfid, &Rfid::portalplus, portalPlusSteps(capabilities), std::move(settings));
}

std::shared_ptr<IRFIDSettings> applyRfidArch(std::shared_ptr<Rfid> rfid, std::shared_ptr<IRFIDSettings> settings,
                                             const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    return applySteps(rfid, &Rfid::arch, archSteps(capabilities), std::move(settings));
}

std::shared_ptr<IRFIDSettings> applyRfidRof(std::shared_ptr<Rfid> rfid, std::shared_ptr<IRFIDSettings> settings,
                                            const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    // The capabilities matter twice here: for the channel step and for the antenna count. If they
    // are null, the rebuilt antenna list holds the main and sniff ports without idle entries for
    // the others.
    return applySteps(rfid, &Rfid::rof, rofSteps(capabilities), std::move(settings));
}

std::shared_ptr<IRFIDSettings> applyRfidTunnel2(std::shared_ptr<Rfid> rfid, std::shared_ptr<IRFIDSettings> settings,
                                                const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    return applySteps(rfid, &Rfid::tunnel2, tunnel2Steps(capabilities), std::move(settings));
}

std::shared_ptr<IRFIDSettings> applyRfidExpert(std::shared_ptr<Rfid> rfid, std::shared_ptr<IRFIDSettings> settings,
                                               const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    // The 0 is the antenna count, which antennaList uses only when building a document; applying
    // takes the number of ports from the received list. The same holds for Tabletop and Portal201
    // below.
    return applySteps(rfid, &Rfid::expert, expertSteps(0, capabilities), std::move(settings));
}

std::shared_ptr<IRFIDSettings> applyRfidTabletop(std::shared_ptr<Rfid> rfid, std::shared_ptr<IRFIDSettings> settings,
                                                 const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    return applySteps(rfid, &Rfid::tabletop, tabletopSteps(0, capabilities), std::move(settings));
}

std::shared_ptr<IRFIDSettings> applyRfidPortal201(std::shared_ptr<Rfid> rfid,
                                                  std::shared_ptr<IRFIDSettings> settings,
                                                  const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    return applySteps(rfid, &Rfid::portal201, portal201Steps(0, capabilities), std::move(settings));
}

// ---- Shared pieces ----

std::vector<std::pair<int, int>> frequencyChannelsFromIndexes(
    const std::vector<int>& indexes, const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    // Walks the capabilities' frequency table and keeps the rows whose position was asked for, as
    // (position, frequency) pairs. The result is in table order, not request order: with positions
    // 1 to 4 in the table, {3, 1, 9} gives the pairs for 1 and 3. Unknown indexes are dropped and
    // a repeated index does not repeat the pair.
    std::vector<std::pair<int, int>> channels;
    // No table to look in, so the result is empty; a caller cannot tell this from a request in
    // which no index matched.
    if (!capabilities) {
        return channels;
    }
    for (const auto& entry : capabilities->getFrequencyTable()) {
        if (std::find(indexes.begin(), indexes.end(), entry.position) != indexes.end()) {
            channels.emplace_back(entry.position, entry.frequency);
        }
    }
    return channels;
}

std::vector<std::shared_ptr<Rfid_antenna>> makeRfidAntennaList(
    const std::vector<std::shared_ptr<INTERFACES::IAntennaSettings>>& antennas, int antennaCount) {
    // Gives one element per port from 1 to antennaCount, in port order, since the position is what
    // identifies the port in the document. A port without an entry still gets an element with
    // default values, because leaving it out would shift the later ports. Entries beyond the count
    // are not shown.
    std::vector<std::shared_ptr<Rfid_antenna>> list;
    for (int port = 1; port <= antennaCount; ++port) {
        auto element = std::make_shared<Rfid_antenna>();
        // No early exit: with several entries for a port the last one is shown, the same choice
        // appendAntennas makes when it carries values over.
        for (const auto& antenna : antennas) {
            if (antenna && antenna->getAntennaPort() == port) {
                element->enabled = antenna->getEnabledAntenna();
                element->sensitivity = antenna->getSensitivityAntenna();
                element->tx_power = antenna->getTxPowerAntenna();
            }
        }
        list.push_back(element);
    }
    return list;
}

void applyRfidAntennaList(const std::shared_ptr<IRFIDSettings>& settings,
                          const std::vector<std::shared_ptr<Rfid_antenna>>& antennas) {
    if (settings) {
        // Adds to the entries already in the settings and does not clear them; a caller that wants
        // a replacement must clear first. The empty held list means unnamed keys take the defaults
        // of BasicAntennaSettings, not the values in force as in the antennaList step.
        appendAntennas(*settings, antennas, {});
    }
}

std::vector<std::shared_ptr<Rfid_mixed_population>> makeRfidMixedPopulation(
    const std::shared_ptr<INTERFACES::IMixedPopulationSettings>& mixed) {
    // Both groups are created up front so that the result has two elements even when there is no
    // section; they then hold default values. The order matters, as applyGroups assigns groups by
    // position.
    auto group1 = std::make_shared<Rfid_mixed_population>();
    auto group2 = std::make_shared<Rfid_mixed_population>();
    if (mixed) {
        group1->sensitivity = mixed->getMode1Sensitivity();
        group1->mask = mixed->getMode1Mask();
        group1->mask_bit_pointer = mixed->getMode1MaskBitPointer();
        group1->mask_encoding = mixed->getMode1Encoding();
        group1->tx_power = mixed->getMode1TxPower();
        // The section stores a flag per antenna and the document lists positions, so {false, true,
        // true} is shown as {1, 2}.
        group1->antennas = positionsOfSetFlags(mixed->getMode1Antenna());
        group2->sensitivity = mixed->getMode2Sensitivity();
        group2->mask = mixed->getMode2Mask();
        group2->mask_bit_pointer = mixed->getMode2MaskBitPointer();
        group2->mask_encoding = mixed->getMode2Encoding();
        group2->tx_power = mixed->getMode2TxPower();
        group2->antennas = positionsOfSetFlags(mixed->getMode2Antenna());
    }
    return {group1, group2};
}

std::shared_ptr<INTERFACES::IMixedPopulationSettings> applyRfidMixedPopulation(
    const std::vector<std::shared_ptr<Rfid_mixed_population>>& groups,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    // Starts from a new section, so keys the groups do not name have default values, in contrast
    // to the tagPopulations step, which starts from a clone of the section in force. The no-match
    // settings stay at their defaults too, since only groups are passed in.
    auto section = std::make_shared<GLOBAL::BasicMixedPopulationSettings>();
    section->setEnableMultiMode(true);
    applyGroups(groups, *section, capabilities);
    return section;
}
