// The LLRP manager and the reader link over time: whatever the reader still holds when the
// manager configures it, what a dropped link, a restarted reader and a hung reader leave
// behind, keep-alives, and answers that belong to other requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPProtocol.h"
#include "settings/IGPOSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/OperationMode.h"
#include "tests/llrp/ManagerTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using namespace ManagerTest;

constexpr std::uint32_t EXPERT_ROSPEC = 103;
constexpr int ROSPEC_ENABLED = 1;
constexpr int ROSPEC_ACTIVE = 2;

// A manager that links to the simulator only when the test says so, so that the reader
// can be prepared first as an earlier run of the program would have left it.
class ReaderLink : public LinkedManager {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SimulatedReaderTest::SetUp());
        sim->setTags({SIM::SimTag{{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, -50, 0, 3000, 50}});
    }

    void linkManager(int keepalivePeriodMs = 0) {
        manager = std::make_unique<RecordingManager>(sim->getPort());
        manager->setKeepalive(keepalivePeriodMs, 3);
        bus = std::make_unique<ReaderManagerBus>(*manager);
        ASSERT_EQ(manager->connect(), 1);
        manager->start();
    }

    // Expert, started and stopped by command (as "*d" and "*i" do), configured.
    std::shared_ptr<INTERFACES::IContext> configuredExpert() {
        auto context = useContext(GLOBAL::EXPERT, [](INTERFACES::IContext& c) {
            auto startStop = c.getRFIDSettings()->getStartStopSettings();
            startStop->setStartCondition(0);
            startStop->setStopCondition1(0);
            if (c.getGPOSettings()) c.getGPOSettings()->setGPOItems({});
        });
        manager->configureExpert();
        EXPECT_TRUE(eventually([&] { return context->isStateIdle(); })) << "the reader never took the ROSpec";
        return context;
    }

    // What a program killed while it ran leaves on the reader: its Expert ROSpec, enabled,
    // and reading when `reading`.
    void leaveExpertROSpecOnTheReader(bool reading) {
        auto context = GLOBAL::createContext(readerCapabilities(), GLOBAL::EXPERT);
        LLRP_Subsystem::LLRPProtocol protocol(nullptr);
        auto add = protocol.buildAddROSpec(GLOBAL::EXPERT, context, readerCapabilities());
        ASSERT_TRUE(add);
        link = linkToReader();
        ASSERT_EQ(link->connect(), 1);
        send(add.release());
        ASSERT_NE(receiveNext(LLRP::ADD_ROSPEC_RESPONSE, 2000), nullptr);
        send(LLRP_Subsystem::makeEnableROSpec(EXPERT_ROSPEC));
        ASSERT_NE(receiveNext(LLRP::ENABLE_ROSPEC_RESPONSE, 2000), nullptr);
        if (reading) {
            send(LLRP_Subsystem::makeStartROSpec(EXPERT_ROSPEC));
            ASSERT_NE(receiveNext(LLRP::START_ROSPEC_RESPONSE, 2000), nullptr);
        }
        // Killed: the link just goes, nothing is deleted.
        link.reset();
        ASSERT_TRUE(eventually([&] { return !sim->isClientConnected(); }));
        ASSERT_EQ(sim->rospecStates().at(EXPERT_ROSPEC), reading ? ROSPEC_ACTIVE : ROSPEC_ENABLED);
    }

    int expertState() const {
        const auto states = sim->rospecStates();
        const auto it = states.find(EXPERT_ROSPEC);
        return it == states.end() ? -1 : it->second;
    }

    // Reads reach data processing from now on (counting from a cleared record).
    bool readsArrive() {
        manager->clear();
        return eventually([&] { return manager->reads().size() >= 3; }, 5000);
    }

    // "*i" then "*d": the context stops the reader and starts it again.
    void stopAndStartAgain(INTERFACES::IContext& context) {
        context.stopReading();
        ASSERT_TRUE(eventually([&] { return context.isStateIdle() && expertState() == ROSPEC_ENABLED; }, 5000));
        context.startReading();
        ASSERT_TRUE(eventually([&] { return context.isStateReading(); }, 5000));
        EXPECT_TRUE(readsArrive());
    }
};

