/*
 * Pins down the text layer beneath the settings sections: numbers read from element text and
 * written back, XML escaping, the scan for characters that cannot be stored, and the lookup of an
 * element by name. Conversion tests work on plain strings; lookup tests wrap a fragment in root
 * and section, parse it, and read it through a minimal section class that republishes the
 * inherited read helpers. The value -1 links the two: the converters return it on failure, so the
 * read helpers treat it as absent and leave the caller's variable alone.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <string>

#include "settings/ISettings.h"
#include "settings/SettingsXml.h"
#include "tests/settings/TestFiles.h"

namespace {

// The smallest possible section: looks its elements up under <ProbeSettings>.
class ProbeSettings : public INTERFACES::ISettings {
public:
    int load(const tinyxml2::XMLDocument*) override { return 0; }
    std::string toXML() override { return std::string(); }
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override {
        return GLOBAL::findSettingsText("ProbeSettings", tag, doc);
    }
    using ISettings::readBool;
    using ISettings::readFloat;
    using ISettings::readInt;
    using ISettings::readText;
};

using settings_test::parseDoc;

// The inner XML goes in unescaped, so plain text has to pass through escapeXml first. Root and
// section names both matter, because the lookup gives an empty text when either one differs.
std::string probeDoc(const std::string& inner) {
    return "<?xml version=\"1.0\" ?><TavelinSettings><ProbeSettings>" + inner + "</ProbeSettings></TavelinSettings>";
}

struct IntCase {
    const char* text;
    int expected;
};

TEST(SettingsValues, ToIntReadsLeadingDecimalOrGivesMinusOne) {
    // Reading stops at the first character that is no decimal digit, so "0x1F" gives 0 and "1e3"
    // gives 1. A number outside int is a failure and is not clamped: 2147483647 is kept,
    // 2147483648 gives -1. A genuine "-1" cannot be told from a failure.
    const IntCase cases[] = {
        {"12", 12},           {" 12abc", 12},        {"12abc", 12},          {" +7", 7},
        {"-5", -5},           {"0x1F", 0},           {"1e3", 1},             {"abc", -1},
        {"", -1},             {"-", -1},             {"4294967295", -1},     {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},            {"2147483648", -1},     {"\t\n 42", 42},
        {"-1", -1},
    };
    ProbeSettings s;
    for (const IntCase& c : cases) {
        EXPECT_EQ(s.toInt(c.text), c.expected) << "text '" << c.text << "'";
    }
}

struct FloatCase {
    const char* text;
    float expected;
};

TEST(SettingsValues, ToFloatReadsLeadingNumberOrGivesMinusOne) {
    const FloatCase cases[] = {
        {"31.5", 31.5f}, {"1e3", 1000.0f}, {" 2500x", 2500.0f}, {"-0.25", -0.25f},
        {"abc", -1.0f},  {"", -1.0f},      {"1e40", -1.0f},     {"-1e40", -1.0f},
    };
    ProbeSettings s;
    for (const FloatCase& c : cases) {
        EXPECT_FLOAT_EQ(s.toFloat(c.text), c.expected) << "text '" << c.text << "'";
    }
    // A spelled-out infinity is accepted, while "1e40" overflows float and counts as a failure, so
    // a result other than -1 may still not be finite.
    EXPECT_TRUE(std::isinf(s.toFloat("inf")));
}

TEST(SettingsValues, UnsignedFormatWritesTheBitPattern) {
    EXPECT_EQ(GLOBAL::formatUnsigned(0), "0");
    EXPECT_EQ(GLOBAL::formatUnsigned(14150), "14150");
    EXPECT_EQ(GLOBAL::formatUnsigned(-1), "4294967295");
    // The lowest int is built by subtraction because the literal 2147483648 does not fit in an
    // int. Its bit pattern, read as unsigned, is 2147483648.
    EXPECT_EQ(GLOBAL::formatUnsigned(-2147483647 - 1), "2147483648");
    EXPECT_EQ(GLOBAL::formatSigned(-80), "-80");
    EXPECT_EQ(GLOBAL::formatBool(true), "1");
    EXPECT_EQ(GLOBAL::formatBool(false), "0");
}

TEST(SettingsValues, FloatFormatUsesSixSignificantDigits) {
    // The text can lose precision: 1234567 is written as 1.23457e+06, which reads back as 1234570.
    // The exponent form starts at 1e+06 here, and small values such as 0.00001 use it too.
    const std::pair<float, const char*> cases[] = {
        {2500.0f, "2500"}, {31.5f, "31.5"},   {1234567.0f, "1.23457e+06"}, {0.00001f, "1e-05"},
        {0.1f, "0.1"},     {3.14159265f, "3.14159"}, {1000000.0f, "1e+06"}, {-1.0f, "-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GLOBAL::formatFloat(c.first), c.second);
    }
}

TEST(SettingsValues, EscapeXmlReplacesTheFiveCharactersOnce) {
    // Input that already looks escaped is escaped again, so "&amp;" becomes "&amp;amp;" and parses
    // back to the same five characters. The entities just written are not escaped a second time.
    const std::pair<std::string, std::string> cases[] = {
        {"a&b<c>", "a&amp;b&lt;c&gt;"},
        {"\"'", "&quot;&apos;"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
        // TAB stays; what XML cannot hold becomes U+FFFD.
        {"plain text\t\x01", "plain text\t\xEF\xBF\xBD"},
        {"ab\xFF", "ab\xEF\xBF\xBD"},
        {"\xc3\xa4<", "\xc3\xa4&lt;"},
        {"<<>>", "&lt;&lt;&gt;&gt;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GLOBAL::escapeXml(c.first), c.second) << c.first;
    }
}

// An uploaded file is read only when no text in it holds what a setting's text may not;
// the refusal names the element it lies in and where it starts.
TEST(SettingsValues, UnstorableTextsOfAFileAreFoundInTheirElement) {
    struct Case {
        std::string content;
        std::string element;
        std::string error;
        std::string at;  // what the content holds where the fault starts
    };
    // Line breaks, a tab and a CR LF stand between the elements on purpose: the first case must
    // pass with them, so layout characters outside a text are no fault.
    const std::string head = "<?xml version=\"1.0\"?>\n<TavelinSettings>\n\t<reader_name>";
    const std::string tail = "</reader_name>\r\n\t<prefix>p</prefix>\n</TavelinSettings>\n";
    // The literal "ab\x01" "cd" is split because a hex escape swallows every hex digit that
    // follows, and c and d are hex digits. Leading zeros do not make a reference too large:
    // &#x0000000000041; is 0x41 and passes, while &#x100000041; is refused. A bad byte before the
    // root lies in no element and is reported under "(document)".
    const Case cases[] = {
        {head + "dock 3 &amp; \xC3\xBC &#252; &#x1F4E6;" + tail, "", "", ""},
        {head + "ab\x01" "cd" + tail, "reader_name", "control characters are not allowed", "\x01"},
        {head + "ab\x7F" + tail, "reader_name", "control characters are not allowed", "\x7F"},
        {head + "ab&#0;cd" + tail, "reader_name", "control characters are not allowed", "&#0;"},
        {head + "ab&#x9;cd" + tail, "reader_name", "control characters are not allowed", "&#x9;"},
        {head + "ab&#xFFFE;" + tail, "reader_name", "control characters are not allowed", "&#xFFFE;"},
        // References beyond Unicode, which a 32-bit unsigned long would wrap into a
        // harmless-looking or a control character, however many digits they take.
        {head + "ab&#xFFFFFFFF;" + tail, "reader_name", "control characters are not allowed", "&#xFFFFFFFF;"},
        {head + "ab&#x100000041;" + tail, "reader_name", "control characters are not allowed", "&#x100000041;"},
        {head + "ab&#4294967297;" + tail, "reader_name", "control characters are not allowed", "&#4294967297;"},
        {head + "ab&#x0000000000041;" + tail, "", "", ""},
        {head + "ab\xFF\xFE" + tail, "reader_name", "not valid UTF-8", "\xFF\xFE"},
        {head + "\xC0\xAF" + tail, "reader_name", "not valid UTF-8", "\xC0\xAF"},
        {head + "\xED\xA0\x80" + tail, "reader_name", "not valid UTF-8", "\xED\xA0\x80"},
        {head + "ok</reader_name><prefix>p\x02" + tail, "prefix", "control characters are not allowed", "\x02"},
        {"\xFF<a/>", "(document)", "not valid UTF-8", "\xFF"},
    };
    for (const Case& c : cases) {
        const GLOBAL::XmlTextFault fault = GLOBAL::findUnstorableXmlText(c.content);
        EXPECT_EQ(fault.error, c.error) << c.content;
        EXPECT_EQ(fault.element, c.element) << c.content;
        if (!c.error.empty()) {
            // The position counts in the raw content, before references are decoded: for
            // "ab&#0;cd" it must point at the ampersand.
            EXPECT_EQ(c.content.substr(fault.position, c.at.size()), c.at) << c.content;
        }
    }
}

TEST(SettingsValues, EscapedTextParsesBackToTheOriginal) {
    // The sample holds all five escaped characters and a closing tag, which would break the
    // element if it were written raw.
    const std::string original = "a<b & \"c\" 'd' </x>";
    auto doc = parseDoc(probeDoc("<t>" + GLOBAL::escapeXml(original) + "</t>"));
    ProbeSettings s;
    EXPECT_EQ(s.getText("t", doc.get()), original);
}

TEST(SettingsLookup, FindsDirectChildrenOnlyWithOrWithoutBrackets) {
    // The repeated reader_mode shows that the first match wins, 1002 and not 7. Blanks around a
    // text are kept, and an element nested one level deeper is not found.
    auto doc = parseDoc(probeDoc("<reader_mode>1002</reader_mode><inner><deep>5</deep></inner>"
                              "<reader_mode>7</reader_mode><blank>  x </blank>"));
    ProbeSettings s;
    EXPECT_EQ(s.getText("<reader_mode>", doc.get()), "1002");
    EXPECT_EQ(s.getText("reader_mode", doc.get()), "1002");
    EXPECT_EQ(s.getText("deep", doc.get()), "");
    EXPECT_EQ(s.getText("missing", doc.get()), "");
    EXPECT_EQ(s.getText("blank", doc.get()), "  x ");
    EXPECT_EQ(s.getInt("<reader_mode>", doc.get()), 1002);
    EXPECT_EQ(s.getInt("missing", doc.get()), -1);
    EXPECT_FLOAT_EQ(s.getFloat("missing", doc.get()), -1.0f);
}

TEST(SettingsLookup, OtherRootOrSectionGivesNothing) {
    ProbeSettings s;
    auto otherRoot = parseDoc("<Other><ProbeSettings><v>3</v></ProbeSettings></Other>");
    EXPECT_EQ(s.getText("v", otherRoot.get()), "");
    auto otherSection = parseDoc("<TavelinSettings><Else><v>3</v></Else></TavelinSettings>");
    EXPECT_EQ(s.getText("v", otherSection.get()), "");
    EXPECT_EQ(s.getText("v", nullptr), "");
}

TEST(SettingsLookup, ReadHelpersTreatMinusOneAndEmptyAsAbsent) {
    struct Case {
        const char* element;  // inner XML of the section
        bool intFound;
        int intValue;
        bool boolValue;
    };
    // The targets start at 99 and true, so an absent value shows as an untouched variable.
    // Starting the bool at true means only the "0" row changes it; 2 and 12 count as true. The
    // text 4294967295 does not fit in an int, converts to -1 and is therefore absent.
    const Case cases[] = {
        {"<v>-1</v>", false, 99, true},         {"<v></v>", false, 99, true},
        {"<v/>", false, 99, true},              {"<v>abc</v>", false, 99, true},
        {"", false, 99, true},                  {"<v>4294967295</v>", false, 99, true},
        {"<v>2</v>", true, 2, true},            {"<v>0</v>", true, 0, false},
        {"<v> 12abc</v>", true, 12, true},
    };
    const GLOBAL::SettingsTag tag("v");
    for (const Case& c : cases) {
        auto doc = parseDoc(probeDoc(c.element));
        ProbeSettings s;
        int i = 99;
        bool b = true;
        EXPECT_EQ(s.readInt(tag, doc.get(), i), c.intFound) << c.element;
        EXPECT_EQ(i, c.intValue) << c.element;
        s.readBool(tag, doc.get(), b);
        EXPECT_EQ(b, c.boolValue) << c.element;
    }
    auto doc = parseDoc(probeDoc("<f>1e3</f><g>-1</g><t>x y</t><e></e>"));
    ProbeSettings s;
    float f = 5.0f;
    EXPECT_TRUE(s.readFloat(GLOBAL::SettingsTag("f"), doc.get(), f));
    EXPECT_FLOAT_EQ(f, 1000.0f);
    // The element exists but holds -1, so the read reports nothing found and f keeps 1000 from the
    // call before.
    EXPECT_FALSE(s.readFloat(GLOBAL::SettingsTag("g"), doc.get(), f));
    EXPECT_FLOAT_EQ(f, 1000.0f);
    std::string t = "keep";
    EXPECT_FALSE(s.readText(GLOBAL::SettingsTag("e"), doc.get(), t));
    EXPECT_EQ(t, "keep");
    EXPECT_TRUE(s.readText(GLOBAL::SettingsTag("t"), doc.get(), t));
    EXPECT_EQ(t, "x y");
}

TEST(SettingsLookup, TagPairsAreBuiltFromTheName) {
    const GLOBAL::SettingsTag tag("ftp_enabled");
    EXPECT_EQ(tag.open, "<ftp_enabled>");
    EXPECT_EQ(tag.close, "</ftp_enabled>");
    EXPECT_EQ(tag.wrap("1"), "<ftp_enabled>1</ftp_enabled>");
}

}  // namespace
