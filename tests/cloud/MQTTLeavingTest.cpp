// The device leaving the cloud, as a real broker (mosquitto on loopback with TLS and client
// certificates) takes it packet by packet: whichever way it leaves, what it still owes (an
// acknowledgement, the delete-device event) comes first, then the disconnect event, then the
// DISCONNECT, and nothing in between; the configuration that switches the cloud off, and the
// capabilities that come with it, never reach a cloud the device has left. The output hub and
// the reader manager are played by the test, with their answer coming at the moments that
// matter: at once, inside the submission, or while the close waits for the acknowledgement of
// the disconnect event.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/MQTTOutput.h"
#include "cloud/MQTTStatusMessage.h"
#include "core/Receivers.h"
#include "core/Response.h"
#include "modes/IContext.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ISystemSettings.h"
#include "settings/NimbaraSystemSettings.h"
#include "tests/support/CloudDevice.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace {

using test_support::eventually;
using test_support::kHangBoundMs;

std::shared_ptr<GLOBAL::ContextCapabilities> readerCapabilities() {
    auto capabilities = GLOBAL::makeCapabilities();
    capabilities->setSimulatedDefaults();
    return capabilities;
}

// The real output. What it sends to the hub is recorded and handed to `onSubmission`; the
// first time the disconnect event has been handed to the library, `afterGoodbye` runs, on
// the thread that closes the connection, before the close waits for its acknowledgement.
class LeavingDevice : public CIM_Subsystem::MQTTOutput {
public:
    using MQTTOutput::MQTTOutput;
    ~LeavingDevice() override { shutDown(); }

    using Submission = std::function<void(LeavingDevice&, const std::shared_ptr<INTERFACES::IContext>&)>;
    void setOnSubmission(Submission play) {
        std::lock_guard<std::mutex> lock(mutex);
        onSubmission = std::move(play);
    }
    void setAfterGoodbye(std::function<void()> play) {
        std::lock_guard<std::mutex> lock(mutex);
        afterGoodbye = std::move(play);
    }

    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t target, bool directed) override {
        if (!message || !directed || target != INTERFACES::receiverHash(INTERFACES::Receiver::OutputHub) ||
            message->getType() != GLOBAL::CONTEXT_SUBMITTED) {
            return;
        }
        Submission play;
        {
            std::lock_guard<std::mutex> lock(mutex);
            play = onSubmission;
        }
        if (play) play(*this, std::dynamic_pointer_cast<INTERFACES::IContext>(message));
    }

    void publish(const std::string& topic, const std::string& payload) override {
        MQTTOutput::publish(topic, payload);
        if (topic != "nimbara/events/disconnect/" + getDeviceUid()) return;
        std::function<void()> play;
        {
            std::lock_guard<std::mutex> lock(mutex);
            play.swap(afterGoodbye);
        }
        if (play) play();
    }

    // What the manager answers to a context it applied: the capabilities of its mode, then
    // the context in force.
    void managerApplies(const std::shared_ptr<INTERFACES::IContext>& submitted) {
        update(readerCapabilities());
        auto applied = submitted->clone();
        applied->setType(GLOBAL::CONTEXT);
        update(applied);
    }

private:
    std::mutex mutex;
    Submission onSubmission;
    std::function<void()> afterGoodbye;
};

// The ways the device leaves the cloud.
enum class Leave {
    DeleteDevice,                       // DELETE_DEVICE; its cloud-off context is applied inside the submission
    WebDeleteDevice,                    // the web API's delete-device: its cloud-off context, applied by the hub
    SwitchedOffBySettings,              // a context with the cloud switched off (the web API, a stored change)
    SwitchedOffByCloudConfiguration,    // a configuration from the cloud that switches it off, accepted at once
    ProgramStops,                       // the output's end
};

struct LeaveCase {
    const char* name;
    Leave leave;
    // The device's PUBLISH packets from the moment it is told to leave, before its disconnect
    // event ("<UID>" stands for the device's UID).
    std::vector<std::string> owed;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

std::string withUid(std::string text, const std::string& uid) {
    const auto at = text.find("<UID>");
    if (at != std::string::npos) text.replace(at, 5, uid);
    return text;
}

std::vector<std::string> lines(const LogRecorder& log) {
    std::vector<std::string> texts;
    for (const auto& line : log.all()) texts.push_back(line.text);
    return texts;
}

std::string listed(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

class MQTTLeaving : public ::testing::TestWithParam<LeaveCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.ok) << broker.problem;
        output = std::make_unique<LeavingDevice>(test_support::deviceEndpoints(broker, device));
        output->update(readerCapabilities());
        output->update(test_support::cloudContext(true));
        ASSERT_TRUE(eventually([&] { return output->getStateName() == "ready"; }, kHangBoundMs));
        uid = output->getDeviceUid();
        // Everything the device sends on becoming Ready ends with the capabilities and
        // configuration; the packets after it are the test's.
        const auto start = broker.packetsFrom(uid, "PUBLISH nimbara/capconfig/" + uid, kHangBoundMs);
        ASSERT_FALSE(start.empty()) << listed(broker.seenLog);
        ASSERT_EQ(start.back(), "PUBLISH nimbara/capconfig/" + uid) << listed(broker.seenLog);
    }

    LogRecorder log;
    test_support::MosquittoBroker broker{false, true, true};
    test_support::TempFolder device{"tavelin-device"};
    std::unique_ptr<LeavingDevice> output;
    std::string uid;
};

