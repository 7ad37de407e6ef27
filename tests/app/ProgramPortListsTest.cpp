// The lists of antenna ports, antenna positions and frequency channels of the configuration,
// against the program as shipped, the reader simulator and a real TLS broker, every way a
// configuration comes in (the web API's plain save and its save with If-Match, the cloud's
// configuration and command topics, the upload): a mode switch never conflicts with itself
// whatever lists are filled; each list is checked as a set and kept in ascending order, and
// the reader is sent it so; a save on a configuration of another mode is a conflict on the
// mode; removals that together empty a list are a conflict naming it.

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "core/JsonInput.h"
#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"
#include "modes/SubmittedChange.h"
#include "sim/ReaderProfile.h"
#include "tests/app/ProgramWithCloud.h"
#include "tests/app/StoredConfiguration.h"
#include "tests/support/DocsExamples.h"
#include "tests/support/DocumentPaths.h"

namespace {

using Answer = test_support::WebAnswer;
using test_support::fileText;
using test_support::jsonText;
using test_support::valueText;
using test_support::withValueText;

// The refusal of a change whose removals and those of a change made since empty a list.
const std::string kEmptiedTogether =
    "this change and another made since it removed every element of this list between them; read the configuration "
    "again and repeat the change";

bool succeeded(const std::string& ack) { return ack.find("\"success\":true") != std::string::npos; }

// The "error_message" of a cloud acknowledgement.
std::string ackError(const std::string& ack) {
    rapidjson::Document document;
    std::string why;
    return e2e::strictJson(ack, document, why) ? e2e::textMember(document, "error_message") : "(no JSON: " + ack + ")";
}

rapidjson::Document parsed(const std::string& text) {
    rapidjson::Document document;
    if (!GLOBAL::parseJson(document, text)) document.SetObject();
    return document;
}

// The antennas of each AISpec of the last ROSpec the reader was given after its `from`th
// frame, "1,3|2" for two AISpecs.
std::string lastRospecAntennas(const SIM::ReaderSimulator& sim, std::size_t from = 0) {
    std::string antennas = "(no ADD_ROSPEC)";
    const auto frames = sim.receivedFrames();
    for (std::size_t i = from; i < frames.size(); ++i) {
        const auto& frame = frames[i];
        const LLRP::DecodeResult decoded = LLRP::decodeFrame(frame, false);
        if (!decoded || decoded.message->getType() != LLRP::ADD_ROSPEC) continue;
        antennas.clear();
        for (const LLRP::CAISpec& spec : static_cast<const LLRP::CADD_ROSPEC&>(*decoded.message).ROSpec.AISpec) {
            if (!antennas.empty()) antennas += "|";
            std::string ids;
            for (const std::uint16_t id : spec.AntennaIDs) ids += (ids.empty() ? "" : ",") + std::to_string(id);
            antennas += ids;
        }
    }
    return antennas;
}

// The antennas of the last ROSpec given after frame `from`, once they are `expected`: the
// program answers a change before its ROSpec reaches the reader. Each check waits for its own
// ROSpec, so the next one's `from` lies after it and an earlier ROSpec never answers for it.
std::string rospecAntennasOnceSent(const SIM::ReaderSimulator& sim, std::size_t from, const std::string& expected) {
    test_support::eventually([&] { return lastRospecAntennas(sim, from) == expected; }, test_support::kHangBoundMs);
    return lastRospecAntennas(sim, from);
}

// The change that fills every list of ports, positions and channels of the mode's document
// `shown` (as GET shows it): two software filters on, one on no antenna and one on two; each
// GPO on ports 1 and 2; both tag groups on antennas, multi mode on; two channels; a main and a
// sniff antenna.
std::string everyListFilled(const std::string& shown) {
    rapidjson::Document document = parsed(shown);
    rapidjson::Document change(rapidjson::kObjectType);
    auto& allocator = change.GetAllocator();
    const auto set = [&](rapidjson::Value& object, const char* key, const std::string& json) {
        rapidjson::Document value = parsed(json);
        object.AddMember(rapidjson::Value(key, allocator), rapidjson::Value(value, allocator), allocator);
    };
    rapidjson::Value filtering(rapidjson::kObjectType);
    set(filtering, "sw",
        R"([{"enable":true,"mode":1,"codemask":"","antenna":[]},{"enable":true,"mode":0,"codemask":"ff","antenna":[0,1]}])");
    change.AddMember("data_filtering", filtering, allocator);
    if (document.HasMember("gpo") && document["gpo"].IsArray() && !document["gpo"].Empty()) {
        rapidjson::Value gpo(document["gpo"], allocator);
        for (auto& element : gpo.GetArray()) element["antennas"] = rapidjson::Value(parsed("[1,2]"), allocator);
        change.AddMember("gpo", gpo, allocator);
    }
    if (!document.HasMember("rfid_settings") || !document["rfid_settings"].IsObject()) return jsonText(change);
    rapidjson::Value rfid(rapidjson::kObjectType);
    for (auto& member : document["rfid_settings"].GetObject()) {
        const rapidjson::Value& mode = member.value;
        rapidjson::Value lists(rapidjson::kObjectType);
        if (mode.HasMember("mixed_population")) {
            rapidjson::Value groups(mode["mixed_population"], allocator);
            if (groups.Size() > 0) groups[0]["antennas"] = rapidjson::Value(parsed("[0,1]"), allocator);
            if (groups.Size() > 1) groups[1]["antennas"] = rapidjson::Value(parsed("[1]"), allocator);
            lists.AddMember("antenna_mode", 1, allocator);
            lists.AddMember("mixed_population", groups, allocator);
        }
        if (mode.HasMember("frequency_channel") && mode["frequency_channel"].Size() >= 2) {
            set(lists, "frequency_channel", "[" + jsonText(mode["frequency_channel"][0]) + "," +
                                                jsonText(mode["frequency_channel"][1]) + "]");
        }
        if (mode.HasMember("main_antenna")) {
            set(lists, "main_antenna", "[1]");
            set(lists, "sniff_antenna", "[2]");
            set(lists, "sniff_tx_power", jsonText(mode["main_tx_power"]));
        }
        if (lists.MemberCount() > 0) rfid.AddMember(rapidjson::Value(member.name, allocator), lists, allocator);
    }
    change.AddMember("rfid_settings", rfid, allocator);
    return jsonText(change);
}

// ---- A mode switch never conflicts with itself ------------------------------------------------

enum class Way { ROUTE, CLOUD, UPLOAD };

struct SwitchCase {
    Way way;
    const char* reader;  // the simulator's reader (docs/simulator.md)
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << (c.way == Way::ROUTE ? "route" : c.way == Way::CLOUD ? "cloud" : "upload") << " on " << c.reader;
}

std::string nameOf(const ::testing::TestParamInfo<SwitchCase>& info) {
    const char* way = info.param.way == Way::ROUTE ? "Route" : info.param.way == Way::CLOUD ? "Cloud" : "Upload";
    return std::string(way) + "On" + (std::string(info.param.reader) == "2port" ? "TwoPorts" : "FourPorts");
}

class ProgramModeSwitchTest : public e2e::ProgramWithCloudTest, public ::testing::WithParamInterface<SwitchCase> {
protected:
    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup;
        EXPECT_TRUE(SIM::namedProfile(GetParam().reader, setup.profile)) << GetParam().reader;
        return setup;
    }
    // The cloud link on, the log at its default level: the broker carries only requests and
    // their answers.
    std::vector<std::pair<std::string, std::string>> storedEdits() const override { return {{"enable_nimbara", "1"}}; }

