#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CommandsDM.h"
#include "dm/DM_Dispatcher.h"
#include "dm/DMTunnelML.h"
#include "settings/DualDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "tests/dm/DMTestSupport.h"
#include "tests/dm/RofTestSupport.h"
#include "tests/dm/Tunnel2TestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using dmtest::makeRead;

// A count one thread raises and another waits on.
class Progress {
public:
    void advance() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++value;
        }
        changed.notify_all();
    }
    // False when the count is still below `target` after 20 s (the other side is stuck).
    bool reach(int target) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return value >= target; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int value = 0;
};

// Data processing under a stream of reads while new contexts arrive. Nothing may be lost:
// not a read waiting in the old chain, not a push under way on another thread, not the
// marker of a window that was open when the context changed.
class ContextChange : public ::testing::Test {
protected:
    void SetUp() override {
        bus.attach(&dm);
        dm.attach(&hub);
    }

    std::shared_ptr<dmtest::TestContext> nextContext() {
        auto context = dmtest::makeContext(&bus);
        // Alternate line ends, so every change really gives the reads new settings.
        context->getDataOutputSettings()->setNewLine(changes.load() % 2 == 0 ? 1 : 3);
        return context;
    }

    // Waits until the backlog is below the admission limit (a read dropped for a full queue
    // is not what these tests are about). False when the reads stop arriving: they would
    // hold the stream for ever, so the producer gives up and the count at the end reports
    // them.
    bool waitForRoom(std::chrono::steady_clock::time_point deadline) {
        while (sent.load() - static_cast<long>(hub.tagCount()) > 1000) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    // Sends `count` reads "<name>-<i>" from the calling thread, and waits for at least one
    // context change every `perChange` reads.
    void produce(const std::string& name, int count, int perChange) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < count; ++i) {
            if (!waitForRoom(deadline)) {
                return;
            }
            if (i > 0 && i % perChange == 0) {
                const int wanted = i / perChange;
                while (changes.load() < wanted && !stopChanging.load()) {
                    std::this_thread::yield();
                }
            }
            dm.update(makeRead(name + "-" + std::to_string(i)));
            ++sent;
        }
    }

    void changeContextsUntil(const std::atomic<bool>& finished) {
        while (!finished.load()) {
            dm.update(nextContext());
            ++changes;
            std::this_thread::yield();
        }
        stopChanging = true;
    }

    INTERFACES::Dispatcher bus;
    dmtest::RecordingHub hub;
    DM_Subsystem::DM_Dispatcher dm;
    std::atomic<long> sent{0};
    std::atomic<int> changes{0};
    std::atomic<bool> stopChanging{false};
};

bool endsWithLineEnd(const std::string& entry) {
    const auto ends = [&](const std::string& end) {
        return entry.size() >= end.size() && entry.compare(entry.size() - end.size(), end.size(), end) == 0;
    };
    return ends("\r\n") || ends("\n");
}

TEST_F(ContextChange, EveryReadAndBothMarkersSurviveInOrder) {
    constexpr int READS = 20000;
    constexpr int PER_CHANGE = 250;
    constexpr int CHANGES = READS / PER_CHANGE;
    dm.update(nextContext());
    dm.update(std::make_shared<GLOBAL::CommandStartReading>());

    // The hand-overs are paced by the reads, not by the scheduler: change k waits until k
    // batches are pushed, and the producer starts a batch only when it is at most one batch
    // ahead of the changes. So every change falls while reads flow (the next batch is being
    // pushed on the other thread, earlier ones wait in the chain), the last one after the
    // last read, and there are exactly CHANGES of them.
    Progress batchesPushed;
    Progress changesDone;
    std::thread producer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int batch = 0; batch < CHANGES; ++batch) {
            if (batch >= 2 && !changesDone.reach(batch - 1)) {
                return;
            }
            for (int i = batch * PER_CHANGE; i < (batch + 1) * PER_CHANGE; ++i) {
                if (!waitForRoom(deadline)) {
                    return;
                }
                dm.update(makeRead("r-" + std::to_string(i)));
                ++sent;
            }
            batchesPushed.advance();
        }
    });
    std::shared_ptr<dmtest::TestContext> last;
    for (int k = 1; k <= CHANGES && batchesPushed.reach(k); ++k) {
        last = nextContext();
        dm.update(last);
        ++changes;
        changesDone.advance();
    }
    producer.join();
    ASSERT_EQ(changes.load(), CHANGES) << "the producer stopped after " << sent.load() << " reads";
    EXPECT_EQ(dm.getContext(), last);
    // The window opened under the first context closes under the last one.
    dm.update(std::make_shared<GLOBAL::CommandStopReading>());

    ASSERT_TRUE(hub.waitForTags(READS));
    ASSERT_TRUE(hub.waitForEntryStart("status:<STOP>"));
    const std::vector<std::string> log = hub.entries();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(READS) + 2);
    EXPECT_EQ(log.front().rfind("status:<START>", 0), 0u) << log.front();
    EXPECT_EQ(log.back().rfind("status:<STOP>", 0), 0u) << log.back();
    for (int i = 0; i < READS; ++i) {
        const std::string& entry = log[static_cast<std::size_t>(i) + 1];
        const std::string expected = "tag:r-" + std::to_string(i);
        ASSERT_EQ(entry.compare(0, expected.size(), expected), 0) << "position " << i << ": " << entry;
        ASSERT_TRUE(endsWithLineEnd(entry)) << entry;
    }
}

