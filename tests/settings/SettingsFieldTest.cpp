#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "settings/ISettings.h"
#include "settings/SettingsField.h"
#include "tests/settings/SectionTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using settings_test::errorText;
using settings_test::sectionDocument;

// A section with one field of each kind the table rules act on: a text whose setter judges
// it by another field, a ranged count, a switch that gates a rule, a float.
struct ProbeSection : INTERFACES::ISettings {
    int load(const tinyxml2::XMLDocument* doc) override {
        GLOBAL::loadSettingsFields(*this, fields(), doc);
        return 0;
    }
    std::string toXML() override { return GLOBAL::settingsFieldsToXML(*this, fields()); }
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override {
        return GLOBAL::findSettingsText("Probe", tag, doc);
    }

    void setName(const std::string& value) {
        if (value.size() <= static_cast<std::size_t>(limit)) {
            name = value;
        }
    }
    void setLimit(int value) { limit = value; }
    void setCount(int value) {
        if (value >= 0 && value <= 10) {
            count = value;
        }
    }
    void setGate(bool value) { gate = value; }
    void setLevel(float value) { level = value; }

    static const GLOBAL::SettingsFields<ProbeSection>& fields() {
        using F = GLOBAL::SettingsField<ProbeSection>;
        using S = ProbeSection;
        static const GLOBAL::SettingsFields<S> list = {
            F::text("name", &S::name, &S::setName).maxLength(4, "Name error"),
            F::unsignedInt("limit", &S::limit, &S::setLimit).loadFirst(),
            F::unsignedInt("count", &S::count, &S::setCount).range(1, 10, "Count error"),
            F::flag("gate", &S::gate, &S::setGate),
            F::real("level", &S::level, &S::setLevel).range(0.5f, 2.0f, "Level error").onlyWhen(&S::gate),
        };
        return list;
    }

    std::string name;
    int limit = 3;
    int count = 1;
    bool gate = false;
    float level = 1.0f;
};

TEST(SettingsFieldTable, CopyTakesEveryMemberAsItIsWithoutTheSetters) {
    ProbeSection source;
    source.setName("abc");
    source.setLimit(1);  // the name setter would refuse "abc" now
    source.count = 42;   // a value the setter never lets in
    source.gate = true;
    source.level = 7.5f;
    ProbeSection copy;
    GLOBAL::copySettingsFields(copy, source, ProbeSection::fields());
    EXPECT_EQ(copy.name, "abc");
    EXPECT_EQ(copy.limit, 1);
    EXPECT_EQ(copy.count, 42);
    EXPECT_TRUE(copy.gate);
    EXPECT_FLOAT_EQ(copy.level, 7.5f);
    EXPECT_EQ(copy.toXML(), source.toXML());
}

TEST(SettingsFieldTable, LoadFirstFieldIsLoadedBeforeTheFieldsListedAboveIt) {
    // The name stands before its limit in the table; loaded in table order, the limit of 3
    // would refuse it.
    auto doc = sectionDocument("Probe", "<name>abcdef</name><limit>6</limit><count>11</count>");
    ProbeSection s;
    s.load(doc.get());
    EXPECT_EQ(s.name, "abcdef");
    EXPECT_EQ(s.limit, 6);
    EXPECT_EQ(s.count, 1);  // through the setter, which refuses 11
    EXPECT_EQ(s.toXML(), "<name>abcdef</name><limit>6</limit><count>1</count><gate>0</gate><level>1</level>");
}

struct RefusedCase {
    const char* body;
    std::vector<std::string> lines;  // the warnings, in order
};

// A stored value that the field does not take as it is leaves a warning naming the element
// and the value kept; the document's own "no value" (-1) and values taken pass silently,
// and a refused text is never quoted (texts include passwords).
TEST(SettingsFieldTable, EveryStoredValueNotTakenIsLoggedWithItsElement) {
    const RefusedCase cases[] = {
        {"<count>5</count><gate>1</gate><level>1.5</level><name>ab</name>", {}},
        {"<count>-1</count><level>-1</level><gate>-1</gate><limit>4294967295</limit>", {}},
        {"<count>11</count>", {"Settings: value '11' of count refused, default 1 kept"}},
        {"<count>abc</count>", {"Settings: value 'abc' of count is not a number, default 1 kept"}},
        {"<count>99999999999</count>", {"Settings: value '99999999999' of count is not a number, default 1 kept"}},
        {"<gate>on</gate>", {"Settings: value 'on' of gate is not a number, default 0 kept"}},
        {"<level>high</level>", {"Settings: value 'high' of level is not a number, default 1 kept"}},
        {"<name>secret</name>", {"Settings: value of name refused, default kept"}},
        {"<count>x\ty</count>", {"Settings: value 'x\\ty' of count is not a number, default 1 kept"}},
        {"<count>12</count><name>toolong</name>",
         {"Settings: value of name refused, default kept", "Settings: value '12' of count refused, default 1 kept"}},
    };
    for (const RefusedCase& c : cases) {
        LogRecorder log;
        ProbeSection s;
        s.load(sectionDocument("Probe", c.body).get());
        log.settle();
        std::vector<std::string> lines;
        for (const auto& line : log.all()) {
            EXPECT_EQ(line.level, GLOBAL::WARNING) << line.text;
            lines.push_back(line.text);
        }
        EXPECT_EQ(lines, c.lines) << c.body;
    }
}

// Each refusal gives the bound its rule holds the field to.
TEST(SettingsFieldTable, CheckGivesTheFirstBrokenRuleInTableOrder) {
    ProbeSection s;
    EXPECT_EQ(errorText(GLOBAL::checkSettingsFields(s, ProbeSection::fields())), "<valid>");
    s.name = "abcde";
    s.count = 0;
    s.level = 9.0f;
    EXPECT_EQ(errorText(GLOBAL::checkSettingsFields(s, ProbeSection::fields())), "Name error (at most 4 characters)");
    s.name = "abcd";
    EXPECT_EQ(errorText(GLOBAL::checkSettingsFields(s, ProbeSection::fields())), "Count error (1 to 10)");
    s.count = 10;
    // The level rule applies only while the gate is on.
    EXPECT_EQ(errorText(GLOBAL::checkSettingsFields(s, ProbeSection::fields())), "<valid>");
    s.gate = true;
    EXPECT_EQ(errorText(GLOBAL::checkSettingsFields(s, ProbeSection::fields())), "Level error (0.5 to 2)");
    s.level = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(errorText(GLOBAL::checkSettingsFields(s, ProbeSection::fields())), "Level error (0.5 to 2)");
    s.level = 2.0f;
    EXPECT_EQ(errorText(GLOBAL::checkSettingsFields(s, ProbeSection::fields())), "<valid>");
}

}  // namespace