    // The modes the reader offers, each once, as the capabilities document lists them.
    std::vector<int> offeredModes() {
        const Answer capabilities = request("GET", "/api/v1/capabilities");
        std::vector<int> modes;
        const rapidjson::Document document = parsed(capabilities.body);
        if (document.HasMember("operating_modes") && document["operating_modes"].IsArray()) {
            for (const auto& mode : document["operating_modes"].GetArray()) {
                if (std::find(modes.begin(), modes.end(), mode.GetInt()) == modes.end()) modes.push_back(mode.GetInt());
            }
        }
        return modes;
    }
    int modeInForce() { return std::atoi(valueText(request("GET", "/api/v1/config").body, "operating_mode").c_str()); }
    // The answer to a switch to `mode` by `way`, empty when it was taken.
    std::string switchTo(int mode, Way way) {
        if (way == Way::ROUTE) {
            const Answer answer = request("GET", "/api/v1/operating/mode?param=" + std::to_string(mode));
            return answer.status == 200 ? std::string() : std::to_string(answer.status) + " " + answer.body;
        }
        if (way == Way::CLOUD) {
            const std::string ack = cloudCommand("CHANGE_OPERATING_MODE", "{\"mode\":" + std::to_string(mode) + "}");
            return succeeded(ack) ? std::string() : ack;
        }
        // The stored file with another mode written in it: what a user who saved a file and
        // edited its mode uploads.
        std::string xml = fileText(GLOBAL::CONFIG_FILE_PATH);
        if (!e2e::setElement(xml, "current_operation_mode", std::to_string(mode))) return "no mode in " + xml;
        const Answer answer = upload(xml);
        return answer.status == (mode == 0 ? 200 : 201) ? std::string() : std::to_string(answer.status) + " " + answer.body;
    }
};

