// Remote configuration and commands against a real broker: mosquitto on loopback with TLS
// and client certificates; the cloud's requests are published with mosquitto_pub and the
// acknowledgements watched with mosquitto_sub. The output hub is played by the output
// itself, which records what it sends there; the test gives the hub's verdicts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <mutex>
#include <regex>

#include "core/FileUtils.h"
#include "cloud/ConfigurationSnapshot.h"
#include "cloud/MQTTOutput.h"
#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/Process.h"
#include "core/Receivers.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/NimbaraSystemSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/CloudDevice.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace {

using test_support::BrokerWatcher;
using test_support::eventually;
using test_support::MosquittoBroker;
using test_support::TempFolder;

// The real output; what it sends to the output hub is recorded instead of delivered.
class CloudDevice : public CIM_Subsystem::MQTTOutput {
public:
    using MQTTOutput::MQTTOutput;
    ~CloudDevice() override { shutDown(); }

    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t target, bool directed) override {
        if (!message || !directed || target != INTERFACES::receiverHash(INTERFACES::Receiver::OutputHub)) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (message->getType() != GLOBAL::RESPONSE_MQTT_STATUS) {
            toHub.push_back(message);
        } else if (const auto status = std::dynamic_pointer_cast<GLOBAL::ResponseMQTTStatus>(message)) {
            statuses.push_back(status->toString());
        }
    }
    // A command offered to the hub is recorded as taken.
    bool notifyIfTaken(const std::shared_ptr<GLOBAL::Object>& message, std::size_t target, bool directed) override {
        notify(message, target, directed);
        return true;
    }

    std::vector<std::shared_ptr<GLOBAL::Object>> takeHubMessages() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<GLOBAL::Object>> out;
        out.swap(toHub);
        return out;
    }
    // Waits for the next message to the hub of that kind and takes it.
    std::shared_ptr<GLOBAL::Object> waitForHub(int kind) {
        std::shared_ptr<GLOBAL::Object> found;
        eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = toHub.begin(); it != toHub.end(); ++it) {
                if ((*it)->getType() == kind) {
                    found = *it;
                    toHub.erase(it);
                    return true;
                }
            }
            return false;
        }, 10000);
        return found;
    }
    bool reported(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }

    // What the hub does for a submission it has checked: an accepted one comes back as the
    // applied context before the verdict.
    void hubAccepts(const std::shared_ptr<GLOBAL::Object>& submitted) {
        ASSERT_TRUE(claimSubmission(submitted));
        auto applied = std::dynamic_pointer_cast<INTERFACES::IContext>(submitted)->clone();
        applied->setType(GLOBAL::CONTEXT);
        update(applied);
        answerSubmission(submitted, true, "");
    }
    void hubRefuses(const std::shared_ptr<GLOBAL::Object>& submitted, const std::string& error) {
        ASSERT_TRUE(claimSubmission(submitted));
        answerSubmission(submitted, false, error);
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<GLOBAL::Object>> toHub;
    std::vector<std::string> statuses;
};

std::shared_ptr<INTERFACES::IContext> cloudContext() { return test_support::cloudContext(true); }

class MQTTCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.ok) << broker.problem;
        auto endpoints = test_support::deviceEndpoints(broker, device);
        endpoints.verdictWait = verdictWait();
        endpoints.inHandWait = inHandWait();

        ASSERT_TRUE(watcher.isSubscribed());
        output = std::make_unique<CloudDevice>(endpoints);
        auto capabilities = GLOBAL::makeCapabilities();
        capabilities->setSimulatedDefaults();
        output->update(capabilities);
        output->update(cloudContext());
        ASSERT_TRUE(eventually([&] { return output->reported("Connected"); }, 10000));
        uid = output->getDeviceUid();
        ASSERT_FALSE(uid.empty());
        // "Connected" is reported as the device sends its subscriptions; a request published
        // before the broker has taken them would be lost, so the tests wait for the broker.
        ASSERT_TRUE(broker.logged(" tavelin/" + uid + "/configuration", test_support::kHangBoundMs));
        ASSERT_TRUE(broker.logged(" tavelin/" + uid + "/command/+", test_support::kHangBoundMs));
        output->takeHubMessages();
    }

    // How long a request waits for the hub's verdict: the program's own bound, which the
    // other tests never reach.
    virtual std::chrono::milliseconds verdictWait() const { return CIM_Subsystem::MQTTOutput::Endpoints().verdictWait; }
    // How much longer it waits once the hub has it in hand: the program's own bound too.
    virtual std::chrono::milliseconds inHandWait() const { return CIM_Subsystem::MQTTOutput::Endpoints().inHandWait; }

    void publish(const std::string& topic, const std::string& payload) {
        std::vector<std::string> argv{"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.getPort()),
                                      "--cafile", broker.caFile(), "--cert", broker.watcherCertFile(), "--key",
                                      broker.watcherKeyFile(), "-q", "1", "-t", topic};
        if (payload.size() > 100000) {
            // Beyond what one program argument may hold.
            const std::string file = device.file("payload.json");
            std::ofstream(file) << payload;
            argv.insert(argv.end(), {"-f", file});
        } else {
            argv.insert(argv.end(), {"-m", payload});
        }
        const auto result = GLOBAL::PosixProcessRunner(std::chrono::milliseconds(10000)).run(argv, "", true);
        ASSERT_TRUE(result.started && result.exitCode == 0) << topic;
    }
    void command(const std::string& id, const std::string& word, const std::string& params,
                 const std::string& deviceUuid = "") {
        std::string payload = R"({"timestamp":1700000000000,"device_uuid":")" + (deviceUuid.empty() ? uid : deviceUuid) +
                              R"(","message_id":")" + id + R"(","command":{"name":")" + word + "\"";
        if (!params.empty()) payload += ",\"params\":" + params;
        payload += "}}";
        publish("tavelin/" + uid + "/command/" + word, payload);
    }
    void configuration(const std::string& id, const std::string& oldHash, const std::string& document,
                       const std::string& deviceUuid = "") {
        publish("tavelin/" + uid + "/configuration",
                R"({"timestamp":1700000000000,"device_uuid":")" + (deviceUuid.empty() ? uid : deviceUuid) +
                    R"(","old_config_hash":")" + oldHash + R"(","message_id":")" + id +
                    R"(","configuration":)" + document + "}");
    }
    std::string ackTopic(const std::string& word) const { return "nimbara/ack/commands/" + word + "/" + uid; }
    std::string configurationAckTopic() const { return "nimbara/ack/configurations/" + uid; }

    // Every request before it has been handled once the acknowledgement of this one is
    // seen: the control thread takes requests one at a time, in the order the broker
    // delivers them.
    // Answers the acknowledgements of REQUEST_CAPABILITIES seen before the marker's own.
    std::vector<std::string> handledSoFar(const std::string& id) {
        command(id, "REQUEST_CAPABILITIES", "{}");
        std::vector<std::string> before;
        for (;;) {
            const std::string ack = watcher.waitFor(ackTopic("request_capabilities"));
            if (ack.empty()) {
                ADD_FAILURE() << "no acknowledgement of " << id;
                return before;
            }
            if (ack.find("\"message_id\":\"" + id + "\"") != std::string::npos) return before;
            before.push_back(ack);
        }
    }

    static std::string head(const std::string& id, bool success) {
        return "\"message_id\":\"" + id + "\",\"success\":" + (success ? "true" : "false");
    }

    LogRecorder log;
    MosquittoBroker broker{false, true};
    BrokerWatcher watcher{broker, "nimbara/#"};
    TempFolder device{"tavelin-device"};
    std::unique_ptr<CloudDevice> output;
    std::string uid;
};

