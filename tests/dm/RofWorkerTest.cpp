// The ROF stage: the ring of buffered reads, the window of each stop, the walk, the
// analysis with its output conditions, the record lines and the acquisition cycle.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "dm/DMROFBase.h"
#include "dm/DM_Dispatcher.h"
#include "tests/dm/RofTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using namespace roftest;
using DM_Subsystem::DMROFBase;

// Places the ROF stage between a test and a RecordingWorker that logs what comes out of it. A test
// calls make() first, pushes reads, then starts and stops an acquisition. The analysis runs on the
// stage's own thread, so results are awaited through the recorder before they are compared.
class RofWorker : public ::testing::Test {
protected:
    void make(const std::function<void(const std::shared_ptr<INTERFACES::IContext>&)>& adjust = {},
              const std::vector<Port>& ports = {{1, true, false}}) {
        context = rofContext(ports);
        // Start condition 0 keeps the stage from opening a new window by itself, and a delay of 0
        // makes the windows follow from T alone. Both are set before adjust, so a test can
        // override them.
        startStop(context).setStartCondition(0);
        startStop(context).setStopGpiDelay(0);
        // Must precede the construction of the stage, whose ring capacity is checked right after
        // it is built.
        if (adjust) adjust(context);
        next = std::make_shared<RecordingWorker>();
        stage = std::make_shared<DMROFBase>(next, context, &trace);
    }
    void push(const std::shared_ptr<GLOBAL::ResponseEPC>& r) { stage->push(r); }
    // One acquisition ended by a stop at T; waits until the stage has closed the window.
    void acquireAndStop(int analyses = 1) {
        stage->startReading();
        stage->rofStop(T);
        ASSERT_TRUE(next->waitFor("stop", analyses));
    }
    // Reduces the log to the EPCs in the order they were passed on: "read:A@-40" becomes "A",
    // while "start" and "stop" are left out.
    std::vector<std::string> readsPassed() {
        std::vector<std::string> out;
        for (const auto& e : next->entries()) {
            if (e.rfind("read:", 0) == 0) out.push_back(e.substr(5, e.find('@') - 5));
        }
        return out;
    }

    LogRecorder log;
    std::ostringstream trace;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<RecordingWorker> next;
    // Declared last and therefore destroyed first, while the trace stream, the context and the
    // next worker it was given still exist.
    std::shared_ptr<DMROFBase> stage;
};

// A port layout and geometry with the number of reads the ring must hold for them.
struct CapacityCase {
    const char* name;
    std::vector<Port> ports;
    std::function<void(INTERFACES::IROFRFIDSettings&)> adjust;
    unsigned capacity;
};

void PrintTo(const CapacityCase& c, std::ostream* out) { *out << c.name; }

class RofRingCapacity : public RofWorker, public ::testing::WithParamInterface<CapacityCase> {};

// The span runs from the stop back to the earliest window edge. With the defaults that is 1.3 s,
// so 1.3 * 400 * 1.1 = 572.
TEST_P(RofRingCapacity, Holds400ReadsASecondOfTheCoveredSpanPlusTenPercent) {
    const CapacityCase& c = GetParam();
    make([&](const std::shared_ptr<INTERFACES::IContext>& ctx) { c.adjust(rof(ctx)); }, c.ports);
    EXPECT_EQ(stage->getRingCapacity(), c.capacity);
}

const auto keepDefaults = [](INTERFACES::IROFRFIDSettings&) {};

// A sniff port lengthens the span to 2.3 s, which gives 1012. The time based case covers 1000 ms
// plus half of 1000 ms, so 1.5 * 440 = 660. The last two cases hold the result between one entry
// and the limit, whatever the geometry yields.
INSTANTIATE_TEST_SUITE_P(
    Geometry, RofRingCapacity,
    ::testing::Values(
        CapacityCase{"distance defaults", {{1, true, false}}, keepDefaults, 572},
        CapacityCase{"with a sniff port", {{1, true, false}, {2, true, true}}, keepDefaults, 1012},
        CapacityCase{"a disabled sniff port counts too", {{1, true, false}, {2, false, true}}, keepDefaults, 1012},
        CapacityCase{"time based",
                     {{1, true, false}},
                     [](INTERFACES::IROFRFIDSettings& s) {
                         s.setConveyorMode(0);
                         s.setMainAntennaInterval(1000);
                         s.setGarmentWindow(1000);
                     },
                     660},
        CapacityCase{"a crawling conveyor is held to the limit",
                     {{1, true, false}},
                     [](INTERFACES::IROFRFIDSettings& s) { s.setConveyorSpeed(1e-9f); },
                     DMROFBase::MAX_RING_CAPACITY},
        CapacityCase{"nothing to cover still gives one entry",
                     {{1, true, false}},
                     [](INTERFACES::IROFRFIDSettings& s) {
                         // Distance 0 with a width of -5 m makes the span negative, and the
                         // capacity must still not fall below one.
                         s.setMainAntennaDistance(0.0f);
                         s.setGarmentWidth(-5.0f);
                     },
                     1u}));

