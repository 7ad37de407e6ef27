// The ZAV OdodazUvez crossing on the simulated reader: crossings from either side driven by
// GPI edges, their timing, the window continuation, the no-exit alarm, the outcome sequence
// and its pause, and tag reports that keep flowing while the crossing waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "llrp/LLRPMessage.h"
#include "modes/ContextUHFPortalPlus.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IUHFSettings.h"
#include "settings/OperationMode.h"
#include "tests/llrp/ManagerTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using namespace ManagerTest;
using Texts = std::vector<std::string>;

constexpr std::uint64_t P = 1700000000000ull;  // ms since 1970: the crossings' start

class Crossing : public LinkedManager {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LinkedManager::SetUp());
        manager->setPortalPlusTiming({1, 2, 5});
        context = useContext(GLOBAL::UHF_PORTAL_PLUS, [](INTERFACES::IContext& c) {
            c.getDataOutputSettings()->setEnableReadingActivityMessage(true);
        });
        portal = dynamic_cast<GLOBAL::ContextUHFPortalPlus*>(context.get());
        ASSERT_NE(portal, nullptr);
        ASSERT_TRUE(manager->isPPPThreadRunning());
        // Both sides clear and the network input up; the reader is configured and idle.
        context->setGpi1State(true);
        context->setGpi2State(true);
        context->setGpi4State(true);
        context->setStateIdle();
    }

    std::shared_ptr<INTERFACES::IUHFSettings> uhf() { return context->getRFIDSettings()->getUHFSettings(); }

    // An edge of the reader (GPI event code, time in ms) and what it made the reader receive.
    Texts edge(int code, std::uint64_t ms, std::size_t frames) {
        const std::size_t from = framesSoFar();
        manager->gpiSim(code, ms * 1000);
        EXPECT_TRUE(manager->waitForCrossingSteps(5000));
        return receivedCount(frames, from);
    }
    Texts endOfROSpec(std::uint64_t ms, std::size_t frames) {
        const std::size_t from = framesSoFar();
        manager->stopReadingSim(ms * 1000);
        EXPECT_TRUE(manager->waitForCrossingSteps(5000));
        return receivedCount(frames, from);
    }
    Texts bus() {
        Texts out;
        for (const auto& name : manager->names()) {
            if (name.rfind("all logger <GPI", 0) != 0 && name.rfind("DM status <GPI", 0) != 0) out.push_back(name);
        }
        return out;
    }

    std::shared_ptr<INTERFACES::IContext> context;
    GLOBAL::ContextUHFPortalPlus* portal = nullptr;
};

const Texts STARTS{"START_ROSPEC 108", "gpo 1=0", "gpo 2=0"};

