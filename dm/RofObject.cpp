/*
 * Files the reads of one tag by antenna port, places a garment window and a narrower safe window
 * before the reference time, and judges the tag by where its strongest read falls. evaluate works
 * on the entries made by addRead and first drops leaked main reads; reevaluate works on those made
 * by addSniffRead, with the windows shifted further back. Both run evaluateRecords, whose steps
 * pass one local Evaluation along and depend on their order: antenna, peak, power reads, strays,
 * figures, state. The results reach the members only after the last check.
 */
#include "dm/RofObject.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>

#include "core/ResponseEPC.h"
#include "settings/IRFIDSettings.h"

namespace GLOBAL {

std::int64_t truncateToInt64(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable as a float; anything at or beyond it does not fit.
    constexpr float limit = 9223372036854775808.0f;
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // -2^63 itself fits into the integer type, so only values strictly below it are clamped.
    if (value < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// ---- RofEPCAntenna ----------------------------------------------------------------------------

std::uint64_t RofEPCAntenna::firstReadTimeInWindow(std::uint64_t start, std::uint64_t end) const {
    // Goes by filing order, so the answer is not necessarily the earliest time in the window.
    // Callers take 0 as "none".
    for (const Read& read : reads) {
        const std::uint64_t t = read->getTimestamp();
        if (start <= t && t <= end) {
            return t;
        }
    }
    return 0;
}

void RofEPCAntenna::eraseReadsUpTo(std::uint64_t limit, std::ostream& trace) {
    // remove_if calls the predicate once per read, so each removed read is traced once. It only
    // moves the kept reads to the front; the erase below shortens the vector.
    auto kept = std::remove_if(reads.begin(), reads.end(), [&](const Read& read) {
        if (read->getTimestamp() > limit) {
            return false;
        }
        trace << "---------ClearLeakage----------\n";
        trace << "Erase Epc: " << read->getEpc() << "\n";
        trace.flush();
        return true;
    });
    reads.erase(kept, reads.end());
}

// ---- RofObject: filing --------------------------------------------------------------------------

RofObject::RofObject(const std::string& epc, const std::shared_ptr<INTERFACES::IRFIDSettings>& rfidSettings,
                     std::uint64_t referenceTime)
    : epc(epc), rfidSettings(rfidSettings), referenceTime(referenceTime), trace(&std::cout) {
    // Must be set before loadParameters, which adds the sniff offset in mode 2.
    evaluationMode = 1;
    loadParameters();
}

void RofObject::file(std::vector<Entry>& list, const Read& read, bool sniffByDefinition,
                     const std::shared_ptr<INTERFACES::IRFIDSettings>& settings) {
    if (!read) {
        return;
    }
    const int antenna = read->getAntenna();
    // One entry per port: a read of a known port joins its entry, and the flags set when that
    // entry was made stay as they are.
    for (const Entry& entry : list) {
        if (entry->getAntenna() == antenna) {
            entry->addRead(read);
            return;
        }
    }
    auto entry = std::make_shared<RofEPCAntenna>();
    entry->setAntenna(antenna);
    bool sniff = sniffByDefinition;
    // A port counts as sniff only when the settings have it both enabled and marked as sniff.
    // Without settings, or for a port they do not list, the entry is a main one.
    if (!sniff && settings) {
        for (const auto& port : settings->getAntennas()) {
            if (port && port->getAntennaPort() == antenna && port->getEnabledAntenna() && port->getSniffAntenna()) {
                sniff = true;
                break;
            }
        }
    }
    entry->setSniff(sniff);
    entry->setMain(!sniff);
    entry->addRead(read);
    list.push_back(std::move(entry));
}

void RofObject::addRead(const Read& read) { file(antennaEntries, read, false, rfidSettings); }

void RofObject::addSniffRead(const Read& read) { file(sniffEntries, read, true, rfidSettings); }

// ---- windows ---------------------------------------------------------------------------------------

void RofObject::loadParameters() {
    // Without settings the filter values and windows keep what they held, which is zero after
    // construction.
    if (!rfidSettings) {
        return;
    }
    std::shared_ptr<INTERFACES::IROFRFIDSettings> rof = rfidSettings->getROFRFIDSettings();
    if (!rof) {
        return;
    }
    filtRssiPos = rof->getFiltRssiPos();
    signalDynamicLevel = rof->getSignalDynamicLevel();
    rssiThreshold = rof->getRssiThreshold();
    filtRssiStray = rof->getFiltRssiStray();
    filtPoorLevel = rof->getFiltPoorLevel();
    filtRssiDelta = rof->getFiltRssiDelta();

    // Signed, because the window bounds are found by subtraction and may fall below zero.
    const auto r = static_cast<std::int64_t>(referenceTime);
    const std::int64_t safeZone = rof->getSafeZone();
    switch (rof->getConveyorMode()) {
        case 0: {
            const std::int64_t garmentWindow = rof->getGarmentWindow();
            // The intervals are milliseconds, hence the factor 1000 to reach microseconds. The
            // centre `c` is the moment the tag should have passed the antenna, counted back from
            // the reference time.
            std::int64_t c = r - static_cast<std::int64_t>(rof->getMainAntennaInterval()) * 1000;
            if (evaluationMode == 2) {
                c -= static_cast<std::int64_t>(rof->getSniffAntennaInterval()) * 1000;
            }
            // Half the window in microseconds. A garment window of 400 gives h = 200000, so the
            // window is c ± 0.2 s; with a safe zone of 50 percent safeWidth is 200000 and the safe
            // window c ± 0.1 s.
            const std::int64_t h = garmentWindow * 500;
            garmentStart = c - h;
            garmentEnd = c + h;
            safeWidth = truncateToInt64(static_cast<float>(garmentWindow) * 1000.0f *
                                        (static_cast<float>(safeZone) / 100.0f));
            safeStart = c - safeWidth / 2;
            safeEnd = c + safeWidth / 2;
            break;
        }
        case 1: {
            float v = rof->getConveyorSpeed();
            float offset;
            // Distance over speed gives seconds, scaled to microseconds below. At speed 0.5 a
            // distance of 1 puts the centre 2000000 before the reference time; a garment width of
            // 0.5 then gives h = 500000, and a safe zone of 50 gives safeWidth = 500000.
            if (v > 0) {
                offset = rof->getMainAntennaDistance() / v;
            } else {
                // Zero, negative or not a number: the distances count as seconds.
                v = 1.0f;
                offset = rof->getMainAntennaDistance();
            }
            offset *= 1000000.0f;
            if (evaluationMode == 2) {
                offset += (rof->getSniffAntennaDistance() / v) * 1000000.0f;
            }
            const std::int64_t c = r - truncateToInt64(offset);
            const float g = rof->getGarmentWidth();
            const std::int64_t h = truncateToInt64(((g * 0.5f) / v) * 1000000.0f);
            garmentStart = c - h;
            garmentEnd = c + h;
            safeWidth = truncateToInt64((((static_cast<float>(safeZone) / 100.0f) * g) / v) * 1000000.0f);
            safeStart = c - safeWidth / 2;
            safeEnd = c + safeWidth / 2;
            break;
        }
        // Another mode leaves the windows and safeWidth as they were. After construction they are
        // zero, and a zero safeWidth makes computeTimeSpread fail.
        default:
            break;
    }
}

// ---- evaluation ------------------------------------------------------------------------------------

void RofObject::evaluate() {
    evaluationMode = 1;
    bool anySniff = false;
    bool anyMainWithReads = false;
    for (const Entry& entry : antennaEntries) {
        anySniff = anySniff || entry->isSniff();
        anyMainWithReads = anyMainWithReads || (entry->isMain() && !entry->isEmpty());
    }
    if (anySniff) {
        clearLeakage();
    }
    // The flag dates from before clearLeakage, which may have emptied the main entries since;
    // selectDominantAntenna then finds no candidate and nothing is stored.
    if (anyMainWithReads) {
        evaluateRecords(antennaEntries);
    }
}

// Takes the first in-window read of each sniff antenna, and the latest of these times becomes the
// limit: main reads at or before it are erased. With sniff times 100 and 140, main reads at 90 and
// 140 go and one at 150 stays. Sniff entries are not changed.
void RofObject::clearLeakage() {
    if (!rfidSettings) {
        return;
    }
    // The garment window is never negative for a sensible reference time; a negative bound
    // would wrap to a huge unsigned one, so it is held at 0.
    const auto start = static_cast<std::uint64_t>(std::max<std::int64_t>(garmentStart, 0));
    const auto end = static_cast<std::uint64_t>(std::max<std::int64_t>(garmentEnd, 0));
    std::uint64_t latest = 0;
    for (const Entry& entry : antennaEntries) {
        if (entry->isSniff() && !entry->isEmpty()) {
            latest = std::max(latest, entry->firstReadTimeInWindow(start, end));
        }
    }
    // No sniff antenna read the tag inside the garment window, so there is no limit to erase by.
    if (latest == 0) {
        return;
    }
    for (const Entry& entry : antennaEntries) {
        if (entry->isMain() && !entry->isEmpty()) {
            entry->eraseReadsUpTo(latest, *trace);
        }
    }
}

// Reloading in mode 2 moves the windows back by the sniff interval or distance. Both read lists
// are emptied first, so a run that stores nothing leaves them empty while the earlier output read,
// state and score remain.
void RofObject::reevaluate() {
    if (sniffEntries.empty()) {
        return;
    }
    evaluationMode = 2;
    loadParameters();
    dominantReads.clear();
    powerReads.clear();
    evaluateRecords(sniffEntries);
}

void RofObject::evaluateRecords(const std::vector<Entry>& entries) {
    Evaluation e;
    // An exception from these steps ends the run quietly: `e` is dropped and its partial results
    // never reach the members.
    try {
        if (!selectDominantAntenna(entries, e)) {
            return;
        }
        findPeak(e);
        selectPowerReads(e);
        computePowerMaxRssi(e);
        removeStrayReads(e);
    } catch (const std::exception&) {
        return;
    }
    if (e.powerReads.empty()) {
        // A negative filt_rssi_stray removed every power read: nothing left to judge by.
        return;
    }
    // The single & is deliberate in effect: && would skip the later calls after a failure, and a
    // state with its own score would then be stored without figures that could be computed.
    const bool spreadsComputed = computeTimeSpread(e) & computeRssiSpread(e) & computeRssiDynamic(e);
    bool scoreComputed = false;
    if (spreadsComputed) {
        // computeTimeSpread returns true only for a non-zero value, so the division is sound here.
        // A time spread of 0.5, an RSSI spread of 2 and a dynamic of 1.5 give |2 / 0.5| + 1.5 =
        // 5.5.
        e.score = std::fabs(e.rssiSpread / e.timeSpread) + e.rssiDynamic;
        scoreComputed = std::isfinite(e.score);
    }
    // Runs even when no score was computed, since the state decides whether one is needed. It may
    // replace e.score.
    classify(e);
    // HIGH_RSSI and SAFE_POOR set a score of their own; every other state keeps the computed
    // one, which must then be a number.
    const bool ownScore = e.zoneState == HIGH_RSSI || e.zoneState == SAFE_POOR;
    if (!ownScore && !scoreComputed) {
        return;
    }
    if (!std::isfinite(e.score)) {
        return;
    }
    // Past the last early return, so the members change together. The moves empty the lists in
    // `e`; nothing may read them afterwards.
    dominantReads = std::move(e.dominantReads);
    powerReads = std::move(e.powerReads);
    maxRssi = e.maxRssi;
    minRssi = e.minRssi;
    powerMaxRssi = e.powerMaxRssi;
    outputRead = std::move(e.outputRead);
    peakTime = e.peakTime;
    timeSpread = e.timeSpread;
    rssiSpread = e.rssiSpread;
    rssiDynamic = e.rssiDynamic;
    score = e.score;
    zoneState = e.zoneState;
}

bool RofObject::selectDominantAntenna(const std::vector<Entry>& entries, Evaluation& e) const {
    // A flag, not a sentinel RSSI: a read of -1 dBm is a real read.
    bool found = false;
    int best = 0;
    int chosenAntenna = 0;
    int chosenMinimum = 0;
    unsigned tieCount = 0;
    for (const Entry& entry : entries) {
        if (entry->isEmpty()) continue;
        // Mode 1 judges main antennas only and mode 2 sniff antennas only, whichever list was
        // passed in.
        if (evaluationMode == 1 && entry->isSniff()) continue;
        if (evaluationMode == 2 && entry->isMain()) continue;
        int high = std::numeric_limits<int>::min();
        int low = std::numeric_limits<int>::max();
        for (const Read& read : entry->getReads()) {
            high = std::max(high, read->getPeakRssi());
            low = std::min(low, read->getPeakRssi());
        }
        if (!found || high > best) {
            found = true;
            chosenAntenna = entry->getAntenna();
            best = high;
            chosenMinimum = low;
        } else if (high == best && (tieCount == 0 || entry->getReadCount() > tieCount)) {
            chosenAntenna = entry->getAntenna();
            tieCount = entry->getReadCount();
        }
    }
    if (!found) {
        return false;
    }
    // file keeps one entry per port, so one entry matches. Its reads are copied as a list, and the
    // later sort by power leaves the stored entry in filing order.
    for (const Entry& entry : entries) {
        if (entry->getAntenna() == chosenAntenna) {
            e.dominantReads = entry->getReads();
        }
    }
    e.maxRssi = best;
    e.minRssi = chosenMinimum;
    return true;
}

// The strict comparison keeps the first filed of equally strong reads. This has to run before
// selectPowerReads, whose sorting by power would change which read comes first.
void RofObject::findPeak(Evaluation& e) {
    for (const Read& read : e.dominantReads) {
        if (!e.outputRead || read->getPeakRssi() > e.outputRead->getPeakRssi()) {
            e.outputRead = read;
        }
    }
    if (e.outputRead) {
        e.peakTime = e.outputRead->getTimestamp();
    }
}

void RofObject::selectPowerReads(Evaluation& e) {
    if (e.dominantReads.empty()) {
        return;
    }
    // Sorting puts equal powers side by side, which the run counter below relies on; the stable
    // sort keeps filing order within a power.
    std::stable_sort(e.dominantReads.begin(), e.dominantReads.end(),
                     [](const Read& a, const Read& b) { return a->getTxPower() < b->getTxPower(); });
    // The lowest non-zero power read at least 5 times; else the highest power.
    int selected = e.dominantReads.back()->getTxPower();
    int run = 0;
    // With three reads at power 10, five at 15 and two at 20, the run at 15 reaches 5 and 15 is
    // selected. With only four at 15 no run is long enough and 20 stays selected. If every read
    // has power 0, all are kept.
    for (std::size_t i = 0; i < e.dominantReads.size(); ++i) {
        const int power = e.dominantReads[i]->getTxPower();
        run = (i > 0 && e.dominantReads[i - 1]->getTxPower() == power) ? run + 1 : 1;
        if (power != 0 && run == 5) {
            selected = power;
            break;
        }
    }
    for (const Read& read : e.dominantReads) {
        if (read->getTxPower() == selected) {
            e.powerReads.push_back(read);
        }
    }
}

// This maximum covers the selected power only, so it can lie below maxRssi. It must be known
// before removeStrayReads, which measures from it.
void RofObject::computePowerMaxRssi(Evaluation& e) {
    if (e.powerReads.empty()) {
        return;
    }
    int high = std::numeric_limits<int>::min();
    for (const Read& read : e.powerReads) {
        high = std::max(high, read->getPeakRssi());
    }
    e.powerMaxRssi = high;
}

void RofObject::removeStrayReads(Evaluation& e) const {
    // In 64 bits, so that no stored filt_rssi_stray can overflow the bound.
    const std::int64_t floor = static_cast<std::int64_t>(e.powerMaxRssi) - filtRssiStray;
    // With a maximum of -50 and filtRssiStray 10 the floor is -60: a read at -60 stays, one at -61
    // goes.
    e.powerReads.erase(std::remove_if(e.powerReads.begin(), e.powerReads.end(),
                                      [&](const Read& read) { return read->getPeakRssi() < floor; }),
                       e.powerReads.end());
}

// Time between the first and last power read, as a multiple of half the safe width. With a
// safeWidth of 2000000 (half is 1 s) and reads 0.49 s apart the result is (0.49 + 0.01) / 1 = 0.5.
// The added 0.01 s keeps a single read from giving zero.
bool RofObject::computeTimeSpread(Evaluation& e) const {
    const float halfSafe = (static_cast<float>(safeWidth) / 1000000.0f) * 0.5f;
    if (e.powerReads.empty() || halfSafe == 0.0f) {
        return false;
    }
    // Times are made relative to the reference before they become floats; a float has too few
    // digits to hold microseconds since 1970 exactly.
    const auto r = static_cast<std::int64_t>(referenceTime);
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    for (const Read& read : e.powerReads) {
        const std::int64_t t = static_cast<std::int64_t>(read->getTimestamp()) - r;
        first = std::min(first, t);
        last = std::max(last, t);
    }
    e.timeSpread = (static_cast<float>(last) / 1000000.0f - static_cast<float>(first) / 1000000.0f + 0.01f) / halfSafe;
    return std::isfinite(e.timeSpread) && e.timeSpread != 0.0f;
}

// Uses the power reads left after the strays went: strongest -50, weakest -62 and filtRssiPos 6
// give 2.
bool RofObject::computeRssiSpread(Evaluation& e) const {
    if (e.powerReads.empty() || filtRssiPos == 0) {
        return false;
    }
    int high = std::numeric_limits<int>::min();
    int low = std::numeric_limits<int>::max();
    for (const Read& read : e.powerReads) {
        high = std::max(high, read->getPeakRssi());
        low = std::min(low, read->getPeakRssi());
    }
    e.rssiSpread = static_cast<float>(high - low) / static_cast<float>(filtRssiPos);
    return std::isfinite(e.rssiSpread);
}

// Unlike the RSSI spread, this uses the extremes found while choosing the antenna, whatever the TX
// power: -50 and -65 with a level of 10 give 1.5.
bool RofObject::computeRssiDynamic(Evaluation& e) const {
    if (signalDynamicLevel == 0) {
        return false;
    }
    e.rssiDynamic = static_cast<float>(e.maxRssi - e.minRssi) / static_cast<float>(signalDynamicLevel);
    return std::isfinite(e.rssiDynamic);
}

void RofObject::classify(Evaluation& e) const {
    // Tested first, so a strong enough signal wins wherever the peak lies in time. The score
    // starts at 1000 on the threshold: -40 against a threshold of -45 gives 1005.
    if (e.maxRssi >= rssiThreshold) {
        e.zoneState = HIGH_RSSI;
        e.score = static_cast<float>(static_cast<std::int64_t>(e.maxRssi) - rssiThreshold) + 1000.0f;
        return;
    }
    const auto peak = static_cast<std::int64_t>(e.peakTime);
    if (peak < garmentStart || peak > garmentEnd) {
        e.zoneState = OUT;
        return;
    }
    // Inside the garment window but outside the safe one. Both windows include their ends.
    if (peak < safeStart || peak > safeEnd) {
        e.zoneState = OVL;
        return;
    }
    // Strictly more reads than the level are needed: level 5 takes 6 reads. A negative level turns
    // into a huge unsigned number that the count does not reach.
    const bool enoughReads = static_cast<std::uint32_t>(filtPoorLevel) < e.dominantReads.size();
    bool safe;
    // A negative delta always gives SAFE_POOR, zero leaves the decision to the read count, and a
    // positive one also accepts an RSSI range above it: with delta 10 a range of 11 is enough.
    if (filtRssiDelta < 1) {
        safe = filtRssiDelta == 0 && enoughReads;
    } else {
        safe = enoughReads || e.maxRssi - e.minRssi > filtRssiDelta;
    }
    e.zoneState = safe ? SAFE : SAFE_POOR;
    if (!safe) {
        e.score = 0.0f;
    }
}

// ---- read-out ------------------------------------------------------------------------------------

std::string RofObject::zoneStateText(int state) {
    switch (state) {
        case HIGH_RSSI: return "HIGH_RSSI";
        case OUT: return "OUT";
        case OVL: return "OVL";
        case SAFE: return "SAFE";
        case SAFE_POOR: return "SAFE_POOR";
        case OVL_TO_SAFE: return "OVL->SAFE";
        case OVL_TO_OUT: return "OVL->OUT";
        default: return std::string();
    }
}

std::string RofObject::getZoneStateText() const { return zoneStateText(zoneState); }

// Gives 0 while no evaluation has stored an output read.
int RofObject::getOutputAntenna() const { return outputRead ? outputRead->getAntenna() : 0; }

// Counts what addRead filed, sniff ports included, less what clearLeakage erased; reads from
// addSniffRead are not counted.
int RofObject::getReadCount() const {
    int count = 0;
    for (const Entry& entry : antennaEntries) {
        count += static_cast<int>(entry->getReadCount());
    }
    return count;
}

// Entries are shared, so their reads are cleared first: anyone still holding an entry does not
// keep the reads alive through it. The output read, state and score stay available.
void RofObject::release() {
    for (const Entry& entry : antennaEntries) entry->clearReads();
    for (const Entry& entry : sniffEntries) entry->clearReads();
    antennaEntries.clear();
    sniffEntries.clear();
    dominantReads.clear();
    powerReads.clear();
}

}  // namespace GLOBAL
