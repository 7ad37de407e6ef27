// Frames written byte by byte from the LLRP layouts, compared with what the codec makes of
// the same messages, and decoded back.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "llrp/LLRPFrame.h"
#include "tests/llrp/LLRPTestUtil.h"

using namespace LLRP;
using LLRPTest::hex;
using LLRPTest::toHex;

namespace {

// One message in two forms: a factory that builds it through the codec's types and the hex text of
// its frame. The factory makes a fresh object on each call, because unique_ptr cannot be copied
// out of a shared table.
struct GoldenCase {
    const char* name;
    std::function<std::unique_ptr<CMessage>()> build;
    const char* bytes;
};

// Keeps the concrete type M in the result, so that a table entry can go on setting fields of that
// message. The conversion to CMessage happens when the entry's lambda result passes through
// std::function.
template <typename M>
std::unique_ptr<M> withId(std::unique_ptr<M> m, uint32_t id) {
    m->setMessageID(id);
    return m;
}

std::unique_ptr<CSET_READER_CONFIG> setReaderConfig(uint32_t id) {
    return withId(std::make_unique<CSET_READER_CONFIG>(), id);
}

// Each frame starts with version and type, a four-byte total length and a four-byte message ID.
// For KEEPALIVE, 04 3E is version 1 with type 62, 0A is the bare 10-byte header, and 04 D2 is ID
// 1234. The ROSpec commands add a four-byte ROSpec ID, which makes their length 0E, or 14.
const GoldenCase kControlMessages[] = {
    {"KEEPALIVE", [] { return withId(std::make_unique<CKEEPALIVE>(), 1234); }, "04 3E 00 00 00 0A 00 00 04 D2"},
    {"KEEPALIVE_ACK", [] { return withId(std::make_unique<CKEEPALIVE_ACK>(), 1234); },
     "04 48 00 00 00 0A 00 00 04 D2"},
    {"CLOSE_CONNECTION", [] { return withId(std::make_unique<CCLOSE_CONNECTION>(), 9); },
     "04 0E 00 00 00 0A 00 00 00 09"},
    {"IMPINJ_ENABLE_EXTENSIONS", [] { return withId(std::make_unique<CIMPINJ_ENABLE_EXTENSIONS>(), 1); },
     "07 FF 00 00 00 13 00 00 00 01 00 00 65 1A 15 00 00 00 00"},
    {"ENABLE_ROSPEC", [] { return withId(std::make_unique<CENABLE_ROSPEC>(103), 8); },
     "04 18 00 00 00 0E 00 00 00 08 00 00 00 67"},
    {"START_ROSPEC", [] { return withId(std::make_unique<CSTART_ROSPEC>(105), 2); },
     "04 16 00 00 00 0E 00 00 00 02 00 00 00 69"},
    {"STOP_ROSPEC", [] { return withId(std::make_unique<CSTOP_ROSPEC>(112), 3); },
     "04 17 00 00 00 0E 00 00 00 03 00 00 00 70"},
    {"DISABLE_ROSPEC", [] { return withId(std::make_unique<CDISABLE_ROSPEC>(104), 4); },
     "04 19 00 00 00 0E 00 00 00 04 00 00 00 68"},
    {"DELETE_ROSPEC all", [] { return withId(std::make_unique<CDELETE_ROSPEC>(0), 9); },
     "04 15 00 00 00 0E 00 00 00 09 00 00 00 00"},
    {"DELETE_ACCESSSPEC all", [] { return withId(std::make_unique<CDELETE_ACCESSSPEC>(), 4); },
     "04 29 00 00 00 0E 00 00 00 04 00 00 00 00"},
    {"GET_READER_CAPABILITIES all + Impinj",
     [] {
         auto m = withId(std::make_unique<CGET_READER_CAPABILITIES>(), 7);
         // The vendor parameter takes 16 bytes: type 03 FF, length 00 10, vendor 65 1A (25882),
         // subtype 0x15 and the value 03 E8 (1000). With the header and the one-byte request
         // field, the message is 27 bytes, 0x1B.
         m->Custom.push_back(CImpinjRequestedData{1000});
         return m;
     },
     "04 01 00 00 00 1B 00 00 00 07 00 03 FF 00 10 00 00 65 1A 00 00 00 15 00 00 03 E8"},
    {"GET_READER_CONFIG GPI states",
     [] {
         auto m = withId(std::make_unique<CGET_READER_CONFIG>(), 0);
         // The 09 is the third body byte, behind the two-byte antenna ID. The GPI and GPO port
         // numbers follow, and the fields not set here go out as zero.
         m->RequestedData = 9;
         return m;
     },
     "04 02 00 00 00 11 00 00 00 00 00 00 09 00 00 00 00"},
    {"GET_READER_CONFIG all + Impinj",
     [] {
         auto m = withId(std::make_unique<CGET_READER_CONFIG>(), 5);
         m->Custom.push_back(CImpinjRequestedData{2000});
         return m;
     },
     "04 02 00 00 00 21 00 00 00 05 00 00 00 00 00 00 00 "
     "03 FF 00 10 00 00 65 1A 00 00 00 15 00 00 07 D0"},
    {"SET_READER_CONFIG reset to factory default",
     [] {
         auto m = setReaderConfig(1);
         // A boolean occupies the top bit of its byte, so true is sent as 80. The message is 11
         // bytes long.
         m->ResetToFactoryDefault = true;
         return m;
     },
     "04 03 00 00 00 0B 00 00 00 01 80"},
    {"SET_READER_CONFIG ROSpec events",
     [] {
         auto m = setReaderConfig(2);
         // The notification spec is optional and starts out empty; it must be created before its
         // list can be used.
         m->ReaderEventNotificationSpec.emplace();
         // Lengths nest: the state takes 7 bytes with its four-byte parameter header, the spec
         // around it 4 + 7 = 0x0B, and the message 10 + 1 + 11 = 0x16.
         m->ReaderEventNotificationSpec->EventNotificationState.push_back({ROSpec_Event, true});
         return m;
     },
     "04 03 00 00 00 16 00 00 00 02 00 00 F4 00 0B 00 F5 00 07 00 02 80"},
    {"SET_READER_CONFIG GPI, GPO and debounce",
     [] {
         // Added out of wire order on purpose: the encoding order is fixed by the message.
         auto m = setReaderConfig(6);
         // Added first but encoded last. The wire order is events (00 F4), GPO (00 DB), GPI (00
         // E1), then vendor parameters. The total is 10 + 1 + 11 + 7 + 8 + 18 = 55, or 0x37.
         m->Custom.push_back(CImpinjGPIDebounceConfiguration{1, 80});
         m->GPIPortCurrentState.push_back({1, true, 0});
         m->GPOWriteData.push_back({2, true});
         m->ReaderEventNotificationSpec.emplace();
         m->ReaderEventNotificationSpec->EventNotificationState.push_back({GPI_Event, true});
         return m;
     },
     "04 03 00 00 00 37 00 00 00 06 00 00 F4 00 0B 00 F5 00 07 00 01 80 00 DB 00 07 00 02 80 00 E1 00 08 00 01 80 "
     "00 03 FF 00 12 00 00 65 1A 00 00 00 24 00 01 00 00 00 50"},
    {"SET_READER_CONFIG GPO pulse",
     [] {
         auto m = setReaderConfig(3);
         // The first two values take two bytes each and the last takes four: 00 01, 00 01, 00 00
         // 01 F4. With 12 bytes of vendor parameter header, that is 0x14.
         m->Custom.push_back(CImpinjAdvancedGPOConfiguration{1, 1, 500});
         return m;
     },
     "04 03 00 00 00 1F 00 00 00 03 00 03 FF 00 14 00 00 65 1A 00 00 00 40 00 01 00 01 00 00 01 F4"},
    {"ADD_ROSPEC_RESPONSE with error",
     [] {
         auto m = withId(std::make_unique<CADD_ROSPEC_RESPONSE>(), 42);
         m->LLRPStatus.StatusCode = M_ParameterError;
         // Text goes out as a two-byte count and its bytes, with no terminator: 00 04 62 61 64 21.
         // The error code before it is 00 64, so M_ParameterError is 100.
         m->LLRPStatus.ErrorDescription = "bad!";
         return m;
     },
     "04 1E 00 00 00 16 00 00 00 2A 01 1F 00 0C 00 64 00 04 62 61 64 21"},
};

class ControlMessageGolden : public ::testing::TestWithParam<GoldenCase> {};

// Compares in both directions. The bytes are compared as hex text, so a failure prints the two
// frames readably. The decoder is fed the expected bytes rather than the encoder's output, so that
// an error made alike in both directions cannot cancel out.
TEST_P(ControlMessageGolden, EncodesToTheLayoutAndDecodesBack) {
    const GoldenCase& c = GetParam();
    const std::vector<uint8_t> expected = hex(c.bytes);
    std::unique_ptr<CMessage> built = c.build();
    EXPECT_EQ(toHex(built->encode()), toHex(expected));

    DecodeResult decoded = decodeFrame(expected);
    ASSERT_TRUE(decoded) << decoded.error;
    EXPECT_EQ(decoded.message->getType(), built->getType());
    EXPECT_STREQ(decoded.message->getName(), built->getName());
    EXPECT_EQ(decoded.message->getMessageID(), built->getMessageID());
    // Dereferencing makes typeid report the dynamic class, so a decoder that returned some other
    // class with the same type number and name would still fail.
    EXPECT_EQ(typeid(*decoded.message), typeid(*built));
    // Stands in for a comparison field by field: a value that the decoder dropped or altered would
    // change these bytes.
    EXPECT_EQ(toHex(decoded.message->encode()), toHex(expected));
}

INSTANTIATE_TEST_SUITE_P(Llrp, ControlMessageGolden, ::testing::ValuesIn(kControlMessages),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, and names must differ within the suite. "DELETE_ROSPEC all"
                             // becomes "DELETE_ROSPEC_all", so two table names must not differ
                             // merely in punctuation.
                             std::string n = info.param.name;
                             // The cast to unsigned char matters because isalnum is undefined for
                             // negative char values.
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// ---- ADD_ROSPEC ------------------------------------------------------------------------

const char* kAddROSpec =
    "04 14 00 00 01 08 00 00 00 2A "
    "00 B1 00 FE 00 00 00 70 00 00 "
    "00 B2 00 12 "
    "00 B3 00 05 01 "
    "00 B6 00 09 00 00 00 00 00 "
    "00 B7 00 AB 00 01 00 01 "
    "00 B8 00 09 00 00 00 00 00 "
    "00 BA 00 9A 00 01 01 "
    "00 DE 00 93 00 01 "
    "00 DF 00 06 00 01 "
    "00 E0 00 0A 00 00 00 01 00 49 "
    "01 4A 00 7D 00 "
    "01 4B 00 15 40 "
    "01 4C 00 0B 40 00 20 00 0C AB C0 "
    "01 4E 00 05 00 "
    "01 4F 00 08 00 01 00 00 "
    "01 50 00 0B 00 00 20 00 00 00 00 "
    "03 FF 00 0D 00 00 65 1A 00 00 06 12 00 "
    "03 FF 00 0D 00 00 65 1A 00 00 00 45 00 "
    "03 FF 00 12 00 00 65 1A 00 00 00 1C 00 00 00 00 00 00 "
    "03 FF 00 0E 00 00 65 1A 00 00 00 17 00 01 "
    "03 FF 00 16 00 00 65 1A 00 00 00 1A 00 02 00 00 00 02 00 01 00 04 "
    "03 FF 00 10 00 00 65 1A 00 00 00 3B 00 00 00 00 "
    "00 ED 00 27 02 00 01 "
    "00 EE 00 06 16 00 "
    "03 FF 00 1A 00 00 65 1A 00 00 00 32 "
    "03 FF 00 0E 00 00 65 1A 00 00 00 34 00 01";

// Builds the message that kAddROSpec spells out. The nested parts are assembled in local variables
// and copied into their parents, so a part must be complete before it is pushed; a later change to
// the local would not reach the message. The ROSpec itself is filled in place through the
// reference r. Its length is 4 + 6 + 18 + 171 + 16 + 39 = 254 (0xFE), and the message adds 10 for
// 0x108.
CADD_ROSPEC buildAddROSpec() {
    CADD_ROSPEC m;
    m.setMessageID(42);
    CROSpec& r = m.ROSpec;
    // 112 is sent as 00 00 00 70. The two zero bytes after it, priority and current state, come
    // from fields left at their defaults.
    r.ROSpecID = 112;
    r.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType = StartTrigger_Immediate;
    r.ROBoundarySpec.ROSpecStopTrigger.ROSpecStopTriggerType = StopTrigger_Null;

    CAISpec ai;
    // The list is preceded by its element count on the wire, hence 00 01 00 01. The stop trigger
    // of the AISpec is not set here, yet it is encoded with default values as 00 B8 00 09 and five
    // zero bytes.
    ai.AntennaIDs = {1};
    CInventoryParameterSpec ips;
    ips.InventoryParameterSpecID = 1;
    ips.ProtocolID = 1;
    CAntennaConfiguration ac;
    ac.AntennaID = 1;
    ac.RFReceiver = CRFReceiver{1};
    // Hop table 0, channel index 1 and power 73, sent as 00 00 00 01 00 49. The power is an index
    // into the reader's power table, not a level in dBm.
    ac.RFTransmitter = CRFTransmitter{0, 1, 73};
    CC1G2InventoryCommand cmd;
    CC1G2Filter filter;
    // T and MB are two-bit fields at the top of their bytes, so a value of 1 appears as 40 in both
    // places.
    filter.T = 1;
    filter.C1G2TagInventoryMask.MB = 1;
    filter.C1G2TagInventoryMask.Pointer = 32;
    // 12 bits need two bytes, and the unused low four bits are sent as zero: AB CF becomes AB C0.
    filter.C1G2TagInventoryMask.TagMask = BitArray{12, {0xAB, 0xCF}};  // low nibble must not be sent
    filter.C1G2TagInventoryStateUnawareFilterAction = CC1G2TagInventoryStateUnawareFilterAction{0};
    cmd.C1G2Filter.push_back(filter);
    cmd.C1G2RFControl = CC1G2RFControl{1, 0};
    cmd.C1G2SingulationControl.emplace();
    // Only the population is set. The session byte before it and the four-byte transit time after
    // it stay zero: 00, 00 20, 00 00 00 00.
    cmd.C1G2SingulationControl->TagPopulation = 32;
    // The vendor parameters go out in the order they are pushed, so swapping these lines would
    // break the byte comparison.
    cmd.Custom.push_back(CImpinjIntelligentAntennaManagement{false});
    cmd.Custom.push_back(CImpinjInventoryConfiguration{});
    cmd.Custom.push_back(CImpinjLowDutyCycle{});
    cmd.Custom.push_back(CImpinjInventorySearchMode{1});
    // Sent as mode 00 02, two reserved bytes, the count 00 02, then channels 00 01 and 00 04. The
    // count is taken from the list, which makes the parameter 12 + 10 = 22 bytes (0x16).
    cmd.Custom.push_back(CImpinjFixedFrequencyList{2, {1, 4}});
    ac.C1G2InventoryCommand.push_back(cmd);
    ips.AntennaConfiguration.push_back(ac);
    ai.InventoryParameterSpec.push_back(ips);
    r.AISpec.push_back(ai);
    // Belongs to the ROSpec itself, not to the inventory command. On the wire it sits between the
    // AISpec and the report spec.
    r.Custom.push_back(CImpinjLoopSpec{0});

    CROReportSpec report;
    report.ROReportTrigger = 2;
    report.N = 1;
    // The selector flags fill 16 bits from the top. Antenna ID is 0x1000, peak RSSI 0x0400 and
    // first-seen time 0x0200, together 16 00.
    report.TagReportContentSelector.EnableAntennaID = true;
    report.TagReportContentSelector.EnablePeakRSSI = true;
    report.TagReportContentSelector.EnableFirstSeenTimestamp = true;
    CImpinjTagReportContentSelector impinjSelector;
    // Creating the optional is what puts the phase angle request on the wire. It nests inside the
    // selector as a vendor parameter of its own: 12 + 14 = 26 bytes (0x1A).
    impinjSelector.ImpinjEnableRFPhaseAngle.emplace();
    impinjSelector.ImpinjEnableRFPhaseAngle->Mode = 1;
    report.Custom.push_back(impinjSelector);
    r.ROReportSpec = report;
    return m;
}

TEST(AddROSpecGolden, CompleteTreeEncodesToTheLayout) {
    EXPECT_EQ(toHex(buildAddROSpec().encode()), toHex(hex(kAddROSpec)));
}

TEST(AddROSpecGolden, DecodesEveryLevelOfTheTree) {
    DecodeResult d = decodeFrame(hex(kAddROSpec));
    ASSERT_TRUE(d) << d.error;
    // The cast also proves that the decoder chose the right class. The pointer and the references
    // taken from it point into d, so d has to stay alive until the end of the test.
    auto* m = dynamic_cast<CADD_ROSPEC*>(d.message.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getMessageID(), 42u);
    const CROSpec& r = m->ROSpec;
    EXPECT_EQ(r.ROSpecID, 112u);
    EXPECT_EQ(r.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType, StartTrigger_Immediate);
    ASSERT_EQ(r.AISpec.size(), 1u);
    EXPECT_EQ(r.AISpec[0].AntennaIDs, std::vector<uint16_t>{1});
    ASSERT_EQ(r.AISpec[0].InventoryParameterSpec.size(), 1u);
    const CAntennaConfiguration& ac = r.AISpec[0].InventoryParameterSpec[0].AntennaConfiguration.at(0);
    EXPECT_EQ(ac.RFTransmitter->TransmitPower, 73);
    const CC1G2InventoryCommand& cmd = ac.C1G2InventoryCommand.at(0);
    const CC1G2TagInventoryMask& mask = cmd.C1G2Filter.at(0).C1G2TagInventoryMask;
    EXPECT_EQ(mask.MB, 1);
    EXPECT_EQ(mask.Pointer, 32);
    // C0, not the CF given to the builder: the encoder had already cleared the four bits beyond
    // the 12-bit mask.
    EXPECT_EQ(mask.TagMask, (BitArray{12, {0xAB, 0xC0}}));
    EXPECT_EQ(cmd.C1G2SingulationControl->TagPopulation, 32);
    // The custom list keeps the order of the wire.
    ASSERT_EQ(cmd.Custom.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<CImpinjIntelligentAntennaManagement>(cmd.Custom[0]));
    EXPECT_TRUE(std::holds_alternative<CImpinjFixedFrequencyList>(cmd.Custom[4]));
    // findCustom selects by type, so the position in the list does not matter here.
    EXPECT_EQ(findCustom<CImpinjFixedFrequencyList>(cmd.Custom)->ChannelList, (std::vector<uint16_t>{1, 4}));
    EXPECT_EQ(findCustom<CImpinjInventorySearchMode>(cmd.Custom)->InventorySearchMode, 1);
    ASSERT_NE(findCustom<CImpinjLoopSpec>(r.Custom), nullptr);
    ASSERT_TRUE(r.ROReportSpec);
    EXPECT_EQ(r.ROReportSpec->N, 1);
    EXPECT_TRUE(r.ROReportSpec->TagReportContentSelector.EnableFirstSeenTimestamp);
    // Its flag, 0x0100, is next to the first-seen flag, so reading the bits one place off would
    // show up here.
    EXPECT_FALSE(r.ROReportSpec->TagReportContentSelector.EnableLastSeenTimestamp);
    const auto* sel = findCustom<CImpinjTagReportContentSelector>(r.ROReportSpec->Custom);
    ASSERT_NE(sel, nullptr);
    ASSERT_TRUE(sel->ImpinjEnableRFPhaseAngle);
    EXPECT_EQ(sel->ImpinjEnableRFPhaseAngle->Mode, 1);
    EXPECT_FALSE(sel->ImpinjEnableTxPower);
}

// ---- GET_READER_CAPABILITIES_RESPONSE ------------------------------------------------------

// Model 2001052, four antennas, fixed-frequency region, one RF mode, Impinj version with two
// hubs. It also carries a parameter of a later LLRP version inside GeneralDeviceCapabilities
// and an Impinj parameter we do not use; both must be skipped.
const char* kCapabilities =
    "04 0B 00 00 01 5A 00 00 00 05 "
    "01 1F 00 08 00 00 00 00 "
    "00 89 00 42 00 04 40 00 00 00 65 1A 00 1E 88 9C 00 09 35 2E 36 2E 32 2E 32 34 30 "
    "00 8B 00 08 00 01 00 00 "
    "00 8B 00 08 00 02 00 0A "
    "01 6B 00 06 FF BA "
    "00 8D 00 08 00 04 00 02 "
    "00 8C 00 09 00 01 00 01 01 "
    "00 8E 00 1C 48 01 00 00 00 00 00 01 00 00 00 20 00 00 00 01 00 00 05 E4 00 00 00 08 "
    "00 8F 00 5B 01 14 00 02 "
    "00 90 00 53 "
    "00 91 00 08 00 01 03 E8 "
    "00 91 00 08 00 02 04 01 "
    "00 92 00 1B 00 "
    "00 94 00 16 00 04 00 0D 35 A4 00 0D 37 FC 00 0D 3A 54 00 0D 3C AC "
    "01 48 00 24 "
    "01 49 00 20 00 00 00 01 80 02 00 02 00 00 FA 00 00 00 05 DC 00 00 18 6A 00 00 61 A8 00 00 00 00 "
    "01 47 00 07 C0 00 04 "
    "03 FF 00 12 00 00 65 1A 00 00 00 1E 00 01 00 0D 35 A4 "
    "03 FF 00 76 00 00 65 1A 00 00 00 1D "
    "00 04 54 52 2D 34 00 08 33 37 30 32 30 31 32 33 00 09 35 2E 36 2E 32 2E 32 34 30 "
    "00 09 35 2E 36 2E 32 2E 32 34 31 00 03 31 2E 30 00 01 32 "
    "03 FF 00 3C 00 00 65 1A 00 00 06 01 "
    "03 FF 00 18 00 00 65 1A 00 00 05 F0 00 02 48 31 00 03 31 2E 30 00 01 41 "
    "03 FF 00 18 00 00 65 1A 00 00 05 F0 00 02 48 32 00 03 31 2E 31 00 01 42";

// Walks through the decoded tree in the order of the bytes. Optional parts are asserted before
// they are dereferenced, so a missing one ends the test with a clear failure.
TEST(CapabilitiesGolden, DecodesTablesFlagsAndImpinjVersion) {
    DecodeResult d = decodeFrame(hex(kCapabilities));
    ASSERT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CGET_READER_CAPABILITIES_RESPONSE*>(d.message.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->LLRPStatus.StatusCode, M_Success);

    ASSERT_TRUE(m->GeneralDeviceCapabilities);
    const auto& g = *m->GeneralDeviceCapabilities;
    EXPECT_EQ(g.MaxNumberOfAntennaSupported, 4);
    // The flag word is 40 00: the first bit, for antenna properties, is clear and the second, for
    // the UTC clock, is set.
    EXPECT_FALSE(g.CanSetAntennaProperties);
    EXPECT_TRUE(g.HasUTCClockCapability);
    EXPECT_EQ(g.DeviceManufacturerName, 25882u);
    // 00 1E 88 9C is 2001052; the manufacturer before it is 00 00 65 1A, the same number that
    // marks vendor parameters.
    EXPECT_EQ(g.ModelName, 2001052u);
    EXPECT_EQ(g.ReaderFirmwareVersion, "5.6.2.240");
    ASSERT_EQ(g.ReceiveSensitivityTableEntry.size(), 2u);
    EXPECT_EQ(g.ReceiveSensitivityTableEntry[1].Index, 2);
    EXPECT_EQ(g.ReceiveSensitivityTableEntry[1].ReceiveSensitivityValue, 10);
    // These capabilities come directly after the unknown parameter 01 6B 00 06 FF BA. They are
    // found only if the decoder steps over it by its length of 6.
    ASSERT_TRUE(g.GPIOCapabilities);
    EXPECT_EQ(g.GPIOCapabilities->NumGPIs, 4);
    EXPECT_EQ(g.GPIOCapabilities->NumGPOs, 2);
    ASSERT_EQ(g.PerAntennaAirProtocol.size(), 1u);
    EXPECT_EQ(g.PerAntennaAirProtocol[0].ProtocolID, std::vector<uint8_t>{1});

    ASSERT_TRUE(m->LLRPCapabilities);
    const auto& l = *m->LLRPCapabilities;
    // The flag byte is 48, binary 0100 1000. Bits two and five from the top are set: buffer fill
    // warning, and event and report holding.
    EXPECT_FALSE(l.CanDoRFSurvey);
    EXPECT_TRUE(l.CanReportBufferFillWarning);
    EXPECT_FALSE(l.CanDoTagInventoryStateAwareSingulation);
    EXPECT_TRUE(l.SupportsEventAndReportHolding);
    EXPECT_EQ(l.MaxNumPriorityLevelsSupported, 1);
    EXPECT_EQ(l.MaxNumSpecsPerROSpec, 32u);
    // 00 00 05 E4 is 1508. The ROSpec and inventory spec limits among these four-byte counts are
    // not checked.
    EXPECT_EQ(l.MaxNumAccessSpecs, 1508u);
    EXPECT_EQ(l.MaxNumOpSpecsPerAccessSpec, 8u);

    ASSERT_TRUE(m->RegulatoryCapabilities);
    const auto& reg = *m->RegulatoryCapabilities;
    EXPECT_EQ(reg.CountryCode, 276);
    EXPECT_EQ(reg.CommunicationsStandard, 2);
    ASSERT_TRUE(reg.UHFBandCapabilities);
    const auto& uhf = *reg.UHFBandCapabilities;
    ASSERT_EQ(uhf.TransmitPowerLevelTableEntry.size(), 2u);
    // 04 01 is 1025. The table holds hundredths of a dBm, so this entry means 10.25 dBm and the
    // first one 10.00 dBm.
    EXPECT_EQ(uhf.TransmitPowerLevelTableEntry[1].TransmitPowerValue, 1025);
    ASSERT_TRUE(uhf.FrequencyInformation);
    EXPECT_FALSE(uhf.FrequencyInformation->Hopping);
    ASSERT_TRUE(uhf.FrequencyInformation->FixedFrequencyTable);
    // A count of 4 precedes the values, which are in kHz: 00 0D 35 A4 is 865700, or 865.7 MHz.
    EXPECT_EQ(uhf.FrequencyInformation->FixedFrequencyTable->Frequency,
              (std::vector<uint32_t>{865700, 866300, 866900, 867500}));
    ASSERT_EQ(uhf.C1G2UHFRFModeTable.size(), 1u);
    const auto& mode = uhf.C1G2UHFRFModeTable[0].C1G2UHFRFModeTableEntry.at(0);
    EXPECT_EQ(mode.ModeIdentifier, 1u);
    // The byte 80 holds two flags: the top bit is the divide ratio, the next one the conformance
    // flag.
    EXPECT_TRUE(mode.DRValue);
    EXPECT_FALSE(mode.EPCHAGTCConformance);
    EXPECT_EQ(mode.MValue, 2);
    EXPECT_EQ(mode.SpectralMaskIndicator, 2);
    // 00 00 FA 00 is 64000. The Tari values further down are in nanoseconds, so 6250 to 25000
    // means 6.25 to 25 microseconds.
    EXPECT_EQ(mode.BDRValue, 64000u);
    EXPECT_EQ(mode.PIEValue, 1500u);
    EXPECT_EQ(mode.MinTariValue, 6250u);
    EXPECT_EQ(mode.MaxTariValue, 25000u);

    ASSERT_TRUE(m->C1G2LLRPCapabilities);
    EXPECT_TRUE(m->C1G2LLRPCapabilities->CanSupportBlockErase);
    EXPECT_TRUE(m->C1G2LLRPCapabilities->CanSupportBlockWrite);
    EXPECT_EQ(m->C1G2LLRPCapabilities->MaxNumSelectFiltersPerQuery, 4);

    ASSERT_EQ(m->Custom.size(), 1u);  // the unused Impinj parameter was skipped
    const auto* v = findCustom<CImpinjDetailedVersion>(m->Custom);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ModelName, "TR-4");
    EXPECT_EQ(v->SerialNumber, "37020123");
    // Software and firmware version differ in the last digit only, so that exchanging the two
    // fields would be noticed.
    EXPECT_EQ(v->SoftwareVersion, "5.6.2.240");
    EXPECT_EQ(v->FirmwareVersion, "5.6.2.241");
    EXPECT_EQ(v->FPGAVersion, "1.0");
    EXPECT_EQ(v->PCBAVersion, "2");
    ASSERT_TRUE(v->ImpinjHubVersions);
    // Three levels of vendor parameters: the version holds the hub list, which holds one entry per
    // hub. The list is 12 + 24 + 24 = 60 bytes (0x3C).
    ASSERT_EQ(v->ImpinjHubVersions->ImpinjArrayVersion.size(), 2u);
    EXPECT_EQ(v->ImpinjHubVersions->ImpinjArrayVersion[1].SerialNumber, "H2");
    EXPECT_EQ(v->ImpinjHubVersions->ImpinjArrayVersion[1].FirmwareVersion, "1.1");
    EXPECT_EQ(v->ImpinjHubVersions->ImpinjArrayVersion[1].PCBAVersion, "B");
}

// ---- READER_EVENT_NOTIFICATION -------------------------------------------------------------

TEST(ReaderEventGolden, ConnectionAttemptSuccess) {
    const auto bytes = hex(
        "04 3F 00 00 00 20 00 00 00 00 00 F6 00 16 00 80 00 0C 00 06 0E F9 7E FE 3B 20 01 00 00 06 00 00");
    DecodeResult d = decodeFrame(bytes);
    ASSERT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CREADER_EVENT_NOTIFICATION*>(d.message.get());
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->ReaderEventNotificationData);
    const auto& data = *m->ReaderEventNotificationData;
    ASSERT_TRUE(data.UTCTimestamp);
    // The time is an eight-byte count of microseconds since 1970, 00 06 0E F9 7E FE 3B 20 in these
    // notifications.
    EXPECT_EQ(data.UTCTimestamp->Microseconds, 1705314600500000ull);
    ASSERT_TRUE(data.ConnectionAttemptEvent);
    EXPECT_EQ(data.ConnectionAttemptEvent->Status, ConnectionAttempt_Success);
    // An event absent from the frame must leave its optional empty; this is how a receiver tells
    // which event occurred.
    EXPECT_FALSE(data.GPIEvent);

