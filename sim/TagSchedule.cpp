/*
 * Parses a scripted schedule into step-ordered lists of tag reads and GPI edges. loadSchedule()
 * takes the whole file into memory and hands it to parseSchedule(), which cuts comments and treats
 * each remaining line as a setting, a GPI edge or a row of reads. Results collect in a local
 * TagSchedule that replaces the caller's only after the last line has parsed.
 */
#include "sim/TagSchedule.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace SIM {

namespace {

// With the longest step_ms, 60000, this step lies 600,000,000,000 ms after the start, so step x
// step_ms needs 64 bits.
constexpr long long MAX_STEP = 10'000'000;

// The whole text must be one decimal number within low and high: "12x" and "" are refused. `out`
// is written only on success.
bool number(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but doesn't clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

// Takes off '\r' as well, so files with CRLF line ends parse the same; text of blanks alone
// becomes empty.
std::string trimmed(const std::string& text) {
    const auto b = text.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    const auto e = text.find_last_not_of(" \t\r");
    return text.substr(b, e - b + 1);
}

// One "<EPC>:<rssi>" word.
bool parseTagWord(const std::string& word, SimTag& tag, std::string& error) {
    const auto colon = word.rfind(':');
    if (colon == std::string::npos) {
        error = "'" + word + "' is not <EPC>:<rssi>";
        return false;
    }
    long long rssi = 0;
    if (!number(word.substr(colon + 1), -128, 127, rssi)) {
        error = "bad RSSI in '" + word + "' (-128 to 127)";
        return false;
    }
    if (!parseTag(word.substr(0, colon), tag, error)) {
        return false;
    }
    // Set after parseTag(), so the word's own RSSI wins over whatever that call leaves in the tag.
    tag.rssi = static_cast<std::int8_t>(rssi);
    return true;
}

}  // namespace

// Looks at both lists, since either may hold the last step: reads up to step 40 and an edge at 55
// give 56. An empty schedule gives 1, so the result is never 0.
std::uint32_t TagSchedule::period() const {
    std::uint32_t last = 0;
    for (const auto& r : reads) last = std::max(last, r.step);
    for (const auto& g : gpis) last = std::max(last, g.step);
    return last + 1;
}

bool parseSchedule(const std::string& text, TagSchedule& schedule, std::string& error) {
    TagSchedule parsed;
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string line = trimmed(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        // An '=' anywhere makes the line a setting. Settings may stand between steps and apply to
        // the whole schedule; if a key is repeated, the last one holds.
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            const std::string key = trimmed(line.substr(0, eq));
            const std::string value = trimmed(line.substr(eq + 1));
            long long v = 0;
            if (key == "step_ms") {
                if (!number(value, 1, 60000, v)) return fail("step_ms must be 1 to 60000");
                parsed.stepMs = static_cast<std::uint32_t>(v);
            } else if (key == "repeat") {
                if (!number(value, 0, 1, v)) return fail("repeat must be 0 or 1");
                parsed.repeat = v == 1;
            } else {
                return fail("unknown key '" + key + "'");
            }
            continue;
        }
        std::istringstream words(line);
        std::string stepText;
        std::string second;
        words >> stepText >> second;
        long long step = 0;
        if (!number(stepText, 0, MAX_STEP, step)) return fail("the step must be 0 to " + std::to_string(MAX_STEP));
        if (second == "gpi") {
            std::string portText;
            std::string levelText;
            std::string extra;
            words >> portText >> levelText;
            long long port = 0;
            long long level = 0;
            // Missing words leave their strings empty, which number() refuses; the last test
            // refuses a word too many.
            if (!number(portText, 1, 65535, port) || !number(levelText, 0, 1, level) || (words >> extra)) {
                return fail("expected <step> gpi <port> <0|1>");
            }
            parsed.gpis.push_back({static_cast<std::uint32_t>(step), static_cast<std::uint16_t>(port), level == 1});
            continue;
        }
        long long antenna = 0;
        if (!number(second, 1, 65535, antenna)) return fail("the antenna must be 1 to 65535");
        std::string word;
        bool any = false;
        while (words >> word) {
            ScheduledRead r;
            r.step = static_cast<std::uint32_t>(step);
            r.antenna = static_cast<std::uint16_t>(antenna);
            std::string why;
            // The reason goes into a string of its own, because fail() puts the line number in
            // front of it and stores the result in `error`.
            if (!parseTagWord(word, r.tag, why)) return fail(why);
            parsed.reads.push_back(std::move(r));
            any = true;
        }
        if (!any) return fail("no tag after the antenna");
    }
    auto byStep = [](const auto& a, const auto& b) { return a.step < b.step; };
    // Lines may come in any step order. The stable sort keeps entries of the same step in the
    // order they were written, so two edges of one port in one step stay in sequence.
    std::stable_sort(parsed.reads.begin(), parsed.reads.end(), byStep);
    std::stable_sort(parsed.gpis.begin(), parsed.gpis.end(), byStep);
    schedule = std::move(parsed);
    return true;
}

bool loadSchedule(const std::string& path, TagSchedule& schedule, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parseSchedule(text.str(), schedule, error);
}

}  // namespace SIM
