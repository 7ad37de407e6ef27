// The hub's answers to a submitted context reach its submitter only: the web API for the
// submissions it claims, the cloud connection for its own (that side, with the real cloud
// output, is HubFixture.ACloudRequestIsFinishedOnlyByTheVerdictOnItsOwnSubmission), and
// nobody for a submission no one claims. A web change that fails while another change
// waits must fail only the web request.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/MQTTOutput.h"
#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/Response.h"
#include "manager/RORA_Dispatcher.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "settings/NimbaraSystemSettings.h"
#include "settings/INetworkSettings.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/VerdictWaits.h"
#include "tests/support/Waiting.h"
#include "web/WEB_Dispatcher.h"

namespace {

using outputs_test::TestContext;
using outputs_test::eventually;
using outputs_test::isLinkReport;

// One send of the hub: what, to whom.
struct Send {
    std::shared_ptr<GLOBAL::Object> message;
    std::string to;
};

// The reader manager, recording what reaches it instead of applying it; with an answer set,
// it plays the real manager's answer to a context it is given (on the hub's thread, before
// the hub's send returns).
class RecordingManager : public RORA_Subsystem::RORA_Dispatcher {
public:
    RecordingManager() : RORA_Dispatcher("127.0.0.1") {}
    void update(const std::shared_ptr<GLOBAL::Object>& incoming) override {
        // The hub hands a change over as the command to apply it: recorded as its context.
        const auto change = std::dynamic_pointer_cast<GLOBAL::CommandApplyChange>(incoming);
        const std::shared_ptr<GLOBAL::Object> message = change ? change->getContext() : incoming;
        if (isLinkReport(*message)) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(message);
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
    std::vector<std::shared_ptr<GLOBAL::Object>> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    void setAnswer(std::function<void(const std::shared_ptr<GLOBAL::Object>&)> play) {
        std::lock_guard<std::mutex> lock(answerMutex);
        answer = std::move(play);
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<GLOBAL::Object>> received;
    std::mutex answerMutex;
    std::function<void(const std::shared_ptr<GLOBAL::Object>&)> answer;
    std::atomic<GLOBAL::ConfigurationVerdict::Result> said{GLOBAL::ConfigurationVerdict::Result::Stored};
};

// Holds whoever passes until it is opened; says when someone waits at it.
class Gate {
public:
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    bool someoneWaits() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(test_support::kHangBoundMs), [&] { return waiting > 0; });
    }
    void openUp() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;
};

// The hub with its real modules, recording each directed send by its receiver.
class RecordingHub : public CIM_Subsystem::CIM_Dispatcher {
public:
    explicit RecordingHub(const CIM_Subsystem::HubOptions& options) : CIM_Dispatcher(options) {}
    ~RecordingHub() override {
        stopCommandThread();
        stopModules();
    }
    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t target, bool directed) override {
        static const std::map<std::size_t, std::string> names = {
            {INTERFACES::typeHash<RORA_Subsystem::RORA_Dispatcher>(), "manager"},
            {INTERFACES::typeHash<CIM_Subsystem::MQTTOutput>(), "cloud"},
            {INTERFACES::typeHash<WEB_Subsystem::WEB_Dispatcher>(), "web"},
        };
        const auto it = names.find(target);
        if (directed && it != names.end() && !isLinkReport(*message)) {
            std::lock_guard<std::mutex> lock(mutex);
            sends.push_back({message, it->second});
        }
        if (target == INTERFACES::typeHash<RORA_Subsystem::RORA_Dispatcher>()) {
            target = INTERFACES::typeHash<RecordingManager>();
        }
        CIM_Dispatcher::notify(message, target, directed);
    }
    std::vector<Send> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Send> out;
        out.swap(sends);
        return out;
    }

private:
    std::mutex mutex;
    std::vector<Send> sends;
};

// "<receiver> <kind>" per send, with an error's text: "web error TCP port error (1024 to 65535)".
std::vector<std::string> describe(const std::vector<Send>& sends) {
    std::vector<std::string> out;
    for (const Send& send : sends) {
        std::string text = send.to + " ";
        if (const auto error = std::dynamic_pointer_cast<GLOBAL::ResponseError>(send.message)) {
            text += "error " + error->getText();
        } else if (send.message->getType() == GLOBAL::CONTEXT) {
            text += "context";
        } else if (std::dynamic_pointer_cast<GLOBAL::CommandApplyChange>(send.message)) {
            text += "change";
        } else if (std::dynamic_pointer_cast<GLOBAL::CommandRShellHostname>(send.message)) {
            text += "hostname command";
        } else {
            text += std::to_string(send.message->getType());
        }
        out.push_back(text);
    }
    return out;
}