// ---- the configure sequence -----------------------------------------------------------------

TEST_F(ReaderLink, TheConfigurationEndsConfiguredWhateverTheReaderStillHolds) {
    struct Case {
        const char* name;
        std::function<void(ReaderLink&)> prepare;
    };
    const std::vector<Case> cases = {
        {"a fresh reader", [](ReaderLink&) {}},
        {"the last run's ROSpec, enabled", [](ReaderLink& t) { t.leaveExpertROSpecOnTheReader(false); }},
        {"the last run's ROSpec, reading", [](ReaderLink& t) { t.leaveExpertROSpecOnTheReader(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager.reset();
        ASSERT_NO_FATAL_FAILURE(startReader({}));
        sim->setTags({SIM::SimTag{{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, -50, 0, 3000, 50}});
        ASSERT_NO_FATAL_FAILURE(c.prepare(*this));
        LogRecorder log;
        ASSERT_NO_FATAL_FAILURE(linkManager());
        auto context = configuredExpert();
        ASSERT_TRUE(context->isStateIdle());
        // The old ROSpec went, the new one is enabled and does not read until asked.
        EXPECT_TRUE(eventually([&] { return expertState() == ROSPEC_ENABLED; }));
        context->startReading();
        EXPECT_TRUE(readsArrive());
        log.settle();
        // Removing a ROSpec that is not there is no failure.
        EXPECT_EQ(log.count("", GLOBAL::ERROR), 0);
        EXPECT_EQ(log.count("", GLOBAL::WARNING), 0);
    }
}

TEST_F(ReaderLink, ARefusedROSpecMessageIsAnErrorAndTheContextIsNotConfigured) {
    struct Case {
        std::uint16_t request;
        const char* line;
    };
    const Case cases[] = {
        {LLRP::ADD_ROSPEC, "ADD_ROSPEC_RESPONSE error: status 100 simulated failure"},
        {LLRP::ENABLE_ROSPEC, "ENABLE_ROSPEC_RESPONSE error: status 100 simulated failure"},
    };
    ASSERT_NO_FATAL_FAILURE(linkManager());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogRecorder log;
        sim->setResponseStatus(c.request, 100);
        auto context = useContext(GLOBAL::EXPERT);
        manager->configureExpert();
        EXPECT_TRUE(log.waitFor(c.line, GLOBAL::ERROR));
        if (c.request == LLRP::ADD_ROSPEC) {
            EXPECT_TRUE(context->isStateConfigure());
        }
        sim->setResponseStatus(c.request, 0);
    }
}

// ---- answers belong to their requests -------------------------------------------------------

// The reader answers the previous context's ADD_ROSPEC only after the next context has
// sent its own: that answer, and one with an id no request has, leave the next context to
// its own answer.
TEST_F(ReaderLink, AnAnswerCountsOnlyForTheRequestWithItsMessageID) {
    ASSERT_NO_FATAL_FAILURE(linkManager());
    // The simulator takes each request only after answering the one before.
    sim->setResponseDelay(150);
    const std::size_t from = framesSoFar();
    auto expert = useContext(GLOBAL::EXPERT);
    manager->configureExpert();
    ASSERT_TRUE(waitReceived("ADD_ROSPEC 103", from, 10000));
    std::uint32_t expertAddId = 0;
    for (const auto& frame : receivedBy(*sim)) {
        if (frame.text == "ADD_ROSPEC 103") expertAddId = frame.messageId;
    }
    ASSERT_NE(expertAddId, 0u);

    auto portal = useContext(GLOBAL::UHF_PORTAL);
    manager->configurePortal();
    for (std::uint32_t id : {expertAddId, expertAddId + 100000}) {
        LLRP::CADD_ROSPEC_RESPONSE answer;
        answer.setMessageID(id);
        manager->processMessage(answer);
        EXPECT_TRUE(portal->isStateConfigure()) << "answer id " << id;
    }
    // Its own answer comes behind the Expert's.
    EXPECT_TRUE(eventually([&] { return portal->isStateIdle(); }, 15000));
    EXPECT_TRUE(expert->isStateConfigure());
    sim->setResponseDelay(0);
}

// ---- after the link comes back --------------------------------------------------------------

TEST_F(ReaderLink, AfterAnyReconnectTheReaderIsConfiguredAgainAndReadsIfItDid) {
    struct Case {
        const char* name;
        bool restartReader;  // else only the link drops, and the reader keeps its ROSpec
        bool reading;
    };
    const Case cases[] = {
        {"link dropped while reading", false, true},
        {"reader restarted while reading", true, true},
        {"link dropped while idle", false, false},
        {"reader restarted while idle", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager.reset();
        ASSERT_NO_FATAL_FAILURE(startReader({}));
        sim->setTags({SIM::SimTag{{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, -50, 0, 3000, 50}});
        ASSERT_NO_FATAL_FAILURE(linkManager());
        LogRecorder log;
        auto context = configuredExpert();
        if (c.reading) {
            context->startReading();
            ASSERT_TRUE(readsArrive());
        }
        // Nothing of the first configuration is still on its way to the reader.
        ASSERT_TRUE(eventually([&] { return expertState() == (c.reading ? ROSPEC_ACTIVE : ROSPEC_ENABLED); }));
        const std::size_t from = framesSoFar();
        if (c.restartReader) {
            sim->restart();
        } else {
            sim->dropConnection();
        }
        ASSERT_TRUE(eventually([&] { return manager->count("DM comm NOK") == 1; }));
        EXPECT_TRUE(log.waitFor("LLRP connection to the reader lost", GLOBAL::ERROR));
        ASSERT_TRUE(eventually([&] { return manager->count("DM comm OK") == 1; }, 5000));
        // Configured again from the start, whatever the reader kept.
        const std::vector<std::string> sequence = {"DELETE_ROSPEC 103", "ADD_ROSPEC 103", "ENABLE_ROSPEC 103"};
        EXPECT_TRUE(eventually(
            [&] {
                const auto texts = textsReceivedBy(*sim, from);
                return std::search(texts.begin(), texts.end(), sequence.begin(), sequence.end()) != texts.end();
            },
            5000))
            << ::testing::PrintToString(textsReceivedBy(*sim, from));
        if (c.reading) {
            ASSERT_TRUE(eventually([&] { return context->isStateReading() && expertState() == ROSPEC_ACTIVE; }, 5000));
            EXPECT_TRUE(readsArrive());
        } else {
            ASSERT_TRUE(eventually([&] { return context->isStateIdle() && expertState() == ROSPEC_ENABLED; }, 5000));
            manager->clear();
            context->startReading();
            ASSERT_TRUE(eventually([&] { return context->isStateReading(); }, 5000));
            EXPECT_TRUE(readsArrive());
        }
        ASSERT_NO_FATAL_FAILURE(stopAndStartAgain(*context));
    }
}

// A reader that is not ready to start when the link is back refuses the start: reading
// that was on is asked for again, with the link's back-off, until the reader accepts, and
// each refusal is logged with the reader's status.
TEST_F(ReaderLink, AStartRefusedAfterAReconnectIsAskedAgainUntilReadingResumes) {
    ASSERT_NO_FATAL_FAILURE(linkManager());
    LogRecorder log;
    auto context = configuredExpert();
    context->startReading();
    ASSERT_TRUE(readsArrive());
    ASSERT_TRUE(eventually([&] { return expertState() == ROSPEC_ACTIVE; }));

    constexpr std::uint16_t kRefusal = 401;
    sim->refuseNext(LLRP::START_ROSPEC, kRefusal, 2);
    sim->dropConnection();
    ASSERT_TRUE(eventually([&] { return manager->count("DM comm OK") == 1; }, 5000));
    const std::string refused = "LLRP: the reader refused to resume reading after the reconnect (status " +
                                std::to_string(kRefusal) + ")";
    EXPECT_TRUE(log.waitFor(refused, GLOBAL::WARNING, 5000, 2));
    ASSERT_TRUE(eventually([&] { return context->isStateReading() && expertState() == ROSPEC_ACTIVE; }, 10000));
    EXPECT_TRUE(readsArrive());
    log.settle();
    EXPECT_EQ(log.count(refused, GLOBAL::WARNING), 2);
    EXPECT_EQ(log.count("START_ROSPEC_RESPONSE error: status " + std::to_string(kRefusal), GLOBAL::ERROR), 2);
    EXPECT_EQ(log.count("LLRP: asking the reader again to resume reading", GLOBAL::INFO), 2);
    // And "*i" still stops it as usual.
    ASSERT_NO_FATAL_FAILURE(stopAndStartAgain(*context));
}

// A request that arrives while a start or a stop is under way, and then the link goes and
// comes back before the reader has answered: the reader is configured again and ends in
// the last request, a stop during a start is not undone by resuming the reading, and a
// start during a stop is not lost with the transition.
TEST_F(ReaderLink, TheLastRequestBeforeALostLinkHoldsAfterItComesBack) {
    // The contexts' dispatcher, which can keep reader commands from the manager: the start
    // or stop under way then stays unanswered for as long as the test needs.
    class HoldingBus : public INTERFACES::Dispatcher {
    public:
        explicit HoldingBus(LLRPM_Subsystem::LLRPM_Dispatcher& manager) : manager(manager) {}
        void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t, bool) override {
            if (message && message->getType() == GLOBAL::COMMAND_LLRPM && !holding.load()) manager.update(message);
        }
        std::atomic<bool> holding{false};

    private:
        LLRPM_Subsystem::LLRPM_Dispatcher& manager;
    };
    struct Case {
        const char* name;
        bool readingFirst;  // the request under way is a stop (else a start)
    };
    for (const Case c : {Case{"a stop during a start", false}, Case{"a start during a stop", true}}) {
        SCOPED_TRACE(c.name);
        manager.reset();
        ASSERT_NO_FATAL_FAILURE(startReader({}));
        sim->setTags({SIM::SimTag{{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, -50, 0, 3000, 50}});
        ASSERT_NO_FATAL_FAILURE(linkManager());
        auto context = configuredExpert();
        HoldingBus holdingBus(*manager);
        context->setDispatcher(&holdingBus);
        if (c.readingFirst) {
            context->startReading();
            ASSERT_TRUE(eventually([&] { return context->isStateReading() && expertState() == ROSPEC_ACTIVE; }));
        }
        holdingBus.holding = true;
        if (c.readingFirst) {
            context->stopReading();
            ASSERT_TRUE(context->isStateRequestStopReading());
            context->startReading();
        } else {
            context->startReading();
            ASSERT_TRUE(context->isStateRequestReading());
            context->stopReading();
        }
        holdingBus.holding = false;

        LogRecorder log;
        manager->clear();
        const std::size_t from = framesSoFar();
        sim->dropConnection();
        ASSERT_TRUE(eventually([&] { return manager->count("DM comm OK") == 1; }, 5000));
        // The answer to the enabling comes after the one to the ROSpec's addition, whose
        // handling ran the request the context held.
        ASSERT_TRUE(log.waitFor("ENABLE_ROSPEC_RESPONSE successful", GLOBAL::DEBUG, 5000));
        // A frame sent now reaches the reader behind everything the configuration sent.
        const auto markers = [&] {
            const auto texts = textsReceivedBy(*sim, from);
            return std::count_if(texts.begin(), texts.end(),
                                 [](const std::string& t) { return t.rfind("GET_READER_CONFIG", 0) == 0; });
        };
        const auto markersBefore = markers();
        manager->getImpinjHubConfig();
        ASSERT_TRUE(eventually([&] { return markers() == markersBefore + 1; }));
        const auto texts = textsReceivedBy(*sim, from);
        const bool startSent = std::find(texts.begin(), texts.end(), "START_ROSPEC 103") != texts.end();
        if (c.readingFirst) {
            EXPECT_TRUE(startSent) << ::testing::PrintToString(texts);
            EXPECT_TRUE(eventually([&] { return context->isStateReading() && expertState() == ROSPEC_ACTIVE; }))
                << ::testing::PrintToString(textsReceivedBy(*sim, from));
            EXPECT_TRUE(readsArrive());
        } else {
            EXPECT_FALSE(startSent) << ::testing::PrintToString(texts);
            EXPECT_TRUE(context->isStateIdle());
            EXPECT_EQ(expertState(), ROSPEC_ENABLED);
        }
        context->setDispatcher(bus.get());
        ASSERT_NO_FATAL_FAILURE(stopAndStartAgain(*context));
    }
}

// The link goes while the start-up waits for the reader's capabilities: the answer is lost
// with it, so the manager asks again, and the reader manager gets them once.
TEST_F(ReaderLink, AStartUpCutShortByALostLinkAsksForTheCapabilitiesAgain) {
    ASSERT_NO_FATAL_FAILURE(linkManager());
    auto context = GLOBAL::createContext(readerCapabilities(), GLOBAL::EXPERT);
    context->setDispatcher(bus.get());
    ASSERT_TRUE(context->isStateInit());
    manager->update(context);
    sim->setResponseDelay(500);
    const std::size_t from = framesSoFar();
    manager->getCapabilities();
    ASSERT_TRUE(waitReceived("GET_READER_CAPABILITIES", from));
    sim->dropConnection();
    sim->setResponseDelay(0);
    EXPECT_TRUE(eventually([&] { return manager->count("RORA capabilities") == 1; }, 10000))
        << ::testing::PrintToString(textsReceivedBy(*sim, from));
    EXPECT_EQ(context->getConnectedAntennas().size(), 4u);
}

// ---- keep-alives ----------------------------------------------------------------------------

TEST_F(ReaderLink, EveryKeepaliveIsAcknowledgedWithItsMessageID) {
    ASSERT_NO_FATAL_FAILURE(linkManager(50));
    // The factory reset of the start-up asks for them.
    manager->reconnectReader();
    ASSERT_TRUE(eventually([&] { return sim->keepaliveAcks() >= 5; }, 5000));
    // The simulator counts only acknowledgements that carry a KEEPALIVE's own id; the last
    // one may still be on its way.
    EXPECT_TRUE(eventually([&] { return sim->keepaliveAcks() + 1 >= sim->keepalivesSent(); }));
    EXPECT_TRUE(manager->isConnected());
}

TEST_F(ReaderLink, AReaderThatFallsSilentIsTakenForLostAndBroughtBackToReading) {
    ASSERT_NO_FATAL_FAILURE(linkManager(200));
    LogRecorder log;
    manager->reconnectReader();
    ASSERT_TRUE(eventually([&] { return sim->keepaliveAcks() >= 1; }));
    auto context = configuredExpert();
    context->startReading();
    ASSERT_TRUE(readsArrive());

    sim->setStalled(true);
    // Three silent periods of 200 ms: the link is given up and the loss shown.
    EXPECT_TRUE(log.waitFor("LLRP link lost: nothing from the reader", GLOBAL::WARNING, 5000));
    EXPECT_TRUE(log.waitFor("LLRP connection to the reader lost", GLOBAL::ERROR));
    ASSERT_TRUE(eventually([&] { return manager->count("DM comm NOK") == 1; }));

    sim->setStalled(false);
    ASSERT_TRUE(eventually([&] { return manager->count("DM comm OK") == 1; }, 10000));
    ASSERT_TRUE(eventually([&] { return context->isStateReading() && expertState() == ROSPEC_ACTIVE; }, 5000));
    EXPECT_TRUE(readsArrive());
    // A reader that answers keeps its link.
    log.settle();
    EXPECT_EQ(log.count("LLRP connection to the reader lost"), 1);
}

}  // namespace
