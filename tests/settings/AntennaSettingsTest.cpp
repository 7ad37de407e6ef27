/*
 * Exercises the two kinds of per-antenna settings entry, basic and ROF, through their whole path:
 * defaults, setters, loading from a document, writing back as XML, cloning and checking against a
 * reader's capabilities. An entry's port is part of its element names, so it has to be set before
 * a load or a write that concerns another port than the default. Loading and the setters keep the
 * old value where a new one is not acceptable, and loading names such a value in the log. The
 * check is separate from both: it compares the stored values with the port, sensitivity and power
 * the reader offers, and gives null when there is nothing to object to.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "settings/BasicAntennaSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/RofAntennaSettings.h"
#include "tests/settings/RfidTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using GLOBAL::BasicAntennaSettings;
using GLOBAL::RofAntennaSettings;
using rfid_test::errorText;
using rfid_test::rfidDoc;

// The strings are compared whole, so element order and number format count as well: 1600 is
// written without a fraction and 1625.5 with one. The two kinds differ in default power, 1600
// against 2500, and the ROF entry writes its two roles where the basic one writes the sensitivity.
TEST(AntennaSettings, DefaultEntriesWriteTheirPortIntoEveryElementName) {
    BasicAntennaSettings basic;
    EXPECT_EQ(basic.toXML(),
              "<enabled_antenna_1>0</enabled_antenna_1><sensitivity_antenna_1>0</sensitivity_antenna_1>"
              "<TX_power_antenna_1>1600</TX_power_antenna_1>");

    RofAntennaSettings rof;
    rof.setAntennaPort(3);
    EXPECT_EQ(rof.toXML(),
              "<enabled_antenna_3>0</enabled_antenna_3><TX_power_antenna_3>2500</TX_power_antenna_3>"
              "<main_antenna_3>1</main_antenna_3><sniff_antenna_3>0</sniff_antenna_3>");

    basic.setAntennaPort(12);
    basic.setEnabledAntenna(true);
    basic.setSensitivityAntenna(-70);
    basic.setTxPowerAntenna(1625.5f);
    EXPECT_EQ(basic.toXML(),
              "<enabled_antenna_12>1</enabled_antenna_12><sensitivity_antenna_12>-70</sensitivity_antenna_12>"
              "<TX_power_antenna_12>1625.5</TX_power_antenna_12>");
}

// A value outside -80 to 80 is ignored, not clamped: after 5, setting -81 leaves 5, where clamping
// would give -80. Both limits themselves are accepted.
TEST(AntennaSettings, SensitivitySetterKeepsTheReaderRange) {
    struct Case {
        int value;
        int expected;
    };
    const Case cases[] = {{-80, -80}, {80, 80}, {-81, 5}, {81, 5}, {0, 0}};
    for (const Case& c : cases) {
        BasicAntennaSettings basic;
        RofAntennaSettings rof;
        // Starting from 5 instead of the default 0 tells a kept value apart from one reset to the
        // default.
        basic.setSensitivityAntenna(5);
        rof.setSensitivityAntenna(5);
        basic.setSensitivityAntenna(c.value);
        rof.setSensitivityAntenna(c.value);
        EXPECT_EQ(basic.getSensitivityAntenna(), c.expected) << c.value;
        EXPECT_EQ(rof.getSensitivityAntenna(), c.expected) << c.value;
    }
}

// The enabled element decides whether the rest is read. When it is missing, empty or -1, load
// returns -1 and leaves the entry as it was, even with good values beside it: in the first row -70
// and 2000 are present, yet 0 and 1600 stay.
TEST(AntennaSettings, BasicLoadStopsWhenTheEnabledElementGivesNoValue) {
    struct Case {
        const char* name;
        std::string inner;
        int result;
        bool enabled;
        int sensitivity;
        float power;
    };
    // Another number than 0 counts as enabled, as the row with 5 shows. A sensitivity of -81 is
    // dropped by itself: the load still returns 1 and the default 0 remains.
    const Case cases[] = {
        {"missing enabled", "<sensitivity_antenna_2>-70</sensitivity_antenna_2><TX_power_antenna_2>2000</TX_power_antenna_2>",
         -1, false, 0, 1600.0f},
        {"enabled -1", "<enabled_antenna_2>-1</enabled_antenna_2><TX_power_antenna_2>2000</TX_power_antenna_2>", -1,
         false, 0, 1600.0f},
        {"enabled empty", "<enabled_antenna_2/><TX_power_antenna_2>2000</TX_power_antenna_2>", -1, false, 0, 1600.0f},
        {"enabled 5", "<enabled_antenna_2>5</enabled_antenna_2>", 1, true, 0, 1600.0f},
        {"all values", "<enabled_antenna_2>1</enabled_antenna_2><sensitivity_antenna_2>-70</sensitivity_antenna_2><TX_power_antenna_2>2000.5</TX_power_antenna_2>",
         1, true, -70, 2000.5f},
        {"sensitivity out of range", "<enabled_antenna_2>0</enabled_antenna_2><sensitivity_antenna_2>-81</sensitivity_antenna_2>",
         1, false, 0, 1600.0f},
        {"other port only", "<enabled_antenna_1>1</enabled_antenna_1><TX_power_antenna_1>2000</TX_power_antenna_1>", -1,
         false, 0, 1600.0f},
    };
    for (const Case& c : cases) {
        BasicAntennaSettings entry;
        // Must come before the load, which looks for names ending in this port. The last row holds
        // elements of port 1 and therefore counts as having no enabled element.
        entry.setAntennaPort(2);
        auto doc = rfidDoc(c.inner);
        EXPECT_EQ(entry.load(doc.get()), c.result) << c.name;
        EXPECT_EQ(entry.getEnabledAntenna(), c.enabled) << c.name;
        EXPECT_EQ(entry.getSensitivityAntenna(), c.sensitivity) << c.name;
        EXPECT_FLOAT_EQ(entry.getTxPowerAntenna(), c.power) << c.name;
    }
}

TEST(AntennaSettings, RofLoadReadsRolesAndIgnoresSensitivity) {
    RofAntennaSettings entry;
    entry.setAntennaPort(3);
    // Differs from both the default 0 and the document's -70, so finding -60 after the load shows
    // that the element was not used.
    entry.setSensitivityAntenna(-60);
    auto doc = rfidDoc(
        "<enabled_antenna_3>1</enabled_antenna_3><sensitivity_antenna_3>-70</sensitivity_antenna_3>"
        "<TX_power_antenna_3>2725</TX_power_antenna_3><main_antenna_3>0</main_antenna_3><sniff_antenna_3>1</sniff_antenna_3>");
    EXPECT_EQ(entry.load(doc.get()), 1);
    EXPECT_TRUE(entry.getEnabledAntenna());
    EXPECT_FLOAT_EQ(entry.getTxPowerAntenna(), 2725.0f);
    EXPECT_FALSE(entry.getMainAntenna());
    EXPECT_TRUE(entry.getSniffAntenna());
    EXPECT_EQ(entry.getSensitivityAntenna(), -60);
    // The lookup takes the element-name piece and adds the entry's own port.
    EXPECT_EQ(entry.getText("<TX_power_antenna_", doc.get()), "2725");

    // The same document has nothing for port 4, so the load fails and the main role keeps its
    // default of true.
    RofAntennaSettings missing;
    missing.setAntennaPort(4);
    EXPECT_EQ(missing.load(doc.get()), -1);
    EXPECT_TRUE(missing.getMainAntenna());
}

// The role setters can be called on a basic entry but have no effect there: both getters still
// give false after being set to true. The ROF entry does hold a sensitivity, but leaves it out of
// its XML.
TEST(AntennaSettings, RoleFlagsExistOnlyInTheRofEntry) {
    BasicAntennaSettings basic;
    basic.setMainAntenna(true);
    basic.setSniffAntenna(true);
    EXPECT_FALSE(basic.getMainAntenna());
    EXPECT_FALSE(basic.getSniffAntenna());
    EXPECT_EQ(basic.toXML().find("main_antenna"), std::string::npos);

    RofAntennaSettings rof;
    EXPECT_TRUE(rof.getMainAntenna());
    EXPECT_FALSE(rof.getSniffAntenna());
    rof.setSensitivityAntenna(-70);
    EXPECT_EQ(rof.toXML().find("sensitivity"), std::string::npos);
}

// The values set here differ from the defaults, so a clone that was merely a new default entry
// would not give the same XML. Changing the copy's power to 2500 must leave the source at 2000.
TEST(AntennaSettings, CloneCopiesThePortAndIsSeparate) {
    BasicAntennaSettings source;
    source.setAntennaPort(3);
    source.setTxPowerAntenna(2000.0f);
    auto copy = source.clone();
    EXPECT_EQ(copy->toXML(), source.toXML());
    copy->setTxPowerAntenna(2500.0f);
    EXPECT_FLOAT_EQ(source.getTxPowerAntenna(), 2000.0f);

    RofAntennaSettings rof;
    rof.setAntennaPort(3);
    rof.setSniffAntenna(true);
    EXPECT_EQ(rof.clone()->toXML(), rof.toXML());
}

// One set of entry values and the text expected from the check, with "<valid>" for no error.
struct CheckCase {
    const char* name;
    bool enabled;
    int port;
    int sensitivity;
    float power;
    std::string expected;
};

class AntennaCheck : public ::testing::TestWithParam<CheckCase> {};

// Both kinds of entry go through the shared interface with the same values and the same
// capabilities, so a rule changed in one kind alone fails here.
TEST_P(AntennaCheck, FirstFailingRuleDecides) {
    const CheckCase& c = GetParam();
    auto caps = rfid_test::reader();
    BasicAntennaSettings basic;
    RofAntennaSettings rof;
    for (INTERFACES::IAntennaSettings* entry : {static_cast<INTERFACES::IAntennaSettings*>(&basic),
                                                static_cast<INTERFACES::IAntennaSettings*>(&rof)}) {
        entry->setEnabledAntenna(c.enabled);
        entry->setAntennaPort(c.port);
        entry->setSensitivityAntenna(c.sensitivity);
        entry->setTxPowerAntenna(c.power);
        EXPECT_EQ(errorText(entry->check(caps)), c.expected) << c.name;
    }
}

// Disabled entries pass whatever else they hold, as port 99 with power 1 shows. Each failing row
// breaks a single rule. Power is cut to a whole number before it is looked up: 3000.5 becomes
// 3000, which is a level, and 2999.9 becomes 2999, which is not. The huge power is far beyond the
// range of an int, where a plain conversion from float is undefined in C++, so it has to be
// refused without relying on one.
INSTANTIATE_TEST_SUITE_P(
    Rules, AntennaCheck,
    ::testing::Values(CheckCase{"valid", true, 1, 0, 3000.0f, "<valid>"},
                      CheckCase{"disabled on an unknown port", false, 99, 0, 1.0f, "<valid>"},
                      CheckCase{"port 0", true, 0, 0, 3000.0f, "Port not supported"},
                      CheckCase{"port beyond the reader", true, 5, 0, 3000.0f, "Port not supported"},
                      CheckCase{"negative port", true, -1, 0, 3000.0f, "Port not supported"},
                      CheckCase{"last port", true, 4, 0, 3000.0f, "<valid>"},
                      CheckCase{"table sensitivity", true, 1, -70, 3000.0f, "<valid>"},
                      CheckCase{"sensitivity not in table", true, 1, -65, 3000.0f, "Antenna sensitivity error"},
                      CheckCase{"fraction dropped", true, 1, 0, 3000.5f, "<valid>"},
                      CheckCase{"fraction dropped below a level", true, 1, 0, 2999.9f, "Antenna tx power error"},
                      CheckCase{"power between levels", true, 1, 0, 3010.0f, "Antenna tx power error"},
                      CheckCase{"negative power", true, 1, 0, -25.0f, "Antenna tx power error"},
                      CheckCase{"huge power", true, 1, 0, 1e20f, "Antenna tx power error"}));

TEST(AntennaSettings, CheckSkipsWithoutPlainCapabilities) {
    BasicAntennaSettings entry;
    entry.setEnabledAntenna(true);
    // Port 9 is beyond this reader's last port, 4, so a check that really ran would report it.
    // Null therefore shows that the check was skipped, both without capabilities and with portal
    // ones.
    entry.setAntennaPort(9);
    EXPECT_EQ(entry.check(nullptr), nullptr);
    EXPECT_EQ(entry.check(rfid_test::as<GLOBAL::PortalCapabilities>(rfid_test::reader())), nullptr);
}

// Zero is looked up like other values and does not mean "not set": it passes with the reader's
// usual table but fails once the table is empty. The port stays at its default 1 and the power is
// a known level, so nothing else can cause the error.
TEST(AntennaSettings, EmptySensitivityTableFailsEvenForZero) {
    auto caps = rfid_test::reader();
    caps->setReceiveSensitivityTable({});
    BasicAntennaSettings entry;
    entry.setEnabledAntenna(true);
    entry.setTxPowerAntenna(3000.0f);
    EXPECT_EQ(errorText(entry.check(caps)), "Antenna sensitivity error");
}

TEST(AntennaSettings, ReaderOffsetDecidesTheSensitivity) {
    // A reader model with offset -90: value 20 means -70 dBm there.
    auto caps = rfid_test::reader();
    // The entry holds dBm, so the table value and its offset are added before comparing: 20 +
    // (-90) = -70 matches. For -60 the table would need the value 30, which it lacks.
    caps->setReceiveSensitivityTable({{1, 20, -90}});
    BasicAntennaSettings entry;
    entry.setEnabledAntenna(true);
    entry.setTxPowerAntenna(3000.0f);
    entry.setSensitivityAntenna(-70);
    EXPECT_EQ(entry.check(caps), nullptr);
    entry.setSensitivityAntenna(-60);
    EXPECT_EQ(errorText(entry.check(caps)), "Antenna sensitivity error");
}


struct AntennaWarningCase {
    const char* body;
    const char* line;  // nullptr: no warning
};

// The per-antenna elements are read outside the field tables; a value there that is not
// taken is named in the log too.
TEST(AntennaSettings, AStoredValueNotTakenIsNamedInAWarning) {
    // The warning has two wordings: text that does not parse is "not a number", while a number
    // outside the range, such as -99, is "refused". Both name the value that stays.
    const AntennaWarningCase cases[] = {
        {"<enabled_antenna_2>1</enabled_antenna_2><sensitivity_antenna_2>-70</sensitivity_antenna_2>"
         "<TX_power_antenna_2>2500</TX_power_antenna_2>",
         nullptr},
        {"<enabled_antenna_2>yes</enabled_antenna_2>",
         "Settings: value 'yes' of enabled_antenna_2 is not a number, default 0 kept"},
        {"<enabled_antenna_2>1</enabled_antenna_2><sensitivity_antenna_2>-99</sensitivity_antenna_2>",
         "Settings: value '-99' of sensitivity_antenna_2 refused, default 0 kept"},
        {"<enabled_antenna_2>1</enabled_antenna_2><TX_power_antenna_2>full</TX_power_antenna_2>",
         "Settings: value 'full' of TX_power_antenna_2 is not a number, default 1600 kept"},
    };
    for (const AntennaWarningCase& c : cases) {
        // A new recorder for each row keeps the warnings of earlier rows out of the comparison,
        // which covers the whole log: an extra line fails as much as a missing one.
        LogRecorder log;
        BasicAntennaSettings antenna;
        antenna.setAntennaPort(2);
        antenna.setEnabledAntenna(false);
        // The temporary document lives until the end of this statement, so the raw pointer stays
        // valid throughout the load.
        antenna.load(rfidDoc(c.body).get());
        log.settle();
        std::vector<std::string> lines;
        for (const auto& line : log.all()) lines.push_back(line.text);
        EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.body;
    }
    // The ROF roles are reported the same way, with the default true shown as 1. Unlike the rows
    // above, this also checks the level of the line.
    LogRecorder log;
    RofAntennaSettings rof;
    rof.setAntennaPort(3);
    rof.load(rfidDoc("<enabled_antenna_3>1</enabled_antenna_3><main_antenna_3>x</main_antenna_3>").get());
    EXPECT_TRUE(log.waitFor("Settings: value 'x' of main_antenna_3 is not a number, default 1 kept", GLOBAL::WARNING));
}

}  // namespace