class HubSubmissions : public ::testing::Test {
protected:
    // With `controlledWaits` the web API's waits for a verdict run out when `waits` says.
    explicit HubSubmissions(bool controlledWaits = false)
        : ownHub(std::make_unique<RecordingHub>(hubOptions(controlledWaits))), hub(*ownHub) {}
    CIM_Subsystem::HubOptions hubOptions(bool controlledWaits) {
        CIM_Subsystem::HubOptions options;
        if (controlledWaits) options.webChanges.verdictWait = waits.seam();
        return options;
    }

    void SetUp() override {
        hub.attach(&manager);
        auto capabilities = GLOBAL::makeCapabilities();
        capabilities->setSimulatedDefaults();
        hub.update(capabilities);
        inForce = context(14150);
        hub.update(inForce);
        settle();
        hub.take();
        recorded.clear();
        ASSERT_TRUE(web().getContext());
        seenByManager = manager.all().size();
    }
    void TearDown() override {
        settle();
        manager.setAnswer(nullptr);
        hub.detach(&manager);
    }

    WEB_Subsystem::WEB_Dispatcher& web() { return *hub.getWebApi(); }

    // Waits until the hub's command thread has handled everything queued before.
    void settle() {
        auto marker = std::make_shared<GLOBAL::CommandStopReadingEPC>();
        hub.update(marker);
        ASSERT_TRUE(eventually([&] {
            for (const auto& m : manager.all())
                if (m == marker) return true;
            return false;
        }));
        auto sends = hub.take();
        ASSERT_FALSE(sends.empty());
        ASSERT_EQ(sends.back().message, marker);
        sends.pop_back();
        recorded.insert(recorded.end(), sends.begin(), sends.end());
    }
    std::vector<std::string> answers() {
        settle();
        std::vector<Send> out;
        out.swap(recorded);
        return describe(out);
    }

    // The contexts the manager received since the set-up.
    std::vector<std::shared_ptr<INTERFACES::IContext>> contextsAtManager() {
        std::vector<std::shared_ptr<INTERFACES::IContext>> out;
        const auto all = manager.all();
        for (std::size_t i = seenByManager; i < all.size(); ++i) {
            if (auto c = std::dynamic_pointer_cast<INTERFACES::IContext>(all[i])) out.push_back(c);
        }
        return out;
    }

    static std::shared_ptr<TestContext> context(int tcpPort, const std::string& ntpServer = "") {
        auto c = std::make_shared<TestContext>();
        c->getSystemSettings()->setEnabledRawTcpSocket(false);
        c->getSystemSettings()->setEnabledSerialPort(false);
        c->getSystemSettings()->setTcpPort(tcpPort);
        c->getSystemSettings()->setNtpServer1(ntpServer);
        auto cloud = std::make_shared<GLOBAL::NimbaraSystemSettings>();
        cloud->setEnableNimbara(false);
        c->getSystemSettings()->setNimbaraSettings(cloud);
        return c;
    }
    // A change from the browser, through the web API.
    void submitFromWeb(const std::shared_ptr<TestContext>& next) {
        web().submitContext(next, hub.getContext(), true);
    }
    // A change that neither the web API nor the cloud output made, so neither claims it.
    void submitFromElsewhere(const std::shared_ptr<TestContext>& next) {
        next->setType(GLOBAL::CONTEXT_SUBMITTED);
        hub.update(next);
    }

    test_support::VerdictWaits waits;
    std::unique_ptr<RecordingHub> ownHub;
    RecordingHub& hub;
    RecordingManager manager;
    std::shared_ptr<INTERFACES::IContext> inForce;
    std::vector<Send> recorded;
    std::size_t seenByManager = 0;
};

