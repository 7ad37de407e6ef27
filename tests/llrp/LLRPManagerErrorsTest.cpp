// The LLRP manager on the simulated reader over TCP when something goes wrong: the
// communication error and what holds or ends it, refused requests, the link lost and
// reopened, and the stop.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/CommandsLLRPM.h"
#include "core/ReadingWindow.h"
#include "llrp/LLRPControlMessages.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IGPOSettings.h"
#include "settings/IReaderSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/OperationMode.h"
#include "tests/llrp/ManagerTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using namespace ManagerTest;
using Texts = std::vector<std::string>;

// ---- communication error --------------------------------------------------------------------

TEST_F(LinkedManager, CommunicationErrorShowsOnTheFirstErrorItemAndReachesDataProcessing) {
    LogRecorder log;
    useContext(GLOBAL::UHF_PORTAL, [](INTERFACES::IContext& c) {
        setGPOItems(c, {gpoItem(3, 7, true), gpoItem(4, 7, true)});
    });
    std::size_t from = framesSoFar();
    manager->communicationError();
    manager->communicationError();
    ASSERT_TRUE(eventually([&] { return textsReceivedBy(*sim, from).size() == 2; }));
    EXPECT_EQ(textsReceivedBy(*sim, from), (Texts{"gpo 3=1", "gpo 3=1"}));
    EXPECT_TRUE(log.waitFor("Communication error", GLOBAL::ERROR));
    log.settle();
    EXPECT_EQ(log.count("Communication error"), 2);

    from = framesSoFar();
    manager->communicationClearance();
    manager->communicationClearance();
    ASSERT_TRUE(waitReceived("gpo 3=0", from));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(textsReceivedBy(*sim, from), Texts{"gpo 3=0"});
    EXPECT_EQ(manager->names(), (Texts{"DM comm NOK", "DM comm NOK", "DM comm OK"}));
}

TEST_F(LinkedManager, PortalPlusCommunicationErrorStopsReadingAndBlocksStarts) {
    auto context = useContext(GLOBAL::UHF_PORTAL_PLUS);
    context->setStateReading();
    std::size_t from = framesSoFar();
    manager->gpiSim(40, 1);  // GPI 4 low: the network link of the crossing is down
    ASSERT_TRUE(waitReceived("gpo 3=1", from));
    EXPECT_TRUE(manager->isCommunicationErrorFlagged());
    Texts frames = textsReceivedBy(*sim, from);
    EXPECT_EQ(Texts(frames.end() - 3, frames.end()), (Texts{"gpo 1=0", "gpo 2=1", "gpo 3=1"}));

    from = framesSoFar();
    manager->startReadingPortalPlus();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_TRUE(textsReceivedBy(*sim, from).empty());

    manager->gpiSim(41, 2);
    ASSERT_TRUE(waitReceived("gpo 3=1", from));
    EXPECT_EQ(textsReceivedBy(*sim, from), (Texts{"gpo 1=1", "gpo 2=0", "gpo 3=1"}));
    EXPECT_FALSE(manager->isCommunicationErrorFlagged());
}

