#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/CommandsDM.h"
#include "core/Logger.h"
#include "core/ResponseGPI.h"
#include "dm/DMDefaultWorker.h"
#include "dm/DM_Dispatcher.h"
#include "dm/FilteredDMWorker.h"
#include "settings/ContextCapabilities.h"
#include "tests/dm/DMTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace DM_Subsystem {

class DM_DispatcherTestPeer {
public:
    static void setReadCount(DM_Dispatcher& dm, int value) { dm.readCount = value; }
};

}  // namespace DM_Subsystem

namespace {

using dmtest::makeRead;
using Entries = std::vector<std::string>;

// Data processing between the reader manager's bus (on which its markers come back) and a
// recording output hub; its pauses are written into the hub's log instead of sleeping.
class DispatcherFixture : public ::testing::Test {
protected:
    void SetUp() override {
        bus.attach(&dm);
        dm.attach(&hub);
        output = std::static_pointer_cast<GLOBAL::BasicDataOutputSettings>(context->getDataOutputSettings());
        output->setNewLine(1);
    }

    // Delivers `messages` and waits until a sentinel read sent after them arrives, so
    // everything they caused is in; returns what the hub received meanwhile, sentinel left out.
    // With `asOneBatch` they are handed on in one updateAll, as the reader manager hands on
    // the reads of a receive.
    Entries run(const std::vector<std::shared_ptr<GLOBAL::Object>>& messages, bool asOneBatch = false) {
        const std::size_t before = hub.entries().size();
        if (asOneBatch) {
            dm.updateAll(messages);
        } else {
            for (const auto& message : messages) {
                dm.update(message);
            }
        }
        const std::string sentinel = "end" + std::to_string(++runs);
        dm.update(makeRead(sentinel, SENTINEL_ANTENNA));
        EXPECT_TRUE(hub.waitForLastTag(sentinel));
        Entries log = hub.entries();
        // The sentinel's tag line and any GPO commands it caused.
        log.pop_back();
        while (log.size() > before && log.back().rfind("gpo:99/", 0) == 0) {
            log.pop_back();
        }
        if (log.size() <= before) {
            return {};
        }
        return Entries(log.begin() + static_cast<long>(before), log.end());
    }