TEST_F(Crossing, FromEitherSideTheNearLowEdgeBeginsAndTheFarOneMeasures) {
    struct Case {
        int nearLow, nearHigh, farLow, farHigh;
        int side;
        const char* marker;
        const char* direction;
    };
    for (const Case& c : {Case{10, 11, 20, 21, 1, "DM status <SIDE_A>\n\r", "Portal+ direction A->B"},
                          Case{20, 21, 10, 11, 2, "DM status <SIDE_B>\n\r", "Portal+ direction B->A"}}) {
        LogRecorder log;
        manager->clear();
        EXPECT_EQ(edge(c.nearLow, P, 3), STARTS) << c.side;
        EXPECT_EQ(portal->getPortalSide(), c.side);
        EXPECT_FALSE(portal->isCrossingDone());
        EXPECT_EQ(uhf()->getPortalplusActiveTimeout(), 3000);
        EXPECT_TRUE(context->isStateRequestReading());

        manager->startReadingSim();  // the reader's Start_Of_ROSpec opens the window
        EXPECT_TRUE(log.waitFor(c.direction, GLOBAL::INFO));
        EXPECT_EQ(bus(), (Texts{"DM start", "all logger " + std::string(c.marker).substr(10), c.marker}));
        EXPECT_TRUE(edge(c.nearHigh, P + 300, 0).empty());  // the near sensor clears: reading goes on

        EXPECT_TRUE(edge(c.farLow, P + 1400, 0).empty());
        EXPECT_TRUE(log.waitFor("Portal+ crossing time 1400 ms", GLOBAL::INFO));
        EXPECT_EQ(uhf()->getPortalplusActiveTimeout(), 2400);
        edge(c.farLow, P + 1500, 0);  // a second edge of the same crossing changes nothing
        log.settle();
        EXPECT_EQ(log.count("Portal+ crossing time"), 1);
        EXPECT_EQ(uhf()->getPortalplusActiveTimeout(), 2400);

        // 2230 ms of 2400 gone: 170 left, the window continues with a new ROSpec.
        manager->clear();
        EXPECT_EQ(endOfROSpec(P + 2200, 3), STARTS);
        EXPECT_TRUE(context->isStateReading());
        manager->startReadingSim();
        EXPECT_TRUE(bus().empty()) << "a continued window opens no new one";

        // 2330 ms gone: 70 left, the window closes; the far input is still low.
        EXPECT_EQ(endOfROSpec(P + 2300, 6),
                  (Texts{"gpo 1=0", "gpo 2=1", "gpo 3=1", "gpo 1=0", "gpo 2=1", "gpo 3=1"}));
        EXPECT_EQ(bus(), Texts{"DM stop"});
        EXPECT_TRUE(context->isStateIdle());
        // The pause of 2 s (here 10 ms) ends with the far input still low: no ready pattern.
        ASSERT_TRUE(eventually([&] { return !manager->isPortalPlusSequenceActive(); }));
        // The far input clears: both high and Idle show the portal ready.
        EXPECT_EQ(edge(c.farHigh, P + 3000, 2), (Texts{"gpo 1=1", "gpo 2=0"}));
    }
}

// A stop asked for during a crossing is carried out: the end of the ROSpec it asked for
// starts no new one although the window has time left, and a stop during the pause before a
// continued ROSpec keeps that one from starting. The window ends as when its time is up.
TEST_F(Crossing, AStopDuringACrossingIsNotUndoneByTheWindowsContinuation) {
    // Everything sent from frame `from` on, once the reader has everything queued so far
    // (a marker frame that changes nothing here goes out behind it; the reader's answer to
    // a configuration query would change the inputs the crossing watches).
    const auto framesFrom = [&](std::size_t from) {
        const auto markers = [&] {
            const Texts texts = textsReceivedBy(*sim, from);
            return std::count(texts.begin(), texts.end(), std::string("IMPINJ_ENABLE_EXTENSIONS"));
        };
        const auto before = markers();
        manager->enableImpinjExtensions();
        EXPECT_TRUE(eventually([&] { return markers() == before + 1; }));
        return textsReceivedBy(*sim, from);
    };
    // Whether the reader reads after `texts`: no start of the ROSpec after its last stop.
    const auto readsAfter = [](const Texts& texts) {
        bool reads = false;
        for (const std::string& text : texts) {
            if (text == "START_ROSPEC 108") reads = true;
            if (text == "STOP_ROSPEC 108") reads = false;
        }
        return reads;
    };
    for (const bool duringThePause : {false, true}) {
        SCOPED_TRACE(duringThePause ? "a stop during the continuation's pause" : "a stop, then the ROSpec's end");
        LogRecorder log;
        manager->setPortalPlusTiming({duringThePause ? 2000 : 1, 2, 5});
        ASSERT_TRUE(eventually([&] { return !manager->isPortalPlusSequenceActive(); }));
        // Both sides clear again, the reader idle.
        context->setGpi1State(true);
        context->setGpi2State(true);
        context->setStateIdle();
        ASSERT_EQ(edge(10, P, 3), STARTS);
        manager->startReadingSim();
        ASSERT_TRUE(context->isStateReading());
        const std::size_t from = framesSoFar();
        if (duringThePause) {
            // The reader ends the ROSpec by itself with time left: the window goes on.
            manager->stopReadingSim((P + 500) * 1000);
            ASSERT_TRUE(log.waitFor("Portal+ window continues", GLOBAL::DEBUG));
            context->stopReading();
        } else {
            context->stopReading();
            ASSERT_TRUE(context->isStateRequestStopReading());
            manager->stopReadingSim((P + 500) * 1000);  // the reader's answer to the stop
        }
        ASSERT_TRUE(manager->waitForCrossingSteps(10000));
        const Texts texts = framesFrom(from);
        EXPECT_FALSE(readsAfter(texts)) << ::testing::PrintToString(texts);
        EXPECT_TRUE(context->isStateIdle());
        // The far side was not reached: the window ends as one without an exit.
        EXPECT_EQ(manager->count("DM abort"), 1);
        manager->clear();
    }
}

