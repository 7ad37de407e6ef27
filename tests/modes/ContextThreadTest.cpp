// The current context as the web server and the cloud connection see it: they clone it on
// their own threads while the LLRP side reads its reader values and events arrive. Run
// under ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "modes/ContextFactory.h"
#include "modes/ContextUHFPortalPlus.h"
#include "tests/modes/ContextTestSupport.h"

namespace {

constexpr int ROUNDS = 300;

void runTogether(const std::vector<std::function<void()>>& bodies) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const auto& body : bodies) {
        threads.emplace_back([&go, body] {
            while (!go.load()) std::this_thread::yield();
            body();
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
}

TEST(ContextThreads, ClonesAndConversionsWhileTheReaderSideReads) {
    const auto caps = context_test::reader();
    for (int mode : {GLOBAL::EXPERT, GLOBAL::UHF_PORTAL_PLUS, GLOBAL::UHF_PORTAL_201}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const auto current = GLOBAL::createContext(caps, mode);
        // The Expert clone's tag-report rule must find the current context already in line.
        current->getDataFilterSettings()->setPeakFilter(1);
        const auto applied = GLOBAL::changeOperatingMode(current, mode);
        std::atomic<int> wrongModes{0};
        std::atomic<int> tagReportSum{0};

        auto cloner = [&] {
            for (int i = 0; i < ROUNDS; ++i) {
                if (applied->clone()->getOperationMode() != mode) wrongModes.fetch_add(1);
            }
        };
        runTogether({
            cloner,
            cloner,
            [&] {
                for (int i = 0; i < ROUNDS; ++i) {
                    tagReportSum.fetch_add(applied->getRFIDSettings()->getReaderSettings()->getTagReportSize());
                    applied->setGpi2State(i % 2 == 0);
                    applied->addConnectedAntenna(1);
                }
            },
            [&] {
                auto portalPlus = std::dynamic_pointer_cast<GLOBAL::ContextUHFPortalPlus>(applied);
                for (int i = 0; i < ROUNDS; ++i) {
                    applied->setFirstStart(false);
                    if (portalPlus) {
                        portalPlus->setPortalSide(1 + i % 2);
                        portalPlus->setCrossingDone(i % 2 == 1);
                    }
                }
            },
        });
        EXPECT_EQ(wrongModes.load(), 0);
        // Expert reads one report per tag while its peak filter is on; the others have 1.
        EXPECT_EQ(tagReportSum.load(), mode == GLOBAL::EXPERT ? 0 : ROUNDS);
        EXPECT_EQ(applied->getConnectedAntennas().size(), static_cast<std::size_t>(ROUNDS));
    }
}

}  // namespace
