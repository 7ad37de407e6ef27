#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace DM_Subsystem {

// The classifier's network: input scaling, layer sizes and weights as read from a model
// file (little-endian): "DMclassf", version 3, layer count L, input count N, L layer sizes
// (the last is 1), N scales, N offsets, then per layer and neuron the weights of its
// inputs followed by its bias. Hidden layers apply tanh, the output layer the logistic
// function, all in single precision with fused multiply-add.
struct DMTunnelMLModel {
    static constexpr char MAGIC[8] = {'D', 'M', 'c', 'l', 'a', 's', 's', 'f'};
    static constexpr std::uint16_t VERSION = 3;
    // A model file comes from outside (uploads); sizes beyond these are refused before
    // anything is allocated for them, whatever the file holds.
    static constexpr std::uint16_t MAX_LAYERS = 64;
    static constexpr std::uint16_t MAX_LAYER_SIZE = 4096;

    enum class Outcome { LOADED, BAD_MAGIC, WRONG_VERSION, DATA_ERROR };

    // Reads a model from `in`, which holds `available` bytes from its current position.
    // Every declared size is checked against what is left before it is allocated. On any
    // outcome but LOADED the members may hold a mixture of old and new values; `version`
    // receives the file's version when one was read.
    Outcome read(std::istream& in, std::uint64_t available, int& version);

    // Scales `input` in place and returns the network's output (NaN when it is not a number).
    // `input` must have one value per model input.
    float evaluate(std::vector<float>& input) const;

    std::vector<float> inputScale;
    std::vector<float> inputOffset;
    std::vector<std::uint16_t> layerSizes;
    // Per layer, per neuron: the weights of the layer's inputs, then the bias.
    std::vector<std::vector<std::vector<float>>> layerWeights;
};

}  // namespace DM_Subsystem
