#include <gtest/gtest.h>

#include <future>

#include "web/WEB_Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "cloud/MQTTConfigMessage.h"
#include "cloud/MQTTLogMessage.h"
#include "cloud/ConfigurationSnapshot.h"
#include "cloud/MQTTOutput.h"
#include "core/CommandString.h"
#include "core/Receivers.h"
#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/CommandsRORA.h"
#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "manager/RORA_Dispatcher.h"
#include "outputs/CIM_Dispatcher.h"
#include "outputs/FTP_Dispatcher.h"
#include "outputs/Liveread.h"
#include "outputs/POST_Dispatcher.h"
#include "outputs/RawTCPOutput.h"
#include "outputs/WSServer_Dispatcher.h"
#include "outputs/Websocket_Dispatcher.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/FTPOutputSettings.h"
#include "settings/NimbaraSystemSettings.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/outputs/WebsocketPeer.h"
#include "tests/support/LogRecorder.h"

namespace {

using outputs_test::TcpClient;
using outputs_test::TestContext;
using outputs_test::eventually;

using outputs_test::isLinkReport;

struct Kind : GLOBAL::Object {
    explicit Kind(int kind) : kind(kind) {}
    int getType() const override { return kind; }
    int kind;
};

// Everything an observer received, in order.
class Received {
public:
    void add(const std::shared_ptr<GLOBAL::Object>& message) {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(message);
    }
    std::vector<std::shared_ptr<GLOBAL::Object>> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<GLOBAL::Object>> out;
        out.swap(messages);
        return out;
    }
    void remove(const std::shared_ptr<GLOBAL::Object>& message) {
        std::lock_guard<std::mutex> lock(mutex);
        messages.erase(std::remove(messages.begin(), messages.end(), message), messages.end());
    }
    std::vector<std::shared_ptr<GLOBAL::Object>> peek() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<GLOBAL::Object>> messages;
};

// The reader manager, recording instead of acting.
class RecordingManager : public RORA_Subsystem::RORA_Dispatcher {
public:
    RecordingManager() : RORA_Dispatcher("127.0.0.1") {}
    void update(const std::shared_ptr<GLOBAL::Object>& incoming) override {
        // The hub hands a change over as the command to apply it: recorded as its context.
        const auto change = std::dynamic_pointer_cast<GLOBAL::CommandApplyChange>(incoming);
        const std::shared_ptr<GLOBAL::Object> message = change ? change->getContext() : incoming;
        if (!isLinkReport(*message)) received.add(message);
        if (message->getType() == GLOBAL::CONTEXT) {
            // Called under the lock, so clearing the answer waits for a call in progress.
            std::lock_guard<std::mutex> lock(answerMutex);
            if (answer) answer(message);
        }
    }
    // When set, plays the real manager's answer to an accepted context; cleared with nullptr
    // before what the answer refers to goes.
    void setAnswer(std::function<void(const std::shared_ptr<GLOBAL::Object>&)> play) {
        std::lock_guard<std::mutex> lock(answerMutex);
        answer = std::move(play);
    }
    Received received;

private:
    std::mutex answerMutex;
    std::function<void(const std::shared_ptr<GLOBAL::Object>&)> answer;
};

// Any other observer of the hub (the web API, the live-read stream, ...).
class Bystander : public INTERFACES::IObserver {
public:
    void update(const std::shared_ptr<GLOBAL::Object>& message) override { received.add(message); }
    Received received;
};

