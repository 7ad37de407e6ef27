// A context written to the configuration document and loaded into a fresh context of its
// mode comes back as it was saved, on readers other than the default one too.

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "llrp/ReaderChecker.h"
#include "modes/ContextFactory.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/IAntennaSettings.h"
#include "settings/OperationMode.h"
#include "settings/RofAntennaSettings.h"
#include "tests/modes/ContextTestSupport.h"

namespace {

using context_test::ReaderFixture;

std::shared_ptr<INTERFACES::IContext> reloaded(const std::shared_ptr<GLOBAL::ContextCapabilities>& caps,
                                               const std::shared_ptr<INTERFACES::IContext>& saved) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(saved->toXML().c_str()), tinyxml2::XML_SUCCESS);
    auto loaded = GLOBAL::createContext(caps, saved->getOperationMode());
    loaded->load(&document);
    return loaded;
}

std::shared_ptr<INTERFACES::IAntennaSettings> rofAntenna(int port, bool main, bool sniff) {
    auto antenna = std::make_shared<GLOBAL::RofAntennaSettings>();
    antenna->setAntennaPort(port);
    antenna->setEnabledAntenna(true);
    antenna->setMainAntenna(main);
    antenna->setSniffAntenna(sniff);
    return antenna;
}

struct PortsOf {
    int port;
    bool main;
    bool sniff;
    bool operator==(const PortsOf& o) const { return port == o.port && main == o.main && sniff == o.sniff; }
};

std::vector<PortsOf> portsOf(INTERFACES::IContext& context) {
    std::vector<PortsOf> out;
    for (const auto& a : context.getRFIDSettings()->getAntennas()) {
        out.push_back({a->getAntennaPort(), a->getMainAntenna(), a->getSniffAntenna()});
    }
    return out;
}

void PrintTo(const PortsOf& p, std::ostream* os) { *os << p.port << (p.main ? "M" : "") << (p.sniff ? "S" : ""); }

TEST(StoredContext, RofAntennaChoicesWithGapsInTheirPortsComeBackAsSaved) {
    ReaderFixture fixture;
    fixture.modes = {GLOBAL::DISABLED, GLOBAL::EXPERT, GLOBAL::ROF};
    const auto caps = GLOBAL::makeCapabilitiesForMode(context_test::reader(fixture), GLOBAL::ROF);
    const std::vector<std::vector<PortsOf>> setUps = {
        {{2, true, false}, {3, false, true}},
        {{1, true, false}, {3, false, true}},
        {{4, true, true}},
    };
    for (const auto& setUp : setUps) {
        const auto saved = GLOBAL::createContext(caps, GLOBAL::ROF);
        auto rfid = saved->getRFIDSettings();
        rfid->clearAntennas();
        for (const PortsOf& p : setUp) rfid->addAntenna(rofAntenna(p.port, p.main, p.sniff));
        const auto loaded = reloaded(caps, saved);
        EXPECT_EQ(portsOf(*loaded), setUp);
        EXPECT_EQ(loaded->toXML(), saved->toXML());
    }
}

TEST(StoredContext, AFileWithoutAntennaEntriesKeepsTheDefaultOnes) {
    const auto caps = context_test::reader();
    const auto defaults = GLOBAL::createContext(caps, GLOBAL::EXPERT);
    tinyxml2::XMLDocument empty;
    ASSERT_EQ(empty.Parse("<Tavelin/>"), tinyxml2::XML_SUCCESS);
    const auto loaded = GLOBAL::createContext(caps, GLOBAL::EXPERT);
    loaded->load(&empty);
    EXPECT_EQ(portsOf(*loaded), portsOf(*defaults));
    EXPECT_EQ(loaded->getRFIDSettings()->getAntennas().size(), 4u);
}

// A reader without the automatic RF modes 1000 and 1002: every fresh context picks a mode
// the reader has, so none fails "Reader mode error".
TEST(StoredContext, AFreshContextOnAReaderWithoutAutomaticModesPassesTheCheck) {
    ReaderFixture fixture;
    fixture.rfMode1002 = false;
    auto caps = context_test::reader(fixture);
    std::vector<GLOBAL::RfModeEntry> fixedModes;
    for (const auto& entry : caps->getRfModeTable()) {
        if (entry.modeIdentifier < 1000) fixedModes.push_back(entry);
    }
    caps->setRfModeTable(fixedModes);
    LLRP_Subsystem::ReaderChecker checker;
    for (int mode : {GLOBAL::EXPERT, GLOBAL::TABLETOP, GLOBAL::UHF_ARCH, GLOBAL::ROF}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const auto forMode = GLOBAL::makeCapabilitiesForMode(caps, mode);
        const auto context = GLOBAL::createContext(forMode, mode);
        const auto error = checker.check(context, forMode);
        EXPECT_EQ(error, nullptr) << (error ? error->toString() : "");
        EXPECT_EQ(context->getRFIDSettings()->getReaderSettings()->getReaderMode(), fixedModes.front().modeIdentifier);
    }
}

// The check builds the mode's ROSpec: a context the builder cannot turn into one is
// refused in the RFID section with the builder's reason, not applied and then never read.
TEST(StoredContext, TheCheckRefusesAContextWhoseROSpecCannotBeBuilt) {
    LLRP_Subsystem::ReaderChecker checker;
    struct Case {
        int mode;
        std::function<void(INTERFACES::IContext&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        // Multi mode without a tag group that has an antenna (as the web API can set it).
        {GLOBAL::UHF_PORTAL,
         [](INTERFACES::IContext& c) {
             const auto expert = GLOBAL::createContext(context_test::reader(), GLOBAL::EXPERT);
             c.getRFIDSettings()->setMixedPopulationSettings(expert->getRFIDSettings()->getMixedPopulationSettings());
             c.getRFIDSettings()->setEnableMultiMode(true);
         },
         "multi mode is on but no tag group has an antenna"},
        {GLOBAL::UHF_CAB,
         [](INTERFACES::IContext& c) { c.getRFIDSettings()->getUHFSettings()->setCabReadingTimeMode(0); },
         "no inventory passes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // Country 124 has no cabinet passes: a fresh cabinet reads for its fixed time there.
        auto reader = context_test::reader();
        reader->setCountryCode(124);
        const auto forMode = GLOBAL::makeCapabilitiesForMode(reader, c.mode);
        const auto context = GLOBAL::createContext(forMode, c.mode);
        ASSERT_EQ(checker.check(context, forMode), nullptr);
        c.spoil(*context);
        const auto error = checker.check(context, forMode);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->getSection(), GLOBAL::SECTION_RFID);
        EXPECT_NE(error->getText().find(c.reason), std::string::npos) << error->getText();
    }
}

}  // namespace