// Each command word, in an order where each case finds the live read as the one before
// left it.
TEST_F(MQTTCommands, EachCommandWordGivesItsAcknowledgementOrItsCommandAtTheHub) {
    struct Case {
        std::string word;
        std::string params;
        std::string ackWord;  // empty: no acknowledgement at all
        std::string ackPart;  // what follows the message id in the acknowledgement
        std::function<bool(const GLOBAL::Object*)> atHub;  // empty: nothing reaches the hub
    };
    const auto is = [](auto* typed) { return typed != nullptr; };
    const std::vector<Case> cases = {
        {"REQUEST_CONFIGURATION", "{}", "request_configuration", ",\"success\":true,\"config_hash\":\"", {}},
        {"REQUEST_CAPABILITIES", "{}", "request_capabilities", ",\"success\":true,\"capabilities_hash\":\"", {}},
        {"START_READING", "{}", "start_reading",
         ",\"success\":false,\"error_message\":\"Can not start reading while live read is closed\"}", {}},
        {"STOP_READING", "{}", "stop_reading",
         ",\"success\":false,\"error_message\":\"Can not stop reading while live read is closed\"}", {}},
        {"START_LIVEREAD", "{}", "start_liveread", ",\"success\":true}", {}},
        {"START_READING", "{}", "start_reading", ",\"success\":true}",
         [&](const GLOBAL::Object* m) { return is(dynamic_cast<const GLOBAL::CommandStartReadingEPC*>(m)); }},
        {"STOP_READING", "{}", "stop_reading", ",\"success\":true}",
         [&](const GLOBAL::Object* m) { return is(dynamic_cast<const GLOBAL::CommandStopReadingEPC*>(m)); }},
        {"STOP_LIVEREAD", "{}", "stop_liveread", ",\"success\":true}", {}},
        {"UPGRADE", R"({"fw_url":"https://images/fw","fw_hash":"AA","upg_url":"https://images/app","upg_hash":"BB"})",
         "", "",
         [](const GLOBAL::Object* m) {
             const auto* upgrade = dynamic_cast<const GLOBAL::CommandPrepareUpgradeImage*>(m);
             return upgrade && upgrade->getFwUrl() == "https://images/fw" && upgrade->getFwHash() == "AA" &&
                    upgrade->getUpgUrl() == "https://images/app" && upgrade->getUpgHash() == "BB";
         }},
        {"REBOOT", "{}", "", "",
         [&](const GLOBAL::Object* m) { return is(dynamic_cast<const GLOBAL::CommandRShellReboot*>(m)); }},
        // A name the device does not know: answered under the topic's word, as failed.
        {"SELF_DESTRUCT", "{}", "self_destruct",
         ",\"success\":false,\"error_message\":\"unknown command name \\\"SELF_DESTRUCT\\\"\"}", {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string id = "c-" + std::to_string(++n);
        command(id, c.word, c.params);
        const auto capabilityAcks = handledSoFar(id + "-done");
        if (c.ackWord.empty()) {
            for (const std::string word : {"upgrade", "reboot", "self_destruct"}) {
                EXPECT_TRUE(watcher.drain(ackTopic(word), 0).empty());
            }
            EXPECT_TRUE(capabilityAcks.empty());
        } else {
            const auto acks =
                c.ackWord == "request_capabilities" ? capabilityAcks : watcher.drain(ackTopic(c.ackWord), 0);
            ASSERT_EQ(acks.size(), 1u);
            EXPECT_NE(acks[0].find("\"device_uuid\":\"" + uid + "\",\"message_id\":\"" + id + "\"" + c.ackPart),
                      std::string::npos)
                << acks[0];
        }
        const auto atHub = output->takeHubMessages();
        if (c.atHub) {
            ASSERT_EQ(atHub.size(), 1u);
            EXPECT_TRUE(c.atHub(atHub[0].get()));
        } else {
            EXPECT_TRUE(atHub.empty());
        }
        if (c.word == "START_LIVEREAD") {
            // Reading is off: the live read opens with the reading state "IDLE".
            EXPECT_NE(watcher.waitFor("nimbara/events/reading/" + uid).find("\"status\":\"IDLE\""), std::string::npos);
            EXPECT_TRUE(output->isLiveReadActive());
        }
        if (c.word == "STOP_LIVEREAD") {
            EXPECT_FALSE(output->isLiveReadActive());
        }
    }
    EXPECT_EQ(output->getStateName(), "ready");
}

TEST_F(MQTTCommands, AConfigurationTheHubAcceptsIsAcknowledgedWithTheNewConfiguration) {
    configuration("cfg-1", "stale", R"({"data_output":{"format":{},"reader_name":"from-cloud"}})");
    const auto submitted = output->waitForHub(GLOBAL::CONTEXT_SUBMITTED);
    ASSERT_TRUE(submitted);
    EXPECT_EQ(output->getStateName(), "command received");
    EXPECT_EQ(output->getPendingConfiguration(), GLOBAL::MQTT_CONFIG);
    EXPECT_EQ(std::dynamic_pointer_cast<INTERFACES::IContext>(submitted)->getDataOutputSettings()->getReaderName(),
              "from-cloud");
    // While pending, nothing but acknowledgements and capabilities leave the device.
    EXPECT_TRUE(watcher.drain(configurationAckTopic(), 0).empty());

    output->hubAccepts(submitted);
    const std::string ack = watcher.waitFor(configurationAckTopic());
    EXPECT_NE(ack.find(head("cfg-1", true) + ",\"config_hash\":\"" +
                       CIM_Subsystem::configurationHash(output->getContext()) + "\""),
              std::string::npos)
        << ack;
    EXPECT_NE(ack.find("\"reader_name\":\"from-cloud\""), std::string::npos) << ack;
    EXPECT_EQ(output->getStateName(), "ready");
    EXPECT_EQ(output->getPendingConfiguration(), -1);
}

// A received configuration or preset meets the checks of every received configuration
// before anything of it is taken: a text that may not be kept, or a value the settings do not
// take, is refused with its field and reason, nothing reaches the hub, and the context in
// force stays.
TEST_F(MQTTCommands, AConfigurationOrPresetThatFailsTheDocumentChecksIsRefusedWithItsField) {
    struct Case {
        std::string document;
        std::string error;
    };
    const Case cases[] = {
        {R"({"data_output":{"http_post":{"ba_username":"ab\u0001cd"}}})",
         "data_output.http_post.ba_username: control characters are not allowed"},
        {R"({"system":{"ntp_server1":"ab\u0000cd"}})", "system.ntp_server1: control characters are not allowed"},
        {"{\"data_output\":{\"reader_name\":\"ab\xFF\xFE\"}}", "data_output.reader_name: not valid UTF-8"},
        {R"({"data_output":{"reader_name":")" + std::string(5000, 'n') + R"("}})",
         "data_output.reader_name: longer than 1024 characters"},
        {R"({"data_output":{"reader_name":7}})", "data_output.reader_name: expected a text"},
        // Values the document shows and no request sets, sent with another value.
        {R"({"system":{"tcpip":{"keep_alive_period":30}}})",
         "system.tcpip.keep_alive_period: not a setting (always 0); the keep-alive period is data_output.keepalive"},
        {R"({"data_output":{"keyboard_wedge_enable":true}})",
         "data_output.keyboard_wedge_enable: not a setting (always false); the keyboard wedge is switched by "
         "data_output.keyboard_wedge.keyboard_wedge_enable"},
    };
    const auto before = output->getContext();
    const std::string hashBefore = CIM_Subsystem::configurationHash(before);
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "bad-" + std::to_string(++n);
        configuration(id, "stale", c.document);
        const std::string ack = watcher.waitFor(configurationAckTopic());
        EXPECT_NE(ack.find(head(id, false) + ",\"error_message\":\"" + c.error + "\",\"config_hash\":\"" + hashBefore),
                  std::string::npos)
            << ack;
        command(id + "p", "UPLOAD_PRESET", R"({"configuration":)" + c.document + "}");
        const std::string presetAck = watcher.waitFor(ackTopic("upload_preset"));
        EXPECT_NE(presetAck.find(head(id + "p", false) + ",\"error_message\":\"" + c.error + "\""), std::string::npos)
            << presetAck;
        // Both were handled before the marker's acknowledgement, and neither went further.
        handledSoFar(id + "-marker");
        EXPECT_TRUE(output->takeHubMessages().empty()) << c.document;
        EXPECT_EQ(output->getContext(), before);
        EXPECT_EQ(output->getStateName(), "ready");
    }
}

TEST_F(MQTTCommands, AConfigurationTheHubRefusesIsAcknowledgedAsFailedAndThePreviousOneStays) {
    const auto before = output->getContext();
    const std::string hashBefore = CIM_Subsystem::configurationHash(before);
    const std::string nameBefore = before->getDataOutputSettings()->getReaderName();
    configuration("cfg-2", "stale", R"({"data_output":{"format":{},"reader_name":"refused-name"}})");
    const auto submitted = output->waitForHub(GLOBAL::CONTEXT_SUBMITTED);
    ASSERT_TRUE(submitted);

    output->hubRefuses(submitted, "Reader mode error");
    const std::string ack = watcher.waitFor(configurationAckTopic());
    EXPECT_NE(ack.find(head("cfg-2", false) + ",\"error_message\":\"Reader mode error\",\"config_hash\":\"" +
                       hashBefore + "\""),
              std::string::npos)
        << ack;
    EXPECT_EQ(ack.find("refused-name"), std::string::npos) << ack;
    EXPECT_EQ(CIM_Subsystem::configurationHash(output->getContext()), hashBefore);
    EXPECT_EQ(output->getContext()->getDataOutputSettings()->getReaderName(), nameBefore);
    EXPECT_TRUE(log.waitFor("MQTT: Can not apply context", GLOBAL::ERROR));
    EXPECT_EQ(output->getStateName(), "ready");
}

TEST_F(MQTTCommands, AConfigurationThatChangesNothingIsAcknowledgedAtOnceWithoutTheHub) {
    const std::string hash = CIM_Subsystem::configurationHash(output->getContext());
    configuration("cfg-3", hash, "{}");
    const std::string ack = watcher.waitFor(configurationAckTopic());
    EXPECT_NE(ack.find(head("cfg-3", true) + ",\"config_hash\":\"" + hash + "\""), std::string::npos) << ack;
    EXPECT_TRUE(output->takeHubMessages().empty());
    EXPECT_EQ(output->getStateName(), "ready");
}

// The cloud's configurations keep their rule for keys the mode's document lacks: they are not
// refused, but nothing is taken of them, and the log names each.
TEST_F(MQTTCommands, KeysAConfigurationCarriesThatTheModeLacksAreNamedInItsAcknowledgementNotTaken) {
    const std::string hash = CIM_Subsystem::configurationHash(output->getContext());
    configuration("cfg-keys", hash, R"({"data_output":{"enable_http_post":true},"http_post_url":"http://x"})");
    const std::string ack = watcher.waitFor(configurationAckTopic());
    EXPECT_NE(ack.find(head("cfg-keys", true) +
                       R"x(,"not_taken":[{"field":"http_post_url","error":"not a setting of the configuration )x"
                       R"x(document (mode Expert)"},{"field":"data_output.enable_http_post","error":"not a setting )x"
                       R"x(of the configuration document (mode Expert)"}],"config_hash":")x" + hash + "\""),
              std::string::npos)
        << ack;
    EXPECT_TRUE(log.waitFor("MQTT: Configuration keys not taken (no such setting in the mode in force): "
                            "http_post_url, data_output.enable_http_post",
                            GLOBAL::WARNING));
    EXPECT_TRUE(output->takeHubMessages().empty());
}

