/*
 * Tests the two aggregate classes that hold antenna entries, hub states and the nested settings
 * sections. Several tests run once per class through bothKinds(), and others fix what differs:
 * only the dual class keeps mixed population and ROF sections. The settings are followed through
 * loading, writing, checking and cloning, where the order of the parts decides both the text and
 * which error is reported first. The mode passed to the constructor changes how hubs and clones
 * behave, and the kind of capabilities object changes which rules check() applies.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "settings/BasicAntennaSettings.h"
#include "settings/BasicHubSettings.h"
#include "settings/BasicMixedPopulationSettings.h"
#include "settings/BasicRFIDSettings.h"
#include "settings/BasicReaderSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/DualRFIDSettings.h"
#include "settings/OperationMode.h"
#include "settings/RofAntennaSettings.h"
#include "settings/RofRFIDSettings.h"
#include "tests/settings/RfidTestSupport.h"

namespace {

using GLOBAL::BasicAntennaSettings;
using GLOBAL::BasicRFIDSettings;
using GLOBAL::DualRFIDSettings;
using INTERFACES::IRFIDSettings;
using rfid_test::errorText;
using rfid_test::rfidDoc;

// The default power of 3000 passes the check against the test reader, while 3010 is refused, so
// cases that aim at another rule can leave the power out.
std::shared_ptr<BasicAntennaSettings> antenna(int port, bool enabled, float power = 3000.0f) {
    auto entry = std::make_shared<BasicAntennaSettings>();
    entry->setAntennaPort(port);
    entry->setEnabledAntenna(enabled);
    entry->setTxPowerAntenna(power);
    return entry;
}

// A connected value of 2 counts as connected; 1 does not.
std::shared_ptr<GLOBAL::BasicHubSettings> hub(int id, int connected) {
    auto h = std::make_shared<GLOBAL::BasicHubSettings>();
    h->setHubId(id);
    h->setConnected(connected);
    return h;
}

// Both aggregate classes, for behaviour they share.
std::vector<std::shared_ptr<IRFIDSettings>> bothKinds(int mode) {
    return {std::make_shared<BasicRFIDSettings>(mode), std::make_shared<DualRFIDSettings>(mode)};
}

// A stored set-up with a gap in its ports (no entry 3) comes back as saved: each entry by
// its own port, the port the file lacks left out, nothing renumbered.
TEST(RFIDSettings, LoadTakesEachEntryByItsOwnPortAndLeavesOutThePortsTheFileLacks) {
    for (const auto& rfid : bothKinds(GLOBAL::EXPERT)) {
        // Pointers to the entries are kept so the test can tell that load() fills the same objects
        // and does not build new ones.
        std::vector<std::shared_ptr<BasicAntennaSettings>> entries;
        for (int port = 1; port <= 4; ++port) {
            entries.push_back(antenna(port, false, 1700.0f));
            rfid->addAntenna(entries.back());
        }
        // Port 3 has a power but no enabled element, and port 4 the other way round. The enabled
        // element decides whether a port is in the file, so port 3 is dropped in spite of its
        // power value.
        auto doc = rfidDoc(
            "<enabled_antenna_1>1</enabled_antenna_1><TX_power_antenna_1>2000</TX_power_antenna_1>"
            "<enabled_antenna_2>1</enabled_antenna_2><TX_power_antenna_3>2200</TX_power_antenna_3>"
            "<enabled_antenna_4>1</enabled_antenna_4><session>2</session><stop_duration>900</stop_duration>"
            "<arch_tx_power>2500</arch_tx_power>");
        EXPECT_EQ(rfid->load(doc.get()), 0);
        const auto loaded = rfid->getAntennas();
        ASSERT_EQ(loaded.size(), 3u);
        EXPECT_EQ(loaded[0], entries[0]);
        EXPECT_EQ(loaded[1], entries[1]);
        EXPECT_EQ(loaded[2], entries[3]);
        EXPECT_EQ(entries[0]->getAntennaPort(), 1);
        EXPECT_TRUE(entries[0]->getEnabledAntenna());
        EXPECT_FLOAT_EQ(entries[0]->getTxPowerAntenna(), 2000.0f);
        EXPECT_EQ(entries[1]->getAntennaPort(), 2);
        EXPECT_TRUE(entries[1]->getEnabledAntenna());
        EXPECT_EQ(entries[3]->getAntennaPort(), 4);
        EXPECT_TRUE(entries[3]->getEnabledAntenna());
        // The file gives no power for port 4, so the value from before the load stays.
        EXPECT_FLOAT_EQ(entries[3]->getTxPowerAntenna(), 1700.0f);
        // The nested sections are loaded all the same.
        EXPECT_EQ(rfid->getReaderSettings()->getSession(), 2);
        EXPECT_EQ(rfid->getStartStopSettings()->getStopDuration(), 900);
        EXPECT_FLOAT_EQ(rfid->getUHFSettings()->getArchTxPower(), 2500.0f);
    }
}

TEST(RFIDSettings, LoadResultIsTheLastPartLoaded) {
    BasicRFIDSettings rfid(GLOBAL::UHF_PORTAL);
    rfid.addAntenna(antenna(1, false));
    // Taking out the nested sections leaves the antenna entry as the last part, so its own result
    // becomes the result of load().
    rfid.setReaderSettings(nullptr);
    rfid.setStartStopSettings(nullptr);
    rfid.setUHFSettings(nullptr);
    auto missing = rfidDoc("");
    // An entry whose element is missing gives -1, and one that is found gives 1.
    EXPECT_EQ(rfid.load(missing.get()), -1);
    auto present = rfidDoc("<enabled_antenna_1>0</enabled_antenna_1>");
    EXPECT_EQ(rfid.load(present.get()), 1);

    BasicRFIDSettings nothing(GLOBAL::UHF_PORTAL);
    nothing.setReaderSettings(nullptr);
    nothing.setStartStopSettings(nullptr);
    nothing.setUHFSettings(nullptr);
    // With no entry and no section there is nothing to load, and the result is 1, not an error.
    // The text still has its outer element.
    EXPECT_EQ(nothing.load(missing.get()), 1);
    EXPECT_EQ(nothing.toXML(), "<RFIDSettings></RFIDSettings>");
}

TEST(RFIDSettings, BasicTextStartsWithTheEntriesThenTheNestedSections) {
    BasicRFIDSettings rfid(GLOBAL::EXPERT);
    rfid.addAntenna(antenna(1, true));
    rfid.addAntenna(antenna(2, false, 1600.0f));
    const std::string xml = rfid.toXML();
    // Within an entry the order is enabled, sensitivity, power, and the entries follow one another
    // before any nested section.
    const std::string head =
        "<RFIDSettings><enabled_antenna_1>1</enabled_antenna_1><sensitivity_antenna_1>0</sensitivity_antenna_1>"
        "<TX_power_antenna_1>3000</TX_power_antenna_1><enabled_antenna_2>0</enabled_antenna_2>"
        "<sensitivity_antenna_2>0</sensitivity_antenna_2><TX_power_antenna_2>1600</TX_power_antenna_2>";
    EXPECT_EQ(xml, head + rfid.getReaderSettings()->toXML() + rfid.getStartStopSettings()->toXML() +
                       rfid.getUHFSettings()->toXML() + "</RFIDSettings>");
}

TEST(RFIDSettings, EntriesAreWrittenWithThePortsTheyHold) {
    BasicRFIDSettings rfid(GLOBAL::EXPERT);
    auto second = antenna(2, false);
    rfid.addAntenna(antenna(1, false));
    rfid.addAntenna(second);
    rfid.addAntenna(antenna(3, false));
    // The list holds the same object as the test, so the new port shows in the text. Entries keep
    // the order they were added in and are not sorted by port: 1, 5, 3.
    second->setAntennaPort(5);
    const std::string xml = rfid.toXML();
    const auto p1 = xml.find("<enabled_antenna_1>");
    const auto p5 = xml.find("<enabled_antenna_5>");
    const auto p3 = xml.find("<enabled_antenna_3>");
    ASSERT_NE(p5, std::string::npos);
    EXPECT_LT(p1, p5);
    EXPECT_LT(p5, p3);
    EXPECT_EQ(xml.find("<enabled_antenna_2>"), std::string::npos);
}

TEST(RFIDSettings, DualWritesRofAfterTheAntennas) {
    DualRFIDSettings rfid(GLOBAL::ROF);
    auto entry = std::make_shared<GLOBAL::RofAntennaSettings>();
    rfid.addAntenna(entry);
    const std::string xml = rfid.toXML();
    // ROF and mixed population stand between the entries and the three sections that both classes
    // write.
    const std::string expected = "<RFIDSettings>" + entry->toXML() + rfid.getROFRFIDSettings()->toXML() +
                                 rfid.getMixedPopulationSettings()->toXML() + rfid.getReaderSettings()->toXML() +
                                 rfid.getStartStopSettings()->toXML() + rfid.getUHFSettings()->toXML() +
                                 "</RFIDSettings>";
    EXPECT_EQ(xml, expected);
}

TEST(RFIDSettings, DualLoadsRofAndMixedPopulation) {
    DualRFIDSettings rfid(GLOBAL::ROF);
    auto doc = rfidDoc("<safe_zone>40</safe_zone><enable_multi_mode>1</enable_multi_mode>");
    EXPECT_EQ(rfid.load(doc.get()), 0);
    EXPECT_EQ(rfid.getROFRFIDSettings()->getSafeZone(), 40);
    EXPECT_TRUE(rfid.getEnableMultiMode());
}

TEST(RFIDSettings, OnlyTheDualVariantHasMixedPopulationAndRof) {
    BasicRFIDSettings basic(GLOBAL::EXPERT);
    // The basic class ignores these three setters: the getters go on giving null and false.
    basic.setMixedPopulationSettings(std::make_shared<GLOBAL::BasicMixedPopulationSettings>());
    basic.setROFRFIDSettings(std::make_shared<GLOBAL::RofRFIDSettings>());
    basic.setEnableMultiMode(true);
    EXPECT_EQ(basic.getMixedPopulationSettings(), nullptr);
    EXPECT_EQ(basic.getROFRFIDSettings(), nullptr);
    EXPECT_FALSE(basic.getEnableMultiMode());

    DualRFIDSettings dual(GLOBAL::EXPERT);
    EXPECT_FALSE(dual.getEnableMultiMode());
    dual.setEnableMultiMode(true);
    EXPECT_TRUE(dual.getEnableMultiMode());
    EXPECT_NE(dual.toXML().find("<enable_multi_mode>1</enable_multi_mode>"), std::string::npos);
    // Without its section the flag has nowhere to be kept, so setting it has no effect and reading
    // it gives false.
    dual.setMixedPopulationSettings(nullptr);
    dual.setEnableMultiMode(true);
    EXPECT_FALSE(dual.getEnableMultiMode());
    EXPECT_EQ(dual.toXML().find("enable_multi_mode"), std::string::npos);
}

TEST(RFIDSettings, CountsEnabledEntriesAndSharesThem) {
    BasicRFIDSettings rfid(GLOBAL::EXPERT);
    auto first = antenna(1, true);
    rfid.addAntenna(first);
    rfid.addAntenna(antenna(2, false));
    rfid.addAntenna(antenna(3, true));
    EXPECT_EQ(rfid.countEnabledAntennas(), 2);
    EXPECT_EQ(rfid.getAntennas()[0], first);
    rfid.clearAntennas();
    EXPECT_TRUE(rfid.getAntennas().empty());
    EXPECT_EQ(rfid.countEnabledAntennas(), 0);
}

TEST(RFIDSettings, PlainCheckTestsEntriesFirst) {
    auto caps = rfid_test::reader();
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<BasicAntennaSettings>> entries;
        int readerMode;
        std::string expected;
    };
    // The error text tells which rule ran first. In the fourth row port 1 fails on power before
    // the unsupported port 9 is reached. In the last three rows reader mode 1 is bad too, but it
    // is reported only when the entries pass.
    const Case cases[] = {
        {"one enabled entry", {antenna(1, true), antenna(2, false)}, 1002, "<valid>"},
        {"no entry", {}, 1002, "No Antenna is enabled error"},
        {"none enabled", {antenna(1, false), antenna(2, false)}, 1002, "No Antenna is enabled error"},
        {"first failing entry decides", {antenna(1, true, 3010.0f), antenna(9, true)}, 1002, "Antenna tx power error"},
        {"entry before the reader", {antenna(9, true)}, 1, "Port not supported"},
        {"missing antenna before the reader", {antenna(1, false)}, 1, "No Antenna is enabled error"},
        {"reader after the entries", {antenna(1, true)}, 1,
         "Reader mode error: reader mode 1 is not an RF mode of this reader"},
    };
    for (const auto& c : cases) {
        for (const auto& rfid : bothKinds(GLOBAL::EXPERT)) {
            for (const auto& entry : c.entries) {
                // Each aggregate gets its own copies, because the entries of a case are used for
                // both kinds.
                rfid->addAntenna(entry->clone());
            }
            rfid->getReaderSettings()->setReaderMode(c.readerMode);
            EXPECT_EQ(errorText(rfid->check(caps)), c.expected) << c.name;
        }
    }
}

TEST(RFIDSettings, ModeSpecificCapabilitiesSkipTheAntennaRules) {
    for (const auto& rfid : bothKinds(GLOBAL::UHF_PORTAL)) {
        // Port 9 is refused under the plain rules, yet it passes here: with portal capabilities
        // the antenna entries raise no error.
        rfid->addAntenna(antenna(9, true, 1.0f));
        auto portal = rfid_test::as<GLOBAL::PortalCapabilities>(rfid_test::reader());
        EXPECT_EQ(rfid->check(portal), nullptr);
        // The portal power is checked in place of the entries' power, and 3010 is too much for it.
        rfid->getUHFSettings()->setPortalTxPower(3010.0f);
        EXPECT_EQ(errorText(rfid->check(portal)), "Portal tx power error");
        // Without capabilities the reader section fails first.
        EXPECT_EQ(errorText(rfid->check(nullptr)), "Reader mode error: the reader has reported no RF modes");
    }
}

TEST(RFIDSettings, DualCheckWithMixedPopulation) {
    auto caps = rfid_test::reader();
    struct Case {
        const char* name;
        bool entryEnabled;
        std::vector<bool> mode1;
        bool noMatch;
        std::vector<bool> noMatchAntennas;
        float mode1Power;
        std::string expected;
    };
    // With multi mode on, the flags of the mixed population section decide whether an antenna is
    // enabled, and the entries no longer count. Row one passes with both entries off, and row two
    // fails with entry 1 on. No-match needs an antenna of its own once it is enabled, so the mode
    // 1 antenna is not enough in row three.
    const Case cases[] = {
        {"mode 1 antenna replaces the entries", false, {true, false}, false, {}, 3000.0f, "<valid>"},
        {"no mode 1 antenna", true, {false, false}, false, {}, 3000.0f, "No Antenna is enabled error"},
        {"no-match without antennas", true, {true}, true, {false}, 3000.0f, "No Antenna is enabled error"},
        {"no-match with an antenna", false, {true}, true, {false, true}, 3000.0f, "<valid>"},
        {"mixed population before the entries", true, {true}, false, {}, 3010.0f, "Multi mode tx power error"},
    };
    for (const auto& c : cases) {
        DualRFIDSettings rfid(GLOBAL::EXPERT);
        // The unsupported port 9 stays off in each case, and the rows that expect a valid result
        // show that it raises no error.
        rfid.addAntenna(antenna(9, false));
        rfid.addAntenna(antenna(1, c.entryEnabled));
        auto mix = rfid.getMixedPopulationSettings();
        mix->setEnableMultiMode(true);
        mix->setMode1Antenna(c.mode1);
        mix->setNoMatchEnabled(c.noMatch);
        mix->setNoMatchAntenna(c.noMatchAntennas);
        mix->setMode1TxPower(c.mode1Power);
        // The other two powers get the accepted value 3000, so only the mode 1 power can cause a
        // power error.
        mix->setMode2TxPower(3000.0f);
        mix->setNoMatchTxPower(3000.0f);
        EXPECT_EQ(errorText(rfid.check(caps)), c.expected) << c.name;
    }
}

TEST(RFIDSettings, DualNeverChecksTheRofSection) {
    DualRFIDSettings rfid(GLOBAL::ROF);
    rfid.addAntenna(antenna(1, true));
    // The check does not report on this section even in ROF mode, so the value set here raises no
    // error.
    rfid.getROFRFIDSettings()->setOutputCondition(42);
    EXPECT_EQ(rfid.check(rfid_test::reader()), nullptr);
}

TEST(RFIDSettings, HubStatesAreKeptOnlyInTheFreeModes) {
    for (int mode : {GLOBAL::EXPERT, GLOBAL::TABLETOP}) {
        for (const auto& rfid : bothKinds(mode)) {
            rfid->addHub(hub(1, 1));
            rfid->addHub(hub(2, 2));
            // Here the states outlast a reading of the list: hub 2 is still known after getHubs().
            // Hub 1 is listed with the value 1 but is not connected, and hub 3, which was not
            // added, counts as not connected.
            EXPECT_EQ(rfid->getHubs().size(), 2u);
            EXPECT_TRUE(rfid->isHubConnected(2));
            EXPECT_FALSE(rfid->isHubConnected(1));
            EXPECT_FALSE(rfid->isHubConnected(3));
            rfid->clearHubs();
            EXPECT_FALSE(rfid->isHubConnected(2));
        }
    }
    for (const auto& rfid : bothKinds(GLOBAL::UHF_PORTAL)) {
        rfid->addHub(hub(1, 2));
        rfid->addHub(hub(2, 2));
        // The order of these three calls matters. The hub is known until the list is asked for;
        // the list comes back empty, and afterwards the hub is gone.
        EXPECT_TRUE(rfid->isHubConnected(2));
        EXPECT_TRUE(rfid->getHubs().empty());
        EXPECT_FALSE(rfid->isHubConnected(2));
    }
}

TEST(RFIDSettings, CloneIsDeepAndDropsHubStates) {
    for (const auto& rfid : bothKinds(GLOBAL::EXPERT)) {
        auto entry = antenna(1, true);
        rfid->addAntenna(entry);
        rfid->addHub(hub(2, 2));
        rfid->getReaderSettings()->setSession(2);
        // Outside the ROF mode a copy has no ROF section (see DualCloneKeepsRofOnlyInRofMode).
        rfid->setROFRFIDSettings(nullptr);
        auto copy = rfid->clone();
        EXPECT_EQ(copy->toXML(), rfid->toXML());
        EXPECT_TRUE(copy->getHubs().empty());
        EXPECT_FALSE(copy->isHubConnected(2));
        // Changing the copy and then reading the source shows that entries and sections were
        // copied and not shared.
        copy->getAntennas()[0]->setTxPowerAntenna(1000.0f);
        copy->getReaderSettings()->setSession(3);
        EXPECT_FLOAT_EQ(entry->getTxPowerAntenna(), 3000.0f);
        EXPECT_EQ(rfid->getReaderSettings()->getSession(), 2);
        EXPECT_NE(copy->getAntennas()[0], entry);
    }
}

TEST(RFIDSettings, CloneStartsOnConfirmationOnlyInExpertMode) {
    struct Case {
        int mode;
        int expected;
    };
    // The source is set to 1 in each mode. Only the EXPERT copy keeps it; in the other three modes
    // the copy gets 0 while the source stays at 1.
    const Case cases[] = {{GLOBAL::EXPERT, 1}, {GLOBAL::UHF_PORTAL, 0}, {GLOBAL::TABLETOP, 0}, {GLOBAL::ROF, 0}};
    for (const Case& c : cases) {
        for (const auto& rfid : bothKinds(c.mode)) {
            rfid->getStartStopSettings()->setStartCondition2(1);
            EXPECT_EQ(rfid->clone()->getStartStopSettings()->getStartCondition2(), c.expected) << c.mode;
            EXPECT_EQ(rfid->getStartStopSettings()->getStartCondition2(), 1);
        }
    }
}

TEST(RFIDSettings, DualCloneKeepsRofOnlyInRofMode) {
    DualRFIDSettings portal(GLOBAL::UHF_PORTAL);
    auto portalCopy = portal.clone();
    EXPECT_EQ(portalCopy->getROFRFIDSettings(), nullptr);
    EXPECT_EQ(portalCopy->toXML().find("conveyor_mode"), std::string::npos);

    DualRFIDSettings rof(GLOBAL::ROF);
    rof.getROFRFIDSettings()->setSafeZone(40);
    // In ROF mode the copy has the same contents in another object.
    EXPECT_EQ(rof.clone()->getROFRFIDSettings()->getSafeZone(), 40);
    EXPECT_NE(rof.clone()->getROFRFIDSettings(), rof.getROFRFIDSettings());

    rof.setROFRFIDSettings(nullptr);
    auto rofCopy = rof.clone();
    // In ROF mode a copy has an ROF section even if the source has none; it then holds the
    // defaults.
    ASSERT_NE(rofCopy->getROFRFIDSettings(), nullptr);
    EXPECT_EQ(rofCopy->getROFRFIDSettings()->toXML(), GLOBAL::RofRFIDSettings().toXML());
}

TEST(RFIDSettings, CloneOfMissingSections) {
    // The plain copy starts from defaults; the dual copy keeps what the source lacks missing.
    BasicRFIDSettings basic(GLOBAL::EXPERT);
    basic.setReaderSettings(nullptr);
    basic.setUHFSettings(nullptr);
    auto basicCopy = basic.clone();
    ASSERT_NE(basicCopy->getReaderSettings(), nullptr);
    EXPECT_EQ(basicCopy->getReaderSettings()->toXML(), GLOBAL::BasicReaderSettings().toXML());
    EXPECT_NE(basicCopy->getUHFSettings(), nullptr);

    DualRFIDSettings dual(GLOBAL::EXPERT);
    dual.setReaderSettings(nullptr);
    dual.setMixedPopulationSettings(nullptr);
    auto dualCopy = dual.clone();
    EXPECT_EQ(dualCopy->getReaderSettings(), nullptr);
    EXPECT_EQ(dualCopy->getMixedPopulationSettings(), nullptr);
    // Start and stop settings were not removed from the source, so the copy has them.
    EXPECT_NE(dualCopy->getStartStopSettings(), nullptr);
    // A missing reader section is skipped by the check as well.
    dualCopy->addAntenna(antenna(1, true));
    EXPECT_EQ(dualCopy->check(rfid_test::reader()), nullptr);
}

}  // namespace
