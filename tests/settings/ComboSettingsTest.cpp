/*
 * Fixes the behaviour of BasicComboSettings on its own, without a service or a checker around it:
 * the text it writes, the values its setters and load accept, its prefix check and its clone. Text
 * goes both ways, from toXML to a literal and from a parsed document through load back to the
 * getters. Setters and load share one rule for the timeout and the length filter: a value out of
 * range leaves the field as it was. The table tests use a new object for each case, so no case
 * sees values from another.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "settings/BasicComboSettings.h"
#include "settings/ContextCapabilities.h"
#include "tests/settings/TestFiles.h"

namespace {

using settings_test::messageOf;
using settings_test::sectionDoc;

// The section is written as one line without indentation or XML declaration, and an empty prefix
// still gets its opening and closing tag. Element order is part of the expectation.
const char* const kDefaultCombo =
    "<ComboSettings><combo_mode>0</combo_mode><combo_gothrough>0</combo_gothrough><collision_policy>0</collision_policy>"
    "<combo_codes_timeout>50</combo_codes_timeout><combo_length_filter>0</combo_length_filter>"
    "<combo_stop_uhf>0</combo_stop_uhf><combo_prefix></combo_prefix><combo_prefix_format>0</combo_prefix_format>"
    "<combo_discard_outside_window>0</combo_discard_outside_window></ComboSettings>";

TEST(ComboSettings, DefaultText) {
    GLOBAL::BasicComboSettings combo;
    EXPECT_EQ(combo.toXML(), kDefaultCombo);
}

TEST(ComboSettings, SettersKeepTheirRanges) {
    GLOBAL::BasicComboSettings combo;
    combo.setComboCodesTimeout(9999);
    EXPECT_EQ(combo.getComboCodesTimeout(), 9999);
    // Refused values are dropped, not clamped: after 10000 and -1 the timeout is still 9999, the
    // highest value taken.
    combo.setComboCodesTimeout(10000);
    combo.setComboCodesTimeout(-1);
    EXPECT_EQ(combo.getComboCodesTimeout(), 9999);
    // Zero belongs to the range, so the lower limit lies between -1 and 0.
    combo.setComboCodesTimeout(0);
    EXPECT_EQ(combo.getComboCodesTimeout(), 0);

    combo.setComboLengthFilter(164);
    EXPECT_EQ(combo.getComboLengthFilter(), 164);
    // 165 is one above the limit of 164; again the earlier value stays.
    combo.setComboLengthFilter(165);
    combo.setComboLengthFilter(-3);
    EXPECT_EQ(combo.getComboLengthFilter(), 164);

    // Mode and collision policy have no range in their setters, so even -7 and 99 are stored.
    combo.setComboMode(-7);
    combo.setCollisionPolicy(99);
    EXPECT_EQ(combo.getComboMode(), -7);
    EXPECT_EQ(combo.getCollisionPolicy(), 99);
}

TEST(ComboSettings, WritesEveryFieldInElementOrder) {
    GLOBAL::BasicComboSettings combo;
    combo.setComboMode(2);
    combo.setComboGothrough(true);
    combo.setCollisionPolicy(4);
    combo.setComboCodesTimeout(120);
    combo.setComboLengthFilter(96);
    combo.setComboStopUhf(true);
    combo.setComboPrefix("AB");
    combo.setComboPrefixFormat(1);
    combo.setComboDiscardOutsideWindow(true);
    // Replaces the 2 set above. The mode is written as an unsigned 32-bit number, so -1 becomes
    // 4294967295, which is 2^32 - 1.
    combo.setComboMode(-1);
    EXPECT_EQ(combo.toXML(),
              "<ComboSettings><combo_mode>4294967295</combo_mode><combo_gothrough>1</combo_gothrough>"
              "<collision_policy>4</collision_policy><combo_codes_timeout>120</combo_codes_timeout>"
              "<combo_length_filter>96</combo_length_filter><combo_stop_uhf>1</combo_stop_uhf>"
              "<combo_prefix>AB</combo_prefix><combo_prefix_format>1</combo_prefix_format>"
              "<combo_discard_outside_window>1</combo_discard_outside_window></ComboSettings>");
}

TEST(ComboSettings, LoadTakesWhatParsesAndKeepsTheRest) {
    // Holds the XML inside the section and the values expected after loading it into new settings;
    // 50, 0, false and an empty prefix are the defaults.
    struct Case {
        const char* inner;
        int timeout;
        int lengthFilter;
        bool gothrough;
        const char* prefix;
    };
    // Numbers are read from the front: " 75ms" gives 75, while "abc" gives nothing and keeps 50.
    // For the flag, 7 counts as true but -1 leaves it false. The nested timeout of 10 is not
    // picked up, because it is not a direct child of the section.
    const Case cases[] = {
        {"<combo_codes_timeout>-1</combo_codes_timeout>", 50, 0, false, ""},
        {"<combo_codes_timeout></combo_codes_timeout>", 50, 0, false, ""},
        {"<combo_codes_timeout/>", 50, 0, false, ""},
        {"<combo_codes_timeout>abc</combo_codes_timeout>", 50, 0, false, ""},
        {"<combo_codes_timeout>12000</combo_codes_timeout>", 50, 0, false, ""},
        {"<combo_codes_timeout> 75ms</combo_codes_timeout>", 75, 0, false, ""},
        {"<combo_length_filter>165</combo_length_filter>", 50, 0, false, ""},
        {"<combo_length_filter>164</combo_length_filter>", 50, 164, false, ""},
        {"<combo_gothrough>7</combo_gothrough>", 50, 0, true, ""},
        {"<combo_gothrough>-1</combo_gothrough>", 50, 0, false, ""},
        {"<combo_prefix>&lt;X&amp;</combo_prefix>", 50, 0, false, "<X&"},
        {"<combo_prefix></combo_prefix>", 50, 0, false, ""},
        {"<nested><combo_codes_timeout>10</combo_codes_timeout></nested>", 50, 0, false, ""},
    };
    for (const Case& c : cases) {
        GLOBAL::BasicComboSettings combo;
        // Load returns 0 even when it refuses a value. The document is a temporary that ends with
        // this statement, so the getters below see only what the settings hold themselves.
        EXPECT_EQ(combo.load(sectionDoc("ComboSettings", c.inner).get()), 0);
        EXPECT_EQ(combo.getComboCodesTimeout(), c.timeout) << c.inner;
        EXPECT_EQ(combo.getComboLengthFilter(), c.lengthFilter) << c.inner;
        EXPECT_EQ(combo.getComboGothrough(), c.gothrough) << c.inner;
        EXPECT_EQ(combo.getComboPrefix(), c.prefix) << c.inner;
    }
}

TEST(ComboSettings, WrittenTextLoadsBackIntoEqualSettings) {
    GLOBAL::BasicComboSettings combo;
    combo.setComboMode(1);
    combo.setCollisionPolicy(3);
    combo.setComboCodesTimeout(0);
    combo.setComboLengthFilter(12);
    combo.setComboStopUhf(true);
    // Contains all five characters that XML replaces by entities, so missing escaping would break
    // the parse or change the text.
    combo.setComboPrefix("a\"b'c&d<e>");
    combo.setComboPrefixFormat(0);
    combo.setComboDiscardOutsideWindow(true);
    // toXML gives the bare section, so the root element that load expects has to be put around it.
    auto doc = settings_test::parseDoc("<TavelinSettings>" + combo.toXML() + "</TavelinSettings>");
    GLOBAL::BasicComboSettings loaded;
    loaded.load(doc.get());
    EXPECT_EQ(loaded.toXML(), combo.toXML());
    // Compared with the literal too, since two texts that were wrong in the same way would still
    // be equal.
    EXPECT_EQ(loaded.getComboPrefix(), "a\"b'c&d<e>");
}

TEST(ComboSettings, PrefixLengthCheckDependsOnFormatAndCapabilities) {
    const auto basic = std::make_shared<GLOBAL::ContextCapabilities>();
    // Made from basic but of the derived type, and held through the base pointer that check takes.
    const std::shared_ptr<GLOBAL::ContextCapabilities> portal = std::make_shared<GLOBAL::PortalCapabilities>(*basic);
    const std::shared_ptr<GLOBAL::ContextCapabilities> none;
    struct Case {
        int format;
        std::size_t length;
        std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
        const char* expected;
    };
    // Format 0 allows 12 bytes and format 1 allows 24 hexadecimal digits, which spell the same 12
    // bytes. A length of 40 passes with format 2, with portal capabilities and with none at all,
    // so the limit applies to neither of these.
    const Case cases[] = {
        {0, 12, basic, "<valid>"},  {0, 13, basic, "Combo Prefix length error (at most 12 bytes)"},
        {1, 24, basic, "<valid>"},  {1, 25, basic, "Combo Prefix length error (at most 24 hexadecimal digits)"},
        {2, 40, basic, "<valid>"},  {0, 40, portal, "<valid>"},
        {0, 40, none, "<valid>"},   {0, 0, basic, "<valid>"},
    };
    for (const Case& c : cases) {
        GLOBAL::BasicComboSettings combo;
        combo.setComboPrefixFormat(c.format);
        combo.setComboPrefix(std::string(c.length, 'A'));
        const auto error = combo.check(c.capabilities);
        EXPECT_EQ(messageOf(error), c.expected) << "format " << c.format << " length " << c.length;
        // Valid cases have no error to look at, so the section number is compared only for the
        // refused ones.
        if (error) {
            EXPECT_EQ(error->getSection(), 1) << "the checker, not the section, sets the number";
        }
    }
}

TEST(ComboSettings, CloneIsIndependent) {
    GLOBAL::BasicComboSettings combo;
    combo.setComboPrefix("P1");
    auto copy = combo.clone();
    // Changes go to the copy alone; the original must keep "P1" and mode 0, which shows that the
    // two share no state.
    copy->setComboPrefix("P2");
    copy->setComboMode(2);
    EXPECT_EQ(combo.getComboPrefix(), "P1");
    EXPECT_EQ(combo.getComboMode(), 0);
    EXPECT_EQ(copy->getComboPrefix(), "P2");
}

}  // namespace
