// The cloud messages that carry the configuration and the capabilities, and the
// acknowledgements: their payloads byte for byte around the embedded documents, the two
// digests, and a received configuration applied onto the context it is given.
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cloud/ConfigurationSnapshot.h"

#include "cloud/MQTTAckMessage.h"
#include "cloud/MQTTCapMessage.h"
#include "cloud/MQTTConfigMessage.h"
#include "core/Sha256.h"
#include "modes/ContextFactory.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/ConfigurationText.h"
#include "tests/support/ReaderCapabilities.h"
#include "web/json/CapabilitiesMapper.h"
#include "web/json/ConfigurationMapping.h"

namespace {

using namespace CIM_Subsystem;
using test_support::withoutClock;

const std::string kBase = R"({"timestamp":"1700000000123","device_uuid":"UID-1")";

template <class M>
std::string stamped(M& message) {
    message.setTimestamp("1700000000123");
    message.setDeviceUuid("UID-1");
    return message.toJSON();
}

bool isUpperHexDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

// The text of one string member of a payload.
std::string member(const std::string& json, const char* key) {
    rapidjson::Document document;
    JsonModel::parse(document, json);
    if (!document.IsObject() || !document.HasMember(key) || !document[key].IsString()) return "<absent>";
    return document[key].GetString();
}

class CloudConfigMessages : public ::testing::Test {
protected:
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities = test_support::readerCapabilities();
    std::shared_ptr<INTERFACES::IContext> context = GLOBAL::createContext(capabilities, GLOBAL::EXPERT);

    std::string capabilitiesJson() const { return CapabilitiesMapper(capabilities).toJson(); }
    std::string configurationJson() const { return contextToConfiguration(context, capabilities)->toJson(); }
    std::string configHash() const { return CIM_Subsystem::configurationHash(context); }
};

TEST_F(CloudConfigMessages, CapabilitiesMessageCarriesAnEmptyHash) {
    MQTTCapMessage message(capabilities);
    EXPECT_EQ(message.getType(), GLOBAL::MQTT_CAPABILITIES);
    EXPECT_EQ(stamped(message), kBase + R"(,"capabilities_hash":"","capabilities":)" + capabilitiesJson() + "}");
}

TEST_F(CloudConfigMessages, CapabilitiesAndConfigurationTogether) {
    MQTTCapConfigMessage message(capabilities, context);
    EXPECT_EQ(message.getType(), GLOBAL::MQTT_CAPABILITIES);
    // The configuration shows the clock, which may pass a second between the two.
    EXPECT_EQ(withoutClock(stamped(message)),
              withoutClock(kBase + R"(,"capabilities_hash":"","capabilities":)" + capabilitiesJson() +
                           R"(,"config_hash":")" + configHash() + R"(","configuration":)" + configurationJson() + "}"));
}

TEST_F(CloudConfigMessages, ConfigurationMessageForSending) {
    MQTTConfigMessage message(context, capabilities);
    EXPECT_EQ(message.getType(), GLOBAL::MQTT_CONFIG);
    const std::string json = stamped(message);
    EXPECT_EQ(withoutClock(json),
              withoutClock(kBase + R"(,"config_hash":")" + configHash() + R"(","configuration":)" + configurationJson() + "}"));
    EXPECT_TRUE(isUpperHexDigest(member(json, "config_hash")));
    EXPECT_NE(configurationJson().find(R"("operating_mode":1)"), std::string::npos);
}

TEST_F(CloudConfigMessages, ConfigurationHashFollowsEverythingACloudConfigurationCanChange) {
    const auto hash = [&] { return member(MQTTConfigMessage(context, capabilities).toJSON(), "config_hash"); };
    const std::string before = hash();
    EXPECT_EQ(before.size(), 64u);
    MQTTAckMessage ack("m-1", std::make_shared<MQTTAckConfigParams>(context, capabilities));
    EXPECT_EQ(member(ack.toJSON(), "config_hash"), before) << "acknowledgement and message hash alike";
    EXPECT_EQ(hash(), before) << "the same settings, the same hash";

    // The network section, which the XML text does not hold, counts as well: a change of
    // it alone is a change.
    std::vector<std::string> seen{before};
    const auto changed = [&](const char* what) {
        const std::string now = hash();
        for (const auto& earlier : seen) EXPECT_NE(now, earlier) << what;
        seen.push_back(now);
    };
    context->getNetworkSettings()->setNetworkHostname("dock-7");
    changed("host name");
    context->getNetworkSettings()->setNetworkIp("10.1.2.3");
    changed("address");
    context->getDataOutputSettings()->setReaderName("gate-9");
    changed("reader name");
}

struct AckCase {
    const char* name;
    bool success;
    std::string error;
    std::string expected;
};

class Acknowledgement : public CloudConfigMessages, public ::testing::WithParamInterface<AckCase> {};

TEST_P(Acknowledgement, WritesTheErrorOnlyOnFailureWithAText) {
    for (const auto& params : {std::shared_ptr<INTERFACES::IMQTTAckParams>(std::make_shared<MQTTAckNoParams>()),
                               std::shared_ptr<INTERFACES::IMQTTAckParams>()}) {
        MQTTAckMessage ack("m-1", params);
        ack.setSuccess(GetParam().success);
        ack.setErrorMessage(GetParam().error);
        EXPECT_EQ(ack.getType(), GLOBAL::MQTT_ACK);
        EXPECT_EQ(stamped(ack), kBase + R"(,"message_id":"m-1")" + GetParam().expected + "}");
    }
}

INSTANTIATE_TEST_SUITE_P(CloudConfigMessages, Acknowledgement,
                         ::testing::Values(AckCase{"Success", true, "", R"(,"success":true)"},
                                           AckCase{"SuccessIgnoresTheText", true, "late", R"(,"success":true)"},
                                           AckCase{"FailureWithoutText", false, "", R"(,"success":false)"},
                                           AckCase{"FailureWithText", false, "mode \"9\" refused",
                                                   R"(,"success":false,"error_message":"mode \"9\" refused")"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudConfigMessages, AcknowledgementIsNeverBuiltWithTheBaseMessageId) {
    MQTTAckMessage ack("acknowledged", nullptr);
    EXPECT_EQ(ack.getMessageId(), "");
    EXPECT_EQ(member(ack.toJSON(), "message_id"), "acknowledged");
}

TEST_F(CloudConfigMessages, AcknowledgementParamsAreSiblingsOfSuccess) {
    MQTTAckMessage withCapabilities("m-2", std::make_shared<MQTTAckCapabilitiesParams>(capabilities));
    withCapabilities.setSuccess(true);
    const std::string digest = GLOBAL::sha256Hex(capabilitiesJson());
    EXPECT_TRUE(isUpperHexDigest(digest));
    EXPECT_EQ(stamped(withCapabilities), kBase + R"(,"message_id":"m-2","success":true,"capabilities_hash":")" +
                                             digest + R"(","capabilities":)" + capabilitiesJson() + "}");