    // No message ID is set, and the expected frame carries ID 0, so the default has to be zero.
    CREADER_EVENT_NOTIFICATION built;
    built.ReaderEventNotificationData.emplace();
    built.ReaderEventNotificationData->UTCTimestamp = CUTCTimestamp{1705314600500000ull};
    built.ReaderEventNotificationData->ConnectionAttemptEvent = CConnectionAttemptEvent{0};
    EXPECT_EQ(toHex(built.encode()), toHex(bytes));
}

TEST(ReaderEventGolden, GPIEventHigh) {
    const auto bytes = hex(
        "04 3F 00 00 00 21 00 00 00 00 00 F6 00 17 00 80 00 0C 00 06 0E F9 7E FE 3B 20 00 F8 00 07 00 03 80");
    DecodeResult d = decodeFrame(bytes);
    ASSERT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CREADER_EVENT_NOTIFICATION*>(d.message.get());
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->ReaderEventNotificationData);
    ASSERT_TRUE(m->ReaderEventNotificationData->GPIEvent);
    // The event body is 00 03 80: port 3 in two bytes, then the level in the top bit, set for
    // high.
    EXPECT_EQ(m->ReaderEventNotificationData->GPIEvent->GPIPortNumber, 3);
    EXPECT_TRUE(m->ReaderEventNotificationData->GPIEvent->GPIEvent);
    EXPECT_FALSE(m->ReaderEventNotificationData->ConnectionAttemptEvent);

    CREADER_EVENT_NOTIFICATION built;
    built.ReaderEventNotificationData.emplace();
    built.ReaderEventNotificationData->UTCTimestamp = CUTCTimestamp{1705314600500000ull};
    built.ReaderEventNotificationData->GPIEvent = CGPIEvent{3, true};
    EXPECT_EQ(toHex(built.encode()), toHex(bytes));
}

