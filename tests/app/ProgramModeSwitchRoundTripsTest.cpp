// A mode switch keeps what the new mode can hold and changes the rest on purpose, against the
// program as shipped, the reader simulator and a real TLS broker: from every mode with every
// list filled to every other mode, by the mode route, the cloud's CHANGE_OPERATING_MODE and
// an upload, on the four-port and the two-port reader, the document GET shows afterwards goes
// back every way a configuration comes in, the program started again shows and stores what it
// did, and a switch to Disabled and back gives the mode's configuration as it was.

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "sim/ReaderProfile.h"
#include "tests/app/ProgramSaveWays.h"
#include "tests/app/StoredConfiguration.h"

namespace {

using e2e::SaveWay;
using test_support::jsonText;
using Answer = test_support::WebAnswer;

enum class SwitchWay { ROUTE, CLOUD, UPLOAD };

struct SwitchCase {
    SwitchWay way;
    const char* reader;  // the simulator's reader (docs/simulator.md)
};

const char* nameOf(SwitchWay way) {
    return way == SwitchWay::ROUTE ? "route" : way == SwitchWay::CLOUD ? "cloud" : "upload";
}

void PrintTo(const SwitchCase& c, std::ostream* out) { *out << nameOf(c.way) << " on " << c.reader; }

std::string caseName(const ::testing::TestParamInfo<SwitchCase>& info) {
    const char* way = info.param.way == SwitchWay::ROUTE ? "Route" : info.param.way == SwitchWay::CLOUD ? "Cloud" : "Upload";
    return std::string(way) + "On" + (std::string(info.param.reader) == "2port" ? "TwoPorts" : "FourPorts");
}

void setMember(rapidjson::Value& object, const char* key, const std::string& json, rapidjson::Document::AllocatorType& a) {
    rapidjson::Document value = e2e::parsedJson(json);
    object.RemoveMember(key);
    object.AddMember(rapidjson::Value(key, a), rapidjson::Value(value, a), a);
}

class ProgramModeSwitchRoundTripTest : public e2e::ProgramSaveWaysTest,
                                       public ::testing::WithParamInterface<SwitchCase> {
protected:
    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup;
        EXPECT_TRUE(SIM::namedProfile(GetParam().reader, setup.profile)) << GetParam().reader;
        return setup;
    }

    // The modes the reader offers, each once, as the capabilities document lists them.
    std::vector<int> offeredModes() {
        const rapidjson::Document document = e2e::parsedJson(request("GET", "/api/v1/capabilities").body);
        std::vector<int> modes;
        if (document.HasMember("operating_modes") && document["operating_modes"].IsArray()) {
            for (const auto& mode : document["operating_modes"].GetArray()) {
                if (std::find(modes.begin(), modes.end(), mode.GetInt()) == modes.end()) modes.push_back(mode.GetInt());
            }
        }
        return modes;
    }
    // The antennas of the reader as the mode in force sees it.
    int antennas() {
        return std::atoi(test_support::valueText(request("GET", "/api/v1/capabilities").body, "max_antenna").c_str());
    }

    // The answer to a switch to `mode` by `way`, empty when it was taken.
    std::string switchTo(int mode, SwitchWay way) {
        if (way == SwitchWay::ROUTE) {
            const Answer answer = request("GET", "/api/v1/operating/mode?param=" + std::to_string(mode));
            return answer.status == 200 ? std::string() : std::to_string(answer.status) + " " + answer.body;
        }
        if (way == SwitchWay::CLOUD) {
            const std::string ack = cloudCommand("CHANGE_OPERATING_MODE", "{\"mode\":" + std::to_string(mode) + "}");
            return e2e::ackSucceeded(ack) ? std::string() : ack;
        }
        // The stored file with another mode written in it: what a user who downloaded the file
        // and edited its mode uploads.
        std::string xml = storedFile();
        if (!e2e::setElement(xml, "current_operation_mode", std::to_string(mode))) return "no mode in " + xml;
        const Answer answer = upload(xml);
        return answer.status == (mode == 0 ? 200 : 201) ? std::string()
                                                         : std::to_string(answer.status) + " " + answer.body;
    }

