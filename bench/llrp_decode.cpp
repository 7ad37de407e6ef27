// Decoding one RO_ACCESS_REPORT of 1,000 tag reads as the reader sends them: EPC-96,
// antenna, peak RSSI, first-seen time, Impinj phase angle and transmit power.
// Target: under 200 us per report on one core (5 million tag reads a second).

#include <benchmark/benchmark.h>

#include "llrp/LLRPFrame.h"

namespace {

// Builds the input for both benchmarks: every read carries the same set of fields, and its values
// derive from the index alone, so each run works on identical bytes.
std::vector<uint8_t> makeReport(std::size_t tags) {
    LLRP::CRO_ACCESS_REPORT report;
    report.TagReportData.reserve(tags);
    for (std::size_t i = 0; i < tags; ++i) {
        LLRP::CTagReportData t;
        LLRP::EPC96 epc{0xE2, 0x00, 0x34, 0x12, 0x01, 0x23, 0x45, 0x67, 0, 0, 0, 0};
        // The index goes big-endian into the last four bytes, so each read has its own EPC: i =
        // 300 ends in 00 00 01 2C.
        epc[8] = static_cast<uint8_t>(i >> 24);
        epc[9] = static_cast<uint8_t>(i >> 16);
        epc[10] = static_cast<uint8_t>(i >> 8);
        epc[11] = static_cast<uint8_t>(i);
        t.EPC_96 = epc;
        t.AntennaID = static_cast<uint16_t>(1 + i % 4);
        // Cycles from -40 down to -69, which stays within int8_t.
        t.PeakRSSI = static_cast<int8_t>(-40 - static_cast<int>(i % 30));
        t.FirstSeenTimestampUTC = 1705314600500000ull + i * 250;
        t.ImpinjRFPhaseAngle = LLRP::CImpinjRFPhaseAngle{static_cast<uint16_t>(i % 4096)};
        t.ImpinjTxPower = LLRP::CImpinjTxPower{3000};
        report.TagReportData.push_back(t);
    }
    return report.encode();
}

void BM_DecodeReport1000(benchmark::State& state) {
    // Built before the loop, so encoding the frame is not part of the decode time.
    const std::vector<uint8_t> frame = makeReport(1000);
    for (auto _ : state) {
        LLRP::DecodeResult d = LLRP::decodeFrame(frame.data(), frame.size(), false);
        if (!d) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(d.message);
    }
    // The 1000 must match the count given to makeReport, or the item rate is wrong.
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_DecodeReport1000)->Unit(benchmark::kMicrosecond);

void BM_EncodeReport1000(benchmark::State& state) {
    const std::vector<uint8_t> frame = makeReport(1000);
    // Decoded once, outside the timing; d holds the message that every iteration encodes again.
    LLRP::DecodeResult d = LLRP::decodeFrame(frame.data(), frame.size(), false);
    std::vector<uint8_t> out;
    out.reserve(frame.size());
    for (auto _ : state) {
        // Clearing keeps the capacity, so the reserved buffer is reused between iterations.
        out.clear();
        d.message->encode(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_EncodeReport1000)->Unit(benchmark::kMicrosecond);

}  // namespace
