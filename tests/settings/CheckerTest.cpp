/*
 * Runs CheckerDefault over whole configurations and looks at which error, if there is one, comes
 * back. The usual path goes from a ReaderSpec to capabilities, from these to a configuration
 * chain, and from the chain to a ModeContext that is handed to check together with the same
 * capabilities. A null result means valid; otherwise the text and the section number of the error
 * are compared. The breakage table serves two tests, and its order is also the order in which the
 * sections are expected to be checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modes/CheckerDefault.h"
#include "settings/BasicComboSettings.h"
#include "settings/BasicDataFilterSettings.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/BasicGPOItem.h"
#include "settings/BasicGPOSettings.h"
#include "settings/BasicNetworkSettings.h"
#include "settings/BasicSystemSettings.h"
#include "settings/ConfigurationChain.h"
#include "tests/settings/ServiceTestSupport.h"

namespace {

using service_test::ModeContext;
using service_test::ReaderSpec;

// The modes a reader fixture offers (model, hubs and region decide; country code 840).
std::vector<int> offeredModes(const ReaderSpec& spec) {
    // This model has to be tested before the hubs: with hubs it still offers eight modes, not the
    // four of the branch below. Mode 8 is the one that hubs take away from it.
    if (spec.model == service_test::MODEL_USB_SERIAL) {
        std::vector<int> modes{0, 1, 6, 7, 2, 3, 10, 9};
        if (!spec.hubs) modes.push_back(8);
        return modes;
    }
    if (spec.hubs) return {0, 1, 6, 7};
    return {0, 1, 4, 6, 7, 2, 3, 5, 8, 9};
}

// The assignments of a fresh ReaderSpec reset the fields changed before, so each of those fixtures
// differs in one point. The last two change the existing spec instead and build on each other:
// "model 2001052 with hubs" also has no serial device.
std::vector<ReaderSpec> readerFixtures() {
    std::vector<ReaderSpec> readers{ReaderSpec{"standard"}};
    ReaderSpec spec{"without RF mode 1002"};
    spec.rfMode1002 = false;
    readers.push_back(spec);
    spec = ReaderSpec{"region 2"};
    spec.region = 2;
    readers.push_back(spec);
    spec = ReaderSpec{"antenna hubs"};
    spec.hubs = true;
    readers.push_back(spec);
    spec = ReaderSpec{"model 2001052 with serial", service_test::MODEL_USB_SERIAL};
    readers.push_back(spec);
    spec.name = "model 2001052 without serial";
    spec.serialDevice = false;
    readers.push_back(spec);
    spec.name = "model 2001052 with hubs";
    spec.hubs = true;
    readers.push_back(spec);
    return readers;
}

// Turns the result into text, with "<valid>" for null, so that a failed comparison prints the
// error and its section instead of a pointer.
std::string describe(const std::shared_ptr<GLOBAL::ResponseError>& error) {
    return error ? error->getText() + " (section " + std::to_string(error->getSection()) + ")" : "<valid>";
}

// The seven fixtures give 60 pairs of reader and mode: three with ten modes, one with four, two
// with nine and one with eight.
TEST(CheckerDefault, DefaultConfigurationOfEveryOfferedModePasses) {
    GLOBAL::CheckerDefault checker;
    for (const ReaderSpec& spec : readerFixtures()) {
        for (int mode : offeredModes(spec)) {
            auto caps = service_test::readerForMode(spec, mode);
            auto chain = GLOBAL::makeConfigurationChain(caps);
            auto context = std::make_shared<ModeContext>(mode, *chain);
            // EXPECT lets the loops go on after a failure, so the reader name and the mode are
            // needed to tell the failures apart.
            EXPECT_EQ(describe(checker.check(context, caps)), "<valid>") << spec.name << ", mode " << mode;
        }
    }
}

// One way to break each section, applied to a valid mode-1 configuration.
struct Breakage {
    // Number that the reported error must carry, not merely the place where the damage is done.
    GLOBAL::SettingsSection section;
    // Exact text of the expected error; a change of wording in a section has to be repeated here.
    const char* message;
    std::function<void(ModeContext&)> apply;
};

std::vector<Breakage> breakages() {
    // The entries must stay in check order, because the next test expects entry k to be reported
    // ahead of all entries after it. Where a message names a limit, the value lies just past it,
    // such as 13 bytes of combo prefix against 12.
    return {
        {GLOBAL::SECTION_RFID, "No Antenna is enabled error",
         [](ModeContext& c) {
             // All antennas are switched off, since the expected error is about none being
             // enabled.
             for (auto& antenna : c.getRFIDSettings()->getAntennas()) antenna->setEnabledAntenna(false);
         }},
        {GLOBAL::SECTION_DATA_FILTER, "Gen2 codemask bit pointer error",
         [](ModeContext& c) {
             GLOBAL::Gen2Codemask mask;
             mask.enable = true;
             mask.bitPointer = 496;
             c.getDataFilterSettings()->addGen2Codemask(mask);
         }},
        {GLOBAL::SECTION_DATA_OUTPUT, "HTTP post username length error (at most 64 characters)",
         [](ModeContext& c) {
             c.getDataOutputSettings()->setEnableHttpPost(true);
             // One character more than the 64 that the message allows.
             c.getDataOutputSettings()->setHttpPostUsername(std::string(65, 'u'));
         }},
        {GLOBAL::SECTION_COMBO, "Combo Prefix length error (at most 12 bytes)",
         [](ModeContext& c) { c.getComboSettings()->setComboPrefix(std::string(13, 'p')); }},
        {GLOBAL::SECTION_GPO, "GPO error",
         [](ModeContext& c) { c.getGPOSettings()->setGPOItems({std::make_shared<GLOBAL::BasicGPOItem>(9)}); }},
        {GLOBAL::SECTION_NETWORK, "Network IP format error (an IPv4 address such as 192.0.2.1)",
         [](ModeContext& c) { c.getNetworkSettings()->setNetworkIp("300.1.2.3"); }},
        {GLOBAL::SECTION_SYSTEM, "No valid time zone",
         [](ModeContext& c) { c.getSystemSettings()->setSystemLocalTimezone("Nowhere/Atlantis"); }},
    };
}

TEST(CheckerDefault, FirstFailingSectionInCheckOrderIsReportedWithItsNumber) {
    GLOBAL::CheckerDefault checker;
    const auto all = breakages();
    // Break section k and every section after it: only section k may be reported.
    for (std::size_t k = 0; k < all.size(); ++k) {
        // Built anew in each round, because a breakage is not undone and would otherwise still be
        // there for the next k.
        auto caps = service_test::reader(ReaderSpec{"standard"});
        auto chain = GLOBAL::makeConfigurationChain(caps);
        auto context = std::make_shared<ModeContext>(1, *chain);
        // For k = 3 this breaks combo, GPO, network and system, and the combo error must win. For
        // k = 0 all seven are broken, for the last k just the system section.
        for (std::size_t later = k; later < all.size(); ++later) all[later].apply(*context);
        auto error = checker.check(context, caps);
        // Must stop the test on null, as the error is dereferenced next.
        ASSERT_TRUE(error) << all[k].message;
        EXPECT_EQ(error->getText(), all[k].message);
        EXPECT_EQ(error->getSection(), all[k].section) << all[k].message;
    }
}

// Complements the test above: there a section is broken along with its successors, here it is the
// only broken one, so a breakage that needs help from another would show.
TEST(CheckerDefault, EachBreakageAloneIsFoundInItsSection) {
    GLOBAL::CheckerDefault checker;
    for (const Breakage& breakage : breakages()) {
        auto caps = service_test::reader(ReaderSpec{"standard"});
        auto chain = GLOBAL::makeConfigurationChain(caps);
        auto context = std::make_shared<ModeContext>(1, *chain);
        breakage.apply(*context);
        auto error = checker.check(context, caps);
        ASSERT_TRUE(error) << breakage.message;
        EXPECT_EQ(error->getSection(), breakage.section) << breakage.message;
    }
}

TEST(CheckerDefault, AbsentSectionsCountAsValid) {
    GLOBAL::CheckerDefault checker;
    auto caps = service_test::reader(ReaderSpec{"standard"});

    // Made without a chain, so no section is set, and check has to pass over each missing one.
    auto empty = std::make_shared<ModeContext>(1);
    EXPECT_EQ(checker.check(empty, caps), nullptr);

    // Without combo settings the GPO step still runs.
    auto arch = std::make_shared<ModeContext>(7);
    auto gpo = std::make_shared<GLOBAL::BasicGPOSettings>();
    // The same item as in the breakage table, so the error is known to come from the GPO section.
    gpo->setGPOItems({std::make_shared<GLOBAL::BasicGPOItem>(9)});
    arch->setGPOSettings(gpo);
    auto error = checker.check(arch, caps);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->getSection(), GLOBAL::SECTION_GPO);

    // A lone failing section is found past all the missing ones.
    auto systemOnly = std::make_shared<ModeContext>(1);
    // System is the last section in check order, which leaves the most missing sections ahead of
    // it.
    auto system = std::make_shared<GLOBAL::BasicSystemSettings>();
    system->setSystemLocalTimezone("Nowhere/Atlantis");
    systemOnly->setSystemSettings(system);
    error = checker.check(systemOnly, caps);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->getSection(), GLOBAL::SECTION_SYSTEM);
}

TEST(CheckerDefault, CapabilitiesReachTheSectionsUnchanged) {
    GLOBAL::CheckerDefault checker;
    auto caps = service_test::reader(ReaderSpec{"standard"});
    auto chain = GLOBAL::makeConfigurationChain(caps);
    auto context = std::make_shared<ModeContext>(1, *chain);
    // The same context must pass first; the failure below can then come only from the missing
    // capabilities.
    ASSERT_EQ(checker.check(context, caps), nullptr);
    // Without capabilities the reader mode cannot be confirmed.
    auto error = checker.check(context, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->getText(), "Reader mode error: the reader has reported no RF modes");
    EXPECT_EQ(error->getSection(), GLOBAL::SECTION_RFID);
}

// Null stands for valid in the result, so a missing context has to give an error of its own,
// numbered SECTION_OWN because no settings section is at fault.
TEST(CheckerDefault, MissingContextIsNeverValid) {
    GLOBAL::CheckerDefault checker;
    auto error = checker.check(nullptr, service_test::reader(ReaderSpec{"standard"}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->getSection(), GLOBAL::SECTION_OWN);
}

}  // namespace
