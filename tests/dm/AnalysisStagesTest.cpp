// The stages that hold reads for a reading window: the peak filter and the combo stages.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/ResponseGPI.h"
#include "dm/DMCombo.h"
#include "dm/DMUHFComboMixer.h"
#include "dm/DM_Dispatcher.h"
#include "dm/DataFilterPeak.h"
#include "settings/BasicDataFilterSettings.h"
#include "settings/DualDataFilterSettings.h"
#include "tests/dm/DMTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using dmtest::makeRead;
using Entries = std::vector<std::string>;

// Builds a code message with nothing but its text set. The recorder shows it as "other:9" where a
// stage passes it on unchanged, and as "combo:<code>" once a combo stage has converted it to a tag
// read.
std::shared_ptr<GLOBAL::ResponseComboEPC> comboRead(const std::string& code) {
    auto read = std::make_shared<GLOBAL::ResponseComboEPC>();
    read->setEpc(code);
    return read;
}

// ---- peak filter ----------------------------------------------------------------------------

class PeakFilter : public ::testing::Test {
protected:
    void SetUp() override { useFilter(1); }
    // Puts new settings into the context and then builds a new stage on the same recorder, so
    // reads held by an earlier stage are gone. The settings must be in the context before the
    // stage gets it. The last take() empties the recorder, so a test sees only what its own calls
    // produce.
    void useFilter(int peak, std::size_t heldLimit = DM_Subsystem::DataFilterPeak::HELD_LIMIT) {
        auto filter = std::make_shared<GLOBAL::DualDataFilterSettings>(std::make_shared<GLOBAL::BasicDataFilterSettings>());
        filter->setPeakFilter(peak);
        context->setDataFilterSettings(filter);
        stage = std::make_shared<DM_Subsystem::DataFilterPeak>(end, heldLimit);
        stage->setContext(context);
        end->take();
    }
    // Pushes pairs of EPC and RSSI in dBm in the given order. It neither starts nor stops the
    // stage, so the test decides where the window begins and ends.
    void window(const std::vector<std::pair<std::string, int>>& reads) {
        for (const auto& read : reads) {
            stage->push(makeRead(read.first, 1, read.second));
        }
    }

    // The context gets the address of the bus, so the bus has to be declared first: members are
    // built in this order and destroyed in the reverse one.
    INTERFACES::Dispatcher bus;
    std::shared_ptr<dmtest::TestContext> context = dmtest::makeContext(&bus, 1);
    std::shared_ptr<dmtest::RecordingWorker> end = std::make_shared<dmtest::RecordingWorker>();
    std::shared_ptr<DM_Subsystem::DataFilterPeak> stage;
};

TEST_F(PeakFilter, PassesTheFirstStrongestReadOfAWindowBeforeTheStop) {
    stage->startReading();
    // The strongest value, -48, occurs twice. Only a strictly stronger read may replace the
    // current best, otherwise "second48" would be passed on.
    window({{"r61", -61}, {"first48", -48}, {"second48", -48}, {"r70", -70}});
    EXPECT_EQ(end->entries(), Entries({"start"}));  // held back
    stage->stopReading();
    EXPECT_EQ(end->take(), Entries({"start", "tag:first48", "stop"}));
    EXPECT_EQ(stage->heldCount(), 0u);

    // The next window starts empty; without reads only the stop goes on.
    stage->startReading();
    stage->stopReading();
    EXPECT_EQ(end->take(), Entries({"start", "stop"}));
}

TEST_F(PeakFilter, OneReadOfAllTagsLeavesAWindow) {
    for (int tag = 0; tag < 10; ++tag) {
        // The values cycle through -70, -69 and -68, so tag2, tag5 and tag8 share the maximum and
        // tag2 came first. No start is sent here: reads are held and compared without one.
        stage->push(makeRead("tag" + std::to_string(tag), 1, -70 + tag % 3));
    }
    stage->stopReading();
    EXPECT_EQ(end->take(), Entries({"tag:tag2", "stop"}));
}

TEST_F(PeakFilter, OtherMessagesPassAtOnce) {
    // This read never shows up in the expected entries because no stop follows. The null message
    // appears as "wake", and the combo code passes through unconverted.
    stage->push(makeRead("held", 1, -40));
    stage->push(std::make_shared<GLOBAL::ResponseStatus>("<START>"));
    stage->push(nullptr);
    stage->push(comboRead("4711"));
    EXPECT_EQ(end->take(), Entries({"status:<START>", "wake", "other:9"}));
}

