/*
 * Pins the numbers that a tag's reads are turned into, per antenna and slot. A read gives a sample
 * for the read before it, and samples are gathered in position bins around a reference position x.
 * The feature vector has 16 values per antenna: the position of the maximum relative to x, seven
 * speed sums, the snapshot rate and seven bin rates. NaN marks a sample or rate that does not
 * exist yet.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dm/DMTunnelMLFeatures.h"

using DM_Subsystem::DMTunnelMLAntennaFeatures;
using DM_Subsystem::DMTunnelMLFeatures;
using DM_Subsystem::TunnelMLRunningMean;
using DM_Subsystem::TunnelMLSample;

namespace {

constexpr float PI = 3.14159265358979f;

TunnelMLSample sampleAt(float position, float speed, float rate) {
    TunnelMLSample s;
    s.position = position;
    s.speed = speed;
    s.rate = rate;
    return s;
}

}  // namespace

// The arguments are position, speed and phase. Phases count modulo pi, so the step of 3.0 rad is
// taken as about -0.142.
TEST(Tunnel2Features, FirstReadGivesNoSampleAndLaterReadsGiveTheRateOfThePreviousPosition) {
    DMTunnelMLAntennaFeatures f;
    TunnelMLSample first = f.updatePhaseRate(1.0f, 0.5f, 0.2f);
    EXPECT_TRUE(std::isnan(first.rate));
    EXPECT_TRUE(std::isnan(first.position));

    // Phases 3.0 rad apart over 0.1 m: the short way round is 3.0 - pi.
    TunnelMLSample second = f.updatePhaseRate(1.1f, 0.6f, 3.2f);
    EXPECT_NEAR(second.rate, (3.0f - PI) / 0.1f, 1e-3);
    EXPECT_NEAR(second.rate, -1.416f, 1e-3);
    EXPECT_FLOAT_EQ(second.position, 1.0f);  // the sample belongs to the previous read
    EXPECT_FLOAT_EQ(second.speed, 0.5f);

    // The returned rate is the mean of the last two single rates: (-1.416 + 2.0) / 2.
    TunnelMLSample third = f.updatePhaseRate(1.2f, 0.7f, 3.4f);
    EXPECT_NEAR(third.rate, (((3.0f - PI) / 0.1f) + 0.2f / 0.1f) / 2.0f, 1e-3);
    EXPECT_FLOAT_EQ(third.position, 1.1f);
}

// Dividing by the 0.5 mm step would turn 0.9 rad into 1800 rad per metre. The second object keeps
// its check apart from the first rate, since returned rates are averaged.
TEST(Tunnel2Features, ReadsCloserThanAMillimetreOrBackwardsGiveRateZero) {
    DMTunnelMLAntennaFeatures f;
    f.updatePhaseRate(2.0f, 0.5f, 0.1f);
    EXPECT_EQ(f.updatePhaseRate(2.0005f, 0.5f, 1.0f).rate, 0.0f);
    DMTunnelMLAntennaFeatures g;
    g.updatePhaseRate(2.0f, 0.5f, 0.1f);
    EXPECT_EQ(g.updatePhaseRate(1.9f, 0.5f, 1.0f).rate, 0.0f);
}

// The weight is what earlier values count against a new value of 1: 0 after the first fold, (0 +
// 1) / 2 = 0.5 one metre on. The mean is then (0.5 * 3 + 6) / 1.5 = 5.
TEST(Tunnel2Features, HalfLifeMeanHalvesTheOldWeightPerMetre) {
    TunnelMLRunningMean m;
    m.fold(3.0f, 10.0f);
    EXPECT_EQ(m.mean, 3.0f);
    EXPECT_EQ(m.weight, 0.0f);
    m.fold(6.0f, 11.0f);
    // After one metre the first value counts one third, the new one two thirds.
    EXPECT_NEAR(m.weight, 0.5f, 1e-6);
    EXPECT_NEAR(m.mean, 1.0f + 4.0f, 1e-5);
    EXPECT_EQ(m.position, 11.0f);
}

// The feature is the kept position less x, 2.0 - 1.5 = 0.5; had the tie moved it to 3.0, it would
// be 1.5.
TEST(Tunnel2Features, MaximumKeepsTheEarlierPositionOnATie) {
    DMTunnelMLAntennaFeatures f;
    f.updateMaximum(-60, 1.0f);
    f.updateMaximum(-50, 2.0f);
    f.updateMaximum(-50, 3.0f);
    f.updateMaximum(-70, 4.0f);
    EXPECT_EQ(f.getFeatureVector(0, 1.5f)[0], 0.5f);
}

// Bin 3 begins at x itself. Offsets 0.9 and 1.49 both fall into the last bin, 6, and 1.5 is
// outside.
TEST(Tunnel2Features, BinsIncludeTheLowerEdgeAndExcludeTheUpper) {
    const float x = 3.0f;
    struct Case {
        float position;
        int bin;  // -1: not binned
    } cases[] = {
        {x - 0.9f, 0}, {x - 0.91f, -1}, {x - 0.1f, 2}, {x, 3}, {x + 0.9f, 6}, {x + 1.49f, 6}, {x + 1.5f, -1},
        {std::nanf(""), -1},
    };
    for (const auto& c : cases) {
        DMTunnelMLAntennaFeatures f;
        f.addSampleToBin(5, sampleAt(c.position, 0.4f, 1.0f), x);
        for (int j = 0; j < static_cast<int>(DM_Subsystem::TUNNEL_ML_BIN_COUNT); ++j) {
            EXPECT_EQ(f.binCounts[5][j], j == c.bin ? 1u : 0u) << "position " << c.position << " bin " << j;
            EXPECT_EQ(f.binSpeedSums[5][j], j == c.bin ? 0.4f : 0.0f);
        }
        // Other slots are untouched.
        EXPECT_EQ(f.binCounts[4][c.bin < 0 ? 0 : c.bin], 0u);
    }
}

// Rates are averaged, (1 + 2 + 6) / 3 = 3, but speeds are summed, 3 * 0.5 = 1.5. A reset has to
// restore NaN, because 0 is a valid rate and would not be filled from other bins.
TEST(Tunnel2Features, BinRateIsTheRunningMeanOfItsSamples) {
    DMTunnelMLAntennaFeatures f;
    for (float r : {1.0f, 2.0f, 6.0f}) f.addSampleToBin(0, sampleAt(0.1f, 0.5f, r), 0.0f);
    EXPECT_FLOAT_EQ(f.binRateMeans[0][3], 3.0f);
    EXPECT_FLOAT_EQ(f.binSpeedSums[0][3], 1.5f);
    f.resetSlot(0);
    EXPECT_EQ(f.binCounts[0][3], 0u);
    EXPECT_TRUE(std::isnan(f.binRateMeans[0][3]));
}

TEST(Tunnel2Features, EmptyRateBinsAreFilledForwardsThenBackwards) {
    DMTunnelMLAntennaFeatures f;
    f.binRateMeans[2][1] = 0.2f;
    f.binRateMeans[2][4] = 0.5f;
    const auto v = f.getFeatureVector(2, 0.0f);
    const float expected[8] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.5f, 0.5f, 0.5f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[8 + i], expected[i]) << i;
}

TEST(Tunnel2Features, SnapshotIsTakenOnceAndFillsTheRateFeatures) {
    DMTunnelMLFeatures tag(2);
    tag.antennas[0].rate.fold(0.7f, 1.0f);
    tag.takeSnapshot(1);
    tag.antennas[0].rate.fold(5.0f, 1.1f);
    tag.takeSnapshot(1);  // already taken: keeps 0.7
    const auto v = tag.getFeatureVector(1, 0.0f);
    for (int i = 8; i < 16; ++i) EXPECT_EQ((*v)[i], 0.7f) << i;
}

// An antenna without reads still fills its 16 places. With no rate to fill from, its rates come
// out as 0, not NaN.
TEST(Tunnel2Features, TagSeenOnlyOnAntennaTwoHasAnEmptyAntennaOnePart) {
    DMTunnelMLFeatures tag(2);
    tag.antennas[1].updateMaximum(-40, 2.5f);
    tag.antennas[1].addSampleToBin(0, sampleAt(2.5f, 0.5f, 1.5f), 2.0f);
    const auto v = tag.getFeatureVector(0, 2.0f);
    ASSERT_EQ(v->size(), 32u);
    EXPECT_EQ((*v)[0], -3.0f);
    for (int i = 1; i < 16; ++i) EXPECT_EQ((*v)[i], 0.0f) << i;
    EXPECT_FLOAT_EQ((*v)[16], 0.5f);
    EXPECT_FLOAT_EQ((*v)[16 + 1 + 4], 0.5f);  // speed sum of bin 4
    EXPECT_FLOAT_EQ((*v)[16 + 8], 1.5f);      // rate filled back from bin 4
}

TEST(Tunnel2Features, ShiftMovesEveryStoredPosition) {
    DMTunnelMLFeatures tag(2);
    tag.antennas[0].updateMaximum(-40, 500.0f);
    tag.antennas[0].updatePhaseRate(500.0f, 0.5f, 0.0f);
    tag.antennas[0].rate.fold(1.0f, 499.0f);
    tag.takeSnapshot(3);
    tag.shiftPositions(400.0f);
    EXPECT_EQ(tag.antennas[0].maxPosition, 100.0f);
    EXPECT_EQ(tag.antennas[0].lastPosition, 100.0f);
    EXPECT_EQ(tag.antennas[0].rate.position, 99.0f);
    EXPECT_EQ(tag.antennas[0].snapshots[3].position, 99.0f);
    // The next read 0.1 m on gives the same rate as without the shift.
    EXPECT_NEAR(tag.antennas[0].updatePhaseRate(100.1f, 0.5f, 0.1f).rate, 1.0f, 1e-3);
}