    static constexpr int SENTINEL_ANTENNA = 99;
    int runs = 0;
    INTERFACES::Dispatcher bus;  // stands in for the reader manager
    dmtest::RecordingHub hub;
    DM_Subsystem::DM_Dispatcher dm{nullptr, [this](std::uint32_t ms) { hub.note("pause:" + std::to_string(ms)); }};
    std::shared_ptr<dmtest::TestContext> context = dmtest::makeContext(&bus);
    std::shared_ptr<GLOBAL::BasicDataOutputSettings> output;
};

TEST_F(DispatcherFixture, DefaultLineReachesTheHub) {
    output->setNewLine(0);
    dm.update(context);
    dm.update(makeRead("e2003412"));
    ASSERT_TRUE(hub.waitForTags(1));
    EXPECT_EQ(hub.entries(), Entries({"tag:e2003412\n\r"}));
    EXPECT_EQ(dm.getReadCount(), 1);
}

TEST_F(DispatcherFixture, LineWithSeveralFieldsOffsetPrefixAndSuffix) {
    output->setOutputStringFormat("0123");
    output->setSeparator(1);
    output->setNewLine(3);
    output->setTimestampFormat(2);
    output->setAntennaOffset(4);
    output->setPrefix("P");
    output->setSuffix("S");
    auto read = makeRead("e2", 1, -57);
    read->setTimestamp(1796942428123456u);
    EXPECT_EQ(run({context, read}), Entries({"tag:P;e2;5;-57;1796942428123;S\r\n"}));
    EXPECT_EQ(read->getAntenna(), 5);
}

TEST_F(DispatcherFixture, LineUsesTheSectionOfTheCurrentContext) {
    dm.update(context);
    dm.update(makeRead("a"));
    ASSERT_TRUE(hub.waitForTags(1));
    auto other = dmtest::makeContext(&bus);
    other->getDataOutputSettings()->setNewLine(2);
    EXPECT_EQ(hub.entries(), Entries({"tag:a\n"}));
    EXPECT_EQ(run({other, makeRead("b")}), Entries({"tag:b\r"}));
}

struct MarkerCase {
    bool activity;
    int newLine;
    std::string end;
};

TEST_F(DispatcherFixture, MarkersQueueBehindTheReadsBeforeThem) {
    const MarkerCase cases[] = {{false, 1, "\n"}, {true, 3, "\r\n"}, {true, 0, "\n\r"}};
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.newLine);
        auto ctx = dmtest::makeContext(&bus);
        ctx->getDataOutputSettings()->setNewLine(c.newLine);
        ctx->getDataOutputSettings()->setEnableReadingActivityMessage(c.activity);
        Entries log = run({ctx, makeRead("r1"), std::make_shared<GLOBAL::CommandStartReading>(), makeRead("r2"),
                           std::make_shared<GLOBAL::CommandStopReading>(), makeRead("r3"),
                           std::make_shared<GLOBAL::CommandStartReading>(), makeRead("r4"),
                           std::make_shared<GLOBAL::CommandAbortReading>()});
        Entries expected = {"tag:r1" + c.end};
        auto marker = [&](const std::string& m) {
            if (c.activity) expected.push_back("logger:" + m + c.end);
            expected.push_back("status:" + m + c.end);
        };
        marker("<START>");
        expected.push_back("tag:r2" + c.end);
        marker("<STOP>");
        expected.push_back("tag:r3" + c.end);
        marker("<START>");
        expected.push_back("tag:r4" + c.end);
        marker("<ABORT>");
        EXPECT_EQ(log, expected);
    }
}

TEST_F(DispatcherFixture, WindowOperationsWithoutEffectSendNothing) {
    using Start = GLOBAL::CommandStartReading;
    using Stop = GLOBAL::CommandStopReading;
    using Abort = GLOBAL::CommandAbortReading;
    Entries log = run({context, std::make_shared<Stop>(), std::make_shared<Abort>(), std::make_shared<Start>(),
                       std::make_shared<Start>(), std::make_shared<Stop>(), std::make_shared<Abort>(),
                       std::make_shared<Stop>()});
    EXPECT_EQ(log, Entries({"status:<START>\n", "status:<STOP>\n"}));
    EXPECT_FALSE(dm.getHead()->isRunning());
}

// Collects what reaches the system log, so the window's log lines can be counted.
class LogLines : public GLOBAL::LoggerItem {
public:
    explicit LogLines(std::shared_ptr<dmtest::RecordingHub> sink) : LoggerItem(GLOBAL::INFO), sink(std::move(sink)) {}
    void write(const std::string& text) override { sink->note(text); }

private:
    std::shared_ptr<dmtest::RecordingHub> sink;
};

TEST_F(DispatcherFixture, OneLogLinePerWindowChange) {
    auto lines = std::make_shared<dmtest::RecordingHub>();
    GLOBAL::Logger::getInstance()->configure(GLOBAL::INFO, std::make_unique<LogLines>(lines));
    run({context, std::make_shared<GLOBAL::CommandStartReading>(), std::make_shared<GLOBAL::CommandStartReading>(),
         std::make_shared<GLOBAL::CommandStopReading>(), std::make_shared<GLOBAL::CommandStopReading>(),
         std::make_shared<GLOBAL::CommandAbortReading>(), std::make_shared<GLOBAL::CommandStartReading>(),
         std::make_shared<GLOBAL::CommandAbortReading>()});
    GLOBAL::log("sentinel", GLOBAL::INFO);
    ASSERT_TRUE(lines->waitForEntry("sentinel"));
    GLOBAL::Logger::getInstance()->configure(GLOBAL::ERROR, std::make_unique<GLOBAL::DummyLogger>());
    EXPECT_EQ(lines->entries(), Entries({"Reading window started", "Reading window stopped", "Reading window started",
                                         "Reading window aborted", "sentinel"}));
}

