#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sim/ConveyorRun.h"

namespace {

const std::string A = "300833b2ddd90140000000a1";
const std::string B = "300833b2ddd90140000000b2";

}  // namespace

// 0.5 m/s in steps of 10 ms: 200 steps per metre.
TEST(ConveyorRun, PacksEncoderAndReadsFollowTheTravel) {
    SIM::TagSchedule s;
    std::string error;
    ASSERT_TRUE(SIM::parseConveyor("speed = 0.5\npulses_per_metre = 10\nstep_ms = 10\n"
                                   "antenna_at = 1.0\nread_range = 0.3\nread_every = 0.1\ntail = 0.5\n"
                                   "pack 1.0 0.4 " + A + " " + B + "\n",
                                   s, error))
        << error;
    // The pack sensor: high when the front reaches it after 1.0 m, low after 1.4 m.
    std::vector<std::pair<std::uint32_t, bool>> sensor;
    std::vector<SIM::ScheduledGpi> encoder;
    for (const auto& g : s.gpis) {
        if (g.port == 1) sensor.push_back({g.step, g.high});
        if (g.port == 2) encoder.push_back(g);
    }
    EXPECT_EQ(sensor, (std::vector<std::pair<std::uint32_t, bool>>{{200, true}, {280, false}}));
    // The encoder changes level every 5 cm until the pack is past the reach plus the tail:
    // 1.4 + 1.0 + 0.3 + 0.5 = 3.2 m.
    ASSERT_EQ(encoder.size(), 64u);
    for (std::size_t i = 0; i < encoder.size(); ++i) {
        EXPECT_EQ(encoder[i].step, (i + 1) * 10) << i;
        EXPECT_EQ(encoder[i].high, i % 2 == 0);
    }
    // Both tags on both antennas from 0.3 m before to 0.3 m after the antennas, the centre
    // passing them at 1.2 + 1.0 m; strongest and phase turning around abreast of them.
    std::map<std::string, int> perTagAntenna;
    std::map<std::uint32_t, int> rssiAt;
    std::set<int> phases;
    for (const auto& r : s.reads) {
        const std::string epc = r.tag.epc.size() == 12 && r.tag.epc[11] == 0xa1 ? "a" : "b";
        ++perTagAntenna[epc + std::to_string(r.antenna)];
        rssiAt[r.step] = r.tag.rssi;
        phases.insert(r.tag.phase);
    }
    EXPECT_EQ(perTagAntenna, (std::map<std::string, int>{{"a1", 7}, {"a2", 7}, {"b1", 7}, {"b2", 7}}));
    EXPECT_EQ(rssiAt.begin()->first, 380u);
    EXPECT_EQ(rssiAt[440], -40);
    EXPECT_LT(rssiAt[380], -40);
    EXPECT_GE(phases.size(), 4u);
}

TEST(ConveyorRun, BadLinesAreRefusedWithTheirNumber) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"speed = 0\npack 1 0.3 a1\n", "line 1: speed must be 0.05 to 5"},
        {"colour = red\n", "line 1: unknown key 'colour'"},
        {"\npack x 0.3 a1\n", "line 2: expected pack <gap m> <length m> <EPC> ..."},
        {"pack 1 0.3 zz\n", "line 1: "},
        {"# nothing\n", "line 1: no pack"},
    };
    for (const auto& c : cases) {
        SIM::TagSchedule s;
        std::string error;
        EXPECT_FALSE(SIM::parseConveyor(c.text, s, error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}
