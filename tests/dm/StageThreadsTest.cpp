// The stages that are reached from several threads at once: reads pushed on one thread
// while reading windows open and close on another.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dm/DMCombo.h"
#include "dm/DM_Dispatcher.h"
#include "settings/BasicDataFilterSettings.h"
#include "settings/DualDataFilterSettings.h"
#include "tests/dm/DMTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Waiting.h"

namespace {

std::size_t countStarting(const std::vector<std::string>& entries, const std::string& start) {
    std::size_t count = 0;
    for (const auto& entry : entries) {
        if (entry.rfind(start, 0) == 0) ++count;
    }
    return count;
}

// Expert mode with the peak filter between the two lock-code stages: the pre stage locks
// on the pushing thread, the post stage on the thread that stops the windows, both on one
// list. Every tag that came out stays locked.
TEST(StageThreads, LockCodeStagesShareTheirListWhileThePeakFilterReleasesOnStops) {
    constexpr int TAGS = 50;
    constexpr int WINDOWS = 200;
    constexpr int READS = 20000;
    INTERFACES::Dispatcher bus;
    dmtest::RecordingHub hub;
    DM_Subsystem::DM_Dispatcher dm;
    bus.attach(&dm);
    dm.attach(&hub);
    auto context = dmtest::makeContext(&bus, 1);
    auto filter = std::make_shared<GLOBAL::DualDataFilterSettings>(std::make_shared<GLOBAL::BasicDataFilterSettings>());
    filter->setPeakFilter(1);
    filter->setLockCodeMode(1);
    filter->setTimeWindowDuration(3600);
    context->setDataFilterSettings(filter);
    context->getDataOutputSettings()->setNewLine(1);
    dm.update(context);

    auto tagName = [](int i) { return "tag" + std::to_string(i); };
    std::thread producer([&] {
        for (int i = 0; i < READS; ++i) {
            dm.update(dmtest::makeRead(tagName(i % TAGS), 1, -40 - i % 7));
        }
    });
    std::thread closer([&] {
        for (int w = 0; w < WINDOWS; ++w) {
            dm.startReading();
            dm.stopReading();
        }
    });
    producer.join();
    closer.join();
    // One empty window more releases what the last stop left held.
    dm.startReading();
    dm.stopReading();
    auto stopsArrived = [&](std::size_t stops) {
        return test_support::eventually(
            [&] { return countStarting(hub.entries(), "status:<STOP>") >= stops; }, 20000);
    };
    ASSERT_TRUE(stopsArrived(WINDOWS + 1));

    // At most one read per window, each of a known tag.
    std::set<std::string> released;
    const std::size_t tagLines = countStarting(hub.entries(), "tag:");
    EXPECT_GE(tagLines, 1u);
    EXPECT_LE(tagLines, static_cast<std::size_t>(WINDOWS + 1));
    for (const auto& read : hub.tagReads()) {
        released.insert(read->getEpc());
    }
    for (const auto& epc : released) {
        EXPECT_EQ(epc.rfind("tag", 0), 0u) << epc;
    }

    // Every tag that came out was locked: read again, none of them passes.
    dm.startReading();
    for (const auto& epc : released) {
        dm.update(dmtest::makeRead(epc, 1, -20));
    }
    dm.stopReading();
    ASSERT_TRUE(stopsArrived(WINDOWS + 2));
    EXPECT_EQ(countStarting(hub.entries(), "tag:"), tagLines);
}

// Combo codes pushed while windows close on another thread: each one is passed on once,
// by an analysis or at once outside a window, or counted as skipped; none is lost between
// the queues and the analysis that empties them.
TEST(StageThreads, EveryComboCodeIsPassedOnOnceOrCountedWhileWindowsClose) {
    constexpr int CODES = 3000;
    LogRecorder logs;
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus, 2);
    auto settings = std::make_shared<GLOBAL::BasicComboSettings>();
    settings->setComboMode(2);
    settings->setCollisionPolicy(0);  // without tag reads: every code of the window
    settings->setComboCodesTimeout(0);
    context->setComboSettings(settings);
    auto end = std::make_shared<dmtest::RecordingWorker>();
    DM_Subsystem::DMCombo stage(end);
    stage.setContext(context);

    std::atomic<bool> producing{true};
    std::thread producer([&] {
        for (int i = 0; i < CODES; ++i) {
            auto code = std::make_shared<GLOBAL::ResponseComboEPC>();
            code->setEpc("c" + std::to_string(i));
            stage.push(code);
        }
        producing = false;
    });
    std::thread closer([&] {
        while (producing) {
            stage.startReading();
            stage.stopReading();
        }
    });
    producer.join();
    closer.join();
    stage.startReading();
    stage.stopReading();

    std::set<std::string> passed;
    std::size_t comboEntries = 0;
    for (const auto& entry : end->entries()) {
        if (entry.rfind("combo:", 0) == 0) {
            ++comboEntries;
            passed.insert(entry);
        }
    }
    EXPECT_EQ(passed.size(), comboEntries) << "a code was passed on twice";
    logs.settle();
    std::size_t skipped = 0;
    for (const auto& line : logs.all()) {
        const std::string prefix = "COMBO QUEUE: ";
        if (line.text.rfind(prefix, 0) == 0 && line.text.find(" reads skipped") != std::string::npos) {
            skipped += std::stoul(line.text.substr(prefix.size()));
        }
    }
    EXPECT_EQ(comboEntries + skipped, static_cast<std::size_t>(CODES));
}

}  // namespace
