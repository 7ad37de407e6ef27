/*
 * Builds the description of a simulated reader from built-in defaults, from a named variant or
 * from "key = value" text. The constructor supplies a complete reader, namedProfile alters a fresh
 * one, and loadProfile reads a file for parseProfile, which lays its keys over the profile it is
 * handed. So a caller can choose a named profile first and refine it with a file. On failure the
 * caller's profile is left as it was.
 */
#include "sim/ReaderProfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace SIM {

namespace {

std::string trim(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

// Accepts a text only if it is one whole decimal number within low and high, blanks around it
// aside; value is written only on success.
bool toInteger(const std::string& text, long long low, long long high, long long& value) {
    const std::string t = trim(text);
    // Without this test an empty text would pass as 0, since strtoll then stops at the end of the
    // text without an error.
    if (t.empty()) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for its own.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) {
        return false;
    }
    value = v;
    return true;
}

// The target type sets the range: for an 8-bit unsigned field "255" passes, while "256" and "-1"
// are refused rather than wrapped.
template <typename T>
bool toNumber(const std::string& text, T& out) {
    long long v;
    if (!toInteger(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v)) {
        return false;
    }
    out = static_cast<T>(v);
    return true;
}

// Empty parts between separators are kept, so "1,,2" gives three parts and fails as a list of
// numbers. A single separator at the end adds no part, and an empty text gives none at all.
std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(trim(part));
    }
    return parts;
}

// Collects into a local list so that a bad part leaves out unchanged. An empty text succeeds with
// an empty list; callers that need at least one entry test for it themselves.
template <typename T>
bool toList(const std::string& text, std::vector<T>& out) {
    std::vector<T> values;
    for (const auto& part : splitList(text, ',')) {
        T v;
        if (!toNumber(part, v)) {
            return false;
        }
        values.push_back(v);
    }
    out = std::move(values);
    return true;
}

// Takes either a comma-separated list or "first:step:count". "1000:25:91" gives 91 values from
// 1000 to 1000 + 25 * 90 = 3250. Text with any other number of colon parts is tried as a list.
bool toPowerTable(const std::string& text, std::vector<std::int16_t>& out) {
    auto range = splitList(text, ':');
    if (range.size() != 3) {
        return toList(text, out);
    }
    long long first, step, count;
    if (!toInteger(range[0], -32768, 32767, first) || !toInteger(range[1], -10000, 10000, step) ||
        !toInteger(range[2], 1, 1000, count)) {
        return false;
    }
    std::vector<std::int16_t> values;
    for (long long i = 0; i < count; ++i) {
        long long v = first + step * i;
        // Checked for each value because valid parts can still leave the 16-bit range together:
        // "32000:100:10" reaches 32800 at its ninth value and is refused.
        if (v < -32768 || v > 32767) {
            return false;
        }
        values.push_back(static_cast<std::int16_t>(v));
    }
    out = std::move(values);
    return true;
}

// Expects ten fields in the order of the constructor's table, without its HAG column, which keeps
// the default of SimRfMode. "0,1,0,2,3,640000,1500,6250,6250,0" describes the table's first row. A
// failure can leave mode partly filled, so the caller drops it.
bool toRfMode(const std::string& text, SimRfMode& mode) {
    auto f = splitList(text, ',');
    std::uint8_t dr = 0;
    if (f.size() != 10 || !toNumber(f[0], mode.modeIdentifier) || !toNumber(f[1], dr) || dr > 1 ||
        !toNumber(f[2], mode.mValue) || !toNumber(f[3], mode.forwardLinkModulation) ||
        !toNumber(f[4], mode.spectralMaskIndicator) || !toNumber(f[5], mode.bdrValue) ||
        !toNumber(f[6], mode.pieValue) || !toNumber(f[7], mode.minTari) || !toNumber(f[8], mode.maxTari) ||
        !toNumber(f[9], mode.stepTari)) {
        return false;
    }
    mode.drValue = dr == 1;
    return true;
}

// The last two fields come together or not at all; with three fields they keep the defaults of
// SimHub. The three texts are taken as they are, even when empty.
bool toHub(const std::string& text, SimHub& hub) {
    auto f = splitList(text, ',');
    if (f.size() != 3 && f.size() != 5) {
        return false;
    }
    hub.serialNumber = f[0];
    hub.firmwareVersion = f[1];
    hub.pcbaVersion = f[2];
    if (f.size() == 5) {
        return toNumber(f[3], hub.connected) && hub.connected <= 2 && toNumber(f[4], hub.fault) && hub.fault <= 8;
    }
    return true;
}

}  // namespace

