/*
 * Checks the settings that give two tag modes and a no-match case their own mask, power,
 * sensitivity and antennas. The setters come first, then loading and writing XML, and last check
 * against a reader's capabilities. The setters for mode 1 refuse more than those for mode 2 and
 * no-match, so several bad values can be stored and are only found by check. That check stops at
 * the first broken rule, and the table in CheckRulesInOrder fixes which error wins.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "settings/BasicMixedPopulationSettings.h"
#include "settings/ContextCapabilities.h"
#include "tests/settings/RfidTestSupport.h"

namespace {

using GLOBAL::BasicMixedPopulationSettings;
using rfid_test::errorText;
using rfid_test::rfidDoc;

TEST(MixedPopulationSettings, DefaultsAreWrittenInElementOrder) {
    BasicMixedPopulationSettings settings;
    // The text is a run of elements without one around them; the tests that load it wrap it with
    // rfidDoc. Powers appear without decimals, and an antenna list is one character per flag.
    EXPECT_EQ(settings.toXML(),
              "<enable_multi_mode>0</enable_multi_mode><mode_1_encoding>0</mode_1_encoding><mode_1_mask></mode_1_mask>"
              "<mode_1_mask_bit_pointer>0</mode_1_mask_bit_pointer><mode_1_TX_power>1600</mode_1_TX_power>"
              "<mode_1_sensitivity>0</mode_1_sensitivity><mode_1_antenna>0000</mode_1_antenna>"
              "<mode_2_encoding>0</mode_2_encoding><mode_2_mask></mode_2_mask>"
              "<mode_2_mask_bit_pointer>0</mode_2_mask_bit_pointer><mode_2_TX_power>1600</mode_2_TX_power>"
              "<mode_2_sensitivity>0</mode_2_sensitivity><mode_2_antenna>0000</mode_2_antenna>"
              "<no_match_enabled>0</no_match_enabled><no_match_TX_power>1600</no_match_TX_power>"
              "<no_match_sensitivity>0</no_match_sensitivity><no_match_antenna>0000</no_match_antenna>");
}

TEST(MixedPopulationSettings, ModeOneMaskLengthFollowsTheStoredEncoding) {
    struct Case {
        int encoding;
        std::size_t length;
        bool stored;
    };
    // Encoding 0 takes masks of up to 124 characters and encoding 1 up to 128, so each limit is
    // tried together with the next length.
    const Case cases[] = {{0, 124, true}, {0, 125, false}, {1, 128, true}, {1, 129, false}};
    for (const Case& c : cases) {
        BasicMixedPopulationSettings settings;
        // The encoding has to be set before the mask, because the mask setter measures against the
        // encoding held at that moment.
        settings.setMode1Encoding(c.encoding);
        settings.setMode1Mask(std::string(c.length, '1'));
        EXPECT_EQ(settings.getMode1Mask().size(), c.stored ? c.length : 0u) << c.encoding << " " << c.length;
    }
}

TEST(MixedPopulationSettings, ModeOneSettersAreStricterThanModeTwo) {
    BasicMixedPopulationSettings settings;
    settings.setMode1MaskBitPointer(496);
    EXPECT_EQ(settings.getMode1MaskBitPointer(), 0);
    // 495 is the highest pointer mode 1 takes. It is stored before -1 is tried, so that a refusal
    // can be told from a reset to 0.
    settings.setMode1MaskBitPointer(495);
    EXPECT_EQ(settings.getMode1MaskBitPointer(), 495);
    settings.setMode1MaskBitPointer(-1);
    EXPECT_EQ(settings.getMode1MaskBitPointer(), 495);
    // Mode 2 stores the same 496 that mode 1 refused; check reports it later.
    settings.setMode2MaskBitPointer(496);
    EXPECT_EQ(settings.getMode2MaskBitPointer(), 496);

    settings.setMode2Mask(std::string(200, 'a'));
    EXPECT_EQ(settings.getMode2Mask().size(), 200u);

    // Both ends of the range are accepted. The loop finishes with 80, which is the value the
    // refused -81 and 81 must leave behind.
    for (int value : {-80, 80}) {
        settings.setMode1Sensitivity(value);
        EXPECT_EQ(settings.getMode1Sensitivity(), value);
        settings.setMode2Sensitivity(value);
        EXPECT_EQ(settings.getMode2Sensitivity(), value);
    }
    settings.setMode1Sensitivity(-81);
    settings.setMode2Sensitivity(81);
    EXPECT_EQ(settings.getMode1Sensitivity(), 80);
    EXPECT_EQ(settings.getMode2Sensitivity(), 80);
    // The no-match sensitivity has no such limit in its setter, so -81 is stored.
    settings.setNoMatchSensitivity(-81);
    EXPECT_EQ(settings.getNoMatchSensitivity(), -81);

    for (int encoding : {2, -1}) {
        settings.setMode1Encoding(encoding);
        settings.setMode2Encoding(encoding);
    }
    EXPECT_EQ(settings.getMode1Encoding(), 0);
    EXPECT_EQ(settings.getMode2Encoding(), 0);
}

TEST(MixedPopulationSettings, AntennaFlagsLoadCharacterByCharacter) {
    BasicMixedPopulationSettings settings;
    // Each character becomes one flag and only '1' is on, so "1x01" gives on, off, off, on and is
    // written back as 1001. The list takes the length of the text: "011" gives three flags.
    auto doc = rfidDoc("<mode_1_antenna>1x01</mode_1_antenna><no_match_antenna>011</no_match_antenna>");
    settings.load(doc.get());
    EXPECT_EQ(settings.getMode1Antenna(), (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(settings.countMode1Antennas(), 2);
    EXPECT_TRUE(settings.hasMode1Antenna());
    EXPECT_EQ(settings.getNoMatchAntenna(), (std::vector<bool>{false, true, true}));
    EXPECT_FALSE(settings.hasMode2Antenna());
    EXPECT_NE(settings.toXML().find("<mode_1_antenna>1001</mode_1_antenna>"), std::string::npos);

    // An empty element does not clear the list: the two antennas of the first load are still
    // counted.
    auto empty = rfidDoc("<mode_1_antenna></mode_1_antenna>");
    settings.load(empty.get());
    EXPECT_EQ(settings.countMode1Antennas(), 2);

    // The setter, unlike load, does take an empty list.
    settings.setMode2Antenna({});
    EXPECT_FALSE(settings.hasMode2Antenna());
    EXPECT_EQ(settings.countMode2Antennas(), 0);
}

TEST(MixedPopulationSettings, LoadKeepsFieldsWithoutUsableElements) {
    BasicMixedPopulationSettings settings;
    // A mask of 128 characters fits encoding 1 only, so load must have stored the encoding by the
    // time it sets the mask. With the default encoding 0 the mask would be refused.
    auto doc = rfidDoc(
        "<enable_multi_mode>2</enable_multi_mode><mode_1_encoding>1</mode_1_encoding>"
        "<mode_1_mask>" + std::string(128, '0') + "</mode_1_mask><mode_1_sensitivity>-90</mode_1_sensitivity>"
        "<mode_2_TX_power>-1</mode_2_TX_power><no_match_sensitivity>-95</no_match_sensitivity>");
    settings.load(doc.get());
    // The stored 2 counts as on.
    EXPECT_TRUE(settings.getEnableMultiMode());
    EXPECT_EQ(settings.getMode1Encoding(), 1);
    EXPECT_EQ(settings.getMode1Mask().size(), 128u);
    // Values from the document obey the same limits as the setters: -90 is refused for mode 1 and
    // 0 stays, while -95 is taken for no-match.
    EXPECT_EQ(settings.getMode1Sensitivity(), 0);
    EXPECT_FLOAT_EQ(settings.getMode1TxPower(), 1600.0f);
    // The negative power in the document is not taken, so the default stays.
    EXPECT_FLOAT_EQ(settings.getMode2TxPower(), 1600.0f);
    EXPECT_EQ(settings.getNoMatchSensitivity(), -95);
}

TEST(MixedPopulationSettings, MaskWithMarkupCharactersRoundTrips) {
    BasicMixedPopulationSettings source;
    // The mask setter looks at the length and not at the characters, so markup can get into a
    // mask. Without escaping, the '<' would break the document on the next load.
    source.setMode1Mask("a&b<c");
    source.setMode2Mask("\"x'");
    const std::string xml = source.toXML();
    EXPECT_NE(xml.find("<mode_1_mask>a&amp;b&lt;c</mode_1_mask>"), std::string::npos);
    BasicMixedPopulationSettings copy;
    auto doc = rfidDoc(xml);
    copy.load(doc.get());
    EXPECT_EQ(copy.getMode1Mask(), "a&b<c");
    EXPECT_EQ(copy.getMode2Mask(), "\"x'");
    EXPECT_EQ(copy.toXML(), xml);
}

TEST(MixedPopulationSettings, CloneCopiesTheFlagLists) {
    BasicMixedPopulationSettings source;
    source.setMode1Antenna({true, false});
    auto copy = source.clone();
    // The clone gets a shorter list; the source must keep both of its flags.
    copy->setMode1Antenna({false});
    EXPECT_EQ(source.getMode1Antenna(), (std::vector<bool>{true, false}));
    EXPECT_EQ(source.clone()->toXML(), source.toXML());
}

// The arrange member is a plain function pointer, so multiModeOn and lambdas without captures fit,
// and each row starts from fresh settings.
struct MixCheckCase {
    const char* name;
    void (*arrange)(BasicMixedPopulationSettings&);
    std::string expected;
};

// Brings fresh settings into a state that passes check with the test reader. The rows below call
// it first and then spoil single values, so the error can only come from those.
void multiModeOn(BasicMixedPopulationSettings& s) {
    s.setEnableMultiMode(true);
    s.setMode1TxPower(3000.0f);
    s.setMode2TxPower(3000.0f);
}

TEST(MixedPopulationSettings, CheckRulesInOrder) {
    const MixCheckCase cases[] = {
        {"off: nothing tested",
         [](BasicMixedPopulationSettings& s) {
             // This mask is longer than either encoding allows, yet with multi mode off the result
             // is still valid.
             s.setMode2Mask(std::string(200, 'a'));
             s.setMode1TxPower(1.0f);
         },
         "<valid>"},
        {"on and valid", multiModeOn, "<valid>"},
        {"mode 2 mask too long",
         [](BasicMixedPopulationSettings& s) {
             multiModeOn(s);
             s.setMode2Mask(std::string(200, 'a'));
         },
         "Multi mode mask length error"},
        {"binary mask left too long by an encoding change",
         [](BasicMixedPopulationSettings& s) {
             // The order makes the case: 128 characters are accepted under encoding 1, and going
             // back to 0 lowers the limit to 124 without touching the mask. Only check notices.
             multiModeOn(s);
             s.setMode1Encoding(1);
             s.setMode1Mask(std::string(128, '1'));
             s.setMode1Encoding(0);
         },
         "Multi mode mask length error"},
        {"mode 2 bit pointer",
         [](BasicMixedPopulationSettings& s) {
             multiModeOn(s);
             s.setMode2MaskBitPointer(496);
         },
         "Multi mode mask bit pointer error"},
        {"mode 2 negative bit pointer",
         [](BasicMixedPopulationSettings& s) {
             multiModeOn(s);
             s.setMode2MaskBitPointer(-1);
         },
         "Multi mode mask bit pointer error"},
        {"mode 1 sensitivity not in table",
         [](BasicMixedPopulationSettings& s) {
             multiModeOn(s);
             // The setter accepts -65 because it lies between -80 and 80, but check also wants the
             // value to be in the reader's sensitivity table.
             s.setMode1Sensitivity(-65);
         },
         "Multi mode sensitivity error"},
        {"mode 1 power",
         [](BasicMixedPopulationSettings& s) {
             multiModeOn(s);
             s.setMode1TxPower(3010.0f);
         },
         "Multi mode tx power error"},
        {"mode 1 completely before mode 2",
         [](BasicMixedPopulationSettings& s) {
             multiModeOn(s);
             // Both modes are wrong here. The power error of mode 1 must win, although the bit
             // pointer is tested before the power within one mode; testing rule by rule across
             // both modes would report the pointer of mode 2 instead.
             s.setMode1TxPower(3010.0f);
             s.setMode2MaskBitPointer(600);
         },
         "Multi mode tx power error"},
        {"no-match off ignores its values",
         [](BasicMixedPopulationSettings& s) {
             multiModeOn(s);
             // The same 3010 that fails for mode 1 passes here, because no-match is still off.
             s.setNoMatchTxPower(3010.0f);
         },
         "<valid>"},
        {"no-match power",
         [](BasicMixedPopulationSettings& s) {
             multiModeOn(s);
             s.setNoMatchEnabled(true);
             s.setNoMatchTxPower(3010.0f);
         },
         "Multi mode tx power error"},
        {"no-match sensitivity before its power",
         [](BasicMixedPopulationSettings& s) {
             multiModeOn(s);
             s.setNoMatchEnabled(true);
             // Two no-match values are wrong at once, and the sensitivity is reported because it
             // is tested first.
             s.setNoMatchSensitivity(-81);
             s.setNoMatchTxPower(3010.0f);
         },
         "Multi mode sensitivity error"},
    };
    auto caps = rfid_test::reader();
    for (const auto& c : cases) {
        BasicMixedPopulationSettings settings;
        c.arrange(settings);
        EXPECT_EQ(errorText(settings.check(caps)), c.expected) << c.name;
    }
}

TEST(MixedPopulationSettings, CheckSkipsWithoutPlainCapabilities) {
    BasicMixedPopulationSettings settings;
    // Multi mode is on, so the null results below come from the capabilities passed in and not
    // from the switch.
    settings.setEnableMultiMode(true);
    settings.setMode1TxPower(1.0f);
    EXPECT_EQ(settings.check(nullptr), nullptr);
    EXPECT_EQ(settings.check(rfid_test::as<GLOBAL::ArchCapabilities>(rfid_test::reader())), nullptr);
}

TEST(MixedPopulationSettings, EmptySensitivityTableFailsEvenForZero) {
    auto caps = rfid_test::reader();
    // multiModeOn leaves the sensitivities at 0, which passes with the reader's usual table. With
    // an empty table 0 gets no exception.
    caps->setReceiveSensitivityTable({});
    BasicMixedPopulationSettings settings;
    multiModeOn(settings);
    EXPECT_EQ(errorText(settings.check(caps)), "Multi mode sensitivity error");
}

}  // namespace