TEST_F(DispatcherFixture, WindowWithoutDataOutputSectionChangesSilently) {
    auto bare = std::make_shared<dmtest::TestContext>();
    bare->setDispatcher(&bus);
    Entries log = run({bare, std::make_shared<GLOBAL::CommandStartReading>()});
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(dm.getHead()->isRunning());
}

TEST_F(DispatcherFixture, ReadWithoutDataOutputSectionGoesOutAsItIs) {
    auto bare = std::make_shared<dmtest::TestContext>();
    bare->setDispatcher(&bus);
    auto read = makeRead("a", 1);
    read->setText("as delivered");
    output->setDelayBetweenTagCodes(200);
    dm.update(bare);
    dm.update(read);
    ASSERT_TRUE(hub.waitForTags(1));
    EXPECT_EQ(hub.entries(), Entries({"tag:as delivered"}));
    EXPECT_EQ(dm.getReadCount(), 1);
}

struct DelayCase {
    bool first;
    int delay;
    Entries expected;
};

TEST_F(DispatcherFixture, DelayBeforeOrAfterEachTag) {
    const DelayCase cases[] = {
        {true, 200, {"pause:200", "tag:a\n", "pause:200", "tag:b\n"}},
        {false, 200, {"tag:a\n", "pause:200", "tag:b\n", "pause:200"}},
        {true, 0, {"tag:a\n", "tag:b\n"}},
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.delay));
        DM_Subsystem::DM_Dispatcher local{nullptr, [this](std::uint32_t ms) { hub.note("pause:" + std::to_string(ms)); }};
        dmtest::RecordingHub& sink = hub;
        const std::size_t before = sink.entries().size();
        local.attach(&sink);
        auto ctx = dmtest::makeContext(&bus);
        ctx->getDataOutputSettings()->setNewLine(1);
        ctx->getDataOutputSettings()->setDelayFirstTag(c.first);
        ctx->getDataOutputSettings()->setDelayBetweenTagCodes(c.delay);
        local.update(ctx);
        local.update(makeRead("a"));
        local.update(makeRead("b"));
        ASSERT_TRUE(sink.waitForEntries(before + c.expected.size()));
        local.update(ctx);  // a rebuild waits for the data thread, so every pause after b is in
        Entries log = sink.entries();
        EXPECT_EQ(Entries(log.begin() + static_cast<long>(before), log.end()), c.expected);
        EXPECT_EQ(local.getOutputDelay(), static_cast<std::uint32_t>(c.delay));
    }
}

TEST_F(DispatcherFixture, RealPauseIsCutShortByAContextChange) {
    DM_Subsystem::DM_Dispatcher local;
    local.attach(&hub);
    auto ctx = dmtest::makeContext(&bus);
    ctx->getDataOutputSettings()->setDelayFirstTag(false);
    ctx->getDataOutputSettings()->setDelayBetweenTagCodes(9999);
    local.update(ctx);
    local.update(makeRead("a"));
    ASSERT_TRUE(hub.waitForTags(1));
    // The data thread now pauses for ten seconds; the new context must not wait for it.
    const auto start = std::chrono::steady_clock::now();
    local.update(dmtest::makeContext(&bus));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    local.update(makeRead("b"));
    ASSERT_TRUE(hub.waitForTags(2));
}

