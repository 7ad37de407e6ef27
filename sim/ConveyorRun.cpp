/*
 * Turns a text description of packs on a conveyor into a schedule of tag reads and input level
 * changes, sorted by step. parseConveyor() reads all lines first and then lays out the run in
 * metres of belt travel since the start, which stepAt converts to steps. The result is built aside
 * and moved out at the end, so a failed parse leaves the caller's schedule as it was.
 * loadConveyor() only fetches the text from a file.
 */
#include "sim/ConveyorRun.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace SIM {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double WAVELENGTH = 0.328;       // m, UHF
constexpr double ANTENNA_DISTANCE = 0.25;  // m, from the antennas to the conveyor's middle
// Keeps step numbers far inside the 32 bits they are cast to.
constexpr long long MAX_STEPS = 10'000'000;

struct Pack {
    double gap = 0;
    double length = 0;
    std::vector<SimTag> tags;
};

// The number must reach to the end of the text, so "5x" is refused, as are nan and inf. `out` is
// written only on success, which keeps a default in place otherwise.
bool real(const std::string& text, double low, double high, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
    out = v;
    return true;
}

std::string trimmed(const std::string& text) {
    const auto b = text.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    const auto e = text.find_last_not_of(" \t\r");
    return text.substr(b, e - b + 1);
}

}  // namespace

