/*
 * Decides which lists of a configuration document are sets of numbers, and checks and compares
 * them. A list is recognised by its path: the path is reduced to a shape and looked up in one
 * table, which also says what its numbers mean. The number check walks the sent document down to
 * such lists and tests them against limits taken once from the reader's capabilities for the mode.
 * The ROF check instead reads the applied document, and consults the sent one only to choose which
 * list to name. The checks report one fault at most.
 */
#include "web/json/SetLists.h"

#include <algorithm>
#include <set>
#include <vector>

#include "settings/CapabilitiesFactory.h"
#include "web/json/FieldPaths.h"

namespace SetLists {

namespace {

// The set lists by the shape of their paths: every index "[]", the RFID member of any mode
// "*".
struct SetList {
    // Compared as plain text with what shapeOf returns, so the "[]" and "*" here must be spelled
    // exactly as it writes them.
    const char* shape;
    Holds holds;
};
const SetList SET_LISTS[] = {
    {"gpo[].antennas", Holds::ANTENNA_PORTS},
    {"data_filtering.sw[].antenna", Holds::ANTENNA_POSITIONS},
    {"data_filtering.gen2[].antenna", Holds::IGNORED},
    {"rfid_settings.*.mixed_population[].antennas", Holds::ANTENNA_POSITIONS},
    {"rfid_settings.*.frequency_channel", Holds::CHANNELS},
    {"rfid_settings.*.main_antenna", Holds::ANTENNA_PORTS},
    {"rfid_settings.*.sniff_antenna", Holds::ANTENNA_PORTS},
};

const char* const RFID = "rfid_settings.";
const char* const ROF = "rfid_settings.rof";

// Turns "rfid_settings.expert.mixed_population[1].antennas" into
// "rfid_settings.*.mixed_population[].antennas", and "gpo[1].antennas" into "gpo[].antennas". A
// path with an unclosed bracket gives an empty shape, which matches no row of the table.
std::string shapeOf(const std::string& path) {
    std::string shape;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '[') {
            const std::size_t end = path.find(']', i);
            if (end == std::string::npos) return std::string();
            shape += "[]";
            // Leaves i on the closing bracket, and the loop's own increment then steps past it.
            i = end;
        } else {
            shape += path[i];
        }
    }
    const std::string rfid(RFID);
    if (shape.compare(0, rfid.size(), rfid) == 0) {
        const std::size_t member = shape.find('.', rfid.size());
        // Only the one member after the prefix becomes "*"; a path that ends at that member is
        // left as it is.
        if (member != std::string::npos) shape = rfid + "*" + shape.substr(member);
    }
    return shape;
}

std::string join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// The numbers a list of the kind `holds` may hold on the reader, and how a refusal says so.
class Numbers {
public:
    Numbers(const std::shared_ptr<GLOBAL::ContextCapabilities>& reader, int mode) {
        const auto seen = GLOBAL::makeCapabilitiesForMode(reader, mode);
        // Without capabilities the antenna count stays 0 and the channel set empty. outOfRange
        // takes both as "limit unknown" and accepts every number, while checkList still finds
        // duplicates.
        if (!seen) return;
        antennas = seen->getMaxAntennas();
        for (const GLOBAL::FrequencyEntry& entry : seen->getFrequencyTable()) channels.insert(entry.position);
    }

    // Why `value` may not stand in a list of the kind `holds`; empty when it may.
    std::string outOfRange(Holds holds, int value) const {
        switch (holds) {
            case Holds::ANTENNA_PORTS:
                if (antennas <= 0 || (value >= 1 && value <= antennas)) return std::string();
                return "antenna port " + std::to_string(value) + " is not a port of this reader: its ports are 1 to " +
                       std::to_string(antennas);
            case Holds::ANTENNA_POSITIONS:
                // Positions run one below ports: with 4 antennas, position 0 passes and 4 is
                // refused, whereas for ports 4 passes and 0 is refused.
                if (antennas <= 0 || (value >= 0 && value < antennas)) return std::string();
                return "antenna position " + std::to_string(value) +
                       " is out of range: this list holds antenna positions from 0 (position 0 is port 1), 0 to " +
                       std::to_string(antennas - 1) + " on this reader";
            case Holds::CHANNELS:
                if (channels.empty() || channels.count(value) != 0) return std::string();
                return "channel " + std::to_string(value) +
                       " is not in this reader's frequency table: its channels are " + std::to_string(*channels.begin()) +
                       " to " + std::to_string(*channels.rbegin());
            default:
                return std::string();
        }
    }

private:
    int antennas = 0;
    std::set<int> channels;
};

const char* noun(Holds holds) {
    switch (holds) {
        case Holds::ANTENNA_PORTS: return "antenna port ";
        case Holds::ANTENNA_POSITIONS: return "antenna position ";
        default: return "channel ";
    }
}

