// Strict decoding: what is refused, what is skipped, the frame limit, and the log line.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/Logger.h"
#include "llrp/LLRPFrame.h"
#include "tests/llrp/LLRPTestUtil.h"
#include "tests/support/LogRecorder.h"

using namespace LLRP;
using LLRPTest::hex;
using LLRPTest::toHex;

namespace {

// One bad frame. The name becomes part of the test name, so it has to stay unique after its
// punctuation and spaces are replaced.
struct MalformedCase {
    const char* name;
    const char* bytes;
    const char* reason;  // part of the refusal text
};

// From the "version 2" row on, the header length agrees with the bytes given, so the refusal has
// to come from the check that the row is for. The version sits above the message type in the first
// byte: 0x04 >> 2 is 1, 0x08 >> 2 is 2. In "parameter longer than its parent" the frame of 18
// leaves 8 bytes after the header, but the parameter claims 9. In "bit array past its parameter"
// 16 bits need two bytes and one is there. Keep the outer lengths right when adding a row, or an
// earlier check will answer instead.
const MalformedCase kMalformed[] = {
    {"shorter than a header", "04 3E 00 00 00 0A 00 00 04", "shorter than a header"},
    {"header length below the frame", "04 3E 00 00 00 0A 00 00 04 D2 00", "header length 10 but frame of 11"},
    {"header length above the frame", "04 16 00 00 00 0E 00 00 00 02 00 00 00", "header length 14 but frame of 13"},
    {"version 2", "08 3E 00 00 00 0A 00 00 00 01", "unsupported protocol version 2"},
    {"field cut short", "04 16 00 00 00 0D 00 00 00 02 00 00 00", "field runs past"},
    {"status missing in a response", "04 1E 00 00 00 0A 00 00 00 01", "missing LLRPStatus"},
    {"parameter longer than its parent",
     "04 1E 00 00 00 12 00 00 00 01 01 1F 00 09 00 00 00 00", "parameter 287 has length 9"},
    {"parameter length below 4", "04 3D 00 00 00 0E 00 00 00 00 00 F0 00 03", "has length 3"},
    {"truncated parameter header", "04 3D 00 00 00 0D 00 00 00 00 00 F0 00", "truncated parameter header"},
    {"custom parameter shorter than 12",
     "04 3D 00 00 00 18 00 00 00 00 03 FF 00 0B 00 00 65 1A 00 00 00 49 00 00", "shorter than 12"},
    {"unknown TV parameter", "04 3D 00 00 00 12 00 00 00 00 00 F0 00 08 F0 00 00 00",
     "unknown TV parameter 112"},
    {"TV value past its parent", "04 3D 00 00 00 12 00 00 00 00 00 F0 00 06 81 00 82 00",
     "TV parameter 1 runs past"},
    {"TLV with a TV type number", "04 3D 00 00 00 12 00 00 00 00 00 01 00 04 00 00 00 00", "TV type 1"},
    {"text longer than its parameter",
     "04 1E 00 00 00 12 00 00 00 01 01 1F 00 08 00 00 00 05", "vector runs past"},
    {"u16 vector past its parameter",
     "04 14 00 00 00 1A 00 00 00 01 00 B1 00 10 00 00 00 01 00 00 00 B7 00 06 00 02", "vector runs past"},
    {"bit array past its parameter",
     "04 3D 00 00 00 15 00 00 00 00 00 F0 00 0B 00 F1 00 07 00 10 AB", "bit field runs past"},
    {"required sub-parameter missing deep in the tree",
     "04 14 00 00 00 18 00 00 00 01 00 B1 00 0E 00 00 00 01 00 00 00 B2 00 04", "missing ROSpecStartTrigger"},
};

class MalformedFrame : public ::testing::TestWithParam<MalformedCase> {};

// A refusal has three signs that must agree: the result converts to false, it carries no partly
// decoded message, and the error text tells why. The reason is searched as a substring, so the
// decoder may put further context around it.
TEST_P(MalformedFrame, IsRefusedWithAReason) {
    const MalformedCase& c = GetParam();
    DecodeResult d = decodeFrame(hex(c.bytes), false);
    EXPECT_FALSE(d);
    EXPECT_EQ(d.message, nullptr);
    EXPECT_NE(d.error.find(c.reason), std::string::npos) << "error was: " << d.error;
}

INSTANTIATE_TEST_SUITE_P(Llrp, MalformedFrame, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                             // GoogleTest accepts no spaces or punctuation in parameter names, so
                             // "version 2" becomes "version_2". The cast to unsigned char is
                             // needed because isalnum is undefined for negative char values.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(MalformedFrame, EveryTruncationOfAValidReportIsRefused) {
    // Cut a valid frame anywhere and fix the header length to the cut: nothing may be
    // read past the end and every cut inside the body must be refused, not half-decoded.
    const auto full = hex(
        "04 3D 00 00 00 37 00 00 00 00 00 F0 00 2D 8D E2 00 34 12 01 23 45 67 89 AB CD EF 81 00 02 86 C6 "
        "82 00 06 0E F9 7E FE 3B 20 03 FF 00 0E 00 00 65 1A 00 00 00 49 0B B8");
    // Starts one byte past the header, because a bare header is a well-formed report with no tags.
    // The full frame has 55 bytes, so cuts of 11 to 54 are tried: the first three break the
    // parameter's own header, the rest leave less than the 45 bytes it claims.
    for (std::size_t cut = kHeaderSize + 1; cut < full.size(); ++cut) {
        std::vector<uint8_t> frame(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        // Patching the lowest length byte is enough while the frame stays below 256 bytes. Without
        // the patch every cut would be refused for its header length, and the parameter checks
        // would not be reached.
        frame[5] = static_cast<uint8_t>(cut);
        EXPECT_FALSE(decodeFrame(frame, false)) << "cut at " << cut;
    }
}

TEST(MalformedFrame, SelfNestingParameterErrorsStopAtTheDepthLimit) {
    // LLRPStatus > ParameterError > ParameterError > ... forty levels deep.
    const int levels = 40;
    // Built from the innermost level outwards, since each level has to know the size of what it
    // encloses. Every pass wraps the previous result in 8 more bytes, so the outermost
    // ParameterError is 40 x 8 = 320 bytes long.
    std::vector<uint8_t> inner;
    for (int i = 0; i < levels; ++i) {
        std::vector<uint8_t> p = {0x01, 0x21, 0, 0, 0x00, 0xB1, 0x00, 0x64};
        p.insert(p.end(), inner.begin(), inner.end());
        // Lengths go in big-endian, and both bytes matter here: 320 is 01 40. All the lengths are
        // made consistent so that the depth is what gets the frame refused.
        p[2] = static_cast<uint8_t>(p.size() >> 8);
        p[3] = static_cast<uint8_t>(p.size());
        inner = p;
    }
    std::vector<uint8_t> status = {0x01, 0x1F, 0, 0, 0x00, 0x64, 0x00, 0x00};
    status.insert(status.end(), inner.begin(), inner.end());
    status[2] = static_cast<uint8_t>(status.size() >> 8);
    status[3] = static_cast<uint8_t>(status.size());
    std::vector<uint8_t> frame = {0x04, 0x1E, 0, 0, 0, 0, 0, 0, 0, 1};
    frame.insert(frame.end(), status.begin(), status.end());
    // Fills the two low bytes of the four-byte length; the high ones stay zero. The frame is 10 +
    // 8 + 320 = 338 bytes, or 01 52.
    frame[4] = static_cast<uint8_t>(frame.size() >> 8);
    frame[5] = static_cast<uint8_t>(frame.size());

    DecodeResult d = decodeFrame(frame, false);
    EXPECT_FALSE(d);
    EXPECT_NE(d.error.find("nested too deeply"), std::string::npos) << d.error;
}

TEST(MalformedFrame, ShallowParameterErrorChainDecodes) {
    // Counterpart of the depth test: ordinary nesting must still pass. The lengths close from the
    // inside out: FieldError is 8, ParameterError 8 + 8 = 16, LLRPStatus 8 + 16 = 24, the frame 10
    // + 24 = 34 = 0x22. The 0xB1 in ParameterError is the 177 checked below.
    const auto bytes = hex(
        "04 1E 00 00 00 22 00 00 00 01 "
        "01 1F 00 18 00 64 00 00 "
        "01 21 00 10 00 B1 00 65 "
        "01 20 00 08 00 02 00 65");
    DecodeResult d = decodeFrame(bytes);
    ASSERT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CADD_ROSPEC_RESPONSE*>(d.message.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->LLRPStatus.StatusCode, M_ParameterError);
    ASSERT_TRUE(m->LLRPStatus.ParameterError);
    EXPECT_EQ(m->LLRPStatus.ParameterError->ParameterType, 177);
    ASSERT_TRUE(m->LLRPStatus.ParameterError->FieldError);
    EXPECT_EQ(m->LLRPStatus.ParameterError->FieldError->FieldNum, 2);
}

// ---- what is skipped ---------------------------------------------------------------------

struct SkipCase {
    // Serves as the suffix of the test name, so the same uniqueness rule holds as for the
    // malformed frames.
    const char* name;
    const char* bytes;
};

// Every frame is a report of one tag on antenna 2 with something we do not know beside it.
const SkipCase kSkipped[] = {
    {"unknown standard parameter in a tag report",
     "04 3D 00 00 00 24 00 00 00 00 00 F0 00 1A 8D E2 00 34 12 01 23 45 67 89 AB CD EF 81 00 02 "
     "01 6B 00 06 FF BA"},
    {"unknown Impinj subtype in a tag report",
     "04 3D 00 00 00 2C 00 00 00 00 00 F0 00 22 8D E2 00 34 12 01 23 45 67 89 AB CD EF 81 00 02 "
     "03 FF 00 0E 00 00 65 1A 00 00 07 77 12 34"},
    {"other vendor's parameter in a tag report",
     "04 3D 00 00 00 2C 00 00 00 00 00 F0 00 22 8D E2 00 34 12 01 23 45 67 89 AB CD EF 81 00 02 "
     "03 FF 00 0E 00 00 00 01 00 00 00 49 12 34"},
    {"RF survey data beside the tag report",
     "04 3D 00 00 00 22 00 00 00 00 00 F0 00 14 8D E2 00 34 12 01 23 45 67 89 AB CD EF 81 00 02 "
     "00 F2 00 04"},
    {"TV parameters in another order than the layout",
     "04 3D 00 00 00 1E 00 00 00 00 00 F0 00 14 81 00 02 8D E2 00 34 12 01 23 45 67 89 AB CD EF"},
};

class SkippedParameter : public ::testing::TestWithParam<SkipCase> {};

// Skipping has to move on by exactly the length of the unknown parameter and leave the result
// otherwise unchanged. The first and last EPC bytes show that the 12-byte value was taken from the
// right place. The row with another vendor reuses subtype 0x49 under vendor number 1, so vendor
// and subtype have to be matched together.
TEST_P(SkippedParameter, LeavesTheKnownContentIntact) {
    DecodeResult d = decodeFrame(hex(GetParam().bytes));
    ASSERT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CRO_ACCESS_REPORT*>(d.message.get());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->TagReportData.size(), 1u);
    const CTagReportData& t = m->TagReportData[0];
    ASSERT_TRUE(t.EPC_96);
    EXPECT_EQ((*t.EPC_96)[0], 0xE2);
    EXPECT_EQ((*t.EPC_96)[11], 0xEF);
    EXPECT_EQ(t.AntennaID, std::optional<uint16_t>(2));
    EXPECT_FALSE(t.ImpinjTxPower);
    // Content skipped inside a tag report must not turn up in the custom list of the report around
    // it either.
    EXPECT_TRUE(m->Custom.empty());
}

INSTANTIATE_TEST_SUITE_P(Llrp, SkippedParameter, ::testing::ValuesIn(kSkipped),
                         [](const ::testing::TestParamInfo<SkipCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// An unknown type is no error as long as the header holds: 0x2E is type 46, and the single byte
// after the 10-byte header is kept as the body.
TEST(UnknownMessage, StandardTypeIsKeptAsBytes) {
    // GET_SUPPORTED_VERSION of a later LLRP version.
    DecodeResult d = decodeFrame(hex("04 2E 00 00 00 0B 00 00 00 07 AA"));
    ASSERT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CUnknownMessage*>(d.message.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getType(), 46);
    EXPECT_EQ(m->getMessageID(), 7u);
    EXPECT_EQ(m->Body, std::vector<uint8_t>{0xAA});
}

// Type 0x3FF marks a custom message, whose body opens with a four-byte vendor and a one-byte
// subtype. Of the 23 bytes, 10 + 4 + 1 are used up by these, which leaves the 8 bytes of the
// status parameter undecoded in Data.
TEST(UnknownMessage, VendorMessageIsAGenericCustomMessage) {
    // IMPINJ_SAVE_SETTINGS_RESPONSE is not one we use.
    DecodeResult d = decodeFrame(hex("07 FF 00 00 00 17 00 00 00 03 00 00 65 1A 18 01 1F 00 08 00 00 00 00"));
    ASSERT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CCUSTOM_MESSAGE*>(d.message.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->VendorIdentifier, kImpinjVendor);
    EXPECT_EQ(m->MessageSubtype, 24);
    EXPECT_EQ(m->Data.size(), 8u);
}

// Same layout as the generic case, but vendor and subtype 0x16 together select a class of its own,
// and the status is decoded instead of being kept as bytes.
TEST(UnknownMessage, ImpinjEnableExtensionsResponseIsTyped) {
    DecodeResult d = decodeFrame(hex("07 FF 00 00 00 17 00 00 00 01 00 00 65 1A 16 01 1F 00 08 00 00 00 00"));
    ASSERT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CIMPINJ_ENABLE_EXTENSIONS_RESPONSE*>(d.message.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->LLRPStatus.StatusCode, M_Success);
    EXPECT_STREQ(m->getName(), "IMPINJ_ENABLE_EXTENSIONS_RESPONSE");
}

// 13 bytes leave three after the header, one fewer than the vendor number needs. The message can't
// be kept as a generic one either, since there is no vendor to store.
TEST(UnknownMessage, CustomMessageTooShortForItsVendorIsRefused) {
    EXPECT_FALSE(decodeFrame(hex("07 FF 00 00 00 0D 00 00 00 01 00 00 65"), false));
}

// ---- frame size ---------------------------------------------------------------------------

std::vector<uint8_t> reportOf(std::size_t tags) {
    CRO_ACCESS_REPORT report;
    for (std::size_t i = 0; i < tags; ++i) {
        CTagReportData t;
        EPC96 epc{};
        // The index goes big-endian into the last two EPC bytes, so tags stay distinct up to 65536
        // of them. Tag 4999 ends in 13 87.
        epc[10] = static_cast<uint8_t>(i >> 8);
        epc[11] = static_cast<uint8_t>(i);
        t.EPC_96 = epc;
        t.AntennaID = static_cast<uint16_t>(1 + i % 4);
        t.PeakRSSI = -60;
        t.FirstSeenTimestampUTC = 1705314600500000ull + i;
        t.ImpinjRFPhaseAngle = CImpinjRFPhaseAngle{static_cast<uint16_t>(i % 4096)};
        report.TagReportData.push_back(t);
    }
    return report.encode();
}

TEST(FrameSize, ReportFarAbove32KiBIsAccepted) {
    const auto frame = reportOf(5000);
    // Makes sure that the test tests something: should the encoding shrink below 128 KiB, it fails
    // here instead of passing on a small frame. The report can be this large because the message
    // length has 32 bits, while the 16-bit parameter length applies to each tag separately.
    ASSERT_GT(frame.size(), 4u * 32768u);
    DecodeResult d = decodeFrame(frame);
    ASSERT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CRO_ACCESS_REPORT*>(d.message.get());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->TagReportData.size(), 5000u);
    // The last tag is checked because an error in stepping from one tag to the next would add up
    // there. Index 4999 gives antenna 1 + 4999 % 4 = 4 and phase angle 4999 % 4096 = 903.
    EXPECT_EQ(m->TagReportData[4999].AntennaID, std::optional<uint16_t>(4));
    EXPECT_EQ(m->TagReportData[4999].ImpinjRFPhaseAngle->PhaseAngle, 4999 % 4096);
}

TEST(FrameSize, FrameAboveTheLimitIsRefused) {
    std::vector<uint8_t> frame(kMaxFrameSize + 1, 0);
    const auto header = hex("04 3D");
    frame[0] = header[0];
    frame[1] = header[1];
    // Writes the real size big-endian, highest byte first. With a wrong length here the frame
    // could be refused for the mismatch, and the limit would go untested.
    for (int i = 0; i < 4; ++i) frame[2 + i] = static_cast<uint8_t>(frame.size() >> (24 - 8 * i));
    DecodeResult d = decodeFrame(frame, false);
    EXPECT_FALSE(d);
    EXPECT_NE(d.error.find("exceeds the limit"), std::string::npos) << d.error;
}

// ---- encoding limits ------------------------------------------------------------------------

TEST(Encoding, VectorTooLongForItsCountFailsAndLeavesTheOutputAlone) {
    CADD_ROSPEC m;
    CAISpec ai;
    // An LLRP vector is preceded by a 16-bit count, so 65535 is the largest that can be written
    // and 70000 would wrap around to 4464.
    ai.AntennaIDs.assign(70000, 1);
    ai.InventoryParameterSpec.emplace_back();
    m.ROSpec.AISpec.push_back(ai);
    // The marker byte shows that a failed encode neither clears the output nor leaves a
    // half-written frame in it. The overload without arguments has no way to give a reason and
    // returns an empty vector instead, so its callers must check for that.
    std::vector<uint8_t> out = {0x55};
    std::string error;
    EXPECT_FALSE(m.encode(out, &error));
    EXPECT_EQ(out, std::vector<uint8_t>{0x55});
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(m.encode().empty());
}

TEST(Encoding, ParameterLongerThan64KiBFails) {
    CGET_READER_CAPABILITIES_RESPONSE m;
    m.GeneralDeviceCapabilities.emplace();
    // Chosen to pass the count check and fail the next one: 65530 fits into a 16-bit count, but
    // the 4-byte parameter header and the 2-byte count already bring it to 65536, one more than
    // the 16-bit parameter length can hold. The error has to name the parameter concerned.
    m.GeneralDeviceCapabilities->ReaderFirmwareVersion.assign(65530, 'x');
    std::string error;
    std::vector<uint8_t> out;
    EXPECT_FALSE(m.encode(out, &error));
    EXPECT_NE(error.find("GeneralDeviceCapabilities"), std::string::npos) << error;
}

TEST(Encoding, BitArrayKeepsOnlyItsBits) {
    CC1G2Filter filter;
    filter.C1G2TagInventoryMask.TagMask = BitArray{4, {0xFF}};  // one byte, low four bits dropped
    CADD_ROSPEC m;
    m.ROSpec.AISpec.emplace_back();
    m.ROSpec.AISpec[0].InventoryParameterSpec.emplace_back();
    auto& ips = m.ROSpec.AISpec[0].InventoryParameterSpec[0];
    ips.AntennaConfiguration.emplace_back();
    ips.AntennaConfiguration[0].C1G2InventoryCommand.emplace_back();
    ips.AntennaConfiguration[0].C1G2InventoryCommand[0].C1G2Filter.push_back(filter);
    // The mask is judged after a round trip, since the unused bits are cut off on the way and the
    // filter built above still holds 0xFF.
    DecodeResult d = decodeFrame(m.encode());
    ASSERT_TRUE(d) << d.error;
    // A cast to a reference throws std::bad_cast on a wrong type, so no null check is needed;
    // GoogleTest reports the exception as a failure.
    const auto& decoded = dynamic_cast<CADD_ROSPEC&>(*d.message);
    const auto& mask = decoded.ROSpec.AISpec[0]
                           .InventoryParameterSpec[0]
                           .AntennaConfiguration[0]
                           .C1G2InventoryCommand[0]
                           .C1G2Filter[0]
                           .C1G2TagInventoryMask.TagMask;
    // Bits count from the top of the byte: of FF the upper four stay and the rest read back as
    // zero, which gives F0.
    EXPECT_EQ(mask, (BitArray{4, {0xF0}}));
}

// ---- log line -------------------------------------------------------------------------------

TEST(RefusedFrame, IsLoggedAsAWarningWithTheReason) {
    // Has to exist before the decode, or the warning would be gone before anyone listened.
    LogRecorder log;
    EXPECT_FALSE(decodeFrame(hex("04 1E 00 00 00 0A 00 00 00 01")));
    const std::string prefix = "LLRP frame refused: ADD_ROSPEC_RESPONSE (id 1): ";
    ASSERT_TRUE(log.waitFor(prefix, GLOBAL::WARNING, 2000));
    bool withReason = false;
    // Both parts must stand in the same line. Calling rfind with position 0 matches at the start
    // of the text and nowhere else, which makes it a prefix test.
    for (const auto& line : log.all()) {
        withReason |= line.text.rfind(prefix, 0) == 0 && line.text.find("missing LLRPStatus") != std::string::npos;
    }
    EXPECT_TRUE(withReason);
}

}  // namespace

namespace {

// Overload for the reuse test, told apart from the earlier reportOf by its argument count. With
// everyField set, it also fills optional tag fields and a custom parameter on the report itself,
// so that anything left behind in a reused object has somewhere to show.
CRO_ACCESS_REPORT reportOf(int reads, bool everyField, std::uint32_t id) {
    CRO_ACCESS_REPORT report;
    report.setMessageID(id);
    for (int i = 0; i < reads; ++i) {
        CTagReportData t;
        EPC96 e{};
        e[11] = static_cast<std::uint8_t>(i);
        t.EPC_96 = e;
        if (everyField) {
            t.EPCData = CEPCData{};
            t.EPCData->EPC.bitCount = 16;
            t.EPCData->EPC.bytes = {0xAB, static_cast<std::uint8_t>(i)};
            t.AntennaID = 2;
            t.PeakRSSI = -50;
            t.LastSeenTimestampUTC = 1705314600500000ull;
            t.ImpinjTxPower = CImpinjTxPower{3000};
        }
        report.TagReportData.push_back(t);
    }
    if (everyField) report.Custom.push_back(CImpinjPeakRSSI{-4000});
    return report;
}

}  // namespace

// A receiver hands each decoded report back for the next one: nothing of the earlier
// report may show in the next, and the list of reads keeps its storage.
TEST(ReusedReport, DecodesAsAFreshMessageAndKeepsItsListStorage) {
    const std::vector<std::uint8_t> full = reportOf(3, true, 7).encode();
    std::unique_ptr<CRO_ACCESS_REPORT> spare;
    // The spare is still null here, so this decode has to create its own report. It is the fullest
    // of the test: three reads, all the optional fields of reportOf and ID 7.
    DecodeResult first = decodeFrame(full.data(), full.size(), true, spare);
    ASSERT_TRUE(first);
    ASSERT_EQ(first.message->getType(), RO_ACCESS_REPORT);
    // The type was asserted just before, which is what permits the static_cast. release() moves
    // ownership into the spare, so the report has one owner at any time.
    spare.reset(static_cast<CRO_ACCESS_REPORT*>(first.message.release()));
    // Address of the list's buffer, compared later to detect a new allocation. It stays comparable
    // as long as no later report has more than the three reads that the buffer already holds.
    const CTagReportData* storage = spare->TagReportData.data();

    // Fewer reads, none at all, then the original number. The empty report in the middle checks
    // that emptying the list doesn't give its buffer away, because the pass with 3 still expects
    // the old address.
    for (const int reads : {2, 0, 3}) {
        const std::vector<std::uint8_t> plain = reportOf(reads, false, 100u + reads).encode();
        ASSERT_TRUE(spare);
        DecodeResult next = decodeFrame(plain.data(), plain.size(), true, spare);
        ASSERT_TRUE(next) << next.error;
        // A null spare after the call shows that the decoder moved the object out of the caller's
        // pointer, so the caller must hand a report back before the next one can be reused.
        EXPECT_FALSE(spare) << "the spare report is taken";
        EXPECT_EQ(next.message->getMessageID(), 100u + reads);
        // The same frame again: no field, read or custom parameter of the earlier report left.
        EXPECT_EQ(toHex(next.message->encode()), toHex(plain)) << reads << " reads";
        auto* report = static_cast<CRO_ACCESS_REPORT*>(next.message.get());
        EXPECT_EQ(report->TagReportData.size(), static_cast<std::size_t>(reads));
        // With no reads there is no element to point at, so the address is compared just for the
        // other two passes.
        if (reads > 0) {
            EXPECT_EQ(report->TagReportData.data(), storage) << "the list was allocated anew";
        }
        spare.reset(static_cast<CRO_ACCESS_REPORT*>(next.message.release()));
    }

    // Another message leaves the spare alone; a refused report is refused as from a fresh one.
    const std::vector<std::uint8_t> keepalive = CKEEPALIVE().encode();
    // A report is the one kind of message that can use the spare. A keepalive must leave it with
    // the caller, so that it is still there for the next report.
    DecodeResult other = decodeFrame(keepalive.data(), keepalive.size(), true, spare);
    ASSERT_TRUE(other);
    EXPECT_EQ(other.message->getType(), KEEPALIVE);
    ASSERT_TRUE(spare);
    std::vector<std::uint8_t> cut = reportOf(2, true, 9).encode();
    // Removes the last byte and corrects the header to match, so the refusal comes from the body
    // and not from the header length. One length byte is patched, which holds up to 255 bytes; the
    // assertion guards that.
    cut.pop_back();
    cut[5] = static_cast<std::uint8_t>(cut.size());
    ASSERT_LT(cut.size(), 256u);
    const DecodeResult fresh = decodeFrame(cut.data(), cut.size(), false);
    const DecodeResult reused = decodeFrame(cut.data(), cut.size(), false, spare);
    EXPECT_FALSE(fresh);
    EXPECT_FALSE(reused);
    // The same frame is decoded with and without a spare, and the texts must be equal, so reuse
    // may not change what is reported either.
    EXPECT_EQ(reused.error, fresh.error);
}
