// The output hub and the cloud output: each cloud request is finished by the verdict on
// its own submission.

#include "tests/outputs/HubFixture.h"

namespace {

using namespace hub_test;

// A pending cloud configuration is finished by the hub's verdict on the context the cloud
// output submitted, never by the answer to a browser's submission that came by meanwhile.
TEST_F(HubFixture, ACloudRequestIsFinishedOnlyByTheVerdictOnItsOwnSubmission) {
    LogRecorder log;
    // The cloud output addresses the hub by class; here the hub is the recording one.
    struct HubRole {
        HubRole() {
            INTERFACES::registerReceiverClass(INTERFACES::Receiver::OutputHub, INTERFACES::typeHash<RecordingHub>());
        }
        ~HubRole() {
            INTERFACES::registerReceiverClass(INTERFACES::Receiver::OutputHub,
                                              INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>());
        }
    } hubRole;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool managerHolding = false;
    bool released = false;
    // The manager applies what it is given and answers with it, as the real one does; the
    // first answer waits until the test lets it go.
    manager.setAnswer([&](const std::shared_ptr<GLOBAL::Object>& applied) {
        {
            std::unique_lock<std::mutex> lock(gateMutex);
            managerHolding = true;
            gateChanged.notify_all();
            gateChanged.wait(lock, [&] { return released; });
        }
        hub.update(applied);
            hub.update(std::make_shared<GLOBAL::ResponseStoreStatus>(true));
    });
    // Whatever ends the test, the held answer is let go and forgotten before the gate goes.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            released = true;
        }
        gateChanged.notify_all();
        manager.setAnswer(nullptr);
    }};
    hub.update(readerCapabilities());
    hub.update(context(true, true, true, true));
    settle();
    auto* cloud = hub.getMQTTOutput();
    auto* web = hub.getWebApi();
    ASSERT_TRUE(eventually([&] { return cloud->getContext() && web->getContext(); }));

    // The browser's change is accepted and held at the manager ...
    auto fromBrowser = context(true, true, true, true);
    fromBrowser->getDataOutputSettings()->setReaderName("browser");
    fromBrowser->getSystemSettings()->setTcpPort(14150);
    // On a thread of its own, as a handler thread of the web server sends it: it waits for
    // its verdict while the manager holds it.
    auto browser = std::async(std::launch::async, [&] { return web->submitContext(fromBrowser, web->getContext(), true); });
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return managerHolding; }));
    }
    // ... while the cloud sends a configuration that the checker refuses.
    const auto refused = std::make_shared<CIM_Subsystem::MQTTConfigMessage>(
        R"({"device_uuid":")" + cloud->getDeviceUid() +
        R"(","message_id":"cloud-1","old_config_hash":"stale","configuration":{"system":{"tcpip":{"port":80}}}})");
    cloud->setStateCommandReceived();
    cloud->handleConfiguration(refused);
    ASSERT_EQ(cloud->getPendingConfiguration(), GLOBAL::MQTT_CONFIG);
    // What the cloud shows stays what is in force until the hub puts a change in force.
    EXPECT_NE(cloud->getContext()->getSystemSettings()->getTcpPort(), 80);
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        released = true;
    }
    gateChanged.notify_all();

    EXPECT_EQ(browser.get().outcome, WEB_Subsystem::SubmissionVerdict::Outcome::Accepted);
    // The browser's answer passes the cloud by; the refusal of its own submission fails it
    // and puts back the context in force, which is the browser's by then.
    EXPECT_TRUE(log.waitFor("MQTT: Can not apply context", GLOBAL::ERROR, 10000));
    EXPECT_TRUE(eventually([&] { return cloud->getStateName() == "ready"; }, 10000));
    EXPECT_EQ(cloud->getPendingConfiguration(), -1);
    EXPECT_EQ(cloud->getContext()->getSystemSettings()->getTcpPort(), 14150);
    EXPECT_EQ(cloud->getContext()->getDataOutputSettings()->getReaderName(), "browser");
    EXPECT_EQ(hub.getContext()->getDataOutputSettings()->getReaderName(), "browser");

    // A configuration the hub accepts is finished by the manager's answer to it.
    const auto accepted = std::make_shared<CIM_Subsystem::MQTTConfigMessage>(
        R"({"device_uuid":")" + cloud->getDeviceUid() +
        R"(","message_id":"cloud-2","old_config_hash":"stale","configuration":{"data_output":{"format":{},"reader_name":"cloud"}}})");
    cloud->setStateCommandReceived();
    cloud->handleConfiguration(accepted);
    EXPECT_TRUE(eventually([&] { return cloud->getStateName() == "ready"; }, 10000));
    EXPECT_EQ(cloud->getPendingConfiguration(), -1);
    EXPECT_EQ(hub.getContext()->getDataOutputSettings()->getReaderName(), "cloud");
    EXPECT_EQ(cloud->getContext()->getDataOutputSettings()->getReaderName(), "cloud");
    EXPECT_EQ(log.count("MQTT: Can not apply context", GLOBAL::ERROR), 1);
}

// The cloud addresses the hub by class; in these tests the hub is the recording one.
struct RecordingHubRole {
    RecordingHubRole() {
        INTERFACES::registerReceiverClass(INTERFACES::Receiver::OutputHub, INTERFACES::typeHash<RecordingHub>());
    }
    ~RecordingHubRole() {
        INTERFACES::registerReceiverClass(INTERFACES::Receiver::OutputHub,
                                          INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>());
    }
};

