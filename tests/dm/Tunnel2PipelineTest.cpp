#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "../support/LogRecorder.h"
#include "../support/TempFolder.h"
#include "Tunnel2TestSupport.h"
#include "core/Response.h"
#include "dm/DMTunnelML.h"

using DM_Subsystem::DMTunnelML;
using DM_Subsystem::DMTunnelMLWorkerMessage;
using namespace tunnel2test;

namespace {

constexpr std::uint64_t T0 = 1700000000000000ull;

// A conveyor in front of the stage: encoder edges every `periodUs` with `ppm` pulses per
// metre (each edge is half a pulse), the pack sensor and reads placed by position.
class Conveyor {
public:
    Conveyor(float ppm = 10.0f, float dop = 1.0f, std::uint64_t periodUs = 100000, bool tunnelSettings = true)
        : ppm(ppm),
          periodUs(periodUs),
          next(std::make_shared<dmtest::RecordingWorker>()),
          stage(std::make_shared<DMTunnelML>(next, capabilities(276, 7), folder.file("etsi.bin"),
                                             folder.file("fcc.bin"))) {
        writeFile(folder.file("etsi.bin"), biasOnlyModel(2.0f));
        stage->setPackObserver([this](const DMTunnelMLWorkerMessage& m) {
            // The features as the pack was taken: the classifier's thread scales the
            // message's own vectors in place once it is queued.
            DMTunnelMLWorkerMessage copy = m;
            for (auto& features : copy.features) {
                if (features) features = std::make_shared<std::vector<float>>(*features);
            }
            std::lock_guard<std::mutex> lock(mutex);
            packs.push_back(std::move(copy));
        });
        stage->setContext(context(ppm, dop, tunnelSettings));
    }

    // Metres travelled per encoder edge and the time a position is reached.
    float step() const { return 0.5f / ppm; }
    std::uint64_t timeAt(double metres) const {
        return T0 + static_cast<std::uint64_t>(std::llround(metres / step() * static_cast<double>(periodUs)));
    }

    void edge(std::uint64_t i) { stage->push(gpi(T0 + i * periodUs, 2, i % 2 == 0)); }
    void runTo(std::uint64_t last) {
        for (; nextEdge <= last; ++nextEdge) edge(nextEdge);
    }
    void sensor(double metres, bool high) { stage->push(gpi(timeAt(metres), 1, high)); }
    // Moves the conveyor until everything up to `metres` has been handled.
    void runToPosition(double metres) { runTo(static_cast<std::uint64_t>(std::ceil(metres / step())) + 2); }
    void pack(double front, double back) {
        sensor(front, true);
        sensor(back, false);
    }
    // Reads every 2 cm from `from` to `to` on `antenna`, the phase advancing with travel.
    void reads(const std::string& epc, double from, double to, int antenna, int rssiPeakAt = -1000) {
        int phase = 0;
        for (double s = from; s <= to + 1e-9; s += 0.02) {
            const int rssi = std::fabs(s - rssiPeakAt) < 0.011 ? -40 : -60;
            stage->push(read(epc, timeAt(s), antenna, rssi, phase));
            phase = (phase + 150) & 0xFFF;
        }
    }
    std::vector<DMTunnelMLWorkerMessage> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return packs;
    }