// From each mode the reader offers to each other, after every list of the mode was filled (a
// software filter on without antennas among them): by the mode route, the cloud's
// CHANGE_OPERATING_MODE and an upload, the switch is taken and the new mode is in force. The
// two-port reader is the one that offers UHF Portal201, and its rows are the switches to and
// from it.
TEST_P(ProgramModeSwitchTest, AModeSwitchNeverConflictsWithItselfWhateverListsAreFilled) {
    const std::vector<int> offered = offeredModes();
    const bool twoPorts = std::string(GetParam().reader) == "2port";
    ASSERT_EQ(offered.size(), twoPorts ? 9u : 10u) << valueText(request("GET", "/api/v1/capabilities").body, "operating_modes");
    std::vector<std::string> failures;
    int rows = 0;
    for (const int from : offered) {
        for (const int to : offered) {
            if (from == to || (twoPorts && from != 10 && to != 10)) continue;
            ++rows;
            const std::string row = std::to_string(from) + " -> " + std::to_string(to) + ": ";
            const std::string back = modeInForce() == from ? std::string() : switchTo(from, Way::ROUTE);
            if (!back.empty()) {
                failures.push_back(row + "the switch back to " + std::to_string(from) + " was refused: " + back);
                continue;
            }
            const Answer filled = postConfig(everyListFilled(request("GET", "/api/v1/config").body));
            if (filled.status != (from == 0 ? 200 : 201)) {
                failures.push_back(row + "filling the lists was refused: " + std::to_string(filled.status) + " " +
                                   filled.body);
                continue;
            }
            const std::string refused = switchTo(to, GetParam().way);
            if (!refused.empty()) {
                failures.push_back(row + refused);
            } else if (modeInForce() != to) {
                failures.push_back(row + "taken, but mode " + std::to_string(modeInForce()) + " is in force");
            }
        }
    }
    EXPECT_EQ(rows, twoPorts ? 16 : 90);
    std::string all;
    for (const std::string& failure : failures) all += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << rows << " switches failed:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(EveryWay, ProgramModeSwitchTest,
                         ::testing::Values(SwitchCase{Way::ROUTE, "etsi"}, SwitchCase{Way::CLOUD, "etsi"},
                                           SwitchCase{Way::UPLOAD, "etsi"}, SwitchCase{Way::ROUTE, "2port"},
                                           SwitchCase{Way::CLOUD, "2port"}, SwitchCase{Way::UPLOAD, "2port"}),
                         nameOf);

// ---- Each list is checked as a set, every way in ---------------------------------------------

class ProgramPortListsTest : public e2e::ProgramWithCloudTest {
protected:
    std::vector<std::pair<std::string, std::string>> storedEdits() const override { return {{"enable_nimbara", "1"}}; }

    Answer switchTo(int mode) { return request("GET", "/api/v1/operating/mode?param=" + std::to_string(mode)); }
    // The configuration GET shows, without the reader's clock, which moves on its own.
    std::string shownWithoutClock() {
        rapidjson::Document shown = parsed(request("GET", "/api/v1/config").body);
        if (shown.HasMember("system") && shown["system"].IsObject()) {
            shown["system"].RemoveMember("system_date");
            shown["system"].RemoveMember("system_time");
        }
        return jsonText(shown);
    }
    std::string shownAt(const std::string& path) { return valueText(request("GET", "/api/v1/config").body, path); }
    // A save of `document` with If-Match naming the configuration shown now.
    Answer saveOnWhatIsShown(const std::string& document) {
        const std::string tag = request("GET", "/api/v1/config").header("ETag");
        return request("POST", "/api/v1/config", {"--data-binary", document, "--header", "If-Match: " + tag});
    }
    // The configuration the cloud reads, and its hash.
    std::string cloudRead(std::string& hash) {
        const std::string ack = cloudCommand("REQUEST_CONFIGURATION", "{}");
        hash = valueText(ack, "config_hash");
        hash = hash.size() > 2 ? hash.substr(1, hash.size() - 2) : hash;
        return valueText(ack, "config");
    }
};