TEST(ReaderEventGolden, EndOfROSpec) {
    const auto bytes = hex(
        "04 3F 00 00 00 27 00 00 00 00 00 F6 00 1D 00 80 00 0C 00 06 0E F9 7E FE 3B 20 "
        "00 F9 00 0D 01 00 00 00 67 00 00 00 00");
    DecodeResult d = decodeFrame(bytes);
    ASSERT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CREADER_EVENT_NOTIFICATION*>(d.message.get());
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->ReaderEventNotificationData);
    ASSERT_TRUE(m->ReaderEventNotificationData->ROSpecEvent);
    EXPECT_EQ(m->ReaderEventNotificationData->ROSpecEvent->EventType, End_Of_ROSpec);
    EXPECT_EQ(m->ReaderEventNotificationData->ROSpecEvent->ROSpecID, 103u);

    CREADER_EVENT_NOTIFICATION built;
    built.ReaderEventNotificationData.emplace();
    built.ReaderEventNotificationData->UTCTimestamp = CUTCTimestamp{1705314600500000ull};
    // The last value is the ID of a preempting ROSpec, 0 as there is none. The body is 01, 00 00
    // 00 67, 00 00 00 00, which gives 4 + 9 = 13 bytes (0x0D).
    built.ReaderEventNotificationData->ROSpecEvent = CROSpecEvent{End_Of_ROSpec, 103, 0};
    EXPECT_EQ(toHex(built.encode()), toHex(bytes));
}

