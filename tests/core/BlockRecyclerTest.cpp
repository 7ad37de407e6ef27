#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/BlockRecycler.h"
#include "core/ResponseEPC.h"

namespace {

using GLOBAL::BlockRecycler;
using GLOBAL::RecyclingAllocator;
using GLOBAL::ResponseEPC;

std::shared_ptr<ResponseEPC> record(const std::shared_ptr<BlockRecycler>& recycler, const std::string& epc) {
    auto read = std::allocate_shared<ResponseEPC>(RecyclingAllocator<ResponseEPC>(recycler));
    read->setEpc(epc);
    return read;
}

// Records let go on another thread come back as the memory of the next records, which
// start out as new records, whatever the ones before held.
TEST(BlockRecyclerTest, RecordsLetGoElsewhereAreMadeAgainFromTheirBlocks) {
    auto recycler = std::make_shared<BlockRecycler>(16);
    std::vector<std::shared_ptr<ResponseEPC>> first;
    std::set<const void*> blocks;
    for (int i = 0; i < 4; ++i) {
        first.push_back(record(recycler, "e2000000000000000000000" + std::to_string(i)));
        first.back()->setText("line " + std::to_string(i) + " with a text longer than a short string\n");
        blocks.insert(first.back().get());
    }
    std::thread([moved = std::move(first)]() mutable { moved.clear(); }).join();
    EXPECT_EQ(recycler->held(), 4u);

    for (int i = 0; i < 4; ++i) {
        auto again = record(recycler, "abc");
        EXPECT_EQ(blocks.count(again.get()), 1u);
        EXPECT_EQ(again->getEpc(), "abc");
        EXPECT_EQ(again->toString(), "");
        EXPECT_EQ(again->getAntenna(), 0);
    }
    EXPECT_EQ(recycler->held(), 4u);  // each one came back at the end of its statement
}

// No more than the limit is kept; the rest is freed at once.
TEST(BlockRecyclerTest, KeepsAtMostItsLimit) {
    auto recycler = std::make_shared<BlockRecycler>(3);
    std::vector<std::shared_ptr<ResponseEPC>> many;
    for (int i = 0; i < 10; ++i) many.push_back(record(recycler, "x"));
    many.clear();
    EXPECT_EQ(recycler->held(), 3u);
}

// Records may outlive whoever made them: the recycler goes with the last of them.
TEST(BlockRecyclerTest, RecordsOutliveTheirMaker) {
    std::weak_ptr<BlockRecycler> watch;
    std::shared_ptr<ResponseEPC> survivor;
    {
        auto recycler = std::make_shared<BlockRecycler>(8);
        watch = recycler;
        survivor = record(recycler, "kept");
    }
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(survivor->getEpc(), "kept");
    survivor.reset();
    EXPECT_TRUE(watch.expired());
}

// One thread makes records while several let them go at once: every record is whole and
// nothing is handed out twice (ThreadSanitizer watches the hand-back).
TEST(BlockRecyclerTest, ManyThreadsGiveBackWhileOneTakes) {
    auto recycler = std::make_shared<BlockRecycler>(64);
    constexpr int kRounds = 200;
    constexpr int kPerRound = 40;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::shared_ptr<ResponseEPC>> made;
        std::set<const ResponseEPC*> live;
        for (int i = 0; i < kPerRound; ++i) {
            made.push_back(record(recycler, std::to_string(round) + "/" + std::to_string(i)));
            EXPECT_TRUE(live.insert(made.back().get()).second);
        }
        for (int i = 0; i < kPerRound; ++i) {
            EXPECT_EQ(made[static_cast<std::size_t>(i)]->getEpc(), std::to_string(round) + "/" + std::to_string(i));
        }
        std::vector<std::thread> givers;
        for (int t = 0; t < 4; ++t) {
            std::vector<std::shared_ptr<ResponseEPC>> share(made.begin() + t * (kPerRound / 4),
                                                            made.begin() + (t + 1) * (kPerRound / 4));
            givers.emplace_back([share = std::move(share)]() mutable { share.clear(); });
        }
        made.clear();
        for (auto& giver : givers) giver.join();
    }
    EXPECT_LE(recycler->held(), 64u);
}

}  // namespace
