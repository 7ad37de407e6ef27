#pragma once

// The output hub with its real modules, recording each send, between a recording reader
// manager and a bystander observer: what the hub suites of this folder share.

#include <gtest/gtest.h>

#include <future>

#include "web/WEB_Dispatcher.h"

#include <algorithm>
#include <atomic>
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

namespace hub_test {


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
        {
            // Held, the hub's deliveries wait here, and its line of commands fills behind them.
            std::unique_lock<std::mutex> lock(gateMutex);
            EXPECT_TRUE(gateOpened.wait_for(lock, std::chrono::seconds(60), [this] { return !held; }))
                << "the manager was held for a minute";
        }
        // The hub hands a change over as the command to apply it: recorded as its context.
        const auto change = std::dynamic_pointer_cast<GLOBAL::CommandApplyChange>(incoming);
        const std::shared_ptr<GLOBAL::Object> message = change ? change->getContext() : incoming;
        if (!isLinkReport(*message)) {
            received.add(message);
        } else {
            ++linkReports;
        }
        if (message->getType() == GLOBAL::CONTEXT) {
            // Called under the lock, so clearing the answer waits for a call in progress.
            std::lock_guard<std::mutex> lock(answerMutex);
            if (answer) {
                answer(message);
                // The verdict the real manager gives with that answer (applyChange below).
                if (change) change->execute(this);
            }
        }
    }
    // What the manager says of a change whose answer it played: in force and stored, unless
    // the test says otherwise (a manager that dropped it).
    GLOBAL::ConfigurationVerdict applyChange(const std::shared_ptr<GLOBAL::Object>&, bool) override {
        GLOBAL::ConfigurationVerdict verdict;
        verdict.result = said.load();
        return verdict;
    }
    void sayOnApply(GLOBAL::ConfigurationVerdict::Result result) { said.store(result); }
    // When set, plays the real manager's answer to an accepted context; cleared with nullptr
    // before what the answer refers to goes.
    void setAnswer(std::function<void(const std::shared_ptr<GLOBAL::Object>&)> play) {
        std::lock_guard<std::mutex> lock(answerMutex);
        answer = std::move(play);
    }
    // Deliveries wait from hold() until release().
    void hold() {
        std::lock_guard<std::mutex> lock(gateMutex);
        held = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            held = false;
        }
        gateOpened.notify_all();
    }
    Received received;
    // The communication errors and clearances, which `received` leaves out.
    std::atomic<std::size_t> linkReports{0};

private:
    std::mutex gateMutex;
    std::condition_variable gateOpened;
    bool held = false;
    std::mutex answerMutex;
    std::function<void(const std::shared_ptr<GLOBAL::Object>&)> answer;
    std::atomic<GLOBAL::ConfigurationVerdict::Result> said{GLOBAL::ConfigurationVerdict::Result::Stored};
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

}  // namespace hub_test
