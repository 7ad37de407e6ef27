/*
 * Pins the values that a newly created context holds in modes 0 to 10, so that a changed default
 * fails a check. One table drives the checks common to all modes, and the tests after it cover
 * what single modes add: encoder values, antennas, triggers, output flags and transmit power. Each
 * test gets a reader description from context_test, passes it to createContext with a mode number
 * and reads the result through getters. Where a default depends on the reader, the test varies
 * antenna ports, region or country first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "modes/ContextFactory.h"
#include "modes/ContextModeRules.h"
#include "modes/ContextUHFArch.h"
#include "modes/ContextUHFPortalPlus.h"
#include "settings/BasicComboSettings.h"
#include "settings/RofAntennaSettings.h"
#include "tests/modes/ContextTestSupport.h"

namespace {

using context_test::ReaderFixture;

// Lies outside the reader modes the table spells out (0 and 1), so it can mark a row without being
// mistaken for an expected value.
constexpr int SERVICE = -1;  // the value the configuration service gives

// What a context made with defaults holds, by mode. The service's own reader defaults are
// session 0, population estimate 32, RF mode 1002, search mode 2 and tag report size 1.
struct DefaultsRow {
    int mode;
    int session;
    int populationEstimate;
    int readerMode;  // SERVICE: the service's 1002
    int searchMode;
    int tagReportSize;
    // This flag and the next four tell only whether the part is present, that is, whether its
    // getter returns non-null.
    bool uhf;
    bool mixedPopulation;
    bool rofPart;
    bool combo;
    bool gpo;
    // False means that the getter stays false even after setFirstStart(true).
    bool firstStartKept;
};

// Rows 2 and 3 are equal apart from the mode number. Mode 8 alone has the ROF part, and mode 9
// alone has tag report size 0.
const DefaultsRow DEFAULTS[] = {
    //  mode ses  pop  reader   search trs  uhf    mixed  rof    combo  gpo    first start
    {0, 0, 32, SERVICE, 2, 1, true, false, false, true, true, false},
    {1, 0, 32, SERVICE, 2, 1, false, true, false, true, true, true},
    {2, 2, 128, 0, 1, 1, true, false, false, false, false, true},
    {3, 2, 128, 0, 1, 1, true, false, false, false, false, true},
    {4, 2, 64, SERVICE, 1, 1, true, false, false, false, false, false},
    {5, 3, 64, 1, 1, 1, true, false, false, false, false, true},
    {6, 0, 32, SERVICE, 2, 1, true, true, false, true, true, false},
    {7, 2, 32, SERVICE, 1, 1, true, false, false, false, true, false},
    {8, 0, 32, SERVICE, 2, 1, false, false, true, true, true, false},
    {9, 0, 32, SERVICE, 2, 0, false, false, false, true, true, false},
    {10, 2, 128, 1, 1, 1, false, false, false, false, true, false},
};

TEST(ContextDefaults, EachModeFixesItsReaderValuesAndSections) {
    // One capabilities object serves all rows, so a creation that altered it could show up in a
    // later row.
    const auto caps = context_test::reader();
    for (const DefaultsRow& row : DEFAULTS) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        const auto context = GLOBAL::createContext(caps, row.mode);
        // createContext answers an unavailable mode with an Expert context, so without this check
        // the values below could be compared against the wrong mode.
        ASSERT_EQ(context->getOperationMode(), row.mode);
        const auto rfid = context->getRFIDSettings();
        ASSERT_NE(rfid, nullptr);
        const auto reader = rfid->getReaderSettings();
        EXPECT_EQ(reader->getSession(), row.session);
        EXPECT_EQ(reader->getPopulationEstimate(), row.populationEstimate);
        // Mode 0 expects 1002 through the marker, while mode 2 expects a literal 0 and mode 5 a
        // literal 1.
        EXPECT_EQ(reader->getReaderMode(), row.readerMode == SERVICE ? 1002 : row.readerMode);
        EXPECT_EQ(reader->getSearchMode(), row.searchMode);
        EXPECT_EQ(reader->getTagReportSize(), row.tagReportSize);
        EXPECT_EQ(rfid->getUHFSettings() != nullptr, row.uhf);
        EXPECT_EQ(rfid->getMixedPopulationSettings() != nullptr, row.mixedPopulation);
        EXPECT_EQ(rfid->getROFRFIDSettings() != nullptr, row.rofPart);
        EXPECT_EQ(context->getComboSettings() != nullptr, row.combo);
        EXPECT_EQ(context->getGPOSettings() != nullptr, row.gpo);
        EXPECT_EQ(context->getDataFilterSettings()->getPeakFilter(), 0);

        // The flag is read as created, after clearing and after setting. Mode 1 answers true,
        // false, true; mode 0 answers false all three times because its setter has no visible
        // effect.
        EXPECT_EQ(context->isFirstStart(), row.firstStartKept);
        context->setFirstStart(false);
        EXPECT_FALSE(context->isFirstStart());
        context->setFirstStart(true);
        EXPECT_EQ(context->isFirstStart(), row.firstStartKept);
        // A clone starts over: the flag is set again where the mode keeps it.
        context->setFirstStart(false);
        // In mode 1 the source holds false at this point and its clone still answers true, so the
        // flag is not copied.
        EXPECT_EQ(context->clone()->isFirstStart(), row.firstStartKept);
    }
}

TEST(ContextDefaults, ConveyorModesCarryEncoderValues) {
    const auto caps = context_test::reader();
    for (int mode : {GLOBAL::ROF, GLOBAL::TUNNEL2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const auto reader = GLOBAL::createContext(caps, mode)->getRFIDSettings()->getReaderSettings();
        EXPECT_FLOAT_EQ(reader->getEncPulsesPerMeter(), 23.33f);
        EXPECT_FLOAT_EQ(reader->getDataOutputPoint(), 1.5f);
    }
    const auto rofAntennas = GLOBAL::createContext(caps, GLOBAL::ROF)->getRFIDSettings()->getAntennas();
    // Stops the test before rofAntennas[0] is read from a list that might be empty.
    ASSERT_EQ(rofAntennas.size(), 4u);
    // The list hands out a more general antenna type. The cast gives null for an antenna that is
    // not a RofAntennaSettings, and getMainAntenna is read through the cast pointer.
    const auto first = std::dynamic_pointer_cast<GLOBAL::RofAntennaSettings>(rofAntennas[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->getEnabledAntenna());
    EXPECT_TRUE(first->getMainAntenna());
}

TEST(ContextDefaults, ArchStartsAtOnceAtItsOwnPowerAndNeverHasCombo) {
    const auto context = GLOBAL::createContext(context_test::reader(), GLOBAL::UHF_ARCH);
    const auto rfid = context->getRFIDSettings();
    EXPECT_FLOAT_EQ(rfid->getUHFSettings()->getArchTxPower(), 3000.0f);
    EXPECT_EQ(rfid->getStartStopSettings()->getStartCondition(), 1);
    EXPECT_EQ(rfid->getStartStopSettings()->getStartCondition2(), 0);

    // Handing in a combo section must leave no trace: the getter stays null and the XML gets no
    // such element.
    context->setComboSettings(std::make_shared<GLOBAL::BasicComboSettings>());
    EXPECT_EQ(context->getComboSettings(), nullptr);
    EXPECT_EQ(context->toXML().find("<ComboSettings>"), std::string::npos);
}

TEST(ContextDefaults, Portal201HasItsFourFixedAntennasAsFarAsTheReaderHasThem) {
    for (int ports : {2, 4, 8}) {
        SCOPED_TRACE(std::to_string(ports) + " antenna ports");
        ReaderFixture fixture;
        fixture.antennas = ports;
        const auto context = GLOBAL::createContext(context_test::reader(fixture), GLOBAL::UHF_PORTAL_201);
        const auto antennas = context->getRFIDSettings()->getAntennas();
        // With 2 ports the mode gets 2 antennas, with 4 it gets 4, and with 8 it still gets 4.
        const int expected = std::min(ports, 4);
        ASSERT_EQ(antennas.size(), static_cast<std::size_t>(expected));
        for (int i = 0; i < expected; ++i) {
            // Ports count from 1 and follow list order, so index 0 is port 1.
            EXPECT_EQ(antennas[i]->getAntennaPort(), i + 1);
            EXPECT_TRUE(antennas[i]->getEnabledAntenna());
            EXPECT_FLOAT_EQ(antennas[i]->getTxPowerAntenna(), 3150.0f);
            EXPECT_EQ(antennas[i]->getSensitivityAntenna(), 0);
        }
    }
}

TEST(ContextDefaults, Portal201FixesTriggersOutputsAndPower) {
    const auto context = GLOBAL::createContext(context_test::reader(), GLOBAL::UHF_PORTAL_201);
    const auto reader = context->getRFIDSettings()->getReaderSettings();
    EXPECT_TRUE(reader->getTagPopulationEstimationAlgorithm());
    EXPECT_FALSE(reader->getToggleSession());
    EXPECT_FALSE(reader->getEnableLowDuty());
    const auto startStop = context->getRFIDSettings()->getStartStopSettings();
    EXPECT_EQ(startStop->getStartCondition(), 1);
    EXPECT_EQ(startStop->getStopCondition1(), 0);
    EXPECT_EQ(startStop->getStopCondition2(), 3);
    const auto output = context->getDataOutputSettings();
    EXPECT_FALSE(output->getEnableGpiStatusMessage());
    EXPECT_FALSE(output->getEnableReadingActivityMessage());
    EXPECT_FALSE(output->getEnableSerialEpcPrint());
    EXPECT_FALSE(output->getEnableKeyboardWedge());
    EXPECT_EQ(output->getReaderName(), GLOBAL::PORTAL201_READER_NAME);
    // The comparison above would also pass if the constant itself were empty, so this rules that
    // out.
    EXPECT_FALSE(output->getReaderName().empty());
    EXPECT_EQ(context->getSystemSettings()->getPower(), 2);
}

// Power and timeout change together: 3025 goes with 4500 and 2950 with 3000. The two rows for
// region 13 differ only in country, which shows that the region alone does not settle the choice.
TEST(ContextDefaults, PortalPlusStartsAtSideAWithTheServicesRegionPresets) {
    struct Case {
        int region;
        int country;
        float power;
        int noExitTimeout;
    };
    // Region 13 allows the higher power in country 76 alone.
    for (const Case& c : {Case{0, 0, 3025.0f, 4500}, Case{2, 0, 2950.0f, 3000}, Case{13, 76, 3025.0f, 4500},
                          Case{13, 32, 2950.0f, 3000}}) {
        SCOPED_TRACE("region " + std::to_string(c.region) + ", country " + std::to_string(c.country));
        ReaderFixture fixture;
        fixture.region = c.region;
        auto caps = context_test::reader(fixture);
        // The country must be set before createContext runs, because the presets checked below are
        // those of the new context.
        caps->setCountryCode(c.country);
        // The portal side and the crossing state are read through the concrete class, so the cast
        // also checks that no fallback context came back.
        const auto context = std::dynamic_pointer_cast<GLOBAL::ContextUHFPortalPlus>(
            GLOBAL::createContext(caps, GLOBAL::UHF_PORTAL_PLUS));
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->getPortalSide(), 1);
        EXPECT_FALSE(context->isCrossingDone());
        const auto uhf = context->getRFIDSettings()->getUHFSettings();
        EXPECT_FLOAT_EQ(uhf->getPortalplusTxPower(), c.power);
        EXPECT_EQ(uhf->getPortalplusNoExitTimeout(), c.noExitTimeout);
    }
}

}  // namespace