bool parseConveyor(const std::string& text, TagSchedule& schedule, std::string& error) {
    double speed = 0.5;
    double pulsesPerMetre = 10;
    double stepMs = 5;
    double antennaAt = 1.2;
    double readRange = 0.6;
    double readEvery = 0.05;
    double tail = 2.0;
    std::vector<Pack> packs;

    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    // Takes lineNumber by reference: an error found after the reading loop names the last line
    // read.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        // Without a '#', find gives npos and substr takes the whole line.
        const std::string line = trimmed(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            const std::string key = trimmed(line.substr(0, eq));
            const std::string value = trimmed(line.substr(eq + 1));
            // Each entry points at the local variable it sets. The values are used only after the
            // last line, so a key written below the packs still applies to them, and a repeated
            // key takes its last value.
            struct Key {
                const char* name;
                double* target;
                double low;
                double high;
            } keys[] = {{"speed", &speed, 0.05, 5},          {"pulses_per_metre", &pulsesPerMetre, 1, 100},
                        {"step_ms", &stepMs, 1, 1000},       {"antenna_at", &antennaAt, 0, 20},
                        {"read_range", &readRange, 0.01, 5}, {"read_every", &readEvery, 0.005, 1},
                        {"tail", &tail, 0, 100}};
            bool known = false;
            for (const auto& k : keys) {
                if (key != k.name) continue;
                known = true;
                if (!real(value, k.low, k.high, *k.target)) {
                    std::ostringstream why;
                    why << key << " must be " << k.low << " to " << k.high;
                    return fail(why.str());
                }
            }
            if (!known) return fail("unknown key '" + key + "'");
            continue;
        }
        std::istringstream words(line);
        std::string word;
        std::string gapText;
        std::string lengthText;
        words >> word >> gapText >> lengthText;
        Pack pack;
        // A missing gap or length leaves its text empty, which real() refuses.
        if (word != "pack" || !real(gapText, 0, 100, pack.gap) || !real(lengthText, 0.01, 5, pack.length)) {
            return fail("expected pack <gap m> <length m> <EPC> ...");
        }
        while (words >> word) {
            SimTag tag;
            std::string why;
            if (!parseTag(word, tag, why)) return fail(why);
            pack.tags.push_back(tag);
        }
        packs.push_back(std::move(pack));
    }
    if (packs.empty()) return fail("no pack");

    TagSchedule built;
    built.stepMs = static_cast<std::uint32_t>(stepMs);
    // Travel to time to steps: with the defaults, 1.2 m at 0.5 m/s take 2400 ms, which is step
    // 480.
    auto stepAt = [&](double metres) { return static_cast<long long>(std::llround(metres / speed * 1000.0 / stepMs)); };

    // Where each pack's front is at the start, counted backwards from the sensor.
    double front = 0;
    double end = 0;
    for (auto& pack : packs) {
        // `front` still holds the back of the pack before. Gap 1 and length 0.4 raise the sensor
        // at 1.0 m and drop it at 1.4 m; a next pack with gap 0.5 raises it at 1.9 m.
        front += pack.gap;
        const double start = front;  // travel until the front reaches the sensor
        const double back = start + pack.length;
        // Tested before the casts below, which would otherwise cut a large step number short.
        if (stepAt(back + antennaAt + readRange + tail) > MAX_STEPS) return fail("the run is too long");
        built.gpis.push_back({static_cast<std::uint32_t>(stepAt(start)), 1, true});
        built.gpis.push_back({static_cast<std::uint32_t>(stepAt(back)), 1, false});
        // The tags ride in the middle of the pack.
        const double centre = start + pack.length / 2;
        // With the defaults and a centre of 1.2 m, reads run from 1.8 m to 3.0 m, 25 positions in
        // all. The 1e-9 keeps the last one when the repeated addition ends slightly above the
        // limit.
        for (double travel = centre + antennaAt - readRange; travel <= centre + antennaAt + readRange + 1e-9;
             travel += readEvery) {
            const double along = travel - centre - antennaAt;  // 0 abreast of the antennas
            const double distance = std::sqrt(along * along + ANTENNA_DISTANCE * ANTENNA_DISTANCE);
            // Twice the distance, as the signal travels to the tag and back. Abreast, 0.5 / 0.328
            // is 1.524 turns; the fraction becomes phase 2147 of 4096.
            const double turns = 2.0 * distance / WAVELENGTH;
            for (std::uint16_t antenna = 1; antenna <= 2; ++antenna) {
                for (const auto& t : pack.tags) {
                    ScheduledRead r;
                    r.step = static_cast<std::uint32_t>(stepAt(travel));
                    r.antenna = antenna;
                    r.tag = t;
                    // -40 abreast of the antennas, falling by 30 per metre along the belt: -58 at
                    // 0.6 m.
                    r.tag.rssi = static_cast<std::int8_t>(std::lround(-40.0 - 30.0 * std::fabs(along)));
                    r.tag.phase = static_cast<std::uint16_t>(
                        static_cast<long long>(std::floor((turns - std::floor(turns)) * 4096.0)) & 0xFFF);
                    built.reads.push_back(std::move(r));
                }
            }
        }
        front = back;
        end = std::max(end, back + antennaAt + readRange + tail);
    }
    // The encoder: one level change every half pulse, from the start to the end of the run.
    const double half = 0.5 / pulsesPerMetre;
    bool level = true;
    // Positions are multiplied out from i, not summed, so rounding errors do not build up over a
    // long run. With 10 pulses per metre the level rises at 0.05 m and falls at 0.10 m.
    for (long long i = 1; i * half <= end + 1e-9; ++i) {
        built.gpis.push_back({static_cast<std::uint32_t>(stepAt(static_cast<double>(i) * half)), 2, level});
        level = !level;
    }
    // Sorting is needed because the reads of neighbouring packs can overlap and the encoder's
    // changes were appended after all sensor changes. It is stable, so entries of the same step
    // keep the order they were added in: antenna 1 before antenna 2, the sensor before the
    // encoder.
    auto byStep = [](const auto& a, const auto& b) { return a.step < b.step; };
    std::stable_sort(built.reads.begin(), built.reads.end(), byStep);
    std::stable_sort(built.gpis.begin(), built.gpis.end(), byStep);
    schedule = std::move(built);
    return true;
}

bool loadConveyor(const std::string& path, TagSchedule& schedule, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parseConveyor(text.str(), schedule, error);
}

}  // namespace SIM