TEST_F(RofWorker, TheWindowLiesBeforeTheStopByTheMainAntennaDistancePlusTheStopDelay) {
    make();
    stage->startReading();
    stage->rofStop(T);
    ASSERT_TRUE(next->waitFor("stop"));
    EXPECT_EQ(stage->getWindowStart(), T - 1300 * MS);
    EXPECT_EQ(stage->getWindowEnd(), T - 700 * MS);

    // The setting is changed on the context the stage already holds and takes effect at the next
    // stop without a rebuild. The delay of 200 ms moves both edges later, from -1300 and -700 to
    // -1100 and -500.
    startStop(context).setStopGpiDelay(200);
    stage->startReading();
    stage->rofStop(T);
    // Waits for a second "stop", since the first one is still in the log and would satisfy a wait
    // for one.
    ASSERT_TRUE(next->waitFor("stop", 2));
    EXPECT_EQ(stage->getWindowStart(), T - 1100 * MS);
    EXPECT_EQ(stage->getWindowEnd(), T - 500 * MS);
    EXPECT_EQ(stage->getAnalysisCount(), 2);
}

// The ring is walked from the newest push to the oldest, by order of arrival and not by time.
// "after" is skipped, "first" and "second" are collected, and "before" ends the walk.
TEST_F(RofWorker, TheWalkEndsAtTheFirstReadBeforeTheWindowAndSkipsReadsAfterIt) {
    make([](const std::shared_ptr<INTERFACES::IContext>& c) {
        rof(c).setRssiThreshold(-100);  // every record is a candidate
        rof(c).setOutputCondition(9);   // in candidate order
    });
    // Its time lies inside the window, but it was pushed ahead of "before" and is therefore never
    // reached. The walk relies on reads arriving roughly in time order.
    push(read("older-inside", 1, -50, T - 1000 * MS));
    push(read("before", 1, -50, T - 1400 * MS));
    push(read("first", 1, -55, T - 1100 * MS));
    push(read("second", 1, -50, T - 900 * MS));
    push(read("first", 1, -50, T - 800 * MS));
    push(read("after", 1, -50, T - 500 * MS));
    // Reads pass no further as they arrive.
    EXPECT_TRUE(next->entries().empty());
    // Only the stop releases reads to the next stage; until then they stay in the ring.
    acquireAndStop();
    // Records follow each EPC's newest read in the window, newest first.
    EXPECT_EQ(next->entries(), (std::vector<std::string>{"start", "read:first@-50", "read:second@-50", "stop"}));
}

// The half width becomes -1 s, so the window starts at T and ends at T - 2 s. A read at T - 1 s is
// then both before the start and after the end, and the end has to win.
TEST_F(RofWorker, AReadBeforeTheStartAndAfterTheEndOfAnInvertedWindowCountsAsAfter) {
    // A negative garment width puts the end 2 s before the start.
    make([](const std::shared_ptr<INTERFACES::IContext>& c) {
        rof(c).setRssiThreshold(-100);
        rof(c).setGarmentWidth(-2.0f);
    });
    auto between = read("between", 1, -50, T - 1000 * MS);
    push(between);
    push(read("later", 1, -50, T + 1000 * MS));
    acquireAndStop();
    ASSERT_GT(stage->getWindowStart(), stage->getWindowEnd());
    // Asked directly, because the log would look the same whether the walk skipped this read or
    // ended at it. The result 1 means after the window.
    EXPECT_EQ(stage->classifyRead(between), 1);
    EXPECT_EQ(next->entries(), (std::vector<std::string>{"start", "stop"}));
}