    MQTTAckMessage withConfig("m-3", std::make_shared<MQTTAckConfigParams>(context, capabilities));
    withConfig.setErrorMessage("refused");
    EXPECT_EQ(withoutClock(stamped(withConfig)),
              withoutClock(kBase + R"(,"message_id":"m-3","success":false,"error_message":"refused")" +
                           R"(,"config_hash":")" + configHash() + R"(","config":)" + configurationJson() + "}"));
}

// ---------------------------------------------------------------- received configuration

class ReceivedConfiguration : public CloudConfigMessages {
protected:
    std::shared_ptr<MQTTConfigMessage> receive(const std::string& payload) {
        auto message = std::make_shared<MQTTConfigMessage>(payload);
        message->setContext(context);
        message->setCapabilities(capabilities);
        message->parse();
        return message;
    }
};

TEST_F(ReceivedConfiguration, IsAppliedOntoTheGivenContextAndMarksItSubmitted) {
    const std::string xmlBefore = context->toXML();
    const auto message = receive(
        R"({"timestamp":1700000000999,"device_uuid":"D","old_config_hash":"OLD","message_id":"m-7",)"
        R"("config_hash":"IGNORED","configuration":{"data_output":{"format":{},"reader_name":"from-cloud"}}})");
    EXPECT_EQ(message->getContext(), context) << "the very context, not a copy";
    EXPECT_EQ(context->getType(), GLOBAL::CONTEXT_SUBMITTED);
    EXPECT_EQ(context->getDataOutputSettings()->getReaderName(), "from-cloud");
    EXPECT_NE(context->toXML(), xmlBefore);
    EXPECT_EQ(message->getTimestamp(), "1700000000999");
    EXPECT_EQ(message->getDeviceUuid(), "D");
    EXPECT_EQ(message->getOldConfigHash(), "OLD");
    EXPECT_EQ(message->getMessageId(), "m-7");
}

TEST_F(ReceivedConfiguration, WithoutAnAppliedConfigurationTheContextStaysAsItWas) {
    const std::string xmlBefore = context->toXML();
    struct Case {
        std::string payload;
        std::string oldHash;
        std::string messageId;
    };
    const Case cases[] = {
        {R"({"old_config_hash":"OLD","message_id":"m-8"})", "OLD", "m-8"},
        {R"({"old_config_hash":7,"message_id":"m-9","configuration":"not an object"})", "", "m-9"},
        {R"({"configuration":[{"data_output":{"format":{},"reader_name":"x"}}]})", "", ""},
        {"abc", "", ""},
        {R"([{"configuration":{}}])", "", ""},
        {R"({"message_id":"m","configuration":{"data_output":{"format":{},"reader_name":"x"}})", "", ""},  // cut short
    };
    for (const auto& c : cases) {
        const auto message = receive(c.payload);
        EXPECT_EQ(message->getOldConfigHash(), c.oldHash) << c.payload;
        EXPECT_EQ(message->getMessageId(), c.messageId) << c.payload;
        EXPECT_EQ(message->getContext(), context) << c.payload;
        EXPECT_EQ(context->getType(), GLOBAL::CONTEXT) << c.payload;
        EXPECT_EQ(context->toXML(), xmlBefore) << c.payload;
    }
}

TEST_F(ReceivedConfiguration, WithoutAContextNothingIsApplied) {
    MQTTConfigMessage message(R"({"message_id":"m","configuration":{"data_output":{"format":{},"reader_name":"x"}}})");
    message.parse();
    EXPECT_EQ(message.getContext(), nullptr);
    EXPECT_EQ(message.getMessageId(), "m");
}

}  // namespace
