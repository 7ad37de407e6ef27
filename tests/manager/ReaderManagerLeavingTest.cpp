// A cloud request that the cloud connection is taking in when the device leaves the cloud by
// another way in, against the real reader manager, its output hub, web API and cloud
// connection, the simulated reader, a real TLS mosquitto broker and the fake reader shell.
// The request is held where the race lies: its configuration is being read on the control
// thread, past the check of the state it came in, and not yet handed to the hub. Whichever
// way the device leaves, a request whose change comes into force is acknowledged before the
// disconnect event, and a request the leaving overtook is never applied after it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cloud/MQTTConfigMessage.h"
#include "tests/manager/ChangeOrderFixture.h"

using namespace change_order;

namespace {

// A received configuration as the network thread hands it to the control thread, whose first
// reading waits until the test lets it go.
class HeldConfiguration : public CIM_Subsystem::MQTTConfigMessage {
public:
    using MQTTConfigMessage::MQTTConfigMessage;

    void parse() override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!entered) {
                entered = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::milliseconds(test_support::kHangBoundMs), [this] { return released; });
            }
        }
        MQTTConfigMessage::parse();
    }
    // Whether the control thread has come to the reading.
    bool awaitReading() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(test_support::kHangBoundMs), [this] { return entered; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

class CloudLeaving;

// A way the device leaves the cloud while the request is being taken in, and what follows.
struct LeavingWay {
    const char* name;
    // Makes the device leave; returns once the way in has been answered where it can be.
    std::function<void(CloudLeaving&)> leave;
    // The delete-device event goes out (and the identity is deleted).
    bool deletes;
    // What the broker sees, in this order, from the request's taking on (prefixes).
    std::vector<std::string> sequence;
    // The request comes into force, acknowledged first.
    bool requestInForce;
};

void PrintTo(const LeavingWay& way, std::ostream* out) { *out << way.name; }

const char* const kTaken = "in-the-taking";
const char* const kAck = "ack";
const char* const kSwitchOffAck = "ack of the switch-off";
const char* const kDeleteEvent = "nimbara/events/deleteDevice/";
const char* const kDisconnectEvent = "nimbara/events/disconnect/";

class CloudLeaving : public ChangeOrder, public ::testing::WithParamInterface<LeavingWay> {
public:
    std::string payload(const std::string& id, const std::string& document) const {
        return R"({"timestamp":1700000000000,"device_uuid":")" + uid + R"(","old_config_hash":"stale","message_id":")" +
               id + R"(","configuration":)" + document + "}";
    }
    // The topic prefix that stands for an entry of LeavingWay::sequence.
    std::string topicOf(const std::string& entry) const {
        return entry == kAck || entry == kSwitchOffAck ? configurationAcks() : entry;
    }
    std::string idOf(const std::string& entry) const {
        return entry == kAck ? kTaken : entry == kSwitchOffAck ? "switch-off" : std::string();
    }

    using ChangeOrder::request;
    using ChangeOrder::cloudConfiguration;
};

TEST_P(CloudLeaving, ARequestInForceIsAcknowledgedFirstAndOneOvertakenIsNeverApplied) {
    const LeavingWay& way = GetParam();
    const std::string nameBefore = readerNameOf(inForce());
    auto held = std::make_shared<HeldConfiguration>(payload(kTaken, named("taken-as-it-left")));
    cloud().postMessage(held);
    ASSERT_TRUE(held->awaitReading()) << logText();
    ASSERT_NO_FATAL_FAILURE(way.leave(*this));
    held->release();

    std::vector<std::string> prefixes;
    for (const auto& entry : way.sequence) {
        if (std::find(prefixes.begin(), prefixes.end(), topicOf(entry)) == prefixes.end()) {
            prefixes.push_back(topicOf(entry));
        }
    }
    if (std::find(prefixes.begin(), prefixes.end(), configurationAcks()) == prefixes.end()) {
        prefixes.push_back(configurationAcks());  // an acknowledgement that must not come is seen too
    }
    const auto order = watcher.sequence(prefixes, way.sequence.size(), test_support::kHangBoundMs);
    ASSERT_EQ(order.size(), way.sequence.size()) << logText();
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(way.sequence[i]);
        EXPECT_EQ(order[i].first.rfind(topicOf(way.sequence[i]), 0), 0u) << order[i].first;
        if (!idOf(way.sequence[i]).empty()) {
            EXPECT_NE(order[i].second.find("\"message_id\":\"" + idOf(way.sequence[i]) + "\""), std::string::npos)
                << order[i].second;
            EXPECT_TRUE(succeeded(order[i].second)) << order[i].second;
        }
    }

    // Whatever the control thread still had of the request reached the hub before this.
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    EXPECT_EQ(readerNameOf(inForce()), way.requestInForce ? "taken-as-it-left" : nameBefore);
    EXPECT_EQ(readerNameOf(stored()), way.requestInForce ? "taken-as-it-left" : nameBefore);
    EXPECT_FALSE(cloudOn(*inForce()));
    EXPECT_FALSE(cloudOn(*stored()));
    EXPECT_EQ(cloud().getPendingConfiguration(), -1);
    EXPECT_EQ(GLOBAL::fileExists(device.file("client.crt")), !way.deletes);
    linkFollowsTheConfiguration();
    EXPECT_TRUE(watcher.drain(configurationAcks(), 0).empty()) << "an acknowledgement after the disconnect event";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CloudLeaving,
    ::testing::Values(
        // Deleted in force on the hub's thread while the request is taken in: the request
        // finds the device leaving and is not taken (no answer reaches a cloud the device
        // has left); it is never applied after the deletion.
        LeavingWay{"web_delete_device",
                   [](CloudLeaving& t) {
                       const WebAnswer answer = t.request("GET", "/api/v1/command/delete-device");
                       EXPECT_EQ(answer.status, 200);
                       EXPECT_EQ(answer.body, "{\"success\":true}");
                   },
                   true,
                   {kDeleteEvent, kDisconnectEvent},
                   false},
        // Switched off in force first: the request is taken, the disable waits for its
        // verdict, and the device leaves once it is acknowledged.
        LeavingWay{"web_switch_off",
                   [](CloudLeaving& t) {
                       const WebAnswer answer = t.request("POST", "/api/v1/config",
                                                          {"--data-binary", R"({"system":{"zelvan":{"enable":false}}})"});
                       EXPECT_EQ(answer.status, 201) << answer.body;
                   },
                   false,
                   {kAck, kDisconnectEvent},
                   true},
        // The cloud's own switch-off comes behind the request: both are acknowledged, in
        // order, then the device leaves.
        LeavingWay{"cloud_switch_off",
                   [](CloudLeaving& t) { t.cloudConfiguration("switch-off", R"({"system":{"zelvan":{"enable":false}}})"); },
                   false,
                   {kAck, kSwitchOffAck, kDisconnectEvent},
                   true}),
    [](const ::testing::TestParamInfo<LeavingWay>& info) { return std::string(info.param.name); });

}  // namespace