TEST_F(PeakFilter, ReadsOfAnAbortedWindowCompeteAtTheNextStop) {
    stage->startReading();
    window({{"aborted", -45}, {"weak", -60}});
    stage->abortReading();
    stage->startReading();
    // "alsoNext" equals the aborted read at -45. The aborted one wins as the earlier of the two,
    // which shows that the abort neither passes on nor clears what is held.
    window({{"next", -50}, {"alsoNext", -45}});
    stage->stopReading();
    EXPECT_EQ(end->take(), Entries({"start", "abort", "start", "tag:aborted", "stop"}));
}

// With a peak value of 0 the read is not passed on, neither when it is pushed nor at the stop, and
// it does not stay behind in the stage either.
TEST_F(PeakFilter, PassesNothingWhenTheFilterIsOffAtTheStop) {
    useFilter(0);
    window({{"a", -40}});
    stage->stopReading();
    EXPECT_EQ(end->take(), Entries({"stop"}));
    EXPECT_EQ(stage->heldCount(), 0u);
}

// A window longer than the bound keeps its result and says that it dropped reads.
TEST_F(PeakFilter, ABoundedWindowKeepsItsResultAndLogsTheDrops) {
    LogRecorder logs;
    useFilter(1, 3);
    // With room for three reads, a, b and c fill the stage. "strongest" arrives fifth, when it is
    // full, and must still win, so the bound may not simply refuse late reads. "equal" must not
    // displace it.
    window({{"a", -60}, {"b", -50}, {"c", -55}, {"d", -52}, {"strongest", -41}, {"equal", -41}, {"e", -70}});
    EXPECT_EQ(stage->heldCount(), 3u);
    ASSERT_TRUE(logs.waitFor("PEAK: skipping reads", GLOBAL::WARNING));
    stage->stopReading();
    EXPECT_EQ(end->take(), Entries({"tag:strongest", "stop"}));
    // Seven reads were pushed and three are held, which leaves four skipped. The opening line is
    // logged once for the whole episode, while the total follows at the stop.
    ASSERT_TRUE(logs.waitFor("PEAK: 4 reads skipped", GLOBAL::WARNING));
    EXPECT_EQ(logs.count("PEAK: skipping reads"), 1);

    // The next window starts a new episode.
    window({{"a", -60}, {"b", -50}, {"c", -55}, {"d", -52}});
    // Four reads against a bound of three drop one again. The last argument asks for a second
    // matching line, as the one from the first window is already recorded.
    ASSERT_TRUE(logs.waitFor("PEAK: skipping reads", GLOBAL::WARNING, 3000, 2));
    stage->stopReading();
    EXPECT_EQ(end->take(), Entries({"tag:b", "stop"}));
}

// ---- combo analysis -------------------------------------------------------------------------

// The combo stage on a recorder, its wait for late codes replaced by a hook.
class Combo : public ::testing::Test {
protected:
    // The stage works with this same settings object, so a test can change policy, timeout or
    // discarding after SetUp and the next message or stop follows it. The timeout of 0 keeps the
    // wait hook from being called unless a test sets another value.
    void SetUp() override {
        combo->setComboMode(2);
        combo->setComboCodesTimeout(0);
        context->setComboSettings(combo);
        stage->setContext(context);
    }
    void push(const std::vector<std::shared_ptr<GLOBAL::Object>>& messages) {
        for (const auto& message : messages) {
            stage->push(message);
        }
    }

    INTERFACES::Dispatcher bus;
    std::shared_ptr<dmtest::TestContext> context = dmtest::makeContext(&bus, 2);
    std::shared_ptr<GLOBAL::BasicComboSettings> combo = std::make_shared<GLOBAL::BasicComboSettings>();
    std::shared_ptr<dmtest::RecordingWorker> end = std::make_shared<dmtest::RecordingWorker>();
    std::vector<std::chrono::milliseconds> waits;
    std::function<void()> duringWait;
    // The hook notes the requested time and returns without sleeping, so tests can check the wait
    // without spending it. It uses waits and duringWait, which are therefore declared before the
    // stage.
    std::shared_ptr<DM_Subsystem::DMCombo> stage =
        std::make_shared<DM_Subsystem::DMCombo>(end, [this](std::chrono::milliseconds wait) {
            waits.push_back(wait);
            if (duringWait) duringWait();
        });
};