// Stops at the first fault in list order. On a reader with 4 ports, the port list [1, 1, 9] is
// refused for the repeated 1, and the 9 is not reached. The list must be an array.
void checkList(const rapidjson::Value& list, Holds holds, const std::string& path, const Numbers& numbers,
               DocumentFault& fault) {
    std::set<int> listed;
    for (const auto& element : list.GetArray()) {
        // A number of another kind is the kinds check's to refuse.
        if (!element.IsInt()) continue;
        const int value = element.GetInt();
        if (!listed.insert(value).second) {
            fault = {path, noun(holds) + std::to_string(value) + " is listed twice"};
            return;
        }
        const std::string why = numbers.outOfRange(holds, value);
        if (!why.empty()) {
            fault = {path, why};
            return;
        }
    }
}

// Goes depth first, building the path as it descends: "gpo", "gpo[0]", "gpo[0].antennas". Scalars
// end the descent, and so do set lists, whose elements are checked by checkList rather than
// walked.
void walk(const rapidjson::Value& value, const std::string& path, const Numbers& numbers, DocumentFault& fault) {
    if (fault.found()) return;
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd() && !fault.found(); ++it) {
            walk(it->value, join(path, std::string(it->name.GetString(), it->name.GetStringLength())), numbers, fault);
        }
        return;
    }
    if (!value.IsArray()) return;
    const Holds holds = holdsAt(path);
    if (holds == Holds::IGNORED) return;
    if (holds != Holds::NONE) {
        checkList(value, holds, path, numbers, fault);
        return;
    }
    for (rapidjson::SizeType i = 0; i < value.Size() && !fault.found(); ++i) {
        walk(value[i], path + "[" + std::to_string(i) + "]", numbers, fault);
    }
}

const rapidjson::Value* memberAt(const rapidjson::Value& document, const std::string& path) {
    return FieldPaths::valueAt(document, FieldPaths::stepsOf(path));
}

// Gives the list's numbers ascending and without repeats, so [3, 1, 3] becomes [1, 3]. Elements
// that are not numbers are left out. Callers depend on the order: checkRofAntennas for its binary
// search, sameSet for its direct comparison.
std::vector<double> numbersOf(const rapidjson::Value& list) {
    std::vector<double> out;
    for (const auto& element : list.GetArray()) {
        if (element.IsNumber()) out.push_back(element.GetDouble());
    }
    std::sort(out.begin(), out.end());
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

Holds holdsAt(const std::string& path) {
    const std::string shape = shapeOf(path);
    for (const SetList& list : SET_LISTS) {
        if (shape == list.shape) return list.holds;
    }
    return Holds::NONE;
}

// True for a list of kind IGNORED as well, although its numbers are not checked.
bool isSetPath(const std::string& path) { return holdsAt(path) != Holds::NONE; }

DocumentFault checkNumbers(const rapidjson::Value& sent, const std::shared_ptr<GLOBAL::ContextCapabilities>& reader,
                           int mode) {
    DocumentFault fault;
    walk(sent, "", Numbers(reader, mode), fault);
    return fault;
}

DocumentFault checkRofAntennas(const rapidjson::Value& sent, const rapidjson::Value& applied) {
    const std::string main = std::string(ROF) + ".main_antenna";
    const std::string sniff = std::string(ROF) + ".sniff_antenna";
    const rapidjson::Value* mains = memberAt(applied, main);
    const rapidjson::Value* sniffs = memberAt(applied, sniff);
    // A configuration that lacks either list cannot have a port in both, so there is no fault.
    if (mains == nullptr || sniffs == nullptr || !mains->IsArray() || !sniffs->IsArray()) return {};
    const std::vector<double> mainPorts = numbersOf(*mains);
    // The sniff ports come in ascending order, so the lowest shared port is reported: main [1, 2,
    // 3] with sniff [3, 2] names port 2.
    for (const double port : numbersOf(*sniffs)) {
        if (std::binary_search(mainPorts.begin(), mainPorts.end(), port)) {
            const bool sniffSent = memberAt(sent, sniff) != nullptr;
            const bool mainSent = memberAt(sent, main) != nullptr;
            // The main list is named only when the sent document carries it without the sniff
            // list; with both or neither sent, the sniff list is named.
            return {sniffSent || !mainSent ? sniff : main,
                    "antenna port " + std::to_string(static_cast<int>(port)) + " is both a main and a sniff antenna"};
        }
    }
    return {};
}

// Order and repeats do not count: [1, 2] equals [2, 1, 2]. If either value is not an array the
// answer is false, even when both are the same.
bool sameSet(const rapidjson::Value& a, const rapidjson::Value& b) {
    return a.IsArray() && b.IsArray() && numbersOf(a) == numbersOf(b);
}

}  // namespace SetLists
