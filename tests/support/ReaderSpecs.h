#pragma once

// ROSpecs that tests and benchmarks hand to the reader simulator.

#include <cstdint>

#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPMessage.h"

namespace test_support {

// A ROSpec that starts once enabled and runs `durationMs` on antenna 1, reporting every `n`
// reads with the antenna, peak RSSI, first-seen time, phase angle and transmit power.
inline LLRP::CROSpec immediateSpec(std::uint32_t id, std::uint32_t durationMs, std::uint16_t n) {
    using namespace LLRP;
    CROSpec spec;
    spec.ROSpecID = id;
    spec.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType = StartTrigger_Immediate;
    spec.ROBoundarySpec.ROSpecStopTrigger.ROSpecStopTriggerType = StopTrigger_Duration;
    spec.ROBoundarySpec.ROSpecStopTrigger.DurationTriggerValue = durationMs;
    CAISpec ai;
    ai.AntennaIDs = {1};
    CInventoryParameterSpec inventory;
    inventory.InventoryParameterSpecID = 1;
    inventory.ProtocolID = 1;
    ai.InventoryParameterSpec.push_back(inventory);
    spec.AISpec.push_back(ai);
    CROReportSpec report;
    report.ROReportTrigger = 2;
    report.N = n;
    report.TagReportContentSelector.EnableAntennaID = true;
    report.TagReportContentSelector.EnablePeakRSSI = true;
    report.TagReportContentSelector.EnableFirstSeenTimestamp = true;
    CImpinjTagReportContentSelector impinj;
    impinj.ImpinjEnableRFPhaseAngle.emplace();
    impinj.ImpinjEnableRFPhaseAngle->Mode = 1;
    impinj.ImpinjEnableTxPower.emplace();
    impinj.ImpinjEnableTxPower->Mode = 1;
    report.Custom.push_back(impinj);
    spec.ROReportSpec = report;
    return spec;
}

}  // namespace test_support
