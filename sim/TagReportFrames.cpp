/*
 * Writes tag reads as one binary RO_ACCESS_REPORT frame at the end of a byte vector.
 * ReportContent::of() turns the report spec's selectors into flags, and appendReport() consults
 * these for each read. It first grows the vector to an upper bound, then writes through a raw
 * cursor that the put helpers advance, fills in lengths once they are known and trims the vector
 * to what was used.
 */
#include "sim/TagReportFrames.h"

#include <cstring>

#include "llrp/ImpinjParameters.h"
#include "llrp/LLRPMessage.h"
#include "llrp/LLRPTypes.h"

namespace SIM {

using namespace LLRP;

namespace {

// Big-endian writes at a cursor; the caller made room.
inline std::uint8_t* put8(std::uint8_t* p, std::uint8_t v) {
    *p = v;
    return p + 1;
}
inline std::uint8_t* put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
    return p + 2;
}
// The inner call writes the high half and returns the cursor for the low half, so 0x01020304 comes
// out as 01 02 03 04.
inline std::uint8_t* put32(std::uint8_t* p, std::uint32_t v) {
    return put16(put16(p, static_cast<std::uint16_t>(v >> 16)), static_cast<std::uint16_t>(v));
}
inline std::uint8_t* put64(std::uint8_t* p, std::uint64_t v) {
    return put32(put32(p, static_cast<std::uint32_t>(v >> 32)), static_cast<std::uint32_t>(v));
}
// An Impinj parameter of one 16-bit field.
inline std::uint8_t* putImpinj16(std::uint8_t* p, std::uint32_t subtype, std::uint16_t v) {
    p = put16(p, kCustomType);
    // The length counts the whole parameter: type 2, length 2, vendor 4, subtype 4 and value 2
    // make 14.
    p = put16(p, 14);
    p = put32(p, kImpinjVendor);
    p = put32(p, subtype);
    return put16(p, v);
}

// The most a read's TagReportData takes besides its EPC: header 4, ROSpecID 5, antenna 3,
// peak RSSI 2, two timestamps 9 each, seen count 3, three Impinj parameters 14 each; an
// EPCData adds 6.
constexpr std::size_t MAX_READ_BYTES = 4 + 5 + 3 + 2 + 9 + 9 + 3 + 3 * 14 + 6;

}  // namespace

ReportContent ReportContent::of(const CROReportSpec& report) {
    const auto& sel = report.TagReportContentSelector;
    ReportContent c;
    c.rospecId = sel.EnableROSpecID;
    c.antennaId = sel.EnableAntennaID;
    c.peakRssi = sel.EnablePeakRSSI;
    c.firstSeen = sel.EnableFirstSeenTimestamp;
    c.lastSeen = sel.EnableLastSeenTimestamp;
    c.seenCount = sel.EnableTagSeenCount;
    if (const auto* impinj = findCustom<CImpinjTagReportContentSelector>(report.Custom)) {
        // The Impinj switches are optional parameters; one that is absent or has a Mode other than
        // 1 leaves its flag false.
        c.impinjPhase = impinj->ImpinjEnableRFPhaseAngle && impinj->ImpinjEnableRFPhaseAngle->Mode == 1;
        c.impinjPeakRssi = impinj->ImpinjEnablePeakRSSI && impinj->ImpinjEnablePeakRSSI->Mode == 1;
        c.impinjTxPower = impinj->ImpinjEnableTxPower && impinj->ImpinjEnableTxPower->Mode == 1;
    }
    return c;
}

bool appendReport(std::vector<std::uint8_t>& out, std::uint32_t messageId, const ReportContent& content,
                  const TagRead* reads, std::size_t count) {
    const std::size_t start = out.size();
    std::size_t most = kHeaderSize;
    // The cursor writes below have no bounds checks, so this sum must cover whatever the loop can
    // write. A field added there has to be added to MAX_READ_BYTES too.
    for (std::size_t i = 0; i < count; ++i) most += MAX_READ_BYTES + reads[i].tag->epc.size();
    // Room for the whole frame at once; the unused end is cut off below.
    out.resize(start + most);
    // Taken only after the resize, which may move the buffer; no call may grow the vector while
    // frame and p are in use.
    std::uint8_t* const frame = out.data() + start;
    std::uint8_t* p = put16(frame, static_cast<std::uint16_t>((kProtocolVersion << 10) | RO_ACCESS_REPORT));
    p = put32(p, 0);  // length, filled in below
    p = put32(p, messageId);
    for (std::size_t i = 0; i < count; ++i) {
        const TagRead& read = reads[i];
        const SimTag& tag = *read.tag;
        std::uint8_t* const parameter = p;
        p = put16(p, CTagReportData::kType);
        p = put16(p, 0);  // length, filled in below
        // In the order of the TagReportData's fields (LLRPParameters.h).
        if (tag.epc.size() == 12) {
            // The set top bit marks a parameter with a one-byte type and no length field, so the
            // EPC's 12 bytes follow directly. The optional fields further down use the same form.
            p = put8(p, 0x80 | 13);
            std::memcpy(p, tag.epc.data(), 12);
            p += 12;
        } else {
            p = put16(p, CEPCData::kType);
            // 6 is the type, the length and the bit count, 2 bytes each. An 8-byte EPC gives
            // length 14 and bit count 64.
            p = put16(p, static_cast<std::uint16_t>(6 + tag.epc.size()));
            p = put16(p, static_cast<std::uint16_t>(tag.epc.size() * 8));
            // An empty vector's data() may be null, which memcpy must not be given even for zero
            // bytes.
            if (!tag.epc.empty()) std::memcpy(p, tag.epc.data(), tag.epc.size());
            p += tag.epc.size();
        }
        if (content.rospecId) p = put32(put8(p, 0x80 | 9), read.rospecId);
        if (content.antennaId) p = put16(put8(p, 0x80 | 1), read.antenna);
        if (content.peakRssi) p = put8(put8(p, 0x80 | 6), static_cast<std::uint8_t>(tag.rssi));
        if (content.firstSeen) p = put64(put8(p, 0x80 | 2), read.firstSeenUs);
        // Each read gets a TagReportData of its own, so first and last seen are the same moment
        // and the seen count is 1.
        if (content.lastSeen) p = put64(put8(p, 0x80 | 4), read.firstSeenUs);
        if (content.seenCount) p = put16(put8(p, 0x80 | 8), 1);
        if (content.impinjPhase) p = putImpinj16(p, CImpinjRFPhaseAngle::kSubtype, tag.phase);
        if (content.impinjPeakRssi) {
            // Hundredths of a dBm: -55 becomes -5500. The int8_t range gives -12800 to 12700,
            // which fits the 16-bit field.
            p = putImpinj16(p, CImpinjPeakRSSI::kSubtype, static_cast<std::uint16_t>(static_cast<std::int16_t>(tag.rssi * 100)));
        }
        if (content.impinjTxPower) p = putImpinj16(p, CImpinjTxPower::kSubtype, read.txPower);
        if (p - parameter > 0xFFFF) {
            out.resize(start);
            return false;
        }
        put16(parameter + 2, static_cast<std::uint16_t>(p - parameter));
    }
    const auto length = static_cast<std::size_t>(p - frame);
    if (length > kMaxFrameSize) {
        out.resize(start);
        return false;
    }
    // The length sits after the 2-byte version and type word and counts the header as well.
    put32(frame + 2, static_cast<std::uint32_t>(length));
    out.resize(start + length);
    return true;
}

}  // namespace SIM
