// The ADD_ROSPEC of every reading mode, built from that mode's default sections against a
// reader like the simulator's, sent through the codec and read back field by field.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/Response.h"
#include "llrp/LLRPControlMessages.h"
#include "llrp/ROSpecBuilder.h"
#include "llrp/ROSpecBuilderExpert.h"
#include "tests/llrp/ROSpecTestSupport.h"
#include "tests/support/LogRecorder.h"

using namespace LLRP;
using namespace LLRP_Subsystem;
using ROSpecTest::TestContext;

namespace {

using ContextSetup = std::function<void(TestContext&, GLOBAL::ContextCapabilities&)>;

// Keeps one build's inputs beside its decoded result, so a test can check both the message and
// what the build left in the context. buildFor fills it, and helpers such as command, powers and
// actions then pick fields out of the decoded ROSpec. The mode tests describe their work as a
// setup and a check, which runCases joins through buildFor. The helpers hand out references into
// the message, so a Built has to outlive whatever was read from it.
struct Built {
    std::shared_ptr<TestContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    // Tests assert that this is set before they dereference it. It stays null when no builder
    // exists for the mode and also when the builder refuses to build.
    std::unique_ptr<CADD_ROSPEC> message;  // decoded from the wire; null when nothing was built
};

// Default sections come first, then the case's own changes, and the builder last, so setup can
// override a default and the builder sees the result. Setup and builder share one capabilities
// object, which lets a case swap a power table or vendor number without further wiring.
Built buildFor(int mode, int country, const ContextSetup& setup) {
    Built b;
    b.capabilities = ROSpecTest::forMode(mode, *ROSpecTest::readerCapabilities(country));
    b.context = ROSpecTest::contextFor(mode, b.capabilities);
    // Several cases pass nullptr to mean "defaults only". That gives an empty std::function, and
    // calling one throws std::bad_function_call.
    if (setup) setup(*b.context, *b.capabilities);
    auto builder = makeROSpecBuilder(mode, b.context, b.capabilities);
    if (!builder) return b;
    auto built = builder->build();
    // Checks run on the decoded copy, not on the builder's own object, so a field that the codec
    // drops or misplaces fails the test too.
    if (built) b.message = ROSpecTest::overTheWire(*built);
    return b;
}

// Both positions count from 0 and follow list order, so k = 1 is the second antenna in the AISpec,
// not port 2. The at() calls throw when an AISpec or antenna is missing, which fails the test
// instead of reading past the end. Entry 0 is enough because the frame test asserts exactly one
// InventoryParameterSpec per AISpec.
const CAntennaConfiguration& antennaConfig(const CROSpec& r, std::size_t ai, std::size_t k) {
    return r.AISpec.at(ai).InventoryParameterSpec.at(0).AntennaConfiguration.at(k);
}
const CC1G2InventoryCommand& command(const CROSpec& r, std::size_t ai, std::size_t k) {
    return antennaConfig(r, ai, k).C1G2InventoryCommand.at(0);
}
// List order is kept, so comparing the result with an expected list checks the order of the custom
// parameters as well as their presence. The generic lambda works for each alternative of the
// variant through its kName.
std::vector<std::string> customNames(const CustomParameters& list) {
    std::vector<std::string> names;
    for (const auto& p : list) names.push_back(std::visit([](const auto& v) { return std::string(v.kName); }, p));
    return names;
}
// These are indexes into the reader's transmit power table, not dBm values, one per antenna in
// AISpec order. Compare them with powerIndex or with a literal table index.
std::vector<uint16_t> powers(const CROSpec& r, std::size_t ai) {
    std::vector<uint16_t> out;
    for (const auto& a : r.AISpec.at(ai).InventoryParameterSpec.at(0).AntennaConfiguration)
        out.push_back(a.RFTransmitter->TransmitPower);
    return out;
}
// One code per filter, in the order the reader applies them. In LLRP, 0 selects matching tags and
// unselects the rest, 1 selects matching tags and leaves the rest, 3 unselects matching tags and
// leaves the rest, and 4 unselects matching tags and selects the rest.
std::vector<uint8_t> actions(const CC1G2InventoryCommand& c) {
    std::vector<uint8_t> out;
    for (const auto& f : c.C1G2Filter) out.push_back(f.C1G2TagInventoryStateUnawareFilterAction->Action);
    return out;
}
// Dereferences without a check, so it is for commands that carry the list. The frame test asserts
// that the list closes the custom parameters of each default command.
const CImpinjFixedFrequencyList& frequencies(const CC1G2InventoryCommand& c) {
    return *findCustom<CImpinjFixedFrequencyList>(c.Custom);
}
// Mirrors the default test table, which rises in steps of 25 hundredths of a dB from 1000 at index
// 1. For example 3000 gives (3000 - 1000) / 25 + 1 = 81, and 3150 gives 87. It does not fit cases
// that install their own table.
uint16_t powerIndex(int power) { return static_cast<uint16_t>((power - 1000) / 25 + 1); }

// Expected order when low duty is off and antenna management is sent. The ImpinjLowDutyCycle entry
// is still present then, with its mode set to 0, so turning low duty off must not remove it from
// the list.
const std::vector<std::string> LOW_DUTY_OFF{"ImpinjIntelligentAntennaManagement", "ImpinjLowDutyCycle",
                                            "ImpinjInventorySearchMode", "ImpinjFixedFrequencyList"};

// ---- the frame every mode shares ---------------------------------------------------------

struct ModeFrame {
    int mode;
    // Each mode has its own ROSpecID, 103 to 112 in this table.
    uint32_t rospecId;
    // Applies to the default sections, where ROF alone loops. Expert, Portal and Tabletop also
    // gain a loop once multi mode is on, which their own tests check.
    bool loops;
    const char* reportExtra;  // Impinj selector in the report, or ""
    // True where the report must ask for the EPC memory selector. The frame test then also expects
    // its CRC and PC bits to be off.
    bool epcMemorySelector;
};

// A new mode needs a row here to be covered by the frame test and by the bad-mask test, since both
// walk this table.
const ModeFrame MODE_FRAMES[] = {
    {GLOBAL::EXPERT, 103, false, "", false},          {GLOBAL::UHF_LITE_CAB, 104, false, "", true},
    {GLOBAL::UHF_CAB, 105, false, "", true},          {GLOBAL::UHF_PORTAL, 106, false, "", false},
    {GLOBAL::UHF_PORTAL_201, 107, false, "", false},  {GLOBAL::UHF_PORTAL_PLUS, 108, false, "", true},
    {GLOBAL::TABLETOP, 109, false, "", false},        {GLOBAL::UHF_ARCH, 110, false, "", false},
    {GLOBAL::ROF, 111, true, "tx power", false},      {GLOBAL::TUNNEL2, 112, false, "phase", false},
};

// Holds what must be the same in each mode with default sections and country 0. The mode tests
// further down check only what differs, so a change to the shared shape shows up here first.
TEST(ROSpecFrame, EveryModeSharesTheROSpecShapeAndReportContent) {
    for (const ModeFrame& f : MODE_FRAMES) {
        // Names the mode in each failure message. An ASSERT that fails leaves the whole test, so
        // the modes after it are then not checked.
        SCOPED_TRACE("mode " + std::to_string(f.mode));
        Built b = buildFor(f.mode, 0, nullptr);
        ASSERT_NE(b.message, nullptr);
        const CROSpec& r = b.message->ROSpec;
        EXPECT_EQ(r.ROSpecID, f.rospecId);
        EXPECT_EQ(r.Priority, 0);
        EXPECT_EQ(r.CurrentState, 0);
        EXPECT_FALSE(r.ROBoundarySpec.ROSpecStartTrigger.PeriodicTriggerValue);
        ASSERT_FALSE(r.AISpec.empty());
        EXPECT_EQ(allCustom<CImpinjLoopSpec>(r.Custom).size(), f.loops ? 1u : 0u);
        ASSERT_TRUE(r.ROReportSpec);
        // LLRP's trigger 2 reports after N tags or at the end of the ROSpec. N itself differs by
        // mode and is checked in the mode tests; N = 0 leaves only the report at the end.
        EXPECT_EQ(r.ROReportSpec->ROReportTrigger, 2);
        const auto& sel = r.ROReportSpec->TagReportContentSelector;
        EXPECT_TRUE(sel.EnableAntennaID && sel.EnablePeakRSSI && sel.EnableFirstSeenTimestamp);
        EXPECT_FALSE(sel.EnableROSpecID || sel.EnableSpecIndex || sel.EnableInventoryParameterSpecID ||
                     sel.EnableChannelIndex || sel.EnableLastSeenTimestamp || sel.EnableTagSeenCount ||
                     sel.EnableAccessSpecID);
        // Has to be an ASSERT, because the lines below index entry 0 whenever the table expects a
        // selector.
        ASSERT_EQ(sel.C1G2EPCMemorySelector.size(), f.epcMemorySelector ? 1u : 0u);
        if (f.epcMemorySelector) {
            EXPECT_FALSE(sel.C1G2EPCMemorySelector[0].EnableCRC || sel.C1G2EPCMemorySelector[0].EnablePCBits);
        }
        const auto* impinj = findCustom<CImpinjTagReportContentSelector>(r.ROReportSpec->Custom);
        // The Impinj selector must be missing altogether when nothing extra is wanted, not sent
        // with empty content.
        ASSERT_EQ(impinj != nullptr, std::string(f.reportExtra) != "");
        if (impinj) {
            // The two texts in the table are the whole choice: anything present that is not "tx
            // power" is checked as phase. Exactly one of the two sub-parameters may be set.
            const bool txPower = std::string(f.reportExtra) == "tx power";
            EXPECT_EQ(impinj->ImpinjEnableTxPower.has_value(), txPower);
            EXPECT_EQ(impinj->ImpinjEnableRFPhaseAngle.has_value(), !txPower);
            EXPECT_EQ(txPower ? impinj->ImpinjEnableTxPower->Mode : impinj->ImpinjEnableRFPhaseAngle->Mode, 1);
        }
        for (const CAISpec& ai : r.AISpec) {
            ASSERT_EQ(ai.InventoryParameterSpec.size(), 1u);
            const auto& ips = ai.InventoryParameterSpec[0];
            EXPECT_EQ(ips.InventoryParameterSpecID, 1);
            EXPECT_EQ(ips.ProtocolID, 1);
            // Guards the index k below and fixes the pairing: configuration k belongs to antenna
            // ID k, with no spare or missing entries.
            ASSERT_EQ(ips.AntennaConfiguration.size(), ai.AntennaIDs.size());
            // The duration field stays 0 because an AISpec here ends through a tag observation
            // trigger or together with its ROSpec.
            EXPECT_EQ(ai.AISpecStopTrigger.DurationTrigger, 0u);
            for (std::size_t k = 0; k < ai.AntennaIDs.size(); ++k) {
                const auto& ac = ips.AntennaConfiguration[k];
                EXPECT_EQ(ac.AntennaID, ai.AntennaIDs[k]);
                ASSERT_TRUE(ac.RFReceiver && ac.RFTransmitter);
                EXPECT_EQ(ac.RFTransmitter->ChannelIndex, 1);
                // Goes with the default capabilities. The cabinet test switches frequency hopping
                // on and then expects hop table 1.
                EXPECT_EQ(ac.RFTransmitter->HopTableID, 0);
                ASSERT_EQ(ac.C1G2InventoryCommand.size(), 1u);
                const auto& c = ac.C1G2InventoryCommand[0];
                EXPECT_FALSE(c.TagInventoryStateAware);
                EXPECT_EQ(c.C1G2RFControl->Tari, 0);
                EXPECT_EQ(c.C1G2SingulationControl->TagTransitTime, 0u);
                EXPECT_FALSE(c.C1G2SingulationControl->C1G2TagInventoryStateAwareSingulationAction);
                // back() on an empty list is undefined, so the list must be known to hold
                // something before its last entry is read.
                ASSERT_FALSE(c.Custom.empty());
                // The expected custom lists of the mode tests end with the same parameter. A
                // builder that appends something after it breaks this rule.
                EXPECT_TRUE(std::holds_alternative<CImpinjFixedFrequencyList>(c.Custom.back()));
            }
        }
    }
}

// The lookup drops the fraction, treats negative and NaN input as 0, and then wants an exact table
// entry; 65535 means that none was found. It never rounds to a neighbour: 2990 fails even though
// the table holds 3000.
TEST(ROSpecFrame, PowerLookupCutsTowardZeroAndFindsOnlyExactEntries) {
    GLOBAL::ContextCapabilities caps;
    // Entries are {index, power in hundredths of dBm}. 1650 appears twice to show that the first
    // match wins, and the entry for 0 gives the negative and NaN inputs something to find.
    caps.setTransmitPowerTable({{7, 1650}, {8, 0}, {9, 1650}, {81, 3000}});
    struct Case {
        float power;
        uint16_t index;
    };
    // 1650.7 is cut to 1650 and finds index 7, not 9. 3000.9 is cut to 3000 and finds 81. 1e30 is
    // far beyond the integer range and must come out as not found instead of wrapping onto an
    // entry.
    for (const Case& c : {Case{1650.7f, 7}, Case{-5.0f, 8}, Case{3000.9f, 81}, Case{2990.0f, 65535},
                          Case{1e30f, 65535}, Case{std::nanf(""), 8}}) {
        EXPECT_EQ(transmitPowerIndex(caps, c.power), c.index) << c.power;
    }
    caps.setTransmitPowerTable({});
    EXPECT_EQ(transmitPowerIndex(caps, 1000.0f), 65535);
}

// An entry is {index, dB above the reference, reference in dBm}, and a setting matches when
// reference plus offset equals it. The same setting can therefore give different indexes on
// different tables, and 65535 again means no match.
TEST(ROSpecFrame, SensitivityLookupUsesEachEntrysReferenceLevel) {
    GLOBAL::ContextCapabilities caps;
    struct Case {
        std::vector<GLOBAL::ReceiveSensitivityEntry> table;
        int setting;
        uint16_t index;
    };
    const std::vector<GLOBAL::ReceiveSensitivityEntry> at80{{1, 0, -80}, {5, 10, -80}, {6, 10, -80}};
    const std::vector<GLOBAL::ReceiveSensitivityEntry> at90{{1, 0, -90}, {3, 20, -90}};
    // On the first table -70 is -80 + 10, and index 5 comes before its duplicate 6, while -71
    // matches nothing. On the second, -70 is -90 + 20 and gives 3. Setting 0 finds the entry with
    // offset 0, but an empty table has no answer even for that.
    for (const Case& c : {Case{{}, 0, 65535}, Case{{}, -70, 65535}, Case{at80, 0, 1}, Case{at80, -70, 5},
                          Case{at80, -71, 65535}, Case{at90, -70, 3}, Case{at90, -60, 65535}}) {
        caps.setReceiveSensitivityTable(c.table);
        EXPECT_EQ(sensitivityIndex(caps, c.setting), c.index) << c.setting;
    }
}

// One builder can be used again, and each successful build takes one number from the message ID
// counter. The refusal test at the end holds the other half of the rule: a refused build takes
// none.
TEST(ROSpecFrame, EachBuildTakesTheNextMessageId) {
    auto caps = ROSpecTest::readerCapabilities();
    auto context = ROSpecTest::contextFor(GLOBAL::EXPERT, caps);
    ROSpecBuilderExpert builder(context, caps);
    auto first = builder.build();
    auto second = builder.build();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->getMessageID(), first->getMessageID() + 1);
}