TEST_F(ContextChange, SeveralProducersAndWindowsUnderChangingContexts) {
    constexpr int PRODUCERS = 3;
    constexpr int READS = 4000;
    hub.keepLog = true;
    dm.update(nextContext());

    std::atomic<int> producing{PRODUCERS};
    std::atomic<bool> finished{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < PRODUCERS; ++p) {
        threads.emplace_back([&, p] {
            produce("p" + std::to_string(p), READS, 400);
            if (--producing == 0) {
                finished = true;
            }
        });
    }
    std::thread windows([&] {
        // Paced by the reads, so markers never fill the queue up to the admission limit.
        bool open = false;
        long last = 0;
        while (!finished.load()) {
            if (sent.load() - last < 37) {
                std::this_thread::yield();
                continue;
            }
            last = sent.load();
            if (open) {
                dm.update(std::make_shared<GLOBAL::CommandStopReading>());
            } else {
                dm.update(std::make_shared<GLOBAL::CommandStartReading>());
            }
            open = !open;
        }
        dm.update(std::make_shared<GLOBAL::CommandStopReading>());
    });
    changeContextsUntil(finished);
    for (auto& thread : threads) {
        thread.join();
    }
    windows.join();
    ASSERT_TRUE(hub.waitForTags(PRODUCERS * READS)) << hub.tagCount() << " of " << sent.load();
    // A last sentinel read flushes any marker still behind the reads.
    dm.update(makeRead("last"));
    ASSERT_TRUE(hub.waitForLastTag("last"));

    std::map<std::string, int> nextOf;
    int starts = 0;
    int stops = 0;
    bool open = false;
    for (const std::string& entry : hub.entries()) {
        if (entry.rfind("status:<START>", 0) == 0) {
            EXPECT_FALSE(open) << "two starts without a stop";
            open = true;
            ++starts;
        } else if (entry.rfind("status:<STOP>", 0) == 0) {
            EXPECT_TRUE(open) << "a stop without a start";
            open = false;
            ++stops;
        } else if (entry.rfind("tag:p", 0) == 0) {
            const std::string id = entry.substr(4, entry.find_first_of("\r\n") - 4);
            const std::string producer = id.substr(0, id.find('-'));
            const int index = std::stoi(id.substr(id.find('-') + 1));
            EXPECT_EQ(index, nextOf[producer]) << "out of order for " << producer;
            nextOf[producer] = index + 1;
        }
    }
    for (int p = 0; p < PRODUCERS; ++p) {
        EXPECT_EQ(nextOf["p" + std::to_string(p)], READS);
    }
    EXPECT_EQ(starts, stops);
    EXPECT_FALSE(open);
}