    float ppm;
    std::uint64_t periodUs;
    std::uint64_t nextEdge = 0;
    test_support::TempFolder folder;
    std::shared_ptr<dmtest::RecordingWorker> next;
    std::shared_ptr<DMTunnelML> stage;
    std::mutex mutex;
    std::vector<DMTunnelMLWorkerMessage> packs;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(Tunnel2Pipeline, PackIsEvaluatedAtTheDataOutputPointWithTheTagsNearIt) {
    LogRecorder log;
    Conveyor c(10.0f, 1.0f);
    c.pack(2.0, 2.3);                          // reference position 2.95 m
    c.reads("aa01", 2.2, 3.6, 1, 3);           // the pack's tag, strongest at 3 m
    c.reads("cc03", 2.6, 3.4, 2);              // seen only by antenna 2
    c.reads("bb02", 0.3, 0.6, 1);              // long gone before the pack
    c.stage->push(read("dd04", c.timeAt(3.0), 3, -50, 0));
    // Evaluated at the first edge whose preceding edge lies at or beyond 3.95 m (edge 79).
    c.runTo(79);
    EXPECT_TRUE(c.taken().empty());
    c.runTo(80);
    auto packs = c.taken();
    ASSERT_EQ(packs.size(), 1u);
    const auto& m = packs[0];
    EXPECT_EQ(m.packNumber, 0);
    EXPECT_NEAR(m.packLength, 0.3f, 1e-4);
    EXPECT_NEAR(m.meanSpeed, 0.5f, 1e-3);  // (1.0 + 0.8 + 0.15) m in 3.9 s
    EXPECT_FALSE(m.slowConveyor);
    EXPECT_TRUE(std::isinf(m.gapToPrevious));
    EXPECT_EQ(m.startTimestamp, c.timeAt(2.0));
    ASSERT_EQ(sorted(m.epcs), (std::vector<std::string>{"aa01", "cc03"}));
    for (std::size_t i = 0; i < m.epcs.size(); ++i) {
        const std::vector<float>& f = *m.features[i];
        ASSERT_EQ(f.size(), 32u);
        if (m.epcs[i] == "cc03") {
            EXPECT_EQ(f[0], -3.0f);  // never on antenna 1
            EXPECT_NE(f[16], -3.0f);
        } else {
            EXPECT_NEAR(f[0], 3.0f - 2.95f, 0.02);  // strongest read relative to the pack
            EXPECT_EQ(f[16], -3.0f);
            // Samples reached the bins: the speed sums hold 0.5 m/s per sample.
            float speeds = 0;
            for (int j = 1; j <= 7; ++j) speeds += f[j];
            EXPECT_GT(speeds, 10 * 0.5f);
        }
    }
    EXPECT_TRUE(log.waitFor("TunnelML: Unknown antenna number 3", GLOBAL::ERROR));

    // The thread classifies: one window with the accepted tags, then the debug line.
    EXPECT_TRUE(log.waitFor("0,2,0,0.5,0,", GLOBAL::DEBUG));
    auto entries = c.next->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.front(), "start");
    EXPECT_EQ(entries.back(), "stop");
    EXPECT_EQ(sorted({entries[1], entries[2]}), (std::vector<std::string>{"tag:aa01", "tag:cc03"}));
}

TEST(Tunnel2Pipeline, SlowIntervalMarksThePackSlow) {
    Conveyor c(10.0f, 1.0f, 1100000);  // 0.05 m per 1.1 s
    c.pack(2.0, 2.3);
    c.runTo(80);
    auto packs = c.taken();
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_TRUE(packs[0].slowConveyor);
    EXPECT_NEAR(packs[0].meanSpeed, 0.05f / 1.1f, 1e-4);
}

TEST(Tunnel2Pipeline, SensorEdgesThatMakeNoPackAreRefusedWithTheirLine) {
    LogRecorder log;
    Conveyor c(10.0f, 50.0f);  // nothing reaches the output point
    // The sensor's edges wait for the encoder in a ring of seven: move along between packs.
    c.sensor(0.5, false);  // a back edge before any front edge: nothing
    c.pack(0.7, 0.72);     // too short
    c.runToPosition(0.72);
    c.pack(1.0, 2.6);  // too long
    c.runToPosition(2.6);
    for (int i = 0; i < 8; ++i) {  // the eighth overflows
        c.pack(3.0 + 0.3 * i, 3.1 + 0.3 * i);
        c.runToPosition(3.1 + 0.3 * i);
    }
    EXPECT_TRUE(log.waitFor("TunnelML: pack pipeline overflow, ignoring pack", GLOBAL::WARNING));
    log.settle();
    EXPECT_EQ(log.count("TunnelML: pack length out of range, ignoring pack", GLOBAL::WARNING), 2);
    EXPECT_EQ(log.count("TunnelML: pack pipeline overflow"), 1);
    EXPECT_EQ(log.count("TunnelML:"), 3);
}

