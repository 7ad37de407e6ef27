/*
 * Shares settings objects between threads and checks what a reader may see: a hub list that only
 * grows, a list that reads as empty, and a 64-bit value that is never half written. In each test
 * one writer sets an atomic flag after its last write, and the other threads loop until they see
 * it. The threads capture locals by reference, so they are joined before those locals go out of
 * scope, and the closing expectations run on settled state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "settings/BasicHubSettings.h"
#include "settings/BasicRFIDSettings.h"
#include "settings/BasicUHFSettings.h"
#include "settings/DualRFIDSettings.h"
#include "settings/OperationMode.h"

namespace {

constexpr int kHubs = 2000;

// The id and state are set before the hub reaches addHub, so no other thread can meet a
// half-filled hub.
std::shared_ptr<GLOBAL::BasicHubSettings> connectedHub(int id) {
    auto hub = std::make_shared<GLOBAL::BasicHubSettings>();
    hub->setHubId(id);
    hub->setConnected(2);
    return hub;
}

// The reader link adds hub states from its receive thread while the web API and the
// cloud connection read them.
TEST(RFIDSettingsThreads, HubsAddedWhileOtherThreadsReadThem) {
    std::vector<std::shared_ptr<INTERFACES::IRFIDSettings>> aggregates = {
        std::make_shared<GLOBAL::BasicRFIDSettings>(GLOBAL::EXPERT),
        std::make_shared<GLOBAL::DualRFIDSettings>(GLOBAL::TABLETOP)};
    for (const auto& rfid : aggregates) {
        std::atomic<bool> done{false};
        // Readers only record a drop here; the single expectation runs after the joins.
        std::atomic<bool> shrank{false};
        std::thread writer([&] {
            for (int id = 1; id <= kHubs; ++id) {
                rfid->addHub(connectedHub(id));
            }
            done = true;
        });
        auto reader = [&] {
            // Local to each run of the lambda, so each reader thread compares only with sizes it
            // has seen itself.
            std::size_t last = 0;
            while (!done) {
                const auto hubs = rfid->getHubs();
                if (hubs.size() < last) {
                    shrank = true;
                }
                last = hubs.size();
                for (const auto& hub : hubs) {
                    hub->getHubId();
                }
                // Hub 1000 arrives halfway through, so this lookup runs against lists with and
                // without it. Either answer is right and the result is ignored.
                rfid->isHubConnected(kHubs / 2);
            }
        };
        std::thread reader1(reader);
        std::thread reader2(reader);
        writer.join();
        reader1.join();
        reader2.join();
        EXPECT_FALSE(shrank);
        // The ids are all different, so a lost add would leave fewer than 2000 entries.
        EXPECT_EQ(rfid->getHubs().size(), static_cast<std::size_t>(kHubs));
        EXPECT_TRUE(rfid->isHubConnected(kHubs));
    }
}

// Outside the free modes reading the list also empties it, racing with the writer.
TEST(RFIDSettingsThreads, DiscardingReadsRaceWithAdds) {
    GLOBAL::BasicRFIDSettings rfid(GLOBAL::UHF_PORTAL);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int id = 1; id <= kHubs; ++id) {
            rfid.addHub(connectedHub(id));
        }
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            EXPECT_TRUE(rfid.getHubs().empty());
            rfid.isHubConnected(1);
        }
    });
    std::thread cloner([&] {
        while (!done) {
            EXPECT_TRUE(rfid.clone()->getHubs().empty());
        }
    });
    writer.join();
    reader.join();
    cloner.join();
    rfid.addHub(connectedHub(kHubs + 1));
    // Order matters here: the lookup finds hub 2001 without removing it, getHubs then discards it,
    // and only after that does the same lookup fail.
    EXPECT_TRUE(rfid.isHubConnected(kHubs + 1));
    EXPECT_TRUE(rfid.getHubs().empty());
    EXPECT_FALSE(rfid.isHubConnected(kHubs + 1));
}

// The reader link's GPI thread updates the PortalPlus active timeout while other threads
// read and copy the section.
TEST(RFIDSettingsThreads, ActiveTimeoutWrittenWhileRead) {
    GLOBAL::BasicUHFSettings uhf;
    // Both halves of every value written are equal, so a torn read would show.
    auto pattern = [](std::int64_t i) { return (i << 32) | i; };
    std::atomic<bool> done{false};
    std::atomic<bool> torn{false};
    std::thread writer([&] {
        for (std::int64_t i = 1; i <= 20000; ++i) {
            uhf.setPortalplusActiveTimeout(pattern(i));
        }
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            const std::int64_t v = uhf.getPortalplusActiveTimeout();
            const std::int64_t copied = uhf.clone()->getPortalplusActiveTimeout();
            // An upper half of 5 with a lower half of 4 would be a mix of two writes. The initial
            // 0 passes too, since its halves are equal.
            if ((v >> 32) != (v & 0xffffffff) || (copied >> 32) != (copied & 0xffffffff)) {
                torn = true;
            }
        }
    });
    writer.join();
    reader.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(uhf.getPortalplusActiveTimeout(), pattern(20000));
}

}  // namespace
