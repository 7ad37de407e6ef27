#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "../support/TempFolder.h"
#include "../support/Waiting.h"
#include "Tunnel2TestSupport.h"
#include "dm/DMTunnelML.h"

using DM_Subsystem::DMTunnelML;
using DM_Subsystem::DMTunnelMLWorkerMessage;
using namespace tunnel2test;

// Reads arrive from the reader's thread and from the simulation input at the same time as
// the encoder moves the pipeline; the packs still come out whole and one at a time.
TEST(Tunnel2Threads, ReadsAndEdgesFromTwoThreadsTakeTurns) {
    constexpr std::uint64_t T0 = 1700000000000000ull;
    constexpr std::uint64_t PERIOD = 100000;  // 0.05 m per edge at 10 pulses per metre
    test_support::TempFolder folder;
    writeFile(folder.file("etsi.bin"), biasOnlyModel(2.0f));
    auto next = std::make_shared<dmtest::RecordingWorker>();
    DMTunnelML stage(next, capabilities(276, 7), folder.file("etsi.bin"), folder.file("fcc.bin"));
    std::atomic<int> packs{0};
    stage.setPackObserver([&](const DMTunnelMLWorkerMessage&) { ++packs; });
    stage.setContext(context(10.0f, 0.5f));

    constexpr int PACKS = 5;
    constexpr std::uint64_t EDGES = 400;  // 20 m
    std::thread simulation([&] {
        for (int i = 0; i < 3000; ++i) {
            const std::uint64_t t = T0 + static_cast<std::uint64_t>(i) * (EDGES * PERIOD / 3000);
            stage.push(read("ab" + std::to_string(i % 40), t, 1 + i % 2, -50 - i % 7, (i * 97) & 0xFFF));
        }
    });
    std::thread reader([&] {
        for (std::uint64_t i = 0; i < EDGES; ++i) {
            const std::uint64_t t = T0 + i * PERIOD;
            // A 0.3 m pack every 3 m, its edges just before the encoder passes them.
            if (i % 60 == 20 && i / 60 < PACKS) {
                stage.push(gpi(t - 1, 1, true));
            }
            if (i % 60 == 26 && i / 60 < PACKS) {
                stage.push(gpi(t - 1, 1, false));
            }
            stage.push(gpi(t, 2, i % 2 == 0));
        }
    });
    simulation.join();
    reader.join();
    EXPECT_EQ(packs.load(), PACKS);
    // Every pack reaches the next stage as a window of its own.
    auto windows = [&] {
        const auto entries = next->entries();
        return static_cast<int>(std::count(entries.begin(), entries.end(), "stop"));
    };
    EXPECT_TRUE(test_support::eventually([&] { return windows() == PACKS; }, 10000)) << windows();
}
