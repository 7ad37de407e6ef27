// Configuration changes one at a time, in arrival order, with a bounded queue.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "tests/support/Waiting.h"
#include "web/ChangeTurns.h"

namespace {

using WEB_Subsystem::ChangeTurns;

TEST(ChangeTurns, WaitersGetTheirTurnInArrivalOrder) {
    // Five waiters stay below the bound of 8, and the long patience keeps them from giving up
    // while the others are still being queued.
    ChangeTurns turns(8, std::chrono::seconds(20));
    std::mutex mutex;
    std::vector<int> order;
    // Held through a pointer so that the turn can be given back in mid-test, once all five are
    // waiting.
    auto first = std::make_unique<ChangeTurns::Turn>(turns);
    ASSERT_TRUE(first->isGranted());
    std::vector<std::future<void>> waiting;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(std::async(std::launch::async, [&, i] {
            ChangeTurns::Turn turn(turns);
            ASSERT_TRUE(turn.isGranted());
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
        }));
        // The next one arrives only once this one queues.
        ASSERT_TRUE(test_support::eventually([&] { return turns.queued() == static_cast<std::size_t>(i) + 2; }, 5000));
    }
    first.reset();
    // Waits for each thread to end, so order is complete when it is read and every turn has been
    // given back before the queue is counted.
    for (auto& f : waiting) f.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(turns.queued(), 0u);
}

// The bound counts waiters, not the holder, while queued() counts both: with a bound of 2, the
// holder and two waiters make 3, and the next arrival is refused.
TEST(ChangeTurns, MoreWaitersThanTheBoundAreTurnedAwayAtOnce) {
    ChangeTurns turns(2, std::chrono::seconds(20));
    ChangeTurns::Turn holder(turns);
    ASSERT_TRUE(holder.isGranted());
    std::vector<std::future<bool>> waiting;
    for (int i = 0; i < 2; ++i) {
        waiting.push_back(std::async(std::launch::async, [&] { return ChangeTurns::Turn(turns).isGranted(); }));
        ASSERT_TRUE(test_support::eventually([&] { return turns.queued() == static_cast<std::size_t>(i) + 2; }, 5000));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ChangeTurns::Turn(turns).isGranted());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "not after waiting";
    // The refused arrival left no entry behind.
    EXPECT_EQ(turns.queued(), 3u);
}

// The holder lives in the same thread and keeps its turn throughout, and the bound of 8 is far
// off, so only the 100 ms patience can end the wait. The remaining 1 is the holder.
TEST(ChangeTurns, AWaiterGivesUpAfterItsPatienceAndLeavesTheQueue) {
    ChangeTurns turns(8, std::chrono::milliseconds(100));
    ChangeTurns::Turn holder(turns);
    EXPECT_FALSE(ChangeTurns::Turn(turns).isGranted());
    EXPECT_EQ(turns.queued(), 1u);
}

}  // namespace
