// The lock-code stages and their strategies: a pre and a post stage around a transparent
// analysis stage, sharing one locked list, as the chain builder places them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ReadingWindow.h"
#include "dm/DataFilterLockCode.h"
#include "dm/DataFilterStrategies.h"
#include "dm/LockedList.h"
#include "tests/dm/DMTestSupport.h"

namespace {

using Entries = std::vector<std::string>;
using DM_Subsystem::LockedList;

// Timestamps are in microseconds, while the time stages are configured in seconds. The 64-bit type
// keeps products such as 86400 * SECOND from overflowing.
constexpr std::uint64_t SECOND = 1000000;

// The time tests leave the window at 0 and the window tests leave the time at 0, so each read
// carries only the stamp its test is about.
std::shared_ptr<GLOBAL::ResponseEPC> readAt(const std::string& epc, std::uint64_t time, std::uint64_t window = 0) {
    auto read = dmtest::makeRead(epc);
    read->setTimestamp(time);
    read->setReadingWindow(window);
    return read;
}

// pre stage -> post stage -> recorder, both on one list.
struct LockChain {
    // The chain is built from its end, because a stage takes its next worker in the constructor.
    // Both stages must get the same list and the same duration: the pre stage decides by what the
    // post stage has locked. The list limit goes to the post strategy alone.
    static LockChain time(std::uint64_t seconds, std::uint32_t listLimit = 10000) {
        LockChain chain;
        auto post = std::make_shared<DM_Subsystem::DataFilterLockCodeTime>(
            chain.end, std::make_shared<DM_Subsystem::DataFilterTimePostStrategy>(listLimit), chain.list, seconds);
        chain.head = std::make_shared<DM_Subsystem::DataFilterLockCodeTime>(
            post, std::make_shared<DM_Subsystem::DataFilterTimePreStrategy>(), chain.list, seconds);
        return chain;
    }
    // The duration is a number of further reading windows here, and 0 is valid: it locks a tag for
    // its own window only.
    static LockChain windows(int windows) {
        LockChain chain;
        auto post = std::make_shared<DM_Subsystem::DataFilterLockCodeWindow>(
            chain.end, std::make_shared<DM_Subsystem::DataFilterWindowPostStrategy>(10000), chain.list, windows);
        chain.head = std::make_shared<DM_Subsystem::DataFilterLockCodeWindow>(
            post, std::make_shared<DM_Subsystem::DataFilterWindowPreStrategy>(), chain.list, windows);
        return chain;
    }
    // Whether the read came out of the chain.
    bool passes(const std::shared_ptr<GLOBAL::ResponseEPC>& read) {
        // The first take throws away what earlier pushes left in the recorder. The second then
        // holds this read alone, or nothing if it was dropped.
        end->take();
        head->push(read);
        return end->take() == Entries({"tag:" + read->getEpc()});
    }

    // The initializers give each chain its own recorder and an empty list, so locks never reach
    // from one chain into another.
    std::shared_ptr<dmtest::RecordingWorker> end = std::make_shared<dmtest::RecordingWorker>();
    std::shared_ptr<LockedList> list = std::make_shared<LockedList>();
    std::shared_ptr<INTERFACES::IDMWorker> head;
};

struct Step {
    std::string epc;
    std::uint64_t time;  // microseconds, or the reading window
    bool passes;
};

struct TimeCase {
    const char* name;
    std::uint64_t seconds;
    std::vector<Step> steps;
};

// The lock still holds at exactly its length, and a dropped read renews it. With one second, the
// read at 1 s is dropped and moves the lock to 1 s, so 2 s plus 1 microsecond is just late enough.
// With two seconds, the read at 3 s is dropped because the last one came at 1.5 s; 5.5 s is 2.5 s
// after that and passes.
TEST(LockCodeTime, DropsRepeatedReadsWhileTheLockLasts) {
    const TimeCase cases[] = {
        {"one second boundary", 1, {{"a1", 0, true}, {"a1", SECOND, false}, {"a1", 2 * SECOND + 1, true}}},
        {"every drop moves the lock on",
         2,
         {{"a1", 0, true},
          {"a1", 3 * SECOND / 2, false},
          {"a1", 3 * SECOND, false},
          {"a1", 11 * SECOND / 2, true},
          {"a1", 6 * SECOND, false}}},
        {"an earlier read passes and takes the entry back",
         1,
         {{"a1", 5 * SECOND, true}, {"a1", SECOND, true}, {"a1", 3 * SECOND / 2, false}}},
        {"case counts", 1, {{"e2aa", 0, true}, {"E2AA", 1, true}, {"e2aa", 2, false}, {"E2AA", 3, false}}},
        {"tags lock separately", 1, {{"a1", 0, true}, {"b2", 1, true}, {"a1", 2, false}, {"c3", 3, true}}},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        LockChain chain = LockChain::time(c.seconds);
        // The steps build on each other through the list, so their order is part of the case. In
        // the case with the earlier read, the entry goes back from 5 s to 1 s, which is why 1.5 s
        // is dropped.
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.epc + " at " + std::to_string(step.time));
            EXPECT_EQ(chain.passes(readAt(step.epc, step.time)), step.passes);
        }
    }
}

