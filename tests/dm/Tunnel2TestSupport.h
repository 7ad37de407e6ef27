#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/ResponseEPC.h"
#include "core/ResponseGPI.h"
#include "DMTestSupport.h"
#include "settings/BasicRFIDSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/Tunnel2ReaderSettings.h"

namespace tunnel2test {

// The bytes of a classifier model file: magic, version, layer and input counts, sizes,
// scales, offsets, weights, each field little-endian as the reader expects.
class ModelBytes {
public:
    ModelBytes& raw(const std::string& bytes) {
        data += bytes;
        return *this;
    }
    ModelBytes& u16(std::uint16_t v) {
        data.push_back(static_cast<char>(v & 0xFF));
        data.push_back(static_cast<char>(v >> 8));
        return *this;
    }
    ModelBytes& f32(float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
        return *this;
    }
    ModelBytes& floats(const std::vector<float>& values) {
        for (float v : values) f32(v);
        return *this;
    }
    std::string data;
};

// A complete model with 32 inputs: `weights[l][j]` holds neuron j's input weights then its
// bias. Scale 1 and offset 0 unless given.
inline std::string modelFile(const std::vector<std::uint16_t>& sizes,
                             const std::vector<std::vector<std::vector<float>>>& weights,
                             std::vector<float> scale = std::vector<float>(32, 1.0f),
                             std::vector<float> offset = std::vector<float>(32, 0.0f)) {
    ModelBytes bytes;
    bytes.raw("DMclassf").u16(3).u16(static_cast<std::uint16_t>(sizes.size())).u16(32);
    for (auto s : sizes) bytes.u16(s);
    bytes.floats(scale).floats(offset);
    for (const auto& layer : weights)
        for (const auto& neuron : layer) bytes.floats(neuron);
    return bytes.data;
}

// One output neuron that ignores its 32 inputs: the bias alone decides.
inline std::string biasOnlyModel(float bias) {
    std::vector<float> neuron(33, 0.0f);
    neuron[32] = bias;
    return modelFile({1}, {{neuron}});
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::shared_ptr<GLOBAL::ContextCapabilities> capabilities(int countryCode, int region) {
    auto caps = std::make_shared<GLOBAL::ContextCapabilities>();
    caps->setCountryCode(countryCode);
    caps->setRegion(region);
    return caps;
}

// A Tunnel2 context with these encoder pulses per metre and data output point; `tunnel`
// false gives reader settings of another set-up (which answer -1 to both).
inline std::shared_ptr<dmtest::TestContext> context(float pulsesPerMeter, float dataOutputPoint, bool tunnel = true) {
    auto ctx = std::make_shared<dmtest::TestContext>(9);
    auto rfid = std::make_shared<GLOBAL::BasicRFIDSettings>(9);
    if (tunnel) {
        auto reader = std::make_shared<GLOBAL::Tunnel2ReaderSettings>();
        reader->setEncPulsesPerMeter(pulsesPerMeter);
        reader->setDataOutputPoint(dataOutputPoint);
        rfid->setReaderSettings(reader);
    }
    ctx->setRFIDSettings(rfid);
    return ctx;
}

inline std::shared_ptr<GLOBAL::ResponseGPI> gpi(std::uint64_t time, int port, bool high) {
    return std::make_shared<GLOBAL::ResponseGPI>(time, port, high);
}

inline std::shared_ptr<GLOBAL::ResponseEPC> read(const std::string& epc, std::uint64_t time, int antenna, int rssi,
                                                 int phase) {
    auto r = dmtest::makeRead(epc, antenna, rssi);
    r->setTimestamp(time);
    r->setPhase(phase);
    return r;
}

}  // namespace tunnel2test
