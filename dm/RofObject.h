#pragma once

// The per-tag records of the ROF zone analysis: the reads of one EPC gathered for one stop,
// filed per antenna port, and the evaluation that says where the tag was when its signal
// peaked.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace INTERFACES {
class IEPC;
class IRFIDSettings;
}  // namespace INTERFACES

namespace GLOBAL {

// Where a tag's peak lies relative to its garment's time windows.
enum RofZoneState : std::int32_t {
    HIGH_RSSI = 0,
    OUT = 1,
    OVL = 2,
    SAFE = 3,
    SAFE_POOR = 4,
    OVL_TO_SAFE = 5,
    OVL_TO_OUT = 6,
};

// The reads of one tag on one antenna port, flagged as a main or a sniff antenna.
class RofEPCAntenna {
public:
    using Read = std::shared_ptr<INTERFACES::IEPC>;

    virtual ~RofEPCAntenna() = default;

    int getAntenna() const { return antenna; }
    void setAntenna(int value) { antenna = value; }
    bool isSniff() const { return sniff; }
    void setSniff(bool value) { sniff = value; }
    bool isMain() const { return main; }
    void setMain(bool value) { main = value; }
    std::vector<Read>& getReads() { return reads; }
    const std::vector<Read>& getReads() const { return reads; }
    unsigned getReadCount() const { return static_cast<unsigned>(reads.size()); }
    bool isEmpty() const { return reads.empty(); }
    void addRead(const Read& read) { reads.push_back(read); }
    void clearReads() { reads.clear(); }

    // The first-seen time of the first stored read inside [start, end], 0 when none is.
    std::uint64_t firstReadTimeInWindow(std::uint64_t start, std::uint64_t end) const;
    // Removes every read first seen at or before `limit`, keeping the order of the rest, and
    // writes the leakage trace of each removed read to `trace`.
    void eraseReadsUpTo(std::uint64_t limit, std::ostream& trace);

private:
    int antenna = 0;
    bool sniff = false;
    bool main = false;
    std::vector<Read> reads;
};

// All reads of one EPC for one ROF stop and their evaluation. The windows are placed
// relative to the reference time (the stop) from the ROF settings; the evaluation picks the
// dominant antenna, its peak read (the output read) and the TX power whose reads it trusts,
// and gives the tag a zone state and a score.
//
// An evaluation either completes or changes nothing: when no entry qualifies, when the
// power reads run out (a negative filt_rssi_stray) or when the state's score cannot be
// computed (a zero filt_rssi_pos, safe width or signal-dynamic level), the record keeps what
// it held before, so a record never evaluated has no output read and is not reported. No
// score that is not a finite number ever leaves a record.
//
// No lock: the ROF worker files reads under its own mutex and evaluates on its analysis
// thread only. The leakage trace goes to standard output unless setTrace names another
// stream.
class RofObject {
public:
    using Read = std::shared_ptr<INTERFACES::IEPC>;
    using Entry = std::shared_ptr<RofEPCAntenna>;

    RofObject(const std::string& epc, const std::shared_ptr<INTERFACES::IRFIDSettings>& rfidSettings,
              std::uint64_t referenceTime);

    std::string getEpc() const { return epc; }
    void addRead(const Read& read);
    void evaluate();
    Read getOutputRead() const { return outputRead; }
    int getZoneState() const { return zoneState; }
    std::string getZoneStateText() const;
    static std::string zoneStateText(int state);
    std::uint64_t getPeakTime() const { return peakTime; }
    void setPeakTime(std::uint64_t value) { peakTime = value; }
    float getScore() const { return score; }
    void setScore(float value) { score = value; }
    void addSniffRead(const Read& read);
    void reevaluate();
    int getEvaluationMode() const { return evaluationMode; }
    int getMaxRssi() const { return maxRssi; }
    int getMinRssi() const { return minRssi; }
    int getOutputAntenna() const;
    int getReadCount() const;
    int getDominantReadCount() const { return static_cast<int>(dominantReads.size()); }
    void release();

    void setTrace(std::ostream& stream) { trace = &stream; }

    // The windows (microseconds, both ends inclusive) and the safe width, as loaded.
    std::int64_t getGarmentStart() const { return garmentStart; }
    std::int64_t getGarmentEnd() const { return garmentEnd; }
    std::int64_t getSafeStart() const { return safeStart; }
    std::int64_t getSafeEnd() const { return safeEnd; }
    std::int64_t getSafeWidth() const { return safeWidth; }
    const std::vector<Entry>& getAntennaEntries() const { return antennaEntries; }
    const std::vector<Read>& getPowerReads() const { return powerReads; }

private:
    // What one run of the evaluation pipeline produces; put into the record only whole.
    struct Evaluation {
        std::vector<Read> dominantReads;
        std::vector<Read> powerReads;
        int maxRssi = 0;
        int minRssi = 0;
        int powerMaxRssi = 0;
        Read outputRead;
        std::uint64_t peakTime = 0;
        float timeSpread = 0;
        float rssiSpread = 0;
        float rssiDynamic = 0;
        float score = 0;
        int zoneState = HIGH_RSSI;
    };

    void loadParameters();
    void clearLeakage();
    void evaluateRecords(const std::vector<Entry>& entries);
    bool selectDominantAntenna(const std::vector<Entry>& entries, Evaluation& e) const;
    static void findPeak(Evaluation& e);
    static void selectPowerReads(Evaluation& e);
    static void computePowerMaxRssi(Evaluation& e);
    void removeStrayReads(Evaluation& e) const;
    // False when the value cannot be computed (a zero divisor or no power reads).
    bool computeTimeSpread(Evaluation& e) const;
    bool computeRssiSpread(Evaluation& e) const;
    bool computeRssiDynamic(Evaluation& e) const;
    void classify(Evaluation& e) const;
    static void file(std::vector<Entry>& list, const Read& read, bool sniffByDefinition,
                     const std::shared_ptr<INTERFACES::IRFIDSettings>& settings);

    std::string epc;
    Read outputRead;
    std::shared_ptr<INTERFACES::IRFIDSettings> rfidSettings;
    std::vector<Entry> antennaEntries;
    std::vector<Entry> sniffEntries;
    std::vector<Read> dominantReads;
    std::vector<Read> powerReads;
    std::uint64_t referenceTime = 0;
    std::uint64_t peakTime = 0;
    std::int32_t filtRssiPos = 0;
    std::int32_t signalDynamicLevel = 0;
    std::int32_t maxRssi = 0;
    std::int32_t powerMaxRssi = 0;
    std::int32_t filtRssiStray = 0;
    std::int32_t minRssi = 0;
    std::int32_t filtRssiDelta = 0;
    float timeSpread = 0;
    float rssiSpread = 0;
    float rssiDynamic = 0;
    std::int32_t rssiThreshold = 0;
    float score = 0;
    std::int32_t zoneState = HIGH_RSSI;
    std::int64_t garmentStart = 0;
    std::int64_t garmentEnd = 0;
    std::int64_t safeStart = 0;
    std::int64_t safeEnd = 0;
    std::int32_t filtPoorLevel = 0;
    std::int64_t safeWidth = 0;
    std::int32_t evaluationMode = 1;
    std::ostream* trace;
};

// A float converted to a signed 64-bit integer by truncation toward zero; a value outside
// the range gives the nearest end and NaN gives 0, where a plain conversion is undefined.
std::int64_t truncateToInt64(float value);

}  // namespace GLOBAL