struct WindowCase {
    const char* name;
    int windows;
    std::vector<Step> steps;  // time: the window the read is in (the counter then)
};

// A read is dropped while its window is at most N after the last one seen. With N = 1, a lock from
// window 5 is over in window 7; if 6, 7 and 8 each bring a read, the lock runs from 8 and ends
// only at 10.
TEST(LockCodeWindow, DropsReadsForTheLockedWindowAndNMore) {
    const WindowCase cases[] = {
        {"N = 0: only within its window", 0, {{"a1", 5, true}, {"a1", 5, false}, {"a1", 6, true}, {"a1", 6, false}}},
        {"N = 1: passes again after one window without a read",
         1,
         {{"a1", 5, true}, {"a1", 5, false}, {"a1", 7, true}}},
        {"N = 1: every read renews the lock",
         1,
         {{"a1", 5, true}, {"a1", 6, false}, {"a1", 7, false}, {"a1", 8, false}, {"a1", 10, true}}},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        LockChain chain = LockChain::windows(c.windows);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.epc + " in window " + std::to_string(step.time));
            // The global counter is set to the window stamped on the read before the push, as both
            // would agree in a running reader.
            GLOBAL::readingWindowCounter.store(step.time);
            EXPECT_EQ(chain.passes(readAt(step.epc, 0, step.time)), step.passes);
        }
    }
    // The counter is global to the process, so it is put back for the tests that run later.
    GLOBAL::readingWindowCounter.store(0);
}

// Beyond 10000 entries the oldest read gives way; of equally old ones the lowest EPC.
TEST(LockCodeTime, The10001stTagEvictsTheOldestEntry) {
    // An hour's lock outlasts all timestamps used here, which end at 0.06 s. A known tag can
    // therefore pass again only if its entry was evicted.
    LockChain chain = LockChain::time(3600);
    chain.passes(readAt("b-old", 1));
    chain.passes(readAt("a-old", 1));
    // These fill the list to exactly 10000 entries. Their times, 1000 to 10997, lie after the two
    // old tags and before the newcomer, which settles who is evicted next.
    for (int i = 0; i < 9998; ++i) {
        chain.passes(readAt("tag" + std::to_string(100000 + i), 1000 + static_cast<std::uint64_t>(i)));
    }
    ASSERT_EQ(chain.list->size(), 10000u);
    EXPECT_TRUE(chain.passes(readAt("newcomer", 50000)));
    EXPECT_EQ(chain.list->size(), 10000u);
    // a-old went (equal oldest, first in list order); b-old is still locked.
    EXPECT_FALSE(chain.passes(readAt("b-old", 60000)));
    // The order of these checks matters. The dropped read of b-old just above renewed its entry to
    // 60000, so locking a-old now evicts tag100000 from time 1000. Asked the other way round,
    // b-old would be the one to go.
    EXPECT_TRUE(chain.passes(readAt("a-old", 60000)));
    EXPECT_FALSE(chain.passes(readAt("newcomer", 60000)));
    // Locking a-old again pushed out the next oldest.
    EXPECT_TRUE(chain.passes(readAt("tag100000", 60000)));
    // Sorted, one entry per EPC.
    const auto entries = chain.list->snapshot();
    // A strict "less" between neighbours proves both the order and that no EPC occurs twice.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        ASSERT_TRUE(DM_Subsystem::epcLess(entries[i - 1], entries[i])) << i;
    }
}

