#pragma once

#include <optional>
#include <string>
#include <vector>

namespace GLOBAL {

// What becomes of a part of the configuration when a context is made or converted.
enum class PartRule {
    KEEP,    // as it is (taken over, or absent)
    ENSURE,  // kept when present, made new when absent
    RENEW,   // made new whatever was there
    DROP,    // removed
};

// What happens to the tag report size after the other values are in place.
enum class TagReportRule {
    NONE,
    PEAK_FILTER,  // 0 while the peak filter is on (the filter needs every read), else 0 becomes 1
    ZERO_TO_ONE,  // 0 becomes 1, other sizes stay
    ZERO,         // always 0
};

// Reader values a mode fixes. The session is set as given when a context is made with
// defaults; a conversion replaces only sessions 0 and 1 (2 and 3 both suit every mode that
// fixes a session).
struct ReaderPreset {
    std::optional<int> session;
    std::optional<int> populationEstimate;
    std::optional<bool> tagPopulationEstimationAlgorithm;
    std::optional<int> readerMode;
    std::optional<int> searchMode;
    std::optional<int> tagReportSize;
    std::optional<bool> toggleSession;
    std::optional<bool> lowDuty;
};

struct StartStopPreset {
    std::optional<int> startCondition;
    std::optional<int> startCondition2;
    std::optional<int> stopCondition1;
    std::optional<int> stopCondition2;
};

// The outputs a mode switches off and the reader name it gives itself.
struct DataOutputPreset {
    bool outputsOff = false;  // GPI status, reading activity, serial EPC print, keyboard wedge
    std::optional<std::string> readerName;
};

// A mode whose antenna set is fixed, whatever the reader reports.
struct FixedAntennas {
    int count = 0;  // ports 1 to count, all enabled; 0: the antennas are not fixed
    float txPower = 0.0f;
};

// Everything in which the operation modes differ when a context is made with defaults,
// converted from another mode, assigned or cloned. One piece of logic (ContextOfMode)
// applies them; each mode's row of the mode table (ModeTable.h) holds its values.
struct ContextModeRules {
    // Values fixed both by construction with defaults and by conversion.
    ReaderPreset reader;
    DataOutputPreset dataOutput;
    FixedAntennas antennas;
    std::optional<int> systemPower;

    // Construction with defaults.
    bool defaultsCombo = true;
    bool defaultsGpo = true;
    PartRule defaultsUhf = PartRule::KEEP;  // KEEP or DROP
    std::optional<float> defaultsArchTxPower;
    StartStopPreset defaultsStartStop;
    bool defaultsPeakFilterOff = false;
    TagReportRule defaultsTagReport = TagReportRule::NONE;

    // Conversion from a context of another mode.
    PartRule convertRfid = PartRule::KEEP;       // KEEP or RENEW (the mode's defaults)
    bool antennaEntriesIfNone = false;           // a kept RFID section without antenna entries gets
                                                 //   the service's (port 1 enabled)
    PartRule convertUhf = PartRule::KEEP;        // KEEP, ENSURE or DROP
    std::optional<float> newUhfArchTxPower;      // set on UHF settings that conversion had to make
    bool regionPortalPlusPower = false;          // the ZAV OdodazUvez power by the reader's region
    std::vector<int> renewStartStopFrom;         // previous modes whose start/stop triggers do not fit
    StartStopPreset convertStartStop;
    PartRule convertMixedPopulation = PartRule::KEEP;  // KEEP, ENSURE (from the service) or DROP
    bool lockCodePerWindowOff = false;           // lock code mode 2 becomes 0
    bool convertPeakFilterOff = false;
    bool clearCodemaskAntennas = false;          // software code masks keep their antennas only
    std::vector<int> codemaskAntennasKeptFrom;   //   when coming from one of these modes
    PartRule convertCombo = PartRule::KEEP;      // KEEP, ENSURE or DROP
    bool comboAnalysisOff = false;               // combo mode 2 becomes 0
    bool comboStopUhfOff = false;
    PartRule convertGpo = PartRule::KEEP;        // KEEP, ENSURE, RENEW or DROP
    TagReportRule convertTagReport = TagReportRule::NONE;

    // Other behaviour of the class.
    bool adaptOnAssignment = false;   // assignment runs the conversion from the own mode
    bool peakRuleOnClone = false;     // cloning first brings the tag report size into line
    bool exposesFirstStart = false;
    bool comboHidden = false;         // getComboSettings always answers none
};

// The reader name a UHF Portal201 context gives itself.
extern const char* const PORTAL201_READER_NAME;

}  // namespace GLOBAL