TEST_F(MQTTCommands, OnlyTheVerdictOnItsOwnSubmissionFinishesARequest) {
    configuration("cfg-4", "stale", R"({"data_output":{"format":{},"reader_name":"mine"}})");
    const auto submitted = output->waitForHub(GLOBAL::CONTEXT_SUBMITTED);
    ASSERT_TRUE(submitted);
    // Someone else's context and someone else's error pass by.
    EXPECT_FALSE(output->claimSubmission(cloudContext()));
    auto other = cloudContext();
    output->update(other);
    output->update(std::make_shared<GLOBAL::ResponseError>("Reader mode error"));
    handledSoFar("cfg-4-other");
    EXPECT_TRUE(watcher.drain(configurationAckTopic(), 0).empty());
    EXPECT_EQ(output->getStateName(), "command received");

    output->hubAccepts(submitted);
    // The late acknowledgement names its own request, not the one that came in between.
    EXPECT_NE(watcher.waitFor(configurationAckTopic()).find(head("cfg-4", true)), std::string::npos);
    // Claimed once only.
    EXPECT_FALSE(output->claimSubmission(submitted));
}

TEST_F(MQTTCommands, ChangeOfOperatingModeKeepsTheNetworkAndPublishesTheCapabilitiesOnSuccess) {
    const auto network = output->getContext()->getNetworkSettings();
    command("mode-1", "CHANGE_OPERATING_MODE", R"({"mode":6})");
    const auto submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(output->waitForHub(GLOBAL::CONTEXT_SUBMITTED));
    ASSERT_TRUE(submitted);
    EXPECT_EQ(submitted->getOperationMode(), GLOBAL::TABLETOP);
    EXPECT_EQ(submitted->getNetworkSettings(), network);
    EXPECT_EQ(output->getPendingCommand(), 2);

    output->hubAccepts(submitted);
    EXPECT_NE(watcher.waitFor(ackTopic("change_operating_mode")).find(head("mode-1", true)), std::string::npos);
    EXPECT_NE(watcher.waitFor("nimbara/capabilities/" + uid), "");

    // Refused, the mode before comes back.
    command("mode-2", "CHANGE_OPERATING_MODE", R"({"mode":8})");
    const auto refused = output->waitForHub(GLOBAL::CONTEXT_SUBMITTED);
    ASSERT_TRUE(refused);
    output->hubRefuses(refused, "Reader mode error");
    const std::string ack = watcher.waitFor(ackTopic("change_operating_mode"));
    EXPECT_NE(ack.find(head("mode-2", false) + ",\"error_message\":\"Reader mode error\""), std::string::npos) << ack;
    EXPECT_EQ(output->getContext()->getOperationMode(), GLOBAL::TABLETOP);
}