// The read is 100 ms before the stop while the window closed 700 ms before it. The next stage
// still needs its "stop", so an empty analysis must not leave the window open.
TEST_F(RofWorker, AStopWithNoReadInItsWindowPassesOnlyTheEndOfTheWindow) {
    make();
    push(read("late", 1, -50, T - 100 * MS));
    acquireAndStop();
    EXPECT_EQ(next->entries(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_TRUE(log.waitFor("Starting Rof analysis " + std::to_string(T), GLOBAL::DEBUG));
}

// Three safe tags at the garment centre, pushed A, B, C (candidate order C, B, A):
//   A: -40/-40, score 0;  B: -60/-70, score 60;  C: -50/-52, score 12.
struct ConditionCase {
    const char* name;
    int condition;
    std::vector<std::string> tags;
    std::vector<std::string> passed;
};

void PrintTo(const ConditionCase& c, std::ostream* out) { *out << c.name; }

class RofOutputCondition : public RofWorker, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(RofOutputCondition, SelectsAndOrdersTheCandidates) {
    const ConditionCase& c = GetParam();
    make([&](const std::shared_ptr<INTERFACES::IContext>& ctx) {
        // A threshold of -10 keeps even the peak of -40 out of high RSSI, where the fixed score of
        // 1000 would make the tags indistinguishable by score. The poor level of 0 accepts two
        // reads as enough.
        rof(ctx).setRssiThreshold(-10);
        rof(ctx).setFiltPoorLevel(0);
        rof(ctx).setOutputCondition(c.condition);
    });
    const std::uint64_t centre = T - 1000 * MS;
    const std::map<std::string, std::pair<int, int>> rssi = {
        {"A", {-40, -40}}, {"A2", {-40, -40}}, {"B", {-60, -70}}, {"C", {-50, -52}}};
    for (const auto& tag : c.tags) {
        // Both reads share one time, so the score depends on the RSSI difference alone, at 5
        // points per dB for the spread plus 1 for the dynamic: a difference of 10 gives 60 and one
        // of 2 gives 12.
        push(read(tag, 1, rssi.at(tag).first, centre));
        push(read(tag, 1, rssi.at(tag).second, centre));
    }
    acquireAndStop();
    EXPECT_EQ(readsPassed(), c.passed);
    EXPECT_EQ(next->entries().back(), "stop") << "the end of the window follows the selected reads";
}

// Conditions 3 and 5 need a score of at least 1, so tag A with its score of 0 drops out and may
// leave nothing to report. With equal peaks A2 wins, because it was pushed last and so comes first
// among the candidates.
INSTANTIATE_TEST_SUITE_P(
    Conditions, RofOutputCondition,
    ::testing::Values(ConditionCase{"0: highest peak", 0, {"A", "B", "C"}, {"A"}},
                      ConditionCase{"0: of equal peaks the newer tag", 0, {"A", "A2"}, {"A2"}},
                      ConditionCase{"1: by peak, highest first", 1, {"A", "B", "C"}, {"A", "C", "B"}},
                      ConditionCase{"2: highest score", 2, {"A", "B", "C"}, {"B"}},
                      ConditionCase{"3: highest score of at least 1", 3, {"A", "B", "C"}, {"B"}},
                      ConditionCase{"3: best score below 1", 3, {"A"}, {}},
                      ConditionCase{"4: by score, highest first", 4, {"A", "B", "C"}, {"B", "C", "A"}},
                      ConditionCase{"5: scores of at least 1, lowest first", 5, {"A", "B", "C"}, {"C", "B"}},
                      ConditionCase{"5: every score below 1", 5, {"A"}, {}},
                      ConditionCase{"other: every candidate in candidate order", 6, {"A", "B", "C"},
                                    {"C", "B", "A"}}));

// A threshold of -100 makes the tag HIGH_RSSI, so the line does not depend on the zone or on the
// number of reads. Port 2 is a sniff port, so e2 cannot get an output read.
TEST_F(RofWorker, EachRecordWithAnOutputReadLeavesOneLineOfThirteenFields) {
    make([](const std::shared_ptr<INTERFACES::IContext>& c) { rof(c).setRssiThreshold(-100); },
         {{1, true, false}, {2, true, true}});
    push(read("e1", 1, -55, T - 1000 * MS));
    push(read("e1", 1, -50, T - 1000 * MS));
    // Only on a sniff port: no output read, no line.
    push(read("e2", 2, -50, T - 1000 * MS));
    acquireAndStop();
    EXPECT_TRUE(log.waitFor("1,HIGH_RSSI,1,e1,-50,-55,5,1,0,1,1050,2,2", GLOBAL::DEBUG));
    // The absence of a line cannot be waited for, so the log is left to settle before the counts
    // are taken.
    log.settle();
    EXPECT_EQ(log.count("1,HIGH_RSSI,1,e2"), 0);
    EXPECT_EQ(log.count("1,"), 1);
}

// The test calls startReading() once. The second "start" comes from the stage after its analysis,
// and it must follow the "stop" so that the next stage sees one window closed before another
// opens.
TEST_F(RofWorker, WithStartConditionOneEachAnalysisEndsTheWindowAndOpensTheNext) {
    make([](const std::shared_ptr<INTERFACES::IContext>& c) {
        startStop(c).setStartCondition(1);
        rof(c).setRssiThreshold(-100);
    });
    push(read("e1", 1, -50, T - 1000 * MS));
    stage->startReading();
    stage->rofStop(T);
    ASSERT_TRUE(next->waitFor("start", 2));
    EXPECT_EQ(next->entries(), (std::vector<std::string>{"start", "read:e1@-50", "stop", "start"}));
    // Still running, unlike under start condition 0, because the next acquisition is already open.
    EXPECT_TRUE(stage->isRunning());
}

TEST_F(RofWorker, StopsAndStartsOutOfTurnAreRefusedWithALine) {
    make([](const std::shared_ptr<INTERFACES::IContext>& c) { rof(c).setRssiThreshold(-100); });
    // No acquisition is open yet, so this stop must be dropped and must not be kept for the next
    // start.
    stage->rofStop(T);
    EXPECT_TRUE(log.waitFor("Rof analysis has not started", GLOBAL::DEBUG));
    stage->startReading();
    stage->startReading();
    EXPECT_TRUE(log.waitFor("Rof acquisition is still in progress", GLOBAL::DEBUG));

    // A second stop while the first one's analysis runs leaves the first one's window.
    push(read("first-window", 1, -50, T - 1000 * MS));
    // This read is at the centre of the window a stop at T + 5 s would have. If the second stop
    // replaced the first one's window, it would show up in the log.
    push(read("second-window", 1, -50, T + 4000 * MS));
    // Set before the stop, so that the analysis thread blocks inside its first push. Waiting for
    // that push proves the analysis is under way when the second stop arrives.
    next->hold();
    stage->rofStop(T);
    ASSERT_TRUE(next->waitForPushes(1));
    stage->rofStop(T + 5000 * MS);
    EXPECT_TRUE(log.waitFor("Rof analysis is still in progress", GLOBAL::DEBUG));
    // The held thread has to be let go before waiting for "stop", which the stage sends only after
    // the selected reads.
    next->release();
    ASSERT_TRUE(next->waitFor("stop"));
    EXPECT_EQ(next->entries(), (std::vector<std::string>{"start", "read:first-window@-50", "stop"}));
    EXPECT_EQ(stage->getAnalysisCount(), 1);
    EXPECT_FALSE(stage->isRunning());
}

// The null push leaves no trace, and the status message and the abort go straight through. The
// reader's stopReading() is swallowed, because in this mode the stage itself sends the "stop" once
// its analysis is done.
TEST_F(RofWorker, PassesEverythingButReadsAndTheReadersWindowEndAtOnce) {
    make();
    stage->push(nullptr);
    stage->push(std::make_shared<GLOBAL::ResponseStatus>("<GPI1000>"));
    stage->startReading();
    stage->stopReading();
    stage->abortReading();
    EXPECT_EQ(next->entries(),
              (std::vector<std::string>{"other:" + std::to_string(GLOBAL::RESPONSE_STATUS), "start", "abort"}));
    EXPECT_TRUE(stage->isRunning()) << "an abort does not end the acquisition";
}

// Checks the choice of stage where it is made: given a ROF context, the dispatcher must put a
// DMROFBase at the head of its chain.
TEST_F(RofWorker, DataProcessingBuildsTheStageForTheRofMode) {
    make();
    DM_Subsystem::DM_Dispatcher dispatcher;
    dispatcher.update(context);
    EXPECT_TRUE(std::dynamic_pointer_cast<DMROFBase>(dispatcher.getHead()));
}

// Two stops at the same instant on two threads while reads keep arriving: exactly one of
// them starts an analysis, and that analysis is never left waiting for a later stop.
TEST_F(RofWorker, OfTwoSimultaneousStopsExactlyOneStartsAnAnalysis) {
    make([](const std::shared_ptr<INTERFACES::IContext>& c) { rof(c).setRssiThreshold(-100); });
    std::atomic<bool> feeding{true};
    // Keeps pushing seven EPCs, e0 to e6, at the centre of the window, so that the ring is written
    // while stops and analyses use it.
    std::thread feeder([&] {
        std::uint64_t i = 0;
        while (feeding) push(read("e" + std::to_string(i++ % 7), 1, -50, T - 1000 * MS));
    });
    constexpr int rounds = 50;
    for (int round = 1; round <= rounds; ++round) {
        stage->startReading();
        // A small barrier: each thread counts itself in and spins until both have arrived, so the
        // two rofStop() calls fall as close together as possible.
        std::atomic<int> ready{0};
        auto stopper = [&] {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            stage->rofStop(T);
        };
        std::thread a(stopper);
        std::thread b(stopper);
        a.join();
        b.join();
        // An analysis left asleep would send no "stop", and this wait would run into its time
        // limit and name the round.
        ASSERT_TRUE(next->waitFor("stop", round)) << "round " << round;
        // Checked in every round, so a stop accepted twice is caught where it happens and not only
        // in the total at the end.
        ASSERT_EQ(stage->getAnalysisCount(), round);
    }
    // Must be cleared before the join, since the feeder loops until it sees this flag.
    feeding = false;
    feeder.join();
    EXPECT_EQ(next->count("stop"), rounds);
}

}  // namespace