// The configured frequency mode is sent only for a listed country on a reader with manufacturer
// 25882; otherwise the list goes out with mode 0 and no channels. Countries 156 and 392 are listed
// and 840 is not. Channels are attached for mode 2 alone: with mode 1 the list stays empty
// although the setup configures two.
TEST(ROSpecFrame, FixedFrequencyListFollowsCountryAndVendor) {
    struct Case {
        int country;
        int manufacturer;
        int frequencyMode;
        uint16_t mode;
        std::vector<uint16_t> channels;
    };
    const Case cases[] = {
        {156, 25882, 2, 2, {3, 7}}, {156, 25882, 1, 1, {}}, {156, 25882, 0, 0, {}},
        {840, 25882, 2, 0, {}},     {156, 1, 2, 0, {}},     {392, 25882, 2, 2, {3, 7}},
    };
    for (const Case& c : cases) {
        // The shared rule as Expert, Portal, Portal201, Arch, Tabletop, ROF and Tunnel2 use it.
        for (int mode : {GLOBAL::EXPERT, GLOBAL::UHF_PORTAL, GLOBAL::UHF_PORTAL_201, GLOBAL::UHF_ARCH,
                         GLOBAL::TABLETOP, GLOBAL::ROF}) {
            // Capturing c by reference is fine because buildFor runs the setup before it returns.
            // Channels are given as {channel, frequency} pairs, and the message is expected to
            // carry just the channel numbers 3 and 7.
            Built b = buildFor(mode, c.country, [&](TestContext& ctx, GLOBAL::ContextCapabilities& caps) {
                caps.setManufacturer(c.manufacturer);
                ctx.reader().setFrequencyMode(c.frequencyMode);
                ctx.reader().setFrequencyChannel({{3, 866900}, {7, 868100}});
            });
            ASSERT_NE(b.message, nullptr);
            const auto& list = frequencies(command(b.message->ROSpec, 0, 0));
            EXPECT_EQ(list.FixedFrequencyMode, c.mode) << "mode " << mode << " country " << c.country;
            EXPECT_EQ(list.ChannelList, c.channels) << "mode " << mode << " country " << c.country;
        }
    }
}

// ---- Gen2 select filters ------------------------------------------------------------------

TEST(ROSpecFilters, CodeMaskActionsAndTagMasks) {
    struct Mask {
        bool enable;
        int encoding;
        const char* text;
        int bitPointer;
        int mode;
    };
    struct Case {
        const char* name;
        Mask one, two;
        // One action per active mask, in mask order; empty when no filter may be sent.
        std::vector<uint8_t> actions;
    };
    // A single active mask gets 0 for mode 1 and 4 for mode 0, whichever of the two it is. With
    // both active, mask 2 must build on what mask 1 did, so its codes change: {4, 3} keeps tags
    // that match neither mask, and {4, 1} keeps tags that miss mask 1 and adds those that match
    // mask 2. A mask 2 mode other than 0 or 1 gives 4.
    const Case cases[] = {
        {"none", {false, 0, "30", 0, 1}, {false, 0, "31", 0, 1}, {}},
        {"mask 1 mode 1", {true, 0, "30", 0, 1}, {false, 0, "31", 0, 1}, {0}},
        {"mask 1 mode 0", {true, 0, "30", 0, 0}, {false, 0, "31", 0, 1}, {4}},
        {"mask 2 alone mode 0", {false, 0, "30", 0, 1}, {true, 0, "31", 0, 0}, {4}},
        {"mask 2 alone mode 1", {false, 0, "30", 0, 1}, {true, 0, "31", 0, 1}, {0}},
        {"both, mask 2 mode 0", {true, 0, "30", 0, 0}, {true, 0, "31", 0, 0}, {4, 3}},
        {"both, mask 2 mode 1", {true, 0, "30", 0, 0}, {true, 0, "31", 0, 1}, {4, 1}},
        {"both, mask 2 mode 7", {true, 0, "30", 0, 1}, {true, 0, "31", 0, 7}, {0, 4}},
    };
    for (const Case& c : cases) {
        Built b = buildFor(GLOBAL::EXPERT, 0, [&](TestContext& ctx, GLOBAL::ContextCapabilities&) {
            auto& f = ctx.filter();
            f.setEnableGen2Codemask1(c.one.enable);
            f.setGen2CodemaskMode1(c.one.mode);
            f.setGen2Codemask1(c.one.text);
            f.setEnableGen2Codemask2(c.two.enable);
            f.setGen2CodemaskMode2(c.two.mode);
            f.setGen2Codemask2(c.two.text);
        });
        ASSERT_NE(b.message, nullptr) << c.name;
        EXPECT_EQ(actions(command(b.message->ROSpec, 0, 0)), c.actions) << c.name;
    }

    // The second half checks the mask bits and their position. Mask 1 is hex with an odd number of
    // digits and mask 2 is binary with nine digits, so neither fills whole bytes and both need
    // padding.
    Built b = buildFor(GLOBAL::EXPERT, 0, [](TestContext& ctx, GLOBAL::ContextCapabilities&) {
        auto& f = ctx.filter();
        f.setEnableGen2Codemask1(true);
        f.setGen2Codemask1("abc");
        f.setGen2CodemaskBitPointer1(0);
        f.setEnableGen2Codemask2(true);
        f.setGen2CodemaskEncoding2(1);
        f.setGen2Codemask2("101010101");
        f.setGen2CodemaskBitPointer2(16);
        // Adds a second antenna beside the one that is enabled by default, so the loop below has
        // configurations 0 and 1 to compare.
        ctx.antenna(2)->setEnabledAntenna(true);
    });
    ASSERT_NE(b.message, nullptr);
    // Every antenna configuration carries both filters.
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& filters = command(b.message->ROSpec, 0, k).C1G2Filter;
        ASSERT_EQ(filters.size(), 2u);
        // In LLRP, T = 1 means the tag reply is not truncated, and memory bank 1 is the EPC bank.
        EXPECT_EQ(filters[0].T, 1);
        EXPECT_EQ(filters[0].C1G2TagInventoryMask.MB, 1);
        // The configured bit pointer counts from the start of the EPC itself. In the EPC bank 16
        // bits of CRC and 16 bits of PC come first, so 0 becomes 32, and 16 becomes 48 for the
        // second mask.
        EXPECT_EQ(filters[0].C1G2TagInventoryMask.Pointer, 32);
        // Three hex digits are 12 bits. The count must stay 12 although the data takes two bytes,
        // AB C0, or the reader would also compare the four padding bits.
        EXPECT_EQ(filters[0].C1G2TagInventoryMask.TagMask.bitCount, 12);
        EXPECT_EQ(filters[0].C1G2TagInventoryMask.TagMask.bytes, (std::vector<uint8_t>{0xAB, 0xC0}));
        EXPECT_EQ(filters[1].C1G2TagInventoryMask.Pointer, 48);
        EXPECT_EQ(filters[1].C1G2TagInventoryMask.TagMask.bitCount, 9);
        // 10101010 fills the first byte as AA, and the ninth bit, a 1, becomes the top bit of the
        // second byte, 80. The count of 9 tells the reader to ignore the other seven.
        EXPECT_EQ(filters[1].C1G2TagInventoryMask.TagMask.bytes, (std::vector<uint8_t>{0xAA, 0x80}));
        EXPECT_FALSE(filters[1].C1G2TagInventoryStateAwareFilterAction);
    }
    // The stored mask text is not changed by the padding.
    EXPECT_EQ(b.context->filter().getGen2Codemask1(), "abc");
}

