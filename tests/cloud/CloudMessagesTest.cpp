// The cloud messages that carry no configuration: their payloads byte for byte, the reading
// of received payloads (base keys and commands), the internal events, the topics and the
// device UID.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/AMQTTMessage.h"
#include "cloud/MQTTCommandMessage.h"
#include "cloud/MQTTCommandParams.h"
#include "cloud/MQTTEventMessage.h"
#include "cloud/MQTTLiveReadMessage.h"
#include "cloud/MQTTLogMessage.h"
#include "cloud/MQTTOutput.h"
#include "cloud/MQTTStatusMessage.h"
#include "cloud/Topics.h"
#include "core/Response.h"
#include "modes/ContextFactory.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"

namespace {

using namespace CIM_Subsystem;

const std::string kUid = "DC0EA8CA74C958719D2AEC0B3B54333AA172F4AB8CD9EAC2BA30E3285093FE34";

template <class M>
std::string stamped(M message, const std::string& timestamp = "1700000000123", const std::string& uid = "UID-1") {
    message.setTimestamp(timestamp);
    message.setDeviceUuid(uid);
    return message.toJSON();
}

std::vector<std::shared_ptr<GLOBAL::Response>> records(const std::vector<std::string>& texts) {
    std::vector<std::shared_ptr<GLOBAL::Response>> result;
    for (const auto& text : texts) result.push_back(std::make_shared<GLOBAL::ResponseStatus>(text));
    return result;
}

// ---------------------------------------------------------------- outgoing payloads

struct Golden {
    const char* name;
    std::string json;
    std::string expected;
};

class OutgoingPayload : public ::testing::TestWithParam<Golden> {};

TEST_P(OutgoingPayload, IsWrittenByteForByte) { EXPECT_EQ(GetParam().json, GetParam().expected); }

const std::string kBase = R"({"timestamp":"1700000000123","device_uuid":"UID-1")";

INSTANTIATE_TEST_SUITE_P(
    CloudMessages, OutgoingPayload,
    ::testing::Values(
        Golden{"EventWithStatus", stamped(MQTTEventMessage("started")), kBase + R"(,"status":"started"})"},
        Golden{"EventWithoutStatusHasOnlyTheBase", stamped(MQTTEventMessage("")), kBase + "}"},
        Golden{"NeverStampedMessageWritesEmptyBaseTexts", MQTTEventMessage("x").toJSON(),
               R"({"timestamp":"","device_uuid":"","status":"x"})"},
        Golden{"LiveReadNumbersAreStrings",
               stamped(MQTTLiveReadMessage(7, 2, records({"3008AA", "<START>", "3008BB"}))),
               kBase + R"(,"message_id":"7","epc_count":"2","epcs":["3008AA","<START>","3008BB"]})"},
        Golden{"LiveReadExtremes", stamped(MQTTLiveReadMessage(4294967295u, -1, {})),
               kBase + R"(,"message_id":"4294967295","epc_count":"-1","epcs":[]})"},
        Golden{"LiveReadEscapesRecordText", stamped(MQTTLiveReadMessage(1, 1, records({"say \"hi\""}))),
               kBase + R"(,"message_id":"1","epc_count":"1","epcs":["say \"hi\""]})"},
        Golden{"LogPutsReaderNameFirstAndLevelLastAsNumber",
               stamped(MQTTLogMessage("10.0.0.5", "MQTT: connected", "Dock 4", 3)),
               kBase + R"(,"ip_address":"10.0.0.5","reader_name":"Dock 4","log_message":"MQTT: connected","level":3})"},
        Golden{"Status", stamped(MQTTStatusMessage({1, 3}, true, 0, false)),
               kBase + R"(,"antenna_connection":[1,3],"reading_window":true,"reading_count":0,"communication_error":false})"},
        Golden{"StatusWithoutAntennas", stamped(MQTTStatusMessage({}, false, -4, true)),
               kBase + R"(,"antenna_connection":[],"reading_window":false,"reading_count":-4,"communication_error":true})"},
        // Quotation mark, backslash, tab, 0x01, NUL (kept, not cut off), valid UTF-8 copied
        // unchanged and a byte that is no UTF-8 written as U+FFFD, so a strict parser takes it.
        Golden{"TextsAreEscapedAsJsonStrings",
               stamped(MQTTEventMessage(std::string("a\"b\\c\td\x01" "e\0f\xC3\xA9\xFF", 14)), "1", "\n\r\b\f"),
               R"({"timestamp":"1","device_uuid":"\n\r\b\f","status":"a\"b\\c\td\u0001e\u0000f)" "\xC3\xA9\xEF\xBF\xBD" R"("})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudMessages, KindsOfThePayloadClasses) {
    EXPECT_EQ(MQTTEventMessage("").getType(), GLOBAL::MQTT_EVENT);
    EXPECT_EQ(MQTTLiveReadMessage(0, 0, {}).getType(), GLOBAL::MQTT_EVENT);
    EXPECT_EQ(MQTTLogMessage("", "", "", 3).getType(), GLOBAL::MQTT_LOG);
    EXPECT_EQ(MQTTStatusMessage({}, false, 0, false).getType(), GLOBAL::MQTT_STATUS);
    EXPECT_EQ(MQTTCommandMessage("").getType(), GLOBAL::MQTT_COMMAND);
}