// The data thread takes everything waiting in one go: reads and the window markers between
// them, queued while it was busy, still leave in the order they came.
TEST_F(DispatcherFixture, ReadsAndMarkersTakenAsABatchKeepTheirOrder) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    // The pause after the first read holds the data thread until the gate opens.
    DM_Subsystem::DM_Dispatcher local{nullptr, [&](std::uint32_t) {
                                          std::unique_lock<std::mutex> lock(gateMutex);
                                          gateChanged.wait(lock, [&] { return gateOpen; });
                                      }};
    local.attach(&hub);
    INTERFACES::Dispatcher markers;  // the reader manager's bus, on which the markers come back
    markers.attach(&local);
    auto ctx = dmtest::makeContext(&markers);
    ctx->getDataOutputSettings()->setNewLine(1);
    ctx->getDataOutputSettings()->setDelayFirstTag(false);
    ctx->getDataOutputSettings()->setDelayBetweenTagCodes(1);
    local.update(ctx);
    local.update(makeRead("first"));
    ASSERT_TRUE(hub.waitForTags(1));

    Entries expected{"tag:first\n"};
    std::size_t queuedItems = 0;
    for (int i = 0; i < 300; ++i) {
        if (i % 50 == 0) {
            const bool start = i % 100 == 0;
            local.update(start ? std::shared_ptr<GLOBAL::Object>(std::make_shared<GLOBAL::CommandStartReading>())
                               : std::make_shared<GLOBAL::CommandStopReading>());
            expected.push_back(start ? "status:<START>\n" : "status:<STOP>\n");
            ++queuedItems;
        }
        const std::string epc = "r" + std::to_string(i);
        local.update(makeRead(epc));
        expected.push_back("tag:" + epc + "\n");
        ++queuedItems;
    }
    auto last = std::dynamic_pointer_cast<DM_Subsystem::DMDefaultWorker>(local.getHead());
    ASSERT_TRUE(last);
    // All of them wait for the data thread, which takes them in batches once it runs on.
    EXPECT_EQ(last->queued(), queuedItems);
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(hub.waitForEntries(expected.size()));
    EXPECT_EQ(hub.entries(), expected);
    markers.detach(&local);
}

// Reads handed to data processing as one batch come out in their order, with the markers
// and records between them where they were; a batch that holds a command is taken item by
// item, so the markers the command causes fall between the reads around it.
TEST_F(DispatcherFixture, ABatchHandedOnKeepsTheOrderOfReadsAndMarkers) {
    dm.update(context);
    Entries log = run({makeRead("r1"), std::make_shared<GLOBAL::ResponseStatus>("<GPI1000>\n"), makeRead("r2"),
                       std::make_shared<GLOBAL::ResponseLogger>("log line"), makeRead("r3")},
                      true);
    EXPECT_EQ(log, Entries({"tag:r1\n", "status:<GPI1000>\n", "tag:r2\n", "logger:log line", "tag:r3\n"}));

    log = run({makeRead("r4"), std::make_shared<GLOBAL::CommandStartReading>(), makeRead("r5"),
               std::make_shared<GLOBAL::CommandStopReading>(), makeRead("r6")},
              true);
    EXPECT_EQ(log, Entries({"tag:r4\n", "status:<START>\n", "tag:r5\n", "status:<STOP>\n", "tag:r6\n"}));

    // A large batch (beyond what the data thread takes at once) keeps its order too.
    std::vector<std::shared_ptr<GLOBAL::Object>> many;
    Entries expected;
    for (int i = 0; i < 1500; ++i) {
        many.push_back(makeRead("m" + std::to_string(i)));
        expected.push_back("tag:m" + std::to_string(i) + "\n");
        if (i % 500 == 499) {
            many.push_back(std::make_shared<GLOBAL::ResponseStatus>("<GPI" + std::to_string(i) + ">\n"));
            expected.push_back("status:<GPI" + std::to_string(i) + ">\n");
        }
    }
    EXPECT_EQ(run(many, true), expected);
}

TEST_F(DispatcherFixture, GpoOnReadSendsOneCommandPerItemOfMode1Or2) {
    auto gpo = std::make_shared<GLOBAL::BasicGPOSettings>();
    gpo->setGPOItems({dmtest::makeGPOItem(1, 1), dmtest::makeGPOItem(2, 0), dmtest::makeGPOItem(3, 2)});
    context->setGPOSettings(gpo);
    output->setOutputStringFormat("01");
    output->setAntennaOffset(4);
    // The commands carry the antenna as read; the line shows it shifted.
    EXPECT_EQ(run({context, makeRead("a", 1), makeRead("b", 2)}),
              Entries({"gpo:1/1", "gpo:1/1", "tag:a,5\n", "gpo:2/1", "gpo:2/1", "tag:b,6\n"}));
}

