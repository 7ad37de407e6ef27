#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace DM_Subsystem {

// Bin edges of a pack's window, in metres relative to the pack's reference position; the
// last bin is twice as wide as the others.
extern const std::array<float, 8> TUNNEL_ML_BIN_EDGES;
constexpr std::size_t TUNNEL_ML_BIN_COUNT = 7;
// Every pack in the pipeline owns one slot of each accumulator.
constexpr std::size_t TUNNEL_ML_PACK_SLOTS = 8;
constexpr std::size_t TUNNEL_ML_FEATURES_PER_ANTENNA = 16;

struct LastSeenListItem;
class DMTunnelMLFeatures;

// A mean that forgets with travel: older values lose half their weight per metre.
struct TunnelMLRunningMean {
    float mean = std::numeric_limits<float>::quiet_NaN();
    float weight = 0.0f;
    float position = 0.0f;

    // Folds the value v observed at position s (metres).
    void fold(float v, float s);
};

// What one read adds: the position and conveyor speed of the previous read on the antenna
// and the phase rate (rad/m) between the reads; rate NaN when there is none yet.
struct TunnelMLSample {
    float position = std::numeric_limits<float>::quiet_NaN();
    float speed = std::numeric_limits<float>::quiet_NaN();
    float rate = std::numeric_limits<float>::quiet_NaN();
    // Empty: the delay-line slot holds no sample.
    std::shared_ptr<DMTunnelMLFeatures> tag;
    int antenna = 0;
};

// How one tag was seen by one antenna while packs passed. Owned by the pack pipeline's
// thread; no lock.
class DMTunnelMLAntennaFeatures {
public:
    DMTunnelMLAntennaFeatures();

    // Records a read at position s with conveyor speed v and phase p (radians, modulo pi)
    // and returns the sample it completes.
    TunnelMLSample updatePhaseRate(float s, float v, float p);
    // Keeps the highest peak RSSI and where it was seen; a tie keeps the earlier position.
    void updateMaximum(int peakRssi, float s);
    void addSampleToBin(std::size_t slot, const TunnelMLSample& sample, float x);
    void resetSlot(std::size_t slot);
    void takeSnapshot(std::size_t slot);
    // The 16 features of this antenna for the pack in `slot` with reference position x.
    std::array<float, TUNNEL_ML_FEATURES_PER_ANTENNA> getFeatureVector(std::size_t slot, float x) const;
    void shiftPositions(float d);

    float maxRssi;
    float maxPosition;
    TunnelMLRunningMean rate;
    std::array<TunnelMLRunningMean, TUNNEL_ML_PACK_SLOTS> snapshots;
    std::array<bool, TUNNEL_ML_PACK_SLOTS> snapshotTaken{};
    std::array<std::array<std::uint32_t, TUNNEL_ML_BIN_COUNT>, TUNNEL_ML_PACK_SLOTS> binCounts{};
    std::array<std::array<float, TUNNEL_ML_BIN_COUNT>, TUNNEL_ML_PACK_SLOTS> binSpeedSums{};
    std::array<std::array<float, TUNNEL_ML_BIN_COUNT>, TUNNEL_ML_PACK_SLOTS> binRateMeans{};
    float lastPhase;
    float lastRate;
    float lastPosition;
    float lastSpeed;
};

// The accumulators of one tag, one per antenna (index 0 for antenna 1).
class DMTunnelMLFeatures {
public:
    explicit DMTunnelMLFeatures(int antennaCount = 2);

    void takeSnapshot(std::size_t slot);
    // Antenna 1's 16 values followed by antenna 2's, newly allocated.
    std::shared_ptr<std::vector<float>> getFeatureVector(std::size_t slot, float x) const;
    void shiftPositions(float d);

    std::shared_ptr<LastSeenListItem> lastSeen;
    std::vector<DMTunnelMLAntennaFeatures> antennas;
};

// The known tags in the order of their latest read, oldest first, so that tags the
// conveyor has carried away can be forgotten from the head.
struct LastSeenListItem {
    std::shared_ptr<LastSeenListItem> prev;
    std::shared_ptr<LastSeenListItem> next;
    std::string epc;
    float lastPosition = 0.0f;
};

}  // namespace DM_Subsystem