TEST(Tunnel2Pipeline, SecondBackEdgeMakesASecondPackWithTheSameStart) {
    Conveyor c(10.0f, 0.5f);
    c.pack(2.0, 2.3);
    c.sensor(2.5, false);
    c.runTo(100);
    auto packs = c.taken();
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs[0].startTimestamp, packs[1].startTimestamp);
    EXPECT_EQ(packs[1].packNumber, 1);
    EXPECT_NEAR(packs[1].packLength, 0.5f, 1e-4);
    // Centres 0.1 m apart, half lengths 0.15 + 0.25: they overlap by 0.3 m.
    EXPECT_NEAR(packs[1].gapToPrevious, -0.3f, 1e-3);
}

TEST(Tunnel2Pipeline, NewContextRestartsPackNumbers) {
    Conveyor c(10.0f, 0.5f);
    c.pack(1.0, 1.2);
    c.pack(2.0, 2.2);
    c.runTo(80);
    ASSERT_EQ(c.taken().size(), 2u);
    c.stage->setContext(context(10.0f, 0.5f));
    c.pack(4.0, 4.2);
    c.runTo(140);
    auto packs = c.taken();
    ASSERT_EQ(packs.size(), 3u);
    EXPECT_EQ(packs[1].packNumber, 1);
    EXPECT_EQ(packs[2].packNumber, 0);
    EXPECT_NEAR(packs[2].gapToPrevious, 2.0f - 0.2f, 1e-3);
}

TEST(Tunnel2Pipeline, PositionsStayRightAcrossTheRebase) {
    // 0.005 m per edge: positions pass 512 m and are shifted down while the pack travels.
    Conveyor c(100.0f, 2.0f, 10000);
    c.pack(510.0, 510.3);
    c.reads("ee05", 511.5, 512.5, 1, 512);
    c.runTo(static_cast<std::uint64_t>(515.0 / 0.005));
    auto packs = c.taken();
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_NEAR(packs[0].packLength, 0.3f, 1e-2);
    EXPECT_NEAR(packs[0].meanSpeed, 0.5f, 1e-2);
    ASSERT_EQ(packs[0].epcs, (std::vector<std::string>{"ee05"}));
    EXPECT_NEAR((*packs[0].features[0])[0], 512.0f - 510.95f, 0.01);
}

TEST(Tunnel2Pipeline, EncoderEdgeBeforeAnyContextIsIgnored) {
    LogRecorder log;
    auto next = std::make_shared<dmtest::RecordingWorker>();
    DMTunnelML stage(next, capabilities(276, 7), "/nonexistent/a", "/nonexistent/b");
    stage.push(gpi(T0, 2, true));
    EXPECT_TRUE(log.waitFor("TunnelML: Context not set", GLOBAL::ERROR));
}

TEST(Tunnel2Pipeline, SettingsWithoutPulsesPerMetreRefuseTheEncoder) {
    LogRecorder log;
    Conveyor c(10.0f, 1.0f, 100000, false);  // reader settings of another set-up: -1
    c.pack(2.0, 2.3);
    c.runTo(100);
    EXPECT_TRUE(log.waitFor("TunnelML: Encoder pulses per metre not positive, encoder edges ignored",
                            GLOBAL::ERROR));
    log.settle();
    EXPECT_EQ(log.count("TunnelML: Encoder pulses"), 1);
    EXPECT_TRUE(c.taken().empty());
}

TEST(Tunnel2Pipeline, OtherMessagesPassAndForeignPortsDisappear) {
    Conveyor c;
    c.stage->push(std::make_shared<GLOBAL::ResponseStatus>("<KEEPALIVE>"));
    c.stage->push(nullptr);
    c.stage->push(gpi(T0, 3, true));
    c.stage->push(gpi(T0, 4, true));
    c.stage->push(read("aa01", T0, 1, -50, 0));
    c.stage->startReading();
    c.stage->stopReading();
    EXPECT_EQ(c.next->entries(), (std::vector<std::string>{"status:<KEEPALIVE>", "wake"}));
}