    // The change that fills every list of the mode's document `shown` with the reader's last
    // antennas and changes the mode's radio values: two software filters on, every GPO on the
    // last two ports, both tag groups on antennas with multi mode on, the antenna entries on
    // with powers of their own, channels 2 and 4, frequency mode 2, session 2, a start on
    // its second condition, ROF's main and sniff antennas apart.
    std::string everythingFilled(const std::string& shown, int count) {
        rapidjson::Document document = e2e::parsedJson(shown);
        rapidjson::Document change(rapidjson::kObjectType);
        auto& a = change.GetAllocator();
        const std::string last = std::to_string(count);
        const std::string beforeLast = std::to_string(count - 1);
        rapidjson::Value filtering(rapidjson::kObjectType);
        setMember(filtering, "sw",
                  R"([{"enable":true,"mode":1,"codemask":"3008","antenna":[)" + std::to_string(count - 2) + "," +
                      beforeLast + R"(]},{"enable":true,"mode":0,"codemask":"ff","antenna":[)" + beforeLast + "]}]",
                  a);
        change.AddMember("data_filtering", filtering, a);
        if (document.HasMember("gpo") && document["gpo"].IsArray() && !document["gpo"].Empty()) {
            rapidjson::Value gpo(document["gpo"], a);
            for (auto& element : gpo.GetArray()) {
                setMember(element, "antennas", "[" + beforeLast + "," + last + "]", a);
                setMember(element, "mode", "2", a);
                setMember(element, "pulse_width", "150", a);
            }
            change.AddMember("gpo", gpo, a);
        }
        if (!document.HasMember("rfid_settings") || !document["rfid_settings"].IsObject()) return jsonText(change);
        rapidjson::Value rfid(rapidjson::kObjectType);
        for (auto& member : document["rfid_settings"].GetObject()) {
            rapidjson::Value& mode = member.value;
            rapidjson::Value values(rapidjson::kObjectType);
            if (mode.HasMember("mixed_population")) {
                rapidjson::Value groups(mode["mixed_population"], a);
                if (groups.Size() > 0) setMember(groups[0], "antennas", "[" + std::to_string(count - 2) + "," + beforeLast + "]", a);
                if (groups.Size() > 0) setMember(groups[0], "mask", "\"3008\"", a);
                if (groups.Size() > 1) setMember(groups[1], "antennas", "[" + beforeLast + "]", a);
                values.AddMember("antenna_mode", 1, a);
                values.AddMember("mixed_population", groups, a);
            }
            if (mode.HasMember("antenna") && mode["antenna"].IsArray()) {
                rapidjson::Value entries(mode["antenna"], a);
                double power = 2000.0;
                for (auto& entry : entries.GetArray()) {
                    setMember(entry, "enabled", "true", a);
                    setMember(entry, "tx_power", std::to_string(power), a);
                    power += 100.0;
                }
                values.AddMember("antenna", entries, a);
            }
            if (mode.HasMember("frequency_channel")) setMember(values, "frequency_channel", "[2,4]", a);
            if (mode.HasMember("operating_frequency_mode")) setMember(values, "operating_frequency_mode", "2", a);
            if (mode.HasMember("session")) setMember(values, "session", "2", a);
            if (mode.HasMember("start_condition2") && mode.HasMember("start_condition1") &&
                std::string(member.name.GetString()) != "portal201") {
                setMember(values, "start_condition1", "0", a);
                setMember(values, "start_condition2", "1", a);
            }
            if (mode.HasMember("main_antenna")) {
                setMember(values, "main_antenna", count > 2 ? "[1," + beforeLast + "]" : "[1]", a);
                setMember(values, "sniff_antenna", "[2]", a);
                setMember(values, "sniff_tx_power", "2400.0", a);
                setMember(values, "rssi", "-55", a);
            }
            rfid.AddMember(rapidjson::Value(member.name, a), values, a);
        }
        change.AddMember("rfid_settings", rfid, a);
        return jsonText(change);
    }
};