// A bad mask costs its own filter and nothing else: the message is still built and the good mask
// still goes out. Running it over the whole table shows that no mode skips this check.
TEST(ROSpecFilters, AMaskWithABadCharacterIsLeftOutWithALogLineInEveryMode) {
    for (const ModeFrame& f : MODE_FRAMES) {
        LogRecorder log;
        Built b = buildFor(f.mode, 0, [](TestContext& ctx, GLOBAL::ContextCapabilities&) {
            ctx.filter().setEnableGen2Codemask1(true);
            // "1z" starts with a valid hex digit, so a parser that stops at the first bad
            // character would still produce a filter. The expected result is no filter for this
            // mask at all.
            ctx.filter().setGen2Codemask1("1z");
            ctx.filter().setEnableGen2Codemask2(true);
            ctx.filter().setGen2CodemaskMode2(1);
            ctx.filter().setGen2Codemask2("E2");
        });
        ASSERT_NE(b.message, nullptr) << "mode " << f.mode;
        const auto& filters = command(b.message->ROSpec, 0, 0).C1G2Filter;
        ASSERT_EQ(filters.size(), 1u) << "mode " << f.mode;
        // The one remaining filter must be mask 2, not a shortened form of mask 1.
        EXPECT_EQ(filters[0].C1G2TagInventoryMask.TagMask.bytes, std::vector<uint8_t>{0xE2});
        EXPECT_TRUE(log.waitFor("LLRP: Gen2 code mask 1 refused", 3)) << "mode " << f.mode;
    }
}

TEST(ROSpecFilters, AReaderWithOneSelectFilterGetsMaskOneOnly) {
    auto caps = ROSpecTest::readerCapabilities();
    // Has to come before contextFor, which is handed these capabilities. buildFor runs its setup
    // only after the context exists, so this test puts the pieces together by hand and reads the
    // message straight from the builder.
    caps->setMaxSelectFiltersPerQuery(1);
    auto context = ROSpecTest::contextFor(GLOBAL::EXPERT, caps);
    context->filter().setEnableGen2Codemask1(true);
    context->filter().setGen2Codemask1("30");
    context->filter().setEnableGen2Codemask2(true);  // no second entry: nothing happens
    auto message = ROSpecBuilderExpert(context, caps).build();
    ASSERT_NE(message, nullptr);
    // One filter with action 0: mask 1 gets the code of a mask that stands alone, as if mask 2 had
    // not been enabled.
    EXPECT_EQ(actions(message->ROSpec.AISpec[0].InventoryParameterSpec[0].AntennaConfiguration[0]
                          .C1G2InventoryCommand[0]),
              std::vector<uint8_t>{0});
}

// ---- per mode --------------------------------------------------------------------------

struct ModeCase {
    const char* name;
    int mode;
    int country;
    // May be null, in which case the mode's default sections are used unchanged.
    ContextSetup setup;
    // Gets the decoded ROSpec. An ASSERT that fails inside it leaves only this function, so
    // runCases still goes on to the next case.
    std::function<void(const CROSpec&)> check;
};

// Every case gets a fresh context and capabilities from buildFor, so settings made by one case
// cannot leak into the next and the order of cases does not matter.
void runCases(const std::vector<ModeCase>& cases) {
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Built b = buildFor(c.mode, c.country, c.setup);
        // A case that builds nothing ends this run, because there is no ROSpec to hand to its
        // check. Refusals therefore need a test of their own.
        ASSERT_NE(b.message, nullptr);
        c.check(b.message->ROSpec);
    }
}

// LLRP start types are 0 for none, 1 for immediate and 3 for GPI. A port of -1 means that no GPI
// value may be present, so the short form expectStart(r, 0) also proves that no stray GPI data is
// sent.
void expectStart(const CROSpec& r, uint8_t type, int port = -1, bool edge = false) {
    const auto& t = r.ROBoundarySpec.ROSpecStartTrigger;
    EXPECT_EQ(t.ROSpecStartTriggerType, type);
    // Stops the helper when presence does not match, which protects the dereferences below. The
    // calling check carries on afterwards.
    ASSERT_EQ(t.GPITriggerValue.has_value(), port >= 0);
    if (port >= 0) {
        EXPECT_EQ(t.GPITriggerValue->GPIPortNum, port);
        EXPECT_EQ(t.GPITriggerValue->GPIEvent, edge);
        EXPECT_EQ(t.GPITriggerValue->Timeout, 0u);
    }
}

// Stop types are 0 for none, 1 for duration in milliseconds and 2 for GPI. The duration is
// compared whatever the type, so a GPI stop must send 0 even when a duration is configured.
void expectStop(const CROSpec& r, uint8_t type, uint32_t duration = 0, int port = -1, bool edge = false) {
    const auto& t = r.ROBoundarySpec.ROSpecStopTrigger;
    EXPECT_EQ(t.ROSpecStopTriggerType, type);
    EXPECT_EQ(t.DurationTriggerValue, duration);
    ASSERT_EQ(t.GPITriggerValue.has_value(), port >= 0);
    if (port >= 0) {
        EXPECT_EQ(t.GPITriggerValue->GPIPortNum, port);
        EXPECT_EQ(t.GPITriggerValue->GPIEvent, edge);
        EXPECT_EQ(t.GPITriggerValue->Timeout, 0u);
    }
}

// Checks an AISpec that ends on tag observation, stop type 3. Observation type 0 counts tags, type
// 1 waits for t milliseconds without a new tag and type 2 counts attempts. All the values are
// compared, so those that do not belong to the type must be 0, and a timeout of 0 means there is
// none.
void expectObservation(const CAISpec& ai, int type, uint16_t tags, uint16_t attempts, uint16_t t,
                       uint32_t timeout = 0) {
    ASSERT_EQ(ai.AISpecStopTrigger.AISpecStopTriggerType, 3);
    ASSERT_TRUE(ai.AISpecStopTrigger.TagObservationTrigger);
    const auto& o = *ai.AISpecStopTrigger.TagObservationTrigger;
    EXPECT_EQ(o.TriggerType, type);
    EXPECT_EQ(o.NumberOfTags, tags);
    EXPECT_EQ(o.NumberOfAttempts, attempts);
    EXPECT_EQ(o.T, t);
    EXPECT_EQ(o.Timeout, timeout);
}

// With the null trigger the AISpec has no end of its own and runs until the ROSpec stops.
void expectNullAISpecStop(const CAISpec& ai) {
    EXPECT_EQ(ai.AISpecStopTrigger.AISpecStopTriggerType, 0);
    EXPECT_FALSE(ai.AISpecStopTrigger.TagObservationTrigger);
}

// Triggers of the modes that take them from the general start/stop settings.
TEST(ROSpecModes, TriggersFromTheStartStopSettings) {
    struct Trig {
        const char* name;
        int start, startDelay, stop1, stopDelay, stop2;
        std::function<void(const CROSpec&)> check;
    };
    // LLRP's GPI trigger has no field for a delay. Once a delay is set, the ROSpec therefore
    // carries the null trigger and has to be started or stopped by a command. With a delay of 0
    // the reader can watch the port itself.
    const std::vector<Trig> trigs = {
        {"start GPI without delay", 3, 0, 0, 0, 0, [](const CROSpec& r) { expectStart(r, 3, 2, true); }},
        {"start GPI with delay", 3, 500, 0, 0, 0, [](const CROSpec& r) { expectStart(r, 0); }},
        {"start immediate", 1, 0, 0, 0, 0, [](const CROSpec& r) { expectStart(r, 1); }},
        {"start 2 is no trigger", 2, 0, 0, 0, 0, [](const CROSpec& r) { expectStart(r, 0); }},
        {"stop duration", 0, 0, 1, 0, 0, [](const CROSpec& r) { expectStop(r, 1, 10000); }},
        {"stop GPI without delay", 0, 0, 2, 0, 0, [](const CROSpec& r) { expectStop(r, 2, 0, 3, true); }},
        {"stop GPI with delay", 0, 0, 2, 300, 0, [](const CROSpec& r) { expectStop(r, 0); }},
        {"AISpec stop N tags", 0, 0, 0, 0, 0,
         [](const CROSpec& r) { expectObservation(r.AISpec[0], 0, 7, 0, 0); }},
        {"AISpec stop no new tag", 0, 0, 0, 0, 1,
         [](const CROSpec& r) { expectObservation(r.AISpec[0], 1, 0, 0, 900); }},
        {"AISpec stop attempts", 0, 0, 0, 0, 2,
         [](const CROSpec& r) { expectObservation(r.AISpec[0], 2, 0, 5, 0); }},
        {"AISpec stop 3 is none", 0, 0, 0, 0, 3, [](const CROSpec& r) { expectNullAISpecStop(r.AISpec[0]); }},
    };
    // These three modes read the same general settings in the same way, so one list of cases is
    // run against each of them.
    for (int mode : {GLOBAL::EXPERT, GLOBAL::UHF_ARCH, GLOBAL::UHF_PORTAL_201}) {
        std::vector<ModeCase> cases;
        for (const Trig& t : trigs) {
            cases.push_back({t.name, mode, 0,
                             [t](TestContext& ctx, GLOBAL::ContextCapabilities&) {
                                 auto& s = ctx.startStop();
                                 // The setup fills in every port, edge, duration and count, and
                                 // only the conditions and delays vary. A builder that sends a
                                 // value belonging to another condition fails: the GPI stop case
                                 // expects duration 0 although 10000 is configured here.
                                 s.setStartCondition(t.start);
                                 s.setStartGpiPort(2);
                                 s.setStartActiveEdge(1);
                                 s.setStartGpiDelay(t.startDelay);
                                 s.setStopCondition1(t.stop1);
                                 s.setStopDuration(10000);
                                 s.setStopGpiPort(3);
                                 s.setStopActiveEdge(1);
                                 s.setStopGpiDelay(t.stopDelay);
                                 s.setStopCondition2(t.stop2);
                                 s.setNTagObservation(7);
                                 s.setNoTagObservationForTMs(900);
                                 s.setNAttempts(5);
                             },
                             t.check});
        }
        SCOPED_TRACE("mode " + std::to_string(mode));
        runCases(cases);
    }
}