TEST(CloudMessages, InternalEventsHaveTheirKindsAndNoPayload) {
    const std::vector<std::pair<std::shared_ptr<AMQTTMessage>, int>> events = {
        {std::make_shared<MQTTConfigureMessage>(), 21}, {std::make_shared<MQTTConnectedMessage>(), 22},
        {std::make_shared<MQTTReConnectMessage>(), 23}, {std::make_shared<MQTTDisconnectMessage>(), 24},
        {std::make_shared<MQTTStartMessage>(), 25}};
    for (const auto& [event, kind] : events) {
        event->setTimestamp("5");
        event->setDeviceUuid("U");
        event->parse();
        EXPECT_EQ(event->getType(), kind);
        EXPECT_EQ(event->toJSON(), "") << kind;
        EXPECT_EQ(event->getMessageId(), "") << kind;
    }
}

TEST(CloudMessages, StampingGivesTheCurrentMillisecondsAndTheDeviceUid) {
    clearDeviceUidForTesting();
    auto context = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
    context->getNetworkSettings()->setNetworkMacAddress("00:16:25:12:34:56");
    context->getSystemSettings()->setInformationSerialNumber("37017090614");
    fillDeviceUid(context);

    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    MQTTEventMessage event("reboot");
    stampOutgoing(event);
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();

    const long long stampedAt = std::stoll(event.getTimestamp());
    EXPECT_EQ(event.getTimestamp(), std::to_string(stampedAt)) << "plain decimal digits";
    EXPECT_GE(stampedAt, before);
    EXPECT_LE(stampedAt, after);
    EXPECT_EQ(event.getDeviceUuid(), kUid);
    clearDeviceUidForTesting();
}

// ---------------------------------------------------------------- received payloads

// The base keys are read the same way by every reader; a value of another type counts as
// absent, so RapidJSON's typed accessors never see it.
struct BaseCase {
    const char* name;
    std::string payload;
    std::string timestamp;
    std::string deviceUuid;
    std::string messageId;
};

class ReceivedBaseKeys : public ::testing::TestWithParam<BaseCase> {};

