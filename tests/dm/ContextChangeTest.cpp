#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CommandsDM.h"
#include "dm/DM_Dispatcher.h"
#include "tests/dm/DMTestSupport.h"

namespace {

using dmtest::makeRead;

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

    // Sends `count` reads "<name>-<i>" from the calling thread, keeping the backlog below the
    // admission limit (a read dropped for a full queue is not what these tests are about),
    // and waits for at least one context change every `perChange` reads.
    void produce(const std::string& name, int count, int perChange) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < count; ++i) {
            while (sent.load() - static_cast<long>(hub.tagCount()) > 1000) {
                // Reads that never arrive would hold the stream for ever: give up, and let
                // the count at the end report them.
                if (std::chrono::steady_clock::now() > deadline) {
                    return;
                }
                std::this_thread::yield();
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
    dm.update(nextContext());
    dm.update(std::make_shared<GLOBAL::CommandStartReading>());

    std::atomic<bool> finished{false};
    std::thread producer([&] {
        produce("r", READS, 250);
        finished = true;
    });
    changeContextsUntil(finished);
    producer.join();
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
    EXPECT_GE(changes.load(), READS / 250);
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

}  // namespace