TEST(ROSpecModes, Expert) {
    // Makes a setup for multi mode. Antenna lists are flags by position, so {true, false, true,
    // false} means ports 1 and 3. The inner lambda captures by copy because it runs long after the
    // arguments of this call are gone.
    const auto mixed = [](std::vector<bool> one, std::vector<bool> two, const char* twoMask, bool noMatch,
                          std::vector<bool> noMatchPorts) {
        return [=](TestContext& ctx, GLOBAL::ContextCapabilities&) {
            ctx.rfid().setEnableMultiMode(true);
            auto& m = ctx.mixed();
            m.setMode1Antenna(one);
            m.setMode1Mask("30");
            m.setMode1TxPower(3000.0f);
            m.setMode1Sensitivity(-70);
            m.setMode2Antenna(two);
            // An empty text leaves the section's mask 2 untouched, and the cases below then expect
            // group 2 to count as having no mask.
            if (*twoMask) m.setMode2Mask(twoMask);
            m.setMode2TxPower(2000.0f);
            m.setNoMatchEnabled(noMatch);
            m.setNoMatchAntenna(noMatchPorts);
            m.setNoMatchSensitivity(-85);
            m.setNoMatchTxPower(1500.0f);
        };
    };
    runCases({
        {"enabled antennas 1 and 3 with their own power and sensitivity", GLOBAL::EXPERT, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) {
             // antenna() counts from 0 while the message uses port numbers from 1, so entries 0
             // and 2 become antenna IDs 1 and 3.
             ctx.antenna(0)->setTxPowerAntenna(3000.0f);
             ctx.antenna(0)->setSensitivityAntenna(-70);
             ctx.antenna(2)->setEnabledAntenna(true);
             ctx.antenna(2)->setTxPowerAntenna(2000.0f);
             ctx.reader().setReaderMode(4);
             ctx.reader().setSession(2);
             ctx.reader().setPopulationEstimate(16);
             ctx.reader().setSearchMode(3);
             ctx.reader().setTagReportSize(5);
         },
         [](const CROSpec& r) {
             ASSERT_EQ(r.AISpec.size(), 1u);
             EXPECT_EQ(r.AISpec[0].AntennaIDs, (std::vector<uint16_t>{1, 3}));
             // Indexes 81 and 41: in this mode each antenna keeps its own power, in port order.
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>{powerIndex(3000), powerIndex(2000)}));
             EXPECT_EQ(antennaConfig(r, 0, 0).RFReceiver->ReceiverSensitivity, 2);  // -70 dBm
             EXPECT_EQ(antennaConfig(r, 0, 1).RFReceiver->ReceiverSensitivity, 1);  // 0: best
             // Reads the command of the second antenna, port 3, to show that the reader settings
             // are not applied to the first antenna alone.
             const auto& c = command(r, 0, 1);
             EXPECT_EQ(c.C1G2RFControl->ModeIndex, 4);
             EXPECT_EQ(c.C1G2SingulationControl->Session, 2);
             EXPECT_EQ(c.C1G2SingulationControl->TagPopulation, 16);
             EXPECT_EQ(findCustom<CImpinjInventorySearchMode>(c.Custom)->InventorySearchMode, 3);
             EXPECT_EQ(customNames(c.Custom), LOW_DUTY_OFF);
             EXPECT_TRUE(findCustom<CImpinjIntelligentAntennaManagement>(c.Custom)->ManagementEnabled);
             EXPECT_EQ(findCustom<CImpinjLowDutyCycle>(c.Custom)->LowDutyCycleMode, 0);
             EXPECT_EQ(r.ROReportSpec->N, 5);
         }},
        {"low duty on, antenna management off, model 2001052", GLOBAL::EXPERT, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities& caps) {
             // This model number changes the head of the custom list: the population estimation
             // parameter stands there and ImpinjIntelligentAntennaManagement is gone, though the
             // setup never touches the management setting.
             caps.setModelNumber(2001052);
             ctx.reader().setEnableLowDuty(true);
             ctx.reader().setEmptyFieldTimeout(300);
             ctx.reader().setFieldPingPeriod(120);
             ctx.reader().setTagPopulationEstimationAlgorithm(false);
         },
         [](const CROSpec& r) {
             const auto& c = command(r, 0, 0);
             EXPECT_EQ(customNames(c.Custom),
                       (std::vector<std::string>{"ImpinjEnableTagPopulationEstimationAlgorithm", "ImpinjLowDutyCycle",
                                                 "ImpinjInventorySearchMode", "ImpinjFixedFrequencyList"}));
             EXPECT_EQ(findCustom<CImpinjEnableTagPopulationEstimationAlgorithm>(c.Custom)->TagPopulationEstimationMode,
                       0);
             const auto& lowDuty = *findCustom<CImpinjLowDutyCycle>(c.Custom);
             EXPECT_EQ(lowDuty.LowDutyCycleMode, 1);
             EXPECT_EQ(lowDuty.EmptyFieldTimeout, 300);
             EXPECT_EQ(lowDuty.FieldPingInterval, 120);
         }},
        {"peak filter reports once per run", GLOBAL::EXPERT, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) {
             // The peak filter overrides the report size: N becomes 0, not 9, so the reader
             // reports at the end of the ROSpec.
             ctx.filter().setPeakFilter(1);
             ctx.reader().setTagReportSize(9);
         },
         [](const CROSpec& r) { EXPECT_EQ(r.ROReportSpec->N, 0); }},
        {"multi mode: group 1, no-match group, loop", GLOBAL::EXPERT, 0,
         mixed({true, false, true, false}, {false, false, false, true}, "", true, {false, true, false, false}),
         [](const CROSpec& r) {
             // Groups are sent in the order group 1, group 2, no-match. Group 2 has port 4 but no
             // mask, so it is left out and the second AISpec is already the no-match group.
             ASSERT_EQ(r.AISpec.size(), 2u);
             EXPECT_EQ(r.AISpec[0].AntennaIDs, (std::vector<uint16_t>{1, 3}));
             EXPECT_EQ(r.AISpec[1].AntennaIDs, (std::vector<uint16_t>{2}));
             ASSERT_EQ(r.Custom.size(), 1u);
             EXPECT_EQ(std::get<CImpinjLoopSpec>(r.Custom[0]).LoopCount, 0u);
             // One attempt per AISpec moves the reader on to the next group, and the loop
             // parameter then starts the list again. Without that limit the first group could hold
             // the reader.
             expectObservation(r.AISpec[0], 2, 0, 1, 0);
             expectObservation(r.AISpec[1], 2, 0, 1, 0);
             EXPECT_EQ(actions(command(r, 0, 0)), std::vector<uint8_t>{0});
             // Only mask 1 exists here, so the no-match group needs the single filter 4, which
             // drops the tags of group 1 and selects the rest.
             EXPECT_EQ(actions(command(r, 1, 0)), std::vector<uint8_t>{4});
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>(2, powerIndex(3000))));
             EXPECT_EQ(antennaConfig(r, 0, 0).RFReceiver->ReceiverSensitivity, 2);
             EXPECT_EQ(powers(r, 1), (std::vector<uint16_t>{powerIndex(1500)}));
             // -85 dBm is outside what an antenna entry takes: it counts as 0.
             EXPECT_EQ(antennaConfig(r, 1, 0).RFReceiver->ReceiverSensitivity, 1);
         }},
        {"multi mode: all three groups", GLOBAL::EXPERT, 0,
         mixed({true, false, false, false}, {false, true, false, false}, "31", true, {false, false, true, true}),
         [](const CROSpec& r) {
             ASSERT_EQ(r.AISpec.size(), 3u);
             // Group 2 carries one filter, its own mask, but with action 1 because group 1 is also
             // present. The case after this one has group 2 alone and expects 0.
             EXPECT_EQ(actions(command(r, 1, 0)), std::vector<uint8_t>{1});
             // The no-match group has to exclude both masks: 4 drops group 1 and selects the rest,
             // then 3 drops group 2 and leaves the others as they are. The check uses position 1,
             // which is port 4 in this group.
             EXPECT_EQ(actions(command(r, 2, 1)), (std::vector<uint8_t>{4, 3}));
             EXPECT_EQ(powers(r, 1), (std::vector<uint16_t>{powerIndex(2000)}));
         }},
        {"multi mode: group 2 alone selects with Select_Unselect", GLOBAL::EXPERT, 0,
         mixed({false, false, false, false}, {true, true, false, false}, "31", false, {false, false, false, false}),
         [](const CROSpec& r) {
             ASSERT_EQ(r.AISpec.size(), 1u);
             EXPECT_EQ(r.AISpec[0].AntennaIDs, (std::vector<uint16_t>{1, 2}));
             EXPECT_EQ(actions(command(r, 0, 0)), std::vector<uint8_t>{0});
         }},
        {"mixed-population section present, multi mode off", GLOBAL::EXPERT, 0,
         [&](TestContext& ctx, GLOBAL::ContextCapabilities& caps) {
             // mixed turns multi mode on, so it must be switched off after this call and not
             // before it. The filled-in groups must then have no effect: the enabled port 1 is
             // read and no loop is sent.
             mixed({true, true, true, true}, {}, "", false, {})(ctx, caps);
             ctx.rfid().setEnableMultiMode(false);
         },
         [](const CROSpec& r) {
             ASSERT_EQ(r.AISpec.size(), 1u);
             EXPECT_EQ(r.AISpec[0].AntennaIDs, std::vector<uint16_t>{1});
             EXPECT_TRUE(r.Custom.empty());
         }},
    });
}