TEST_F(LinkedManager, AnErrorStandsWhileAnyOfItsCausesHoldsAndEndsWithTheLast) {
    // The portal's network input (GPI 4) low, and an output's report: two causes.
    useContext(GLOBAL::UHF_PORTAL_PLUS);
    manager->gpiSim(40, 1);
    ASSERT_TRUE(manager->waitForCrossingSteps(3000));
    manager->communicationError();
    ASSERT_TRUE(manager->isCommunicationErrorFlagged());
    // The input back up ends its cause only: the output's error stays shown.
    manager->gpiSim(41, 2);
    ASSERT_TRUE(manager->waitForCrossingSteps(3000));
    EXPECT_TRUE(manager->isCommunicationErrorFlagged());
    EXPECT_EQ(manager->count("DM comm OK"), 0);
    // Its clearance ends the error, once.
    manager->communicationClearance();
    manager->communicationClearance();
    EXPECT_FALSE(manager->isCommunicationErrorFlagged());
    EXPECT_EQ(manager->count("DM comm OK"), 1);

    // The input low again, then a mode that does not watch it: that error ends with the
    // portal's configuration. An output's error outlives any configuration.
    manager->gpiSim(40, 3);
    ASSERT_TRUE(manager->waitForCrossingSteps(3000));
    ASSERT_TRUE(manager->isCommunicationErrorFlagged());
    useContext(GLOBAL::EXPERT);
    EXPECT_FALSE(manager->isCommunicationErrorFlagged());
    EXPECT_EQ(manager->count("DM comm OK"), 2);
    manager->communicationError();
    useContext(GLOBAL::UHF_PORTAL);
    EXPECT_TRUE(manager->isCommunicationErrorFlagged());
    EXPECT_EQ(manager->count("DM comm OK"), 2);
}

// Each owner of a communication error raises and clears its own cause, by the commands the
// program sends (kind 4, naming the owner): the error ends when the last owner that raised
// it clears, in whatever order they come, and an owner that raised nothing clears nothing.
// So an acknowledged keep-alive never hides an output's failed delivery, nor a delivery a
// missed acknowledgement.
TEST_F(LinkedManager, EachOwnerClearsOnlyItsOwnCause) {
    using GLOBAL::CommunicationCause;
    struct Sequence {
        const char* name;
        // Each step: the owner ('K' keep-alive watch, 'P' HTTP POST, 'F' FTP, 'R' unnamed)
        // and '+' raised or '-' cleared.
        std::vector<std::string> steps;
        Texts said;  // the statuses data processing got
    };
    const std::vector<Sequence> sequences = {
        {"one_owner", {"P+", "P-"}, {"DM comm NOK", "DM comm OK"}},
        {"an_acknowledgement_leaves_an_outputs_error", {"P+", "K-", "K-"}, {"DM comm NOK"}},
        {"a_delivery_leaves_a_missed_acknowledgement", {"K+", "F-", "P-"}, {"DM comm NOK"}},
        {"both_outputs_fail_the_first_to_deliver_clears_nothing", {"P+", "F+", "P-"}, {"DM comm NOK", "DM comm NOK"}},
        {"the_last_to_clear_ends_it", {"P+", "K+", "F+", "K-", "P-", "F-"},
         {"DM comm NOK", "DM comm NOK", "DM comm NOK", "DM comm OK"}},
        {"an_owner_that_raised_nothing_clears_nothing", {"F+", "P-", "K-", "R-"}, {"DM comm NOK"}},
        {"a_failure_again_says_it_again", {"F+", "F+", "F-"}, {"DM comm NOK", "DM comm NOK", "DM comm OK"}},
    };
    const auto causeOf = [](char owner) {
        switch (owner) {
            case 'K': return CommunicationCause::KeepaliveWatch;
            case 'P': return CommunicationCause::HttpPost;
            case 'F': return CommunicationCause::Ftp;
            default: return CommunicationCause::Reported;
        }
    };
    useContext(GLOBAL::EXPERT);
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        manager->clear();
        for (const std::string& step : sequence.steps) {
            if (step[1] == '+') {
                manager->update(std::make_shared<GLOBAL::CommandCommunicationError>(causeOf(step[0])));
            } else {
                manager->update(std::make_shared<GLOBAL::CommandCommunicationClearance>(causeOf(step[0])));
            }
        }
        Texts said;
        for (const std::string& name : manager->names()) {
            if (name.rfind("DM comm", 0) == 0) said.push_back(name);
        }
        EXPECT_EQ(said, sequence.said);
        // Every owner clears, for the next sequence.
        for (char owner : std::string("KPFR")) {
            manager->update(std::make_shared<GLOBAL::CommandCommunicationClearance>(causeOf(owner)));
        }
        EXPECT_FALSE(manager->isCommunicationErrorFlagged());
    }
}