// A cloud configuration that changes the network section alone is a change: it goes to the
// hub, is applied, and only then acknowledged.
TEST_F(HubFixture, ACloudConfigurationOfTheNetworkAloneIsAppliedBeforeItIsAcknowledged) {
    LogRecorder log;
    RecordingHubRole hubRole;
    manager.setAnswer([&](const std::shared_ptr<GLOBAL::Object>& applied) {
        hub.update(applied);
        hub.update(std::make_shared<GLOBAL::ResponseStoreStatus>(true));
    });
    struct Cleanup {
        RecordingManager& manager;
        ~Cleanup() { manager.setAnswer(nullptr); }
    } cleanup{manager};
    hub.update(readerCapabilities());
    auto inForce = context(true, true, true, true);
    inForce->getSystemSettings()->setTcpPort(14150);
    hub.update(inForce);
    settle();
    auto* cloud = hub.getMQTTOutput();
    ASSERT_TRUE(eventually([&] { return cloud->getContext() != nullptr; }));
    const std::string hashInForce = CIM_Subsystem::configurationHash(cloud->getContext());
    const auto change = std::make_shared<CIM_Subsystem::MQTTConfigMessage>(
        R"({"device_uuid":")" + cloud->getDeviceUid() + R"(","message_id":"net-1","old_config_hash":")" +
        hashInForce + R"(","configuration":{"network":{"hostname":"dock-7"}}})");
    cloud->setStateCommandReceived();
    cloud->handleConfiguration(change);
    EXPECT_TRUE(eventually([&] { return cloud->getStateName() == "ready"; }, 10000));
    EXPECT_EQ(cloud->getPendingConfiguration(), -1);
    EXPECT_EQ(hub.getContext()->getNetworkSettings()->getNetworkHostname(), "dock-7");
    EXPECT_EQ(cloud->getContext()->getNetworkSettings()->getNetworkHostname(), "dock-7");
    EXPECT_NE(CIM_Subsystem::configurationHash(cloud->getContext()), hashInForce);
    log.settle();
    EXPECT_EQ(log.count("MQTT: Can not apply context"), 0);
}

// Every cloud submission gets its verdict, also when no reader can take it: before the
// reader has reported, and when the manager drops it (it answers with the context that was
// in force).
TEST_F(HubFixture, ACloudSubmissionThatNoReaderCanTakeFailsInsteadOfWaiting) {
    LogRecorder log;
    RecordingHubRole hubRole;
    struct Cleanup {
        RecordingManager& manager;
        ~Cleanup() { manager.setAnswer(nullptr); }
    } cleanup{manager};
    const auto requestReaderName = [&](const std::string& name) {
        auto* cloud = hub.getMQTTOutput();
        const auto change = std::make_shared<CIM_Subsystem::MQTTConfigMessage>(
            R"({"device_uuid":")" + cloud->getDeviceUid() +
            R"(","message_id":"dropped","old_config_hash":"stale","configuration":{"data_output":{"format":{},"reader_name":")" +
            name + R"("}}})");
        cloud->setStateCommandReceived();
        cloud->handleConfiguration(change);
    };
    // A context whose every setting passes the checks.
    const auto checkable = [] {
        auto c = context(true, true, true, true);
        c->getSystemSettings()->setTcpPort(14150);
        return c;
    };

    // The reader has not reported: no capabilities to check the submission against.
    hub.update(checkable());
    settle();
    auto* cloud = hub.getMQTTOutput();
    ASSERT_TRUE(eventually([&] { return cloud->getContext() != nullptr; }));
    requestReaderName("early");
    EXPECT_TRUE(log.waitFor("MQTT: Can not apply context", GLOBAL::ERROR, 10000));
    EXPECT_TRUE(eventually([&] { return cloud->getStateName() == "ready"; }, 10000));
    EXPECT_EQ(cloud->getPendingConfiguration(), -1);
    EXPECT_NE(cloud->getContext()->getDataOutputSettings()->getReaderName(), "early");

    // The reader reports; the manager then drops the accepted submission and puts the
    // context in force back, as it does when the reader is not connected.
    hub.update(readerCapabilities());
    settle();
    const auto inForce = hub.getContext();
    manager.setAnswer([&](const std::shared_ptr<GLOBAL::Object>&) { hub.update(inForce); });
    manager.sayOnApply(GLOBAL::ConfigurationVerdict::Result::NotInForce);
    requestReaderName("dropped");
    EXPECT_TRUE(log.waitFor("MQTT: Can not apply context", GLOBAL::ERROR, 10000, 2));
    EXPECT_TRUE(eventually([&] { return cloud->getStateName() == "ready"; }, 10000));
    EXPECT_EQ(cloud->getPendingConfiguration(), -1);
    EXPECT_EQ(hub.getContext(), inForce);
    EXPECT_NE(cloud->getContext()->getDataOutputSettings()->getReaderName(), "dropped");

    // A manager that takes the context and never answers (it dropped it without a word):
    // the request fails at once, long before the cloud's own wait for a verdict runs out.
    manager.setAnswer(nullptr);
    const auto asked = std::chrono::steady_clock::now();
    requestReaderName("unanswered");
    EXPECT_TRUE(log.waitFor("MQTT: Can not apply context", GLOBAL::ERROR, 10000, 3));
    EXPECT_TRUE(eventually([&] { return cloud->getStateName() == "ready"; }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, CIM_Subsystem::MQTTOutput::Endpoints().verdictWait);
    EXPECT_EQ(cloud->getPendingConfiguration(), -1);
    EXPECT_NE(cloud->getContext()->getDataOutputSettings()->getReaderName(), "unanswered");
    log.settle();
    EXPECT_EQ(log.count("MQTT: No verdict on the request"), 0);
}

}  // namespace
