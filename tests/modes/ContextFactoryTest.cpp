/*
 * Checks which context class createContext builds for a mode number, when it falls back to Expert,
 * and how changeOperatingMode turns one context into another. A table of mode, class and expected
 * document sections drives the tests that run over all modes, including every pair of source and
 * target. Other tests save a context to a file and load it into a different one, or change one
 * context and watch that a second stays as it was. Contexts are compared mainly through their XML,
 * and services and sections by pointer identity.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "modes/CheckerDefault.h"
#include "modes/ContextDisabled.h"
#include "modes/ContextExpert.h"
#include "modes/ContextFactory.h"
#include "modes/ContextROF.h"
#include "modes/ContextTabletop.h"
#include "modes/ContextTunnel2.h"
#include "modes/ContextUHFArch.h"
#include "modes/ContextUHFCab.h"
#include "modes/ContextUHFLiteCab.h"
#include "modes/ContextUHFPortal.h"
#include "modes/ContextUHFPortal201.h"
#include "modes/ContextUHFPortalPlus.h"
#include "modes/DefaultSettingsService.h"
#include "settings/CapabilitiesFactory.h"
#include "tests/modes/ContextTestSupport.h"
#include "tests/settings/TestFiles.h"

namespace {

using context_test::ReaderFixture;

// Six sections follow the operation mode element, which comes first in every list here. The lists
// are compared whole, so order counts as well as presence.
const std::vector<std::string> ALL_SIX{"current_operation_mode", "RFIDSettings",  "DataFilterSettings",
                                       "DataOutputSettings",     "ComboSettings", "GPOSettings",
                                       "SystemSettings"};
const std::vector<std::string> NO_COMBO_NO_GPO{"current_operation_mode", "RFIDSettings", "DataFilterSettings",
                                               "DataOutputSettings", "SystemSettings"};
const std::vector<std::string> GPO_NO_COMBO{"current_operation_mode", "RFIDSettings", "DataFilterSettings",
                                            "DataOutputSettings", "GPOSettings", "SystemSettings"};

struct ModeRow {
    int mode;
    // Holds the exact class. A dynamic cast would also accept a class derived from the expected
    // one.
    std::type_index cls;
    std::vector<std::string> document;
};

// The table is built on the first call and then shared, so callers get a const reference and must
// not expect a fresh copy.
const std::vector<ModeRow>& modeRows() {
    static const std::vector<ModeRow> rows{
        {0, typeid(GLOBAL::ContextDisabled), ALL_SIX},
        {1, typeid(GLOBAL::ContextExpert), ALL_SIX},
        {2, typeid(GLOBAL::ContextUHFLiteCab), NO_COMBO_NO_GPO},
        {3, typeid(GLOBAL::ContextUHFCab), NO_COMBO_NO_GPO},
        {4, typeid(GLOBAL::ContextUHFPortal), NO_COMBO_NO_GPO},
        {5, typeid(GLOBAL::ContextUHFPortalPlus), NO_COMBO_NO_GPO},
        {6, typeid(GLOBAL::ContextTabletop), ALL_SIX},
        {7, typeid(GLOBAL::ContextUHFArch), GPO_NO_COMBO},
        {8, typeid(GLOBAL::ContextROF), ALL_SIX},
        {9, typeid(GLOBAL::ContextTunnel2), ALL_SIX},
        {10, typeid(GLOBAL::ContextUHFPortal201), GPO_NO_COMBO},
    };
    return rows;
}

// A null error means the check passed. Turning both outcomes into text lets a failed comparison
// print the error's message and section number.
std::string describe(const std::shared_ptr<GLOBAL::ResponseError>& error) {
    return error ? error->getText() + " (section " + std::to_string(error->getSection()) + ")" : "<valid>";
}

TEST(ContextFactory, EveryOfferedModeGetsItsClassFreshAndValid) {
    GLOBAL::CheckerDefault checker;
    const auto caps = context_test::reader();
    for (const ModeRow& row : modeRows()) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        const auto context = GLOBAL::createContext(caps, row.mode);
        ASSERT_NE(context, nullptr);
        // Dereferencing inside typeid yields the class of the object itself, not the type of the
        // pointer createContext returns.
        EXPECT_EQ(std::type_index(typeid(*context)), row.cls);
        EXPECT_EQ(context->getOperationMode(), row.mode);
        EXPECT_TRUE(context->isStateInit());
        EXPECT_EQ(context->getType(), GLOBAL::CONTEXT);
        EXPECT_EQ(context->getDispatcher(), nullptr);
        EXPECT_TRUE(context->getConnectedAntennas().empty());
        EXPECT_NE(context->getNetworkSettings(), nullptr);
        // The cloud and FTP decorators are always in the chain.
        ASSERT_NE(context->getSystemSettings(), nullptr);
        EXPECT_NE(context->getSystemSettings()->getNimbaraSettings(), nullptr);
        ASSERT_NE(context->getDataOutputSettings(), nullptr);
        EXPECT_NE(context->getDataOutputSettings()->getAdvancedOutputSettings(), nullptr);

        // The checker is given the mode's own view of the reader, made by makeCapabilitiesForMode,
        // not the general capabilities used for creation.
        EXPECT_EQ(describe(checker.check(context, GLOBAL::makeCapabilitiesForMode(caps, row.mode))), "<valid>");
        EXPECT_EQ(context_test::documentSections(context->toXML()), row.document);
    }
}

TEST(ContextFactory, EveryModeReadsBackWhatItSaved) {
    settings_test::TempDir dir;
    // Without a directory there is nowhere to write, so the test ends here and not with misleading
    // file errors in each mode.
    ASSERT_FALSE(dir.path.empty());
    // A reader whose defaults differ in the values the reader decides (RF mode, region).
    ReaderFixture otherFixture;
    otherFixture.region = 2;
    otherFixture.rfMode1002 = false;
    const auto caps = context_test::reader();
    const auto other = context_test::reader(otherFixture);

    for (const ModeRow& row : modeRows()) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        const auto saved = GLOBAL::createContext(caps, row.mode);
        const std::string expected = saved->toXML();
        // All modes use the same file name, so each round must replace what the mode before it
        // saved. The readOperationMode check would notice a leftover document.
        GLOBAL::DefaultSettingsService file(dir.file("config.xml"));
        file.save(saved);
        ASSERT_EQ(file.readOperationMode(), row.mode);

        const auto fresh = GLOBAL::createContext(other, row.mode);
        ASSERT_EQ(fresh->getOperationMode(), row.mode);
        // Some modes fix the values in which the two readers differ. These two edits make the
        // target differ from the saved context in every mode.
        fresh->getDataOutputSettings()->setPrefix("before-load");
        fresh->getRFIDSettings()->getReaderSettings()->setPopulationEstimate(999);
        // If both documents were already equal, the comparison after loading would pass even when
        // load did nothing.
        ASSERT_NE(fresh->toXML(), expected);
        // Loading fills the existing context in place, and the edits made above must be gone
        // afterwards.
        file.load(fresh);
        EXPECT_EQ(fresh->toXML(), expected);
    }
}

struct FallbackCase {
    const char* name;
    bool withCapabilities;
    // Has no effect in the row without capabilities, because no reader is made from the fixture
    // there.
    std::vector<int> offered;
    int requested;
};

// The rows for 11 and -1 list these numbers as offered, which shows that being listed is not
// enough. In the last row the reader does not offer Expert either, and Expert is still the result.
TEST(ContextFactory, FallsBackToExpert) {
    const std::vector<FallbackCase> cases{
        {"no capabilities", false, {}, 4},
        {"mode not offered", true, {0, 1, 4}, 2},
        {"mode 11 even when listed", true, {0, 1, 4, 11, -1}, 11},
        {"mode -1 even when listed", true, {0, 1, 4, 11, -1}, -1},
        {"reader offering nothing", true, {}, 0},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderFixture fixture;
        fixture.modes = c.offered;
        const auto caps = c.withCapabilities ? context_test::reader(fixture) : nullptr;
        const auto context = GLOBAL::createContext(caps, c.requested);
        ASSERT_NE(context, nullptr);
        EXPECT_NE(std::dynamic_pointer_cast<GLOBAL::ContextExpert>(context), nullptr);
        // The context reports Expert's number, not the requested one, so a caller can detect the
        // fallback by comparing the two.
        EXPECT_EQ(context->getOperationMode(), GLOBAL::EXPERT);
        EXPECT_TRUE(context->isStateInit());
        // The service was told mode 1: it makes Expert sections (the only RFID sections
        // besides Tabletop's with mixed-population settings).
        const auto service = context->getConfigurationService();
        ASSERT_NE(service, nullptr);
        EXPECT_NE(service->createRFIDSettings()->getMixedPopulationSettings(), nullptr);
        // Without a reader the service makes no combo and no GPO section.
        EXPECT_EQ(context_test::documentSections(context->toXML()), c.withCapabilities ? ALL_SIX : NO_COMBO_NO_GPO);
    }
}

// Counterpart to the fallback test: with the same offered list {0, 1, 4}, a request for 2 ends in
// Expert, while 4 gets its own class.
TEST(ContextFactory, OfferedModeOfASmallListIsBuilt) {
    ReaderFixture fixture;
    fixture.modes = {0, 1, 4};
    const auto context = GLOBAL::createContext(context_test::reader(fixture), 4);
    EXPECT_NE(std::dynamic_pointer_cast<GLOBAL::ContextUHFPortal>(context), nullptr);
    EXPECT_TRUE(context->isStateInit());
}

TEST(ContextFactory, TwoCallsGiveIndependentContexts) {
    const auto caps = context_test::reader();
    for (int mode : context_test::ALL_MODES) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const auto first = GLOBAL::createContext(caps, mode);
        const auto second = GLOBAL::createContext(caps, mode);
        // Comparing shared pointers compares addresses, so these checks ask for separate objects,
        // not for different contents.
        ASSERT_NE(first, second);
        EXPECT_NE(first->getConfigurationService(), second->getConfigurationService());
        EXPECT_NE(first->getRFIDSettings(), second->getRFIDSettings());
        EXPECT_NE(first->getDataFilterSettings(), second->getDataFilterSettings());
        EXPECT_NE(first->getDataOutputSettings(), second->getDataOutputSettings());
        EXPECT_NE(first->getSystemSettings(), second->getSystemSettings());
        EXPECT_NE(first->getNetworkSettings(), second->getNetworkSettings());
        // Taken before the first context is edited, so any section both contexts shared would show
        // up as a difference.
        const std::string before = second->toXML();
        first->getRFIDSettings()->getReaderSettings()->setPopulationEstimate(4321);
        first->getDataOutputSettings()->setPrefix("only-first");
        EXPECT_EQ(second->toXML(), before);
        // A later conversion of one does not retune the other's service.
        const std::string secondDefaults = second->getConfigurationService()->createRFIDSettings()->toXML();
        // The target always differs from the current mode: ROF goes to the portal, and the others
        // go to ROF. Converting to the own mode could leave a shared service looking unchanged.
        GLOBAL::changeOperatingMode(first, mode == GLOBAL::ROF ? GLOBAL::UHF_PORTAL : GLOBAL::ROF);
        EXPECT_EQ(second->getConfigurationService()->createRFIDSettings()->toXML(), secondDefaults);
    }
}

TEST(ChangeOperatingMode, NumbersOutsideTheModesGiveTheSameContextBack) {
    const auto context = GLOBAL::createContext(context_test::reader(), GLOBAL::UHF_PORTAL);
    const std::string before = context->toXML();
    for (int number : {11, 42, -1}) {
        // The very same pointer must come back, unlike a conversion to a valid mode, which yields
        // a new object.
        EXPECT_EQ(GLOBAL::changeOperatingMode(context, number), context) << number;
    }
    EXPECT_EQ(context->toXML(), before);
    // A null context is passed through as null and does not become an Expert context.
    EXPECT_EQ(GLOBAL::changeOperatingMode(nullptr, GLOBAL::EXPERT), nullptr);
}

// Disabled shares the service of the context it takes over; every other mode a start makes
// on the reader is made as a start makes it, on a service of its own for the mode's view of
// the reader (a mode no start makes there keeps the source's).
TEST(ChangeOperatingMode, BuildsANewContextOfEveryMode) {
    for (const ModeRow& from : modeRows()) {
        for (const ModeRow& to : modeRows()) {
            SCOPED_TRACE("from " + std::to_string(from.mode) + " to " + std::to_string(to.mode));
            // Source and reader are made anew for each pair, so that one conversion cannot
            // influence the next.
            const auto source = GLOBAL::createContext(context_test::reader(), from.mode);
            const std::string before = source->toXML();
            const auto converted = GLOBAL::changeOperatingMode(source, to.mode);
            ASSERT_NE(converted, nullptr);
            // The own mode is no short cut.
            EXPECT_NE(converted, source);
            EXPECT_EQ(std::type_index(typeid(*converted)), to.cls);
            // A converted context is in the configure state, while one from createContext is in
            // the init state. This is how the two can be told apart.
            EXPECT_TRUE(converted->isStateConfigure());
            const auto started =
                GLOBAL::createContext(GLOBAL::makeCapabilitiesForMode(context_test::reader(), to.mode), to.mode);
            // A start that falls back to Expert reports another mode number. The flag is then
            // false, and the converted context is expected to keep the source's service.
            const bool remade = to.mode != GLOBAL::DISABLED && started->getOperationMode() == to.mode;
            EXPECT_EQ(converted->getConfigurationService() != source->getConfigurationService(), remade);
            // The conversion must leave the source's own settings as they were, whichever service
            // the new context ends up with.
            EXPECT_EQ(source->toXML(), before);
            // Disabled takes over whatever sections the source had.
            const auto& document = to.mode == GLOBAL::DISABLED ? from.document : to.document;
            EXPECT_EQ(context_test::documentSections(converted->toXML()), document);
        }
    }
}

TEST(ChangeOperatingMode, TheSharedServiceMakesTheNewModesSections) {
    const auto portal = GLOBAL::createContext(context_test::reader(), GLOBAL::UHF_PORTAL);
    const auto rof = GLOBAL::changeOperatingMode(portal, GLOBAL::ROF);
    ASSERT_NE(std::dynamic_pointer_cast<GLOBAL::ContextROF>(rof), nullptr);
    // The service asked here is the portal's, not the new context's. After the conversion it makes
    // RFID sections with the ROF part, so code that still holds the source must not expect portal
    // defaults from its service.
    EXPECT_NE(portal->getConfigurationService()->createRFIDSettings()->getROFRFIDSettings(), nullptr);
}

// A context built without capabilities (the factory's Expert) cannot tell the reader's
// region, which the ZAV OdodazUvez power depends on.
TEST(ChangeOperatingMode, PortalPlusWithoutCapabilitiesFallsBackToExpert) {
    const auto expert = GLOBAL::createContext(nullptr, GLOBAL::UHF_PORTAL_PLUS);
    // Confirms the starting point: the request for Portal Plus has already ended in Expert,
    // because there are no capabilities.
    ASSERT_EQ(expert->getOperationMode(), GLOBAL::EXPERT);
    const auto converted = GLOBAL::changeOperatingMode(expert, GLOBAL::UHF_PORTAL_PLUS);
    ASSERT_NE(converted, nullptr);
    // The fallback still builds a new object, so a caller cannot take an unchanged pointer as the
    // sign of a refused mode.
    EXPECT_NE(converted, expert);
    EXPECT_NE(std::dynamic_pointer_cast<GLOBAL::ContextExpert>(converted), nullptr);
    EXPECT_TRUE(converted->isStateConfigure());
}

TEST(ChangeOperatingMode, PortalPlusConversionWithoutCapabilitiesTakesTheLowerPower) {
    const auto expert = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
    // Calls the converting constructor directly, because changeOperatingMode would give an Expert
    // context here and never reach these presets. With no region to go by, the constructor must
    // settle on 2950 and 3000, the same pair as for region 2.
    GLOBAL::ContextUHFPortalPlus converted(*expert);
    const auto uhf = converted.getRFIDSettings()->getUHFSettings();
    // The lines below dereference this pointer, so a missing UHF part has to end the test here.
    ASSERT_NE(uhf, nullptr);
    EXPECT_FLOAT_EQ(uhf->getPortalplusTxPower(), 2950.0f);
    EXPECT_EQ(uhf->getPortalplusNoExitTimeout(), 3000);
}

}  // namespace