// Every way a list comes in: the web API's plain save, its save with If-Match on what it
// read, and the cloud's configuration.
enum class Save { PLAIN, IF_MATCH, CLOUD };
const Save SAVES[] = {Save::PLAIN, Save::IF_MATCH, Save::CLOUD};
const char* nameOf(Save save) { return save == Save::PLAIN ? "plain save" : save == Save::IF_MATCH ? "If-Match" : "cloud"; }

struct RefusedList {
    int mode;
    const char* document;
    const char* field;
    const char* error;
};

// A number twice, one the reader lacks (its true range said, for the mode in force: UHF Arch
// reads with two antennas), a port both main and sniff antenna: refused naming the list and
// why, alike on every way, and nothing of it taken.
TEST_F(ProgramPortListsTest, AListOfPortsPositionsOrChannelsIsRefusedForANumberTwiceOrOneTheReaderLacks) {
    const RefusedList rows[] = {
        {1, R"({"gpo":[{"antennas":[1,1]}]})", "gpo[0].antennas", "antenna port 1 is listed twice"},
        {1, R"({"gpo":[{"antennas":[1,2,3,4,1,2,3,4]}]})", "gpo[0].antennas", "antenna port 1 is listed twice"},
        {1, R"({"gpo":[{"antennas":[0]}]})", "gpo[0].antennas",
         "antenna port 0 is not a port of this reader: its ports are 1 to 4"},
        {1, R"({"gpo":[{},{"antennas":[2,-1]}]})", "gpo[1].antennas",
         "antenna port -1 is not a port of this reader: its ports are 1 to 4"},
        {1, R"({"gpo":[{"antennas":[9]}]})", "gpo[0].antennas",
         "antenna port 9 is not a port of this reader: its ports are 1 to 4"},
        {1, R"({"data_filtering":{"sw":[{"enable":true,"mode":0,"codemask":"ff","antenna":[2,2]}]}})",
         "data_filtering.sw[0].antenna", "antenna position 2 is listed twice"},
        {1, R"({"data_filtering":{"sw":[{"enable":true,"mode":0,"codemask":"ff","antenna":[4]}]}})",
         "data_filtering.sw[0].antenna",
         "antenna position 4 is out of range: this list holds antenna positions from 0 (position 0 is port 1), 0 to 3 "
         "on this reader"},
        {1, R"({"rfid_settings":{"expert":{"antenna_mode":1,"mixed_population":[{"antennas":[0,0]}]}}})",
         "rfid_settings.expert.mixed_population[0].antennas", "antenna position 0 is listed twice"},
        {1, R"({"rfid_settings":{"expert":{"frequency_channel":[1,1,2]}}})", "rfid_settings.expert.frequency_channel",
         "channel 1 is listed twice"},
        {1, R"({"rfid_settings":{"expert":{"frequency_channel":[5]}}})", "rfid_settings.expert.frequency_channel",
         "channel 5 is not in this reader's frequency table: its channels are 1 to 4"},
        {9, R"({"data_filtering":{"sw":[{"enable":true,"mode":0,"codemask":"ff","antenna":[2]}]}})",
         "data_filtering.sw[0].antenna",
         "antenna position 2 is out of range: this list holds antenna positions from 0 (position 0 is port 1), 0 to 1 "
         "on this reader"},
        {8, R"({"rfid_settings":{"rof":{"main_antenna":[1,1]}}})", "rfid_settings.rof.main_antenna",
         "antenna port 1 is listed twice"},
        {8, R"({"rfid_settings":{"rof":{"main_antenna":[1,2],"sniff_antenna":[2]}}})",
         "rfid_settings.rof.sniff_antenna", "antenna port 2 is both a main and a sniff antenna"},
        {8, R"({"rfid_settings":{"rof":{"sniff_antenna":[1]}}})", "rfid_settings.rof.sniff_antenna",
         "antenna port 1 is both a main and a sniff antenna"},
        {8, R"({"rfid_settings":{"rof":{"sniff_antenna":[5]}}})", "rfid_settings.rof.sniff_antenna",
         "antenna port 5 is not a port of this reader: its ports are 1 to 4"},
    };
    for (const RefusedList& row : rows) {
        if (std::atoi(shownAt("operating_mode").c_str()) != row.mode) { ASSERT_EQ(switchTo(row.mode).status, 200); }
        const std::string before = shownWithoutClock();
        const std::string stored = fileText(GLOBAL::CONFIG_FILE_PATH);
        const std::string body = std::string(R"({"field":")") + row.field + R"(","error":")" + row.error + R"("})";
        for (const Save save : SAVES) {
            SCOPED_TRACE(std::string(nameOf(save)) + ": " + row.document);
            if (save == Save::CLOUD) {
                const std::string ack = cloudConfigure(row.document);
                EXPECT_FALSE(succeeded(ack)) << ack;
                EXPECT_EQ(ackError(ack), std::string(row.field) + ": " + row.error);
            } else {
                const Answer answer = save == Save::PLAIN ? postConfig(row.document) : saveOnWhatIsShown(row.document);
                EXPECT_EQ(answer.status, 400);
                EXPECT_EQ(answer.body, body);
            }
            EXPECT_EQ(shownWithoutClock(), before);
            EXPECT_EQ(fileText(GLOBAL::CONFIG_FILE_PATH), stored);
        }
    }
}

struct TakenList {
    int mode;
    const char* before;    // what the list holds before each save
    const char* document;  // the save, the list in another order
    const char* path;
    const char* shown;     // as GET shows it afterwards
    const char* sent;      // the antennas of the reader's AISpecs afterwards; empty: not the reader's
};

// A list in any order is taken every way, shown and stored in ascending order, and the reader
// is given its antennas in that order.
TEST_F(ProgramPortListsTest, AListInAnyOrderIsTakenAndKeptAndSentInAscendingOrder) {
    const TakenList rows[] = {
        {1, R"({"gpo":[{"antennas":[]}]})", R"({"gpo":[{"antennas":[3,1,2]}]})", "gpo[0].antennas", "[1,2,3]", ""},
        {1, R"({"data_filtering":{"sw":[{"enable":true,"mode":0,"codemask":"ff","antenna":[]}]}})",
         R"({"data_filtering":{"sw":[{"enable":true,"mode":0,"codemask":"ff","antenna":[2,0]}]}})",
         "data_filtering.sw[0].antenna", "[0,2]", ""},
        {1, R"({"rfid_settings":{"expert":{"frequency_channel":[2]}}})",
         R"({"rfid_settings":{"expert":{"frequency_channel":[4,1,3]}}})", "rfid_settings.expert.frequency_channel",
         "[1,3,4]", ""},
        {1,
         R"({"rfid_settings":{"expert":{"antenna_mode":1,"mixed_population":[{"antennas":[1]},{"antennas":[1]}]}}})",
         R"({"rfid_settings":{"expert":{"antenna_mode":1,"mixed_population":[{"antennas":[3,0]},{"antennas":[1]}]}}})",
         "rfid_settings.expert.mixed_population[0].antennas", "[0,3]", ""},
        {8, R"({"rfid_settings":{"rof":{"main_antenna":[1]}}})",
         R"({"rfid_settings":{"rof":{"main_antenna":[4,1,3]}}})", "rfid_settings.rof.main_antenna", "[1,3,4]",
         "1,3,4"},
    };
    for (const TakenList& row : rows) {
        if (std::atoi(shownAt("operating_mode").c_str()) != row.mode) { ASSERT_EQ(switchTo(row.mode).status, 200); }
        for (const Save save : SAVES) {
            SCOPED_TRACE(std::string(nameOf(save)) + ": " + row.document);
            ASSERT_EQ(postConfig(row.before).status, 201);
            const std::size_t from = reader->receivedFrames().size();
            if (save == Save::CLOUD) {
                const std::string ack = cloudConfigure(row.document);
                EXPECT_TRUE(succeeded(ack)) << ack;
            } else {
                const Answer answer = save == Save::PLAIN ? postConfig(row.document) : saveOnWhatIsShown(row.document);
                EXPECT_EQ(answer.status, 201) << answer.body;
            }
            EXPECT_EQ(shownAt(row.path), row.shown);
            if (*row.sent != '\0') { EXPECT_EQ(rospecAntennasOnceSent(*reader, from, row.sent), row.sent); }
        }
    }
}

// A file's list in any order (one written by hand, or by an older program) is shown in
// ascending order once it is uploaded or read again (*rr on the raw TCP port), and an uploaded
// file naming a port the reader lacks is refused naming the list.
TEST_F(ProgramPortListsTest, AListFromAFileIsKeptInAscendingOrderAndItsNumbersAreChecked) {
    std::string xml = fileText(GLOBAL::CONFIG_FILE_PATH);
    ASSERT_TRUE(e2e::setElement(xml, "gpo_1_antenna_selector", "3 1 2"));
    const Answer uploaded = upload(xml);
    EXPECT_EQ(uploaded.status, 201) << uploaded.body;
    EXPECT_EQ(shownAt("gpo[0].antennas"), "[1,2,3]");

    ASSERT_TRUE(test_support::eventually([] { return fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH) == fileText(GLOBAL::CONFIG_FILE_PATH); },
                                         test_support::kHangBoundMs));
    xml = fileText(GLOBAL::CONFIG_FILE_PATH);
    ASSERT_TRUE(e2e::setElement(xml, "gpo_1_antenna_selector", "4 2"));
    for (const std::string* path : {&GLOBAL::CONFIG_FILE_PATH, &GLOBAL::CONFIG_SHADOW_FILE_PATH}) {
        std::ofstream(*path) << xml;
    }
    auto raw = e2e::connectRaw(test_support::kHangBoundMs);
    ASSERT_TRUE(raw);
    raw->write("*rr\r\n");
    EXPECT_TRUE(test_support::eventually([&] { return shownAt("gpo[0].antennas") == "[2,4]"; },
                                         test_support::kHangBoundMs))
        << shownAt("gpo[0].antennas");

    const std::string before = shownWithoutClock();
    ASSERT_TRUE(e2e::setElement(xml, "gpo_1_antenna_selector", "2 9"));
    const Answer refused = upload(xml);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body,
              R"({"field":"gpo[0].antennas","error":"antenna port 9 is not a port of this reader: its ports are 1 to 4"})");
    EXPECT_EQ(shownWithoutClock(), before);
}