// The hub, recording every send with its kind, the class it names and its directedness.
// The manager's class hash is mapped to the recording stand-in's before delivery.
class RecordingHub : public CIM_Subsystem::CIM_Dispatcher {
public:
    // The command thread and the modules' own threads call the overrides below; they must
    // end before this part goes.
    ~RecordingHub() override {
        stopCommandThread();
        stopModules();
    }
    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t target, bool directed) override {
        static const std::map<std::size_t, std::string> names = {
            {INTERFACES::typeHash<RORA_Subsystem::RORA_Dispatcher>(), "manager"},
            {INTERFACES::typeHash<CIM_Subsystem::MQTTOutput>(), "cloud"},
            {INTERFACES::typeHash<WEB_Subsystem::WEB_Dispatcher>(), "web"},
            {0, "all"},
        };
        const auto it = names.find(target);
        const std::string name = it == names.end() ? "?" : it->second;
        if (!isLinkReport(*message)) {
            std::lock_guard<std::mutex> lock(mutex);
            sends.push_back(std::to_string(message->getType()) + (directed ? " to " : " to all but ") + name);
        }
        if (target == INTERFACES::typeHash<RORA_Subsystem::RORA_Dispatcher>()) {
            target = INTERFACES::typeHash<RecordingManager>();
        }
        CIM_Dispatcher::notify(message, target, directed);
    }
    std::vector<std::string> takeSends() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(sends);
        return out;
    }
    std::vector<std::string> peekSends() {
        std::lock_guard<std::mutex> lock(mutex);
        return sends;
    }
    bool observes(INTERFACES::IObserver* observer) const {
        const auto list = getObservers();
        return std::find(list.begin(), list.end(), observer) != list.end();
    }

private:
    std::mutex mutex;
    std::vector<std::string> sends;
};

struct HubFixture : ::testing::Test {
    RecordingHub hub;
    RecordingManager manager;
    Bystander bystander;

    void SetUp() override {
        hub.attach(&bystander);
        hub.attach(&manager);
    }
    void TearDown() override {
        // Every context makes the HTTP POST output queue its link reports for the command
        // thread; let it finish them before the recording hub goes away under it.
        settle();
        hub.detach(&manager);
        hub.detach(&bystander);
    }

    // Waits until the command thread has handled everything queued before: a manager
    // command queued behind it must arrive. Returns the sends made before that marker.
    std::vector<std::string> settle() {
        auto marker = std::make_shared<Kind>(GLOBAL::COMMAND_RORA);
        hub.update(marker);
        EXPECT_TRUE(eventually([&] {
            for (const auto& m : manager.received.peek())
                if (m == marker) return true;
            return false;
        }));
        auto sends = hub.takeSends();
        EXPECT_FALSE(sends.empty());
        if (!sends.empty()) sends.pop_back();
        manager.received.remove(marker);
        return sends;
    }

    static std::shared_ptr<TestContext> context(bool rawSocket, bool rawPrint, bool cloudPart = false,
                                                bool cloudEnabled = false) {
        auto c = std::make_shared<TestContext>();
        c->getSystemSettings()->setEnabledRawTcpSocket(rawSocket);
        c->getSystemSettings()->setTcpPort(0);
        c->getSystemSettings()->setEnabledSerialPort(false);
        c->getDataOutputSettings()->setEnableRawTcpEpcPrint(rawPrint);
        if (cloudPart) {
            auto cloud = std::make_shared<GLOBAL::NimbaraSystemSettings>();
            cloud->setEnableNimbara(cloudEnabled);
            c->getSystemSettings()->setNimbaraSettings(cloud);
        }
        return c;
    }
    static std::shared_ptr<GLOBAL::ContextCapabilities> readerCapabilities() {
        auto capabilities = GLOBAL::makeCapabilities();
        capabilities->setSimulatedDefaults();
        return capabilities;
    }
};

