/*
 * Gathers, antenna by antenna for one tag, how phase rate, conveyor speed and signal peak develop
 * along the belt, and condenses this into 16 numbers per antenna and pack. A read goes through
 * updatePhaseRate, whose sample describes the read before it; addSampleToBin files such a sample
 * in a pack's slot by its distance from the pack's reference position. A slot must go through
 * resetSlot before another pack uses it, since bins and snapshot otherwise keep the former pack's
 * values. getFeatureVector only reads, so it can be repeated.
 */
#include "dm/DMTunnelMLFeatures.h"

#include <cmath>

namespace DM_Subsystem {

const std::array<float, 8> TUNNEL_ML_BIN_EDGES = {-0.9f, -0.6f, -0.3f, 0.0f, 0.3f, 0.6f, 0.9f, 1.5f};

namespace {

constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float LN2 = 0.6931472f;
constexpr float PI = 3.14159265358979f;
constexpr float HALF_PI = PI / 2.0f;
// Reads closer together than this give no usable phase rate.
constexpr float MIN_RATE_DISTANCE = 0.001f;
// Feature 0 of an antenna that never read the tag.
constexpr float NO_MAXIMUM = -3.0f;

}  // namespace

void TunnelMLRunningMean::fold(float v, float s) {
    if (std::isnan(mean)) {
        mean = v;
        weight = 0.0f;
    } else {
        // The stored weight covers the older values without the newest, which counts 1 until the
        // next fold. With mean 4 and weight 0, a value of 1 folded one metre later gives weight
        // 0.5 and mean (0.5 * 4 + 1) / 1.5 = 2.
        weight = (weight + 1.0f) * std::exp(-(s - position) * LN2);
        mean = std::fma(weight, mean, v) / (weight + 1.0f);
    }
    position = s;
}

DMTunnelMLAntennaFeatures::DMTunnelMLAntennaFeatures()
    : maxRssi(-std::numeric_limits<float>::infinity()),
      maxPosition(NOT_A_NUMBER),
      lastPhase(NOT_A_NUMBER),
      lastRate(NOT_A_NUMBER),
      lastPosition(NOT_A_NUMBER),
      lastSpeed(NOT_A_NUMBER) {
    for (std::size_t slot = 0; slot < TUNNEL_ML_PACK_SLOTS; ++slot) {
        resetSlot(slot);
    }
}

TunnelMLSample DMTunnelMLAntennaFeatures::updatePhaseRate(float s, float v, float p) {
    TunnelMLSample sample;
    // The first read has no predecessor to measure against; its sample keeps a NaN position, which
    // addSampleToBin drops.
    if (std::isnan(lastPosition)) {
        lastPosition = s;
        lastPhase = p;
        lastSpeed = v;
        return sample;
    }
    // The phase is known modulo pi: take the smaller of the two ways round.
    float d = p - lastPhase;
    // From phase 3.0 to 0.1, d is -2.9 and becomes about 0.24.
    if (d > HALF_PI) {
        d -= PI;
    } else if (d < -HALF_PI) {
        d += PI;
    }
    const float ds = s - lastPosition;
    // A zero or negative distance also ends up here as rate 0, so nothing is divided by it.
    const float r = ds < MIN_RATE_DISTANCE ? 0.0f : d / ds;
    sample.position = lastPosition;
    sample.speed = lastSpeed;
    // Averages the stretches before and after the read the sample is placed at. lastRate keeps the
    // raw r, so the smoothing spans two stretches only.
    sample.rate = std::isnan(lastRate) ? r : (lastRate + r) / 2.0f;
    lastRate = r;
    lastPosition = s;
    lastPhase = p;
    lastSpeed = v;
    return sample;
}

void DMTunnelMLAntennaFeatures::updateMaximum(int peakRssi, float s) {
    const float rssi = static_cast<float>(peakRssi);
    if (rssi > maxRssi) {
        maxRssi = rssi;
        maxPosition = s;
    }
}

void DMTunnelMLAntennaFeatures::addSampleToBin(std::size_t slot, const TunnelMLSample& sample, float x) {
    const float s = sample.position;
    std::size_t bin = TUNNEL_ML_BIN_COUNT;  // none
    for (std::size_t j = 0; j < TUNNEL_ML_BIN_COUNT; ++j) {
        // A bin includes its lower edge but not its upper one: with x = 2, a sample at 2 lands in
        // bin 3.
        if (s >= x + TUNNEL_ML_BIN_EDGES[j] && s < x + TUNNEL_ML_BIN_EDGES[j + 1]) {
            bin = j;
        }
    }
    if (bin == TUNNEL_ML_BIN_COUNT) {
        return;  // outside the window, or no position
    }
    std::uint32_t& count = binCounts[slot][bin];
    ++count;
    binSpeedSums[slot][bin] += sample.speed;
    float& mean = binRateMeans[slot][bin];
    if (std::isnan(mean)) {
        mean = sample.rate;
    } else {
        mean = mean + (sample.rate - mean) / static_cast<float>(count);
    }
}

void DMTunnelMLAntennaFeatures::resetSlot(std::size_t slot) {
    snapshots[slot] = TunnelMLRunningMean();
    snapshotTaken[slot] = false;
    binCounts[slot].fill(0);
    binSpeedSums[slot].fill(0.0f);
    binRateMeans[slot].fill(NOT_A_NUMBER);
}

void DMTunnelMLAntennaFeatures::takeSnapshot(std::size_t slot) {
    // Only the first call after resetSlot counts; later ones leave the stored mean alone.
    if (!snapshotTaken[slot]) {
        snapshots[slot] = rate;
        snapshotTaken[slot] = true;
    }
}

std::array<float, TUNNEL_ML_FEATURES_PER_ANTENNA> DMTunnelMLAntennaFeatures::getFeatureVector(std::size_t slot,
                                                                                               float x) const {
    std::array<float, TUNNEL_ML_FEATURES_PER_ANTENNA> f{};
    f[0] = std::isnan(maxPosition) ? NO_MAXIMUM : maxPosition - x;
    for (std::size_t j = 0; j < TUNNEL_ML_BIN_COUNT; ++j) {
        f[1 + j] = binSpeedSums[slot][j];
        f[9 + j] = binRateMeans[slot][j];
    }
    // Sits just before the bin rates so that it can seed the forward fill.
    f[8] = snapshots[slot].mean;
    // Empty bins take the rate of their neighbours, forwards first; a tag without any rate
    // gets zeros.
    for (std::size_t i = 9; i <= 15; ++i) {
        if (std::isnan(f[i])) f[i] = f[i - 1];
    }
    // Runs from 14 down to 8; f[8] is still NaN afterwards only when all eight rates are.
    for (std::size_t i = 15; i-- > 8;) {
        if (std::isnan(f[i])) f[i] = f[i + 1];
    }
    if (std::isnan(f[8])) {
        for (std::size_t i = 8; i <= 15; ++i) f[i] = 0.0f;
    }
    return f;
}

// Distances between stored positions survive, and the bins hold no positions. Reference positions
// passed in later must have moved by the same d.
void DMTunnelMLAntennaFeatures::shiftPositions(float d) {
    maxPosition -= d;
    rate.position -= d;
    lastPosition -= d;
    for (auto& snapshot : snapshots) {
        snapshot.position -= d;
    }
}

DMTunnelMLFeatures::DMTunnelMLFeatures(int antennaCount)
    : antennas(static_cast<std::size_t>(antennaCount > 0 ? antennaCount : 0)) {}

void DMTunnelMLFeatures::takeSnapshot(std::size_t slot) {
    for (auto& antenna : antennas) {
        antenna.takeSnapshot(slot);
    }
}

std::shared_ptr<std::vector<float>> DMTunnelMLFeatures::getFeatureVector(std::size_t slot, float x) const {
    auto vector = std::make_shared<std::vector<float>>();
    vector->reserve(antennas.size() * TUNNEL_ML_FEATURES_PER_ANTENNA);
    for (const auto& antenna : antennas) {
        const auto part = antenna.getFeatureVector(slot, x);
        vector->insert(vector->end(), part.begin(), part.end());
    }
    return vector;
}

void DMTunnelMLFeatures::shiftPositions(float d) {
    for (auto& antenna : antennas) {
        antenna.shiftPositions(d);
    }
}

}  // namespace DM_Subsystem