ReaderProfile::ReaderProfile() {
    // Gives 87 entries in steps of 25, from 1000 to 1000 + 25 * 86 = 3150; n counts the entries
    // from 1.
    for (int n = 1; n <= 87; ++n) {
        transmitPower.push_back(static_cast<std::int16_t>(1000 + 25 * (n - 1)));
    }
    // The first entry is 0 and the other 41 run from 10 to 50, so the step from the first to the
    // second differs from the rest.
    receiveSensitivity.push_back(0);
    for (int n = 2; n <= 42; ++n) {
        receiveSensitivity.push_back(static_cast<std::int16_t>(n + 8));
    }
    //          id    DR     HAG   M  FLM SMI  BDR     PIE   minTari maxTari step
    rfModes = {{0, true, false, 0, 2, 3, 640000, 1500, 6250, 6250, 0},
               {1, true, false, 1, 2, 3, 640000, 1500, 6250, 6250, 0},
               {2, true, false, 2, 2, 3, 274000, 2000, 20000, 20000, 0},
               {3, true, false, 3, 2, 3, 170600, 2000, 20000, 20000, 0},
               {4, true, false, 2, 2, 3, 640000, 1500, 7140, 7140, 0},
               // The reader's automatic modes, which the default configurations select.
               {1000, true, false, 0, 2, 3, 640000, 1500, 6250, 25000, 0},
               {1002, true, false, 0, 2, 3, 640000, 1500, 6250, 25000, 0}};
}

bool parseProfile(const std::string& text, ReaderProfile& profile, std::string& error) {
    // Works on a copy that starts from the caller's values: keys absent from the text keep them,
    // and an error in any line discards the changes of all lines before it.
    ReaderProfile p = profile;
    // These two flags make the first valid line of a kind replace the inherited list and the later
    // ones add to it. They start anew with each call, so a second text replaces the entries of the
    // first.
    bool rfModesReplaced = false;
    bool hubsReplaced = false;
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        // Counted before comments and blank lines are skipped, so that the number in a message
        // matches the line in the text.
        ++lineNumber;
        const auto hash = line.find('#');
        if (hash != std::string::npos) {
            // A "#" starts a comment wherever it stands, so no value can contain one.
            line.erase(hash);
        }
        line = trim(line);
        if (line.empty()) {
            continue;
        }
        // Only the first "=" separates, so a value may contain others. For keys other than
        // "rf_mode" and "hub" a repeated line overrides the earlier one.
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            error = "line " + std::to_string(lineNumber) + ": expected key = value";
            return false;
        }
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        bool ok = true;
        if (key == "model_number") {
            ok = toNumber(value, p.modelNumber);
        } else if (key == "manufacturer") {
            ok = toNumber(value, p.manufacturer);
        } else if (key == "firmware_version") {
            p.firmwareVersion = value;
        } else if (key == "antennas") {
            ok = toNumber(value, p.maxAntennas) && p.maxAntennas > 0;
        } else if (key == "connected_antennas") {
            ok = value.empty() ? (p.connectedAntennas.clear(), true) : toList(value, p.connectedAntennas);
        } else if (key == "gpis") {
            ok = toNumber(value, p.gpis);
        } else if (key == "gpos") {
            ok = toNumber(value, p.gpos);
        } else if (key == "country_code") {
            ok = toNumber(value, p.countryCode);
        } else if (key == "communications_standard") {
            ok = toNumber(value, p.communicationsStandard);
        } else if (key == "region") {
            ok = toNumber(value, p.region);
        } else if (key == "hopping") {
            ok = value == "0" || value == "1";
            p.hopping = value == "1";
        } else if (key == "frequencies") {
            ok = toList(value, p.frequencies);
        } else if (key == "power_table") {
            // An empty table is refused here, as an empty text would otherwise pass as a list
            // without entries.
            ok = toPowerTable(value, p.transmitPower) && !p.transmitPower.empty();
        } else if (key == "sensitivity_table") {
            ok = toList(value, p.receiveSensitivity) && !p.receiveSensitivity.empty();
        } else if (key == "rf_mode") {
            SimRfMode mode;
            ok = toRfMode(value, mode);
            if (ok) {
                if (!rfModesReplaced) {
                    p.rfModes.clear();
                    rfModesReplaced = true;
                }
                p.rfModes.push_back(mode);
            }
        } else if (key == "hub") {
            SimHub hub;
            ok = toHub(value, hub);
            if (ok) {
                if (!hubsReplaced) {
                    p.hubs.clear();
                    hubsReplaced = true;
                }
                p.hubs.push_back(hub);
            }
        } else if (key == "model_name") {
            p.modelName = value;
        } else if (key == "serial_number") {
            p.serialNumber = value;
        } else if (key == "software_version") {
            p.softwareVersion = value;
        } else if (key == "fpga_version") {
            p.fpgaVersion = value;
        } else if (key == "pcba_version") {
            p.pcbaVersion = value;
        } else {
            error = "line " + std::to_string(lineNumber) + ": unknown key '" + key + "'";
            return false;
        }
        if (!ok) {
            error = "line " + std::to_string(lineNumber) + ": bad value for '" + key + "'";
            return false;
        }
    }
    profile = std::move(p);
    return true;
}

