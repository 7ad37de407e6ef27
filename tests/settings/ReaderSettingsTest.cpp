/*
 * Pins down how the reader section is written to XML, loaded back, range-checked by its setters
 * and validated against the reader's capabilities. Values pass two gates: some setters, also when
 * called through load, silently ignore numbers outside their field, while check reports the first
 * rule that the stored values break. The tunnel variant adds two floats that are written, loaded
 * and checked after everything in the base section. Most tests build a fresh object, change a
 * little and compare with the defaults, so a changed default breaks several of them at once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "settings/BasicReaderSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/Tunnel2ReaderSettings.h"
#include "tests/settings/RfidTestSupport.h"

namespace {

using GLOBAL::BasicReaderSettings;
using GLOBAL::Tunnel2ReaderSettings;
using Channels = INTERFACES::IReaderSettings::ChannelList;
using rfid_test::errorText;
using rfid_test::rfidDoc;

// The exact text of an untouched section. Element order and number format count, because the tests
// compare whole strings, and the tunnel variant's text must begin with this one.
const std::string kDefaultReaderXml =
    "<reader_mode>1002</reader_mode><search_mode>2</search_mode><session>0</session>"
    "<population_estimate>32</population_estimate>"
    "<tag_population_estimation_algorithm>1</tag_population_estimation_algorithm>"
    "<enable_low_duty>0</enable_low_duty><empty_field_timeout>200</empty_field_timeout>"
    "<field_ping_period>200</field_ping_period><frequency_mode>1</frequency_mode>"
    "<frequency_channel>865700 866300 866900 867500</frequency_channel><tag_report_size>1</tag_report_size>"
    "<int_ant_mgmt>1</int_ant_mgmt><toggle_session>0</toggle_session>";

TEST(ReaderSettings, DefaultsAreWrittenInElementOrder) {
    BasicReaderSettings reader;
    EXPECT_EQ(reader.toXML(), kDefaultReaderXml);
    Tunnel2ReaderSettings tunnel;
    EXPECT_EQ(tunnel.toXML(),
              kDefaultReaderXml + "<enc_pulses_per_meter>23.33</enc_pulses_per_meter><data_output_point>1.5</data_output_point>");
}

// Each row stores its good values in turn and then tries the bad ones, which must leave the last
// good value in place. For session, 0 and 3 are stored, then 4 and -1 are ignored and the getter
// still gives 3. The 16-bit fields take 65535 and ignore 65536.
TEST(ReaderSettings, RangedSettersIgnoreValuesOutsideTheirField) {
    using Setter = void (BasicReaderSettings::*)(int);
    using Getter = int (BasicReaderSettings::*)() const;
    struct Case {
        const char* name;
        Setter set;
        Getter get;
        std::vector<int> stored;
        std::vector<int> ignored;
    };
    const Case cases[] = {
        {"session", &BasicReaderSettings::setSession, &BasicReaderSettings::getSession, {0, 3}, {4, -1}},
        {"tag report size", &BasicReaderSettings::setTagReportSize, &BasicReaderSettings::getTagReportSize, {65535},
{65536, -1}},
        {"population", &BasicReaderSettings::setPopulationEstimate, &BasicReaderSettings::getPopulationEstimate,
         {65535}, {65536, -5}},
        {"empty field timeout", &BasicReaderSettings::setEmptyFieldTimeout,
         &BasicReaderSettings::getEmptyFieldTimeout, {0}, {70000, -1}},
        {"field ping period", &BasicReaderSettings::setFieldPingPeriod, &BasicReaderSettings::getFieldPingPeriod,
         {65535}, {65536, -1}},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps values stored by one setter from reaching the next row.
        BasicReaderSettings reader;
        rfid_test::expectSetterRange(reader, c.set, c.get, c.stored, c.ignored, c.name);
    }
}

// Only sessions 2 and 3 swap; 0 and 1 stay as they are, so calling toggleSession on them has no
// effect.
TEST(ReaderSettings, ToggleSessionAlternatesTwoAndThree) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 2}};
    for (const auto& c : cases) {
        BasicReaderSettings reader;
        reader.setSession(c.first);
        reader.toggleSession();
        EXPECT_EQ(reader.getSession(), c.second) << c.first;
    }
}

// The text acts as a filter on the channels already held. Results follow the held list and not the
// text, so "866900 865700" gives channel 1 before channel 3, and a frequency named twice appears
// once. Parsing stops at the first word that is not a number: "865700 abc 866900" keeps only
// 865700. Unknown frequencies are skipped, and a text with no match leaves the list empty.
TEST(ReaderSettings, ChannelSelectionKeepsListedFrequenciesInListOrder) {
    struct Case {
        const char* text;
        Channels expected;
    };
    // The default list. Each frequency keeps its channel number when others are filtered out, so
    // 866900 stays number 3 even as the second entry.
    const Channels all = {{1, 865700}, {2, 866300}, {3, 866900}, {4, 867500}};
    const Case cases[] = {
        {"866900 865700", {{1, 865700}, {3, 866900}}},
        {"867500\t866300\n866300", {{2, 866300}, {4, 867500}}},
        {"865700 abc 866900", {{1, 865700}}},
        {"900000", {}},
        {"", {}},
        {"abc", {}},
        {"865700 866300 866900 867500 999", all},
    };
    for (const Case& c : cases) {
        BasicReaderSettings reader;
        reader.selectFrequencyChannels(c.text);
        EXPECT_EQ(reader.getFrequencyChannel(), c.expected) << c.text;
    }
}

TEST(ReaderSettings, SelectionCannotAddChannels) {
    BasicReaderSettings reader;
    // Only channel 2 is held from here on, so 865700 in the text below finds nothing to select,
    // although it is in the default list.
    reader.setFrequencyChannel({{2, 866300}});
    reader.selectFrequencyChannels("865700 866300");
    EXPECT_EQ(reader.getFrequencyChannel(), (Channels{{2, 866300}}));
}

TEST(ReaderSettings, LoadSelectsFromTheChannelsTheObjectHolds) {
    BasicReaderSettings reader;
    auto doc = rfidDoc("<frequency_channel>866900 865700</frequency_channel>");
    reader.load(doc.get());
    EXPECT_EQ(reader.getFrequencyChannel(), (Channels{{1, 865700}, {3, 866900}}));

    // An empty element leaves the list alone when loaded, whereas selectFrequencyChannels with an
    // empty text clears it.
    BasicReaderSettings untouched;
    auto empty = rfidDoc("<frequency_channel></frequency_channel>");
    untouched.load(empty.get());
    EXPECT_EQ(untouched.getFrequencyChannel().size(), 4u);
}

// An empty list does not survive a save and reload: it is written as an empty element, which load
// treats as no selection, so the new object keeps its four default channels.
TEST(ReaderSettings, EmptyChannelListReloadsAsTheFullList) {
    BasicReaderSettings saved;
    saved.setFrequencyChannel({});
    const std::string xml = saved.toXML();
    EXPECT_NE(xml.find("<frequency_channel></frequency_channel>"), std::string::npos);
    BasicReaderSettings fresh;
    auto doc = rfidDoc(xml);
    fresh.load(doc.get());
    EXPECT_EQ(fresh.getFrequencyChannel().size(), 4u);
}

// A missing element normally leaves a field unchanged, but these three flags are set to true
// instead. Loading a partial document can therefore switch them on even if the object held false.
TEST(ReaderSettings, ThreeFlagsLoadAsTrueWhenMissing) {
    BasicReaderSettings reader;
    reader.setTagPopulationEstimationAlgorithm(false);
    reader.setIntAntMgmt(false);
    reader.setToggleSession(false);
    // The default is false, so a true that is still there after the load shows that the flag was
    // kept and not reset to its default.
    reader.setEnableLowDuty(true);
    auto doc = rfidDoc("<session>2</session>");
    reader.load(doc.get());
    EXPECT_TRUE(reader.getTagPopulationEstimationAlgorithm());
    EXPECT_TRUE(reader.getIntAntMgmt());
    EXPECT_TRUE(reader.getToggleSession());
    // An ordinary flag keeps its value when its element is missing.
    EXPECT_TRUE(reader.getEnableLowDuty());
    EXPECT_EQ(reader.getSession(), 2);

    // With the elements present, an explicit 0 does clear the three flags, so the value true comes
    // from absence alone.
    auto off = rfidDoc(
        "<tag_population_estimation_algorithm>0</tag_population_estimation_algorithm><int_ant_mgmt>0</int_ant_mgmt>"
        "<toggle_session>0</toggle_session><enable_low_duty>0</enable_low_duty>");
    reader.load(off.get());
    EXPECT_FALSE(reader.getTagPopulationEstimationAlgorithm());
    EXPECT_FALSE(reader.getIntAntMgmt());
    EXPECT_FALSE(reader.getToggleSession());
    EXPECT_FALSE(reader.getEnableLowDuty());
}

// One bad element does not stop the load: it still returns 0, and the good values around it are
// applied. Session 4, population 70000 and ping period -1 are dropped, which leaves the defaults
// 0, 32 and 200.
TEST(ReaderSettings, LoadAppliesTheSetterRanges) {
    BasicReaderSettings reader;
    auto doc = rfidDoc(
        "<reader_mode>1000</reader_mode><search_mode>3</search_mode><session>4</session>"
        "<population_estimate>70000</population_estimate><empty_field_timeout>300</empty_field_timeout>"
        "<field_ping_period>-1</field_ping_period><frequency_mode>2</frequency_mode><tag_report_size>20</tag_report_size>");
    EXPECT_EQ(reader.load(doc.get()), 0);
    EXPECT_EQ(reader.getReaderMode(), 1000);
    EXPECT_EQ(reader.getSearchMode(), 3);
    EXPECT_EQ(reader.getSession(), 0);
    EXPECT_EQ(reader.getPopulationEstimate(), 32);
    EXPECT_EQ(reader.getEmptyFieldTimeout(), 300);
    EXPECT_EQ(reader.getFieldPingPeriod(), 200);
    EXPECT_EQ(reader.getFrequencyMode(), 2);
    EXPECT_EQ(reader.getTagReportSize(), 20);
}

// The base class accepts these setter calls but stores nothing. Its getters answer -1, and its XML
// has no encoder element.
TEST(ReaderSettings, StandardReaderHasNoEncoderValues) {
    BasicReaderSettings reader;
    reader.setEncPulsesPerMeter(50.0f);
    reader.setDataOutputPoint(1.0f);
    EXPECT_FLOAT_EQ(reader.getEncPulsesPerMeter(), -1.0f);
    EXPECT_FLOAT_EQ(reader.getDataOutputPoint(), -1.0f);
    EXPECT_EQ(reader.toXML().find("enc_pulses"), std::string::npos);
}

TEST(ReaderSettings, Tunnel2LoadsItsFloatsAfterTheBase) {
    Tunnel2ReaderSettings tunnel;
    auto doc = rfidDoc(
        "<session>3</session><enc_pulses_per_meter>42.5</enc_pulses_per_meter><data_output_point>-1</data_output_point>");
    tunnel.load(doc.get());
    EXPECT_EQ(tunnel.getSession(), 3);
    EXPECT_FLOAT_EQ(tunnel.getEncPulsesPerMeter(), 42.5f);
    // The document gives -1 for this element, which load treats as absent, so the default 1.5
    // stays.
    EXPECT_FLOAT_EQ(tunnel.getDataOutputPoint(), 1.5f);
    // The clone must carry the tunnel's own floats as well as the base fields; comparing the XML
    // covers both.
    auto copy = tunnel.clone();
    EXPECT_FLOAT_EQ(copy->getEncPulsesPerMeter(), 42.5f);
    EXPECT_EQ(copy->toXML(), tunnel.toXML());
}

// One row of the check table. The arrange function turns a default section into the case under
// test, and expected is the exact error text, or "<valid>" when check finds nothing wrong.
struct ReaderCheckCase {
    const char* name;
    void (*arrange)(BasicReaderSettings&);
    std::string expected;
};

// Check stops at the first broken rule: RF mode, then frequency mode, then channel list. The test
// reader knows RF modes 1000 and 1002, so the default 1002 passes and 1234 fails. An empty channel
// list is an error only with frequency mode 2; the last row has the same empty list with the
// default mode 1 and passes.
TEST(ReaderSettings, CheckRulesInOrder) {
    const ReaderCheckCase cases[] = {
        {"defaults", [](BasicReaderSettings&) {}, "<valid>"},
        {"unknown RF mode", [](BasicReaderSettings& r) { r.setReaderMode(1234); },
         "Reader mode error: reader mode 1234 is not an RF mode of this reader"},
        {"frequency mode 2 with channels", [](BasicReaderSettings& r) { r.setFrequencyMode(2); }, "<valid>"},
        {"frequency mode 3", [](BasicReaderSettings& r) { r.setFrequencyMode(3); }, "Frequency mode error"},
        {"negative frequency mode", [](BasicReaderSettings& r) { r.setFrequencyMode(-1); }, "Frequency mode error"},
        {"frequency mode 2 without channels",
         [](BasicReaderSettings& r) {
             r.setFrequencyMode(2);
             r.setFrequencyChannel({});
         },
         "Frequency channel list error"},
        {"RF mode before frequency mode",
         [](BasicReaderSettings& r) {
             // Both values are wrong, but only the RF mode is reported because it is tested first.
             r.setReaderMode(1);
             r.setFrequencyMode(9);
         },
         "Reader mode error: reader mode 1 is not an RF mode of this reader"},
        {"empty channels without fixed frequencies", [](BasicReaderSettings& r) { r.setFrequencyChannel({}); },
         "<valid>"},
    };
    auto caps = rfid_test::reader();
    for (const auto& c : cases) {
        BasicReaderSettings reader;
        c.arrange(reader);
        EXPECT_EQ(errorText(reader.check(caps)), c.expected) << c.name;
    }
}

// Missing capabilities and capabilities with an empty mode table give the same message, so a
// caller may run check before the reader has reported anything and still get a readable error.
TEST(ReaderSettings, CheckNeedsTheReadersModeTable) {
    BasicReaderSettings reader;
    EXPECT_EQ(errorText(reader.check(nullptr)), "Reader mode error: the reader has reported no RF modes");
    EXPECT_EQ(errorText(reader.check(std::make_shared<GLOBAL::ContextCapabilities>())),
              "Reader mode error: the reader has reported no RF modes");
}

TEST(ReaderSettings, Tunnel2FloatBoundsAreValidAndChecksRunAfterTheBase) {
    struct Case {
        float pulses;
        float point;
        std::string expected;
    };
    const Case cases[] = {
        {100.0f, 0.75f, "<valid>"},    {1.0f, 1.5f, "<valid>"},
        {100.5f, 1.0f, "Encoder pulses per meter error (1 to 100)"}, {0.9f, 1.0f, "Encoder pulses per meter error (1 to 100)"},
        {50.0f, 1.6f, "Data output point error (0.75 to 1.5)"},        {50.0f, 0.74f, "Data output point error (0.75 to 1.5)"},
    };
    auto caps = rfid_test::reader();
    for (const Case& c : cases) {
        Tunnel2ReaderSettings tunnel;
        tunnel.setEncPulsesPerMeter(c.pulses);
        tunnel.setDataOutputPoint(c.point);
        EXPECT_EQ(errorText(tunnel.check(caps)), c.expected) << c.pulses << " " << c.point;
        // The floats from the row are still in place. Even where they are wrong, the RF mode error
        // must now win, since the base rules run first.
        tunnel.setReaderMode(1);
        EXPECT_EQ(errorText(tunnel.check(caps)), "Reader mode error: reader mode 1 is not an RF mode of this reader");
    }
}

// Load stores "nan" as it is, so check has to catch it. Every ordered comparison with NaN is
// false, so a rule written as "below 1 or above 100" would accept it; the rule must ask whether
// the value lies inside the range.
TEST(ReaderSettings, Tunnel2RejectsFloatsThatAreNotNumbers) {
    Tunnel2ReaderSettings tunnel;
    auto doc = rfidDoc("<enc_pulses_per_meter>nan</enc_pulses_per_meter>");
    tunnel.load(doc.get());
    EXPECT_EQ(errorText(tunnel.check(rfid_test::reader())), "Encoder pulses per meter error (1 to 100)");
}

}  // namespace