// One row of the policy table. "passed" lists only what is expected between the "start" and "stop"
// entries, and "name" becomes the suffix of the test's name.
struct PolicyCase {
    const char* name;
    int policy;
    std::vector<std::string> tags;
    std::vector<std::string> codes;
    Entries passed;
};

// GoogleTest finds this overload by its name and prints the case with it, instead of dumping the
// bytes of the struct.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class ComboPolicy : public Combo, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(ComboPolicy, PassesWhatThePolicyChoosesAtTheStop) {
    const PolicyCase& c = GetParam();
    combo->setCollisionPolicy(c.policy);
    stage->startReading();
    // Tag reads and codes interleaved: the policy, not the arrival, decides the order.
    for (std::size_t i = 0; i < std::max(c.tags.size(), c.codes.size()); ++i) {
        if (i < c.codes.size()) stage->push(comboRead(c.codes[i]));
        if (i < c.tags.size()) stage->push(makeRead(c.tags[i]));
    }
    EXPECT_EQ(end->entries(), Entries({"start"}));
    stage->stopReading();
    Entries expected = {"start"};
    expected.insert(expected.end(), c.passed.begin(), c.passed.end());
    expected.push_back("stop");
    EXPECT_EQ(end->take(), expected);

    // Both queues and the '?' mark were emptied: the next window is decided on its own.
    stage->startReading();
    // A single complete code makes leftovers visible: under policy 0, for example, a tag read kept
    // from the first window would win over it.
    stage->push(comboRead("999"));
    stage->stopReading();
    const Entries next = end->take();
    // Policies 0 to 4 all let a code through when there is no tag read. Policy 7 chooses nothing,
    // so its window holds only the markers.
    const bool comboPasses = c.policy >= 0 && c.policy <= 4;
    EXPECT_EQ(next, comboPasses ? Entries({"start", "combo:999", "stop"}) : Entries({"start", "stop"}));
}

// Policy 0 passes all tag reads and policy 1 the first one, codes only when there are none.
// Policies 2 and 3 prefer the codes, but a '?' in a code makes it lose to all tag reads (2) or the
// first one (3), if there are any. Policy 4 passes the first of each kind. The names must be
// unique and contain only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    DMCombo, ComboPolicy,
    ::testing::Values(
        PolicyCase{"P0TagsWin", 0, {"t1", "t2", "t3"}, {"12345"}, {"tag:t1", "tag:t2", "tag:t3"}},
        PolicyCase{"P0OnlyCodes", 0, {}, {"12345", "678"}, {"combo:12345", "combo:678"}},
        PolicyCase{"P1FirstTag", 1, {"t1", "t2", "t3"}, {"12345"}, {"tag:t1"}},
        PolicyCase{"P1OnlyCodes", 1, {}, {"12345"}, {"combo:12345"}},
        PolicyCase{"P2CodesWin", 2, {"t1", "t2"}, {"12345"}, {"combo:12345"}},
        PolicyCase{"P2IncompleteCodeLoses", 2, {"t1", "t2"}, {"12?45"}, {"tag:t1", "tag:t2"}},
        PolicyCase{"P2IncompleteCodeAlone", 2, {}, {"12?45"}, {"combo:12?45"}},
        PolicyCase{"P2Nothing", 2, {}, {}, {}},
        PolicyCase{"P3IncompleteCodeLosesToFirstTag", 3, {"t1", "t2"}, {"12?45"}, {"tag:t1"}},
        PolicyCase{"P3CodesWin", 3, {"t1"}, {"1", "2"}, {"combo:1", "combo:2"}},
        PolicyCase{"P4OneOfEach", 4, {"t1", "t2"}, {"c1", "c2"}, {"tag:t1", "combo:c1"}},
        PolicyCase{"P4OnlyTags", 4, {"t1", "t2"}, {}, {"tag:t1"}},
        PolicyCase{"P7Nothing", 7, {"t1"}, {"c1"}, {}}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

TEST_F(Combo, CodesArrivingDuringTheWaitJoinTheWindow) {
    combo->setComboCodesTimeout(250);
    combo->setCollisionPolicy(2);
    stage->startReading();
    stage->push(makeRead("t1"));
    // Runs inside stopReading(), before the analysis. The late code is therefore queued in time
    // and, under policy 2, beats t1; had the window been closed before the wait, the code would
    // count as outside it.
    duringWait = [this] {
        EXPECT_TRUE(stage->isRunning());  // still open while waiting
        stage->push(comboRead("late"));
    };
    stage->stopReading();
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>({std::chrono::milliseconds(250)}));
    EXPECT_EQ(end->take(), Entries({"start", "combo:late", "stop"}));
    EXPECT_FALSE(stage->isRunning());
}

