// A save changes what it names and nothing else, and what GET shows can always be sent back,
// against the program as shipped, the reader simulator and a real TLS broker, every way a
// configuration comes in (the web API's plain save and its save with If-Match, the upload of
// the stored file, the cloud's configuration with and without "old_config_hash"): a partial
// element of a list of objects keeps the keys it leaves out; the docs' shorter "gpo" list is
// shown as it is in force; the cloud's whole document on an older hash changes only what the
// cloud changed; every range of an output is checked while the output is off; a misspelt key
// is named as no setting; a Gen2 filter the reader would not be sent is refused; and the
// program started again shows and stores what it did before.

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"
#include "tests/app/ProgramSaveWays.h"
#include "tests/app/StoredConfiguration.h"
#include "tests/support/SystemLogCatcher.h"

namespace {

using e2e::SaveWay;
using test_support::jsonText;
using test_support::valueText;
using test_support::withValueText;
using Answer = test_support::WebAnswer;

const SaveWay PARTIAL_WAYS[] = {SaveWay::PLAIN, SaveWay::IF_MATCH, SaveWay::CLOUD, SaveWay::CLOUD_ON_HASH};

// ---- A partial element keeps what it leaves out ------------------------------------------------

struct PartialElement {
    const char* what;
    int mode;
    const char* before;    // saved first, whole
    const char* partial;   // the save that names some keys of an element
    const char* path;      // the element
    const char* expected;  // the element as GET shows it afterwards
};

class ProgramPartialSaveTest : public e2e::ProgramSaveWaysTest {};

// Each list of objects (software filters, Gen2 filters, tag groups, antennas): an element that
// names some of its keys changes those and keeps the others as they were, every way a partial
// document comes in.
TEST_F(ProgramPartialSaveTest, AnElementThatNamesSomeKeysKeepsTheOthers) {
    const PartialElement rows[] = {
        {"a software filter's antennas", 1,
         R"({"data_filtering":{"sw":[{"enable":true,"mode":1,"codemask":"3008","antenna":[2,3]}]}})",
         R"({"data_filtering":{"sw":[{"antenna":[0,1]}]}})", "data_filtering.sw[0]",
         R"({"enable":true,"codemask":"3008","mode":1,"antenna":[0,1]})"},
        {"a software filter switched on", 1,
         R"({"data_filtering":{"sw":[{"enable":false,"mode":1,"codemask":"3008","antenna":[]}]}})",
         R"({"data_filtering":{"sw":[{"enable":true,"antenna":[0,1]}]}})", "data_filtering.sw[0]",
         R"({"enable":true,"codemask":"3008","mode":1,"antenna":[0,1]})"},
        {"a Gen2 filter's bit pointer", 1,
         R"({"data_filtering":{"gen2":[{"enable":false,"mode":1,"codemask":"3008","bit_pointer":0,"mask_encoding":0}]}})",
         R"({"data_filtering":{"gen2":[{"bit_pointer":8}]}})", "data_filtering.gen2[0]",
         R"({"bit_pointer":8,"antenna":[],"enable":false,"mode":1,"mask_encoding":0,"codemask":"3008"})"},
        {"a tag group's power", 1,
         R"({"rfid_settings":{"expert":{"antenna_mode":1,"mixed_population":[{"mask_encoding":0,"mask":"3008",)"
         R"("mask_bit_pointer":4,"sensitivity":-60,"tx_power":2500.0,"antennas":[0,2]}]}}})",
         R"({"rfid_settings":{"expert":{"mixed_population":[{"tx_power":2000.0}]}}})",
         "rfid_settings.expert.mixed_population[0]",
         R"({"sensitivity":-60,"mask":"3008","mask_bit_pointer":4,"mask_encoding":0,"tx_power":2000.0,"antennas":[0,2]})"},
        {"an antenna's power", 1,
         R"({"rfid_settings":{"expert":{"antenna":[{"enabled":true,"sensitivity":-60,"tx_power":2500.0},)"
         R"({"enabled":true,"sensitivity":-55,"tx_power":2200.0},{"enabled":false,"sensitivity":-50,"tx_power":1800.0},)"
         R"({"enabled":true,"sensitivity":-45,"tx_power":1500.0}]}}})",
         R"({"rfid_settings":{"expert":{"antenna":[{},{"tx_power":2000.0},{},{"enabled":false}]}}})",
         "rfid_settings.expert.antenna",
         R"([{"enabled":true,"tx_power":2500.0,"sensitivity":-60},{"enabled":true,"tx_power":2000.0,"sensitivity":-55},)"
         R"({"enabled":false,"tx_power":1800.0,"sensitivity":-50},{"enabled":false,"tx_power":1500.0,"sensitivity":-45}])"},
        {"a Tabletop tag group's mask", 6,
         R"({"rfid_settings":{"tabletop":{"antenna_mode":1,"mixed_population":[{"mask_encoding":0,"mask":"3008",)"
         R"("mask_bit_pointer":0,"sensitivity":-70,"tx_power":2100.0,"antennas":[1]}]}}})",
         R"({"rfid_settings":{"tabletop":{"mixed_population":[{"mask":"30"}]}}})",
         "rfid_settings.tabletop.mixed_population[0]",
         R"({"sensitivity":-70,"mask":"30","mask_bit_pointer":0,"mask_encoding":0,"tx_power":2100.0,"antennas":[1]})"},
    };
    for (const PartialElement& row : rows) {
        if (modeInForce() != row.mode) {
            ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=" + std::to_string(row.mode)).status, 200);
        }
        for (const SaveWay way : PARTIAL_WAYS) {
            SCOPED_TRACE(std::string(row.what) + " by " + e2e::nameOf(way));
            const Answer before = postConfig(row.before);
            ASSERT_EQ(before.status, 201) << before.body;
            EXPECT_EQ(save(way, row.partial), "");
            EXPECT_EQ(shownAt(row.path), row.expected);
        }
    }
}

// ---- The docs' shorter "gpo" list --------------------------------------------------------------

using ProgramShownDocumentTest = e2e::ProgramSaveWaysTest;

// docs/configuration.md's line that sets one GPO: GET shows the one GPO in force, the document
// it shows goes back every way unchanged, and the program started again shows and stores it so.
TEST_F(ProgramShownDocumentTest, TheDocsShorterGpoListIsShownAsInForceAndGoesBackEveryWay) {
    const Answer set = postConfig(R"({"gpo":[{"mode":2,"active_level":1,"pulse_width":100,"antennas":[3,1]}]})");
    ASSERT_EQ(set.status, 201) << set.body;
    EXPECT_EQ(shownAt("gpo"), R"([{"mode":2,"active_level":1,"pulse_width":100,"antennas":[1,3]}])");
    std::vector<std::string> failures = sendBackEveryWay("one GPO");
    for (const std::string& failure : restartChangesNothing("one GPO")) failures.push_back(failure);
    EXPECT_EQ(shownAt("gpo"), R"([{"mode":2,"active_level":1,"pulse_width":100,"antennas":[1,3]}])");
    EXPECT_TRUE(failures.empty()) << e2e::joined(failures);
}

// ---- The cloud's whole document on an older hash ----------------------------------------------

// The cloud reads the configuration; a web user then turns multi mode on with tag groups; the
// cloud sends the whole document it read back with a new reader name and the hash it read: the
// reader name is taken and the groups stay as the web user set them.
TEST_F(ProgramShownDocumentTest, TheCloudsWholeDocumentOnAnOlderHashChangesOnlyWhatTheCloudChanged) {
    std::string hash;
    const std::string read = cloudRead(hash);
    ASSERT_FALSE(hash.empty());
    const Answer groups = postConfig(R"({"rfid_settings":{"expert":{"antenna_mode":1,"mixed_population":[)"
                                     R"({"mask":"3008","antennas":[0,1]},{"mask":"30","antennas":[2]}]}}})");
    ASSERT_EQ(groups.status, 201) << groups.body;
    const std::string webGroups = shownAt("rfid_settings.expert.mixed_population");
    const std::string ack = cloudConfigure(withValueText(read, "data_output.reader_name", "\"from the cloud\""), hash);
    EXPECT_TRUE(e2e::ackSucceeded(ack)) << ack;
    EXPECT_EQ(shownAt("data_output.reader_name"), "\"from the cloud\"");
    EXPECT_EQ(shownAt("rfid_settings.expert.antenna_mode"), "1");
    EXPECT_EQ(shownAt("rfid_settings.expert.mixed_population"), webGroups);
}

// ---- Every range of an output is checked while it is off --------------------------------------

// A number setting's documented range ("1 to 5000") in docs/outputs.md's table, by its path.
struct DocumentedRange {
    std::string path;
    long low;
    long high;
};

std::vector<DocumentedRange> documentedRanges() {
    std::ifstream in(std::string(TAVELIN_SOURCE_DIR) + "/docs/outputs.md");
    std::vector<DocumentedRange> ranges;
    const std::regex row(R"(^\| `([a-z_.]+)`[^|]*\| (-?\d+) to (-?\d+)\b)");
    for (std::string line; std::getline(in, line);) {
        std::smatch found;
        if (std::regex_search(line, found, row)) {
            ranges.push_back({found[1].str(), std::stol(found[2].str()), std::stol(found[3].str())});
        }
    }
    return ranges;
}

// Every number range docs/outputs.md gives is the one the program takes, with every output
// off as a fresh configuration has them: each end taken, one past each end refused naming the
// setting, every way a partial document comes in.
TEST_F(ProgramShownDocumentTest, EveryDocumentedRangeOfAnOutputHoldsWhileItIsOff) {
    const std::vector<DocumentedRange> ranges = documentedRanges();
    ASSERT_GE(ranges.size(), 15u);
    ASSERT_EQ(shownAt("data_output.http_post_enable"), "false");
    ASSERT_EQ(shownAt("data_output.ftp_enabled"), "false");
    std::vector<std::string> failures;
    for (const DocumentedRange& range : ranges) {
        for (const SaveWay way : PARTIAL_WAYS) {
            const std::string label = range.path + " by " + e2e::nameOf(way) + ": ";
            for (const long value : {range.low, range.high}) {
                const std::string refused = save(way, test_support::documentSetting(range.path, std::to_string(value)));
                if (!refused.empty()) failures.push_back(label + std::to_string(value) + " refused: " + refused);
            }
            for (const long value : {range.low - 1, range.high + 1}) {
                const std::string before = shownAt(range.path);
                if (save(way, test_support::documentSetting(range.path, std::to_string(value))).empty()) {
                    failures.push_back(label + std::to_string(value) + " taken");
                }
                if (shownAt(range.path) != before) failures.push_back(label + std::to_string(value) + " shown");
            }
        }
    }
    EXPECT_TRUE(failures.empty()) << e2e::joined(failures);
}

// The HTTP POST account's texts (64 characters, docs/configuration.md) are checked while HTTP
// POST is off; within the bound, counted in characters, they are taken, and HTTP POST is then
// switched on with what is stored.
TEST_F(ProgramShownDocumentTest, TheHttpPostAccountIsCheckedWhileItIsOff) {
    std::string wide;
    for (int i = 0; i < 64; ++i) wide += "\xc3\xa9";  // 64 characters of two bytes
    for (const SaveWay way : PARTIAL_WAYS) {
        for (const char* key : {"ba_username", "ba_password"}) {
            SCOPED_TRACE(std::string(key) + " by " + e2e::nameOf(way));
            const std::string path = std::string("data_output.http_post.") + key;
            EXPECT_NE(save(way, test_support::documentSetting(path, "\"" + wide + "x\"")), "");
            EXPECT_EQ(save(way, test_support::documentSetting(path, "\"" + wide + "\"")), "");
        }
    }
    EXPECT_EQ(shownAt("data_output.http_post.ba_username"), "\"" + wide + "\"");
    const Answer on = postConfig(R"({"data_output":{"http_post_enable":true,"http_post":{"url":"http://127.0.0.1:9/"}}})");
    EXPECT_EQ(on.status, 201) << on.body;
}

// ---- A misspelt key --------------------------------------------------------------------------

// A key no mode's document has is "not a setting of the configuration document", on the web
// and in the cloud's acknowledgement, wherever it stands; another mode's key names that mode.
TEST_F(ProgramShownDocumentTest, AMisspeltKeyIsNoSettingOfTheDocument) {
    const std::string none = "not a setting of the configuration document (mode Expert)";
    const std::pair<const char*, const char*> keys[] = {
        {R"({"rfid_settings":{"expert":{"tx_pwr":2000}}})", "rfid_settings.expert.tx_pwr"},
        {R"({"rfid_settings":{"expert":{"start_gpi":{"prot":1}}}})", "rfid_settings.expert.start_gpi.prot"},
        {R"({"rfid_settings":{"expert":{"antenna":[{"tx_pwr":2000}]}}})", "rfid_settings.expert.antenna[0].tx_pwr"},
        {R"({"rfid_settings":{"expert":{"toggle_session":true}}})", "rfid_settings.expert.toggle_session"},
    };
    for (const auto& [document, path] : keys) {
        SCOPED_TRACE(document);
        const Answer web = postConfig(document);
        EXPECT_EQ(web.status, 400);
        EXPECT_EQ(web.body, std::string(R"({"field":")") + path + R"(","error":")" + none + "\"}");
        const std::string ack = cloudConfigure(document);
        EXPECT_NE(ack.find(std::string(R"("not_taken":[{"field":")") + path + R"(","error":")" + none + "\"}]"),
                  std::string::npos)
            << ack;
    }
    const Answer portal = postConfig(R"({"rfid_settings":{"portal":{"session":2}}})");
    EXPECT_EQ(portal.status, 400);
    EXPECT_NE(portal.body.find("the UHF Portal mode's configuration has it"), std::string::npos) << portal.body;
}

// ---- A Gen2 filter with tag groups ------------------------------------------------------------

// The select filters of the last ROSpec the reader was given after its `from`th frame, per
// AISpec: "1|1" for two AISpecs with one filter each.
std::string rospecFilters(const SIM::ReaderSimulator& sim, std::size_t from) {
    std::string filters = "(no ADD_ROSPEC)";
    const auto frames = sim.receivedFrames();
    for (std::size_t i = from; i < frames.size(); ++i) {
        const LLRP::DecodeResult decoded = LLRP::decodeFrame(frames[i], false);
        if (!decoded || decoded.message->getType() != LLRP::ADD_ROSPEC) continue;
        filters.clear();
        for (const LLRP::CAISpec& spec : static_cast<const LLRP::CADD_ROSPEC&>(*decoded.message).ROSpec.AISpec) {
            std::size_t count = 0;
            for (const auto& inventory : spec.InventoryParameterSpec) {
                for (const auto& antenna : inventory.AntennaConfiguration) {
                    for (const auto& command : antenna.C1G2InventoryCommand) {
                        count += command.C1G2Filter.size();
                    }
                }
            }
            filters += (filters.empty() ? "" : "|") + std::to_string(count);
        }
    }
    return filters;
}

struct FilterWithGroups {
    int mode;
    const char* first;   // taken
    const char* second;  // refused
    const char* field;
};

// A Gen2 filter switched on while the tag groups of Expert or Tabletop are on, or the groups
// switched on while a Gen2 filter is, would never reach the reader (each group's AISpec
// selects its tags by the group's own mask): refused naming what was switched on, with what
// to do, every way in, and the reader keeps its ROSpec.
TEST_F(ProgramShownDocumentTest, AGen2FilterWithTagGroupsIsRefusedWithWhatToDo) {
    const char* const gen2 = R"({"data_filtering":{"gen2":[{"enable":true,"mode":1,"codemask":"3008"}]}})";
    const FilterWithGroups rows[] = {
        {1, R"({"rfid_settings":{"expert":{"antenna_mode":1,"mixed_population":[{"mask":"30","antennas":[0]}]}}})",
         gen2, "data_filtering.gen2[0].enable"},
        {1, gen2, R"({"rfid_settings":{"expert":{"antenna_mode":1,"mixed_population":[{"mask":"30","antennas":[0]}]}}})",
         "rfid_settings.expert.antenna_mode"},
        {6, R"({"rfid_settings":{"tabletop":{"antenna_mode":1,"mixed_population":[{"mask":"30","antennas":[0]}]}}})",
         gen2, "data_filtering.gen2[0].enable"},
    };
    for (const FilterWithGroups& row : rows) {
        if (modeInForce() != row.mode) {
            ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=" + std::to_string(row.mode)).status, 200);
        }
        ASSERT_EQ(postConfig(R"({"data_filtering":{"gen2":[{"enable":false}]},"rfid_settings":{")" +
                             std::string(row.mode == 1 ? "expert" : "tabletop") + R"(":{"antenna_mode":0}}})")
                      .status,
                  201);
        const std::size_t mark = reader->receivedFrames().size();
        const Answer first = postConfig(row.first);
        ASSERT_EQ(first.status, 201) << first.body;
        // The answer comes before the change's ROSpec reaches the reader: that ROSpec (the
        // group's mask, or the Gen2 filter: one filter) is waited for, so that it does not
        // count below as one the refused saves gave.
        ASSERT_TRUE(test_support::eventually([&] { return rospecFilters(*reader, mark) == "1"; },
                                             test_support::kHangBoundMs))
            << rospecFilters(*reader, mark);
        const std::string before = shownWithoutClock();
        const std::size_t from = reader->receivedFrames().size();
        for (const SaveWay way : PARTIAL_WAYS) {
            SCOPED_TRACE(std::string(row.second) + " by " + e2e::nameOf(way));
            const std::string refused = save(way, row.second);
            EXPECT_NE(refused.find(row.field), std::string::npos) << refused;
            EXPECT_NE(refused.find("tag groups"), std::string::npos) << refused;
            EXPECT_EQ(shownWithoutClock(), before);
        }
        // The stored file with both switched on, uploaded.
        std::string xml = storedFile();
        ASSERT_TRUE(e2e::setElement(xml, "enable_gen2_codemask_1", "1"));
        ASSERT_TRUE(e2e::setElement(xml, "enable_multi_mode", "1"));
        const Answer uploaded = upload(xml);
        EXPECT_EQ(uploaded.status, 409);
        EXPECT_NE(uploaded.body.find("tag groups"), std::string::npos) << uploaded.body;
        EXPECT_EQ(shownWithoutClock(), before);
        EXPECT_EQ(rospecFilters(*reader, from), "(no ADD_ROSPEC)");
    }
}

