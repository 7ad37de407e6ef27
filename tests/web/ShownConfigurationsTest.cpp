// The configurations shown, which a change names as its base by their hash (the cloud's
// "old_config_hash", the web's If-Match), what of a document sent back is the change from
// that base (a list element by element), and the document's paths that name its fields.

#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <string>

#include "core/JsonInput.h"
#include "modes/ContextFactory.h"
#include "settings/IDataOutputSettings.h"
#include "settings/OperationMode.h"
#include "web/ShownConfigurations.h"
#include "web/json/ChangeMerge.h"
#include "web/json/FieldPaths.h"

namespace {

using namespace WEB_Subsystem;

std::shared_ptr<INTERFACES::IContext> named(const std::string& name) {
    auto context = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
    context->getDataOutputSettings()->setReaderName(name);
    return context;
}

// The last 8 shown are found by their hash, each as it was shown; older ones and hashes never
// shown are not.
TEST(ShownConfigurations, KeepsTheLastEightByTheirHash) {
    ShownConfigurations shown;
    std::vector<std::shared_ptr<INTERFACES::IContext>> contexts;
    for (int i = 0; i < 10; ++i) {
        contexts.push_back(named("shown-" + std::to_string(i)));
        shown.remember(contexts.back());
        // Shown again (read twice, or a configuration and its acknowledgement): still one of the eight.
        shown.remember(contexts.back());
    }
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const auto found = shown.find(configurationHash(contexts[i]));
        if (i < 2) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, contexts[i]);
        }
    }
    EXPECT_EQ(shown.find(""), nullptr);
    EXPECT_EQ(shown.find(configurationHash(named("never shown"))), nullptr);
    // Shown again later, an old one is kept as the newest.
    shown.remember(contexts[2]);
    for (int i = 10; i < 17; ++i) shown.remember(named("more-" + std::to_string(i)));
    EXPECT_EQ(shown.find(configurationHash(contexts[2])), contexts[2]);
    EXPECT_EQ(shown.find(configurationHash(contexts[3])), nullptr);
}

struct Carried {
    const char* name;
    const char* sent;
    const char* base;
    const char* inForce;
    const char* change;
    const char* emptied = "";  // the set list the two sides emptied together
};

class ChangeOnto : public ::testing::TestWithParam<Carried> {};

// What a document sent back changed relative to its base, made on the document in force:
// nothing it merely carried along, and a list element by element.
TEST_P(ChangeOnto, CarriesWhatDiffersFromTheBaseOntoTheDocumentInForce) {
    const Carried& c = GetParam();
    rapidjson::Document sent;
    rapidjson::Document base;
    rapidjson::Document inForce;
    rapidjson::Document expected;
    ASSERT_TRUE(GLOBAL::parseJson(sent, c.sent));
    ASSERT_TRUE(GLOBAL::parseJson(base, c.base));
    ASSERT_TRUE(GLOBAL::parseJson(inForce, c.inForce));
    ASSERT_TRUE(GLOBAL::parseJson(expected, c.change));
    rapidjson::Document change;
    EXPECT_EQ(ChangeMerge::changeOnto(change, sent, base, inForce), c.emptied);
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    change.Accept(writer);
    EXPECT_TRUE(change == expected) << text.GetString();
}