TEST_F(Combo, NoWaitWithATimeoutOfZero) {
    stage->startReading();
    stage->stopReading();
    EXPECT_TRUE(waits.empty());
}

TEST(ComboWait, TheStopWaitsTheTimeoutForLateCodes) {
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus, 2);
    auto settings = std::make_shared<GLOBAL::BasicComboSettings>();
    settings->setComboCodesTimeout(60);
    context->setComboSettings(settings);
    // No hook is given, so the stage uses its own wait and the stop really takes the time. Only a
    // lower bound is checked, because a busy machine may make it longer.
    DM_Subsystem::DMCombo stage(std::make_shared<dmtest::RecordingWorker>());
    stage.setContext(context);
    stage.startReading();
    const auto began = std::chrono::steady_clock::now();
    stage.stopReading();
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(60));
}

// The recorder ends up with a single "start": neither the early stop nor the repeated start may
// reach the next stage, which would otherwise see unpaired markers.
TEST_F(Combo, AStopWithoutAStartAndASecondStartAreLoggedAndNotForwarded) {
    LogRecorder logs;
    stage->stopReading();
    ASSERT_TRUE(logs.waitFor("Combo analysis has not started", GLOBAL::DEBUG));
    stage->startReading();
    stage->startReading();
    ASSERT_TRUE(logs.waitFor("Combo analysis is still in progress", GLOBAL::DEBUG));
    EXPECT_EQ(end->take(), Entries({"start"}));
}

TEST_F(Combo, AnAbortedWindowIsAnalysedWithTheNextOne) {
    stage->startReading();
    stage->push(makeRead("aborted"));
    // The abort is passed on but leaves the window open and its reads queued. That is why the
    // expected entries hold only one "start", unlike the peak filter, which forwards the start
    // after an abort.
    stage->abortReading();
    EXPECT_TRUE(stage->isRunning());
    stage->startReading();  // not forwarded: still in progress
    stage->push(makeRead("next"));
    stage->stopReading();
    EXPECT_EQ(end->take(), Entries({"start", "abort", "tag:aborted", "tag:next", "stop"}));
}

TEST_F(Combo, ReadsOutsideAWindow) {
    // A tag read waits for the next analysis; a combo code passes at once...
    stage->push(makeRead("early"));
    stage->push(comboRead("outside"));
    stage->push(std::make_shared<GLOBAL::ResponseStatus>("<X>"));
    stage->push(nullptr);
    EXPECT_EQ(end->take(), Entries({"combo:outside", "status:<X>", "wake"}));
    stage->startReading();
    stage->stopReading();
    EXPECT_EQ(end->take(), Entries({"start", "tag:early", "stop"}));
    // ...or is discarded when so configured.
    combo->setComboDiscardOutsideWindow(true);
    stage->push(comboRead("discarded"));
    EXPECT_TRUE(end->take().empty());
}

TEST_F(Combo, OnlyTheFirst100ReadsOfAQueueTakePartAndTheRestIsLogged) {
    LogRecorder logs;
    stage->startReading();
    // The limit keeps the earliest reads: t0 to t99 are queued and t100 to t119 are skipped, which
    // gives the 20 in the summary. The opening line is already logged before the stop, the summary
    // after it.
    for (int i = 0; i < 120; ++i) {
        stage->push(makeRead("t" + std::to_string(i)));
    }
    ASSERT_TRUE(logs.waitFor("COMBO QUEUE: skipping reads", GLOBAL::WARNING));
    stage->stopReading();
    const Entries passed = end->take();
    ASSERT_EQ(passed.size(), 102u);  // start, 100 reads, stop
    // Index 0 is the "start" entry, so read t(i) stands at i + 1 and the last admitted one, t99,
    // at 100.
    EXPECT_EQ(passed[100], "tag:t99");
    ASSERT_TRUE(logs.waitFor("COMBO QUEUE: 20 reads skipped", GLOBAL::WARNING));
    EXPECT_EQ(logs.count("COMBO QUEUE: skipping reads"), 1);
}