TEST_F(MQTTCommands, APresetStartsFromDefaultsButKeepsNetworkLoginAndCloud) {
    auto mine = cloudContext();
    mine->getSystemSettings()->setLoginPassword("kept-digest");
    mine->getDataOutputSettings()->setReaderName("dock-7");
    mine->getNetworkSettings()->setNetworkHostname("dock-7-host");
    output->update(mine);
    ASSERT_TRUE(eventually([&] { return output->getContext()->getDataOutputSettings()->getReaderName() == "dock-7"; }));
    const auto network = output->getContext()->getNetworkSettings();

    command("preset-1", "UPLOAD_PRESET", R"({"configuration":{"data_output":{"format":{},"separator":";"}}})");
    const auto submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(output->waitForHub(GLOBAL::CONTEXT_SUBMITTED));
    ASSERT_TRUE(submitted);
    EXPECT_EQ(output->getPendingCommand(), 6);
    const auto defaults = GLOBAL::createContext(output->getCapabilities(), GLOBAL::EXPERT);
    EXPECT_EQ(submitted->getOperationMode(), GLOBAL::EXPERT);
    EXPECT_EQ(submitted->getDataOutputSettings()->getReaderName(), defaults->getDataOutputSettings()->getReaderName());
    // The network settings in force, copied: the preset is applied onto the copy.
    EXPECT_NE(submitted->getNetworkSettings(), network);
    EXPECT_EQ(submitted->getNetworkSettings()->getNetworkHostname(), "dock-7-host");
    EXPECT_EQ(submitted->getSystemSettings()->getLoginPassword(), "kept-digest");
    const auto cloud = submitted->getSystemSettings()->getNimbaraSettings();
    ASSERT_TRUE(cloud);
    EXPECT_TRUE(cloud->getEnableNimbara());

    output->hubAccepts(submitted);
    EXPECT_NE(watcher.waitFor(ackTopic("upload_preset")).find(head("preset-1", true)), std::string::npos);

    // A preset the hub refuses leaves the context as it was, its network settings included.
    const std::string hashBefore = CIM_Subsystem::configurationHash(output->getContext());
    command("preset-2", "UPLOAD_PRESET", R"({"configuration":{"network":{"hostname":"preset-host"}}})");
    const auto refused = output->waitForHub(GLOBAL::CONTEXT_SUBMITTED);
    ASSERT_TRUE(refused);
    output->hubRefuses(refused, "Reader mode error");
    const std::string ack = watcher.waitFor(ackTopic("upload_preset"));
    EXPECT_NE(ack.find(head("preset-2", false) + ",\"error_message\":\"Reader mode error\",\"config_hash\":\"" +
                       hashBefore + "\""),
              std::string::npos)
        << ack;
    EXPECT_TRUE(log.waitFor("MQTT: Preset not valid", GLOBAL::ERROR));
    EXPECT_EQ(output->getContext()->getNetworkSettings()->getNetworkHostname(), "dock-7-host");
}

