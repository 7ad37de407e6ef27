#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/RingBuffer.h"

namespace {

using Item = std::shared_ptr<std::string>;
Item it(const char* s) { return std::make_shared<std::string>(s); }

// Takes with `take` until the ring reports empty; an empty pointer taken before that
// (a never-written slot of a backward ring) shows as "-".
template <typename Ring, typename Take>
std::vector<std::string> drain(Ring& ring, Take take, int limit = 32) {
    std::vector<std::string> out;
    for (int i = 0; i < limit && !ring.empty(); ++i) {
        Item p = take(ring);
        out.push_back(p ? *p : "-");
    }
    return out;
}

// Takes one batch: popUntilMark until the first empty pointer.
template <typename Ring>
std::vector<std::string> batch(Ring& ring) {
    std::vector<std::string> out;
    while (Item p = ring.popUntilMark()) out.push_back(*p);
    return out;
}

using Forward = GLOBAL::RingBufferForward<Item>;
using Backward = GLOBAL::RingBufferBackward<Item>;
auto popF = [](Forward& r) { return r.pop(); };
auto popB = [](Backward& r) { return r.pop(); };

TEST(RingBufferForwardTest, ReadsOldestFirstAndOverwritesWhenFull) {
    Forward ring(4);
    for (const char* s : {"a", "b", "c"}) ring.push(it(s));
    EXPECT_EQ(*ring.peek(), "a");
    EXPECT_EQ(drain(ring, popF), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ring.pop(), nullptr);

    Forward full(4);
    for (const char* s : {"a", "b", "c", "d"}) full.push(it(s));
    EXPECT_EQ(full.size(), 3u);
    EXPECT_EQ(drain(full, popF), (std::vector<std::string>{"b", "c", "d"}));
}

TEST(RingBufferForwardTest, CapacityZeroBecomesOneSlotThatYieldsNothing) {
    Forward ring(0);
    ring.push(it("a"));
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.pop(), nullptr);
    EXPECT_TRUE(ring.empty());
}

TEST(RingBufferForwardTest, BatchesEndAtTheMark) {
    Forward ring(5);
    ring.push(it("a"));
    ring.push(it("b"));
    ring.setMark();
    ring.push(it("c"));
    EXPECT_EQ(batch(ring), (std::vector<std::string>{"a", "b"}));
    ring.setMark();
    EXPECT_EQ(batch(ring), (std::vector<std::string>{"c"}));
    EXPECT_EQ(ring.popUntilMark(), nullptr);
}

TEST(RingBufferForwardTest, FullRingMovesMarkTogetherWithRead) {
    Forward ring(4);
    for (const char* s : {"a", "b", "c"}) ring.push(it(s));  // read 0, write 3
    ring.pop();                                              // read 1
    ring.push(it("d"));                                      // write 0
    ring.setMark();                                          // mark 0
    ring.push(it("e"));                                      // write 1 == read: read 2, mark stays
    ring.pop();
    ring.pop();                                              // read 0 == mark
    ring.push(it("f"));                                      // write 2
    ring.push(it("g"));                                      // write 3
    ring.push(it("h"));                                      // write 0 == read 0: read 1, mark 0 -> 1
    EXPECT_EQ(ring.size(), 3u);
    // With the mark carried along, the next batch ends exactly at the dropped position.
    EXPECT_EQ(ring.popUntilMark(), nullptr);
    ring.setMark();
    EXPECT_EQ(batch(ring), (std::vector<std::string>{"f", "g", "h"}));
}

TEST(RingBufferForwardTest, SizeAcrossTheWrap) {
    Forward ring(8);
    for (int i = 0; i < 6; ++i) ring.push(it("x"));
    for (int i = 0; i < 6; ++i) ring.pop();  // read 6, write 6
    for (int i = 0; i < 4; ++i) ring.push(it("y"));  // write 2
    EXPECT_EQ(ring.size(), 4u);
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.size(), 0u);
}

TEST(RingBufferBackwardTest, WalksFromNewestAndNeverReturnsTheSlotAtWrite) {
    Backward ring(4);
    for (const char* s : {"a", "b", "c", "d", "e"}) ring.push(it(s));
    ring.setMark();
    EXPECT_EQ(*ring.peek(), "e");
    EXPECT_EQ(drain(ring, popB), (std::vector<std::string>{"e", "d", "c"}));
}

TEST(RingBufferBackwardTest, WalkBeforeWrapPassesUnwrittenSlots) {
    Backward ring(5);
    ring.push(it("a"));
    ring.push(it("b"));
    ring.setMark();
    EXPECT_EQ(drain(ring, popB), (std::vector<std::string>{"b", "a", "-", "-"}));
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.size(), 0u);
}

TEST(RingBufferForwardTest, ConcurrentProducerAndBatchConsumerLoseNothingWithinCapacity) {
    Forward ring(4096);
    constexpr int kItems = 3000;
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) ring.push(std::make_shared<std::string>(std::to_string(i)));
    });
    std::vector<int> got;
    while (static_cast<int>(got.size()) < kItems) {
        ring.setMark();
        while (Item p = ring.popUntilMark()) got.push_back(std::stoi(*p));
        std::this_thread::yield();
    }
    producer.join();
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], i);
}

}  // namespace