TEST_F(HubFixture, RoutesEachKindAsItsTableSays) {
    struct Case {
        int kind;
        std::vector<std::string> sends;
        bool managerGetsIt;
        bool bystanderGetsIt;
    };
    const std::vector<Case> cases = {
        {8, {"8 to all but manager"}, false, true},
        {9, {"9 to manager"}, true, false},
        {10, {"10 to manager"}, true, false},
        {11, {}, false, false},
        {12, {"12 to all but manager"}, false, true},
        {13, {"13 to all but manager"}, false, true},
        {14, {"14 to all but manager"}, false, true},
        {15, {"15 to all but manager"}, false, true},
        {16, {"16 to all but manager"}, false, true},
        {17, {"17 to all but manager"}, false, true},
        {18, {"18 to cloud"}, false, false},
        {20, {}, false, false},
        {24, {}, false, false},
        {28, {}, false, false},
        {30, {}, false, false},
        {31, {"31 to cloud"}, false, false},
        {32, {"32 to cloud"}, false, false},
        {33, {}, false, false},
        // Through the command thread.
        {4, {"4 to manager"}, true, false},
        {5, {"5 to manager"}, true, false},
        {6, {"6 to manager"}, true, false},
        {7, {"7 to manager"}, true, false},
        {29, {"29 to cloud"}, false, false},
        {19, {"19 to web"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto message = std::make_shared<Kind>(c.kind);
        hub.update(message);
        EXPECT_EQ(settle(), c.sends);
        const auto toManager = manager.received.take();
        EXPECT_EQ(toManager.size() == 1 && toManager[0] == message, c.managerGetsIt);
        const auto toBystander = bystander.received.take();
        EXPECT_EQ(toBystander.size() == 1 && toBystander[0] == message, c.bystanderGetsIt);
    }
}

TEST_F(HubFixture, CloudLogLinesReachTheCloudOutputOnlyUnchanged) {
    CIM_Subsystem::MQTTOutput cloud;
    hub.attach(&cloud);
    auto line = std::make_shared<CIM_Subsystem::MQTTLogMessage>("10.0.0.5", "text", "reader", 4);
    hub.update(line);
    ASSERT_EQ(cloud.getPendingLogCount(), 1u);
    EXPECT_EQ(cloud.takeLogMessage(), line);
    EXPECT_TRUE(bystander.received.take().empty());
    hub.detach(&cloud);
}

TEST_F(HubFixture, TextCommandsBecomeManagerCommands) {
    struct Case {
        std::string text;
        std::function<bool(const GLOBAL::Object&)> isExpected;
    };
    const Case cases[] = {
        {"*D", [](const GLOBAL::Object& o) { return typeid(o) == typeid(GLOBAL::CommandStartReadingEPC); }},
        {"*d", [](const GLOBAL::Object& o) { return typeid(o) == typeid(GLOBAL::CommandStartReadingEPC); }},
        {"*i", [](const GLOBAL::Object& o) { return typeid(o) == typeid(GLOBAL::CommandStopReadingEPC); }},
        {"hello", nullptr},
        {"*d ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        hub.update(std::make_shared<GLOBAL::CommandString>(std::string(c.text)));
        const auto sends = settle();
        const auto got = manager.received.take();
        if (c.isExpected) {
            EXPECT_EQ(sends, std::vector<std::string>{"5 to manager"});
            ASSERT_EQ(got.size(), 1u);
            EXPECT_TRUE(c.isExpected(*got[0]));
        } else {
            EXPECT_TRUE(sends.empty());
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(HubFixture, ContextsAttachAndDetachTheOutputsByTheirSettings) {
    struct Case {
        const char* name;
        std::shared_ptr<TestContext> context;
        bool rawAttached, cloudAttached, rawServerRunning;
    };
    auto withoutOutputSettings = context(true, true, true, true);
    withoutOutputSettings->setDataOutputSettings(nullptr);
    const Case cases[] = {
        {"raw socket and raw print", context(true, true), true, false, true},
        {"raw socket without raw print", context(true, false), false, false, true},
        {"raw print without raw socket", context(false, true), false, false, false},
        {"cloud part enabled", context(true, true, true, true), true, true, true},
        {"cloud part disabled", context(false, false, true, false), false, false, false},
        {"no data-output settings", withoutOutputSettings, false, false, false},
    };
    auto* raw = hub.getRawTCPOutput();
    auto* cloud = hub.getMQTTOutput();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub.update(context(false, false));  // stops the raw server between cases
        hub.takeSends();
        bystander.received.take();

        hub.update(c.context);
        EXPECT_EQ(hub.observes(raw), c.rawAttached);
        EXPECT_EQ(hub.observes(cloud), c.cloudAttached);
        EXPECT_EQ(raw->isServerRunning(), c.rawServerRunning);
        EXPECT_EQ(hub.getContext(), c.context);
        // Everyone but the manager gets one copy of the context, not the object itself.
        EXPECT_EQ(hub.takeSends(), std::vector<std::string>{"0 to all but manager"});
        const auto got = bystander.received.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0], c.context);
        EXPECT_EQ(got[0]->getType(), GLOBAL::CONTEXT);
        EXPECT_TRUE(manager.received.take().empty());
        // The modules' own link to the hub is never cut.
        EXPECT_EQ(raw->getObservers(), std::vector<INTERFACES::IObserver*>{&hub});
    }
}

TEST_F(HubFixture, CapabilitiesReachEveryoneButTheManagerAndLeaveTheCloudDetached) {
    hub.update(context(true, true, true, true));
    ASSERT_TRUE(hub.observes(hub.getMQTTOutput()));
    hub.takeSends();
    bystander.received.take();

    const auto capabilities = readerCapabilities();
    hub.update(capabilities);
    EXPECT_EQ(hub.takeSends(), std::vector<std::string>{"2 to all but manager"});
    EXPECT_EQ(bystander.received.take(), std::vector<std::shared_ptr<GLOBAL::Object>>{capabilities});
    EXPECT_EQ(hub.getCapabilities(), capabilities);
    EXPECT_FALSE(hub.observes(hub.getMQTTOutput()));
    EXPECT_TRUE(hub.observes(hub.getRawTCPOutput()));
}

TEST_F(HubFixture, AFailedSubmissionSendsItsErrorAndLeavesTheContextInForce) {
    hub.update(readerCapabilities());
    const auto inForce = context(true, true, true, true);
    hub.update(inForce);
    hub.takeSends();
    bystander.received.take();

    auto submitted = context(true, false);
    submitted->getSystemSettings()->setTcpPort(80);  // a port the checker refuses
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    // Neither the web API nor the cloud output sent it: its refusal goes to nobody.
    EXPECT_TRUE(settle().empty());
    EXPECT_EQ(hub.getContext(), inForce);
    EXPECT_TRUE(hub.observes(hub.getRawTCPOutput()));
    EXPECT_TRUE(hub.observes(hub.getMQTTOutput()));
    EXPECT_TRUE(manager.received.take().empty());
    EXPECT_TRUE(bystander.received.take().empty());
}

TEST_F(HubFixture, AnAcceptedSubmissionGoesToTheManagerWithTheOutputsDetached) {
    hub.update(readerCapabilities());
    hub.update(context(true, true, true, true));
    hub.takeSends();

    auto submitted = context(true, true, true, true);
    submitted->getSystemSettings()->setTcpPort(14150);
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    // Handed over as the command to apply it whole.
    EXPECT_EQ(settle(), std::vector<std::string>{std::to_string(GLOBAL::COMMAND_RORA) + " to manager"});
    const auto got = manager.received.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0], submitted);
    EXPECT_EQ(got[0]->getType(), GLOBAL::CONTEXT);
    // This manager does not answer: the context in force is still the one before.
    EXPECT_NE(hub.getContext(), got[0]);
    EXPECT_EQ(hub.getContext()->getSystemSettings()->getTcpPort(), 0);
    EXPECT_FALSE(hub.observes(hub.getRawTCPOutput()));
    EXPECT_TRUE(hub.observes(hub.getMQTTOutput()));

    // Tag reads meanwhile reach only what stays attached.
    hub.update(std::make_shared<GLOBAL::ResponseEPC>());
    EXPECT_EQ(hub.getRawTCPOutput()->getQueuedCount(), 0u);
}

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
    manager.setAnswer([&](const std::shared_ptr<GLOBAL::Object>& applied) { hub.update(applied); });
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

TEST_F(HubFixture, ASubmissionBeforeTheReaderHasReportedIsIgnored) {
    hub.update(context(true, true));
    hub.takeSends();
    auto submitted = context(true, true);
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    EXPECT_TRUE(settle().empty());
    EXPECT_TRUE(manager.received.take().empty());
    EXPECT_TRUE(hub.observes(hub.getRawTCPOutput()));
}

TEST_F(HubFixture, ARawTcpClientGetsTagLinesAndItsCommandsReachTheManager) {
    hub.update(context(true, true));
    const int port = hub.getRawTCPOutput()->getBoundPort();
    TcpClient client(port);
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(eventually([&] { return hub.getRawTCPOutput()->hasClients(); }));

    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText("300833b2ddd9014000000001\r\n");
    hub.update(std::make_shared<GLOBAL::ResponseStatus>("<START>"));
    hub.update(read);
    EXPECT_EQ(client.read(26), "300833b2ddd9014000000001\r\n");

    client.write("*d\r\n");
    ASSERT_TRUE(eventually([&] { return !manager.received.peek().empty(); }));
    const auto got = manager.received.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(typeid(*got[0]), typeid(GLOBAL::CommandStartReadingEPC));
}

TEST_F(HubFixture, TheHttpPostOutputIsAttachedWhileEnabledAndReportsToTheHub) {
    auto* post = hub.getPOSTOutput();
    EXPECT_EQ(post->getObservers(), std::vector<INTERFACES::IObserver*>{&hub});
    auto enabled = context(false, false);
    enabled->getDataOutputSettings()->setEnableHttpPost(true);
    enabled->getDataOutputSettings()->setHttpPostUrl("http://127.0.0.1:9/reports");
    hub.update(enabled);
    EXPECT_TRUE(hub.observes(post));
    hub.update(readerCapabilities());
    hub.update(enabled);
    auto submitted = context(false, false);
    submitted->getSystemSettings()->setTcpPort(14150);
    submitted->getDataOutputSettings()->setEnableHttpPost(true);
    submitted->getDataOutputSettings()->setHttpPostUrl("http://127.0.0.1:9/reports");
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    settle();
    EXPECT_FALSE(hub.observes(post));  // until the manager's answering context

    hub.update(context(false, false));
    EXPECT_FALSE(hub.observes(post));
}

TEST_F(HubFixture, TheWebsocketOutputsFollowTheirSettingsWhileTheLiveReadStreamStaysAttached) {
    auto* client = hub.getWebsocketOutput();
    auto* server = hub.getWSServerOutput();
    auto* live = hub.getLiveread();
    for (INTERFACES::Dispatcher* module : {static_cast<INTERFACES::Dispatcher*>(client),
                                           static_cast<INTERFACES::Dispatcher*>(server),
                                           static_cast<INTERFACES::Dispatcher*>(live)}) {
        EXPECT_EQ(module->getObservers(), std::vector<INTERFACES::IObserver*>{&hub});
    }
    EXPECT_TRUE(hub.observes(live));
    EXPECT_FALSE(hub.observes(client));
    EXPECT_FALSE(hub.observes(server));

    struct Case {
        bool clientEnabled, serverEnabled;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.clientEnabled) + std::to_string(c.serverEnabled));
        auto settings = context(false, false);
        settings->getDataOutputSettings()->setWebSocketEnabled(c.clientEnabled);
        settings->getDataOutputSettings()->setWebSocketUrl("ws://127.0.0.1:9/");
        settings->getDataOutputSettings()->setWebSocketServerEnabled(c.serverEnabled);
        hub.update(settings);
        EXPECT_EQ(hub.observes(client), c.clientEnabled);
        EXPECT_EQ(client->isRunning(), c.clientEnabled);
        EXPECT_EQ(hub.observes(server), c.serverEnabled);
        EXPECT_TRUE(hub.observes(live));
    }

    // An accepted submission detaches both until the manager answers; the stream stays.
    hub.update(readerCapabilities());
    auto both = context(false, false);
    both->getDataOutputSettings()->setWebSocketEnabled(true);
    both->getDataOutputSettings()->setWebSocketUrl("ws://127.0.0.1:9/");
    both->getDataOutputSettings()->setWebSocketServerEnabled(true);
    hub.update(both);
    auto submitted = std::static_pointer_cast<TestContext>(both->clone());
    submitted->getSystemSettings()->setTcpPort(14150);
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    settle();
    EXPECT_FALSE(hub.observes(client));
    EXPECT_FALSE(hub.observes(server));
    EXPECT_TRUE(hub.observes(live));
    hub.update(context(false, false));
}

