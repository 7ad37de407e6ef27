/*
 * Checks how one output line is put together from a tag read and the settings in its context. A
 * parameterized table covers plain reads and the output section's settings, each case building its
 * own context. The fixture tests add combo reads, with their own prefix and pass-through, and the
 * timestamp field, which also writes to the read. The last table calls the prefix conversion
 * directly, without a context.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "core/Constants.h"
#include "dm/TagOutputLine.h"
#include "tests/dm/DMTestSupport.h"

namespace {

using dmtest::makeRead;

// The copy is a plain ResponseEPC object, so the builder can recognise a combo read just by what
// the conversion leaves in it, not by its C++ type.
std::shared_ptr<GLOBAL::ResponseEPC> makeComboRead(const std::string& code) {
    GLOBAL::ResponseComboEPC combo;
    combo.setEpc(code);
    return std::make_shared<GLOBAL::ResponseEPC>(combo);
}

// What a line depends on; fields left alone keep the section's defaults.
struct LineCase {
    const char* name;
    // Each character picks a field: 0 the EPC, 1 the antenna, 2 the RSSI, 3 the timestamp. A
    // separator follows each field that is not the last character, so "01x" ends in a comma
    // although x adds nothing, while "0x1" has just the one between its fields.
    std::string format = "0";
    int separator = 0;
    int newLine = 0;
    // A prefix brings a separator after it and a suffix one before it, even with no field between
    // them: format "x" with a semicolon gives "P;;S".
    std::string prefix;
    std::string suffix;
    int affixFormat = 0;
    int antenna = 1;
    int rssi = -57;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineCase; without it a failure would print the case as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTable, BuildsTheConfiguredLine) {
    const LineCase& c = GetParam();
    auto context = std::make_shared<dmtest::TestContext>();
    auto output = std::make_shared<GLOBAL::BasicDataOutputSettings>();
    output->setPrefixSuffixFormat(c.affixFormat);
    output->setOutputStringFormat(c.format);
    output->setSeparator(c.separator);
    output->setNewLine(c.newLine);
    output->setPrefix(c.prefix);
    output->setSuffix(c.suffix);
    // Read back first, so that an affix the setter did not take fails here and not below as a
    // wrong line.
    ASSERT_EQ(output->getPrefix(), c.prefix) << "the section refused the prefix";
    ASSERT_EQ(output->getSuffix(), c.suffix) << "the section refused the suffix";
    context->setDataOutputSettings(output);
    EXPECT_EQ(DM_Subsystem::buildTagOutputLine(context, makeRead("e2801160", c.antenna, c.rssi)), c.expected);
}

std::string nameOf(const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; }

// Two expected strings depend on C++ literal rules. The odd hex case is split after \x0C, as the
// escape would otherwise swallow the hex digits that follow. The zero byte case passes its length,
// 1 + 8 + 1 = 10, as the string would otherwise end at the zero.
INSTANTIATE_TEST_SUITE_P(
    TagOutputLine, LineTable,
    ::testing::Values(
        LineCase{"Defaults", "0", 0, 0, "", "", 0, 1, -57, "e2801160\n\r"},
        LineCase{"AllFieldsSemicolonCrLf", "012", 1, 3, "", "", 0, 1, -57, "e2801160;1;-57\r\n"},
        LineCase{"NewLineOnlyLf", "0", 0, 1, "", "", 0, 1, -57, "e2801160\n"},
        LineCase{"NewLineOnlyCr", "0", 0, 2, "", "", 0, 1, -57, "e2801160\r"},
        LineCase{"UnknownNewLineIsLfCr", "0", 0, 9, "", "", 0, 1, -57, "e2801160\n\r"},
        LineCase{"FieldRepeated", "00", 6, 1, "", "", 0, 1, -57, "e2801160 e2801160\n"},
        LineCase{"TrailingNonFieldKeepsSeparator", "01x", 0, 1, "", "", 0, 3, -57, "e2801160,3,\n"},
        LineCase{"InnerNonFieldAddsNothing", "0x1", 0, 1, "", "", 0, 3, -57, "e2801160,3\n"},
        LineCase{"NoFieldsNoAffixes", "xyz", 0, 1, "", "", 0, 1, -57, "\n"},
        LineCase{"NoFieldsWithAffixes", "x", 1, 1, "P", "S", 0, 1, -57, "P;;S\n"},
        LineCase{"PrefixAndSuffixText", "02", 4, 1, "AB", "CD", 0, 1, -57, "AB-e2801160--57-CD\n"},
        LineCase{"PrefixAndSuffixHex", "0", 3, 1, "0D0A", "41", 1, 1, -57, "\r\n:e2801160:A\n"},
        LineCase{"OddHexPrefix", "0", 7, 1, "ABC", "", 1, 1, -57, "\xAB\x0C" "e2801160\n"},
        LineCase{"HexZeroByteKept", "0", 7, 1, "00", "", 1, 1, -57, std::string("\0e2801160\n", 10)},
        LineCase{"EmptySeparator", "012", 7, 1, "", "", 0, 2, -60, "e28011602-60\n"},
        LineCase{"SeparatorAboveTable", "01", 8, 1, "", "", 0, 2, -60, "e2801160,2\n"},
        LineCase{"SeparatorBelowZero", "01", -1, 1, "", "", 0, 2, -60, "e2801160,2\n"},
        LineCase{"UnderscoreAndDot", "10", 5, 1, "", "", 0, 4, -60, "4_e2801160\n"},
        LineCase{"NegativeAntennaIsUnsigned", "1", 0, 1, "", "", 0, -1, -57, "4294967295\n"},
        LineCase{"PositiveRssi", "2", 0, 1, "", "", 0, 1, 3, "3\n"}),
    nameOf);

class LineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        output = std::make_shared<GLOBAL::BasicDataOutputSettings>();
        output->setNewLine(1);
        // Tests go on changing output after this call, so the context has to keep this same
        // object.
        context->setDataOutputSettings(output);
    }
    std::shared_ptr<dmtest::TestContext> context = std::make_shared<dmtest::TestContext>();
    std::shared_ptr<GLOBAL::BasicDataOutputSettings> output;
};

TEST_F(LineFixture, ComboPassThroughIgnoresEveryOtherSetting) {
    auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
    combo->setComboGothrough(true);
    combo->setComboPrefix("12");
    context->setComboSettings(combo);
    output->setOutputStringFormat("012");
    output->setPrefix("P");
    output->setSuffix("S");
    EXPECT_EQ(DM_Subsystem::buildTagOutputLine(context, makeComboRead("4711")), "4711\n");
    // A reader read under the same settings gets the full line.
    EXPECT_EQ(DM_Subsystem::buildTagOutputLine(context, makeRead("aa", 2, -40)), "P,aa,2,-40,S\n");
}

// Format "020" names the EPC twice: the prefix is due at both places, but not before the RSSI
// between them.
TEST_F(LineFixture, ComboPrefixGoesBeforeEveryComboEpcOnly) {
    auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
    combo->setComboPrefix("12");
    context->setComboSettings(combo);
    output->setOutputStringFormat("020");
    // A converted combo read carries RSSI 0.
    EXPECT_EQ(DM_Subsystem::buildTagOutputLine(context, makeComboRead("4711")), "124711,0,124711\n");
    EXPECT_EQ(DM_Subsystem::buildTagOutputLine(context, makeRead("aa", 1, -40)), "aa,-40,aa\n");
}

// 0x41 is the letter A. The getter still returns "41", so the conversion is left to the building
// of the line.
TEST_F(LineFixture, HexComboPrefix) {
    auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
    combo->setComboPrefixFormat(1);
    combo->setComboPrefix("41");
    context->setComboSettings(combo);
    ASSERT_EQ(combo->getComboPrefix(), "41");
    EXPECT_EQ(DM_Subsystem::buildTagOutputLine(context, makeComboRead("4711")), "A4711\n");
}

TEST_F(LineFixture, WithoutComboSectionComboReadsAreOrdinary) {
    output->setOutputStringFormat("02");
    EXPECT_EQ(DM_Subsystem::buildTagOutputLine(context, makeComboRead("4711")), "4711,0\n");
}

struct TimeCase {
    int timestampFormat;
    std::string expected;
    std::string formatAfter;
};

// Formats 0 and 1 print a date and leave the format string they used in the read; 1796942428
// seconds is 22:40:28 in UTC, so no zone offset is added. Formats 2 and -1 cut the microseconds to
// milliseconds, 1796942428123, and keep the read's "%H".
TEST_F(LineFixture, TimestampFieldByFormat) {
    const TimeCase cases[] = {
        {0, "aa;10.12.2026 22:40:28\n", GLOBAL::TIME_FORMAT_DISPLAY},
        {1, "aa;2026-12-10T22:40:28\n", GLOBAL::TIME_FORMAT_ISO},
        {2, "aa;1796942428123\n", "%H"},
        {-1, "aa;1796942428123\n", "%H"},
    };
    output->setOutputStringFormat("03");
    output->setSeparator(1);
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.timestampFormat);
        output->setTimestampFormat(c.timestampFormat);
        // A new read for each case, since building the line can change its time format.
        auto read = makeRead("aa");
        read->setTimestamp(1796942428123456u);
        read->setLocalTime(1796942428);
        read->setTimeFormat("%H");
        EXPECT_EQ(DM_Subsystem::buildTagOutputLine(context, read), c.expected);
        EXPECT_EQ(read->getTimeFormat(), c.formatAfter);
    }
}

TEST_F(LineFixture, TimeFormatUntouchedWithoutTimestampField) {
    output->setOutputStringFormat("01");
    auto read = makeRead("aa");
    read->setTimeFormat("%H");
    DM_Subsystem::buildTagOutputLine(context, read);
    EXPECT_EQ(read->getTimeFormat(), "%H");
}

TEST(ConvertPrefixText, Table) {
    struct Case {
        std::string text;
        int format;
        std::string expected;
    };
    // Format 1 takes digits in pairs from the left, and a single digit left over gives its own
    // byte: "ABC" becomes AB and 0C. In "4G" the whole pair is dropped, so the valid 4 gives
    // nothing. Formats 0 and 2 return the text as it is.
    const Case cases[] = {
        {"AB", 1, "\xAB"},
        {"AB", 0, "AB"},
        {"AB", 2, "AB"},
        {"ab0d", 1, "\xAB\r"},
        {"ABC", 1, "\xAB\x0C"},
        {"0D0A", 1, "\r\n"},
        {"", 1, ""},
        {"F", 1, "\x0F"},
        // A pair that is not hexadecimal gives no byte; the pairs around it still count.
        {"41ZZ42", 1, "AB"},
        {"4G", 1, ""},
        {"G", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.format));
        EXPECT_EQ(DM_Subsystem::convertPrefixText(c.text, c.format), c.expected);
    }
}

}  // namespace