TEST_F(LinkedManager, TheLinkBackDoesNotHideAnOutputsError) {
    sim->setTags({SIM::SimTag{{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, -50, 0, 3000, 50}});
    auto context = useContext(GLOBAL::EXPERT, [](INTERFACES::IContext& c) {
        startStop(c)->setStartCondition(0);
        startStop(c)->setStopCondition1(0);
        setGPOItems(c, {});
    });
    manager->configureExpert();
    ASSERT_TRUE(eventually([&] { return context->isStateIdle(); }));
    context->startReading();
    ASSERT_TRUE(eventually([&] { return !manager->reads().empty(); }));
    manager->communicationError();

    sim->dropConnection();
    ASSERT_TRUE(eventually([&] { return manager->count("DM comm NOK") == 2; }));
    manager->clear();
    // Reads after the reconnection come through the thread that restored the link, so it
    // has done with the link's cause by then.
    ASSERT_TRUE(eventually([&] { return manager->reads().size() >= 2; }, 5000));
    EXPECT_TRUE(manager->isCommunicationErrorFlagged());
    EXPECT_EQ(manager->count("DM comm OK"), 0);
    manager->communicationClearance();
    EXPECT_FALSE(manager->isCommunicationErrorFlagged());
    EXPECT_EQ(manager->count("DM comm OK"), 1);
}

// ---- responses ------------------------------------------------------------------------------

TEST_F(LinkedManager, ARefusedRequestIsLoggedAsAFailureWithTheReadersStatus) {
    LogRecorder log;
    useContext(GLOBAL::EXPERT);
    struct Case {
        std::uint16_t request;
        std::function<void()> send;
        std::string line;
    };
    const std::vector<Case> cases = {
        {LLRP::START_ROSPEC, [&] { manager->getProtocol().startROSpec(103); }, "START_ROSPEC_RESPONSE error: status 100"},
        {LLRP::STOP_ROSPEC, [&] { manager->getProtocol().stopROSpec(103); }, "STOP_ROSPEC_RESPONSE error: status 100"},
        {LLRP::DELETE_ROSPEC, [&] { manager->getProtocol().deleteAllROSpecs(); }, "DELETE_ROSPEC_RESPONSE error: status 100"},
        {LLRP::SET_READER_CONFIG, [&] { manager->getProtocol().setGPO(1, true); },
         "SET_READER_CONFIG_RESPONSE error: status 100"},
    };
    for (const auto& c : cases) {
        sim->setResponseStatus(c.request, 100);
        c.send();
        EXPECT_TRUE(log.waitFor(c.line, GLOBAL::ERROR)) << c.line;
        sim->setResponseStatus(c.request, 0);
    }
    log.settle();
    EXPECT_EQ(log.count("START_ROSPEC_RESPONSE successful"), 0);
    EXPECT_EQ(log.count("SET_READER_CONFIG_RESPONSE", GLOBAL::DEBUG), 0);
    // Accepted again: the plain line.
    manager->getProtocol().setGPO(1, true);
    EXPECT_TRUE(log.waitFor("SET_READER_CONFIG_RESPONSE", GLOBAL::DEBUG));
}

// ---- the link -------------------------------------------------------------------------------

TEST_F(LinkedManager, ReadingResumesAfterTheLinkIsLostAndReopened) {
    LogRecorder log;
    sim->setTags({SIM::SimTag{{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, -50, 0, 3000, 50}});
    auto context = useContext(GLOBAL::EXPERT, [](INTERFACES::IContext& c) {
        startStop(c)->setStartCondition(0);
        startStop(c)->setStopCondition1(0);
        setGPOItems(c, {});
    });
    manager->configureExpert();
    ASSERT_TRUE(eventually([&] { return context->isStateIdle(); }));
    context->startReading();
    ASSERT_TRUE(eventually([&] { return !manager->reads().empty(); }));

    sim->dropConnection();
    ASSERT_TRUE(eventually([&] { return manager->count("DM comm NOK") == 1; }));
    manager->clear();
    ASSERT_TRUE(eventually([&] { return manager->isConnected(); }, 5000));
    ASSERT_TRUE(eventually([&] { return manager->reads().size() >= 3; }, 5000));
    EXPECT_EQ(manager->count("DM comm OK"), 1);
    // The loss was logged before its error was shown; the line reaches the recorder through
    // the logger's own thread.
    log.settle();
    EXPECT_EQ(log.count("LLRP connection to the reader lost"), 1);
}

// The reads of a receive go to data processing together; the reader's end of the ROSpec,
// which arrives behind its last report, still reaches data processing after every read the
// reader reported, and no read after it.
TEST_F(LinkedManager, ReadsHandedOnTogetherStayAheadOfTheEndOfReadingBehindThem) {
    std::vector<SIM::SimTag> tags;
    for (std::uint8_t i = 0; i < 50; ++i) {
        tags.push_back(SIM::SimTag{{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, i}, 0, -50, 0, 3000, 500});
    }
    sim->setTags(tags);
    auto context = useContext(GLOBAL::EXPERT, [](INTERFACES::IContext& c) {
        startStop(c)->setStartCondition(0);
        startStop(c)->setStopCondition1(0);
        setGPOItems(c, {});
    });
    manager->configureExpert();
    ASSERT_TRUE(eventually([&] { return context->isStateIdle(); }));
    manager->clear();
    context->startReading();
    ASSERT_TRUE(eventually([&] { return manager->reads().size() >= 2000; }, 10000));
    context->stopReading();
    // Only ends a hang: under ThreadSanitizer on a loaded machine the end has taken over 5 s.
    ASSERT_TRUE(eventually([&] { return manager->count("DM stop") == 1; }, 60000));

    const auto sent = manager->all();
    std::size_t readsBeforeStop = 0;
    std::size_t readsAfterStop = 0;
    bool stopSeen = false;
    for (const auto& s : sent) {
        if (s.message->getType() == GLOBAL::RESPONSE_EPC) {
            ++(stopSeen ? readsAfterStop : readsBeforeStop);
        } else if (std::dynamic_pointer_cast<GLOBAL::CommandStopReading>(s.message)) {
            stopSeen = true;
        }
    }
    EXPECT_EQ(readsAfterStop, 0u);
    // The simulator counts a report once its write returned, which may be just after it
    // was read here.
    EXPECT_TRUE(eventually([&] { return sim->readsReported() == readsBeforeStop; }, 5000))
        << sim->readsReported() << " reported, " << readsBeforeStop << " ahead of the stop";
}

TEST_F(LinkedManager, StopDoesNotWaitForeverForTheDeletionAnswer) {
    LogRecorder log;
    sim->setResponseDelay(5000);  // the reader never answers in time
    EXPECT_EQ(manager->stop(), 1);
    EXPECT_TRUE(log.waitFor("LLRP: no DELETE_ROSPEC_RESPONSE within 200 ms", GLOBAL::WARNING));
    EXPECT_FALSE(manager->isConnected());
    sim->setResponseDelay(0);
}

TEST_F(LinkedManager, StopAfterTheDeletionAnswerClosesTheLinkWithoutComplaint) {
    LogRecorder log;
    useContext(GLOBAL::UHF_PORTAL);
    manager->deleteAllRospecs();
    ASSERT_TRUE(log.waitFor("DELETE_ROSPEC_RESPONSE successful"));
    EXPECT_EQ(manager->stop(), 1);
    EXPECT_FALSE(manager->isConnected());
    log.settle();
    EXPECT_EQ(log.count("LLRP: no DELETE_ROSPEC_RESPONSE"), 0);
    EXPECT_EQ(manager->stop(), 0);
}

TEST(LLRPManagerLifeCycle, StopWithoutStartReturnsZero) {
    RecordingManager manager(1);
    EXPECT_EQ(manager.stop(), 0);
    EXPECT_EQ(manager.disconnectReader(), 0);
}

}  // namespace