namespace {

// The count includes the first channel: 902750, 500 and 50 end at 902750 + 500 * 49 = 927250.
std::vector<std::uint32_t> channels(std::uint32_t firstKhz, std::uint32_t stepKhz, int count) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(firstKhz + stepKhz * static_cast<std::uint32_t>(i));
    return out;
}

std::vector<std::int16_t> powers(int first, int step, int count) {
    std::vector<std::int16_t> out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::int16_t>(first + step * i));
    return out;
}

}  // namespace

// Must name the same profiles as the branches of namedProfile; a new profile needs an entry in
// both.
std::vector<std::string> namedProfiles() { return {"etsi", "fcc", "etsi-upper", "region13", "2port", "no-auto-modes"}; }

// Starts from the defaults, not from the caller's profile, which is replaced as a whole. An
// unknown name returns false and leaves it alone.
bool namedProfile(const std::string& name, ReaderProfile& profile) {
    ReaderProfile p;
    if (name == "etsi") {
        // the defaults
    } else if (name == "fcc") {
        p.countryCode = 840;
        p.communicationsStandard = 1;
        p.region = 0;
        p.hopping = true;
        p.frequencies = channels(902750, 500, 50);
        p.transmitPower = powers(1000, 25, 91);  // 10.00 to 32.50 dBm
        p.modelName = "Simulated reader (FCC)";
    } else if (name == "etsi-upper") {
        p.region = 29;
        p.frequencies = {916300, 917500, 918700, 919900};
        p.modelName = "Simulated reader (ETSI upper band)";
    } else if (name == "region13") {
        p.countryCode = 32;
        p.communicationsStandard = 0;
        p.region = 13;
        p.hopping = true;
        // Two blocks with a gap between them: 9 channels from 902750 to 906750, then 25 from
        // 915250 to 927250, 34 in all.
        p.frequencies = channels(902750, 500, 9);
        const auto upper = channels(915250, 500, 25);
        p.frequencies.insert(p.frequencies.end(), upper.begin(), upper.end());
        p.transmitPower = powers(1000, 25, 91);
        p.modelName = "Simulated reader (region 13)";
    } else if (name == "2port") {
        // The simulated reader shell has its own "model" value, which must be set to the same
        // number for its network summary to use this model's key names.
        p.modelNumber = 2001052;
        p.maxAntennas = 2;
        p.connectedAntennas = {1, 2};
        p.modelName = "Simulated reader (2 ports)";
    } else if (name == "no-auto-modes") {
        // remove_if only moves the kept modes to the front, and erase cuts off the rest; of the
        // default modes 0 to 4 remain.
        p.rfModes.erase(std::remove_if(p.rfModes.begin(), p.rfModes.end(),
                                       [](const SimRfMode& m) { return m.modeIdentifier >= 1000; }),
                        p.rfModes.end());
        p.modelName = "Simulated reader (fixed RF modes)";
    } else {
        return false;
    }
    profile = std::move(p);
    return true;
}

// The given profile serves as the base for the file's keys. Messages about the content carry the
// line number but not the path.
bool loadProfile(const std::string& path, ReaderProfile& profile, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseProfile(text.str(), profile, error);
}

}  // namespace SIM