void PrintTo(const Carried& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Documents, ChangeOnto,
    ::testing::Values(
        Carried{"same_values_go", R"({"a":1,"b":"x"})", R"({"a":1,"b":"x"})", R"({"a":5,"b":"y"})", "{}"},
        Carried{"changed_values_stay", R"({"a":2,"b":"x"})", R"({"a":1,"b":"x"})", R"({"a":1,"b":"y"})",
                R"({"a":2})"},
        Carried{"sections_are_compared_member_by_member",
                R"({"data_output":{"reader_name":"old","format":{"new_line":2,"prefix":""}}})",
                R"({"data_output":{"reader_name":"old","format":{"new_line":0,"prefix":""}}})",
                R"({"data_output":{"reader_name":"web","format":{"new_line":0,"prefix":"P"}}})",
                R"({"data_output":{"format":{"new_line":2}}})"},
        Carried{"an_unchanged_section_keeps_its_shape", R"({"s":{"mode":0}})", R"({"s":{"mode":0}})",
                R"({"s":{"mode":1}})", R"({"s":{}})"},
        Carried{"a_list_changes_element_by_element_on_the_list_in_force",
                R"({"antenna":[{"on":true,"power":20},{"on":true,"power":18}]})",
                R"({"antenna":[{"on":true,"power":20},{"on":true,"power":16}]})",
                R"({"antenna":[{"on":true,"power":25},{"on":false,"power":16}]})",
                R"({"antenna":[{"on":true,"power":25},{"on":false,"power":18}]})"},
        Carried{"a_list_of_values_element_by_element", R"({"l":[1,9,3]})", R"({"l":[1,2,3]})", R"({"l":[7,2,3]})",
                R"({"l":[7,9,3]})"},
        Carried{"a_longer_list_adds_its_elements_to_the_list_in_force", R"({"l":[1,2,3,4]})", R"({"l":[1,2,3]})",
                R"({"l":[7,2,3]})", R"({"l":[7,2,3,4]})"},
        Carried{"a_shorter_list_drops_its_elements_from_the_list_in_force", R"({"l":[1,2]})", R"({"l":[1,2,3]})",
                R"({"l":[7,2,3]})", R"({"l":[7,2]})"},
        Carried{"a_shorter_list_of_sections_keeps_the_changes_in_force_to_the_rest",
                R"({"format":{"output_string_format":[0]},"antenna":[{"power":20}]})",
                R"({"format":{"output_string_format":[0,1]},"antenna":[{"power":20},{"power":16}]})",
                R"({"format":{"output_string_format":[5,1]},"antenna":[{"power":25},{"power":16}]})",
                R"({"format":{"output_string_format":[5]},"antenna":[{"power":25}]})"},
        Carried{"a_set_list_keeps_the_removals_and_additions_of_both_sides", R"({"gpo":[{"antennas":[2,3,4]}]})",
                R"({"gpo":[{"antennas":[1,2,3]}]})", R"({"gpo":[{"antennas":[1,2,4]}]})",
                R"({"gpo":[{"antennas":[2,4]}]})"},
        Carried{"a_set_list_adds_on_both_sides_in_ascending_order",
                R"({"rfid_settings":{"rof":{"frequency_channel":[1,9,5]}}})",
                R"({"rfid_settings":{"rof":{"frequency_channel":[1,5]}}})",
                R"({"rfid_settings":{"rof":{"frequency_channel":[1,3,5]}}})",
                R"({"rfid_settings":{"rof":{"frequency_channel":[1,3,5,9]}}})"},
        Carried{"a_position_removed_on_both_sides_stays_removed",
                R"({"data_filtering":{"sw":[{"antenna":[1,2]}]}})",
                R"({"data_filtering":{"sw":[{"antenna":[1,2,3]}]}})",
                R"({"data_filtering":{"sw":[{"antenna":[1,2,0]}]}})",
                R"({"data_filtering":{"sw":[{"antenna":[0,1,2]}]}})"},
        // Each side removed what the other kept: the list is left as it is in force, and the
        // conflict is named.
        Carried{"removals_of_both_sides_that_empty_a_set_list", R"({"gpo":[{"antennas":[1]},{"antennas":[3]}]})",
                R"({"gpo":[{"antennas":[1,2]},{"antennas":[3]}]})", R"({"gpo":[{"antennas":[2]},{"antennas":[3]}]})",
                R"({"gpo":[{"antennas":[2]},{"antennas":[3]}]})", "gpo[0].antennas"},
        Carried{"a_set_list_a_change_empties_itself_is_no_conflict", R"({"gpo":[{"antennas":[]}]})",
                R"({"gpo":[{"antennas":[1,2]}]})", R"({"gpo":[{"antennas":[2]}]})", R"({"gpo":[{"antennas":[]}]})"},
        // A list of another key goes by position, whatever it holds.
        Carried{"a_list_of_numbers_elsewhere_goes_by_position", R"({"antennas":[3,1]})", R"({"antennas":[1,2]})",
                R"({"antennas":[1,2]})", R"({"antennas":[3,1]})"},
        Carried{"an_unchanged_list_goes", R"({"l":[1,2]})", R"({"l":[1,2]})", R"({"l":[3]})", "{}"},
        Carried{"what_the_base_lacks_stays", R"({"new":true,"a":1})", R"({"a":1})", R"({"a":1})",
                R"({"new":true})"},
        Carried{"a_value_of_another_kind_stays", R"({"a":{"b":1}})", R"({"a":1})", R"({"a":1})",
                R"({"a":{"b":1}})"}),
    [](const ::testing::TestParamInfo<Carried>& info) { return std::string(info.param.name); });

// Every value under its path as the document writes it, a list's elements by their index and
// its length under its own path, the clock left out.
TEST(DocumentFields, NameEveryValueByItsPathInTheDocument) {
    rapidjson::Document document;
    ASSERT_TRUE(GLOBAL::parseJson(document, R"({"operating_mode":1,"gpo":[{"pulse_width":10}],
        "rfid_settings":{"expert":{"antenna":[{"tx_power":30.0},{"tx_power":16.5}]}},
        "system":{"tcpip":{"port":14150},"system_date":"2026-01-01","system_time":"10:00:00"}})"));
    const GLOBAL::ConfigurationFields expected = {
        {"operating_mode", "1"},
        {"gpo", "[1]"},
        {"gpo[0].pulse_width", "10"},
        {"rfid_settings.expert.antenna", "[2]"},
        {"rfid_settings.expert.antenna[0].tx_power", "30.0"},
        {"rfid_settings.expert.antenna[1].tx_power", "16.5"},
        {"system.tcpip.port", "14150"},
    };
    EXPECT_EQ(FieldPaths::documentFields(document), expected);
}

// A list of antenna ports or frequency channels is named by its elements, so that one added
// or removed shifts no other; a list of other numbers keeps its places.
TEST(DocumentFields, NameTheElementsOfAPortListByThemselves) {
    rapidjson::Document document;
    ASSERT_TRUE(GLOBAL::parseJson(document, R"({"gpo":[{"antennas":[1,3]}],
        "rfid_settings":{"expert":{"frequency_channel":[]}},"format":{"output_string_format":[4,1]}})"));
    const GLOBAL::ConfigurationFields expected = {
        {"gpo", "[1]"},
        {"gpo[0].antennas", "{}"},
        {"gpo[0].antennas{1}", "1"},
        {"gpo[0].antennas{3}", "3"},
        {"rfid_settings.expert.frequency_channel", "{}"},
        {"format.output_string_format", "[2]"},
        {"format.output_string_format[0]", "4"},
        {"format.output_string_format[1]", "1"},
    };
    EXPECT_EQ(FieldPaths::documentFields(document), expected);
    EXPECT_EQ(FieldPaths::shownPath("gpo[0].antennas{3}"), "gpo[0].antennas");
    EXPECT_EQ(FieldPaths::shownPath("gpo[0].pulse_width"), "gpo[0].pulse_width");
}

}  // namespace