// A new configuration that does not hand reading on ends the ROF acquisition under way in the
// chain that holds it, once: its analysis runs and its window's "<STOP>" is said once, and no
// acquisition opens after it, though with start condition 1 one opens after every other
// analysis. The LLRP manager's end of the acquisition comes before the new configuration, or,
// sent from another thread, only after the new chain is built. One that hands reading on
// says nothing.
TEST(RofContextChange, AnAcquisitionEndsOnceWithItsConfigurationUnlessReadingIsHandedOn) {
    struct Row {
        const char* name;
        bool handedOn;
        int startCondition;
        bool endBeforeTheNewConfiguration;
    };
    for (const Row& row : {Row{"not handed on, the end after the new chain", false, 0, false},
                           Row{"start condition 1, the end before the new configuration", false, 1, true},
                           Row{"start condition 1, the end after the new chain", false, 1, false},
                           Row{"handed on", true, 0, false}}) {
        SCOPED_TRACE(row.name);
        INTERFACES::Dispatcher bus;
        dmtest::RecordingHub hub;
        DM_Subsystem::DM_Dispatcher dm;
        bus.attach(&dm);
        dm.attach(&hub);
        const auto rofContext = [&] {
            auto context = roftest::rofContext();
            context->setDispatcher(&bus);
            context->getDataOutputSettings()->setEnableReadingActivityMessage(true);
            roftest::startStop(context).setStartCondition(row.startCondition);
            return context;
        };
        const auto old = rofContext();
        dm.update(old);
        dm.update(std::make_shared<GLOBAL::CommandStartReading>());
        ASSERT_TRUE(hub.waitForEntryStart("status:<START>"));
        dm.update(makeRead("300833b2ddd9014000000001"));
        if (row.handedOn) old->handReadingOn();

        const auto managersEnd = [&] {
            dm.update(std::make_shared<GLOBAL::CommandRofEnd>(roftest::T));
            dm.update(std::make_shared<GLOBAL::CommandStopReading>());
        };
        if (!row.handedOn && row.endBeforeTheNewConfiguration) managersEnd();
        dm.update(rofContext());
        if (!row.handedOn && !row.endBeforeTheNewConfiguration) managersEnd();
        // Passes the ROF stage at once, after whatever the change said.
        dm.update(std::make_shared<GLOBAL::ResponseStatus>("<GPI1000>"));
        ASSERT_TRUE(hub.waitForEntryStart("status:<GPI1000>"));
        std::vector<std::string> said;
        for (const std::string& entry : hub.entries()) {
            if (entry.rfind("status:<", 0) == 0) said.push_back(entry.substr(0, entry.find('>') + 1));
        }
        const std::vector<std::string> expected =
            row.handedOn ? std::vector<std::string>{"status:<START>", "status:<GPI1000>"}
                         : std::vector<std::string>{"status:<START>", "status:<STOP>", "status:<GPI1000>"};
        EXPECT_EQ(said, expected);
    }
}

