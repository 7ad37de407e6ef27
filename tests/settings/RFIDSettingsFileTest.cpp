/*
 * Sends the RFID and GPO sections of three kinds of context through a configuration file and
 * compares them after loading. A shape function builds a context with default values; the
 * round-trip test builds one to change and save and another to load into, since load() calls
 * through sections that must already be there. One helper changes the parts the shapes share, the
 * other the parts found only in the dual settings. The remaining tests look at the text of the
 * file and at a file with fewer antennas than the context.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <functional>
#include <memory>
#include <string>

#include "modes/DefaultSettingsService.h"
#include "modes/IContext.h"
#include "settings/BasicAntennaSettings.h"
#include "settings/BasicGPOItem.h"
#include "settings/BasicGPOSettings.h"
#include "settings/BasicRFIDSettings.h"
#include "settings/DualRFIDSettings.h"
#include "settings/OperationMode.h"
#include "settings/RofAntennaSettings.h"
#include "settings/RofStartStopSettings.h"
#include "settings/Tunnel2ReaderSettings.h"
#include "tests/settings/TestFiles.h"

namespace {

using settings_test::readAll;
using settings_test::TempDir;

// A context holding only the RFID and GPO sections, writing and reading them as the
// operation-mode contexts do.
class RadioContext : public INTERFACES::IContext {
public:
    RadioContext(int mode, std::shared_ptr<INTERFACES::IRFIDSettings> rfid,
                 std::shared_ptr<INTERFACES::IGPOSettings> gpo)
        : mode(mode) {
        setRFIDSettings(rfid);
        setGPOSettings(gpo);
    }
    // There is no copy to be had: code that asks for a clone of this context gets null.
    std::shared_ptr<INTERFACES::IContext> clone() const override { return nullptr; }
    int getOperationMode() const override { return mode; }
    int load(const tinyxml2::XMLDocument* doc) override {
        getRFIDSettings()->load(doc);
        getGPOSettings()->load(doc);
        return 0;
    }
    // The mode number goes into the text ahead of the sections, and the round-trip test reads it
    // back from the file.
    std::string toXML() override {
        return xmlHeader + xmlRootOpen + xmlModeOpen + std::to_string(mode) + xmlModeClose +
               getRFIDSettings()->toXML() + getGPOSettings()->toXML() + xmlRootClose;
    }

private:
    int mode;
};

// Ports run from 1 to count in list order, so in a list that was empty the entry at index i has
// port i + 1. The tests pick entries by index and depend on this.
template <class Entry>
void addEntries(INTERFACES::IRFIDSettings& rfid, int count) {
    for (int port = 1; port <= count; ++port) {
        auto entry = std::make_shared<Entry>();
        entry->setAntennaPort(port);
        rfid.addAntenna(entry);
    }
}

// The default shape of each kind of context: what a configuration service would build.
std::shared_ptr<RadioContext> portalShape() {
    auto rfid = std::make_shared<GLOBAL::BasicRFIDSettings>(GLOBAL::UHF_PORTAL);
    addEntries<GLOBAL::BasicAntennaSettings>(*rfid, 4);
    return std::make_shared<RadioContext>(GLOBAL::UHF_PORTAL, rfid, std::make_shared<GLOBAL::BasicGPOSettings>());
}

std::shared_ptr<RadioContext> rofShape() {
    auto rfid = std::make_shared<GLOBAL::DualRFIDSettings>(GLOBAL::ROF);
    addEntries<GLOBAL::RofAntennaSettings>(*rfid, 2);
    rfid->setStartStopSettings(std::make_shared<GLOBAL::RofStartStopSettings>());
    return std::make_shared<RadioContext>(GLOBAL::ROF, rfid, std::make_shared<GLOBAL::BasicGPOSettings>());
}

std::shared_ptr<RadioContext> tunnelShape() {
    auto rfid = std::make_shared<GLOBAL::DualRFIDSettings>(GLOBAL::TUNNEL2);
    addEntries<GLOBAL::BasicAntennaSettings>(*rfid, 2);
    rfid->setReaderSettings(std::make_shared<GLOBAL::Tunnel2ReaderSettings>());
    // This shape has no ROF section, so changeDualParts() skips that block for it.
    rfid->setROFRFIDSettings(nullptr);
    return std::make_shared<RadioContext>(GLOBAL::TUNNEL2, rfid, std::make_shared<GLOBAL::BasicGPOSettings>());
}

// Indexes are not tested here: the context needs at least two antenna entries and four GPO items.
// The sections are changed through the pointers their getters return, with no setter call to put
// them back.
void changeCommonParts(INTERFACES::IRFIDSettings& rfid, INTERFACES::IGPOSettings& gpo) {
    auto antennas = rfid.getAntennas();
    antennas[0]->setEnabledAntenna(true);
    antennas[0]->setTxPowerAntenna(2725.5f);
    antennas[0]->setSensitivityAntenna(-70);
    antennas[1]->setMainAntenna(false);
    antennas[1]->setSniffAntenna(true);

    auto reader = rfid.getReaderSettings();
    reader->setReaderMode(1000);
    reader->setSession(3);
    reader->setFrequencyMode(2);
    reader->selectFrequencyChannels("867500 866300");
    reader->setEnableLowDuty(true);
    reader->setIntAntMgmt(false);
    reader->setToggleSession(true);
    reader->setTagPopulationEstimationAlgorithm(false);
    reader->setTagReportSize(100);
    reader->setEncPulsesPerMeter(42.5f);
    // Unlike 42.5 or 2725.5, 0.8 has no exact float form, so the text written after loading has to
    // match the text written before saving in spite of the rounding.
    reader->setDataOutputPoint(0.8f);

    auto triggers = rfid.getStartStopSettings();
    triggers->setStartCondition(3);
    triggers->setStartGpiPort(2);
    triggers->setStartGpiDebounce(40);
    triggers->setStopCondition1(2);
    triggers->setStopGpiDelay(250);
    triggers->setStopCondition2(1);
    triggers->setReadingPeriod(30);

    auto uhf = rfid.getUHFSettings();
    uhf->setPortalSensitivity(-60);
    uhf->setPortalTxPower(2512.25f);
    uhf->setPortalplusNoExitTimeout(4500);
    uhf->setPortalStopCondition(1);
    uhf->setArchTxPower(3025.0f);

    auto items = gpo.getGPOItems();
    items[0]->setMode(8);
    items[1]->setActiveLevel(true);
    items[1]->setPulseWidth(9999);
    items[1]->addAntennaSelector({1, 3});
    items[3]->addAntennaSelector({-2});
}

// For dual settings only: BasicRFIDSettings gives null for the mixed population section, and the
// calls below do not test for it.
void changeDualParts(INTERFACES::IRFIDSettings& rfid) {
    auto mix = rfid.getMixedPopulationSettings();
    mix->setEnableMultiMode(true);
    mix->setMode1Encoding(1);
    mix->setMode1Mask("0110");
    // The mask carries the five characters special to XML, so it comes back whole only if escaping
    // and unescaping match.
    mix->setMode2Mask("a&b<c>\"d'");
    mix->setMode1Antenna({true, false, true});
    mix->setNoMatchEnabled(true);
    mix->setNoMatchSensitivity(-81);
    if (auto rof = rfid.getROFRFIDSettings()) {
        rof->setConveyorMode(0);
        rof->setGarmentWidth(0.75f);
        rof->setRssiThreshold(-60);
        rof->setOutputCondition(5);
        rof->setConZoneOutAfter(0.25f);
    }
}

struct RoundTripCase {
    const char* name;
    // A function and not a ready context, because the test needs two separate objects of the same
    // shape.
    std::function<std::shared_ptr<RadioContext>()> shape;
    bool dual;
};

TEST(RadioSectionsFile, EverySectionComesBackFromTheFile) {
    const RoundTripCase cases[] = {
        {"portal", portalShape, false},
        {"rof", rofShape, true},
        {"tunnel2", tunnelShape, true},
    };
    for (const auto& c : cases) {
        // A new directory per case keeps one case from loading the file of another.
        TempDir dir;
        GLOBAL::DefaultSettingsService service(dir.file("config.xml"));
        auto source = c.shape();
        changeCommonParts(*source->getRFIDSettings(), *source->getGPOSettings());
        if (c.dual) {
            changeDualParts(*source->getRFIDSettings());
        }
        service.save(source);
        // Reads the mode from the file alone, with no context to load into.
        EXPECT_EQ(service.readOperationMode(), source->getOperationMode()) << c.name;

        auto loaded = c.shape();
        ASSERT_NE(loaded->toXML(), source->toXML()) << c.name << ": the case must change something";
        service.load(loaded);
        EXPECT_EQ(loaded->getRFIDSettings()->toXML(), source->getRFIDSettings()->toXML()) << c.name;
        EXPECT_EQ(loaded->getGPOSettings()->toXML(), source->getGPOSettings()->toXML()) << c.name;
    }
}

TEST(RadioSectionsFile, FileHoldsOneElementPerLineInsideRFIDSettings) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    auto source = rofShape();
    // Only the dual parts are changed, so antenna 1 is still off and its element holds 0.
    changeDualParts(*source->getRFIDSettings());
    GLOBAL::DefaultSettingsService(path).save(source);
    const std::string file = readAll(path);
    EXPECT_NE(file.find("    <RFIDSettings>\n        <enabled_antenna_1>0</enabled_antenna_1>\n"), std::string::npos);
    EXPECT_NE(file.find("        <mode_2_mask>a&amp;b&lt;c&gt;\"d'</mode_2_mask>\n"), std::string::npos);
    // An empty selector list is written as a self-closing element.
    EXPECT_NE(file.find("        <gpo_1_antenna_selector/>\n"), std::string::npos);
    EXPECT_NE(file.find("        <stop_condition>0</stop_condition>\n"), std::string::npos);
}

TEST(RadioSectionsFile, ShorterStoredAntennaListLeavesTheRestAlone) {
    // A file written for a two-port reader, read by a four-port configuration.
    TempDir dir;
    GLOBAL::DefaultSettingsService service(dir.file("config.xml"));
    auto twoPorts = std::make_shared<GLOBAL::BasicRFIDSettings>(GLOBAL::UHF_PORTAL);
    addEntries<GLOBAL::BasicAntennaSettings>(*twoPorts, 2);
    // In the file port 1 is off and port 2 is on; ports 3 and 4 do not occur.
    twoPorts->getAntennas()[1]->setEnabledAntenna(true);
    service.save(std::make_shared<RadioContext>(GLOBAL::UHF_PORTAL, twoPorts,
                                                std::make_shared<GLOBAL::BasicGPOSettings>()));

    auto loaded = portalShape();
    // Port 4 is switched on in memory only, so the last check can tell a kept value from a
    // default.
    loaded->getRFIDSettings()->getAntennas()[3]->setEnabledAntenna(true);
    service.load(loaded);
    auto antennas = loaded->getRFIDSettings()->getAntennas();
    EXPECT_FALSE(antennas[0]->getEnabledAntenna());
    // Port 2 takes its value from the file, while ports 3 and 4 keep what they had before the
    // load.
    EXPECT_TRUE(antennas[1]->getEnabledAntenna());
    EXPECT_FALSE(antennas[2]->getEnabledAntenna());
    EXPECT_TRUE(antennas[3]->getEnabledAntenna());
}

}  // namespace