TEST(ROSpecModes, CabAndLiteCab) {
    // Sets the fixed reading time, which Cab and LiteCab keep in separate fields. Mode 1 picks the
    // reading time in place of the inventory passes.
    const auto readingTime = [](int mode, int time) {
        return [=](TestContext& ctx, GLOBAL::ContextCapabilities&) {
            if (mode == GLOBAL::UHF_CAB) {
                ctx.uhf().setCabReadingTimeMode(1);
                ctx.uhf().setCabReadingTime(time);
                // Differs from the 5000 that the case passes in, so a Cab builder that reads the
                // LiteCab field fails on the observation time.
                ctx.uhf().setLitecabReadingTime(300);
            } else {
                ctx.uhf().setLitecabReadingTimeMode(1);
                ctx.uhf().setLitecabReadingTime(time);
                ctx.uhf().setCabReadingTime(5000);
            }
            ctx.reader().setPopulationEstimate(40);
            // Port 1 is still expected in the result: the cabinets use all four ports and ignore
            // the enabled flags.
            ctx.antenna(0)->setEnabledAntenna(false);
        };
    };
    // Index 87 is 3150, the top entry of the default table by powerIndex, so the cabinets must
    // send full power and best sensitivity on ports 1 to 4. It is checked for each AISpec because
    // the passes have separate antenna lists.
    const auto fourAntennasTopPower = [](const CROSpec& r) {
        for (std::size_t ai = 0; ai < r.AISpec.size(); ++ai) {
            EXPECT_EQ(r.AISpec[ai].AntennaIDs, (std::vector<uint16_t>{1, 2, 3, 4}));
            EXPECT_EQ(powers(r, ai), (std::vector<uint16_t>(4, 87)));
            EXPECT_EQ(antennaConfig(r, ai, 3).RFReceiver->ReceiverSensitivity, 1);
        }
    };
    // Both cabinets share these cases and differ in the GPI port that stops them: port 1 for Cab
    // and port 2 for LiteCab, in both on the low edge.
    for (int mode : {GLOBAL::UHF_CAB, GLOBAL::UHF_LITE_CAB}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const int stopPort = mode == GLOBAL::UHF_CAB ? 1 : 2;
        runCases({
            {"reading time: one pass whatever the country", mode, 276, readingTime(mode, 5000),
             [&](const CROSpec& r) {
                 expectStart(r, 0);
                 expectStop(r, 2, 0, stopPort, false);
                 ASSERT_EQ(r.AISpec.size(), 1u);
                 // One AISpec that ends after 5000 ms without a new tag. Country 276 is used on
                 // purpose: with the reading time off, the refusal test shows that this country
                 // has no passes to send.
                 expectObservation(r.AISpec[0], 1, 0, 0, 5000);
                 const auto& c = command(r, 0, 0);
                 EXPECT_EQ(c.C1G2RFControl->ModeIndex, 3);
                 EXPECT_EQ(c.C1G2SingulationControl->TagPopulation, 40);
                 EXPECT_EQ(customNames(c.Custom),
                           (std::vector<std::string>{"ImpinjInventorySearchMode", "ImpinjIntelligentAntennaManagement",
                                                     "ImpinjFixedFrequencyList"}));
                 EXPECT_EQ(frequencies(c).FixedFrequencyMode, 0);
                 fourAntennasTopPower(r);
             }},
            {"country 0: three passes", mode, 0,
             [](TestContext& ctx, GLOBAL::ContextCapabilities& caps) {
                 ctx.reader().setSession(2);
                 ctx.reader().setPopulationEstimate(40);
                 ctx.reader().setTagReportSize(12);
                 // The reason the last check in this case expects HopTableID 1, where the frame
                 // test expects 0.
                 caps.setHasFrequencyHopping(true);
             },
             [&](const CROSpec& r) {
                 // The passes get narrower: 3 attempts, then 4 attempts, then a wait until no new
                 // tag has come for 200 ms.
                 ASSERT_EQ(r.AISpec.size(), 3u);
                 EXPECT_EQ(r.ROReportSpec->N, 12);
                 expectObservation(r.AISpec[0], 2, 0, 3, 0);
                 expectObservation(r.AISpec[1], 2, 0, 4, 0);
                 expectObservation(r.AISpec[2], 1, 0, 0, 200);
                 // Only the first pass uses the configured population of 40. The later two expect
                 // fixed estimates of 16 and 4, for the fewer tags still unread.
                 const std::vector<uint16_t> modeIndex{1, 3, 3}, population{40, 16, 4};
                 const std::vector<bool> dwell{false, true, true};
                 const std::vector<uint16_t> frequencyMode{1, 2, 2};
                 // The first pass has frequency mode 1 and no channels. The second and third are
                 // fixed to channels 4 and 1, so a tag that was missed is tried on another
                 // frequency.
                 const std::vector<std::vector<uint16_t>> channels{{}, {4}, {1}};
                 for (std::size_t ai = 0; ai < 3; ++ai) {
                     const auto& c = command(r, ai, 2);
                     EXPECT_EQ(c.C1G2RFControl->ModeIndex, modeIndex[ai]);
                     EXPECT_EQ(c.C1G2SingulationControl->Session, 2);
                     EXPECT_EQ(c.C1G2SingulationControl->TagPopulation, population[ai]);
                     EXPECT_EQ(findCustom<CImpinjInventoryConfiguration>(c.Custom)->EnableAntDwellTimeLimit, dwell[ai]);
                     EXPECT_EQ(frequencies(c).FixedFrequencyMode, frequencyMode[ai]);
                     EXPECT_EQ(frequencies(c).ChannelList, channels[ai]);
                     EXPECT_EQ(antennaConfig(r, ai, 0).RFTransmitter->HopTableID, 1);
                 }
                 fourAntennasTopPower(r);
             }},
            {"country 840: two passes, the second waits 200 ms", mode, 840, nullptr,
             [](const CROSpec& r) {
                 // Two passes here instead of three, without a fixed frequency in either. The wait
                 // of 200 ms moves to the second, which is now the last.
                 ASSERT_EQ(r.AISpec.size(), 2u);
                 expectObservation(r.AISpec[1], 1, 0, 0, 200);
                 EXPECT_EQ(frequencies(command(r, 0, 0)).FixedFrequencyMode, 0);
                 EXPECT_EQ(frequencies(command(r, 1, 0)).FixedFrequencyMode, 0);
             }},
        });
    }
    // The differences of the LiteCab reader choice.
    runCases({
        {"LiteCab country 76: two passes", GLOBAL::UHF_LITE_CAB, 76, nullptr,
         [](const CROSpec& r) {
             ASSERT_EQ(r.AISpec.size(), 2u);
             expectObservation(r.AISpec[1], 1, 0, 0, 200);
         }},
        {"LiteCab country 0 on another vendor's reader keeps the frequency choice", GLOBAL::UHF_LITE_CAB, 0,
         [](TestContext&, GLOBAL::ContextCapabilities& caps) { caps.setManufacturer(1); },
         [](const CROSpec& r) {
             // LiteCab does not look at the vendor for its frequency choice, while the Cab case
             // below must fall back to mode 0 in each pass. Code shared between the two has to
             // keep this difference.
             EXPECT_EQ(frequencies(command(r, 0, 0)).FixedFrequencyMode, 1);
             EXPECT_EQ(frequencies(command(r, 1, 0)).ChannelList, std::vector<uint16_t>{4});
         }},
        {"Cab country 0 on another vendor's reader sends no frequency choice", GLOBAL::UHF_CAB, 0,
         [](TestContext&, GLOBAL::ContextCapabilities& caps) { caps.setManufacturer(1); },
         [](const CROSpec& r) {
             for (std::size_t ai = 0; ai < 3; ++ai) EXPECT_EQ(frequencies(command(r, ai, 0)).FixedFrequencyMode, 0);
         }},
        {"empty tables give index 0", GLOBAL::UHF_CAB, 840,
         [](TestContext&, GLOBAL::ContextCapabilities& caps) {
             caps.setTransmitPowerTable({});
             caps.setReceiveSensitivityTable({});
         },
         [](const CROSpec& r) {
             // Cabinets look for the top entry instead of an exact power and give 0 for an empty
             // table, where transmitPowerIndex gives 65535.
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>(4, 0)));
             EXPECT_EQ(antennaConfig(r, 0, 0).RFReceiver->ReceiverSensitivity, 0);
         }},
    });
}

TEST(ROSpecModes, Arch) {
    runCases({
        {"two antennas at the arch power, fixed RF mode", GLOBAL::UHF_ARCH, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) {
             // The fraction is cut, so 3000.9 finds the entry for 3000 at index 81.
             ctx.uhf().setArchTxPower(3000.9f);
             // Four ports are enabled, yet the check expects ports 1 and 2: the arch has a fixed
             // pair and ignores these flags.
             for (int i = 0; i < 4; ++i) ctx.antenna(i)->setEnabledAntenna(true);
             ctx.reader().setIntAntMgmt(false);  // not read: the arch always manages
             ctx.reader().setSession(3);
             ctx.reader().setPopulationEstimate(100);
         },
         [](const CROSpec& r) {
             ASSERT_EQ(r.AISpec.size(), 1u);
             EXPECT_EQ(r.AISpec[0].AntennaIDs, (std::vector<uint16_t>{1, 2}));
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>(2, powerIndex(3000))));
             const auto& c = command(r, 0, 1);
             // The RF mode is fixed at 2 in this mode, while session and population still come
             // from the reader settings.
             EXPECT_EQ(c.C1G2RFControl->ModeIndex, 2);
             EXPECT_EQ(c.C1G2SingulationControl->Session, 3);
             EXPECT_EQ(c.C1G2SingulationControl->TagPopulation, 100);
             EXPECT_EQ(customNames(c.Custom), LOW_DUTY_OFF);
             EXPECT_TRUE(findCustom<CImpinjIntelligentAntennaManagement>(c.Custom)->ManagementEnabled);
             EXPECT_EQ(findCustom<CImpinjInventorySearchMode>(c.Custom)->InventorySearchMode, 1);
         }},
        {"a power the table lacks", GLOBAL::UHF_ARCH, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) { ctx.uhf().setArchTxPower(2990.0f); },
         [](const CROSpec& r) { EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>(2, 65535))); }},
    });
}