TEST_P(ReceivedBaseKeys, AreReadOnlyWithTheirTypes) {
    const MQTTCommandMessage message(GetParam().payload);
    EXPECT_EQ(message.getTimestamp(), GetParam().timestamp);
    EXPECT_EQ(message.getDeviceUuid(), GetParam().deviceUuid);
    EXPECT_EQ(message.getMessageId(), GetParam().messageId);
    EXPECT_EQ(message.getPayload(), GetParam().payload);
    EXPECT_EQ(message.getCommand(), MQTTCommandCode::UNKNOWN);
    EXPECT_EQ(message.getParams(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    CloudMessages, ReceivedBaseKeys,
    ::testing::Values(
        BaseCase{"AllThree", R"({"timestamp":1700000000123,"device_uuid":"D","message_id":"m-1"})",
                 "1700000000123", "D", "m-1"},
        BaseCase{"TimestampZero", R"({"timestamp":0})", "0", "", ""},
        BaseCase{"LargestTimestamp", R"({"timestamp":18446744073709551615})", "18446744073709551615", "", ""},
        BaseCase{"TimestampTooLarge", R"({"timestamp":18446744073709551616})", "", "", ""},
        BaseCase{"NegativeTimestamp", R"({"timestamp":-5})", "", "", ""},
        BaseCase{"FractionalTimestamp", R"({"timestamp":1.5})", "", "", ""},
        BaseCase{"TimestampAsText", R"({"timestamp":"17"})", "", "", ""},
        BaseCase{"TextsOfOtherTypes", R"({"device_uuid":5,"message_id":{"a":1}})", "", "", ""},
        BaseCase{"FirstOfRepeatedKeys", R"({"message_id":"first","message_id":"second"})", "", "", "first"},
        BaseCase{"NotJson", "abc", "", "", ""},
        BaseCase{"EmptyText", "", "", "", ""},
        BaseCase{"TrailingGarbage", R"({"message_id":"m"} x)", "", "", ""},
        BaseCase{"ArrayRoot", R"([{"message_id":"m"}])", "", "", ""},
        BaseCase{"StringRoot", R"("message_id")", "", "", ""},
        BaseCase{"NumberRoot", "42", "", "", ""},
        BaseCase{"KeysAreCaseSensitive", R"({"Message_Id":"m","TIMESTAMP":1})", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The command table: the word decides, exactly; the parameter class follows the code and
// exists only when "params" is an object.
enum class ParamsKind { NONE, NO_PARAMS, MODE, UPGRADE, PRESET, RENEW };

struct CommandCase {
    const char* name;
    std::string payload;
    MQTTCommandCode code;
    ParamsKind params;
};

ParamsKind kindOf(const std::shared_ptr<INTERFACES::IMQTTCommandParams>& params) {
    if (!params) return ParamsKind::NONE;
    if (std::dynamic_pointer_cast<MQTTCommandNoParams>(params)) return ParamsKind::NO_PARAMS;
    if (std::dynamic_pointer_cast<MQTTCommandOpModeChangeParams>(params)) return ParamsKind::MODE;
    if (std::dynamic_pointer_cast<MQTTCommandUpgradeParams>(params)) return ParamsKind::UPGRADE;
    if (std::dynamic_pointer_cast<MQTTCommandUploadPresetParams>(params)) return ParamsKind::PRESET;
    if (std::dynamic_pointer_cast<MQTTCommandRenewCertsParams>(params)) return ParamsKind::RENEW;
    return ParamsKind::NONE;
}

std::string command(const std::string& name, const std::string& rest = R"(,"params":{})") {
    return R"({"command":{"name":")" + name + "\"" + rest + "}}";
}

class CommandWords : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandWords, GiveTheirCodeAndParameterClass) {
    const MQTTCommandMessage message(GetParam().payload);
    EXPECT_EQ(static_cast<int>(message.getCommand()), static_cast<int>(GetParam().code));
    EXPECT_EQ(kindOf(message.getParams()), GetParam().params);
    // The interface the command handling uses sees the same.
    const INTERFACES::IMQTTCommand& seen = message;
    EXPECT_EQ(seen.getCommand(), message.getCommand());
    EXPECT_EQ(seen.getParams(), message.getParams());
}

using C = MQTTCommandCode;
using P = ParamsKind;
INSTANTIATE_TEST_SUITE_P(
    CloudMessages, CommandWords,
    ::testing::Values(
        CommandCase{"RequestConfiguration", command("REQUEST_CONFIGURATION"), C::REQUEST_CONFIGURATION, P::NO_PARAMS},
        CommandCase{"RequestCapabilities", command("REQUEST_CAPABILITIES"), C::REQUEST_CAPABILITIES, P::NO_PARAMS},
        CommandCase{"ChangeOperatingMode", command("CHANGE_OPERATING_MODE"), C::CHANGE_OPERATING_MODE, P::MODE},
        CommandCase{"Upgrade", command("UPGRADE"), C::UPGRADE, P::UPGRADE},
        CommandCase{"Reboot", command("REBOOT"), C::REBOOT, P::NO_PARAMS},
        CommandCase{"UploadPreset", command("UPLOAD_PRESET"), C::UPLOAD_PRESET, P::PRESET},
        CommandCase{"DeleteDevice", command("DELETE_DEVICE"), C::DELETE_DEVICE, P::NO_PARAMS},
        CommandCase{"StartLiveread", command("START_LIVEREAD"), C::START_LIVEREAD, P::NO_PARAMS},
        CommandCase{"StopLiveread", command("STOP_LIVEREAD"), C::STOP_LIVEREAD, P::NO_PARAMS},
        CommandCase{"StartReading", command("START_READING"), C::START_READING, P::NO_PARAMS},
        CommandCase{"StopReading", command("STOP_READING"), C::STOP_READING, P::NO_PARAMS},
        CommandCase{"RenewCert", command("RENEW_CERT"), C::RENEW_CERT, P::RENEW},
        CommandCase{"NoParamsNoObject", command("REBOOT", ""), C::REBOOT, P::NONE},
        CommandCase{"ParamsNotAnObject", command("UPGRADE", R"(,"params":"fw")"), C::UPGRADE, P::NONE},
        CommandCase{"LowerCaseWord", command("upgrade"), C::UNKNOWN, P::NO_PARAMS},
        CommandCase{"TrailingBlank", command("UPGRADE "), C::UNKNOWN, P::NO_PARAMS},
        CommandCase{"NulInsideWord", command("REBOOT\\u0000"), C::UNKNOWN, P::NO_PARAMS},
        CommandCase{"UnknownWord", command("SELF_DESTRUCT"), C::UNKNOWN, P::NO_PARAMS},
        CommandCase{"NoName", R"({"command":{"params":{}}})", C::UNKNOWN, P::NO_PARAMS},
        CommandCase{"NameNotAString", R"({"command":{"name":4,"params":{"mode":3}}})", C::UNKNOWN, P::NO_PARAMS},
        CommandCase{"FirstNameDecides", R"({"command":{"name":"REBOOT","name":"UPGRADE","params":{}}})", C::REBOOT,
                    P::NO_PARAMS},
        CommandCase{"CommandNotAnObject", R"({"command":"REBOOT"})", C::UNKNOWN, P::NONE},
        CommandCase{"NoCommand", R"({"name":"REBOOT","params":{}})", C::UNKNOWN, P::NONE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudMessages, CommandWithoutNameStillReadsTheBaseKeys) {
    const MQTTCommandMessage message(R"({"timestamp":12,"device_uuid":"D","message_id":"m","command":{}})");
    EXPECT_EQ(message.getCommand(), MQTTCommandCode::UNKNOWN);
    EXPECT_EQ(message.getTimestamp(), "12");
    EXPECT_EQ(message.getDeviceUuid(), "D");
    EXPECT_EQ(message.getMessageId(), "m");
    EXPECT_EQ(message.toJSON(), "") << "a received command is never sent";
}

TEST(CloudMessages, ModeDefaultsToOneAndIsReadOnlyAsInteger) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"{}", 1}, {R"({"mode":8})", 8}, {R"({"mode":0})", 0}, {R"({"mode":"8"})", 1},
        {R"({"mode":8.5})", 1}, {R"({"mode":4294967296})", 1}, {R"({"mode":-3})", -3}};
    for (const auto& [params, mode] : cases) {
        const MQTTCommandMessage message(command("CHANGE_OPERATING_MODE", ",\"params\":" + params));
        ASSERT_NE(message.getParams(), nullptr) << params;
        EXPECT_EQ(message.getParams()->getMode(), mode) << params;
    }
}

TEST(CloudMessages, UpgradeParamsTakeEachTextThatIsThere) {
    const MQTTCommandMessage onlyFirmware(command("UPGRADE", R"(,"params":{"fw_url":"https://f/fw.upg"})"));
    auto params = onlyFirmware.getParams();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->getFirmwareUrl(), "https://f/fw.upg");
    EXPECT_EQ(params->getFirmwareHash(), "");
    EXPECT_EQ(params->getUpgradeUrl(), "");
    EXPECT_EQ(params->getUpgradeHash(), "");

    const MQTTCommandMessage all(command(
        "UPGRADE", R"(,"params":{"upg_url":"u","upg_hash":"uh","fw_url":"f","fw_hash":7,"token":"not-mine"})"));
    params = all.getParams();
    EXPECT_EQ(params->getUpgradeUrl(), "u");
    EXPECT_EQ(params->getUpgradeHash(), "uh");
    EXPECT_EQ(params->getFirmwareUrl(), "f");
    EXPECT_EQ(params->getFirmwareHash(), "") << "a number is no hash text";
    EXPECT_EQ(params->getToken(), "") << "not a getter of the upgrade";
}

TEST(CloudMessages, RenewAndPresetParams) {
    const MQTTCommandMessage renew(
        command("RENEW_CERT", R"(,"params":{"token":"t-1","renewCertUrl":"https://cloud/renew","mode":5})"));
    EXPECT_EQ(renew.getParams()->getToken(), "t-1");
    EXPECT_EQ(renew.getParams()->getRenewCertUrl(), "https://cloud/renew");
    EXPECT_EQ(renew.getParams()->getMode(), 1) << "not a getter of the renewal";
    EXPECT_EQ(renew.getParams()->getConfiguration(), nullptr);

    const MQTTCommandMessage preset(command(
        "UPLOAD_PRESET", R"(,"params":{"config_hash":"ignored","configuration":{"operating_mode":4,"gpo":[]}})"));
    const auto configuration = preset.getParams()->getConfiguration();
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(configuration->operating_mode, 4);
    EXPECT_TRUE(configuration->has(&Configuration::gpo));
    EXPECT_FALSE(configuration->has(&Configuration::system));

    for (const std::string params : {R"({})", R"({"configuration":[1]})", R"({"configuration":"x"})"}) {
        const MQTTCommandMessage without(command("UPLOAD_PRESET", ",\"params\":" + params));
        ASSERT_NE(without.getParams(), nullptr) << params;
        EXPECT_EQ(without.getParams()->getConfiguration(), nullptr) << params;
    }
}

// ---------------------------------------------------------------- topics and device UID

struct TopicCase {
    const char* name;
    std::string topicTemplate;
    std::string command;
    std::string expected;
};

class Topics : public ::testing::TestWithParam<TopicCase> {};

TEST_P(Topics, AreMadeFromTheirTemplates) {
    EXPECT_EQ(makeTopic(GetParam().topicTemplate, GetParam().command, "U1D"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    CloudMessages, Topics,
    ::testing::Values(
        TopicCase{"AckOfACommand", TOPIC_ACK_COMMANDS, "renew_cert", "nimbara/ack/commands/renew_cert/U1D"},
        TopicCase{"EmptyCommandRemovesThePlaceholder", TOPIC_COMMAND_IN, "", "tavelin/U1D/command/"},
        TopicCase{"Wildcard", TOPIC_COMMAND_IN, "+", "tavelin/U1D/command/+"},
        TopicCase{"WithoutPlaceholders", "nimbara/events/", "start", "nimbara/events/"},
        TopicCase{"UidInsideTheCommandIsReplacedToo", TOPIC_ACK_COMMANDS, "<UID>", "nimbara/ack/commands/U1D/U1D"},
        TopicCase{"InsertedTextIsNotSearchedAgain", "<COMMAND><COMMAND>", "<COMMAND>", "<COMMAND><COMMAND>"},
        TopicCase{"PlaceholderBuiltAcrossAnInsertion", "<UI<COMMAND>", "D>", "U1D"},
        TopicCase{"EventStatus", TOPIC_EVENT_STATUS, "", "nimbara/events/status/U1D"},
        TopicCase{"EventDeleteDevice", TOPIC_EVENT_DELETE_DEVICE, "", "nimbara/events/deleteDevice/U1D"},
        TopicCase{"EventLiveread", TOPIC_EVENT_LIVEREAD, "", "nimbara/events/liveread/U1D"},
        TopicCase{"EventLivereadEnd", TOPIC_EVENT_LIVEREAD_END, "", "nimbara/events/livereadEnd/U1D"},
        TopicCase{"EventReading", TOPIC_EVENT_READING, "", "nimbara/events/reading/U1D"},
        TopicCase{"EventReboot", TOPIC_EVENT_REBOOT, "", "nimbara/events/reboot/U1D"},
        TopicCase{"EventUpgrade", TOPIC_EVENT_UPGRADE, "", "nimbara/events/upgrade/U1D"},
        TopicCase{"EventDisconnect", TOPIC_EVENT_DISCONNECT, "", "nimbara/events/disconnect/U1D"},
        TopicCase{"LastWill", TOPIC_LASTWILL, "", "nimbara/lastwill/U1D"},
        TopicCase{"ConfigurationIn", TOPIC_CONFIGURATION_IN, "", "tavelin/U1D/configuration"},
        TopicCase{"AckConfigurations", TOPIC_ACK_CONFIGURATIONS, "", "nimbara/ack/configurations/U1D"},
        TopicCase{"AckCapabilities", TOPIC_ACK_CAPABILITIES, "", "nimbara/ack/capabilities/U1D"},
        TopicCase{"Configurations", TOPIC_CONFIGURATIONS, "", "nimbara/configurations/U1D"},
        TopicCase{"Capabilities", TOPIC_CAPABILITIES, "", "nimbara/capabilities/U1D"},
        TopicCase{"Capconfig", TOPIC_CAPCONFIG, "", "nimbara/capconfig/U1D"},
        TopicCase{"Logs", TOPIC_LOGS, "", "nimbara/logs/U1D"}),
    [](const auto& info) { return std::string(info.param.name); });

class DeviceUid : public ::testing::Test {
protected:
    void SetUp() override { clearDeviceUidForTesting(); }
    void TearDown() override { clearDeviceUidForTesting(); }

    static std::shared_ptr<INTERFACES::IContext> contextOf(const std::string& mac, const std::string& serial) {
        auto context = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
        context->getNetworkSettings()->setNetworkMacAddress(mac);
        context->getSystemSettings()->setInformationSerialNumber(serial);
        return context;
    }
};

TEST_F(DeviceUid, IsTheUpperCaseDigestOfMacAndSerialWithoutSeparator) {
    // Digest made outside the program: printf '%s' "00:16:25:12:34:5637017090614" | sha256sum
    EXPECT_EQ(makeDeviceUid("00:16:25:12:34:56", "37017090614"), kUid);
    EXPECT_EQ(sha256Hex("00:16:25:12:34:5637017090614"), kUid) << "the cloud's name for the core helper";
    EXPECT_EQ(makeDeviceUid("", ""), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST_F(DeviceUid, TheFirstContextFillsItAndALaterOneLeavesIt) {
    EXPECT_EQ(deviceUid(), "");
    EXPECT_EQ(makeTopic(TOPIC_LOGS, ""), "nimbara/logs/") << "no UID yet";

    EXPECT_EQ(fillDeviceUid(contextOf("00:16:25:12:34:56", "37017090614")), kUid);
    EXPECT_EQ(fillDeviceUid(contextOf("00:16:25:99:99:99", "1")), kUid);
    EXPECT_EQ(deviceUid(), kUid);
    EXPECT_EQ(makeTopic(TOPIC_ACK_COMMANDS, "renew_cert"), "nimbara/ack/commands/renew_cert/" + kUid);
}

// Without a MAC address read from the reader the UID would be another device's for the life
// of the process: a context without one fills nothing, and the first with one does.
TEST_F(DeviceUid, OnlyAContextWithTheReadersMacAddressFillsIt) {
    auto withoutSections = contextOf("ignored", "ignored");
    withoutSections->setNetworkSettings(nullptr);
    withoutSections->setSystemSettings(nullptr);
    EXPECT_EQ(fillDeviceUid(withoutSections), "");
    EXPECT_EQ(fillDeviceUid(contextOf("", "37017090614")), "");
    EXPECT_EQ(deviceUid(), "");
    auto withoutSystem = contextOf("00:16:25:12:34:56", "ignored");
    withoutSystem->setSystemSettings(nullptr);
    EXPECT_EQ(fillDeviceUid(withoutSystem), makeDeviceUid("00:16:25:12:34:56", ""));
}

TEST_F(DeviceUid, IsMadeByTheMqttOutputFromTheFirstContextItReceives) {
    MQTTOutput output;
    output.update(std::make_shared<MQTTEventMessage>("not a context"));
    EXPECT_EQ(deviceUid(), "");
    output.update(contextOf("00:16:25:12:34:56", "37017090614"));
    output.update(contextOf("aa:bb:cc:dd:ee:ff", "2"));
    EXPECT_EQ(deviceUid(), kUid);
}

}  // namespace
