// A change made on an older configuration than the one in force, against the real reader
// manager, its output hub, web API and cloud connection over a real TLS mosquitto broker,
// the simulated reader and the fake reader shell: the web names its base by If-Match (the
// ETag of what it read), the cloud by its "old_config_hash"; either is carried from that
// base onto the configuration in force, a list element by element (a list of port or
// channel numbers as a set), so that no answered change is undone by an older copy; the
// same value changed differently is a conflict, and every refusal names the field by its
// path in the configuration document.

#include "core/JsonInput.h"
#include "tests/manager/ChangeOrderFixture.h"
#include "tests/support/DocumentPaths.h"

using namespace change_order;

namespace {

// A value of the configuration document by its path ("gpo[1].pulse_width"), and what it is set to
// (JSON text).
struct Value {
    const char* path;
    const char* json;
};

// `document` (a configuration document's text) with `value` set.
std::string withValue(const std::string& document, const Value& value) {
    const std::string changed = test_support::withValueText(document, value.path, value.json);
    EXPECT_FALSE(changed.empty()) << value.path << " in " << document;
    return changed.empty() ? document : changed;
}

// The way a change comes: the web API (read with GET, its ETag the base) or the cloud (read
// with REQUEST_CONFIGURATION, its "config_hash" the base).
enum class Way { Web, Cloud };

// What one of them read: the document and the name of its base.
struct Read {
    std::string document;
    std::string base;
};

class ChangeBases : public ChangeOrder {
protected:
    Read readBy(Way way) {
        if (way == Way::Web) {
            const WebAnswer answer = request("GET", "/api/v1/config");
            EXPECT_EQ(answer.status, 200) << answer.body;
            EXPECT_FALSE(answer.header("ETag").empty()) << answer.headers;
            return {answer.body, answer.header("ETag")};
        }
        const std::string id = "read-" + std::to_string(++reads);
        cloudCommand(id, "REQUEST_CONFIGURATION", "{}");
        const auto acks = acksFor(commandAcks("request_configuration"), {id});
        EXPECT_EQ(acks.count(id), 1u);
        rapidjson::Document ack;
        const std::string text = acks.count(id) ? acks.find(id)->second : std::string();
        EXPECT_TRUE(GLOBAL::parseJson(ack, text) && ack.HasMember("config") && ack.HasMember("config_hash")) << text;
        if (!ack.IsObject() || !ack.HasMember("config") || !ack.HasMember("config_hash")) return {};
        return {test_support::jsonText(ack["config"]), ack["config_hash"].GetString()};
    }

    // The answer to a change sent by `way` on what it read: the web's status and body, or
    // the cloud's acknowledgement (201 for success, 409 otherwise, its error as the body).
    WebAnswer change(Way way, const Read& read, const std::string& document) {
        if (way == Way::Web) {
            return request("POST", "/api/v1/config", {"--data-binary", document, "--header", "If-Match: " + read.base});
        }
        const std::string id = "change-" + std::to_string(++changes);
        cloudConfiguration(id, document, read.base);
        const auto acks = acksFor(configurationAcks(), {id});
        EXPECT_EQ(acks.count(id), 1u);
        const std::string ack = acks.count(id) ? acks.find(id)->second : std::string();
        return {succeeded(ack) ? 201 : 409, errorOf(ack)};
    }

    // The value at `path` in the configuration in force as the web API shows it.
    std::string inForceAt(const std::string& path) {
        return test_support::valueText(request("GET", "/api/v1/config").body, path);
    }

