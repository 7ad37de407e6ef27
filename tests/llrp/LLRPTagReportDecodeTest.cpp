// The tag reads' own decoder (LLRPCodecTagReport.h) against the general walk of their
// visit list: for every kind of body, well formed or not, both accept the same, refuse
// the same with the same reason, and read the same values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llrp/LLRPMessage.h"

using namespace LLRP;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a TV parameter: the set top bit marks the form and the low seven bits hold the type, so
// tv(1, {0, 3}) gives 81 00 03. No length is written, so a value of the wrong size can only show
// when the decoder runs out of bytes or misreads what follows.
Bytes tv(std::uint8_t type, const Bytes& value) {
    Bytes b{static_cast<std::uint8_t>(0x80 | type)};
    b.insert(b.end(), value.begin(), value.end());
    return b;
}
// Builds a TLV parameter with big-endian type and length, where the length counts the four header
// bytes too: tlv(241, {0x00, 0x10, 0xAB, 0xCD}) gives 00 F1 00 08 00 10 AB CD. `lengthDelta`
// falsifies only the written length, not the bytes: with three body bytes and a delta of 5 the
// header claims 12 where 7 exist, and an empty body with -1 claims 3.
Bytes tlv(std::uint16_t type, const Bytes& body, int lengthDelta = 0) {
    const std::size_t length = 4 + body.size() + lengthDelta;
    Bytes b{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
// Wraps vendor and subtype, four big-endian bytes each, and the body in a TLV of the custom type.
// A two-byte value thus makes a parameter of 4 + 8 + 2 = 14 bytes.
Bytes custom(std::uint32_t vendor, std::uint32_t subtype, const Bytes& body) {
    Bytes b{static_cast<std::uint8_t>(vendor >> 24), static_cast<std::uint8_t>(vendor >> 16),
            static_cast<std::uint8_t>(vendor >> 8),  static_cast<std::uint8_t>(vendor),
            static_cast<std::uint8_t>(subtype >> 24), static_cast<std::uint8_t>(subtype >> 16),
            static_cast<std::uint8_t>(subtype >> 8),  static_cast<std::uint8_t>(subtype)};
    b.insert(b.end(), body.begin(), body.end());
    return tlv(kCustomType, b);
}
// Joins the parts in the order given; the cases rely on this for their out-of-order and repeated
// parameters.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Twelve bytes, the 96 bits that the EPC-96 slot takes without any length of its own.
const Bytes EPC{0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x2A};
const Bytes TIME{0x00, 0x06, 0x0E, 0xF6, 0x5A, 0x1B, 0x2C, 0x3D};

// `accepted` is the verdict expected below the nesting limit; at the limit only agreement between
// the two decoders is checked.
struct Case {
    const char* name;
    Bytes body;
    bool accepted;
};

TEST(LLRPTagReportDecodeTest, TheFastDecoderAcceptsRefusesAndReadsAsTheGeneralWalk) {
    // EPCData bodies begin with a 16-bit count of bits, not bytes. A count of 0x0C is 12 bits and
    // fills one and a half of the two bytes given, which is accepted; 0x20 is 32 bits and needs
    // four bytes where one is present, which is refused.
    const Case cases[] = {
        {"the program's read", cat({tv(13, EPC), tv(1, {0, 3}), tv(6, {0xC6}), tv(2, TIME),
                                    custom(kImpinjVendor, 56, {0x04, 0x00}), custom(kImpinjVendor, 73, {0x0B, 0xB8})}),
         true},
        {"every TV slot", cat({tv(13, EPC), tv(9, {1, 2, 3, 4}), tv(14, {0, 5}), tv(10, {0, 6}), tv(1, {0, 1}),
                               tv(6, {0x80}), tv(7, {0, 9}), tv(2, TIME), tv(3, TIME), tv(4, TIME), tv(5, TIME),
                               tv(8, {0, 2}), tv(12, {0x30, 0}), tv(11, {0xAB, 0xCD}), tv(16, {0, 0, 0, 7})}),
         true},
        {"out of order", cat({tv(2, TIME), custom(kImpinjVendor, 57, {0xE8, 0x90}), tv(1, {0, 2}), tv(13, EPC)}), true},
        {"a later value of a type replaces the earlier", cat({tv(13, EPC), tv(1, {0, 1}), tv(1, {0, 4})}), true},
        {"EPCData", cat({tlv(241, {0x00, 0x10, 0xAB, 0xCD}), tv(1, {0, 1})}), true},
        {"EPCData with a partial byte", cat({tlv(241, {0x00, 0x0C, 0xAB, 0xCD})}), true},
        {"EPCData and EPC-96", cat({tlv(241, {0x00, 0x08, 0xAB}), tv(13, EPC)}), true},
        {"empty", {}, true},
        {"TV types without a slot are skipped", cat({tv(13, EPC), tv(15, {0, 0}), tv(17, {0, 0}), tv(18, {0, 0, 0, 0}), tv(20, {1, 2})}),
         true},
        {"TLV without a slot is skipped", cat({tv(13, EPC), tlv(300, {1, 2, 3})}), true},
        {"other vendor's parameter is skipped", cat({tv(13, EPC), custom(4242, 56, {0x04, 0x00})}), true},
        {"unknown Impinj parameter is skipped", cat({tv(13, EPC), custom(kImpinjVendor, 999, {1, 2, 3})}), true},
        {"Impinj phase with a trailing parameter", cat({custom(kImpinjVendor, 56, cat({{0x04, 0x00}, tlv(400, {})}))}),
         true},
        {"Impinj phase too short", cat({custom(kImpinjVendor, 56, {0x04})}), false},
        {"Impinj peak RSSI with trailing garbage", cat({custom(kImpinjVendor, 57, {0x04, 0x00, 0x01})}), false},
        {"Impinj TX power empty", cat({custom(kImpinjVendor, 73, {})}), false},
        {"EPCData bits past its end", cat({tlv(241, {0x00, 0x20, 0xAB})}), false},
        {"EPCData without its bit count", cat({tlv(241, {0x00})}), false},
        {"unknown TV type", cat({tv(13, EPC), tv(21, {0, 0})}), false},
        {"TV type 0", cat({tv(0, {})}), false},
        {"TV value cut off", cat({tv(13, EPC), tv(2, {0, 0, 0})}), false},
        {"EPC-96 cut off", cat({tv(13, {1, 2, 3})}), false},
        {"truncated parameter header", cat({tv(13, EPC), Bytes{0x00, 0xF1}}), false},
        {"TLV longer than its parent", cat({tlv(241, {0x00, 0x08, 0xAB}, 5)}), false},
        {"TLV length below its header", cat({tlv(241, {}, -1)}), false},
        {"TLV with a TV type", cat({tlv(100, {0, 0})}), false},
        {"custom shorter than its header", cat({tlv(kCustomType, {0, 0, 0x65, 0x1A})}), false},
    };
    for (const Case& c : cases) {
        // The depths lie far from the limit, just below it, on it and one past it, so that both
        // decoders must stop at the same level.
        for (int depth : {1, kMaxNestingDepth - 1, kMaxNestingDepth, kMaxNestingDepth + 1}) {
            // Fresh objects and error texts for each run keep values or reasons of an earlier
            // depth out of the comparison.
            CTagReportData fast, walked;
            std::string fastError, walkError;
            const std::uint8_t* begin = c.body.data();
            const bool fastOk = FastBody<CTagReportData>::decode(begin, begin + c.body.size(), fast, depth, &fastError);
            const bool walkOk =
                Decoder::walkBody(begin, begin + c.body.size(), walked, depth, &walkError, CTagReportData::kName);
            const std::string what = std::string(c.name) + " at depth " + std::to_string(depth);
            EXPECT_EQ(fastOk, walkOk) << what;
            // The reasons are compared on success as well, so neither decoder may leave a text
            // behind for a body it accepts.
            EXPECT_EQ(fastError, walkError) << what;
            // Nested parameters (EPCData, the Impinj values) count against the limit too.
            if (depth < kMaxNestingDepth) {
                EXPECT_EQ(fastOk, c.accepted) << what << ": " << fastError;
            }
            // Past the limit even the empty body must be refused.
            if (depth > kMaxNestingDepth) {
                EXPECT_FALSE(fastOk) << what;
            }
            // A refused body may leave its object partly filled, so values are compared only when
            // both accepted.
            if (!fastOk || !walkOk) continue;
            // Encoding both results compares their fields in one step, without naming each one,
            // and a difference shows as differing bytes.
            Bytes a, b;
            Encoder ea(a), eb(b);
            ea.one(fast);
            eb.one(walked);
            EXPECT_EQ(a, b) << what;
        }
    }
}

// The values land where they belong (the encoders above would agree on a value both read
// into the wrong field).
TEST(LLRPTagReportDecodeTest, AReportOfTheProgramsReadsDecodesToItsValues) {
    CRO_ACCESS_REPORT report;
    // Each read gets its own values, so a mixed-up order shows: the last has antenna 3, RSSI -42,
    // phase 200, peak RSSI -4002 and power 3002.
    for (std::uint16_t i = 0; i < 3; ++i) {
        CTagReportData t;
        EPC96 e{};
        e[11] = static_cast<std::uint8_t>(i);
        t.EPC_96 = e;
        t.AntennaID = static_cast<std::uint16_t>(i + 1);
        t.PeakRSSI = static_cast<std::int8_t>(-40 - i);
        t.FirstSeenTimestampUTC = 1705314600500000ull + i;
        t.ImpinjRFPhaseAngle = CImpinjRFPhaseAngle{static_cast<std::uint16_t>(100 * i)};
        t.ImpinjPeakRSSI = CImpinjPeakRSSI{static_cast<std::int16_t>(-4000 - i)};
        t.ImpinjTxPower = CImpinjTxPower{static_cast<std::uint16_t>(3000 + i)};
        report.TagReportData.push_back(t);
    }
    const Bytes frame = report.encode();
    CRO_ACCESS_REPORT decoded;
    std::string error;
    // The frame starts with the message header, which decodeBody does not take, hence the offset.
    // The assertion stops the test here, since the reads below are indexed.
    ASSERT_TRUE(decoded.decodeBody(frame.data() + kHeaderSize, frame.data() + frame.size(), &error)) << error;
    ASSERT_EQ(decoded.TagReportData.size(), 3u);
    for (std::uint16_t i = 0; i < 3; ++i) {
        const CTagReportData& t = decoded.TagReportData[i];
        // Every optional must be present before it is dereferenced below.
        ASSERT_TRUE(t.EPC_96 && t.AntennaID && t.PeakRSSI && t.FirstSeenTimestampUTC && t.ImpinjRFPhaseAngle &&
                    t.ImpinjPeakRSSI && t.ImpinjTxPower);
        EXPECT_EQ((*t.EPC_96)[11], i);
        EXPECT_EQ(*t.AntennaID, i + 1);
        // Negative values check that the sign survives the trip through unsigned bytes.
        EXPECT_EQ(*t.PeakRSSI, -40 - i);
        EXPECT_EQ(*t.FirstSeenTimestampUTC, 1705314600500000ull + i);
        EXPECT_EQ(t.ImpinjRFPhaseAngle->PhaseAngle, 100 * i);
        EXPECT_EQ(t.ImpinjPeakRSSI->RSSI, -4000 - i);
        EXPECT_EQ(t.ImpinjTxPower->TxPower, 3000 + i);
        // Fields never set must come back absent, not as zero.
        EXPECT_FALSE(t.EPCData || t.ROSpecID || t.LastSeenTimestampUTC);
    }
}

}  // namespace