// A client saves with If-Match on what it read after another switched the mode: the save is a
// conflict on the mode, not a refusal of its keys that would invite it to switch back; the
// cloud's configuration on the hash of the other mode alike. The other's switch stays.
TEST_F(ProgramPortListsTest, ASaveOnAConfigurationOfAnotherModeIsAConflictOnTheMode) {
    const Answer read = request("GET", "/api/v1/config");
    ASSERT_EQ(valueText(read.body, "operating_mode"), "1");
    std::string hash;
    const std::string cloudDocument = cloudRead(hash);
    ASSERT_EQ(switchTo(6).status, 200);
    const Answer saved = request("POST", "/api/v1/config",
                                 {"--data-binary", withValueText(read.body, "data_output.reader_name", "\"dock 7\""),
                                  "--header", "If-Match: " + read.header("ETag")});
    EXPECT_EQ(saved.status, 409);
    EXPECT_EQ(saved.body, std::string(R"({"field":"operating_mode","error":")") + GLOBAL::kModeChangedMeanwhile + "\"}");
    const std::string ack =
        cloudConfigure(withValueText(cloudDocument, "data_output.reader_name", "\"dock 8\""), hash);
    EXPECT_FALSE(succeeded(ack)) << ack;
    EXPECT_EQ(ackError(ack), std::string("operating_mode: ") + GLOBAL::kModeChangedMeanwhile);
    EXPECT_EQ(shownAt("operating_mode"), "6");
    EXPECT_EQ(shownAt("data_output.reader_name"), "\"\"");
}