// From each mode the reader offers, with every list filled and its radio values changed, to
// each other: the switch is taken; GET then shows only what the new mode holds, so the
// document it shows goes back every way unchanged; the program started again shows and stores
// the same, under the same ETag; and from Disabled the switch back gives the mode as it was.
// The two-port reader is the one that offers UHF Portal201, and its rows are the switches to
// and from it.
TEST_P(ProgramModeSwitchRoundTripTest, EverySwitchKeepsWhatTheModeHoldsAndGoesBackEveryWay) {
    const std::vector<int> offered = offeredModes();
    const bool twoPorts = std::string(GetParam().reader) == "2port";
    ASSERT_EQ(offered.size(), twoPorts ? 9u : 10u);
    std::vector<std::string> failures;
    int rows = 0;
    for (const int from : offered) {
        for (const int to : offered) {
            if (from == to || (twoPorts && from != 10 && to != 10 && to != 0)) continue;
            ++rows;
            const std::string row = std::to_string(from) + " -> " + std::to_string(to) + ": ";
            const std::string back = modeInForce() == from ? std::string() : switchTo(from, SwitchWay::ROUTE);
            if (!back.empty()) {
                failures.push_back(row + "the switch to " + std::to_string(from) + " first was refused: " + back);
                continue;
            }
            const Answer filled = postConfig(everythingFilled(request("GET", "/api/v1/config").body, antennas()));
            if (filled.status != (from == 0 ? 200 : 201)) {
                failures.push_back(row + "filling was refused: " + std::to_string(filled.status) + " " + filled.body);
                continue;
            }
            const std::string before = shownWithoutClock();
            const std::string refused = switchTo(to, GetParam().way);
            if (GetParam().way == SwitchWay::UPLOAD && to == 9 && !twoPorts && from != 0) {
                // An uploaded file is taken whole or not at all: a file of Tunnel2, which reads
                // with two antennas, naming the last two of four is refused naming the list,
                // and the configuration in force stays. (Disabled stores nothing: from it the
                // file uploaded is the one the mode before stored, without the filled lists.)
                if (refused.rfind("409 {\"field\":\"", 0) != 0 || refused.find("antenna") == std::string::npos) {
                    failures.push_back(row + "not refused naming a list of antennas: " + refused);
                } else if (shownWithoutClock() != before) {
                    failures.push_back(row + "refused, but the configuration in force changed");
                }
                continue;
            }
            if (!refused.empty()) {
                failures.push_back(row + "refused: " + refused);
                continue;
            }
            if (modeInForce() != to) {
                failures.push_back(row + "taken, but mode " + std::to_string(modeInForce()) + " is in force");
                continue;
            }
            for (const std::string& failure : sendBackEveryWay(row)) failures.push_back(failure);
            if (to == 0) {
                // Disabled is never stored: the switch back is what a start finds in the files.
                const std::string name = shownAt("data_output.reader_name");
                const std::string again = switchTo(from, GetParam().way);
                if (!again.empty()) {
                    failures.push_back(row + "the switch back was refused: " + again);
                } else if (shownWithoutClock() != withReaderName(before, name)) {
                    failures.push_back(row + "back from Disabled, the mode's configuration is not as it was:\n  before " +
                                       withReaderName(before, name) + "\n  after  " + shownWithoutClock());
                }
            }
            for (const std::string& failure : restartChangesNothing(row)) failures.push_back(failure);
            if (::testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << e2e::joined(failures);
                return;
            }
        }
    }
    EXPECT_EQ(rows, twoPorts ? 23 : 90);
    std::string all;
    for (const std::string& failure : failures) all += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures in " << rows << " switches:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(EveryWay, ProgramModeSwitchRoundTripTest,
                         ::testing::Values(SwitchCase{SwitchWay::ROUTE, "etsi"}, SwitchCase{SwitchWay::CLOUD, "etsi"},
                                           SwitchCase{SwitchWay::UPLOAD, "etsi"}, SwitchCase{SwitchWay::ROUTE, "2port"},
                                           SwitchCase{SwitchWay::CLOUD, "2port"}, SwitchCase{SwitchWay::UPLOAD, "2port"}),
                         caseName);

}  // namespace