// ---- GET_READER_CONFIG_RESPONSE ----------------------------------------------------------

TEST(ReaderConfigGolden, AntennasGpiStatesRegionAndHubs) {
    // Antennas 1 and 3 connected, GPI 1 high and 2 low, sub-region 7, two hubs, and the
    // Impinj reader temperature, which we do not use and skip.
    const auto bytes = hex(
        "04 0C 00 00 00 86 00 00 00 06 "
        "01 1F 00 08 00 00 00 00 "
        "00 DD 00 09 80 00 01 02 58 00 DD 00 09 00 00 02 02 58 00 DD 00 09 80 00 03 02 58 "
        "00 E1 00 08 00 01 80 01 00 E1 00 08 00 02 80 00 "
        "00 DC 00 09 01 00 00 13 88 "
        "03 FF 00 0E 00 00 65 1A 00 00 00 16 00 07 "
        "03 FF 00 12 00 00 65 1A 00 00 06 02 00 01 00 02 00 00 "
        "03 FF 00 12 00 00 65 1A 00 00 06 02 00 02 00 01 00 08 "
        "03 FF 00 0E 00 00 65 1A 00 00 00 25 00 29");
    DecodeResult d = decodeFrame(bytes);
    ASSERT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CGET_READER_CONFIG_RESPONSE*>(d.message.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getMessageID(), 6u);
    ASSERT_EQ(m->AntennaProperties.size(), 3u);
    // The connected flag comes before the antenna ID: 80 00 01 is antenna 1 connected, 00 00 02 is
    // antenna 2 not connected. 02 58 is the gain, 600.
    EXPECT_TRUE(m->AntennaProperties[0].AntennaConnected);
    EXPECT_FALSE(m->AntennaProperties[1].AntennaConnected);
    EXPECT_TRUE(m->AntennaProperties[2].AntennaConnected);
    EXPECT_EQ(m->AntennaProperties[2].AntennaID, 3);
    EXPECT_EQ(m->AntennaProperties[2].AntennaGain, 600);
    ASSERT_EQ(m->GPIPortCurrentState.size(), 2u);
    EXPECT_EQ(m->GPIPortCurrentState[0].State, 1);
    // Config and state are separate bytes: 80 00 for port 2 means enabled but low, so a low input
    // must not be mistaken for a disabled one.
    EXPECT_TRUE(m->GPIPortCurrentState[1].Config);
    EXPECT_EQ(m->GPIPortCurrentState[1].State, 0);
    ASSERT_TRUE(m->KeepaliveSpec);
    EXPECT_EQ(m->KeepaliveSpec->PeriodicTriggerValue, 5000u);
    // The frame has four vendor parameters; the region and two hubs remain once the temperature is
    // dropped.
    ASSERT_EQ(m->Custom.size(), 3u);
    EXPECT_EQ(findCustom<CImpinjSubRegulatoryRegion>(m->Custom)->RegulatoryRegion, 7);
    // findCustom yields a single match, so reading repeated parameters needs allCustom, which
    // returns the hubs here in wire order.
    auto hubs = allCustom<CImpinjHubConfiguration>(m->Custom);
    ASSERT_EQ(hubs.size(), 2u);
    EXPECT_EQ(hubs[0]->HubID, 1);
    EXPECT_EQ(hubs[0]->Connected, 2);
    EXPECT_EQ(hubs[1]->HubID, 2);
    // The second hub ends in 00 01 00 08, connected 1 and fault 8; unequal values reveal swapped
    // fields.
    EXPECT_EQ(hubs[1]->Fault, 8);
}

