// The Tunnel2 classifier. BM_Tunnel2Classification: one tag through the network of a model
// with one hidden layer of 16 neurons (scaling included). BM_Tunnel2Pack200: a pack with 200
// tags passes the antennas: reads on both antennas every 10 cm of travel over 1.5 m,
// encoder edges every 5 cm, the pack sensor's edges, until the pack's window with its
// accepted tags has reached the next stage (classification on "DMTunnelThread" included).

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/ResponseEPC.h"
#include "core/ResponseGPI.h"
#include "dm/DMTunnelML.h"
#include "dm/DMTunnelMLModel.h"
#include "modes/IContext.h"
#include "settings/BasicRFIDSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/Tunnel2ReaderSettings.h"

namespace {

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void putFloat(std::string& out, float v) {
    const char* bytes = reinterpret_cast<const char*>(&v);
    out.append(bytes, 4);
}

// One hidden layer of 16 neurons; small varied weights so that tanh does real work.
std::string hiddenModel() {
    std::string out = "DMclassf";
    put16(out, 3);
    put16(out, 2);
    put16(out, 32);
    put16(out, 16);
    put16(out, 1);
    for (int i = 0; i < 32; ++i) putFloat(out, 1.5f);
    for (int i = 0; i < 32; ++i) putFloat(out, 0.1f);
    for (int j = 0; j < 16; ++j)
        for (int k = 0; k <= 32; ++k) putFloat(out, 0.01f * static_cast<float>((j * 7 + k) % 11) - 0.05f);
    for (int k = 0; k <= 16; ++k) putFloat(out, 0.1f * static_cast<float>(k % 5) - 0.1f);
    return out;
}

void BM_Tunnel2Classification(benchmark::State& state) {
    const std::string bytes = hiddenModel();
    std::istringstream in(bytes);
    DM_Subsystem::DMTunnelMLModel model;
    int version = 0;
    if (model.read(in, bytes.size(), version) != DM_Subsystem::DMTunnelMLModel::Outcome::LOADED) {
        state.SkipWithError("model not loaded");
        return;
    }
    std::vector<float> features(32);
    for (auto _ : state) {
        for (int k = 0; k < 32; ++k) features[k] = 0.03f * static_cast<float>(k);
        benchmark::DoNotOptimize(model.evaluate(features));
    }
}
BENCHMARK(BM_Tunnel2Classification);

// Counts the windows that reach it.
class WindowCounter : public DM_Subsystem::FilteredDMWorker {
public:
    WindowCounter() : FilteredDMWorker(nullptr) {}
    bool isRunning() override { return false; }
    void setContext(std::shared_ptr<INTERFACES::IContext>) override {}
    void push(const std::shared_ptr<GLOBAL::Object>&) override { ++tags; }
    void startReading() override {}
    void stopReading() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++windows;
        changed.notify_all();
    }
    void waitFor(std::uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return windows >= count; });
    }
    std::uint64_t tags = 0;  // DMTunnelThread only

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t windows = 0;
};

class BenchContext : public INTERFACES::IContext {
public:
    std::shared_ptr<INTERFACES::IContext> clone() const override { return nullptr; }
    int load(const tinyxml2::XMLDocument*) override { return 0; }
    std::string toXML() override { return std::string(); }
    int getOperationMode() const override { return 9; }
};

void BM_Tunnel2Pack200(benchmark::State& state) {
    const std::string path = "/tmp/tavelin-bench-tunnel2-" + std::to_string(::getpid()) + ".bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << hiddenModel();
    }
    auto counter = std::make_shared<WindowCounter>();
    auto caps = std::make_shared<GLOBAL::ContextCapabilities>();
    caps->setRegion(7);
    caps->setCountryCode(276);
    DM_Subsystem::DMTunnelML stage(counter, caps, path, path);
    auto context = std::make_shared<BenchContext>();
    auto rfid = std::make_shared<GLOBAL::BasicRFIDSettings>(9);
    auto reader = std::make_shared<GLOBAL::Tunnel2ReaderSettings>();
    reader->setEncPulsesPerMeter(10.0f);  // 0.05 m per edge
    reader->setDataOutputPoint(0.5f);
    rfid->setReaderSettings(reader);
    context->setRFIDSettings(rfid);
    stage.setContext(context);

    constexpr std::uint64_t T0 = 1700000000000000ull;
    constexpr std::uint64_t PERIOD = 100000;  // 0.5 m/s
    constexpr int TAGS = 200;
    constexpr std::uint64_t EDGES_PER_PACK = 60;  // 3 m
    std::uint64_t edge = 0;
    std::uint64_t pack = 0;
    std::uint64_t reads = 0;
    for (auto _ : state) {
        // This pack's front edge at 1.0 m and back edge at 1.3 m of its 3 m stretch.
        const std::uint64_t base = pack * EDGES_PER_PACK;
        for (std::uint64_t e = 0; e < EDGES_PER_PACK; ++e, ++edge) {
            const std::uint64_t t = T0 + edge * PERIOD;
            if (e == 20 || e == 26) {
                stage.push(std::make_shared<GLOBAL::ResponseGPI>(t - 1, 1, e == 20));
            }
            // Reads every other edge (10 cm) from 1.5 m to 3.0 m, both antennas.
            if (e >= 30 && e % 2 == 0) {
                for (int i = 0; i < TAGS; ++i) {
                    for (int antenna = 1; antenna <= 2; ++antenna) {
                        auto r = std::make_shared<GLOBAL::ResponseEPC>();
                        r->setEpc("3034" + std::to_string(base * 1000 + static_cast<std::uint64_t>(i)));
                        r->setAntenna(antenna);
                        r->setPeakRssi(-60 + static_cast<int>((e + static_cast<std::uint64_t>(i)) % 20));
                        r->setPhase(static_cast<int>((e * 150 + static_cast<std::uint64_t>(i) * 37) & 0xFFF));
                        r->setTimestamp(t - 50000 + static_cast<std::uint64_t>(i));
                        stage.push(r);
                        ++reads;
                    }
                }
            }
            stage.push(std::make_shared<GLOBAL::ResponseGPI>(t, 2, edge % 2 == 0));
        }
        ++pack;
        counter->waitFor(pack);
    }
    state.counters["reads_per_pack"] = static_cast<double>(reads) / static_cast<double>(pack);
    std::remove(path.c_str());
}
BENCHMARK(BM_Tunnel2Pack200)->Unit(benchmark::kMillisecond);

}  // namespace