// Two changes made on one configuration remove the two antennas of a GPO between them: the
// later is a conflict naming the list, on the web and from the cloud, and the earlier stays.
TEST_F(ProgramPortListsTest, RemovalsOfTwoChangesThatTogetherEmptyAListAreAConflictNamingIt) {
    for (const bool cloudIsLater : {false, true}) {
        SCOPED_TRACE(cloudIsLater ? "the cloud's change is the later" : "both on the web");
        ASSERT_EQ(postConfig(R"({"gpo":[{"antennas":[1,2],"pulse_width":50},{"pulse_width":50},{"pulse_width":50},)"
                             R"({"pulse_width":50}]})")
                      .status,
                  201);
        const Answer read = request("GET", "/api/v1/config");
        std::string hash;
        const std::string cloudDocument = cloudRead(hash);
        const Answer first = request("POST", "/api/v1/config",
                                     {"--data-binary", withValueText(read.body, "gpo[0].antennas", "[2]"), "--header",
                                      "If-Match: " + read.header("ETag")});
        ASSERT_EQ(first.status, 201) << first.body;
        if (cloudIsLater) {
            const std::string ack = cloudConfigure(withValueText(cloudDocument, "gpo[0].antennas", "[1]"), hash);
            EXPECT_FALSE(succeeded(ack)) << ack;
            EXPECT_EQ(ackError(ack), std::string("gpo[0].antennas: ") + kEmptiedTogether);
        } else {
            const Answer later = request("POST", "/api/v1/config",
                                         {"--data-binary", withValueText(read.body, "gpo[0].antennas", "[1]"),
                                          "--header", "If-Match: " + read.header("ETag")});
            EXPECT_EQ(later.status, 409);
            EXPECT_EQ(later.body, std::string(R"({"field":"gpo[0].antennas","error":")") +
                                      kEmptiedTogether + "\"}");
        }
        EXPECT_EQ(shownAt("gpo[0].antennas"), "[2]");
    }
}