TEST_F(DispatcherFixture, GpoOnReadDisarmsUntilTheNextContext) {
    auto gpo = std::make_shared<GLOBAL::BasicGPOSettings>();
    gpo->setGPOItems({dmtest::makeGPOItem(1, 0)});
    context->setGPOSettings(gpo);
    EXPECT_EQ(run({context, makeRead("a", 3)}), Entries({"tag:a\n"}));
    // An item added to the section afterwards is not seen: the first read disarmed.
    gpo->setGPOItems({dmtest::makeGPOItem(1, 2)});
    EXPECT_EQ(run({makeRead("b", 3)}), Entries({"tag:b\n"}));
    // A new context arms it again.
    EXPECT_EQ(run({context, makeRead("c", 3)}), Entries({"gpo:3/1", "tag:c\n"}));
}

TEST_F(DispatcherFixture, ReadCounterWrapsToZero) {
    dm.update(context);
    DM_Subsystem::DM_DispatcherTestPeer::setReadCount(dm, DM_Subsystem::DM_Dispatcher::READ_COUNT_MAX - 1);
    dm.update(makeRead("a"));
    ASSERT_TRUE(hub.waitForTags(1));
    EXPECT_EQ(dm.getReadCount(), 2147483647);
    dm.update(makeRead("b"));
    ASSERT_TRUE(hub.waitForTags(2));
    EXPECT_EQ(dm.getReadCount(), 0);
    dm.update(makeRead("c"));
    ASSERT_TRUE(hub.waitForTags(3));
    EXPECT_EQ(dm.getReadCount(), 1);
}

TEST_F(DispatcherFixture, WhatEachKindBecomes) {
    GLOBAL::ResponseInputEPC simulated;
    simulated.setEpc("sim");
    simulated.setAntenna(2);
    GLOBAL::ResponseComboEPC combo;
    combo.setEpc("4711");
    output->setOutputStringFormat("01");
    Entries log = run({context, std::make_shared<GLOBAL::ResponseInputEPC>(simulated),
                       std::make_shared<GLOBAL::ResponseComboEPC>(combo),
                       std::make_shared<GLOBAL::ResponseGPI>(std::int64_t{1}, 1, true),
                       std::make_shared<GLOBAL::ResponseStatus>("<GPI1000>\n"),
                       std::make_shared<GLOBAL::ResponseLogger>("log line"),
                       std::make_shared<GLOBAL::ResponseCommunicationStatus>("NOK"),
                       std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"),
                       std::make_shared<GLOBAL::CommandSetGPO>(1, 1)});
    // The simulated read becomes a tag read; no stage takes the combo read, so the end of the
    // chain drops it; GPI records, keep-alives and foreign commands go nowhere.
    EXPECT_EQ(log, Entries({"tag:sim,2\n", "status:<GPI1000>\n", "logger:log line", "comm:NOK"}));
}

// The flag the cloud status shows follows the LLRP manager's word, which weighs every cause;
// the "OK" a configure step says, knowing no cause, goes on only while no error stands, so a
// change never shows a clearance that did not happen. Both ways in one batch too.
TEST_F(DispatcherFixture, ACommunicationStatusGoesOnOnlyWhereItIsTrue) {
    using Status = GLOBAL::ResponseCommunicationStatus;
    for (const bool asOneBatch : {false, true}) {
        EXPECT_EQ(run({context, std::make_shared<Status>("OK")}, asOneBatch), Entries({"comm:OK"}));
        EXPECT_EQ(run({std::make_shared<Status>("NOK", true), std::make_shared<Status>("OK"), context,
                       std::make_shared<Status>("OK")},
                      asOneBatch),
                  Entries({"comm:NOK"}));
        EXPECT_TRUE(dm.hasCommunicationError());
        EXPECT_EQ(run({std::make_shared<Status>("OK", true), std::make_shared<Status>("OK")}, asOneBatch),
                  Entries({"comm:OK", "comm:OK"}));
        EXPECT_FALSE(dm.hasCommunicationError());
    }
}

