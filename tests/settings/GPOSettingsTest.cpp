/*
 * Checks how a list of GPO items is written as XML, read back, shared, cloned and checked against
 * a reader's capabilities. Most tests build a small document with gpoDoc, load it into a fresh
 * BasicGPOSettings and compare getters or the whole toXML text, so element order and spelling are
 * part of the expected result. Items sit behind shared pointers, which lets a test keep hold of an
 * item and see what load or a setter did to it. The tests of check compare error texts, with
 * "<valid>" expected where no rule is broken.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "settings/BasicGPOItem.h"
#include "settings/BasicGPOSettings.h"
#include "settings/ContextCapabilities.h"
#include "tests/settings/RfidTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using GLOBAL::BasicGPOItem;
using GLOBAL::BasicGPOSettings;
using rfid_test::errorText;

// The inner text is pasted in unescaped, so it has to be well-formed elements. The caller owns the
// document and must keep it alive while load reads from it.
std::unique_ptr<tinyxml2::XMLDocument> gpoDoc(const std::string& inner) {
    return settings_test::parseDoc("<?xml version=\"1.0\" ?><TavelinSettings><GPOSettings>" + inner + "</GPOSettings></TavelinSettings>");
}

// Gives the text of an untouched item, in the order toXML writes it: mode 0, level 0, pulse width
// 50, empty selector. For port 2 it begins with <gpo_2_mode>0</gpo_2_mode>. The tests compare
// whole strings, so a new element or a changed default has to be entered here too.
std::string defaultItem(int port) {
    const std::string n = std::to_string(port);
    return "<gpo_" + n + "_mode>0</gpo_" + n + "_mode><gpo_" + n + "_active_level>0</gpo_" + n +
           "_active_level><gpo_" + n + "_pulse_width>50</gpo_" + n + "_pulse_width><gpo_" + n +
           "_antenna_selector></gpo_" + n + "_antenna_selector>";
}

TEST(GPOSettings, DefaultSectionHasFourPorts) {
    BasicGPOSettings settings;
    EXPECT_EQ(settings.toXML(),
              "<GPOSettings>" + defaultItem(1) + defaultItem(2) + defaultItem(3) + defaultItem(4) + "</GPOSettings>");
}

TEST(GPOSettings, PulseWidthSetterRange) {
    // Each pair is the value tried and the value held afterwards: 50 and 9999 are the accepted
    // ends, while 49, 10000 and -1 are refused.
    const std::pair<int, int> cases[] = {{50, 50}, {9999, 9999}, {49, 100}, {10000, 100}, {-1, 100}};
    for (const auto& c : cases) {
        BasicGPOItem item;
        // Starting from 100 instead of the default 50 shows that a refused width keeps the
        // previous value and does not reset the item.
        item.setPulseWidth(100);
        item.setPulseWidth(c.first);
        EXPECT_EQ(item.getPulseWidth(), c.second) << c.first;
    }
}

TEST(GPOSettings, AntennaSelectorRoundTripsUnchanged) {
    BasicGPOSettings settings;
    auto doc = gpoDoc("<gpo_2_antenna_selector>1 3</gpo_2_antenna_selector>");
    settings.load(doc.get());
    // The list counts from 0 and the ports from 1, so index 1 is port 2.
    EXPECT_EQ(settings.getGPOItems()[1]->getAntennaSelector(), (std::vector<int>{1, 3}));

    std::string xml = settings.toXML();
    EXPECT_NE(xml.find("<gpo_2_antenna_selector>1 3</gpo_2_antenna_selector>"), std::string::npos);
    // Each round loads what the round before wrote, so even a small drift, such as one more space
    // in the selector, would fail the comparison.
    for (int round = 0; round < 3; ++round) {
        BasicGPOSettings again;
        auto reread = settings_test::parseDoc("<?xml version=\"1.0\" ?><TavelinSettings>" + xml + "</TavelinSettings>");
        again.load(reread.get());
        EXPECT_EQ(again.toXML(), xml);
        xml = again.toXML();
    }
}

// A token counts by its leading number with an optional sign: "+3" gives 3 and "7x" gives 7, but
// "x" gives nothing. Negative numbers stay in the list.
TEST(GPOSettings, SelectorTextsAreReadTokenByToken) {
    struct Case {
        const char* text;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"1 3", {1, 3}},
        // A set of ports: ascending, each once.
        {" 2\t4\n 1 2", {1, 2, 4}},
        {"-2 +3", {-2, 3}},
        {"7x 8", {7, 8}},
        // Tokens that are no number, or too large for one, are left out rather than
        // ending the load or landing in the list as a made-up antenna.
        {"1 abc 2", {1, 2}},
        {"x", {}},
        {"99999999999 4", {4}},
        {"-99999999999", {}},
        {"-1", {-1}},
    };
    for (const Case& c : cases) {
        BasicGPOSettings settings;
        auto doc = gpoDoc(std::string("<gpo_1_antenna_selector>") + c.text + "</gpo_1_antenna_selector>");
        // Dropped tokens do not change the result of load, which stays 0 even when no token is
        // usable.
        EXPECT_EQ(settings.load(doc.get()), 0) << c.text;
        EXPECT_EQ(settings.getGPOItems()[0]->getAntennaSelector(), c.expected) << c.text;
    }
}

TEST(GPOSettings, MissingOrEmptySelectorClearsTheList) {
    for (const char* inner : {"<gpo_3_mode>0</gpo_3_mode>", "<gpo_3_antenna_selector></gpo_3_antenna_selector>",
                              "<gpo_3_antenna_selector/>"}) {
        BasicGPOSettings settings;
        // The list is filled first, so an empty one afterwards must come from load. Each inner
        // text names port 3, which keeps index 2 present after loading.
        settings.getGPOItems()[2]->addAntennaSelector({1, 2});
        auto doc = gpoDoc(inner);
        settings.load(doc.get());
        EXPECT_TRUE(settings.getGPOItems()[2]->getAntennaSelector().empty()) << inner;
    }
}

TEST(GPOSettings, LoadRenumbersItemsByPosition) {
    BasicGPOSettings settings;
    // Ports 4 and 7 differ from the positions 1 and 2, and the document holds gpo_4_mode and
    // gpo_7_mode as bait. Had load looked elements up by the old port, the modes would be 5 and 6
    // instead of 1 and 8.
    auto first = std::make_shared<BasicGPOItem>(4);
    auto second = std::make_shared<BasicGPOItem>(7);
    settings.setGPOItems({first, second});
    auto doc = gpoDoc(
        "<gpo_1_mode>1</gpo_1_mode><gpo_2_mode>8</gpo_2_mode><gpo_2_active_level>3</gpo_2_active_level>"
        "<gpo_2_pulse_width>20</gpo_2_pulse_width><gpo_4_mode>5</gpo_4_mode><gpo_7_mode>6</gpo_7_mode>");
    settings.load(doc.get());
    EXPECT_EQ(first->getPort(), 1);
    EXPECT_EQ(first->getMode(), 1);
    EXPECT_EQ(second->getPort(), 2);
    EXPECT_EQ(second->getMode(), 8);
    // The stored level is 3: a number other than 0 and 1 is taken as on here.
    EXPECT_TRUE(second->getActiveLevel());
    // The stored 20 lies below the lower limit of 50, so the item keeps its default.
    EXPECT_EQ(second->getPulseWidth(), 50);
}

// A section stores every item in force: the items it leaves out were not (a list that set
// fewer ports), and a start brings back those it names. A document without the section (a
// file written by hand) keeps the items.
TEST(GPOSettings, ASectionKeepsTheItemsUpToTheLastPortItNames) {
    // The count follows the highest port named, not how many are named: gpo_3_mode alone leaves
    // three items, with ports 1 and 2 at their defaults.
    const std::pair<std::string, std::size_t> cases[] = {
        {"<?xml version=\"1.0\" ?><TavelinSettings><GPOSettings>" + defaultItem(1) + "</GPOSettings></TavelinSettings>", 1},
        {"<?xml version=\"1.0\" ?><TavelinSettings><GPOSettings><gpo_3_mode>2</gpo_3_mode></GPOSettings></TavelinSettings>", 3},
        {"<?xml version=\"1.0\" ?><TavelinSettings><GPOSettings></GPOSettings></TavelinSettings>", 0},
        {"<?xml version=\"1.0\" ?><TavelinSettings></TavelinSettings>", 4},
    };
    for (const auto& [text, items] : cases) {
        BasicGPOSettings settings;
        // The temporary document lives until the end of the full expression, so it is still there
        // while load runs.
        settings.load(settings_test::parseDoc(text).get());
        EXPECT_EQ(settings.getGPOItems().size(), items) << text;
        // The second load shows that the written text carries the item count. A section with no
        // items is written with empty tags and reads back as no items, not as the four of a fresh
        // object.
        BasicGPOSettings again;
        again.load(settings_test::parseDoc("<?xml version=\"1.0\" ?><TavelinSettings>" + settings.toXML() +
                                           "</TavelinSettings>")
                       .get());
        EXPECT_EQ(again.toXML(), settings.toXML()) << text;
    }
}

TEST(GPOSettings, ElementsBeyondTheItemsAreIgnored) {
    BasicGPOSettings settings;
    // Port 5 is above the four items present, so it neither adds a fifth nor shortens the list.
    auto doc = gpoDoc("<gpo_5_mode>3</gpo_5_mode>");
    settings.load(doc.get());
    EXPECT_EQ(settings.getGPOItems().size(), 4u);
    EXPECT_EQ(settings.toXML(), BasicGPOSettings().toXML());
}

TEST(GPOSettings, SetItemsSharesAndCloneCopies) {
    BasicGPOSettings settings;
    auto a = std::make_shared<BasicGPOItem>(1);
    auto b = std::make_shared<BasicGPOItem>(2);
    std::vector<std::shared_ptr<INTERFACES::IGPOItem>> list = {a, b};
    settings.setGPOItems(list);
    ASSERT_EQ(settings.getGPOItems().size(), 2u);
    EXPECT_EQ(settings.getGPOItems()[0], a);
    // The list holds the very same item, so this change is made to the settings as well, and the
    // clone below starts from it.
    a->setMode(3);

    auto copy = settings.clone();
    // The clone has items of its own: mode 5 and antenna 2 land there, while a keeps mode 3 and an
    // empty selector.
    copy->getGPOItems()[0]->setMode(5);
    copy->getGPOItems()[0]->addAntennaSelector({2});
    EXPECT_EQ(a->getMode(), 3);
    EXPECT_TRUE(a->getAntennaSelector().empty());

    settings.clearGPOItems();
    EXPECT_TRUE(settings.getGPOItems().empty());
    EXPECT_EQ(settings.toXML(), "<GPOSettings></GPOSettings>");
}

// One row for the test below: the values given to the item and the error text expected. The name
// is only printed on failure.
struct GpoCheckCase {
    const char* name;
    int port;
    int mode;
    int pulseWidth;
    std::string expected;
};

TEST(GPOSettings, CheckRulesPerItem) {
    // The port is tested before the mode, so port 5 with mode 10 reports the port. Mode 9 is the
    // highest that passes.
    const GpoCheckCase cases[] = {
        {"valid", 4, 9, 50, "<valid>"},
        {"port 0 passes", 0, 0, 50, "<valid>"},
        {"port beyond the reader first", 5, 10, 50, "GPO error"},
        {"negative port", -1, 0, 50, "GPO error"},
        {"mode 10", 1, 10, 50, "GPO type error"},
        {"negative mode", 1, -1, 50, "GPO type error"},
    };
    auto caps = rfid_test::reader();
    for (const auto& c : cases) {
        BasicGPOSettings settings;
        auto item = std::make_shared<BasicGPOItem>(c.port);
        item->setMode(c.mode);
        item->setPulseWidth(c.pulseWidth);
        // The item under test comes second, behind a valid one, so check has to go on past the
        // first item to find the error.
        settings.setGPOItems({std::make_shared<BasicGPOItem>(1), item});
        EXPECT_EQ(errorText(settings.check(caps)), c.expected) << c.name;
    }
}

TEST(GPOSettings, OnlyFreeAndArchCapabilitiesTestTheItems) {
    BasicGPOSettings settings;
    // Mode 10 breaks a rule on purpose. A null result below therefore means that the items were
    // not tested, not that they are valid.
    settings.getGPOItems()[0]->setMode(10);
    auto caps = rfid_test::reader();
    EXPECT_EQ(settings.check(nullptr), nullptr);
    EXPECT_EQ(settings.check(rfid_test::as<GLOBAL::PortalCapabilities>(caps)), nullptr);
    EXPECT_EQ(settings.check(rfid_test::as<GLOBAL::CabCapabilities>(caps)), nullptr);
    EXPECT_EQ(errorText(settings.check(caps)), "GPO type error");
    EXPECT_EQ(errorText(settings.check(rfid_test::as<GLOBAL::ArchCapabilities>(caps))), "GPO type error");
    EXPECT_EQ(errorText(settings.check(rfid_test::as<GLOBAL::Tunnel2Capabilities>(caps))), "GPO type error");
}

TEST(GPOSettings, ReaderWithFewerOutputsFailsThePortRule) {
    auto caps = rfid_test::reader();
    // A fresh section has ports 1 to 4, so with two outputs port 3 already breaks the rule
    // although no value was changed.
    caps->setNumGpos(2);
    BasicGPOSettings settings;
    EXPECT_EQ(errorText(settings.check(caps)), "GPO error");
}


TEST(GPOSettings, AStoredValueNotTakenIsNamedInAWarning) {
    // The recorder has to exist before load runs, or the warnings would be missed.
    LogRecorder log;
    BasicGPOSettings settings;
    settings.load(gpoDoc("<gpo_1_pulse_width>10</gpo_1_pulse_width><gpo_2_mode>fast</gpo_2_mode>"
                         "<gpo_3_pulse_width>100</gpo_3_pulse_width>")
                      .get());
    log.settle();
    std::vector<std::string> lines;
    for (const auto& line : log.all()) lines.push_back(line.text);
    // The whole list is compared, so the accepted width 100 of port 3 and the elements missing
    // from the document must add no line. The two messages differ: 10 is a number out of range,
    // "fast" is no number.
    EXPECT_EQ(lines, (std::vector<std::string>{"Settings: value '10' of gpo_1_pulse_width refused, default 50 kept",
                                               "Settings: value 'fast' of gpo_2_mode is not a number, default 0 kept"}));
}

}  // namespace