TEST_F(MQTTCommands, RequestsForAnotherDeviceOrWithoutParametersAreRefused) {
    struct Case {
        std::string word;
        std::string params;
        std::string deviceUuid;
        std::string ackWord;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"REQUEST_CONFIGURATION", "{}", "ANOTHER-DEVICE", "request_configuration", "Request is not for this device"},
        {"CHANGE_OPERATING_MODE", R"({"mode":6})", "ANOTHER-DEVICE", "change_operating_mode",
         "Request is not for this device"},
        {"DELETE_DEVICE", "{}", "ANOTHER-DEVICE", "delete_device", "Request is not for this device"},
        {"CHANGE_OPERATING_MODE", "", "", "change_operating_mode", "Command has no parameters"},
        {"UPLOAD_PRESET", "", "", "upload_preset", "Command has no parameters"},
        {"UPGRADE", "", "", "upgrade", "Command has no parameters"},
        {"UPGRADE", "[1,2]", "", "upgrade", "Command has no parameters"},
        {"RENEW_CERT", "", "", "renew_cert", "Command has no parameters"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word + " " + c.params + " " + c.deviceUuid);
        const std::string id = "r-" + std::to_string(++n);
        command(id, c.word, c.params, c.deviceUuid);
        const std::string ack = watcher.waitFor(ackTopic(c.ackWord));
        EXPECT_NE(ack.find(head(id, false) + ",\"error_message\":\"" + c.error + "\""), std::string::npos) << ack;
        handledSoFar(id + "-done");
        EXPECT_TRUE(output->takeHubMessages().empty());
        EXPECT_EQ(output->getStateName(), "ready");
        EXPECT_EQ(output->getPendingCommand(), -1);
    }

    const std::string hashBefore = CIM_Subsystem::configurationHash(output->getContext());
    configuration("r-cfg", "stale", R"({"data_output":{"format":{},"reader_name":"not-mine"}})", "ANOTHER-DEVICE");
    const std::string ack = watcher.waitFor(configurationAckTopic());
    EXPECT_NE(ack.find(head("r-cfg", false) + ",\"error_message\":\"Request is not for this device\""),
              std::string::npos)
        << ack;
    EXPECT_EQ(CIM_Subsystem::configurationHash(output->getContext()), hashBefore);
    EXPECT_TRUE(output->takeHubMessages().empty());
}