TEST_F(Crossing, NoCrossingBeginsWithoutTheFarInputHighAZeroTimeOrWhileAnErrorStands) {
    context->setGpi2State(false);
    EXPECT_TRUE(edge(10, P, 0).empty());  // far input low
    context->setGpi2State(true);
    context->setGpi1State(true);
    EXPECT_TRUE(edge(10, 0, 0).empty());  // zero time, as a simulated edge may carry
    EXPECT_TRUE(context->isStateIdle());
    const std::size_t from = framesSoFar();
    manager->gpiSim(40, P * 1000);  // GPI 4 low: communication error
    ASSERT_TRUE(waitReceived("gpo 3=1", from));
    ASSERT_TRUE(manager->isCommunicationErrorFlagged());
    context->setGpi1State(true);
    EXPECT_TRUE(edge(10, P + 10, 0).empty());
    EXPECT_TRUE(context->isStateIdle());
}

TEST_F(Crossing, ACrossingBeginsOnceACommunicationErrorIsCleared) {
    const std::size_t from = framesSoFar();
    manager->communicationError();
    manager->communicationClearance();
    EXPECT_EQ(receivedCount(6, from), (Texts{"gpo 1=0", "gpo 2=1", "gpo 3=1", "gpo 1=1", "gpo 2=0", "gpo 3=1"}));
    EXPECT_TRUE(context->isStateIdle());
    EXPECT_EQ(edge(10, P, 3), STARTS);
}

TEST_F(Crossing, AWindowEndWithoutTheFarSideSoundsTheAlarmAndAbortsTheWindow) {
    edge(10, P, 3);
    manager->startReadingSim();
    manager->clear();
    // 2930 ms of 3000 gone: 70 left, not enough to continue; the far side was never reached.
    Texts expected{"gpo 2=1", "gpo 3=1"};
    for (int i = 0; i < 10; ++i) expected.push_back(i % 2 == 0 ? "gpo 1=0" : "gpo 1=1");
    for (const char* t : {"gpo 1=1", "gpo 2=0", "gpo 3=1"}) expected.push_back(t);
    EXPECT_EQ(endOfROSpec(P + 2900, expected.size()), expected);
    EXPECT_EQ(bus(), Texts{"DM abort"});
    EXPECT_FALSE(manager->isPortalPlusSequenceActive());
    EXPECT_TRUE(context->isStateIdle());
}

TEST_F(Crossing, AWindowEndWhileAnErrorStandsShowsTheErrorLast) {
    edge(10, P, 3);
    manager->startReadingSim();
    const std::size_t before = framesSoFar();
    manager->communicationError();  // a keep-alive went unanswered during the crossing
    ASSERT_TRUE(waitReceived("gpo 3=1", before));
    context->setStateReading();  // the reader had not taken the stop yet
    const std::size_t from = framesSoFar();
    manager->stopReadingSim((P + 2900) * 1000);
    ASSERT_TRUE(manager->waitForCrossingSteps(5000));
    // The alarm's first and last patterns, then the error's: the third "gpo 3=1" is the last
    // frame the window's end sends.
    ASSERT_TRUE(eventually([&] {
        const Texts t = textsReceivedBy(*sim, from);
        return std::count(t.begin(), t.end(), "gpo 3=1") >= 3;
    }));
    const Texts frames = textsReceivedBy(*sim, from);
    EXPECT_EQ(Texts(frames.end() - 3, frames.end()), (Texts{"gpo 1=0", "gpo 2=1", "gpo 3=1"}));
}