TEST(ROSpecModes, Portal) {
    // The portal has its own start and stop conditions, numbered differently from the general
    // ones: duration is stop 4 here and stop 1 there. Only the tag count and the quiet time are
    // taken from the general start/stop section.
    const auto conditions = [](int start, int stop) {
        return [=](TestContext& ctx, GLOBAL::ContextCapabilities&) {
            ctx.uhf().setPortalStartCondition(start);
            ctx.uhf().setPortalStopCondition(stop);
            ctx.uhf().setPortalDuration(2500);
            ctx.startStop().setNTagObservation(6);
            ctx.startStop().setNoTagObservationForTMs(700);
        };
    };
    runCases({
        {"GPI 1 low starts, duration stops, four ports at the portal power", GLOBAL::UHF_PORTAL, 0,
         [&](TestContext& ctx, GLOBAL::ContextCapabilities& caps) {
             conditions(3, 4)(ctx, caps);
             ctx.uhf().setPortalTxPower(2500.0f);
             ctx.uhf().setPortalSensitivity(-60);
             ctx.reader().setSession(2);
             // Set to 20 to prove that it is ignored: the portal expects N = 1, a report for each
             // read.
             ctx.reader().setTagReportSize(20);
         },
         [](const CROSpec& r) {
             expectStart(r, 3, 1, false);
             expectStop(r, 1, 2500);
             EXPECT_EQ(r.ROReportSpec->N, 1);
             ASSERT_EQ(r.AISpec.size(), 1u);
             EXPECT_EQ(r.AISpec[0].AntennaIDs, (std::vector<uint16_t>{1, 2, 3, 4}));
             expectNullAISpecStop(r.AISpec[0]);
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>(4, powerIndex(2500))));
             // -60 is 20 dB above the reference of -80. It comes from the portal's own sensitivity
             // field and must reach port 4 as well as port 1.
             EXPECT_EQ(antennaConfig(r, 0, 3).RFReceiver->ReceiverSensitivity, 12);  // 20 dB over -80
             const auto& c = command(r, 0, 0);
             // Outside multi mode the RF mode 1, population 64 and search mode 1 are fixed. The
             // multi mode case below expects the reader settings in their place.
             EXPECT_EQ(c.C1G2RFControl->ModeIndex, 1);
             EXPECT_EQ(c.C1G2SingulationControl->Session, 2);
             EXPECT_EQ(c.C1G2SingulationControl->TagPopulation, 64);
             EXPECT_EQ(customNames(c.Custom), LOW_DUTY_OFF);
             EXPECT_EQ(findCustom<CImpinjInventorySearchMode>(c.Custom)->InventorySearchMode, 1);
         }},
        {"start 0 is no trigger; stop 0 counts tags", GLOBAL::UHF_PORTAL, 0, conditions(0, 0),
         [](const CROSpec& r) {
             expectStart(r, 0);
             expectStop(r, 0);
             // Stop 0 leaves the ROSpec without a stop trigger and ends the AISpec after 6 tags,
             // so the two levels are checked together.
             expectObservation(r.AISpec[0], 0, 6, 0, 0);
         }},
        {"start 1 immediate; stop 1 waits for no new tag", GLOBAL::UHF_PORTAL, 0, conditions(1, 1),
         [](const CROSpec& r) {
             expectStart(r, 1);
             expectObservation(r.AISpec[0], 1, 0, 0, 700);
         }},
        {"stop 3: nothing stops it but a command", GLOBAL::UHF_PORTAL, 0, conditions(0, 3),
         [](const CROSpec& r) {
             expectStop(r, 0);
             expectNullAISpecStop(r.AISpec[0]);
         }},
        {"multi mode: groups with the reader settings and a loop", GLOBAL::UHF_PORTAL, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities& caps) {
             // Borrows a mixed-population section from an Expert context. It has to be in place
             // before ctx.mixed() is used to edit it.
             ctx.rfid().setMixedPopulationSettings(ROSpecTest::contextFor(GLOBAL::EXPERT, ROSpecTest::readerCapabilities())
                                                       ->rfid()
                                                       .getMixedPopulationSettings());
             ctx.rfid().setEnableMultiMode(true);
             (void)caps;
             auto& m = ctx.mixed();
             m.setMode1Antenna({true, false, true, false});
             m.setMode1TxPower(2000.0f);
             m.setMode2Antenna({false, true, false, false});  // no mask: still added here
             ctx.reader().setReaderMode(2);
             ctx.reader().setSearchMode(3);
             ctx.reader().setPopulationEstimate(50);
         },
         [](const CROSpec& r) {
             ASSERT_EQ(r.AISpec.size(), 2u);
             EXPECT_EQ(r.AISpec[0].AntennaIDs, (std::vector<uint16_t>{1, 3}));
             EXPECT_EQ(r.AISpec[1].AntennaIDs, (std::vector<uint16_t>{2}));
             // Group 2 has no mask text of its own in this setup and still gets its AISpec and
             // filter, unlike in Expert and Tabletop, which leave such a group out.
             EXPECT_EQ(actions(command(r, 1, 0)), std::vector<uint8_t>{1});
             const auto& c = command(r, 0, 1);
             EXPECT_EQ(c.C1G2RFControl->ModeIndex, 2);
             EXPECT_EQ(c.C1G2SingulationControl->TagPopulation, 50);
             EXPECT_EQ(findCustom<CImpinjInventorySearchMode>(c.Custom)->InventorySearchMode, 3);
             EXPECT_FALSE(findCustom<CImpinjEnableTagPopulationEstimationAlgorithm>(c.Custom));
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>(2, powerIndex(2000))));
             ASSERT_EQ(r.Custom.size(), 1u);
         }},
    });
}

TEST(ROSpecModes, PortalPlus) {
    // Region, vendor, reading mode and power decide most of what this mode sends, so they are the
    // parameters. The frequency choice is always configured, which lets a case show when it must
    // be held back.
    const auto setup = [](int region, int manufacturer, int readingMode, float power) {
        return [=](TestContext& ctx, GLOBAL::ContextCapabilities& caps) {
            caps.setRegion(region);
            caps.setManufacturer(manufacturer);
            ctx.uhf().setPortalplusReadingmode(readingMode);
            ctx.uhf().setPortalplusTxPower(power);
            ctx.uhf().setPortalplusSensitivity(-70);
            ctx.reader().setFrequencyMode(2);
            ctx.reader().setFrequencyChannel({{2, 866300}});
            ctx.reader().setSession(3);
        };
    };
    runCases({
        {"listed country, Impinj: outer ports three steps up", GLOBAL::UHF_PORTAL_PLUS, 0,
         setup(7, 25882, 0, 1225.0f),
         [](const CROSpec& r) {
             expectStart(r, 0);
             expectStop(r, 0);
             EXPECT_EQ(r.ROReportSpec->N, 1);
             ASSERT_EQ(r.AISpec.size(), 1u);
             EXPECT_TRUE(r.Custom.empty());
             EXPECT_EQ(r.AISpec[0].AntennaIDs, (std::vector<uint16_t>{1, 2, 3, 4}));
             // The AISpec ends once no new tag has come for 100 ms. The ROSpec has neither trigger
             // and no loop, so it starts and stops by command.
             expectObservation(r.AISpec[0], 1, 0, 0, 100);
             // 1225 is index 10. Ports 1 and 4 get three table steps more, index 13 or 1300, while
             // ports 2 and 3 stay at the configured power.
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>{13, 10, 10, 13}));
             EXPECT_EQ(antennaConfig(r, 0, 2).RFReceiver->ReceiverSensitivity, 2);
             const auto& c = command(r, 0, 0);
             EXPECT_EQ(c.C1G2RFControl->ModeIndex, 1);
             EXPECT_EQ(c.C1G2SingulationControl->TagPopulation, 64);
             EXPECT_EQ(c.C1G2SingulationControl->Session, 3);
             EXPECT_EQ(customNames(c.Custom),
                       (std::vector<std::string>{"ImpinjInventorySearchMode", "ImpinjIntelligentAntennaManagement",
                                                 "ImpinjFixedFrequencyList"}));
             EXPECT_EQ(frequencies(c).FixedFrequencyMode, 2);
             EXPECT_EQ(frequencies(c).ChannelList, std::vector<uint16_t>{2});
         }},
        {"a power outside the table", GLOBAL::UHF_PORTAL_PLUS, 0, setup(7, 25882, 0, 1234.0f),
         [](const CROSpec& r) { EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>{2, 65535, 65535, 2})); }},
        {"country 840 reads with mode 4", GLOBAL::UHF_PORTAL_PLUS, 840, setup(7, 25882, 0, 1225.0f),
         [](const CROSpec& r) {
             // Country 840 expects RF mode 4 where country 0 expects 1, and it drops the
             // configured frequency list although the vendor is the same.
             EXPECT_EQ(command(r, 0, 0).C1G2RFControl->ModeIndex, 4);
             EXPECT_EQ(frequencies(command(r, 0, 0)).FixedFrequencyMode, 0);
         }},
        {"dense reading mode", GLOBAL::UHF_PORTAL_PLUS, 0, setup(7, 25882, 1, 1225.0f),
         [](const CROSpec& r) {
             // Reading mode 1 changes two values together: RF mode 0 and a population estimate of
             // 256 in place of 64.
             EXPECT_EQ(command(r, 0, 0).C1G2RFControl->ModeIndex, 0);
             EXPECT_EQ(command(r, 0, 0).C1G2SingulationControl->TagPopulation, 256);
         }},
        {"region 13 country 76, another vendor: powers set, no frequency list", GLOBAL::UHF_PORTAL_PLUS, 76,
         setup(13, 1, 0, 1225.0f),
         [](const CROSpec& r) {
             // Region 13 sets the powers for another vendor as well, but the frequency list still
             // depends on the vendor and stays at mode 0.
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>{13, 10, 10, 13}));
             EXPECT_EQ(frequencies(command(r, 0, 0)).FixedFrequencyMode, 0);
             EXPECT_EQ(command(r, 0, 0).C1G2RFControl->ModeIndex, 4);
         }},
        {"another vendor elsewhere: powers left at 0", GLOBAL::UHF_PORTAL_PLUS, 0, setup(7, 1, 0, 1225.0f),
         [](const CROSpec& r) {
             // With another vendor outside that region both indexes stay at 0, which is different
             // from 65535, the result of a failed lookup.
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>(4, 0)));
             EXPECT_EQ(antennaConfig(r, 0, 0).RFReceiver->ReceiverSensitivity, 0);
         }},
    });
}

