#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/MessageQueue.h"
#include "core/ObjectQueue.h"
#include "core/Response.h"

namespace {

using GLOBAL::ObjectPtr;
using GLOBAL::ObjectQueue;

ObjectPtr item(const std::string& text) { return std::make_shared<GLOBAL::ResponseStatus>(text); }
std::string textOf(const ObjectPtr& p) { return static_cast<GLOBAL::Response*>(p.get())->toString(); }

TEST(ObjectQueueTest, BoundedQueueDropsSilentlyWhenFullAndAcceptsAgainAfterPop) {
    ObjectQueue queue(3);
    for (const char* t : {"a", "b", "c", "d"}) queue.push(item(t));
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(textOf(queue.pop()), "a");
    queue.push(item("e"));
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(textOf(queue.pop()), "b");
    EXPECT_EQ(textOf(queue.pop()), "c");
    EXPECT_EQ(textOf(queue.pop()), "e");
    EXPECT_TRUE(queue.empty());
}

TEST(ObjectQueueTest, UnboundedQueueKeepsEverything) {
    ObjectQueue queue;
    for (int i = 0; i < 10000; ++i) queue.push(item(std::to_string(i)));
    EXPECT_EQ(queue.size(), 10000u);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(textOf(queue.pop()), std::to_string(i));
    EXPECT_TRUE(queue.empty());
}

TEST(ObjectQueueTest, SizeFollowsPushPopClear) {
    ObjectQueue queue(0);
    for (int i = 0; i < 250; ++i) queue.push(item("x"));
    for (int i = 0; i < 151; ++i) queue.pop();  // passes the give-back points 199 and 99
    EXPECT_EQ(queue.size(), 99u);
    queue.clear();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_TRUE(queue.empty());
    queue.push(item("after"));
    EXPECT_EQ(textOf(queue.pop()), "after");
}

TEST(ObjectQueueTest, AssignmentGivesAMemberQueueItsCapacity) {
    ObjectQueue member;
    member = ObjectQueue(5);
    for (int i = 0; i < 8; ++i) member.push(item("x"));
    EXPECT_EQ(member.size(), 5u);
    EXPECT_EQ(member.getCapacity(), 5u);
    member = member;  // self-assignment changes nothing
    EXPECT_EQ(member.size(), 5u);
}

TEST(ObjectQueueTest, PopBlocksUntilPushAndAnEmptyItemWakesIt) {
    ObjectQueue queue;
    auto first = std::async(std::launch::async, [&] { return queue.pop(); });
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    queue.push(item("hello"));
    EXPECT_EQ(textOf(first.get()), "hello");

    auto second = std::async(std::launch::async, [&] { return queue.pop(); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    queue.push(nullptr);
    EXPECT_EQ(second.get(), nullptr);
}

// A timed take: what waits comes at once, a deadline that passed gives up at once, and a
// waiting consumer gets what is pushed before its deadline, the empty item included.
TEST(ObjectQueueTest, PopUntilTakesWhatComesBeforeTheDeadlineAndGivesUpAfterIt) {
    ObjectQueue queue;
    ObjectPtr taken;
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_FALSE(queue.popUntil(past, taken));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.popUntil(start + std::chrono::milliseconds(50), taken));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    queue.push(item("waiting"));
    ASSERT_TRUE(queue.popUntil(past, taken));
    EXPECT_EQ(textOf(taken), "waiting");
    EXPECT_EQ(queue.size(), 0u);

    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto pushed = std::async(std::launch::async, [&] {
        ObjectPtr got;
        const bool came = queue.popUntil(later, got);
        return std::make_pair(came, got);
    });
    queue.push(nullptr);
    const auto result = pushed.get();
    EXPECT_TRUE(result.first);
    EXPECT_EQ(result.second, nullptr);
}

// A batch crosses in one push and one take, and keeps its order against the single items
// around it; what a bounded queue has no room for is dropped from the end, as push drops.
TEST(ObjectQueueTest, BatchesKeepTheOrderOfSingleItemsAroundThem) {
    ObjectQueue queue(6);
    queue.push(item("a"));
    std::vector<ObjectPtr> batch{item("b"), item("c"), item("d")};
    queue.pushAll(batch);
    EXPECT_TRUE(batch.empty());
    queue.push(item("e"));
    std::vector<ObjectPtr> overflowing{item("f"), item("g"), item("h")};
    queue.pushAll(overflowing);
    EXPECT_EQ(queue.size(), 6u);

    std::vector<ObjectPtr> taken;
    queue.popAll(taken, 4);
    ASSERT_EQ(taken.size(), 4u);
    // Two taken and not handled go back ahead of what waits.
    queue.putBack(taken, 2);
    EXPECT_EQ(taken.size(), 2u);
    queue.popAll(taken);
    std::vector<std::string> texts;
    for (const auto& p : taken) texts.push_back(textOf(p));
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    EXPECT_TRUE(queue.empty());
}

// Items of a run are taken one after the other while at most `level` wait; the first that
// finds more stops the run, and one with room under the level but not in the capacity is
// dropped as push drops it, counting as taken.
TEST(ObjectQueueTest, ARunIsTakenWhileTheLevelAllowsAndStopsAtTheFirstRefusal) {
    struct Case {
        const char* name;
        unsigned capacity;
        unsigned prefill;
        unsigned level;
        std::size_t taken;
        unsigned firstWaiting;
        unsigned waiting;
        std::vector<std::string> queued;
    };
    const std::vector<Case> cases = {
        {"all fit", 0, 0, 10, 4, 0, 4, {"a", "b", "c", "d"}},
        {"the level stops the run", 0, 1, 2, 2, 1, 3, {"x", "a", "b"}},
        {"nothing fits", 0, 3, 2, 0, 3, 3, {"x", "x", "x"}},
        {"the capacity drops, the level still admits", 2, 1, 5, 4, 1, 2, {"x", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectQueue queue(c.capacity);
        for (unsigned i = 0; i < c.prefill; ++i) queue.push(item("x"));
        const std::vector<ObjectPtr> run{item("a"), item("b"), item("c"), item("d")};
        unsigned firstWaiting = 99;
        unsigned waiting = 99;
        EXPECT_EQ(queue.pushEachIfAtMost(run.data(), run.size(), c.level, firstWaiting, waiting), c.taken);
        EXPECT_EQ(firstWaiting, c.firstWaiting);
        EXPECT_EQ(waiting, c.waiting);
        std::vector<ObjectPtr> taken;
        if (!queue.empty()) queue.popAll(taken);
        std::vector<std::string> texts;
        for (const auto& p : taken) texts.push_back(textOf(p));
        EXPECT_EQ(texts, c.queued);
    }
}

// A push wakes a sleeping consumer only when the queue was empty; a consumer that leaves
// items behind passes the wake-up on, so a second sleeping consumer still gets its item.
TEST(ObjectQueueTest, EveryWaitingConsumerGetsAnItemOfOneBatch) {
    ObjectQueue queue;
    auto first = std::async(std::launch::async, [&] { return queue.pop(); });
    auto second = std::async(std::launch::async, [&] { return queue.pop(); });
    // Both consumers asleep before the batch comes.
    ASSERT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    std::vector<ObjectPtr> batch{item("x"), item("y")};
    queue.pushAll(batch);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::string got = textOf(first.get()) + textOf(second.get());
    EXPECT_TRUE(got == "xy" || got == "yx") << got;
}

// popAll waits like pop and returns with everything that waits, up to its limit.
TEST(ObjectQueueTest, PopAllWaitsForTheFirstItemAndTakesWhatWaits) {
    ObjectQueue queue;
    std::vector<ObjectPtr> taken;
    auto waiting = std::async(std::launch::async, [&] { queue.popAll(taken, 10); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    queue.push(nullptr);
    waiting.get();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], nullptr);
}

TEST(ObjectQueueTest, BoundedQueueNeverExceedsCapacityUnderConcurrentProducers) {
    ObjectQueue queue(100);
    std::atomic<int> consumed{0};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (true) {
            ObjectPtr p = queue.pop();
            if (!p) {
                if (done) break;
                continue;
            }
            ++consumed;
            ASSERT_LE(queue.size(), 100u);
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            auto p = item("x");
            for (int i = 0; i < 5000; ++i) queue.push(p);
        });
    }
    for (auto& t : producers) t.join();
    done = true;
    // The wake-up item itself can be dropped by a full queue: repeat it until it lands.
    std::atomic<bool> finished{false};
    std::thread waker([&] {
        while (!finished) {
            queue.push(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    consumer.join();
    finished = true;
    waker.join();
    EXPECT_GT(consumed.load(), 0);
    EXPECT_LE(consumed.load(), 20000);
}

TEST(ObjectQueueTest, WaitForRoomReturnsWhenTheConsumerHasDrainedToTheLevel) {
    using std::chrono::milliseconds;
    ObjectQueue queue;
    for (int i = 0; i < 10; ++i) queue.push(item("x"));
    EXPECT_TRUE(queue.waitForRoom(10, milliseconds(0)));  // already there

    // Nobody takes anything: the wait gives up.
    EXPECT_FALSE(queue.waitForRoom(5, milliseconds(20)));

    // A consumer that starts late: the producer is woken once five remain, not before.
    std::atomic<int> remainingAtWake{-1};
    auto producer = std::async(std::launch::async, [&] {
        const bool room = queue.waitForRoom(5, std::chrono::hours(1));
        remainingAtWake = static_cast<int>(queue.size());
        return room;
    });
    EXPECT_EQ(producer.wait_for(milliseconds(50)), std::future_status::timeout);
    for (int i = 0; i < 5; ++i) queue.pop();
    EXPECT_TRUE(producer.get());
    EXPECT_LE(remainingAtWake.load(), 5);

    // Clearing the queue also makes room.
    for (int i = 0; i < 10; ++i) queue.push(item("x"));
    auto cleared = std::async(std::launch::async, [&] { return queue.waitForRoom(0, std::chrono::hours(1)); });
    EXPECT_EQ(cleared.wait_for(milliseconds(50)), std::future_status::timeout);
    queue.clear();
    EXPECT_TRUE(cleared.get());
}

TEST(MessageQueueTest, KeepsOrderNeverDropsAndWakesOnEmptyItem) {
    GLOBAL::MessageQueue<std::shared_ptr<int>> queue;
    for (int i = 0; i < 3000; ++i) queue.push(std::make_shared<int>(i));
    EXPECT_EQ(queue.size(), 3000u);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(*queue.pop(), i);

    auto waiter = std::async(std::launch::async, [&] { return queue.pop(); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    queue.push(nullptr);
    EXPECT_EQ(waiter.get(), nullptr);

    EXPECT_FALSE(queue.popFor(std::chrono::milliseconds(10)).has_value());
}

TEST(MessageQueueTest, ConcurrentProducersDeliverEveryItemOnce) {
    GLOBAL::MessageQueue<int> queue;
    constexpr int kPerProducer = 10000;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerProducer; ++i) queue.push(t * kPerProducer + i);
        });
    }
    std::vector<int> seen(4 * kPerProducer, 0);
    std::vector<int> lastPerProducer(4, -1);
    for (int n = 0; n < 4 * kPerProducer; ++n) {
        const int v = queue.pop();
        ++seen[v];
        // Items of one producer come out in the order it pushed them.
        EXPECT_GT(v % kPerProducer, lastPerProducer[v / kPerProducer]);
        lastPerProducer[v / kPerProducer] = v % kPerProducer;
    }
    for (auto& t : producers) t.join();
    for (int count : seen) ASSERT_EQ(count, 1);
}

}  // namespace