// One client makes port 2 a main antenna and the cloud makes it a sniff antenna, at once, each
// on the configuration it read: one of them is taken, the other refused naming its list, and
// the port is one of the two, in force and stored alike.
TEST_F(ProgramPortListsTest, APortMadeMainAndSniffAntennaAtOnceIsTakenOnce) {
    ASSERT_EQ(switchTo(8).status, 200);
    const std::string power = shownAt("rfid_settings.rof.main_tx_power");
    ASSERT_EQ(postConfig(R"({"rfid_settings":{"rof":{"main_antenna":[1],"sniff_antenna":[3],"sniff_tx_power":)" + power +
                         "}}}")
                  .status,
              201);
    const Answer read = request("GET", "/api/v1/config");
    std::string hash;
    const std::string cloudDocument = cloudRead(hash);
    const std::size_t from = reader->receivedFrames().size();
    auto web = std::async(std::launch::async, [&] {
        return request("POST", "/api/v1/config",
                       {"--data-binary", withValueText(read.body, "rfid_settings.rof.main_antenna", "[1,2]"), "--header",
                        "If-Match: " + read.header("ETag")});
    });
    const std::string ack =
        cloudConfigure(withValueText(cloudDocument, "rfid_settings.rof.sniff_antenna", "[2,3]"), hash);
    const Answer answer = web.get();
    const std::string both = "antenna port 2 is both a main and a sniff antenna";
    if (answer.status == 201) {
        EXPECT_FALSE(succeeded(ack)) << ack;
        EXPECT_EQ(ackError(ack), "rfid_settings.rof.sniff_antenna: " + both);
        EXPECT_EQ(shownAt("rfid_settings.rof.main_antenna"), "[1,2]");
        EXPECT_EQ(shownAt("rfid_settings.rof.sniff_antenna"), "[3]");
    } else {
        EXPECT_TRUE(succeeded(ack)) << ack;
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, R"({"field":"rfid_settings.rof.main_antenna","error":")" + both + "\"}");
        EXPECT_EQ(shownAt("rfid_settings.rof.main_antenna"), "[1]");
        EXPECT_EQ(shownAt("rfid_settings.rof.sniff_antenna"), "[2,3]");
    }
    // ROF reads with its main and sniff antennas in one AISpec: port 2 once.
    EXPECT_EQ(rospecAntennasOnceSent(*reader, from, "1,2,3"), "1,2,3");
}

// docs/configuration.md's lines on the lists of antennas and channels, as written and in
// order, against the program in its factory settings: each answer is the one the docs give.
TEST_F(ProgramPortListsTest, TheDocsExamplesOfTheListsAnswerAsTheDocsSay) {
    const auto examples = test_support::docsExamples(std::string(TAVELIN_SOURCE_DIR) + "/docs/configuration.md",
                                                     "## Lists of antennas and channels");
    ASSERT_GT(examples.size(), 10u);
    for (const std::string& fault : test_support::runDocsExamples(examples, folder.path, e2e::kWebPort)) {
        ADD_FAILURE() << fault;
    }
}

