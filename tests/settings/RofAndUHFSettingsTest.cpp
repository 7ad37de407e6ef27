/*
 * Covers two sections with opposite approaches to bad values. The Rof section stores whatever its
 * setters are given and its check finds no error, while the UHF section filters many values in its
 * setters and tests others in check, depending on the application the capabilities report. Both
 * are compared with exact default XML texts, and documents are loaded into separate objects to
 * show what survives a save. The UHF active timeout lives only in memory: clones carry it, but the
 * XML does not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/BasicUHFSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/RofRFIDSettings.h"
#include "tests/settings/RfidTestSupport.h"

namespace {

using GLOBAL::BasicUHFSettings;
using GLOBAL::RofRFIDSettings;
using rfid_test::errorText;
using rfid_test::rfidDoc;

// Compares the whole text, so element order and float format are fixed too: a float of 1 is
// written as "1" and 0.6 as "0.6".
TEST(RofRFIDSettings, DefaultTextByteForByte) {
    RofRFIDSettings settings;
    EXPECT_EQ(settings.toXML(),
              "<conveyor_mode>1</conveyor_mode><conveyor_speed>1</conveyor_speed><garment_width>0.6</garment_width>"
              "<garment_window>1000</garment_window><safe_zone>100</safe_zone><mixpopulation_type>0</mixpopulation_type>"
              "<signal_dynamic>0</signal_dynamic><rssi_threshold>0</rssi_threshold><output_condition>2</output_condition>"
              "<main_antenna_distance>1</main_antenna_distance><sniff_antenna_distance>1</sniff_antenna_distance>"
              "<start_distance>1</start_distance><main_antenna_interval>1000</main_antenna_interval>"
              "<sniff_antenna_interval>1000</sniff_antenna_interval><start_interval>1000</start_interval>"
              "<con_zone_out_before>0</con_zone_out_before><con_zone_out_after>0</con_zone_out_after>"
              "<time_zone_out_before>0</time_zone_out_before><time_zone_out_after>0</time_zone_out_after>"
              "<filt_rssi_pos>6</filt_rssi_pos><filt_rssi_stray>10</filt_rssi_stray>"
              "<filt_poor_level>1</filt_poor_level><filt_rssi_delta>0</filt_rssi_delta>");
}

// Output condition 7 and speed 0 go in and come out unchanged, and check still returns null.
TEST(RofRFIDSettings, ValuesAreStoredAsGivenAndNeverChecked) {
    RofRFIDSettings settings;
    settings.setOutputCondition(7);
    settings.setRssiThreshold(-60);
    settings.setConveyorSpeed(0.0f);
    settings.setGarmentWidth(1.2345678f);
    const std::string xml = settings.toXML();
    EXPECT_NE(xml.find("<output_condition>7</output_condition>"), std::string::npos);
    EXPECT_NE(xml.find("<rssi_threshold>-60</rssi_threshold>"), std::string::npos);
    // Floats are written with six significant digits, so 1.2345678 becomes 1.23457 and the
    // reloaded number is not exactly the one that was set. The round trip below therefore compares
    // texts.
    EXPECT_NE(xml.find("<garment_width>1.23457</garment_width>"), std::string::npos);
    EXPECT_EQ(settings.check(rfid_test::reader()), nullptr);
    // The call through the interface must give the same answer, and with null capabilities, since
    // this section does not need them.
    EXPECT_EQ(static_cast<INTERFACES::ISettingsChecker&>(settings).check(nullptr), nullptr);

    RofRFIDSettings reloaded;
    auto doc = rfidDoc(xml);
    reloaded.load(doc.get());
    EXPECT_EQ(reloaded.toXML(), xml);
    EXPECT_EQ(reloaded.getRssiThreshold(), -60);
}

// Load takes -1 to mean that the element is absent. A threshold of -1 can be set and is written
// out, but reloading it leaves the default 0. Other negative numbers, such as the -60 in the test
// above, do survive.
TEST(RofRFIDSettings, MinusOneReadsAsAbsent) {
    RofRFIDSettings source;
    source.setRssiThreshold(-1);
    EXPECT_NE(source.toXML().find("<rssi_threshold>-1</rssi_threshold>"), std::string::npos);
    RofRFIDSettings fresh;
    auto doc = rfidDoc(source.toXML() + "<conveyor_speed>-1</conveyor_speed>");
    fresh.load(doc.get());
    EXPECT_EQ(fresh.getRssiThreshold(), 0);
    EXPECT_FLOAT_EQ(fresh.getConveyorSpeed(), 1.0f);

    // Zero is a real value and replaces the 1 that the ignored -1 left in place.
    auto zero = rfidDoc("<conveyor_speed>0</conveyor_speed>");
    fresh.load(zero.get());
    EXPECT_FLOAT_EQ(fresh.getConveyorSpeed(), 0.0f);
}

// Setting 1 gives level 10 and setting 2 gives level 15; any other setting tested, negative ones
// included, falls back to level 1. The setting itself is kept as given, so -5 still reads back as
// -5.
TEST(RofRFIDSettings, SignalDynamicLevels) {
    const std::pair<int, int> cases[] = {{0, 1}, {1, 10}, {2, 15}, {3, 1}, {-5, 1}};
    for (const auto& c : cases) {
        RofRFIDSettings settings;
        settings.setSignalDynamic(c.first);
        EXPECT_EQ(settings.getSignalDynamicLevel(), c.second) << c.first;
        EXPECT_EQ(settings.getSignalDynamic(), c.first);
    }
}

TEST(RofRFIDSettings, DocumentWithoutRofElementsChangesNothing) {
    RofRFIDSettings settings;
    // Values that differ from the defaults, so a load that reset the section would change the
    // text.
    settings.setSafeZone(50);
    settings.setStartDistance(2.5f);
    const std::string before = settings.toXML();
    auto doc = rfidDoc("<session>2</session>");
    settings.load(doc.get());
    EXPECT_EQ(settings.toXML(), before);
}

// The text of an untouched UHF section, also used below to show that the active timeout leaves no
// trace in it.
const std::string kDefaultUhfXml =
    "<litecab_reading_time_mode>0</litecab_reading_time_mode><litecab_reading_time>1000</litecab_reading_time>"
    "<cab_reading_time_mode>0</cab_reading_time_mode><cab_reading_time>1000</cab_reading_time>"
    "<portal_tx_power>3000</portal_tx_power><portal_sensitivity>0</portal_sensitivity>"
    "<portal_start_condition>3</portal_start_condition><portal_stop_condition>4</portal_stop_condition>"
    "<portal_duration>2000</portal_duration><portalplus_tx_power>2950</portalplus_tx_power>"
    "<portalplus_sensitivity>0</portalplus_sensitivity><portalplus_no_exit_timeout>3000</portalplus_no_exit_timeout>"
    "<portalplus_pause>2</portalplus_pause><portalplus_readingmode>0</portalplus_readingmode>"
    "<arch_tx_power>3000</arch_tx_power>";

TEST(UHFSettings, DefaultTextByteForByte) {
    BasicUHFSettings settings;
    EXPECT_EQ(settings.toXML(), kDefaultUhfXml);
}

// Accepted values are not always one unbroken range: the portal start condition takes 0, 1 and 3
// but not 2, and the stop condition takes 0, 1, 3 and 4. An ignored value leaves the last stored
// one, so start stays at 3 after 2, 4 and -1. The Portal Plus reading mode has no filter in its
// setter; check judges it instead.
TEST(UHFSettings, SettersKeepTheirRanges) {
    using Setter = void (BasicUHFSettings::*)(int);
    using Getter = int (BasicUHFSettings::*)() const;
    struct Case {
        const char* name;
        Setter set;
        Getter get;
        std::vector<int> stored;
        std::vector<int> ignored;
    };
    const Case cases[] = {
        {"litecab time", &BasicUHFSettings::setLitecabReadingTime, &BasicUHFSettings::getLitecabReadingTime,
         {100, 65535}, {99, 65536, -1}},
        {"cab time", &BasicUHFSettings::setCabReadingTime, &BasicUHFSettings::getCabReadingTime, {100, 65535},
         {99, 65536}},
        {"litecab time mode", &BasicUHFSettings::setLitecabReadingTimeMode,
         &BasicUHFSettings::getLitecabReadingTimeMode, {1, 0}, {2, -1}},
        {"cab time mode", &BasicUHFSettings::setCabReadingTimeMode, &BasicUHFSettings::getCabReadingTimeMode, {1},
         {2, -1}},
        {"portal start", &BasicUHFSettings::setPortalStartCondition, &BasicUHFSettings::getPortalStartCondition,
         {0, 1, 3}, {2, 4, -1}},
        {"portal stop", &BasicUHFSettings::setPortalStopCondition, &BasicUHFSettings::getPortalStopCondition,
         {0, 1, 3, 4}, {2, 5}},
        {"portal duration", &BasicUHFSettings::setPortalDuration, &BasicUHFSettings::getPortalDuration, {0, 65535},
         {65536, -1}},
        {"no exit timeout", &BasicUHFSettings::setPortalplusNoExitTimeout,
         &BasicUHFSettings::getPortalplusNoExitTimeout, {1000, 10000}, {999, 10001}},
        {"pause", &BasicUHFSettings::setPortalplusPause, &BasicUHFSettings::getPortalplusPause, {10, 0}, {11, -1}},
        {"reading mode stores anything", &BasicUHFSettings::setPortalplusReadingmode,
         &BasicUHFSettings::getPortalplusReadingmode, {5, -3}, {}},
    };
    for (const Case& c : cases) {
        BasicUHFSettings settings;
        rfid_test::expectSetterRange(settings, c.set, c.get, c.stored, c.ignored, c.name);
    }
}

// Load goes through the same setters, so a duration of 70000 leaves 2000 and a start condition of
// 2 leaves 3, while the load still returns 0. A sensitivity of -70 is an ordinary value and must
// not be mistaken for a missing one.
TEST(UHFSettings, LoadUsesTheSetterRulesAndSignedSensitivities) {
    BasicUHFSettings settings;
    auto doc = rfidDoc(
        "<portal_duration>70000</portal_duration><portal_sensitivity>-70</portal_sensitivity>"
        "<portal_start_condition>2</portal_start_condition><arch_tx_power>2500.5</arch_tx_power>");
    EXPECT_EQ(settings.load(doc.get()), 0);
    EXPECT_EQ(settings.getPortalDuration(), 2000);
    EXPECT_EQ(settings.getPortalSensitivity(), -70);
    EXPECT_EQ(settings.getPortalStartCondition(), 3);
    // The fraction is kept in storage; dropping it is left to check.
    EXPECT_FLOAT_EQ(settings.getArchTxPower(), 2500.5f);
    EXPECT_NE(settings.toXML().find("<portal_sensitivity>-70</portal_sensitivity>"), std::string::npos);
}

TEST(UHFSettings, ActiveTimeoutIsCopiedButNeverPersisted) {
    BasicUHFSettings settings;
    settings.setPortalplusActiveTimeout(5000);
    EXPECT_EQ(settings.toXML(), kDefaultUhfXml);
    EXPECT_EQ(settings.clone()->getPortalplusActiveTimeout(), 5000);
    // 2 to the power of 40 does not fit in 32 bits, so storing the timeout in a plain int on the
    // way would show up here.
    const std::int64_t large = std::int64_t{1} << 40;
    settings.setPortalplusActiveTimeout(large);
    EXPECT_EQ(settings.getPortalplusActiveTimeout(), large);

    BasicUHFSettings fresh;
    // The element is added by hand because toXML does not write it. Load must ignore it, and the
    // new object keeps 0.
    auto doc = rfidDoc(settings.toXML() + "<portalplus_active_timeout>9</portalplus_active_timeout>");
    fresh.load(doc.get());
    EXPECT_EQ(fresh.getPortalplusActiveTimeout(), 0);
}

// One row of the check table. The caps member is a function, not an object, so each row builds its
// own capabilities when it runs, and arrange changes a default section before the check.
struct UhfCheckCase {
    const char* name;
    std::shared_ptr<GLOBAL::ContextCapabilities> (*caps)();
    void (*arrange)(BasicUHFSettings&);
    std::string expected;
};

// Copies the test reader into the given variant and returns it through the base pointer, so check
// has to learn the application from the object itself. Each instantiation is a plain function
// whose address fits the caps member above.
template <class Variant>
std::shared_ptr<GLOBAL::ContextCapabilities> variant() {
    return rfid_test::as<Variant>(rfid_test::reader());
}

std::shared_ptr<GLOBAL::ContextCapabilities> plain() { return rfid_test::reader(); }

// Only the settings of the reported application are tested, and the first error wins. The test
// reader lists powers from 1000 to 3000 in steps of 25 and sensitivities -70 and -60. Power loses
// its fraction before the lookup, so 3000.5 passes as 3000, while 3010 and 2960 match no entry.
// Sensitivity -65 fails in the same way, yet the default 0 passes without being listed.
TEST(UHFSettings, CheckTestsOnlyTheReportedApplication) {
    const UhfCheckCase cases[] = {
        {"plain reader accepts anything", plain,
         [](BasicUHFSettings& s) {
             // None of these three values would pass in its own application, but a plain reader
             // reports none, so they are not looked at.
             s.setPortalTxPower(1.0f);
             s.setPortalplusReadingmode(5);
             s.setArchTxPower(1.0f);
         },
         "<valid>"},
        {"portal defaults", variant<GLOBAL::PortalCapabilities>, [](BasicUHFSettings&) {}, "<valid>"},
        {"portal power fraction dropped", variant<GLOBAL::PortalCapabilities>,
         [](BasicUHFSettings& s) { s.setPortalTxPower(3000.5f); }, "<valid>"},
        {"portal power between levels", variant<GLOBAL::PortalCapabilities>,
         [](BasicUHFSettings& s) { s.setPortalTxPower(3010.0f); }, "Portal tx power error"},
        {"portal sensitivity before power", variant<GLOBAL::PortalCapabilities>,
         [](BasicUHFSettings& s) {
             // Both values are wrong; the sensitivity is reported because it is tested before the
             // power.
             s.setPortalSensitivity(-65);
             s.setPortalTxPower(3010.0f);
         },
         "Portal sensitivity error"},
        {"portal ignores the arch power", variant<GLOBAL::PortalCapabilities>,
         [](BasicUHFSettings& s) { s.setArchTxPower(1.0f); }, "<valid>"},
        {"portal plus reading mode", variant<GLOBAL::PortalPlusCapabilities>,
         [](BasicUHFSettings& s) { s.setPortalplusReadingmode(5); }, "Portal Plus reading mode error"},
        {"portal plus power", variant<GLOBAL::PortalPlusCapabilities>,
         [](BasicUHFSettings& s) {
             // Here the power, tested before the reading mode, is the error reported.
             s.setPortalplusTxPower(2960.0f);
             s.setPortalplusReadingmode(5);
         },
         "Portal Plus tx power error"},
        {"portal plus sensitivity", variant<GLOBAL::PortalPlusCapabilities>,
         [](BasicUHFSettings& s) { s.setPortalplusSensitivity(-75); }, "Portal Plus sensitivity error"},
        {"arch power", variant<GLOBAL::ArchCapabilities>, [](BasicUHFSettings& s) { s.setArchTxPower(3010.0f); },
         "Arch tx power error"},
        {"tunnel is an arch", variant<GLOBAL::Tunnel2Capabilities>,
         [](BasicUHFSettings& s) { s.setArchTxPower(3010.0f); }, "Arch tx power error"},
        {"cab defaults", variant<GLOBAL::CabCapabilities>, [](BasicUHFSettings&) {}, "<valid>"},
        {"litecab defaults", variant<GLOBAL::LiteCabCapabilities>, [](BasicUHFSettings&) {}, "<valid>"},
    };
    for (const auto& c : cases) {
        BasicUHFSettings settings;
        c.arrange(settings);
        EXPECT_EQ(errorText(settings.check(c.caps())), c.expected) << c.name;
    }
}

// A sensitivity of 0 is accepted only when the reader has reported a table; with an empty one even
// the default section fails.
TEST(UHFSettings, PortalWithoutSensitivityTableFailsEvenForZero) {
    auto caps = rfid_test::reader();
    // The table must be emptied before the variant is made, because the variant is a copy of this
    // object.
    caps->setReceiveSensitivityTable({});
    BasicUHFSettings settings;
    EXPECT_EQ(errorText(settings.check(rfid_test::as<GLOBAL::PortalCapabilities>(caps))), "Portal sensitivity error");
}

// Null capabilities give an error object whose text is empty. Callers must therefore test the
// pointer and not the text to learn whether the check failed.
TEST(UHFSettings, CheckWithoutCapabilitiesFailsWithoutAMessage) {
    BasicUHFSettings settings;
    auto error = settings.check(nullptr);
    // An assertion that ends the test, because the next line dereferences the pointer.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getText(), "");
}

}  // namespace
