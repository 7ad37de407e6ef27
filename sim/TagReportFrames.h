#pragma once

// RO_ACCESS_REPORT frames written straight from the simulator's reads. The simulator
// offers millions of reads a second; building a report record per read and walking it
// with the general LLRP encoder cost several hundred nanoseconds a read, more than the
// rate allows. The bytes are the same as that encoder's for the same report (the
// simulator's tests hold the two side by side).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "llrp/LLRPParameters.h"

namespace SIM {

// One tag of the simulated field.
struct SimTag {
    std::vector<std::uint8_t> epc;  // 12 bytes are sent as EPC-96, other lengths as EPCData
    std::uint16_t antenna = 0;      // 0: seen on every antenna of the running AISpec
    std::int8_t rssi = -55;         // dBm
    std::uint16_t phase = 0;        // 0..4095 for a full turn
    std::uint16_t txPower = 3000;   // dBm x 100
    double readsPerSecond = 10;
};

// One read of a tag, waiting to be reported.
struct TagRead {
    const SimTag* tag;
    std::uint16_t antenna;
    std::uint64_t firstSeenUs;
    std::uint32_t rospecId;
    std::uint16_t txPower;  // dBm x 100
};

// What a report carries of each read: the ROSpec's TagReportContentSelector and its Impinj
// extension, taken once per report instead of once per read.
struct ReportContent {
    bool rospecId = false;
    bool antennaId = false;
    bool peakRssi = false;
    bool firstSeen = false;
    bool lastSeen = false;
    bool seenCount = false;
    bool impinjPhase = false;
    bool impinjPeakRssi = false;
    bool impinjTxPower = false;

    static ReportContent of(const LLRP::CROReportSpec& report);
};

// Appends one RO_ACCESS_REPORT frame with MessageID `messageId` that reports `count`
// reads. False, with `out` as it was, when the frame would pass the LLRP frame limit
// (LLRP::kMaxFrameSize) or a read would pass a parameter's (an EPC of 8 kB).
bool appendReport(std::vector<std::uint8_t>& out, std::uint32_t messageId, const ReportContent& content,
                  const TagRead* reads, std::size_t count);

}  // namespace SIM