TEST_F(HubFixture, TextFromTheWebsocketClientsServerReachesTheManagerAsACommand) {
    auto peer = outputs_test::WebsocketPeer::server(0, {"--greet", "*rr"});
    ASSERT_NE(peer->port(), 0);
    auto settings = context(false, false);
    settings->getDataOutputSettings()->setWebSocketEnabled(true);
    settings->getDataOutputSettings()->setWebSocketUrl(peer->url());
    hub.update(settings);
    ASSERT_TRUE(eventually([&] { return !manager.received.peek().empty(); }, 5000));
    const auto got = manager.received.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(typeid(*got[0]), typeid(GLOBAL::CommandReadConfigFile));
    hub.update(context(false, false));
    EXPECT_EQ(peer->next("close 1"), "close 1 1001");
}

TEST_F(HubFixture, TheFtpOutputNeedsAnFtpPartAndKeepsItsRecordsThroughASubmission) {
    auto* ftp = hub.getFTPOutput();
    EXPECT_EQ(ftp->getObservers(), std::vector<INTERFACES::IObserver*>{&hub});
    const auto withFtp = [](bool enabled) {
        auto c = context(false, false);
        c->getSystemSettings()->setTcpPort(14150);
        auto part = std::make_shared<GLOBAL::FTPOutputSettings>();
        part->setFtpEnabled(enabled);
        part->setFtpServeraddress("127.0.0.1");
        part->setFtpServerport(test_support::freePort());
        part->setFtpUsername("reader");
        part->setFtpPassword("secret");
        part->setFtpFilename("reads");
        c->getDataOutputSettings()->setAdvancedOutputSettings(part);
        return c;
    };
    hub.update(context(false, false));
    EXPECT_FALSE(hub.observes(ftp));
    // Present but disabled: it learns the settings (and stops), then is detached.
    hub.update(withFtp(true));
    EXPECT_TRUE(ftp->isRunnerStarted());
    hub.update(withFtp(false));
    EXPECT_FALSE(hub.observes(ftp));
    EXPECT_FALSE(ftp->isRunnerStarted());

    hub.update(readerCapabilities());
    hub.update(withFtp(true));
    ASSERT_TRUE(hub.observes(ftp));
    for (int i = 0; i < 2; ++i) {
        auto read = std::make_shared<GLOBAL::ResponseEPC>();
        read->setText("300833b2ddd901400000000" + std::to_string(i) + "\r\n");
        hub.update(read);
    }
    EXPECT_EQ(ftp->getCollectedCount(), 2u);

    auto submitted = withFtp(true);
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    settle();
    EXPECT_FALSE(hub.observes(ftp));  // until the manager's answering context
    EXPECT_EQ(ftp->getCollectedCount(), 2u);
    // The answer re-attaches it; what was collected becomes a file to upload.
    hub.update(manager.received.take().at(0));
    EXPECT_TRUE(hub.observes(ftp));
    EXPECT_EQ(ftp->getCollectedCount(), 0u);
    EXPECT_GE(ftp->getPendingReports(), 1u);
}