// The mosquitto_pub lines of docs/cloud.md, as a user copies them (the device UID in
// $DEVICE): each command and configuration there is answered with success. The start
// command belongs to provisioning and is left to its own tests.
TEST_F(MQTTCommands, TheDocumentedMessagesWorkAsWritten) {
    std::ifstream in(std::string(TAVELIN_TEST_DATA_DIR) + "/../../docs/cloud.md");
    ASSERT_TRUE(in.good());
    const auto withDevice = [&](std::string text) {
        for (const std::string variable : {"'$DEVICE'", "$DEVICE"}) {
            for (std::size_t at; (at = text.find(variable)) != std::string::npos;) text.replace(at, variable.size(), uid);
        }
        return text;
    };
    std::string line, topic;
    int published = 0;
    while (std::getline(in, line)) {
        const std::size_t t = line.find("mosquitto_pub ");
        if (t != std::string::npos) {
            const std::size_t open = line.find("-t \"");
            ASSERT_NE(open, std::string::npos) << line;
            topic = withDevice(line.substr(open + 4, line.find('"', open + 4) - open - 4));
            if (line.find(" -m '") == std::string::npos) continue;  // on the next line
        }
        const std::size_t m = line.find("-m '");
        if (topic.empty() || m == std::string::npos) continue;
        const std::string payload = withDevice(line.substr(m + 4, line.rfind('\'') - m - 4));
        const std::string thisTopic = topic;
        topic.clear();
        if (thisTopic.size() > 6 && thisTopic.compare(thisTopic.size() - 6, 6, "/start") == 0) continue;
        SCOPED_TRACE(thisTopic + " " + payload);
        const std::smatch found = [&] {
            std::smatch match;
            std::regex_search(payload, match, std::regex("\"message_id\":\"([^\"]+)\""));
            return match;
        }();
        ASSERT_FALSE(found.empty());
        const std::string id = found[1];
        publish(thisTopic, payload);
        ++published;
        std::string ack;
        if (thisTopic.find("/configuration") != std::string::npos) {
            const auto submitted = output->waitForHub(GLOBAL::CONTEXT_SUBMITTED);
            ASSERT_TRUE(submitted);
            output->hubAccepts(submitted);
            ack = watcher.waitFor(configurationAckTopic());
        } else {
            const std::string word = thisTopic.substr(thisTopic.rfind('/') + 1);
            ack = watcher.waitFor(ackTopic(word));
        }
        EXPECT_NE(ack.find(head(id, true)), std::string::npos) << ack;
    }
    EXPECT_GE(published, 2);
}

// A command the device cannot read is answered under its topic's word, success false
// with why, when it carries a message_id, and logged either way at the default level.
TEST_F(MQTTCommands, CommandsOfTheWrongShapeAreAnsweredWithWhyAndLogged) {
    struct Case {
        const char* topicWord;
        std::string body;  // the members after device_uuid (and message_id when `id`)
        bool id;
        const char* why;
    };
    const Case cases[] = {
        {"request_configuration", R"("command":"REQUEST_CONFIGURATION")", true, "is not an object"},
        {"request_configuration", R"("name":"REQUEST_CONFIGURATION")", true, "no \\\"command\\\" object"},
        {"request_configuration", R"("command":{"params":{}})", true, "has no \\\"name\\\" text"},
        {"fly", R"("command":{"name":"FLY"})", true, "unknown command name \\\"FLY\\\""},
        {"request_configuration", R"("command":"REQUEST_CONFIGURATION")", false, "is not an object"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "shape-" + std::to_string(++n);
        SCOPED_TRACE(id + " " + c.body);
        const int logged = log.count("MQTT: Command refused: ", GLOBAL::WARNING);
        publish("tavelin/" + uid + "/command/" + c.topicWord,
                R"({"device_uuid":")" + uid + "\"," + (c.id ? R"("message_id":")" + id + "\"," : std::string()) +
                    c.body + "}");
        if (c.id) {
            const std::string ack = watcher.waitFor(ackTopic(c.topicWord));
            EXPECT_NE(ack.find(head(id, false) + ",\"error_message\":\""), std::string::npos) << ack;
            EXPECT_NE(ack.find(c.why), std::string::npos) << ack;
        }
        EXPECT_TRUE(log.waitFor("MQTT: Command refused: ", GLOBAL::WARNING, 10000, logged + 1));
        handledSoFar(id + "-done");
        EXPECT_TRUE(watcher.drain(ackTopic(c.topicWord), 0).empty());
        EXPECT_TRUE(output->takeHubMessages().empty());
        EXPECT_EQ(output->getStateName(), "ready");
    }
}

TEST_F(MQTTCommands, MalformedPayloadsAreLoggedAndTheOutputGoesOn) {
    const std::string configurationTopic = "tavelin/" + uid + "/configuration";
    const std::string commandTopic = "tavelin/" + uid + "/command/REBOOT";
    publish(configurationTopic, "not json at all");
    EXPECT_TRUE(log.waitFor("MQTT: Message is no JSON object on " + configurationTopic, GLOBAL::WARNING, 10000));
    publish(commandTopic, "[\"REBOOT\"]");
    EXPECT_TRUE(log.waitFor("MQTT: Message is no JSON object on " + commandTopic, GLOBAL::WARNING, 10000));
    publish(commandTopic, std::string(2u << 20, '{'));
    EXPECT_TRUE(log.waitFor("MQTT: Message too large on " + commandTopic, GLOBAL::WARNING, 10000));
    // Members of the wrong types: no command word, so nothing is done.
    publish(commandTopic, R"({"device_uuid":7,"message_id":[],"command":{"name":4,"params":"x"}})");
    // A configuration member that is no object changes nothing.
    const std::string hash = CIM_Subsystem::configurationHash(output->getContext());
    publish(configurationTopic, R"({"device_uuid":")" + uid + R"(","old_config_hash":")" + hash +
                                    R"(","message_id":"typed","configuration":[1]})");
    EXPECT_NE(watcher.waitFor(configurationAckTopic()).find(head("typed", true)), std::string::npos);

    handledSoFar("after-bad");
    EXPECT_TRUE(output->takeHubMessages().empty());
    EXPECT_EQ(output->getStateName(), "ready");
}

