/*
 * Exercises the two start and stop settings classes, a full one and a reduced one, behind their
 * common interface. Values go in through setters or through load, which follows the same rules,
 * and come out through getters or toXML. A setter silently ignores a value outside its range and
 * keeps the old one; whatever it does store is judged later by check, which looks at combinations
 * of values and at the reader's capabilities. A null result from check means the settings are
 * acceptable.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "settings/BasicStartStopSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/RofStartStopSettings.h"
#include "tests/settings/RfidTestSupport.h"

namespace {

using GLOBAL::BasicStartStopSettings;
using GLOBAL::RofStartStopSettings;
using INTERFACES::IStartStopSettings;
using rfid_test::errorText;
using rfid_test::rfidDoc;

TEST(StartStopSettings, StandardDefaultsAreWrittenInOrder) {
    BasicStartStopSettings settings;
    // Comparing the whole string fixes the order of the elements as well as the defaults. The text
    // is a bare run of elements with no section element around it, and rfidDoc takes such a run
    // when the tests load it again.
    EXPECT_EQ(settings.toXML(),
              "<start_condition>0</start_condition><start_condition2>0</start_condition2>"
              "<start_gpi_port>1</start_gpi_port><start_active_edge>0</start_active_edge>"
              "<start_gpi_debounce>20</start_gpi_debounce><start_gpi_delay>0</start_gpi_delay>"
              "<stop_condition_1>0</stop_condition_1><stop_condition_2>3</stop_condition_2>"
              "<stop_duration>500</stop_duration><stop_gpi_port>1</stop_gpi_port>"
              "<stop_active_edge>0</stop_active_edge><stop_gpi_debounce>20</stop_gpi_debounce>"
              "<stop_gpi_delay>0</stop_gpi_delay><n_attempts>10</n_attempts>"
              "<n_tag_observation>10</n_tag_observation><no_tag_observation_for_t_ms>500</no_tag_observation_for_t_ms>"
              "<reading_period>1</reading_period>");
}

TEST(StartStopSettings, RofDefaultsAreWrittenInOrder) {
    RofStartStopSettings settings;
    // The reduced class writes one stop_condition where the full one writes stop_condition_1 and
    // stop_condition_2. Its ports and debounce times start at 0, not at 1 and 20.
    EXPECT_EQ(settings.toXML(),
              "<start_condition>0</start_condition><start_gpi_port>0</start_gpi_port>"
              "<start_active_edge>0</start_active_edge><start_gpi_debounce>0</start_gpi_debounce>"
              "<start_gpi_delay>0</start_gpi_delay><stop_condition>0</stop_condition>"
              "<stop_duration>0</stop_duration><stop_gpi_port>0</stop_gpi_port>"
              "<stop_active_edge>0</stop_active_edge><stop_gpi_debounce>0</stop_gpi_debounce>"
              "<stop_gpi_delay>0</stop_gpi_delay>");
}

TEST(StartStopSettings, RangedSettersInBothSetUps) {
    using Setter = void (IStartStopSettings::*)(int);
    using Getter = int (IStartStopSettings::*)() const;
    struct Case {
        const char* name;
        Setter set;
        Getter get;
        std::vector<int> stored;
        std::vector<int> ignored;
        bool rofHasIt;
    };
    // Debounce times are kept in steps of ten: 35 is ignored although it lies within the range,
    // and 65530 is the largest multiple of ten that fits in 16 bits. Delays end at 9999, and the
    // counts and times in the last three rows end at 65535.
    const Case cases[] = {
        {"start debounce", &IStartStopSettings::setStartGpiDebounce, &IStartStopSettings::getStartGpiDebounce,
         {30, 0, 65530}, {35, 65550, -10}, true},
        {"stop debounce", &IStartStopSettings::setStopGpiDebounce, &IStartStopSettings::getStopGpiDebounce,
         {30, 0}, {35, 65540, -10}, true},
        {"start delay", &IStartStopSettings::setStartGpiDelay, &IStartStopSettings::getStartGpiDelay, {9999, 0},
         {10000, -1}, true},
        {"stop delay", &IStartStopSettings::setStopGpiDelay, &IStartStopSettings::getStopGpiDelay, {9999}, {10000, -1},
         true},
        {"attempts", &IStartStopSettings::setNAttempts, &IStartStopSettings::getNAttempts, {65535, 0}, {65536, -1},
         false},
        {"tag observation", &IStartStopSettings::setNTagObservation, &IStartStopSettings::getNTagObservation,
         {65535}, {65536, -1}, false},
        {"no tag observation time", &IStartStopSettings::setNoTagObservationForTMs,
         &IStartStopSettings::getNoTagObservationForTMs, {65535}, {65536, -1}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<IStartStopSettings>> setUps = {std::make_shared<BasicStartStopSettings>()};
        // The rows marked false are values the reduced class does not store; its getters answer 0
        // for them whatever was set, so a range test there would fail.
        if (c.rofHasIt) {
            setUps.push_back(std::make_shared<RofStartStopSettings>());
        }
        for (const auto& settings : setUps) {
            rfid_test::expectSetterRange(*settings, c.set, c.get, c.stored, c.ignored, c.name);
        }
    }
}

TEST(StartStopSettings, RofAnswersFixedValuesForWhatItDoesNotHave) {
    // Code that knows only the interface may call these setters on either class. Here they have no
    // effect, and the getters answer constants: 9999 for the second stop condition and 0 for the
    // others.
    RofStartStopSettings settings;
    settings.setStartCondition2(1);
    settings.setStopCondition2(0);
    settings.setNAttempts(5);
    settings.setNTagObservation(5);
    settings.setNoTagObservationForTMs(5);
    settings.setReadingPeriod(60);
    EXPECT_EQ(settings.getStartCondition2(), 0);
    EXPECT_EQ(settings.getStopCondition2(), 9999);
    EXPECT_EQ(settings.getNAttempts(), 0);
    EXPECT_EQ(settings.getNTagObservation(), 0);
    EXPECT_EQ(settings.getNoTagObservationForTMs(), 0);
    EXPECT_EQ(settings.getReadingPeriod(), 0);
    const std::string xml = settings.toXML();
    EXPECT_EQ(xml.find("reading_period"), std::string::npos);
    EXPECT_EQ(xml.find("stop_condition_2"), std::string::npos);
}

TEST(StartStopSettings, RofStopConditionIsCommandOrGpiOnly) {
    RofStartStopSettings settings;
    for (int ignored : {1, 3, -1}) {
        settings.setStopCondition1(ignored);
        EXPECT_EQ(settings.getStopCondition1(), 0) << ignored;
    }
    settings.setStopCondition1(2);
    EXPECT_EQ(settings.getStopCondition1(), 2);
    EXPECT_NE(settings.toXML().find("<stop_condition>2</stop_condition>"), std::string::npos);

    RofStartStopSettings loaded;
    // Two rules meet here: 1 is refused for stop_condition just as in the setter, and
    // stop_condition_1, the full class's element name, is not read. Either one slipping would
    // leave 1 or 2 in place of 0.
    auto doc = rfidDoc("<stop_condition>1</stop_condition><stop_condition_1>2</stop_condition_1>");
    loaded.load(doc.get());
    EXPECT_EQ(loaded.getStopCondition1(), 0);
}

TEST(StartStopSettings, LoadAppliesSetterRulesAndSkipsAbsentValues) {
    BasicStartStopSettings settings;
    // Each refused value leaves its default: 35 is no multiple of ten, so 20 stays; 70000 exceeds
    // 65535, so 10 stays; -1 counts as absent, so 500 stays. The return value is 0 all the same,
    // so it does not tell a caller that something was skipped.
    auto doc = rfidDoc(
        "<start_condition>3</start_condition><start_gpi_port>2</start_gpi_port>"
        "<start_gpi_debounce>35</start_gpi_debounce><stop_gpi_debounce>40</stop_gpi_debounce>"
        "<stop_duration>-1</stop_duration><n_attempts>70000</n_attempts><reading_period>3600</reading_period>");
    EXPECT_EQ(settings.load(doc.get()), 0);
    EXPECT_EQ(settings.getStartCondition(), 3);
    EXPECT_EQ(settings.getStartGpiPort(), 2);
    EXPECT_EQ(settings.getStartGpiDebounce(), 20);
    EXPECT_EQ(settings.getStopGpiDebounce(), 40);
    EXPECT_EQ(settings.getStopDuration(), 500);
    EXPECT_EQ(settings.getNAttempts(), 10);
    EXPECT_EQ(settings.getReadingPeriod(), 3600);
}

TEST(StartStopSettings, SettingsReloadFromTheirOwnText) {
    BasicStartStopSettings source;
    source.setStartCondition(3);
    source.setStartCondition2(2);
    source.setStopCondition1(1);
    source.setStopCondition2(0);
    // The setter stores 70000 although check refuses it for a duration stop, so even a value that
    // check may reject has to survive writing and loading.
    source.setStopDuration(70000);
    source.setNTagObservation(7);
    source.setReadingPeriod(86400);
    BasicStartStopSettings copy;
    auto doc = rfidDoc(source.toXML());
    copy.load(doc.get());
    EXPECT_EQ(copy.toXML(), source.toXML());

    RofStartStopSettings rof;
    rof.setStartCondition(1);
    rof.setStopCondition1(2);
    rof.setStopGpiPort(3);
    rof.setStopGpiDelay(250);
    RofStartStopSettings rofCopy;
    auto rofDoc = rfidDoc(rof.toXML());
    rofCopy.load(rofDoc.get());
    EXPECT_EQ(rofCopy.toXML(), rof.toXML());
}

struct BasicCheckCase {
    const char* name;
    void (*arrange)(BasicStartStopSettings&);
    std::string expected;
};

TEST(StartStopSettings, StandardCheckRulesInOrder) {
    // Only the first broken rule is reported, and the GPI ports come before the start conditions:
    // with port 5 and both start conditions at 1 the answer is the port error. The period and
    // duration limits apply only when the matching condition is chosen.
    const BasicCheckCase cases[] = {
        {"defaults", [](BasicStartStopSettings&) {}, "<valid>"},
        {"GPI port beyond the reader", [](BasicStartStopSettings& s) { s.setStartGpiPort(5); }, "GPI port error"},
        {"negative GPI port", [](BasicStartStopSettings& s) { s.setStartGpiPort(-1); }, "GPI port error"},
        {"immediate and on confirmation",
         [](BasicStartStopSettings& s) {
             s.setStartCondition(1);
             s.setStartCondition2(1);
         },
         "Startcondition error"},
        {"GPI port reported before the start conditions",
         [](BasicStartStopSettings& s) {
             s.setStartCondition(1);
             s.setStartCondition2(1);
             s.setStartGpiPort(5);
         },
         "GPI port error"},
        {"periodic at the longest period",
         [](BasicStartStopSettings& s) {
             // The period is counted in seconds, and 86400 is 24 * 60 * 60, one day. 0 and 86401
             // are refused, but only while the second start condition is 2.
             s.setStartCondition2(2);
             s.setReadingPeriod(86400);
         },
         "<valid>"},
        {"periodic with period 0",
         [](BasicStartStopSettings& s) {
             s.setStartCondition2(2);
             s.setReadingPeriod(0);
         },
         "Periodic reading error"},
        {"periodic beyond a day",
         [](BasicStartStopSettings& s) {
             s.setStartCondition2(2);
             s.setReadingPeriod(86401);
         },
         "Periodic reading error"},
        {"period unused without periodic reading", [](BasicStartStopSettings& s) { s.setReadingPeriod(0); },
         "<valid>"},
        {"long duration when stopping on command", [](BasicStartStopSettings& s) { s.setStopDuration(70000); },
         "<valid>"},
        {"long duration with a duration stop",
         [](BasicStartStopSettings& s) {
             s.setStopCondition1(1);
             s.setStopDuration(70000);
         },
         "Duration error"},
        {"duration at the 16-bit limit",
         [](BasicStartStopSettings& s) {
             s.setStopCondition1(1);
             s.setStopDuration(65535);
         },
         "<valid>"},
    };
    auto caps = rfid_test::reader();
    for (const auto& c : cases) {
        BasicStartStopSettings settings;
        c.arrange(settings);
        EXPECT_EQ(errorText(settings.check(caps)), c.expected) << c.name;
    }
}

TEST(StartStopSettings, AntennaHubsSkipTheGpiRules) {
    auto caps = rfid_test::reader();
    // A single hub entry is enough to switch off the GPI port rule, so port 9 passes here while
    // port 5 fails on the plain reader.
    caps->setHubVersions({GLOBAL::HubVersion{"1", "2", "3"}});
    BasicStartStopSettings settings;
    settings.setStartGpiPort(9);
    settings.setStopCondition1(1);
    EXPECT_EQ(settings.check(caps), nullptr);

    RofStartStopSettings rof;
    rof.setStartGpiPort(9);
    rof.setStopCondition1(2);
    // The hub exempts only the ports. A duration of 70000 still fails while the stop condition is
    // 2, and passes once the condition is 0.
    rof.setStopDuration(70000);
    EXPECT_EQ(errorText(rof.check(caps)), "Duration error");
    rof.setStopCondition1(0);
    EXPECT_EQ(rof.check(caps), nullptr);
}

TEST(StartStopSettings, RofCheckRulesInOrder) {
    auto caps = rfid_test::reader();
    RofStartStopSettings rof;
    EXPECT_EQ(rof.check(caps), nullptr);
    rof.setStartGpiPort(5);
    EXPECT_EQ(errorText(rof.check(caps)), "GPI port error");
    rof.setStartGpiPort(1);
    rof.setStopDuration(70000);
    EXPECT_EQ(rof.check(caps), nullptr);
    rof.setStopCondition1(2);
    EXPECT_EQ(errorText(rof.check(caps)), "Duration error");
}

TEST(StartStopSettings, ChecksWithoutCapabilitiesFailWithoutAMessage) {
    BasicStartStopSettings basic;
    RofStartStopSettings rof;
    // The casts give both list entries one pointer type; with two different types the braced list
    // could not be deduced.
    for (INTERFACES::ISettingsChecker* settings :
         {static_cast<INTERFACES::ISettingsChecker*>(&basic), static_cast<INTERFACES::ISettingsChecker*>(&rof)}) {
        auto error = settings->check(nullptr);
        // Missing capabilities are a failure even though the text is empty, so a caller has to
        // test the pointer and not the message.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->getText(), "");
    }
}

TEST(StartStopSettings, CloneKeepsTheClassAndValues) {
    RofStartStopSettings rof;
    rof.setStopCondition1(2);
    auto copy = rof.clone();
    // The copy is held through the interface, and 9999 proves that it is still the reduced class:
    // the full class would answer its default of 3.
    EXPECT_EQ(copy->getStopCondition2(), 9999);
    EXPECT_EQ(copy->getStopCondition1(), 2);
    copy->setStopCondition1(0);
    EXPECT_EQ(rof.getStopCondition1(), 2);
}

}  // namespace
