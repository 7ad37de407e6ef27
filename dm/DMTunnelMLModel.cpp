/*
 * Loads a small feed-forward network from a stream and runs one tag's feature vector through it.
 * read takes the file front to back with a Reader that keeps a budget of remaining bytes: header
 * and layer sizes come first, then the total is checked, and only then are scales, offsets and
 * weights filled in. evaluate relies on the shapes read has set up. Neither takes a lock, so the
 * caller must keep a reload and an evaluation apart, as DMTunnelML does with modelMutex.
 */
#include "dm/DMTunnelMLModel.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dm/DMTunnelMLFeatures.h"

namespace DM_Subsystem {

constexpr char DMTunnelMLModel::MAGIC[8];

namespace {

// Reads little-endian values while counting what is left of the file, so that no size the
// file declares is believed before the bytes for it are known to exist.
class Reader {
public:
    Reader(std::istream& in, std::uint64_t available) : in(in), left(available) {}

    bool has(std::uint64_t bytes) const { return bytes <= left; }

    bool bytes(char* out, std::size_t count) {
        // The budget is checked before the stream is touched and shrinks only after a complete
        // read.
        if (!has(count) || !in.read(out, static_cast<std::streamsize>(count))) {
            return false;
        }
        left -= count;
        return true;
    }

    bool u16(std::uint16_t& out) {
        unsigned char b[2];
        if (!bytes(reinterpret_cast<char*>(b), 2)) return false;
        out = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        return true;
    }

    bool f32(float& out) {
        unsigned char b[4];
        if (!bytes(reinterpret_cast<char*>(b), 4)) return false;
        // Built by shifts, so the value does not depend on the host's byte order; memcpy then
        // takes the bits over without an aliasing violation.
        const std::uint32_t bits = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                   (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        std::memcpy(&out, &bits, sizeof out);
        return true;
    }

    bool floats(std::vector<float>& out) {
        // The vector's size decides how much is read, so callers size it first.
        for (float& value : out) {
            if (!f32(value)) return false;
        }
        return true;
    }

private:
    std::istream& in;
    std::uint64_t left;
};

}  // namespace

DMTunnelMLModel::Outcome DMTunnelMLModel::read(std::istream& in, std::uint64_t available, int& version) {
    Reader reader(in, available);
    char magic[sizeof MAGIC];
    if (!reader.bytes(magic, sizeof magic)) {
        return Outcome::DATA_ERROR;
    }
    if (std::memcmp(magic, MAGIC, sizeof magic) != 0) {
        return Outcome::BAD_MAGIC;
    }
    std::uint16_t fileVersion = 0;
    if (!reader.u16(fileVersion)) {
        return Outcome::DATA_ERROR;
    }
    // Set before the comparison so that the caller learns the number even on WRONG_VERSION.
    version = fileVersion;
    if (fileVersion != VERSION) {
        return Outcome::WRONG_VERSION;
    }
    std::uint16_t layers = 0;
    std::uint16_t inputs = 0;
    if (!reader.u16(layers) || !reader.u16(inputs)) {
        return Outcome::DATA_ERROR;
    }
    // The input count is what a fresh tag's feature vector holds.
    const std::size_t featureCount = DMTunnelMLFeatures(2).getFeatureVector(0, 0.0f)->size();
    if (inputs != featureCount) {
        return Outcome::DATA_ERROR;
    }
    if (layers == 0 || layers > MAX_LAYERS || !reader.has(2u * layers)) {
        return Outcome::DATA_ERROR;
    }
    layerSizes.assign(layers, 0);
    for (auto& size : layerSizes) {
        if (!reader.u16(size)) return Outcome::DATA_ERROR;
    }
    if (layerSizes.back() != 1) {
        return Outcome::DATA_ERROR;
    }
    // The whole network must be in the file before any of it is allocated.
    std::uint64_t weightCount = 0;
    std::uint64_t layerInputs = inputs;
    for (const auto size : layerSizes) {
        if (size > MAX_LAYER_SIZE) return Outcome::DATA_ERROR;
        // The + 1 is each neuron's bias. 32 inputs with layers of 10 and 1 give 10 * 33 + 1 * 11 =
        // 341 values; with a 4-byte scale and offset per input, the file must still hold 8 * 32 +
        // 4 * 341 = 1620 bytes.
        weightCount += static_cast<std::uint64_t>(size) * (layerInputs + 1);
        layerInputs = size;
    }
    if (!reader.has(8ull * inputs + 4ull * weightCount)) {
        return Outcome::DATA_ERROR;
    }
    inputScale.assign(inputs, 0.0f);
    inputOffset.assign(inputs, 0.0f);
    if (!reader.floats(inputScale) || !reader.floats(inputOffset)) {
        return Outcome::DATA_ERROR;
    }
    layerWeights.assign(layers, {});
    // Each layer's width is a 16-bit count, so a neuron's weights fit any size_t.
    std::size_t width = inputs;
    for (std::size_t l = 0; l < layers; ++l) {
        layerWeights[l].assign(layerSizes[l], std::vector<float>(width + 1, 0.0f));
        for (auto& neuron : layerWeights[l]) {
            if (!reader.floats(neuron)) return Outcome::DATA_ERROR;
        }
        width = layerSizes[l];
    }
    return Outcome::LOADED;
}

// read must have returned LOADED: without layers the loop over them does nothing and the first
// input would come back as the result. The scaling overwrites the caller's vector, so a second
// call with the same vector would scale it twice.
float DMTunnelMLModel::evaluate(std::vector<float>& input) const {
    for (std::size_t k = 0; k < input.size() && k < inputScale.size(); ++k) {
        input[k] = (input[k] - inputOffset[k]) / inputScale[k];
    }
    std::vector<float> current = input;
    for (std::size_t l = 0; l < layerWeights.size(); ++l) {
        const bool last = l + 1 == layerWeights.size();
        std::vector<float> output(layerWeights[l].size(), 0.0f);
        for (std::size_t j = 0; j < layerWeights[l].size(); ++j) {
            const std::vector<float>& w = layerWeights[l][j];
            const std::size_t n = w.size() - 1;
            float a = 0.0f;
            for (std::size_t k = 0; k < n && k < current.size(); ++k) {
                a = std::fma(current[k], w[k], a);
            }
            a += w[n];
            // Hidden outputs lie between -1 and 1, the final one between 0 and 1, with 0.5 at a =
            // 0.
            output[j] = last ? 1.0f / (std::exp(-a) + 1.0f) : std::tanh(a);
        }
        current = std::move(output);
    }
    return current.empty() ? std::numeric_limits<float>::quiet_NaN() : current[0];
}

}  // namespace DM_Subsystem