TEST(ROSpecModes, Portal201) {
    const auto antennas = [](std::vector<int> enabled, float firstPower) {
        return [=](TestContext& ctx, GLOBAL::ContextCapabilities& caps) {
            // Small table made for the raise of 175: 2000 + 175 is 2175 at index 2, an exact hit,
            // while 3100 + 175 is 3275, past the last entry, and must stop at 3150, index 5.
            // powerIndex does not apply to this table.
            caps.setTransmitPowerTable({{1, 2000}, {2, 2175}, {3, 3000}, {4, 3100}, {5, 3150}});
            for (int i = 0; i < 4; ++i) ctx.antenna(i)->setEnabledAntenna(false);
            for (int port : enabled) ctx.antenna(port - 1)->setEnabledAntenna(true);
            // Antenna entry 0 sets power and sensitivity for the whole portal, even in the case
            // where port 1 itself is disabled and just ports 2 and 4 are read.
            ctx.antenna(0)->setTxPowerAntenna(firstPower);
            ctx.antenna(0)->setSensitivityAntenna(-70);
            ctx.antenna(2)->setTxPowerAntenna(2000.0f);  // not read: the first entry drives all
            ctx.reader().setTagReportSize(0);
        };
    };
    runCases({
        {"ports 1 and 3 at the first antenna's power", GLOBAL::UHF_PORTAL_201, 0, antennas({1, 3}, 3000.0f),
         [](const CROSpec& r) {
             // The report size is passed on unchanged, 0 included. Tunnel2, by contrast, raises 0
             // to 1.
             EXPECT_EQ(r.ROReportSpec->N, 0);
             EXPECT_EQ(r.AISpec[0].AntennaIDs, (std::vector<uint16_t>{1, 3}));
             // Odd ports send the base power, 3000 at index 3. The extra 1.75 dB is for ports 2
             // and 4, as the next case shows.
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>{3, 3}));
             EXPECT_EQ(antennaConfig(r, 0, 1).RFReceiver->ReceiverSensitivity, 2);
             const auto& c = command(r, 0, 0);
             EXPECT_EQ(c.C1G2RFControl->ModeIndex, 1);
             EXPECT_EQ(customNames(c.Custom), LOW_DUTY_OFF);
         }},
        {"ports 2 and 4 get 1.75 dB more", GLOBAL::UHF_PORTAL_201, 0, antennas({1, 2, 4}, 2000.0f),
         [](const CROSpec& r) { EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>{1, 2, 2})); }},
        {"the raised power stops at the last table entry", GLOBAL::UHF_PORTAL_201, 0, antennas({2, 4}, 3100.0f),
         [](const CROSpec& r) { EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>{5, 5})); }},
        {"model 2001052 estimates the population first", GLOBAL::UHF_PORTAL_201, 0,
         [&](TestContext& ctx, GLOBAL::ContextCapabilities& caps) {
             // The shared setup runs first and the model number is added on top, so antennas and
             // table are the same as in the other cases.
             antennas({1}, 3000.0f)(ctx, caps);
             caps.setModelNumber(2001052);
         },
         [](const CROSpec& r) {
             EXPECT_EQ(customNames(command(r, 0, 0).Custom).front(), "ImpinjEnableTagPopulationEstimationAlgorithm");
         }},
    });
}

TEST(ROSpecModes, Tabletop) {
    runCases({
        {"immediate and endless over the enabled ports, fixed radio", GLOBAL::TABLETOP, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) {
             ctx.antenna(2)->setEnabledAntenna(true);
             ctx.antenna(2)->setTxPowerAntenna(3000.0f);
             ctx.reader().setSession(3);          // not read
             ctx.reader().setEnableLowDuty(false);  // not read
         },
         [](const CROSpec& r) {
             expectStart(r, 1);
             expectStop(r, 0);
             EXPECT_EQ(r.ROReportSpec->N, 1);
             ASSERT_EQ(r.AISpec.size(), 1u);
             EXPECT_EQ(r.AISpec[0].AntennaIDs, (std::vector<uint16_t>{1, 3}));
             expectNullAISpecStop(r.AISpec[0]);
             // Port 1 keeps the default power of 1600 and port 3 has its own 3000: tabletop uses
             // each antenna's own setting.
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>{powerIndex(1600), powerIndex(3000)}));
             const auto& c = command(r, 0, 0);
             EXPECT_EQ(c.C1G2RFControl->ModeIndex, 3);
             // Fixed at 1 although the setup asks for session 3. RF mode 3 and population 16 are
             // expected without being configured.
             EXPECT_EQ(c.C1G2SingulationControl->Session, 1);
             EXPECT_EQ(c.C1G2SingulationControl->TagPopulation, 16);
             EXPECT_EQ(customNames(c.Custom),
                       (std::vector<std::string>{"ImpinjLowDutyCycle", "ImpinjInventorySearchMode",
                                                 "ImpinjFixedFrequencyList"}));
             const auto& lowDuty = *findCustom<CImpinjLowDutyCycle>(c.Custom);
             // Low duty is on although the setup turns it off; its times of 300 and 120 are part
             // of the mode as well.
             EXPECT_EQ(lowDuty.LowDutyCycleMode, 1);
             EXPECT_EQ(lowDuty.EmptyFieldTimeout, 300);
             EXPECT_EQ(lowDuty.FieldPingInterval, 120);
         }},
        {"multi mode groups", GLOBAL::TABLETOP, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) {
             ctx.rfid().setEnableMultiMode(true);
             ctx.mixed().setMode1Antenna({true, false, false, false});
             ctx.mixed().setMode2Antenna({false, true, false, false});
             ctx.mixed().setNoMatchEnabled(true);
             ctx.mixed().setNoMatchAntenna({false, false, true, false});
         },
         [](const CROSpec& r) {
             // Group 2 has no mask: no AISpec, and no-match excludes group 1 only.
             ASSERT_EQ(r.AISpec.size(), 2u);
             // A single filter, since only group 1 has a mask to exclude. If group 2 counted, a
             // second action would follow.
             EXPECT_EQ(actions(command(r, 1, 0)), std::vector<uint8_t>{4});
             const auto& c = command(r, 0, 0);
             EXPECT_EQ(customNames(c.Custom),
                       (std::vector<std::string>{"ImpinjLowDutyCycle", "ImpinjInventorySearchMode",
                                                 "ImpinjIntelligentAntennaManagement", "ImpinjFixedFrequencyList"}));
             // Multi mode reverses the fixed radio of the case above: low duty is off and antenna
             // management joins the list before the frequency list.
             EXPECT_EQ(findCustom<CImpinjLowDutyCycle>(c.Custom)->LowDutyCycleMode, 0);
             expectObservation(r.AISpec[0], 2, 0, 1, 0);
             ASSERT_EQ(r.Custom.size(), 1u);
         }},
    });
}

TEST(ROSpecModes, Rof) {
    // Makes a setup with exactly the given ports enabled, all at one power. The flags are cleared
    // first because port 1 is on by default. Start and stop default to 0, meaning no trigger.
    const auto rof = [](int type, std::vector<int> enabled, float power, int start = 0, int stop = 0) {
        return [=](TestContext& ctx, GLOBAL::ContextCapabilities&) {
            ctx.rfid().getROFRFIDSettings()->setMixpopulationType(type);
            for (int i = 0; i < 4; ++i) ctx.antenna(i)->setEnabledAntenna(false);
            for (int port : enabled) {
                ctx.antenna(port - 1)->setEnabledAntenna(true);
                ctx.antenna(port - 1)->setTxPowerAntenna(power);
            }
            ctx.startStop().setStartCondition(start);
            ctx.startStop().setStartGpiPort(2);
            ctx.startStop().setStartActiveEdge(1);
            ctx.startStop().setStopCondition1(stop);
            ctx.startStop().setStopGpiPort(3);
        };
    };
    // Takes one power and one population per AISpec, in sending order, so the length of the lists
    // also fixes how many AISpecs there must be. Each AISpec must end after one attempt or 100 ms,
    // and the ROSpec must loop.
    const auto shape = [](std::vector<uint16_t> powersPerAISpec, std::vector<uint16_t> populations) {
        return [=](const CROSpec& r) {
            ASSERT_EQ(r.AISpec.size(), powersPerAISpec.size());
            for (std::size_t ai = 0; ai < r.AISpec.size(); ++ai) {
                EXPECT_EQ(powers(r, ai).at(0), powersPerAISpec[ai]) << "AISpec " << ai;
                EXPECT_EQ(command(r, ai, 0).C1G2SingulationControl->TagPopulation, populations[ai]) << "AISpec " << ai;
                expectObservation(r.AISpec[ai], 2, 0, 1, 0, 100);
            }
            ASSERT_EQ(r.Custom.size(), 1u);
            EXPECT_TRUE(std::holds_alternative<CImpinjLoopSpec>(r.Custom[0]));
        };
    };
    // The type and the number of ports decide the power steps. Type 3 goes 3000, 2700, 2400 with
    // two ports but 3000, 2400 with four; type 2 goes down by 200 from 2500; type 1 has two steps,
    // 3000 and 2700. An unknown type still sends one AISpec, with power index 0.
    runCases({
        {"type 0, one port: dual target", GLOBAL::ROF, 0, rof(0, {1}, 3000.0f),
         [&](const CROSpec& r) {
             shape({powerIndex(3000)}, {16})(r);
             // One port gives search mode 2 and population 16. Two ports give search mode 1 and
             // population 8 in the next case, so adding an antenna changes more than the port
             // list.
             EXPECT_EQ(findCustom<CImpinjInventorySearchMode>(command(r, 0, 0).Custom)->InventorySearchMode, 2);
             EXPECT_EQ(command(r, 0, 0).C1G2RFControl->ModeIndex, 1);  // model 2001002, country 0
         }},
        {"type 0, two ports: single target", GLOBAL::ROF, 0, rof(0, {1, 2}, 3000.0f),
         [&](const CROSpec& r) {
             shape({powerIndex(3000)}, {8})(r);
             EXPECT_EQ(findCustom<CImpinjInventorySearchMode>(command(r, 0, 0).Custom)->InventorySearchMode, 1);
         }},
        {"type 3, two ports", GLOBAL::ROF, 0, rof(3, {1, 2}, 3000.0f),
         shape({powerIndex(3000), powerIndex(2700), powerIndex(2400)}, {8, 4, 4})},
        {"type 3, four ports", GLOBAL::ROF, 0, rof(3, {1, 2, 3, 4}, 3000.0f),
         shape({powerIndex(3000), powerIndex(2400)}, {8, 4})},
        {"type 2, one port", GLOBAL::ROF, 0, rof(2, {1}, 2500.0f),
         shape({powerIndex(2500), powerIndex(2300), powerIndex(2100)}, {16, 8, 4})},
        {"type 1", GLOBAL::ROF, 0, rof(1, {1, 3}, 3000.0f), shape({powerIndex(3000), powerIndex(2700)}, {8, 4})},
        {"unknown type 5: no power", GLOBAL::ROF, 0, rof(5, {1, 2}, 3000.0f), shape({0}, {16})},
        {"start immediate ignores the stop condition", GLOBAL::ROF, 0, rof(0, {1}, 3000.0f, 1, 2),
         [](const CROSpec& r) {
             expectStart(r, 1);
             // The setup asks for a GPI stop, but a ROSpec that starts at once must go out without
             // a stop trigger.
             expectStop(r, 0);
         }},
        {"start GPI, stop GPI", GLOBAL::ROF, 0, rof(0, {1}, 3000.0f, 3, 2),
         [](const CROSpec& r) {
             expectStart(r, 3, 2, true);
             // Port 3 on the low edge: the setup sets a start edge but leaves the stop edge at its
             // default.
             expectStop(r, 2, 0, 3, false);
         }},
        {"RF mode of model 2001001 in country 840", GLOBAL::ROF, 840,
         [&](TestContext& ctx, GLOBAL::ContextCapabilities& caps) {
             rof(0, {1}, 3000.0f)(ctx, caps);
             // RF mode depends on model and country together: this pair gives 2, where model
             // 2001002 in country 0 gives 1.
             caps.setModelNumber(2001001);
         },
         [](const CROSpec& r) { EXPECT_EQ(command(r, 0, 0).C1G2RFControl->ModeIndex, 2); }},
    });
}