// ---- A software filter acts on the antennas its list names -----------------------------------

// One tag on each antenna port of the reader, its EPC ending in the port's number.
class ProgramSoftwareFilterTest : public ProgramPortListsTest {
protected:
    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup;
        for (std::uint8_t port = 1; port <= 4; ++port) {
            SIM::SimTag tag;
            tag.epc = {0x30, 0x08, 0x33, 0xb2, 0xdd, 0xd9, 0x01, 0x40, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(0xa0 + port)};
            tag.antenna = port;
            tag.readsPerSecond = 20;
            setup.tags.push_back(tag);
        }
        return setup;
    }
    static std::string epcOn(int port) { return "300833b2ddd90140000000a" + std::to_string(port); }

    // The lines of one reading: started on the raw TCP port, read until every port in `seen`
    // has given three reads, then stopped; how many lines each port's tag gave.
    std::map<int, int> readUntilSeen(test_support::TcpClient& raw, const std::vector<int>& seen) {
        std::map<int, int> lines;
        e2e::LineCounter counter;
        const auto enough = [&] {
            counter.add(raw.readSome(50));
            lines.clear();
            for (const std::string& line : counter.getLines()) {
                for (int port = 1; port <= 4; ++port) lines[port] += line.find(epcOn(port)) != std::string::npos;
            }
            return std::all_of(seen.begin(), seen.end(), [&](int port) { return lines[port] >= 3; });
        };
        EXPECT_TRUE(e2e::startReading(raw, *reader));
        EXPECT_TRUE(test_support::eventually(enough, test_support::kHangBoundMs));
        raw.write("*i\r\n");
        EXPECT_TRUE(test_support::eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs));
        // What the reader reported before it stopped reaches the client too.
        counter.add(raw.readAll(300));
        lines.clear();
        for (const std::string& line : counter.getLines()) {
            for (int port = 1; port <= 4; ++port) lines[port] += line.find(epcOn(port)) != std::string::npos;
        }
        return lines;
    }
};

// An exclude filter matching every EPC, set by the web and by the cloud on each antenna
// position in turn, as docs/configuration.md says of the list (position 0 is port 1): the
// reads of that port are dropped, those of the three others pass.
TEST_F(ProgramSoftwareFilterTest, AFilterOnEachAntennaPositionDropsThatPortsReadsAndPassesTheOthers) {
    std::string shown = request("GET", "/api/v1/config").body;
    for (int i = 0; i < 4; ++i) {
        shown = withValueText(shown, "rfid_settings.expert.antenna[" + std::to_string(i) + "].enabled", "true");
    }
    ASSERT_EQ(postConfig(valueText(shown, "rfid_settings") == "(none)" ? shown
                                                                      : "{\"rfid_settings\":" +
                                                                            valueText(shown, "rfid_settings") + "}")
                  .status,
              201);
    auto raw = e2e::connectRaw(test_support::kHangBoundMs);
    ASSERT_TRUE(raw);
    for (int position = 0; position < 4; ++position) {
        for (const bool byCloud : {false, true}) {
            SCOPED_TRACE("position " + std::to_string(position) + (byCloud ? " by the cloud" : " on the web"));
            const std::string filter = R"({"data_filtering":{"sw":[{"enable":true,"mode":0,"codemask":"","antenna":[)" +
                                       std::to_string(position) + "]}]}}";
            if (byCloud) {
                const std::string ack = cloudConfigure(filter);
                ASSERT_TRUE(succeeded(ack)) << ack;
            } else {
                const Answer answer = postConfig(filter);
                ASSERT_EQ(answer.status, 201) << answer.body;
            }
            EXPECT_EQ(shownAt("data_filtering.sw[0].antenna"), "[" + std::to_string(position) + "]");
            const int filtered = position + 1;
            std::vector<int> others;
            for (int port = 1; port <= 4; ++port) {
                if (port != filtered) others.push_back(port);
            }
            const std::map<int, int> lines = readUntilSeen(*raw, others);
            EXPECT_EQ(lines.at(filtered), 0) << "port " << filtered << " is filtered";
        }
    }
}

}  // namespace