    int reads = 0;
    int changes = 0;
};

// One case: who reads the base and later sends a change built on it; who changes the
// configuration meanwhile (on what it reads then, so that change is in force); and the
// verdict on the later one.
struct OlderBase {
    const char* name;
    Way late;
    Way between;
    Value betweenValue;
    Value lateValue;
    // 201 taken, 409 conflict; for a conflict, the field the refusal names.
    int status;
    const char* field;
};

void PrintTo(const OlderBase& c, std::ostream* out) { *out << c.name; }

class OnAnOlderBase : public ChangeBases, public ::testing::WithParamInterface<OlderBase> {};

TEST_P(OnAnOlderBase, KeepsWhatChangedSinceOrNamesTheFieldBothChanged) {
    const OlderBase& c = GetParam();
    const Read older = readBy(c.late);
    ASSERT_FALSE(older.document.empty());
    const std::string betweenBefore = inForceAt(c.betweenValue.path);
    const std::string lateBefore = inForceAt(c.lateValue.path);
    ASSERT_NE(betweenBefore, c.betweenValue.json);
    ASSERT_NE(lateBefore, c.lateValue.json);

    const Read fresh = readBy(c.between);
    const WebAnswer between = change(c.between, fresh, withValue(fresh.document, c.betweenValue));
    ASSERT_EQ(between.status, 201) << between.body;
    ASSERT_EQ(inForceAt(c.betweenValue.path), c.betweenValue.json);

    const WebAnswer late = change(c.late, older, withValue(older.document, c.lateValue));
    EXPECT_EQ(late.status, c.status) << late.body;
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    // What changed meanwhile is never undone by the older copy.
    EXPECT_EQ(inForceAt(c.betweenValue.path), c.betweenValue.json);
    if (c.status == 201) {
        EXPECT_EQ(inForceAt(c.lateValue.path), c.lateValue.json);
        return;
    }
    const std::string named = c.late == Way::Web ? std::string("\"field\":\"") + c.field + "\""
                                                  : std::string(c.field) + ": " + GLOBAL::kChangedMeanwhile;
    EXPECT_NE(late.body.find(named), std::string::npos) << late.body;
    if (std::string(c.betweenValue.path) != c.lateValue.path) {
        EXPECT_EQ(inForceAt(c.lateValue.path), lateBefore);
    }
}

constexpr Value kCloudSuffix{"data_output.format.suffix", "\"CL\""};
constexpr Value kWebSuffix{"data_output.format.suffix", "\"W2\""};
constexpr Value kWebName{"data_output.reader_name", "\"from-the-web\""};
constexpr Value kCloudName{"data_output.reader_name", "\"from-the-cloud\""};
constexpr Value kTcpPortA{"system.tcpip.port", "14151"};
constexpr Value kTcpPortB{"system.tcpip.port", "14152"};
constexpr Value kAntenna1{"rfid_settings.expert.antenna[0].tx_power", "2500.0"};
constexpr Value kAntenna1Other{"rfid_settings.expert.antenna[0].tx_power", "2000.0"};
constexpr Value kAntenna2{"rfid_settings.expert.antenna[1].tx_power", "1800.0"};
constexpr Value kGpo1Level{"gpo[0].active_level", "1"};
constexpr Value kGpo2Width{"gpo[1].pulse_width", "1000"};
constexpr Value kGpo2OtherWidth{"gpo[1].pulse_width", "500"};

INSTANTIATE_TEST_SUITE_P(
    Ways, OnAnOlderBase,
    ::testing::Values(
        OlderBase{"web_save_after_a_cloud_change", Way::Web, Way::Cloud, kCloudSuffix, kWebName, 201, ""},
        OlderBase{"web_save_after_another_web_change", Way::Web, Way::Web, kWebSuffix, kWebName, 201, ""},
        OlderBase{"web_save_after_a_cloud_change_to_another_antenna", Way::Web, Way::Cloud, kAntenna1, kAntenna2, 201,
                  ""},
        OlderBase{"web_save_of_the_value_a_cloud_change_set", Way::Web, Way::Cloud, kCloudName, kWebName, 409,
                  "data_output.reader_name"},
        OlderBase{"web_save_of_the_tcp_port_another_web_change_set", Way::Web, Way::Web, kTcpPortA, kTcpPortB, 409,
                  "system.tcpip.port"},
        OlderBase{"cloud_whole_after_a_web_change_to_another_antenna", Way::Cloud, Way::Web, kAntenna1, kAntenna2, 201,
                  ""},
        OlderBase{"cloud_whole_after_a_web_change_to_another_gpo_port", Way::Cloud, Way::Web, kGpo1Level, kGpo2Width,
                  201, ""},
        OlderBase{"cloud_whole_after_a_web_change_to_the_same_antenna", Way::Cloud, Way::Web, kAntenna1,
                  kAntenna1Other, 409, "rfid_settings.expert.antenna[0].tx_power"},
        OlderBase{"cloud_whole_after_a_web_change_to_the_same_gpo_port", Way::Cloud, Way::Web, kGpo2OtherWidth,
                  kGpo2Width, 409, "gpo[1].pulse_width"}),
    [](const ::testing::TestParamInfo<OlderBase>& info) { return std::string(info.param.name); });

// A list changed on an older base, by the web (If-Match) and by the cloud (its whole
// document with "old_config_hash") alike, after the other way in changed the same list on
// the same base: a list of port or channel numbers as a set, both sides' additions and
// removals kept; any other list place by place whatever its length, an element this change
// drops or changes that the other side changed being a conflict named by its path.
struct ListOnABase {
    const char* name;
    const char* path;
    // The list in force when both read their base; the other side's change, made first;
    // this change, sent on the older base.
    const char* base;
    const char* between;
    const char* late;
    // 201 taken, 409 conflict naming `field`; the list in force afterwards either way.
    int status;
    const char* field;
    const char* inForce;
};

void PrintTo(const ListOnABase& c, std::ostream* out) { *out << c.name; }

class AListOnAnOlderBase : public ChangeBases, public ::testing::WithParamInterface<ListOnABase> {};

TEST_P(AListOnAnOlderBase, KeepsBothSidesOrNamesTheElementBothChanged) {
    const ListOnABase& c = GetParam();
    for (const Way late : {Way::Web, Way::Cloud}) {
        const Way between = late == Way::Web ? Way::Cloud : Way::Web;
        SCOPED_TRACE(late == Way::Web ? "web save on an older ETag" : "cloud document on an older config_hash");
        const Read start = readBy(Way::Web);
        ASSERT_EQ(change(Way::Web, start, withValue(start.document, {c.path, c.base})).status, 201);
        ASSERT_EQ(inForceAt(c.path), c.base);

        const Read older = readBy(late);
        const Read fresh = readBy(between);
        const WebAnswer first = change(between, fresh, withValue(fresh.document, {c.path, c.between}));
        ASSERT_EQ(first.status, 201) << first.body;
        ASSERT_EQ(inForceAt(c.path), c.between);

        const WebAnswer answer = change(late, older, withValue(older.document, {c.path, c.late}));
        EXPECT_EQ(answer.status, c.status) << answer.body;
        ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
        EXPECT_EQ(inForceAt(c.path), c.inForce);
        if (c.status != 201) {
            const std::string named = late == Way::Web ? std::string("\"field\":\"") + c.field + "\""
                                                       : std::string(c.field) + ": " + GLOBAL::kChangedMeanwhile;
            EXPECT_NE(answer.body.find(named), std::string::npos) << answer.body;
        }
    }
}

constexpr const char* kFormat = "data_output.format.output_string_format";
constexpr const char* kGpoAntennas = "gpo[0].antennas";
constexpr const char* kChannels = "rfid_settings.expert.frequency_channel";

INSTANTIATE_TEST_SUITE_P(
    Lists, AListOnAnOlderBase,
    ::testing::Values(
        ListOnABase{"made_shorter_over_a_change_to_the_element_it_drops", kFormat, "[0,1,2]", "[0,1,3]", "[0,1]", 409,
                    "data_output.format.output_string_format[2]", "[0,1,3]"},
        ListOnABase{"made_longer_over_a_change_to_an_element_it_changes", kFormat, "[0,1,2]", "[0,1,3]", "[0,1,4,5]",
                    409, "data_output.format.output_string_format[2]", "[0,1,3]"},
        ListOnABase{"made_longer_beside_a_change_to_another_element", kFormat, "[0,1,2]", "[0,1,3]", "[0,1,2,4]", 201,
                    "", "[0,1,3,4]"},
        ListOnABase{"made_shorter_beside_a_change_to_another_element", kFormat, "[0,1,2]", "[4,1,2]", "[0,1]", 201, "",
                    "[4,1]"},
        ListOnABase{"a_port_removed_on_each_side", kGpoAntennas, "[1,2,3]", "[1,2,4]", "[2,3,4]", 201, "", "[2,4]"},
        ListOnABase{"a_port_added_on_each_side", kGpoAntennas, "[1]", "[1,2]", "[1,3]", 201, "", "[1,2,3]"},
        ListOnABase{"the_same_channel_removed_by_both", kChannels, "[1,2,3]", "[1,2,4]", "[1,2]", 201, "",
                    "[1,2,4]"}),
    [](const ::testing::TestParamInfo<ListOnABase>& info) { return std::string(info.param.name); });

// An If-Match that names no configuration the program showed (never shown, or not one tag)
// is 412, and nothing of the change is applied.
TEST_F(ChangeBases, AnUnknownBaseIsAPreconditionFailedAndNothingIsApplied) {
    const Read read = readBy(Way::Web);
    const std::string nameBefore = inForceAt(kWebName.path);
    const std::string changed = withValue(read.document, kWebName);
    for (const std::string& tag : {std::string("\"0123456789abcdef\""), "W/" + read.base, read.base + ", " + read.base}) {
        SCOPED_TRACE(tag);
        const WebAnswer answer = request("POST", "/api/v1/config", {"--data-binary", changed, "--header", "If-Match: " + tag});
        EXPECT_EQ(answer.status, 412) << answer.body;
        EXPECT_EQ(inForceAt(kWebName.path), nameBefore);
    }
    // The tag it was shown is taken.
    const WebAnswer taken = request("POST", "/api/v1/config", {"--data-binary", changed, "--header", "If-Match: " + read.base});
    EXPECT_EQ(taken.status, 201) << taken.body;
    EXPECT_EQ(inForceAt(kWebName.path), kWebName.json);
}

// A value the settings checks refuse is named by its path in the document, on the web and
// in the cloud's acknowledgement alike.
TEST_F(ChangeBases, ASettingsCheckRefusalNamesTheFieldByItsPath) {
    for (const Way way : {Way::Web, Way::Cloud}) {
        SCOPED_TRACE(way == Way::Web ? "web" : "cloud");
        const Read read = readBy(way);
        const std::string portBefore = inForceAt("system.tcpip.port");
        const WebAnswer answer = change(way, read, withValue(read.document, {"system.tcpip.port", "80"}));
        if (way == Way::Web) {
            EXPECT_EQ(answer.status, 400) << answer.body;
            EXPECT_NE(answer.body.find("\"field\":\"system.tcpip.port\""), std::string::npos) << answer.body;
        } else {
            EXPECT_EQ(answer.status, 409) << answer.body;
            EXPECT_EQ(answer.body, "system.tcpip.port: TCP port error (1024 to 65535)");
        }
        EXPECT_EQ(inForceAt("system.tcpip.port"), portBefore);
    }
}

}  // namespace