// A new configuration that takes the window over gets what its stages held of it. With the
// stage in the new chain too, the window's lines are those it gives without the change; a
// change that takes the stage out passes on at once what the stage would have passed on at
// the window's end, and every read after it. Reads come before and after the change, the
// stop after both.
TEST(HandedOnWindow, WhatAStageHeldGoesOnOrEndsAsTheStopWould) {
    enum class Stage { NONE, PEAK, COMBO };
    struct Row {
        const char* name;
        Stage before;
        Stage after;
        std::vector<std::string> lines;  // what the window says, up to its "<STOP>"
    };
    // X is read at -40 dBm and Y at -50 before the change, Z at -45 after it.
    const Row rows[] = {
        {"peak_filter_goes_on", Stage::PEAK, Stage::PEAK, {"tag:X", "status:<STOP>"}},
        {"peak_filter_taken_out", Stage::PEAK, Stage::NONE, {"tag:X", "tag:Z", "status:<STOP>"}},
        {"combo_analysis_goes_on", Stage::COMBO, Stage::COMBO, {"tag:X", "tag:Y", "tag:Z", "status:<STOP>"}},
        {"combo_analysis_taken_out", Stage::COMBO, Stage::NONE, {"tag:X", "tag:Y", "tag:Z", "status:<STOP>"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        INTERFACES::Dispatcher bus;
        dmtest::RecordingHub hub;
        DM_Subsystem::DM_Dispatcher dm;
        bus.attach(&dm);
        dm.attach(&hub);
        const auto expert = [&](Stage stage) {
            auto context = dmtest::makeContext(&bus, 1);
            auto filter = std::make_shared<GLOBAL::DualDataFilterSettings>(nullptr);
            filter->setPeakFilter(stage == Stage::PEAK ? 1 : 0);
            context->setDataFilterSettings(filter);
            auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
            combo->setComboMode(stage == Stage::COMBO ? 2 : 0);
            combo->setCollisionPolicy(0);
            combo->setComboCodesTimeout(0);
            context->setComboSettings(combo);
            return context;
        };
        const auto old = expert(row.before);
        dm.update(old);
        dm.update(std::make_shared<GLOBAL::CommandStartReading>());
        ASSERT_TRUE(hub.waitForEntryStart("status:<START>"));
        dm.update(makeRead("X", 1, -40));
        dm.update(makeRead("Y", 1, -50));
        old->handReadingOn();
        dm.update(expert(row.after));
        dm.update(makeRead("Z", 1, -45));
        dm.update(std::make_shared<GLOBAL::CommandStopReading>());
        ASSERT_TRUE(hub.waitForEntryStart("status:<STOP>"));
        std::vector<std::string> said;
        for (const std::string& entry : hub.entries()) {
            const bool line = entry.rfind("tag:", 0) == 0 || entry.rfind("status:", 0) == 0;
            if (!line || entry.rfind("status:<START>", 0) == 0) continue;
            said.push_back(entry.substr(0, entry.find_first_of("\r\n")));
        }
        EXPECT_EQ(said, row.lines);
    }
}

// Tunnel2's pipeline goes on through a new configuration that takes reading over: a pack
// whose front and back passed the sensor and whose tags were read before the change is
// classified after it, when the encoder has moved it to the data output point, as one window
// with its tags.
TEST(HandedOnWindow, Tunnel2PacksOnTheConveyorAreClassifiedAfterTheChange) {
    test_support::TempFolder folder;
    tunnel2test::writeFile(folder.file("etsi.bin"), tunnel2test::biasOnlyModel(2.0f));
    class ModelFactory : public DM_Subsystem::WorkerChainFactory {
    public:
        explicit ModelFactory(std::string path) : path(std::move(path)) {}
        Worker makeTunnel2(const Worker& next, const std::shared_ptr<GLOBAL::ContextCapabilities>&) override {
            return std::make_shared<DM_Subsystem::DMTunnelML>(next, tunnel2test::capabilities(276, 7), path, path);
        }

    private:
        std::string path;
    };
    INTERFACES::Dispatcher bus;
    dmtest::RecordingHub hub;
    DM_Subsystem::DM_Dispatcher dm(std::make_shared<ModelFactory>(folder.file("etsi.bin")));
    bus.attach(&dm);
    dm.attach(&hub);
    const auto tunnel = [&] {
        auto context = tunnel2test::context(10.0f, 1.0f);
        context->setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
        context->getDataOutputSettings()->setEnableReadingActivityMessage(true);
        context->setDispatcher(&bus);
        return context;
    };
    // Encoder edges every 100 ms, half a pulse (5 cm) each; the pack from 2.0 m to 2.3 m has
    // its reference at 2.95 m and is evaluated once the travel passes 3.95 m.
    constexpr std::uint64_t T0 = 1700000000000000ull;
    const auto at = [&](double metres) { return T0 + static_cast<std::uint64_t>(std::llround(metres / 0.05 * 1e5)); };
    std::uint64_t edge = 0;
    const auto runTo = [&](double metres) {
        for (; static_cast<double>(edge) * 0.05 <= metres + 0.1; ++edge) {
            dm.update(tunnel2test::gpi(T0 + edge * 100000, 2, edge % 2 == 0));
        }
    };
    const auto old = tunnel();
    dm.update(old);
    dm.update(tunnel2test::gpi(at(2.0), 1, true));
    dm.update(tunnel2test::gpi(at(2.3), 1, false));
    int phase = 0;
    for (double s = 2.2; s <= 3.0; s += 0.02) {
        dm.update(tunnel2test::read("300833b2ddd9014000000a01", at(s), 1, -55, phase));
        phase = (phase + 150) & 0xFFF;
    }
    runTo(3.0);

    old->handReadingOn();
    dm.update(tunnel());
    runTo(4.1);
    ASSERT_TRUE(hub.waitForEntryStart("status:<STOP>")) << ::testing::PrintToString(hub.entries());
    std::vector<std::string> said;
    for (const std::string& entry : hub.entries()) {
        if (entry.rfind("status:", 0) != 0 && entry.rfind("tag:", 0) != 0) continue;
        said.push_back(entry.substr(0, entry.find_first_of("\r\n")));
    }
    EXPECT_EQ(said, (std::vector<std::string>{"status:<START>", "tag:300833b2ddd9014000000a01", "status:<STOP>"}));
}

}  // namespace
