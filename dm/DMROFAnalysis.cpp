// The ROF analysis after a stop: each tag record is evaluated, overlap records are checked
// again against the sniff antennas, the candidates are selected by the output condition and
// the output reads of the results go down the chain. Runs on DMRBThread with waitMutex held.

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/Logger.h"
#include "core/ResponseEPC.h"
#include "dm/DMROFBase.h"
#include "modes/IContext.h"
#include "settings/IRFIDSettings.h"

namespace DM_Subsystem {

// Works on the records that walk() gathered and appends to results without emptying it first, so
// clearRecords() has to run between two cycles or the last cycle's reads would go out again.
void DMROFBase::runAnalysis() {
    GLOBAL::log("Starting Rof analysis " + std::to_string(acquisitionEnd), GLOBAL::DEBUG);
    for (const Record& record : tagRecords) {
        record->evaluate();
        // A record whose evaluation gave no output read is dropped here, before the zone test, and
        // gets no log line.
        if (!record->getOutputRead()) {
            continue;
        }
        switch (record->getZoneState()) {
            case GLOBAL::HIGH_RSSI:
            case GLOBAL::SAFE:
            case GLOBAL::SAFE_POOR:
                results.push_back(record);
                break;
            case GLOBAL::OVL: {
                // Peak time and score of the first evaluation are kept across the sniff recheck
                // and put back, so the selection by score and the distance in the log line rest on
                // the main reads, while the zone state is the rechecked one.
                const std::uint64_t peakTime = record->getPeakTime();
                const float score = record->getScore();
                const bool hasOutput = recheckWithSniff(record);
                if (record->getZoneState() != GLOBAL::OUT) {
                    record->setPeakTime(peakTime);
                    record->setScore(score);
                    results.push_back(record);
                }
                if (!hasOutput) {
                    continue;
                }
                break;
            }
            default:
                break;
        }
        GLOBAL::log(formatRecordLine(record), GLOBAL::DEBUG);
    }
    selectResults();
    // The order that selectResults() leaves is the order in which the reads go down the chain.
    for (const Record& record : results) {
        next->push(record->getOutputRead());
    }
}

// Gives one overlap record its sniff reads by walking the ring again, then evaluates it anew.
// Returns whether the record has an output read afterwards.
bool DMROFBase::recheckWithSniff(const Record& record) {
    computeSniffWindow();
    // Each overlap record needs the whole walk for itself: three such records mean three walks,
    // and without the mark the second would begin where the first ended.
    ringBuffer.setMark();
    const std::string epc = record->getEpc();
    while (thread.isRunning()) {
        Read read = ringBuffer.pop();
        if (!read) {
            break;
        }
        const int position = classifySniffRead(read);
        // Reads come newest first, so one older than the sniff window ends the walk. One newer
        // than it (position 1) is only skipped.
        if (position < 0) {
            break;
        }
        if (position == 0 && read->getEpc() == epc && isEnabledSniffPort(read->getAntenna())) {
            record->addSniffRead(read);
        }
    }
    record->reevaluate();
    return static_cast<bool>(record->getOutputRead());
}

// A port must be both enabled and marked as a sniff antenna. Without a context or RFID settings no
// port counts, so the recheck adds no reads.
bool DMROFBase::isEnabledSniffPort(int antenna) const {
    std::shared_ptr<INTERFACES::IRFIDSettings> rfid = context ? context->getRFIDSettings() : nullptr;
    if (!rfid) {
        return false;
    }
    for (const auto& port : rfid->getAntennas()) {
        if (port && port->getAntennaPort() == antenna && port->getEnabledAntenna() && port->getSniffAntenna()) {
            return true;
        }
    }
    return false;
}

namespace {

using Record = DMROFBase::Record;

int peakRssiOf(const Record& record) { return record->getOutputRead()->getPeakRssi(); }

// Scores as sort keys: a record never carries a score that is not a number, but should one
// arrive it sorts below every number, so the order stays strict and weak.
float scoreKey(const Record& record) {
    const float score = record->getScore();
    return std::isnan(score) ? -INFINITY : score;
}

// Reduces results to the one record with the highest key. The comparison is strict, so the
// earliest of equals stays: keys 3, 5, 5 keep the second record.
template <typename Key>
void keepFirstHighest(std::vector<Record>& results, Key key, bool onlyFromOne) {
    if (results.empty()) {
        return;
    }
    // A copy of the shared pointer, not a reference, because results is cleared before the record
    // is put back.
    Record best = results.front();
    for (const Record& record : results) {
        if (key(record) > key(best)) {
            best = record;
        }
    }
    results.clear();
    // With onlyFromOne a best key below 1 leaves results empty: scores 0.4 and 0.9 give no output,
    // 0.4 and 1.0 give the second.
    if (!onlyFromOne || key(best) >= 1.0f) {
        results.push_back(best);
    }
}

}  // namespace

// Conditions 0, 2 and 3 leave one record at most; 1, 4 and 5 may leave several, sorted. Stable
// sorting keeps records with equal keys in the order they had.
void DMROFBase::selectResults() {
    std::shared_ptr<INTERFACES::IRFIDSettings> rfid = context ? context->getRFIDSettings() : nullptr;
    std::shared_ptr<INTERFACES::IROFRFIDSettings> rof = rfid ? rfid->getROFRFIDSettings() : nullptr;
    const int condition = rof ? rof->getOutputCondition() : -1;
    switch (condition) {
        case 0:
            keepFirstHighest(results, [](const Record& r) { return static_cast<float>(peakRssiOf(r)); }, false);
            break;
        case 1:
            std::stable_sort(results.begin(), results.end(),
                             [](const Record& a, const Record& b) { return peakRssiOf(a) > peakRssiOf(b); });
            break;
        case 2:
            keepFirstHighest(results, scoreKey, false);
            break;
        case 3:
            keepFirstHighest(results, scoreKey, true);
            break;
        case 4:
            std::stable_sort(results.begin(), results.end(),
                             [](const Record& a, const Record& b) { return scoreKey(a) > scoreKey(b); });
            break;
        case 5:
            // Scores 2.5, 0.4 and 1.0 become 1.0 and 2.5: those below 1 go, and the rest run
            // upwards, unlike condition 4. A score that is not a number has the key minus infinity
            // and goes too.
            results.erase(std::remove_if(results.begin(), results.end(),
                                         [](const Record& r) { return !(scoreKey(r) >= 1.0f); }),
                          results.end());
            std::stable_sort(results.begin(), results.end(),
                             [](const Record& a, const Record& b) { return scoreKey(a) < scoreKey(b); });
            break;
        // Missing settings (-1) and other values keep all the results in the order of the records.
        default:
            break;
    }
}

std::string DMROFBase::formatRecordLine(const Record& record) const {
    std::shared_ptr<INTERFACES::IRFIDSettings> rfid = context ? context->getRFIDSettings() : nullptr;
    std::shared_ptr<INTERFACES::IROFRFIDSettings> rof = rfid ? rfid->getROFRFIDSettings() : nullptr;
    const float speed = rof ? rof->getConveyorSpeed() : 0.0f;
    const auto maxRssi = static_cast<float>(record->getMaxRssi());
    const auto minRssi = static_cast<float>(record->getMinRssi());
    // How far the conveyor moved between the peak and the end of the acquisition: at speed 0.5, a
    // peak 2 seconds before the end gives 1.0. Without ROF settings the speed, and so the
    // distance, is 0.
    const float distance = speed / microsPerSecond * static_cast<float>(acquisitionEnd - record->getPeakTime());
    std::ostringstream line;
    // The casts to unsigned make these values print as digits whatever integer type they have. The
    // ninth of the thirteen columns is a constant 0.
    line << static_cast<unsigned>(analysisCount.load()) << ',' << record->getZoneStateText() << ','
         << static_cast<unsigned>(record->getEvaluationMode()) << ',' << record->getEpc() << ',' << maxRssi << ','
         << minRssi << ',' << (maxRssi - minRssi) << ',' << distance << ',' << 0.0f << ','
         << static_cast<unsigned>(record->getOutputAntenna()) << ',' << record->getScore() << ','
         << static_cast<unsigned>(record->getReadCount()) << ',' << static_cast<unsigned>(record->getDominantReadCount());
    return line.str();
}

}  // namespace DM_Subsystem
