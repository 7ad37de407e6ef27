/*
 * Checks that the simulator's direct report writer and the general LLRP encoder produce the same
 * bytes. Each Content row becomes a CROReportSpec through specOf; the simulator condenses that
 * spec into a ReportContent and appends a frame to a buffer, while generalReport builds the same
 * reads as a CRO_ACCESS_REPORT and encodes it. The two buffers must match exactly, and the
 * simulator's frame must decode again to the same number of reads. A second test fixes the size
 * limit: one read too many writes nothing, and one read fewer fits. TagRead entries point at their
 * tags, so the tags have to outlive the reads.
 */
#include "sim/TagReportFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"

using namespace LLRP;

namespace {

// The report the general encoder makes of the same reads: what a reader with this report
// spec sends, field by field.
std::vector<std::uint8_t> generalReport(std::uint32_t messageId, const CROReportSpec& spec,
                                        const std::vector<SIM::TagRead>& reads) {
    const auto& sel = spec.TagReportContentSelector;
    // Null when the spec carries no Impinj selector, so each Impinj field below tests the pointer
    // first, then the optional parameter, then its Mode.
    const auto* impinj = findCustom<CImpinjTagReportContentSelector>(spec.Custom);
    CRO_ACCESS_REPORT report;
    report.setMessageID(messageId);
    for (const auto& read : reads) {
        CTagReportData t;
        // Only an EPC of exactly 12 bytes takes the compact 96-bit form. Every other length, zero
        // included, goes out as EPCData with its length in bits: 2 bytes give 16, 16 bytes give
        // 128, an empty EPC gives 0.
        if (read.tag->epc.size() == 12) {
            EPC96 e;
            std::copy(read.tag->epc.begin(), read.tag->epc.end(), e.begin());
            t.EPC_96 = e;
        } else {
            CEPCData d;
            d.EPC.bitCount = static_cast<std::uint16_t>(read.tag->epc.size() * 8);
            d.EPC.bytes = read.tag->epc;
            t.EPCData = d;
        }
        if (sel.EnableROSpecID) t.ROSpecID = read.rospecId;
        if (sel.EnableAntennaID) t.AntennaID = read.antenna;
        if (sel.EnablePeakRSSI) t.PeakRSSI = read.tag->rssi;
        if (sel.EnableFirstSeenTimestamp) t.FirstSeenTimestampUTC = read.firstSeenUs;
        // Each entry stands for a single read, so first and last seen are the same moment and the
        // seen count is 1.
        if (sel.EnableLastSeenTimestamp) t.LastSeenTimestampUTC = read.firstSeenUs;
        if (sel.EnableTagSeenCount) t.TagSeenCount = 1;
        // A Mode of 0 has the same effect as leaving the parameter out: no phase field in the
        // report.
        if (impinj && impinj->ImpinjEnableRFPhaseAngle && impinj->ImpinjEnableRFPhaseAngle->Mode == 1) {
            t.ImpinjRFPhaseAngle = CImpinjRFPhaseAngle{read.tag->phase};
        }
        if (impinj && impinj->ImpinjEnablePeakRSSI && impinj->ImpinjEnablePeakRSSI->Mode == 1) {
            // The Impinj field is in hundredths of a dBm: -58 becomes -5800. The lowest RSSI used
            // here, -128, gives -12800, which still fits 16 signed bits.
            t.ImpinjPeakRSSI = CImpinjPeakRSSI{static_cast<std::int16_t>(read.tag->rssi * 100)};
        }
        if (impinj && impinj->ImpinjEnableTxPower && impinj->ImpinjEnableTxPower->Mode == 1) {
            t.ImpinjTxPower = CImpinjTxPower{read.txPower};
        }
        report.TagReportData.push_back(t);
    }
    return report.encode();
}

// One row of the selector table, filled by position, so the order of the fields here must match
// the order in the rows. When withImpinjSelector is false the three Impinj numbers have no effect.
struct Content {
    const char* name;
    bool rospecId, antenna, peakRssi, firstSeen, lastSeen, seenCount;
    int impinjPhase, impinjPeakRssi, impinjTxPower;  // -1: not in the Impinj selector; else its Mode
    bool withImpinjSelector;
};

CROReportSpec specOf(const Content& c) {
    CROReportSpec spec;
    spec.ROReportTrigger = 2;
    spec.N = 1;
    auto& sel = spec.TagReportContentSelector;
    sel.EnableROSpecID = c.rospecId;
    sel.EnableAntennaID = c.antenna;
    sel.EnablePeakRSSI = c.peakRssi;
    sel.EnableFirstSeenTimestamp = c.firstSeen;
    sel.EnableLastSeenTimestamp = c.lastSeen;
    sel.EnableTagSeenCount = c.seenCount;
    if (c.withImpinjSelector) {
        CImpinjTagReportContentSelector impinj;
        // -1 leaves the parameter out and 0 sends it with Mode 0, two different specs that must
        // both give a report without the field.
        if (c.impinjPhase >= 0) {
            impinj.ImpinjEnableRFPhaseAngle.emplace();
            impinj.ImpinjEnableRFPhaseAngle->Mode = static_cast<std::uint16_t>(c.impinjPhase);
        }
        if (c.impinjPeakRssi >= 0) {
            impinj.ImpinjEnablePeakRSSI.emplace();
            impinj.ImpinjEnablePeakRSSI->Mode = static_cast<std::uint16_t>(c.impinjPeakRssi);
        }
        if (c.impinjTxPower >= 0) {
            impinj.ImpinjEnableTxPower.emplace();
            impinj.ImpinjEnableTxPower->Mode = static_cast<std::uint16_t>(c.impinjTxPower);
        }
        spec.Custom.push_back(impinj);
    }
    return spec;
}

// The simulator's reports are byte for byte those of the general encoder, for every
// selector a client may send (each field on its own, all, none, Impinj modes off), EPCs of
// 96 bits and of other lengths (EPCData), negative RSSI, and reports of one and of many reads.
TEST(TagReportFramesTest, AReportIsByteForByteWhatTheGeneralEncoderMakes) {
    const Content contents[] = {
        {"nothing", false, false, false, false, false, false, -1, -1, -1, false},
        {"rospec id", true, false, false, false, false, false, -1, -1, -1, false},
        {"antenna", false, true, false, false, false, false, -1, -1, -1, false},
        {"peak rssi", false, false, true, false, false, false, -1, -1, -1, false},
        {"first seen", false, false, false, true, false, false, -1, -1, -1, false},
        {"last seen", false, false, false, false, true, false, -1, -1, -1, false},
        {"seen count", false, false, false, false, false, true, -1, -1, -1, false},
        {"the program's", false, true, true, true, false, false, 1, -1, 1, true},
        {"everything", true, true, true, true, true, true, 1, 1, 1, true},
        {"impinj modes off", false, true, false, false, false, false, 0, 0, 0, true},
        {"impinj peak rssi only", false, false, false, false, false, false, -1, 1, -1, true},
    };
    // The four tags cover the EPC forms: 12 bytes, 16 bytes, 2 bytes and empty. Reads keep
    // pointers into this vector, so it must not grow once they are made.
    std::vector<SIM::SimTag> tags(4);
    tags[0].epc = {0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x01};
    tags[0].rssi = -58;
    tags[0].phase = 1024;
    tags[1].epc = {0xE2, 0x80, 0x11, 0x60, 0x60, 0x00, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x07};
    tags[1].rssi = -70;
    tags[1].phase = 4095;
    tags[2].epc = {0xAB, 0xCD};
    tags[2].rssi = 0;
    tags[3].epc = {};
    tags[3].rssi = -128;
    std::vector<SIM::TagRead> reads;
    for (std::size_t i = 0; i < 40; ++i) {
        // Time, ROSpec id and power change with every read, so a value taken from the wrong read
        // shows up. The id starts at 0x01020304, four different bytes, so a wrong byte order would
        // show too.
        reads.push_back({&tags[i % tags.size()], static_cast<std::uint16_t>(1 + i % 4),
                         1705314600500000ull + i * 250, 0x01020304u + static_cast<std::uint32_t>(i),
                         static_cast<std::uint16_t>(1000 + i)});
    }
    for (const Content& c : contents) {
        const CROReportSpec spec = specOf(c);
        const SIM::ReportContent content = SIM::ReportContent::of(spec);
        // One read covers only the 96-bit tag, two add an EPCData tag, and all 40 go through each
        // of the four tags ten times.
        for (std::size_t count : {std::size_t(1), std::size_t(2), reads.size()}) {
            const std::vector<SIM::TagRead> some(reads.begin(), reads.begin() + static_cast<long>(count));
            // Appended after what the buffer held before, which stays.
            std::vector<std::uint8_t> out{0xEE, 0xEE};
            ASSERT_TRUE(SIM::appendReport(out, 77 + static_cast<std::uint32_t>(count), content, some.data(), count))
                << c.name;
            std::vector<std::uint8_t> expected{0xEE, 0xEE};
            const auto general = generalReport(77 + static_cast<std::uint32_t>(count), spec, some);
            // Without this check, an empty general encoding would leave only the two marker bytes
            // to compare against.
            ASSERT_FALSE(general.empty()) << c.name;
            expected.insert(expected.end(), general.begin(), general.end());
            EXPECT_EQ(out, expected) << c.name << ", " << count << " reads";
            // And a client takes it as a report of those reads.
            auto decoded = decodeFrame(out.data() + 2, out.size() - 2, false);
            // Decoding starts two bytes in, after the 0xEE markers, since the frame begins where
            // the old content ends.
            ASSERT_TRUE(decoded) << c.name << ": " << decoded.error;
            EXPECT_EQ(static_cast<const CRO_ACCESS_REPORT&>(*decoded.message).TagReportData.size(), count);
        }
    }
}

// A report that would pass the frame limit is not written, and the buffer stays as it was.
TEST(TagReportFramesTest, AReportPastTheFrameLimitLeavesTheBufferAsItWas) {
    SIM::SimTag tag;
    // Twelve bytes select the 96-bit form, the 13 in the sum below. Another EPC length or another
    // enabled field changes the bytes per read and so the count.
    tag.epc.assign(12, 0x11);
    CROReportSpec spec;
    spec.TagReportContentSelector.EnableAntennaID = true;
    spec.TagReportContentSelector.EnableFirstSeenTimestamp = true;
    const SIM::ReportContent content = SIM::ReportContent::of(spec);
    // 4 + 13 + 3 + 9 = 29 bytes a read: one read more than fits with the header.
    const std::size_t count = (kMaxFrameSize - kHeaderSize) / 29 + 1;
    const std::vector<SIM::TagRead> reads(count, SIM::TagRead{&tag, 1, 5, 1, 3000});
    std::vector<std::uint8_t> out{1, 2, 3};
    EXPECT_FALSE(SIM::appendReport(out, 1, content, reads.data(), count));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
    // One read fewer fits.
    EXPECT_TRUE(SIM::appendReport(out, 1, content, reads.data(), count - 1));
    // The refused call left the three old bytes alone, so the size is those 3, one message header
    // and 29 bytes for each read.
    EXPECT_EQ(out.size(), 3 + kHeaderSize + (count - 1) * 29);
}

}  // namespace
