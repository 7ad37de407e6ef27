#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cloud/MQTTLogMessage.h"
#include "cloud/MQTTOutput.h"
#include "core/Response.h"
#include "outputs/CIM_Dispatcher.h"

namespace {

struct Recorder : INTERFACES::IObserver {
    std::vector<std::shared_ptr<GLOBAL::Object>> seen;
    void update(const std::shared_ptr<GLOBAL::Object>& message) override { seen.push_back(message); }
};

struct Kind : GLOBAL::Object {
    explicit Kind(int kind) : kind(kind) {}
    int getType() const override { return kind; }
    int kind;
};

// The hub with a bystander attached before and after the MQTT output, so a message that
// leaks to every observer, or stops at the first one, is caught.
struct HubFixture : ::testing::Test {
    CIM_Subsystem::CIM_Dispatcher hub;
    CIM_Subsystem::MQTTOutput mqtt;
    Recorder before, after;
    void SetUp() override {
        hub.attach(&before);
        hub.attach(&mqtt);
        hub.attach(&after);
    }
};

TEST_F(HubFixture, CloudLogLineReachesOnlyTheMqttOutputUnchanged) {
    auto line = std::make_shared<CIM_Subsystem::MQTTLogMessage>("10.0.0.5", "text", "reader", 4);
    hub.update(line);
    EXPECT_TRUE(before.seen.empty());
    EXPECT_TRUE(after.seen.empty());
    ASSERT_EQ(mqtt.getPendingLogCount(), 1u);
    EXPECT_EQ(mqtt.takeLogMessage(), line);
}

TEST_F(HubFixture, CloudOnlyKindsAreDirectedToTheMqttClassAlone) {
    // A stand-in observer of another class must never receive what is meant for the cloud.
    for (int kind : {GLOBAL::RESPONSE_IMAGE_STATUS, GLOBAL::MQTT_STATUS, GLOBAL::MQTT_LOG}) {
        hub.update(std::make_shared<Kind>(kind));
    }
    EXPECT_TRUE(before.seen.empty());
    EXPECT_TRUE(after.seen.empty());
    EXPECT_EQ(mqtt.getPendingLogCount(), 1u);  // the MQTT output keeps only the log kind so far
}

TEST_F(HubFixture, KindsNotYetRoutedAndEmptyMessagesGoNowhere) {
    hub.update(nullptr);
    hub.update(std::make_shared<GLOBAL::ResponseStatus>("<START>"));
    EXPECT_TRUE(before.seen.empty());
    EXPECT_TRUE(after.seen.empty());
    EXPECT_EQ(mqtt.getPendingLogCount(), 0u);
}

TEST(HubWithoutCloud, CloudMessagesWithoutMqttOutputReachNoOne) {
    CIM_Subsystem::CIM_Dispatcher hub;
    Recorder other;
    hub.attach(&other);
    hub.update(std::make_shared<CIM_Subsystem::MQTTLogMessage>("", "x", "", 1));
    EXPECT_TRUE(other.seen.empty());
}

TEST(HubAsTarget, DirectedSendByClassHashReachesTheHub) {
    // The hub is addressed by class on the manager's bus; here a plain dispatcher stands in.
    INTERFACES::Dispatcher manager;
    CIM_Subsystem::CIM_Dispatcher hub;
    CIM_Subsystem::MQTTOutput mqtt;
    Recorder other;
    manager.attach(&other);
    manager.attach(&hub);
    hub.attach(&mqtt);
    manager.send(std::make_shared<CIM_Subsystem::MQTTLogMessage>("ip", "t", "r", 2),
                 INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>(), true);
    EXPECT_TRUE(other.seen.empty());
    EXPECT_EQ(mqtt.getPendingLogCount(), 1u);
}

TEST(MqttOutputLogQueue, DropsLinesBeyondTheAdmissionLimit) {
    CIM_Subsystem::MQTTOutput mqtt;
    for (unsigned i = 0; i < CIM_Subsystem::MQTTOutput::kLogAdmissionLimit + 5; ++i) {
        mqtt.update(std::make_shared<CIM_Subsystem::MQTTLogMessage>("ip", std::to_string(i), "r", 3));
    }
    EXPECT_EQ(mqtt.getPendingLogCount(), CIM_Subsystem::MQTTOutput::kLogAdmissionLimit);
    // The oldest lines are kept, the late ones dropped.
    auto first = std::dynamic_pointer_cast<CIM_Subsystem::MQTTLogMessage>(mqtt.takeLogMessage());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getLogMessage(), "0");
}

TEST(MqttLogMessage, KeepsTheFourValuesWhateverTheConstructorOrder) {
    CIM_Subsystem::MQTTLogMessage message("192.168.1.2", "line text", "Dock 4", 6);
    EXPECT_EQ(message.getType(), GLOBAL::MQTT_LOG);
    EXPECT_EQ(message.getIpAddress(), "192.168.1.2");
    EXPECT_EQ(message.getLogMessage(), "line text");
    EXPECT_EQ(message.getReaderName(), "Dock 4");
    EXPECT_EQ(message.getLevel(), 6);
}

}  // namespace