// ---- RO_ACCESS_REPORT ----------------------------------------------------------------------

const char* kReportEpc96 =
    "04 3D 00 00 00 29 00 00 00 00 00 F0 00 1F 8D E2 00 34 12 01 23 45 67 89 AB CD EF 81 00 02 86 C6 "
    "82 00 06 0E F9 7E FE 3B 20";

// The report above with a 14-byte transmit power parameter added. Both enclosing lengths grow by
// 14: 0x29 to 0x37 for the message and 0x1F to 0x2D for the tag data.
const char* kReportEpc96TxPower =
    "04 3D 00 00 00 37 00 00 00 00 00 F0 00 2D 8D E2 00 34 12 01 23 45 67 89 AB CD EF 81 00 02 86 C6 "
    "82 00 06 0E F9 7E FE 3B 20 03 FF 00 0E 00 00 65 1A 00 00 00 49 0B B8";

// A 128-bit EPC in EPCData, with the Impinj phase angle, peak RSSI and transmit power.
const char* kReportLongEpc =
    "04 3D 00 00 00 5C 00 00 00 00 "
    "00 F0 00 52 "
    "00 F1 00 16 00 80 30 08 33 B2 DD D9 01 40 00 00 00 01 DE AD BE EF "
    "81 00 03 86 C0 82 00 06 0E F9 7E FE 3B 20 "
    "03 FF 00 0E 00 00 65 1A 00 00 00 38 04 00 "
    "03 FF 00 0E 00 00 65 1A 00 00 00 39 E7 32 "
    "03 FF 00 0E 00 00 65 1A 00 00 00 49 0B B8";