TEST_F(HubSubmissions, AWebChangeThatFailsWhileAnotherRequestWaitsFailsOnlyTheWebRequest) {
    // Another change is accepted and applied by the manager.
    manager.setAnswer([&](const std::shared_ptr<GLOBAL::Object>& applied) {
        hub.update(applied);
        hub.update(std::make_shared<GLOBAL::ResponseStoreStatus>(true));
    });
    const auto otherChange = context(15000);
    submitFromElsewhere(otherChange);
    // Meanwhile the browser sends a port the checker refuses.
    submitFromWeb(context(80));
    EXPECT_EQ(answers(), (std::vector<std::string>{"manager change", "web 33", "web error TCP port error (1024 to 65535)", "web context"}));
    // The web API is back on the context in force, which is the other, accepted change.
    ASSERT_TRUE(web().getContext());
    EXPECT_EQ(web().getContext()->getSystemSettings()->getTcpPort(), 15000);
    EXPECT_EQ(hub.getContext()->getSystemSettings()->getTcpPort(), 15000);
    // The manager got the other change only.
    const auto atManager = contextsAtManager();
    ASSERT_EQ(atManager.size(), 1u);
    EXPECT_EQ(atManager[0]->getSystemSettings()->getTcpPort(), 15000);
}

TEST_F(HubSubmissions, InterleavedFailuresReachTheWebApiOnlyForItsOwnSubmissions) {
    submitFromWeb(context(80));
    submitFromElsewhere(context(14150, "bad server;reboot"));
    auto unknownZone = context(14150);
    unknownZone->getSystemSettings()->setSystemLocalTimezone("Mars/Olympus_Mons");
    submitFromWeb(unknownZone);
    submitFromElsewhere(context(443));
    // Each web failure with its own text; the others' failures go to nobody, the cloud
    // connection included, since it made none of them.
    EXPECT_EQ(answers(), (std::vector<std::string>{"web error TCP port error (1024 to 65535)", "web context",
                                                   "web error No valid time zone", "web context"}));
    EXPECT_EQ(hub.getContext(), inForce);
    EXPECT_EQ(web().getContext()->getSystemSettings()->getTcpPort(), 14150);
    EXPECT_TRUE(contextsAtManager().empty());
}

TEST_F(HubSubmissions, AnAcceptedWebChangeIsClaimedOnceAndLeavesLaterAnswersToOthers) {
    const auto fromWeb = context(15001);
    submitFromWeb(fromWeb);
    EXPECT_EQ(answers(), std::vector<std::string>{"manager change"});
    // The web API no longer counts it as waiting.
    EXPECT_FALSE(web().claimSubmission(fromWeb));
    // The very same object submitted again by someone else is not the web API's.
    fromWeb->getSystemSettings()->setTcpPort(81);
    submitFromElsewhere(fromWeb);
    EXPECT_TRUE(answers().empty());
}

// A web change goes to the manager whole, as one change to apply with its reader-shell
// part, which the manager works out and runs; the hub runs none of its own. A change the
// manager did not apply leaves the context in force as it was.
TEST_F(HubSubmissions, AWebChangeGoesToTheManagerAsOneChangeAndTheHubRunsNoReaderShellCommand) {
    using Outcome = WEB_Subsystem::SubmissionVerdict::Outcome;
    const auto renamed = [](int port) {
        auto next = context(port);
        next->getNetworkSettings()->setNetworkHostname("dock-9");
        return next;
    };
    // Each made, as the routes make them, against the context the web API shows.
    // Refused by the checks.
    EXPECT_EQ(web().submitContext(renamed(80), web().getContext(), true).outcome, Outcome::Refused);
    EXPECT_EQ(answers(), (std::vector<std::string>{"web error TCP port error (1024 to 65535)", "web context"}));
    // Accepted, but the manager does not apply it (no reader).
    EXPECT_EQ(web().submitContext(renamed(15002), web().getContext(), true).outcome, Outcome::NotApplied);
    EXPECT_EQ(answers(), std::vector<std::string>{"manager change"});
    EXPECT_EQ(hub.getContext(), inForce);
    // Applied: the manager answers with it.
    manager.setAnswer([&](const std::shared_ptr<GLOBAL::Object>& applied) {
        hub.update(applied);
        hub.update(std::make_shared<GLOBAL::ResponseStoreStatus>(true));
    });
    EXPECT_EQ(web().submitContext(renamed(15003), web().getContext(), true).outcome, Outcome::Accepted);
    EXPECT_EQ(answers(), (std::vector<std::string>{"manager change", "web 33"}));
    EXPECT_EQ(hub.getContext()->getNetworkSettings()->getNetworkHostname(), "dock-9");
    EXPECT_EQ(hub.getContext()->getSystemSettings()->getTcpPort(), 15003);
}