// JSON nested deeper than any document the cloud sends (10^2, 10^4, 5*10^5 and 10^6
// levels, the last beyond the size limit) on every topic the device subscribes to is
// refused like malformed text, and the device goes on handling requests.
TEST_F(MQTTCommands, DeeplyNestedPayloadsAreRefusedOnEveryTopicAndTheOutputGoesOn) {
    const std::vector<std::string> topics{"tavelin/" + uid + "/configuration", "tavelin/" + uid + "/command/REBOOT",
                                          "tavelin/" + uid + "/command/REQUEST_CAPABILITIES",
                                          "tavelin/" + uid + "/command/UPLOAD_PRESET"};
    for (const std::string& topic : topics) {
        int malformed = 0;
        int tooLarge = 0;
        for (const std::size_t depth : {std::size_t{100}, std::size_t{10000}, std::size_t{500000},
                                        std::size_t{1000000}}) {
            SCOPED_TRACE(topic + " depth " + std::to_string(depth));
            // A valid document but for its depth: an object whose member nests the rest.
            const std::string payload = R"({"device_uuid":")" + uid + R"(","message_id":"deep","command":)" +
                                        std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
            publish(topic, payload);
            if (payload.size() > (1u << 20)) {
                ++tooLarge;
                EXPECT_TRUE(log.waitFor("MQTT: Message too large on " + topic, GLOBAL::WARNING, 10000, tooLarge));
            } else {
                ++malformed;
                EXPECT_TRUE(
                    log.waitFor("MQTT: Message is no JSON object on " + topic, GLOBAL::WARNING, 10000, malformed));
            }
        }
    }
    handledSoFar("after-deep");
    EXPECT_TRUE(output->takeHubMessages().empty());
    EXPECT_EQ(output->getStateName(), "ready");
}

// DELETE_DEVICE waits for the hub like every change: refused, it is answered so and deletes
// nothing; applied, the cloud switched off comes into force with the deletion: the
// acknowledgement, the identity deleted and the link left, in that order (the cloud, which
// asked, gets no delete event).
TEST_F(MQTTCommands, DeleteDeviceIsAnsweredAndCarriedOutOnlyWithTheCloudSwitchedOffInForce) {
    command("del-0", "DELETE_DEVICE", "{}");
    const auto refused = std::dynamic_pointer_cast<INTERFACES::IContext>(output->waitForHub(GLOBAL::CONTEXT_SUBMITTED));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->getSystemSettings()->getNimbaraSettings()->getEnableNimbara());
    EXPECT_TRUE(watcher.drain(ackTopic("delete_device"), 0).empty()) << "answered before the verdict";
    output->expectDeletion(refused);
    output->hubRefuses(refused, "Reader not connected");
    output->finishDeletion(false);
    const std::string refusal = watcher.waitFor(ackTopic("delete_device"));
    EXPECT_NE(refusal.find(head("del-0", false) + ",\"error_message\":\"Reader not connected\""), std::string::npos)
        << refusal;
    EXPECT_TRUE(eventually([&] { return output->getStateName() == "ready"; }));
    EXPECT_TRUE(GLOBAL::fileExists(device.file("client.crt")));

    command("del-1", "DELETE_DEVICE", "{}");
    const auto stored = std::dynamic_pointer_cast<INTERFACES::IContext>(output->waitForHub(GLOBAL::CONTEXT_SUBMITTED));
    ASSERT_TRUE(stored);
    output->expectDeletion(stored);
    output->hubAccepts(stored);
    output->finishDeletion(true);
    const auto order = watcher.sequence({ackTopic("delete_device"), "nimbara/events/deleteDevice/",
                                         "nimbara/events/disconnect/"},
                                        2, 10000);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_NE(order[0].second.find(head("del-1", true)), std::string::npos) << order[0].second;
    EXPECT_EQ(order[1].first.rfind("nimbara/events/disconnect/", 0), 0u);
    EXPECT_TRUE(eventually([&] { return output->getStateName() == "init"; }, 10000));
    EXPECT_FALSE(GLOBAL::fileExists(device.file("client.crt")));
    EXPECT_TRUE(watcher.drain(ackTopic("delete_device"), 0).empty()) << "a second answer";
}

// A hub that never gives its verdict: the request fails after a bounded wait, once. A
// submission still in the hub's queue is withdrawn when verdictWait runs out; one the hub
// has in hand is waited for inHandWait more, since the hub carries it out whole.
class MQTTVerdictWait : public MQTTCommands {
protected:
    std::chrono::milliseconds verdictWait() const override { return std::chrono::milliseconds(1500); }
    std::chrono::milliseconds inHandWait() const override { return std::chrono::milliseconds(1500); }
};