// ---- combo mixer ----------------------------------------------------------------------------

TEST(ComboMixer, PassesReadsAndCodesInArrivalOrder) {
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus, 2);
    auto settings = std::make_shared<GLOBAL::BasicComboSettings>();
    settings->setComboMode(1);
    context->setComboSettings(settings);
    auto end = std::make_shared<dmtest::RecordingWorker>();
    DM_Subsystem::DMUHFComboMixer stage(end);
    stage.setContext(context);

    stage.push(comboRead("before"));  // outside the window, not discarded
    stage.startReading();
    stage.push(makeRead("t1"));
    stage.push(comboRead("c1"));
    stage.push(makeRead("t2"));
    // The GPI message leaves no entry in the recorder, while the null message after it still goes
    // on as "wake".
    stage.push(std::make_shared<GLOBAL::ResponseGPI>());  // ends here
    stage.push(nullptr);
    stage.stopReading();
    settings->setComboDiscardOutsideWindow(true);
    stage.push(comboRead("after"));  // outside the window, discarded
    stage.stopReading();                // not started: not forwarded
    stage.startReading();
    stage.startReading();  // in progress: not forwarded
    // Discarding is still switched on here, but it concerns only codes outside a window, so this
    // one passes.
    stage.push(comboRead("inside"));
    EXPECT_EQ(end->take(), Entries({"combo:before", "start", "tag:t1", "combo:c1", "tag:t2", "wake", "stop", "start",
                                    "combo:inside"}));
    // The converted code is a tag read with RSSI and window 0.
    const auto messages = end->messages();
    auto converted = std::dynamic_pointer_cast<GLOBAL::ResponseEPC>(messages.front());
    ASSERT_TRUE(converted);
    EXPECT_TRUE(converted->isCombo());
    EXPECT_EQ(converted->getPeakRssi(), 0);
    EXPECT_EQ(converted->getReadingWindow(), 0u);
}

// ---- through data processing -----------------------------------------------------------------

// Combo codes delivered to data processing as the serial input will deliver them (kind 9),
// through the real chain: the window's code wins over its tag reads and reaches the hub
// between the window's markers.
TEST(ComboThroughDataProcessing, TheWindowsCodeReachesTheHubBetweenItsMarkers) {
    INTERFACES::Dispatcher bus;
    dmtest::RecordingHub hub;
    // Declared after the bus and the hub, and so destroyed before them, because both are connected
    // to it by address.
    DM_Subsystem::DM_Dispatcher dm;
    bus.attach(&dm);
    dm.attach(&hub);
    auto context = dmtest::makeContext(&bus, 2);
    context->getDataOutputSettings()->setNewLine(1);
    auto settings = std::make_shared<GLOBAL::BasicComboSettings>();
    settings->setComboMode(2);
    settings->setCollisionPolicy(2);
    // With no wait at the stop, the code has to be delivered before it, as is done below.
    settings->setComboCodesTimeout(0);
    settings->setComboPrefix("C:");
    context->setComboSettings(settings);
    // The context is handed over only after its output and combo settings are complete, since the
    // chain is set up from it.
    dm.update(context);

    dm.startReading();
    dm.update(makeRead("e2801160"));
    dm.update(comboRead("4711"));
    dm.update(makeRead("e2801161"));
    dm.stopReading();
    // The hub is served from the data thread, so the entries can be compared only once the closing
    // marker has arrived. The prefix "C:" then stands before the code, and both tag reads are gone
    // under policy 2.
    ASSERT_TRUE(hub.waitForEntry("status:<STOP>\n"));
    EXPECT_EQ(hub.entries(), Entries({"status:<START>\n", "tag:C:4711\n", "status:<STOP>\n"}));
}

}  // namespace