// ---- A mode switch drops what the new mode cannot hold, and says which -------------------------

// The program with its log at warning level, caught at /dev/log.
class ProgramModeSwitchLogTest : public e2e::ProgramSaveWaysTest {
protected:
    std::vector<std::pair<std::string, std::string>> storedEdits() const override {
        return {{"enable_nimbara", "1"}, {"syslog_level", "4"}, {"enable_syslog", "1"}};
    }
    void beforeReader() override { ASSERT_TRUE(systemLog.isListening()) << systemLog.error(); }
    bool logged(const std::string& text) {
        return test_support::eventually(
            [&] {
                for (const std::string& line : systemLog.linesSentSoFar()) {
                    if (line.find(text) != std::string::npos) return true;
                }
                return false;
            },
            test_support::kHangBoundMs);
    }

    test_support::SystemLogCatcher systemLog;
};

// Tunnel2 reads with two antennas. Expert's GPO on ports 1, 3 and 4, switched to Tunnel2 by
// the route, keeps port 1; a GPO on port 4 and a software filter on position 3 set while
// Tunnel2 was switched off (Disabled) lose them when the cloud switches Tunnel2 back on. Each
// drop is logged, and the document GET shows goes back as it is.
TEST_F(ProgramModeSwitchLogTest, ASwitchDropsWhatTheNewModeCannotHoldAndSaysWhich) {
    const Answer gpo = postConfig(R"({"gpo":[{"mode":2,"pulse_width":100,"antennas":[1,3,4]}]})");
    ASSERT_EQ(gpo.status, 201) << gpo.body;
    ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=9").status, 200);
    EXPECT_EQ(shownAt("gpo[0]"), R"({"mode":2,"active_level":0,"pulse_width":100,"antennas":[1]})");
    EXPECT_TRUE(logged("Mode switch to Tunnel2: gpo[0].antennas: antenna ports 3 and 4 dropped, the mode reads "
                       "with antenna ports 1 to 2"));
    EXPECT_EQ(save(SaveWay::PLAIN, shownWithoutClock()), "");

    ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=0").status, 200);
    const Answer held = postConfig(R"({"gpo":[{"antennas":[1,4]}],"data_filtering":{"sw":[{"enable":true,)"
                                   R"("mode":0,"codemask":"ff","antenna":[0,3]}]}})");
    ASSERT_EQ(held.status, 200) << held.body;
    EXPECT_TRUE(e2e::ackSucceeded(cloudCommand("CHANGE_OPERATING_MODE", R"({"mode":9})")));
    EXPECT_EQ(shownAt("gpo[0].antennas"), "[1]");
    EXPECT_EQ(shownAt("data_filtering.sw[0].antenna"), "[0]");
    EXPECT_TRUE(logged("Mode switch to Tunnel2: gpo[0].antennas: antenna port 4 dropped, the mode reads with antenna "
                       "ports 1 to 2"));
    EXPECT_TRUE(logged("Mode switch to Tunnel2: data_filtering.sw[0].antenna: antenna position 3 dropped, the mode "
                       "reads with antenna positions 0 to 1"));
    EXPECT_EQ(save(SaveWay::CLOUD_ON_HASH, shownWithoutClock()), "");
}