// The hub held (a manager that takes its time) while a web change waits for its verdict:
// the change is done whole or not at all, whatever the browser was answered.
class HeldHubSubmissions : public HubSubmissions {
protected:
    HeldHubSubmissions() : HubSubmissions(true) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HubSubmissions::SetUp());
        manager.setAnswer([&](const std::shared_ptr<GLOBAL::Object>& applied) {
            gate.pass();
            hub.update(applied);
            hub.update(std::make_shared<GLOBAL::ResponseStoreStatus>(true));
        });
    }
    void TearDown() override {
        gate.openUp();
        HubSubmissions::TearDown();
    }
    // A change from the browser, on a thread of its own, as a web server's handler makes it.
    std::future<WEB_Subsystem::SubmissionVerdict> submitFromBrowser(const std::string& hostname, int port) {
        auto next = context(port);
        next->getNetworkSettings()->setNetworkHostname(hostname);
        return std::async(std::launch::async, [this, next] { return web().submitContext(next, web().getContext(), true); });
    }

    Gate gate;
};

TEST_F(HeldHubSubmissions, AWebChangeTheHubHadNotTakenIsWithdrawnAndDroppedUnapplied) {
    using Outcome = WEB_Subsystem::SubmissionVerdict::Outcome;
    // Another change is applied slowly; the browser's waits behind it in the hub's queue.
    submitFromElsewhere(context(15000));
    ASSERT_TRUE(gate.someoneWaits());
    waits.runOut();
    const auto verdict = submitFromBrowser("never-set", 15001).get();
    EXPECT_EQ(verdict.outcome, Outcome::Withdrawn);
    EXPECT_EQ(verdict.text, "No verdict within 30000 ms; the change was withdrawn and not applied");
    gate.openUp();
    // The hub came to it after the other change, and dropped it: neither checked, applied
    // nor answered.
    EXPECT_EQ(answers(), (std::vector<std::string>{"manager change", "web 33"}));
    const auto atManager = contextsAtManager();
    ASSERT_EQ(atManager.size(), 1u);
    EXPECT_EQ(atManager[0]->getSystemSettings()->getTcpPort(), 15000);
    EXPECT_EQ(hub.getContext()->getSystemSettings()->getTcpPort(), 15000);
    EXPECT_EQ(web().getContext()->getSystemSettings()->getTcpPort(), 15000);
    EXPECT_EQ(waits.begun(), 1);
}

TEST_F(HeldHubSubmissions, AWebChangeTheHubHasTakenIsCarriedOutWholeThoughNobodyWaits) {
    using Outcome = WEB_Subsystem::SubmissionVerdict::Outcome;
    auto waited = submitFromBrowser("dock-10", 15004);
    // The manager applies it while both of the browser's waits run out.
    ASSERT_TRUE(gate.someoneWaits());
    waits.runOut(2);
    const auto verdict = waited.get();
    EXPECT_EQ(verdict.outcome, Outcome::InHand);
    EXPECT_EQ(verdict.text.rfind("No verdict within 150000 ms; the reader is still applying the change", 0), 0u)
        << verdict.text;
    gate.openUp();
    EXPECT_EQ(answers(), (std::vector<std::string>{"manager change", "web 33"}));
    EXPECT_EQ(hub.getContext()->getSystemSettings()->getTcpPort(), 15004);
    EXPECT_EQ(hub.getContext()->getNetworkSettings()->getNetworkHostname(), "dock-10");
    EXPECT_EQ(web().getContext()->getNetworkSettings()->getNetworkHostname(), "dock-10");
}

TEST_F(HeldHubSubmissions, AWebChangeTheHubHasTakenIsAnsweredWithItsVerdictWhenItComes) {
    using Outcome = WEB_Subsystem::SubmissionVerdict::Outcome;
    auto waited = submitFromBrowser("dock-11", 15005);
    ASSERT_TRUE(gate.someoneWaits());
    waits.runOut();
    // The first wait ran out on a change in hand: the browser waits on.
    ASSERT_TRUE(test_support::eventually([&] { return waits.begun() == 2; }, test_support::kHangBoundMs));
    gate.openUp();
    const auto verdict = waited.get();
    EXPECT_EQ(verdict.outcome, Outcome::Accepted);
    EXPECT_EQ(answers(), (std::vector<std::string>{"manager change", "web 33"}));
    EXPECT_EQ(web().getContext()->getNetworkSettings()->getNetworkHostname(), "dock-11");
}

}  // namespace