TEST_F(Crossing, EdgesDuringTheOutcomePauseBeginAndCompleteNothing) {
    uhf()->setPortalplusPause(10);
    manager->setPortalPlusTiming({1, 2, 60000});  // a pause that outlasts the test
    edge(10, P, 3);
    manager->startReadingSim();
    edge(20, P + 1400, 0);
    edge(21, P + 1500, 0);
    EXPECT_EQ(endOfROSpec(P + 2400, 6),
              (Texts{"gpo 1=1", "gpo 2=0", "gpo 3=1", "gpo 1=0", "gpo 2=1", "gpo 3=1"}));
    ASSERT_TRUE(manager->isPortalPlusSequenceActive());
    manager->clear();
    EXPECT_TRUE(edge(11, P + 3000, 0).empty());  // a rising edge writes nothing
    EXPECT_TRUE(edge(10, P + 3100, 0).empty());  // a low edge begins nothing
    EXPECT_TRUE(context->isStateIdle());
    EXPECT_TRUE(bus().empty());
    // Another mode ends the thread, pause and all.
    useContext(GLOBAL::UHF_PORTAL);
    EXPECT_FALSE(manager->isPPPThreadRunning());
    EXPECT_FALSE(manager->isPortalPlusSequenceActive());
}

TEST_F(Crossing, WithoutAPauseTheReadyPatternFollowsAtOnce) {
    uhf()->setPortalplusPause(0);
    edge(10, P, 3);
    manager->startReadingSim();
    edge(11, P + 100, 0);
    edge(20, P + 700, 0);
    edge(21, P + 800, 0);  // the far input is high again before the window ends
    EXPECT_EQ(uhf()->getPortalplusActiveTimeout(), 1200);
    EXPECT_EQ(endOfROSpec(P + 1100, 8), (Texts{"gpo 1=1", "gpo 2=0", "gpo 3=1", "gpo 1=0", "gpo 2=1", "gpo 3=1",
                                               "gpo 1=1", "gpo 2=0"}));
}

TEST_F(Crossing, TagReportsKeepFlowingWhileTheAlarmBlinks) {
    manager->setPortalPlusTiming({1, 60000, 5});  // an alarm that outlasts the test
    edge(10, P, 3);
    manager->startReadingSim();
    const std::size_t from = framesSoFar();
    // As LLRPThread would: the ROSpec's end, then a report. Neither may wait for the alarm.
    auto receiving = std::async(std::launch::async, [&] {
        LLRP::CREADER_EVENT_NOTIFICATION end;
        end.ReaderEventNotificationData.emplace();
        end.ReaderEventNotificationData->UTCTimestamp = LLRP::CUTCTimestamp{(P + 2900) * 1000};
        end.ReaderEventNotificationData->ROSpecEvent = LLRP::CROSpecEvent{1, 108, 0};
        manager->processMessage(end);
        LLRP::CRO_ACCESS_REPORT report;
        LLRP::CTagReportData tag;
        tag.EPC_96 = LLRP::EPC96{0x30, 0x08, 0x33, 0xb2, 0xdd, 0xd9, 0x01, 0x40, 0, 0, 0, 7};
        report.TagReportData.push_back(tag);
        manager->processMessage(report);
    });
    ASSERT_EQ(receiving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waitReceived("gpo 3=1", from));  // the alarm has begun
    ASSERT_EQ(manager->reads().size(), 1u);
    EXPECT_EQ(manager->reads()[0]->getEpc(), "300833b2ddd9014000000007");
    useContext(GLOBAL::UHF_PORTAL);  // ends the alarm
    EXPECT_FALSE(manager->isPPPThreadRunning());
}