// Returns a copy, because the decoded message is destroyed together with d. The checks are EXPECT,
// since ASSERT cannot be used in a function that returns a value. After a failed decode the report
// is empty, and the size check in the caller ends the test.
CRO_ACCESS_REPORT decodeReport(const char* bytes) {
    DecodeResult d = decodeFrame(hex(bytes));
    EXPECT_TRUE(d) << d.error;
    auto* m = dynamic_cast<CRO_ACCESS_REPORT*>(d.message.get());
    EXPECT_NE(m, nullptr);
    return m ? *m : CRO_ACCESS_REPORT{};
}

TEST(ReportGolden, Epc96WithAntennaRssiAndFirstSeen) {
    CRO_ACCESS_REPORT r = decodeReport(kReportEpc96);
    ASSERT_EQ(r.TagReportData.size(), 1u);
    const CTagReportData& t = r.TagReportData[0];
    ASSERT_TRUE(t.EPC_96);
    // The short fields have no length: 8D is the marker bit 0x80 plus type 13, and 12 EPC bytes
    // follow. The decoder must know the size of each such type.
    EXPECT_EQ(*t.EPC_96, (EPC96{0xE2, 0x00, 0x34, 0x12, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
    EXPECT_FALSE(t.EPCData);
    EXPECT_EQ(t.AntennaID, std::optional<uint16_t>(2));
    // RSSI is a signed byte: C6 is 198, and 198 - 256 = -58. Comparing with an optional also makes
    // a missing field fail without dereferencing it.
    EXPECT_EQ(t.PeakRSSI, std::optional<int8_t>(-58));
    EXPECT_EQ(t.FirstSeenTimestampUTC, std::optional<uint64_t>(1705314600500000ull));
    EXPECT_FALSE(t.LastSeenTimestampUTC);
    EXPECT_FALSE(t.ImpinjTxPower);
    EXPECT_FALSE(t.ImpinjRFPhaseAngle);

    CRO_ACCESS_REPORT built;
    CTagReportData b;
    b.EPC_96 = t.EPC_96;
    b.AntennaID = 2;
    b.PeakRSSI = -58;
    b.FirstSeenTimestampUTC = 1705314600500000ull;
    built.TagReportData.push_back(b);
    EXPECT_EQ(toHex(built.encode()), toHex(hex(kReportEpc96)));
    // Extends the report that was just encoded, so the second encode has to work out its lengths
    // afresh.
    built.TagReportData[0].ImpinjTxPower = CImpinjTxPower{3000};
    EXPECT_EQ(toHex(built.encode()), toHex(hex(kReportEpc96TxPower)));
}

TEST(ReportGolden, Epc96WithImpinjTxPower) {
    CRO_ACCESS_REPORT r = decodeReport(kReportEpc96TxPower);
    ASSERT_EQ(r.TagReportData.size(), 1u);
    ASSERT_TRUE(r.TagReportData[0].ImpinjTxPower);
    EXPECT_EQ(r.TagReportData[0].ImpinjTxPower->TxPower, 3000);
    EXPECT_EQ(r.TagReportData[0].AntennaID, std::optional<uint16_t>(2));
}

TEST(ReportGolden, LongEpcWithImpinjPhasePeakRssiAndPower) {
    CRO_ACCESS_REPORT r = decodeReport(kReportLongEpc);
    ASSERT_EQ(r.TagReportData.size(), 1u);
    const CTagReportData& t = r.TagReportData[0];
    EXPECT_FALSE(t.EPC_96);
    ASSERT_TRUE(t.EPCData);
    // The length is counted in bits, 00 80, and sits before the 16 data bytes. The EPC_96 form has
    // no such count, and the two forms must not both be filled.
    EXPECT_EQ(t.EPCData->EPC.bitCount, 128);
    EXPECT_EQ(LLRPTest::toHex(t.EPCData->EPC.bytes), "30 08 33 B2 DD D9 01 40 00 00 00 01 DE AD BE EF");
    EXPECT_EQ(t.AntennaID, std::optional<uint16_t>(3));
    EXPECT_EQ(t.PeakRSSI, std::optional<int8_t>(-64));
    ASSERT_TRUE(t.ImpinjRFPhaseAngle);
    EXPECT_EQ(t.ImpinjRFPhaseAngle->PhaseAngle, 1024);
    ASSERT_TRUE(t.ImpinjPeakRSSI);
    // E7 32 is a signed 16-bit value: 59186 - 65536 = -6350. It is kept apart from the one-byte
    // PeakRSSI of -64, so neither may overwrite the other.
    EXPECT_EQ(t.ImpinjPeakRSSI->RSSI, -6350);
    ASSERT_TRUE(t.ImpinjTxPower);
    EXPECT_EQ(t.ImpinjTxPower->TxPower, 3000);

    CRO_ACCESS_REPORT rebuilt;
    // Puts the decoded tag data back unchanged, so the comparison covers the whole entry,
    // including the order of the three vendor parameters.
    rebuilt.TagReportData.push_back(t);
    EXPECT_EQ(toHex(rebuilt.encode()), toHex(hex(kReportLongEpc)));
}

}  // namespace