// ---- ROF's antennas ---------------------------------------------------------------------------

// The antennas of each AISpec of the last ROSpec the reader was given after its `from`th frame.
std::string rospecAntennas(const SIM::ReaderSimulator& sim, std::size_t from) {
    std::string antennas = "(no ADD_ROSPEC)";
    const auto frames = sim.receivedFrames();
    for (std::size_t i = from; i < frames.size(); ++i) {
        const LLRP::DecodeResult decoded = LLRP::decodeFrame(frames[i], false);
        if (!decoded || decoded.message->getType() != LLRP::ADD_ROSPEC) continue;
        antennas.clear();
        for (const LLRP::CAISpec& spec : static_cast<const LLRP::CADD_ROSPEC&>(*decoded.message).ROSpec.AISpec) {
            std::string ids;
            for (const std::uint16_t id : spec.AntennaIDs) ids += (ids.empty() ? "" : ",") + std::to_string(id);
            antennas += (antennas.empty() ? "" : "|") + ids;
        }
    }
    return antennas;
}

// ROF's main antennas 1 and 3 and its sniff antenna 2 reach the reader in one order after the
// change and after the program started again.
TEST_F(ProgramShownDocumentTest, RofsAntennasReachTheReaderInOneOrderEveryWay) {
    ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=8").status, 200);
    const std::string power = shownAt("rfid_settings.rof.main_tx_power");
    std::size_t from = reader->receivedFrames().size();
    const Answer set = postConfig(R"({"rfid_settings":{"rof":{"main_antenna":[3,1],"sniff_antenna":[2],)"
                                  R"("sniff_tx_power":)" + power + "}}}");
    ASSERT_EQ(set.status, 201) << set.body;
    EXPECT_TRUE(test_support::eventually([&] { return rospecAntennas(*reader, from) != "(no ADD_ROSPEC)"; },
                                         test_support::kHangBoundMs));
    const std::string afterChange = rospecAntennas(*reader, from);
    EXPECT_EQ(afterChange, "1,2,3");
    from = reader->receivedFrames().size();
    const std::vector<std::string> failures = restartChangesNothing("ROF");
    EXPECT_TRUE(failures.empty()) << e2e::joined(failures);
    EXPECT_TRUE(test_support::eventually([&] { return rospecAntennas(*reader, from) != "(no ADD_ROSPEC)"; },
                                         test_support::kHangBoundMs));
    EXPECT_EQ(rospecAntennas(*reader, from), afterChange);
}

}  // namespace