TEST_F(DispatcherFixture, CommunicationFlagFollowsItsCommands) {
    EXPECT_FALSE(dm.hasCommunicationError());
    dm.update(std::make_shared<GLOBAL::CommandCommunicationErrorDM>());
    EXPECT_TRUE(dm.hasCommunicationError());
    dm.update(std::make_shared<GLOBAL::CommandCommunicationClearanceDM>());
    EXPECT_FALSE(dm.hasCommunicationError());
}

TEST_F(DispatcherFixture, KeepsContextAndCapabilities) {
    auto capabilities = std::make_shared<GLOBAL::ContextCapabilities>();
    dm.update(capabilities);
    dm.update(context);
    EXPECT_EQ(dm.getCapabilities(), capabilities);
    EXPECT_EQ(dm.getContext(), context);
    // A submitted context is not for data processing.
    auto submitted = dmtest::makeContext(&bus);
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    dm.update(submitted);
    EXPECT_EQ(dm.getContext(), context);
}

TEST_F(DispatcherFixture, ReadsBeforeTheFirstContextWaitForIt) {
    dm.update(makeRead("early"));
    dm.update(std::make_shared<GLOBAL::CommandStartReading>());
    // The data thread takes nothing without a context: the read is still waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto waiting = std::dynamic_pointer_cast<DM_Subsystem::DMDefaultWorker>(dm.getHead());
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->queued(), 1u);
    EXPECT_TRUE(hub.entries().empty());
    // It goes out with the first context's line, and the window opened early closes with
    // its marker.
    EXPECT_EQ(run({context, std::make_shared<GLOBAL::CommandStopReading>()}),
              Entries({"tag:early\n", "status:<STOP>\n"}));
}

// ---- the end of data processing ----------------------------------------------------------

// Reads that waited for a busy data thread when the reader link closed still reach the
// output hub before data processing ends: finish() returns only once they are handed on.
TEST_F(DispatcherFixture, FinishHandsOnEveryWaitingReadBeforeTheDataThreadEnds) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    // The pause after the first read holds the data thread until the gate opens.
    DM_Subsystem::DM_Dispatcher local{nullptr, [&](std::uint32_t) {
                                          std::unique_lock<std::mutex> lock(gateMutex);
                                          gateChanged.wait(lock, [&] { return gateOpen; });
                                      }};
    local.attach(&hub);
    auto ctx = dmtest::makeContext(&bus);
    ctx->getDataOutputSettings()->setDelayFirstTag(false);
    ctx->getDataOutputSettings()->setDelayBetweenTagCodes(1);
    local.update(ctx);
    local.update(makeRead("first"));
    ASSERT_TRUE(hub.waitForTags(1));
    const int waiting = 1500;
    for (int i = 0; i < waiting; ++i) local.update(makeRead("r" + std::to_string(i)));
    auto last = std::dynamic_pointer_cast<DM_Subsystem::DMDefaultWorker>(local.getHead());
    ASSERT_TRUE(last);
    ASSERT_EQ(last->queued(), static_cast<unsigned>(waiting));

    LogRecorder logs;
    auto finished = std::async(std::launch::async, [&] { return local.finish(std::chrono::seconds(20)); });
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    EXPECT_TRUE(finished.get());
    // Everything is with the hub when finish returns, not some time later.
    const auto reads = hub.tagReads();
    ASSERT_EQ(reads.size(), static_cast<std::size_t>(waiting + 1));
    EXPECT_EQ(reads.back()->getEpc(), "r" + std::to_string(waiting - 1));
    EXPECT_EQ(last->queued(), 0u);
    logs.settle();
    EXPECT_EQ(logs.count("DM: stopping"), 0);
}