// A change within the mode keeps the crossing under way: the next context takes its side,
// whether its crossing time was taken, and the active time that follows from it.
TEST_F(Crossing, AChangeWithinTheModeHandsTheCrossingOn) {
    ASSERT_EQ(edge(20, P, 3), STARTS);  // from side B
    manager->startReadingSim();
    edge(10, P + 1400, 0);
    ASSERT_TRUE(portal->isCrossingDone());
    const auto next = useContext(GLOBAL::UHF_PORTAL_PLUS);
    const auto* nextPortal = dynamic_cast<GLOBAL::ContextUHFPortalPlus*>(next.get());
    ASSERT_NE(nextPortal, nullptr);
    EXPECT_EQ(nextPortal->getPortalSide(), 2);
    EXPECT_TRUE(nextPortal->isCrossingDone());
    EXPECT_EQ(next->getRFIDSettings()->getUHFSettings()->getPortalplusActiveTimeout(), 2400);
}

// A change that lets the configuration go while the window's continuation waits out its
// pause: the window is the change's to hand on (the same triggers) or to end (its own
// "<STOP>"), so the continuation neither starts the deleted ROSpec again nor ends the window
// as a crossing that never reached the far side (no abort, no alarm).
TEST_F(Crossing, AChangeDuringTheContinuationsPauseLeavesTheWindowToTheChange) {
    for (const bool handedOn : {true, false}) {
        SCOPED_TRACE(handedOn ? "reading handed on" : "a change of the triggers");
        LogRecorder log;
        manager->setPortalPlusTiming({1000, 2, 5});
        context = useContext(GLOBAL::UHF_PORTAL_PLUS);
        portal = dynamic_cast<GLOBAL::ContextUHFPortalPlus*>(context.get());
        ASSERT_NE(portal, nullptr);
        for (auto set : {&INTERFACES::IContext::setGpi1State, &INTERFACES::IContext::setGpi2State,
                         &INTERFACES::IContext::setGpi4State}) {
            ((*context).*set)(true);
        }
        context->setStateIdle();
        ASSERT_EQ(edge(10, P, 3), STARTS);
        manager->startReadingSim();
        manager->clear();
        const std::size_t from = framesSoFar();
        // The reader ends the ROSpec by itself with time left: the window goes on after the pause.
        manager->stopReadingSim((P + 500) * 1000);
        ASSERT_TRUE(log.waitFor("Portal+ window continues", GLOBAL::DEBUG));
        // Meanwhile the change: reading handed on or not, then the configuration let go.
        if (handedOn) context->handReadingOn();
        context->setStateConfigure();
        ASSERT_TRUE(manager->waitForCrossingSteps(10000));
        const Texts texts = textsReceivedBy(*sim, from);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "START_ROSPEC 108"), 0) << ::testing::PrintToString(texts);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "gpo 2=1"), 0) << ::testing::PrintToString(texts);
        EXPECT_EQ(manager->count("DM abort"), 0);
        EXPECT_EQ(manager->count("DM stop"), 0);
    }
}

// The window's continuation went out just before a change of the triggers let the
// configuration go: the reader starts that ROSpec before the change removes it, and reports
// the start after the window ended with the change. That start opens no window: no second
// "<START>" and direction, and the end the removal brings ends nothing either.
TEST_F(Crossing, AStartOfTheROSpecAChangeRemovesOpensNoWindow) {
    LogRecorder log;
    ASSERT_EQ(edge(10, P, 3), STARTS);
    manager->startReadingSim();
    // The reader ends the ROSpec with time left: the continuation's start goes out.
    EXPECT_EQ(endOfROSpec(P + 500, 3), STARTS);
    ASSERT_TRUE(context->isStateReading());
    // The change lets the configuration go; the window ends with it.
    manager->clear();
    context->setStateConfigure();
    manager->deleteAllRospecs();
    EXPECT_EQ(bus(), Texts{"DM stop"});
    // The reader took the continuation's start before the removal, and says so now.
    manager->clear();
    manager->startReadingSim();
    manager->stopReadingSim((P + 700) * 1000);
    ASSERT_TRUE(manager->waitForCrossingSteps(5000));
    EXPECT_TRUE(bus().empty()) << ::testing::PrintToString(bus());
    EXPECT_TRUE(log.waitFor("LLRP: start of the ROSpec a change removes, no window opened", GLOBAL::DEBUG));
}

}  // namespace