TEST(HubAsTarget, DirectedSendByClassHashReachesTheHub) {
    // The hub is addressed by class on the manager's bus; here a plain dispatcher stands in.
    INTERFACES::Dispatcher managerBus;
    CIM_Subsystem::CIM_Dispatcher hub;
    CIM_Subsystem::MQTTOutput mqtt;
    Bystander other;
    managerBus.attach(&other);
    managerBus.attach(&hub);
    hub.attach(&mqtt);
    managerBus.send(std::make_shared<CIM_Subsystem::MQTTLogMessage>("ip", "t", "r", 2),
                    INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>(), true);
    EXPECT_TRUE(other.received.take().empty());
    EXPECT_EQ(mqtt.getPendingLogCount(), 1u);
    hub.detach(&mqtt);
}

TEST(MqttOutputLogQueue, DropsLinesBeyondTheAdmissionLimit) {
    CIM_Subsystem::MQTTOutput mqtt;
    for (unsigned i = 0; i < CIM_Subsystem::MQTTOutput::kLogAdmissionLimit + 5; ++i) {
        mqtt.update(std::make_shared<CIM_Subsystem::MQTTLogMessage>("ip", std::to_string(i), "r", 3));
    }
    EXPECT_EQ(mqtt.getPendingLogCount(), CIM_Subsystem::MQTTOutput::kLogAdmissionLimit);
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