TEST_P(MQTTLeaving, WhatIsOwedThenTheDisconnectEventThenDisconnectAndNothingInBetween) {
    const LeaveCase& c = GetParam();
    // The program's stop leaves `output` empty while the output is still closing.
    LeavingDevice* const cloud = output.get();
    // While the close waits for the acknowledgement of the disconnect event, the device
    // status and an upgrade step come by: data that the closing connection refuses, and
    // counts.
    const std::vector<std::function<void()>> duringGoodbye{
        [cloud] {
            cloud->update(std::make_shared<CIM_Subsystem::MQTTStatusMessage>(std::vector<unsigned>{1}, true, 7, false));
        },
        [cloud] { cloud->update(std::make_shared<GLOBAL::ResponseImageStatus>(GLOBAL::DOWNLOADING, "image")); },
    };
    switch (c.leave) {
        case Leave::DeleteDevice:
            // As the hub takes a change that deletes the device.
            cloud->setOnSubmission([](LeavingDevice& self, const auto& submitted) {
                self.expectDeletion(submitted);
                ASSERT_TRUE(self.claimSubmission(submitted));
                self.managerApplies(submitted);
                self.answerSubmission(submitted, true, "");
                self.finishDeletion(true);
            });
            break;
        case Leave::WebDeleteDevice:
            break;
        case Leave::SwitchedOffByCloudConfiguration:
            cloud->setOnSubmission([](LeavingDevice& self, const auto& submitted) {
                ASSERT_TRUE(self.claimSubmission(submitted));
                self.managerApplies(submitted);
                self.answerSubmission(submitted, true, "");
            });
            break;
        case Leave::SwitchedOffBySettings:
        case Leave::ProgramStops:
            break;
    }
    cloud->setAfterGoodbye([duringGoodbye] {
        for (const auto& play : duringGoodbye) play();
    });

    switch (c.leave) {
        case Leave::DeleteDevice:
            ASSERT_TRUE(broker.publish("tavelin/" + uid + "/command/DELETE_DEVICE",
                                       R"({"device_uuid":")" + uid +
                                           R"(","message_id":"leave-1","command":{"name":"DELETE_DEVICE"}})"));
            break;
        case Leave::WebDeleteDevice:
            cloud->expectDeletion(nullptr);
            cloud->managerApplies(test_support::cloudContext(false));
            cloud->finishDeletion(true);
            break;
        case Leave::SwitchedOffBySettings:
            cloud->managerApplies(test_support::cloudContext(false));
            break;
        case Leave::SwitchedOffByCloudConfiguration:
            ASSERT_TRUE(broker.publish("tavelin/" + uid + "/configuration",
                                       R"({"device_uuid":")" + uid +
                                           R"(","message_id":"leave-2","old_config_hash":"stale",)"
                                           R"("configuration":{"system":{"zelvan":{"enable":false}}}})"));
            break;
        case Leave::ProgramStops:
            output.reset();
            break;
    }

    const auto packets = broker.packetsFrom(uid, "DISCONNECT", kHangBoundMs);
    std::vector<std::string> expected;
    for (const auto& topic : c.owed) expected.push_back("PUBLISH " + withUid(topic, uid));
    expected.push_back("PUBLISH nimbara/events/disconnect/" + uid);
    expected.push_back("DISCONNECT");
    EXPECT_EQ(packets, expected) << listed(broker.seenLog);
    if (output) {
        EXPECT_TRUE(eventually([&] { return output->getStateName() == "init"; }, kHangBoundMs));
    }
    // The manager's answer is never counted: it is not the cloud's to hear.
    EXPECT_TRUE(log.waitFor("MQTT: 2 publications dropped: the connection was closing", GLOBAL::WARNING, kHangBoundMs))
        << listed(lines(log));
    log.settle();
    EXPECT_EQ(log.count("MQTT: 2 publications dropped"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Leaves, MQTTLeaving,
    ::testing::Values(
        // The request's answer: the capabilities of the manager's answer came before the
        // context that deletes the device.
        LeaveCase{"DeleteDevice", Leave::DeleteDevice,
                  {"nimbara/capabilities/<UID>", "nimbara/ack/commands/delete_device/<UID>"}},
        LeaveCase{"WebDeleteDevice", Leave::WebDeleteDevice,
                  {"nimbara/capabilities/<UID>", "nimbara/events/deleteDevice/<UID>"}},
        // The reader's capabilities come before the context that switches the cloud off;
        // until that context the device has no reason to hold them back.
        LeaveCase{"SwitchedOffBySettings", Leave::SwitchedOffBySettings, {"nimbara/capabilities/<UID>"}},
        LeaveCase{"SwitchedOffByCloudConfiguration", Leave::SwitchedOffByCloudConfiguration,
                  {"nimbara/capabilities/<UID>", "nimbara/ack/configurations/<UID>"}},
        LeaveCase{"ProgramStops", Leave::ProgramStops, {}}),
    [](const ::testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

}  // namespace