TEST(LockCode, LocksCopiesAndLetsOtherMessagesThrough) {
    LockChain chain = LockChain::time(10);
    auto read = readAt("a1", 0);
    ASSERT_TRUE(chain.passes(read));
    // Were the list to hold the record itself, this change would rename the entry and the next
    // "a1" would pass.
    read->setEpc("changed");  // the record changes after it was locked: the lock does not
    EXPECT_FALSE(chain.passes(readAt("a1", 1)));

    // It carries the very EPC that is locked, so it would be dropped if it were treated as a tag
    // read. The list size at the end shows that it was not locked either.
    auto combo = std::make_shared<GLOBAL::ResponseComboEPC>();
    combo->setEpc("a1");
    chain.head->push(combo);
    chain.head->push(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
    chain.head->push(nullptr);
    EXPECT_EQ(chain.end->take(), Entries({"other:9", "status:<STOP>", "wake"}));
    EXPECT_EQ(chain.list->size(), 1u);
}

TEST(LockCode, StagesKeepTheirLimits) {
    auto list = std::make_shared<LockedList>();
    auto end = std::make_shared<dmtest::RecordingWorker>();
    DM_Subsystem::DataFilterLockCodeTime time(end, std::make_shared<DM_Subsystem::DataFilterTimePreStrategy>(), list,
                                              86400);
    DM_Subsystem::DataFilterLockCodeWindow window(end, std::make_shared<DM_Subsystem::DataFilterWindowPreStrategy>(),
                                                  list, 500);
    // Seconds become microseconds, here 86,400,000,000, which does not fit in 32 bits. A window
    // count is kept as given.
    EXPECT_EQ(time.getLimit(), 86400u * SECOND);
    EXPECT_EQ(window.getLimit(), 500u);
    EXPECT_EQ(time.getLockedList(), list);
}

// The strategies that decide and lock in one call, which the chain builder never uses.
TEST(LockCodeStrategies, CombinedStrategiesLockAndDecide) {
    // These strategies are given the list and the duration with each call, so a plain local list
    // will do and the duration is already in microseconds.
    INTERFACES::IDataFilterStrategy::Entries list;
    DM_Subsystem::DataFilterTimeStrategy time(10000);
    EXPECT_TRUE(time.apply(readAt("a1", 0), list, SECOND));
    EXPECT_FALSE(time.apply(readAt("a1", SECOND / 2), list, SECOND));
    EXPECT_FALSE(time.apply(readAt("a1", 3 * SECOND / 2), list, SECOND));  // the drop renewed it
    EXPECT_TRUE(time.apply(readAt("a1", 3 * SECOND), list, SECOND));
    // The second lock of "a1" replaced its entry instead of adding one.
    EXPECT_EQ(list.size(), 1u);

    INTERFACES::IDataFilterStrategy::Entries windows;
    DM_Subsystem::DataFilterWindowStrategy window(10000);
    // The lock taken in window 3 is renewed by the dropped read in 4, so with N = 1 it still
    // covers 5 and is over in 6.
    GLOBAL::readingWindowCounter.store(3);
    EXPECT_TRUE(window.apply(readAt("a1", 0, 3), windows, 1));
    GLOBAL::readingWindowCounter.store(4);
    EXPECT_FALSE(window.apply(readAt("a1", 0, 4), windows, 1));
    GLOBAL::readingWindowCounter.store(6);
    EXPECT_TRUE(window.apply(readAt("a1", 0, 6), windows, 1));
    GLOBAL::readingWindowCounter.store(0);

    // With room for two, the third read pushes out "a", the oldest by time although it was not the
    // first to arrive. What stays is sorted by EPC. The duration of 0 has no effect, as no EPC
    // comes twice.
    DM_Subsystem::DataFilterTimeStrategy small(2);
    INTERFACES::IDataFilterStrategy::Entries few;
    small.apply(readAt("c", 3), few, 0);
    small.apply(readAt("a", 1), few, 0);
    small.apply(readAt("b", 2), few, 0);
    ASSERT_EQ(few.size(), 2u);
    EXPECT_EQ(few[0]->getEpc(), "b");
    EXPECT_EQ(few[1]->getEpc(), "c");
}

// A prefix sorts before the longer text, upper case before lower case ("B" before "a"), and equal
// EPCs are not less than each other, as a strict ordering requires.
TEST(LockCodeStrategies, EpcOrderIsTheOrderOfStringCompare) {
    struct Case {
        std::string first, second;
        bool less;
    };
    const Case cases[] = {{"ab", "abc", true}, {"abc", "ab", false}, {"B", "a", true},
                          {"a", "a", false},   {"", "0", true},      {"e2ff", "e300", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(DM_Subsystem::epcLess(dmtest::makeRead(c.first), dmtest::makeRead(c.second)), c.less)
            << c.first << " < " << c.second;
    }
}

}  // namespace
