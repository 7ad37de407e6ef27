// RO_ACCESS_REPORT frames of 1,000 reads each through the LLRP manager's receive path:
// decoding, one record per read with its local time in a zone with summer time, and the
// directed send to data processing over the bus (a data-processing dispatcher attached).
// Data processing runs no data thread here, so its queue fills at its admission limit and
// refuses the rest of each frame's records one by one: the refusal is part of the figure.
// Target: at least 1 million records a second on one core.

#include <benchmark/benchmark.h>

#include <atomic>

#include "dm/DM_Dispatcher.h"
#include "llrp/LLRPFrame.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "modes/ContextFactory.h"
#include "settings/ContextCapabilities.h"
#include "settings/ISystemSettings.h"

namespace {

std::vector<uint8_t> makeReport(std::size_t tags) {
    LLRP::CRO_ACCESS_REPORT report;
    for (std::size_t i = 0; i < tags; ++i) {
        LLRP::CTagReportData t;
        LLRP::EPC96 epc{0xE2, 0x00, 0x34, 0x12, 0x01, 0x23, 0x45, 0x67, 0, 0, 0, 0};
        epc[10] = static_cast<uint8_t>(i >> 8);
        epc[11] = static_cast<uint8_t>(i);
        t.EPC_96 = epc;
        t.AntennaID = static_cast<uint16_t>(1 + i % 4);
        t.PeakRSSI = static_cast<int8_t>(-40 - static_cast<int>(i % 30));
        t.FirstSeenTimestampUTC = 1705314600500000ull + i * 250;
        t.ImpinjRFPhaseAngle = LLRP::CImpinjRFPhaseAngle{static_cast<uint16_t>(i % 4096)};
        t.ImpinjTxPower = LLRP::CImpinjTxPower{3000};
        report.TagReportData.push_back(t);
    }
    return report.encode();
}

// Counts what reaches the bus, then lets the bus deliver it.
class CountingManager : public LLRPM_Subsystem::LLRPM_Dispatcher {
public:
    CountingManager() : LLRPM_Dispatcher("127.0.0.1", 1) {}
    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t target, bool directed) override {
        ++records;
        LLRPM_Dispatcher::notify(message, target, directed);
    }
    void notifyAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch, std::size_t target,
                   bool directed) override {
        records += batch.size();
        LLRPM_Dispatcher::notifyAll(batch, target, directed);
    }
    std::uint64_t records = 0;
};

void BM_ReportFramesToRecords(benchmark::State& state) {
    CountingManager manager;
    DM_Subsystem::DM_Dispatcher dataProcessing;
    manager.attach(&dataProcessing);
    auto caps = std::make_shared<GLOBAL::ContextCapabilities>();
    caps->setModelNumber(2001002);
    auto context = GLOBAL::createContext(caps, 1);
    context->getSystemSettings()->setSystemLocalTimezone("Europe/Berlin");
    manager.update(context);

    const std::vector<uint8_t> frame = makeReport(1000);
    for (auto _ : state) {
        LLRP::DecodeResult d = LLRP::decodeFrame(frame.data(), frame.size(), false);
        if (!d) state.SkipWithError("decode failed");
        manager.processMessage(*d.message);
    }
    if (manager.records != static_cast<std::uint64_t>(state.iterations()) * 1000u) {
        state.SkipWithError("records lost");
    }
    state.SetItemsProcessed(static_cast<int64_t>(manager.records));
    manager.detach(&dataProcessing);
}
BENCHMARK(BM_ReportFramesToRecords)->Unit(benchmark::kMicrosecond);

}  // namespace