TEST_F(MQTTVerdictWait, ARequestWithoutVerdictFailsOnceAfterTheWaitAndALateVerdictIsDropped) {
    struct Case {
        const char* name;
        bool configuration;  // else a change of the operating mode
        bool claimed;        // the hub took it before the wait ran out
        const char* error;
    };
    const Case cases[] = {
        {"configuration left in the hub's queue", true, false, CIM_Subsystem::MQTTOutput::kNoVerdictWithdrawn},
        {"configuration in the manager's hands", true, true, CIM_Subsystem::MQTTOutput::kNoVerdictInHand},
        {"mode change left in the hub's queue", false, false, CIM_Subsystem::MQTTOutput::kNoVerdictWithdrawn},
        {"mode change in the manager's hands", false, true, CIM_Subsystem::MQTTOutput::kNoVerdictInHand},
    };
    int n = 0;
    int inHand = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "wait-" + std::to_string(++n);
        const int modeBefore = output->getContext()->getOperationMode();
        const std::string hashBefore = CIM_Subsystem::configurationHash(output->getContext());
        const auto asked = std::chrono::steady_clock::now();
        if (c.configuration) {
            configuration(id, "stale", R"({"data_output":{"format":{},"reader_name":"never-answered"}})");
        } else {
            command(id, "CHANGE_OPERATING_MODE", modeBefore == 6 ? R"({"mode":8})" : R"({"mode":6})");
        }
        const auto submitted = output->waitForHub(GLOBAL::CONTEXT_SUBMITTED);
        ASSERT_TRUE(submitted);
        if (c.claimed) {
            ASSERT_TRUE(output->claimSubmission(submitted));
            ++inHand;
        }

        const std::string topic = c.configuration ? configurationAckTopic() : ackTopic("change_operating_mode");
        const std::string ack = watcher.waitFor(topic, 15000);
        const auto waited = c.claimed ? verdictWait() + inHandWait() : verdictWait();
        EXPECT_GE(std::chrono::steady_clock::now() - asked, waited) << "answered before the wait ran out";
        EXPECT_NE(ack.find(head(id, false) + ",\"error_message\":\"" + c.error + "\""), std::string::npos) << ack;
        if (c.claimed) {
            EXPECT_TRUE(log.waitFor("MQTT: No verdict on the request within 1500 ms: the reader manager is applying it",
                                    GLOBAL::WARNING, 3000, inHand));
            EXPECT_TRUE(log.waitFor("MQTT: No verdict on the request within 1500 ms and 1500 ms more", GLOBAL::ERROR,
                                    3000, inHand));
        } else {
            EXPECT_TRUE(log.waitFor("MQTT: No verdict on the request within 1500 ms: withdrawn", GLOBAL::ERROR, 3000,
                                    n - inHand));
        }
        // The control thread finishes the request just after publishing its acknowledgement.
        EXPECT_TRUE(eventually([&] { return output->getStateName() == "ready"; }));
        EXPECT_TRUE(eventually([&] { return output->getPendingCommand() == -1; }));
        EXPECT_EQ(output->getPendingConfiguration(), -1);
        EXPECT_EQ(output->getContext()->getOperationMode(), modeBefore);
        EXPECT_EQ(CIM_Subsystem::configurationHash(output->getContext()), hashBefore);

        // The hub comes to it late: a withdrawn submission is not the cloud's to apply, and
        // a late verdict is not a second answer.
        if (!c.claimed) {
            EXPECT_EQ(output->claim(submitted), CIM_Subsystem::MQTTOutput::Claim::Withdrawn);
            EXPECT_EQ(output->claim(submitted), CIM_Subsystem::MQTTOutput::Claim::NotOurs);
        }
        output->answerSubmission(submitted, true, "");
        handledSoFar(id + "-done");
        EXPECT_TRUE(watcher.drain(topic, 0).empty()) << "a second acknowledgement";
        EXPECT_EQ(output->getStateName(), "ready");
    }
}

// The hub has the request's submission in hand when verdictWait runs out: the request waits
// on, and its one answer is the hub's verdict, which says what became of the change.
class MQTTVerdictInHand : public MQTTCommands {
protected:
    std::chrono::milliseconds verdictWait() const override { return std::chrono::milliseconds(1500); }
    std::chrono::milliseconds inHandWait() const override { return std::chrono::milliseconds(test_support::kHangBoundMs); }
};

TEST_F(MQTTVerdictInHand, ARequestInTheHubsHandsIsAnsweredByItsVerdict) {
    for (const bool applied : {true, false}) {
        SCOPED_TRACE(applied ? "applied" : "refused");
        const std::string id = applied ? "in-hand-applied" : "in-hand-refused";
        const std::string name = applied ? "late-but-applied" : "late-and-refused";
        configuration(id, "stale", R"({"data_output":{"format":{},"reader_name":")" + name + R"("}})");
        const auto submitted = output->waitForHub(GLOBAL::CONTEXT_SUBMITTED);
        ASSERT_TRUE(submitted);
        ASSERT_TRUE(output->claimSubmission(submitted));
        ASSERT_TRUE(log.waitFor("MQTT: No verdict on the request within 1500 ms: the reader manager is applying it",
                                GLOBAL::WARNING, test_support::kHangBoundMs, applied ? 1 : 2));
        EXPECT_TRUE(watcher.drain(configurationAckTopic(), 0).empty()) << "answered before the verdict";
        EXPECT_EQ(output->getPendingConfiguration(), GLOBAL::MQTT_CONFIG);
        // The hub, done: an applied change comes back as the context in force before the verdict.
        if (applied) {
            auto inForce = std::dynamic_pointer_cast<INTERFACES::IContext>(submitted)->clone();
            inForce->setType(GLOBAL::CONTEXT);
            output->update(inForce);
        }
        output->answerSubmission(submitted, applied, applied ? "" : "Reader mode error");
        const std::string ack = watcher.waitFor(configurationAckTopic(), 15000);
        EXPECT_NE(ack.find(head(id, applied)), std::string::npos) << ack;
        EXPECT_TRUE(eventually([&] { return output->getStateName() == "ready"; }));
        EXPECT_EQ(output->getPendingConfiguration(), -1);
        EXPECT_EQ(output->getContext()->getDataOutputSettings()->getReaderName() == name, applied);
    }
    log.settle();
    EXPECT_EQ(log.count("MQTT: No verdict on the request within 1500 ms and"), 0);
}

}  // namespace