// A data thread that cannot hand on what waits (here a pause of ten seconds between tags)
// holds the end only for the limit, and the reads it leaves behind are counted in the log.
TEST_F(DispatcherFixture, FinishGivesUpAfterItsLimitAndCountsWhatWasLeft) {
    DM_Subsystem::DM_Dispatcher local;
    local.attach(&hub);
    auto ctx = dmtest::makeContext(&bus);
    ctx->getDataOutputSettings()->setDelayFirstTag(false);
    ctx->getDataOutputSettings()->setDelayBetweenTagCodes(9999);
    local.update(ctx);
    local.update(makeRead("first"));
    ASSERT_TRUE(hub.waitForTags(1));
    for (int i = 0; i < 5; ++i) local.update(makeRead("r" + std::to_string(i)));

    LogRecorder logs;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(local.finish(std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(logs.waitFor("DM: stopping: 5 records not handed on", GLOBAL::ERROR));
    EXPECT_EQ(hub.tagCount(), 1u);
}

// Without a context nothing was ever taken, and the end does not wait for one.
TEST_F(DispatcherFixture, FinishWithoutAContextCountsTheReadsThatWaitedForOne) {
    DM_Subsystem::DM_Dispatcher local;
    local.attach(&hub);
    local.update(makeRead("early"));
    LogRecorder logs;
    EXPECT_FALSE(local.finish(std::chrono::seconds(20)));
    EXPECT_TRUE(logs.waitFor("DM: stopping: 1 records not handed on", GLOBAL::ERROR));
    EXPECT_EQ(hub.tagCount(), 0u);
}

}  // namespace

namespace {

// A context whose reading state the test sets, recording the stop requests it gets.
class StateContext : public dmtest::TestContext {
public:
    bool isStateReading() override { return reading; }
    void stopReading() override { ++stopRequests; }
    bool reading = false;
    int stopRequests = 0;
};

// A combo stage that only counts the combo reads reaching it.
class ComboCounter : public DM_Subsystem::FilteredDMWorker {
public:
    using FilteredDMWorker::FilteredDMWorker;
    void push(const std::shared_ptr<GLOBAL::Object>& message) override {
        if (message && message->getType() == GLOBAL::RESPONSE_COMBO_EPC) {
            ++combos;
        } else {
            FilteredDMWorker::push(message);
        }
    }
    std::atomic<int> combos{0};
};

class ComboFactory : public DM_Subsystem::WorkerChainFactory {
public:
    Worker makeCombo(const Worker& next) override {
        stage = std::make_shared<ComboCounter>(next);
        return stage;
    }
    std::shared_ptr<ComboCounter> stage;
};

TEST(DispatcherComboRead, StopUhfPassesComboReadsOnlyWhileReadingAndAlwaysStops) {
    struct Case {
        bool stopUhf;
        bool reading;
        int passed;
        int stops;
    };
    const Case cases[] = {{true, true, 1, 1}, {true, false, 0, 1}, {false, false, 1, 0}, {false, true, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stopUhf) + "/" + std::to_string(c.reading));
        INTERFACES::Dispatcher bus;
        auto factory = std::make_shared<ComboFactory>();
        DM_Subsystem::DM_Dispatcher dm(factory);
        auto context = std::make_shared<StateContext>();
        context->setDispatcher(&bus);
        context->setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
        auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
        combo->setComboMode(2);
        combo->setComboStopUhf(c.stopUhf);
        context->setComboSettings(combo);
        context->reading = c.reading;
        dm.update(context);
        ASSERT_TRUE(factory->stage);
        dm.update(std::make_shared<GLOBAL::ResponseComboEPC>());
        EXPECT_EQ(factory->stage->combos.load(), c.passed);
        EXPECT_EQ(context->stopRequests, c.stops);
    }
}

}  // namespace