TEST(ROSpecModes, Tunnel2) {
    runCases({
        {"country 0: mode 1 at 28 dBm, configured frequencies", GLOBAL::TUNNEL2, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) {
             ctx.reader().setFrequencyMode(2);
             ctx.reader().setFrequencyChannel({{1, 865700}, {4, 867500}});
             ctx.reader().setTagReportSize(4);
             // Ports 1 and 2 are still expected, since the tunnel uses this fixed pair and does
             // not read the enabled flags.
             ctx.antenna(0)->setEnabledAntenna(false);
         },
         [](const CROSpec& r) {
             expectStart(r, 1);
             expectStop(r, 0);
             EXPECT_EQ(r.ROReportSpec->N, 4);
             ASSERT_EQ(r.AISpec.size(), 1u);
             EXPECT_EQ(r.AISpec[0].AntennaIDs, (std::vector<uint16_t>{1, 2}));
             expectNullAISpecStop(r.AISpec[0]);
             // The power is fixed by country and not configured: 2800 at index 73 here, and 2875
             // at index 76 for country 840. It still goes through the table, so a table without
             // that entry gives 65535.
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>(2, powerIndex(2800))));
             const auto& c = command(r, 0, 1);
             EXPECT_EQ(c.C1G2RFControl->ModeIndex, 1);
             EXPECT_EQ(c.C1G2SingulationControl->Session, 0);
             EXPECT_EQ(c.C1G2SingulationControl->TagPopulation, 32);
             EXPECT_EQ(customNames(c.Custom),
                       (std::vector<std::string>{"ImpinjIntelligentAntennaManagement", "ImpinjInventoryConfiguration",
                                                 "ImpinjLowDutyCycle", "ImpinjInventorySearchMode",
                                                 "ImpinjFixedFrequencyList"}));
             // The management parameter is sent with the value off. Leaving it out would not tell
             // the reader to switch it off.
             EXPECT_FALSE(findCustom<CImpinjIntelligentAntennaManagement>(c.Custom)->ManagementEnabled);
             EXPECT_EQ(frequencies(c).ChannelList, (std::vector<uint16_t>{1, 4}));
         }},
        {"other countries: mode 4 at 28.75 dBm, no frequency list", GLOBAL::TUNNEL2, 840,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) { ctx.reader().setFrequencyMode(2); },
         [](const CROSpec& r) {
             EXPECT_EQ(command(r, 0, 0).C1G2RFControl->ModeIndex, 4);
             EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>(2, powerIndex(2875))));
             EXPECT_EQ(frequencies(command(r, 0, 0)).FixedFrequencyMode, 0);
         }},
        {"a table without 28 dBm", GLOBAL::TUNNEL2, 0,
         [](TestContext&, GLOBAL::ContextCapabilities& caps) { caps.setTransmitPowerTable({{1, 2000}}); },
         [](const CROSpec& r) { EXPECT_EQ(powers(r, 0), (std::vector<uint16_t>(2, 65535))); }},
        // The ROSpec never ends, so "report at the end" would never report.
        {"report size 0 (a new configuration's): every read at once", GLOBAL::TUNNEL2, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) { ctx.reader().setTagReportSize(0); },
         [](const CROSpec& r) {
             expectStop(r, 0);
             EXPECT_EQ(r.ROReportSpec->ROReportTrigger, 2);
             // A report size of 0 is raised to 1, so each read is reported as it comes.
             EXPECT_EQ(r.ROReportSpec->N, 1);
         }},
    });
}

// ---- ROSpecs the reader would refuse are not sent ---------------------------------------

TEST(ROSpecRefusal, ModesWithoutAnAISpecSendNothingAndSayWhy) {
    struct Case {
        const char* name;
        int mode;
        int country;
        ContextSetup setup;
        // The name as it appears in the error text and in the log line, so both must use the same
        // wording.
        const char* modeName;
        // A part of the error text is enough, which leaves room to reword the rest.
        const char* reason;
    };
    // Makes sure that a mixed-population section exists, borrowing Expert's when the mode has
    // none, and then turns multi mode on without choosing antennas. The refusal is then about the
    // empty groups and not about a missing section.
    const auto multiModeWithoutGroups = [](TestContext& ctx, GLOBAL::ContextCapabilities&) {
        if (!ctx.rfid().getMixedPopulationSettings()) {
            ctx.rfid().setMixedPopulationSettings(
                ROSpecTest::contextFor(GLOBAL::EXPERT, ROSpecTest::readerCapabilities())->rfid().getMixedPopulationSettings());
        }
        ctx.rfid().setEnableMultiMode(true);
    };
    const Case cases[] = {
        // A fresh cabinet there reads for its fixed time; one switched to the passes cannot.
        {"Cab in country 276", GLOBAL::UHF_CAB, 276,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) { ctx.rfid().getUHFSettings()->setCabReadingTimeMode(0); },
         "UHF Cab", "no inventory passes"},
        {"LiteCab in country 276", GLOBAL::UHF_LITE_CAB, 276,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) {
             ctx.rfid().getUHFSettings()->setLitecabReadingTimeMode(0);
         },
         "UHF LiteCab", "no inventory passes"},
        {"Expert multi mode without groups", GLOBAL::EXPERT, 0, multiModeWithoutGroups, "Expert", "multi mode"},
        {"Portal multi mode without groups", GLOBAL::UHF_PORTAL, 0, multiModeWithoutGroups, "UHF Portal",
         "multi mode"},
        {"Tabletop multi mode without groups", GLOBAL::TABLETOP, 0, multiModeWithoutGroups, "Tabletop",
         "multi mode"},
        {"ROF type 2 without a port", GLOBAL::ROF, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) {
             // Type 2 with port 1 switched off leaves the mode with no port to read, since port 1
             // is the one enabled by default.
             ctx.rfid().getROFRFIDSettings()->setMixpopulationType(2);
             ctx.antenna(0)->setEnabledAntenna(false);
         },
         "ROF", "no antenna port"},
        {"no reader settings", GLOBAL::UHF_ARCH, 0,
         [](TestContext& ctx, GLOBAL::ContextCapabilities&) { ctx.rfid().setReaderSettings(nullptr); }, "UHF Arch",
         "the reader settings are missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the check and the build so that it is in place when the builder writes
        // its log line.
        LogRecorder log;
        auto caps = ROSpecTest::forMode(c.mode, *ROSpecTest::readerCapabilities(c.country));
        auto context = ROSpecTest::contextFor(c.mode, caps);
        if (c.setup) c.setup(*context, *caps);
        // Read before the check and the build, so the comparison below covers both: neither may
        // use up a message ID when nothing is sent.
        const uint32_t idBefore = messageIdCounter.load();

        // checkROSpec gives the reason as a response without building a message, and the builder
        // must come to the same verdict on the same context. A rule added to one and not the other
        // would fail in this loop.
        auto error = checkROSpec(c.mode, context, caps);
        ASSERT_NE(error, nullptr);
        // rfind with position 0 can match only at the very start, so this tests for a prefix and
        // not for a match somewhere in the text.
        EXPECT_EQ(error->getText().rfind(std::string("ROSpec error: ") + c.modeName + ": ", 0), 0u) << error->getText();
        EXPECT_NE(error->getText().find(c.reason), std::string::npos) << error->getText();

        EXPECT_EQ(makeROSpecBuilder(c.mode, context, caps)->build(), nullptr);
        EXPECT_EQ(messageIdCounter.load(), idBefore);
        EXPECT_TRUE(log.waitFor(std::string("LLRP: ADD_ROSPEC of the ") + c.modeName + " mode not sent: ", 3));
    }
    // A buildable context passes the check.
    auto caps = ROSpecTest::readerCapabilities();
    // Country defaults to one where the cabinet has something to read, so there is no error.
    // DISABLED has nothing to send either, but that is not an error and also gives null.
    EXPECT_EQ(checkROSpec(GLOBAL::UHF_CAB, ROSpecTest::contextFor(GLOBAL::UHF_CAB, caps), caps), nullptr);
    EXPECT_EQ(checkROSpec(GLOBAL::DISABLED, ROSpecTest::contextFor(GLOBAL::DISABLED, caps), caps), nullptr);
}

}  // namespace
