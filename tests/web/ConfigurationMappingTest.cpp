// The whole conversion between contexts and the configuration document, over real contexts
// of every operation mode: the way there and back, what a received document leaves alone,
// the GPO list, a mode switch, and the settings check of what a document made.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modes/CheckerDefault.h"
#include "modes/ContextFactory.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/IGPOSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/ReaderCapabilities.h"
#include "web/json/ConfigurationMapping.h"

namespace {

using Context = std::shared_ptr<INTERFACES::IContext>;
using Caps = std::shared_ptr<GLOBAL::ContextCapabilities>;

// A reader that offers `mode`: UHF Portal201 runs on one model only.
Caps readerFor(int mode) {
    return test_support::readerCapabilities({mode == GLOBAL::UHF_PORTAL_201 ? 2001052 : 2001002});
}
Caps reader() { return readerFor(GLOBAL::EXPERT); }

Context contextOf(int mode, const Caps& caps) {
    auto context = GLOBAL::createContext(caps, mode);
    EXPECT_EQ(context->getOperationMode(), mode);
    return context;
}

std::shared_ptr<Configuration> parse(const std::string& text) {
    rapidjson::Document document;
    JsonModel::parse(document, text);
    return std::make_shared<Configuration>(Configuration::fromJson(document));
}

// The document's text without the clock time that every build writes anew.
std::string documentText(const Context& context, const Caps& caps) {
    auto document = contextToConfiguration(context, caps);
    if (document->system) {
        document->system->system_date.clear();
        document->system->system_time.clear();
    }
    return document->toJson();
}

// Every number of a document moved and every flag turned, as a peer changing everything at
// once would send it; texts stay (they are addresses and names with rules of their own).
// Setters refuse what they must: the way back has to hold whatever was taken.
void moveEverything(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator) {
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
            if (std::string(it->name.GetString()) == "operating_mode") continue;
            moveEverything(it->value, allocator);
        }
    } else if (value.IsArray()) {
        for (auto& element : value.GetArray()) moveEverything(element, allocator);
    } else if (value.IsBool()) {
        value.SetBool(!value.GetBool());
    } else if (value.IsInt()) {
        value.SetInt(value.GetInt() + 1);
    } else if (value.IsDouble()) {
        value.SetDouble(value.GetDouble() + 25.0);
    }
}

std::string movedText(const std::string& text) {
    rapidjson::Document document;
    JsonModel::parse(document, text);
    moveEverything(document, document.GetAllocator());
    rapidjson::StringBuffer buffer;
    JsonModel::Writer writer(buffer);
    document.Accept(writer);
    return buffer.GetString();
}

class EveryMode : public ::testing::TestWithParam<int> {};

// context -> document -> a fresh context of the same mode -> document gives the same text.
TEST_P(EveryMode, TheDocumentSurvivesTheWayToAFreshContextAndBack) {
    const int mode = GetParam();
    const auto caps = readerFor(mode);
    auto changed = contextOf(mode, caps);
    const std::string defaults = documentText(changed, caps);
    configurationToContext(parse(movedText(defaults)), changed, caps);
    const std::string first = documentText(changed, caps);
    ASSERT_NE(first, defaults) << "the document must carry settings that differ from the defaults";

    auto fresh = contextOf(mode, caps);
    EXPECT_EQ(configurationToContext(parse(contextToConfiguration(changed, caps)->toJson()), fresh, caps), fresh);
    EXPECT_EQ(documentText(fresh, caps), first);
    EXPECT_EQ(fresh->getOperationMode(), mode);
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode, ::testing::Range(0, 11));

// A received document whose "operating_mode" names another mode: the caller switches the
// context with changeOperatingMode, and the result is that mode's settings as the
// conversion makes them. The old mode's RFID member, still in the document, touches
// nothing of the new mode.
class ModeSwitch : public ::testing::TestWithParam<int> {};

TEST_P(ModeSwitch, GivesTheNewModesSettingsAsTheConversionMakesThem) {
    const int target = GetParam();
    const auto caps = readerFor(target);
    const auto offered = caps->getOperationModes();
    ASSERT_NE(std::find(offered.begin(), offered.end(), target), offered.end());
    auto current = contextOf(GLOBAL::EXPERT, caps);
    configurationToContext(parse(movedText(documentText(current, caps))), current, caps);

    auto received = contextToConfiguration(current, caps);
    received->operating_mode = target;
    received->data_filtering = nullptr;
    received->data_output = nullptr;
    received->network = nullptr;
    received->system = nullptr;
    received->combo = nullptr;
    const std::string expected = documentText(GLOBAL::changeOperatingMode(current, target), caps);

    auto switched = GLOBAL::changeOperatingMode(current, received->operating_mode);
    ASSERT_EQ(switched->getOperationMode(), target);
    received->gpo = contextToConfiguration(switched, caps)->gpo;
    configurationToContext(parse(received->toJson()), switched, caps);
    EXPECT_EQ(documentText(switched, caps), expected);
    const auto rfid = contextToConfiguration(switched, caps)->rfid_settings;
    ASSERT_TRUE(rfid);
    EXPECT_FALSE(rfid->expert) << "only the new mode's member is written";
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeSwitch, ::testing::Values(0, 2, 3, 4, 5, 6, 7, 8, 9, 10));

TEST(ConfigurationMapping, DisabledHasAnEmptyRfidSection) {
    const auto document = contextToConfiguration(contextOf(GLOBAL::DISABLED, reader()), reader());
    EXPECT_EQ(document->operating_mode, 0);
    ASSERT_TRUE(document->rfid_settings);
    EXPECT_EQ(document->rfid_settings->toJson(), "{}");
}

TEST(ConfigurationMapping, TheRfidMemberIsChosenByTheContextsOwnMode) {
    auto cab = contextOf(GLOBAL::UHF_CAB, readerFor(GLOBAL::UHF_CAB));
    const auto rfid = cab->getRFIDSettings();
    const int session = rfid->getReaderSettings()->getSession();
    const int otherSession = session == 2 ? 3 : 2;
    auto returned = configurationToContext(
        parse(R"({"operating_mode":4,"rfid_settings":{"portal":{"session":)" + std::to_string(otherSession) +
              R"(},"cab":{"population_estimate":77}}})"),
        cab, reader());
    EXPECT_EQ(returned, cab);
    EXPECT_EQ(cab->getOperationMode(), GLOBAL::UHF_CAB);
    EXPECT_EQ(rfid->getReaderSettings()->getSession(), session);
    EXPECT_EQ(rfid->getReaderSettings()->getPopulationEstimate(), 77);
    const auto document = contextToConfiguration(cab, reader());
    ASSERT_TRUE(document->rfid_settings && document->rfid_settings->cab);
    EXPECT_FALSE(document->rfid_settings->portal);
}

std::size_t gpoItems(const Context& context) { return context->getGPOSettings()->getGPOItems().size(); }

TEST(ConfigurationMapping, OnlyAReceivedGpoListReplacesTheItems) {
    auto context = contextOf(GLOBAL::EXPERT, reader());
    configurationToContext(parse(R"({"gpo":[{"mode":1},{"mode":2},{"mode":1}]})"), context, reader());
    ASSERT_EQ(gpoItems(context), 3u);
    configurationToContext(parse(R"({"network":{}})"), context, reader());
    EXPECT_EQ(gpoItems(context), 3u) << "a document without \"gpo\" keeps the items";
    configurationToContext(parse(R"({"gpo":[]})"), context, reader());
    EXPECT_EQ(gpoItems(context), 0u);
}

// A document with one section changes that section and nothing else.
TEST(ConfigurationMapping, ADocumentWithOneSectionLeavesTheOthers) {
    for (const char* section : {"network", "rfid_settings", "system", "data_output", "data_filtering"}) {
        auto context = contextOf(GLOBAL::EXPERT, reader());
        configurationToContext(parse(movedText(documentText(context, reader()))), context, reader());
        const auto before = contextToConfiguration(context, reader());
        // The one section of a document whose every value moved, as if it alone had been received.
        rapidjson::Document moved;
        JsonModel::parse(moved, movedText(before->toJson()));
        // Addresses are texts, which moving leaves as they are.
        if (std::string(section) == "network") {
            JsonModel::parse(moved, R"({"network":{"hostname":"reader-7","ip_address":"10.0.0.7","address_mode":0}})");
        }
        rapidjson::Document single;
        single.SetObject();
        single.AddMember(rapidjson::StringRef(section), rapidjson::Value(moved[section], single.GetAllocator()),
                         single.GetAllocator());
        configurationToContext(std::make_shared<Configuration>(Configuration::fromJson(single)), context, reader());
        const auto after = contextToConfiguration(context, reader());
        auto sectionText = [](const Configuration& c, const std::string& name) -> std::string {
            if (name == "network") return c.network ? c.network->toJson() : "";
            if (name == "rfid_settings") return c.rfid_settings ? c.rfid_settings->toJson() : "";
            if (name == "system") {
                if (!c.system) return "";
                auto copy = *c.system;
                copy.system_date.clear();
                copy.system_time.clear();
                return copy.toJson();
            }
            if (name == "data_output") return c.data_output ? c.data_output->toJson() : "";
            if (name == "data_filtering") return c.data_filtering ? c.data_filtering->toJson() : "";
            if (name == "combo") return c.combo ? c.combo->toJson() : "";
            return Configuration().toJson();
        };
        for (const char* other : {"network", "rfid_settings", "system", "data_output", "data_filtering", "combo"}) {
            if (std::string(other) == section) {
                EXPECT_NE(sectionText(*after, other), sectionText(*before, other)) << section << " must change";
            } else {
                EXPECT_EQ(sectionText(*after, other), sectionText(*before, other)) << section << " moved " << other;
            }
        }
        EXPECT_EQ(after->gpo.size(), before->gpo.size());
    }
}

// The portal reads on the enabled entries only: a document that disables them all is
// refused when it is checked, with the RFID section's error.
TEST(ConfigurationMapping, APortalWithoutEnabledAntennasIsRefused) {
    auto caps = readerFor(GLOBAL::UHF_PORTAL_201);
    auto portal = contextOf(GLOBAL::UHF_PORTAL_201, caps);
    const auto forMode = GLOBAL::makeCapabilitiesForMode(caps, GLOBAL::UHF_PORTAL_201);
    GLOBAL::CheckerDefault checker;
    ASSERT_EQ(checker.check(portal, forMode), nullptr);

    configurationToContext(parse(R"({"rfid_settings":{"portal201":{"antenna":[{"enabled":false},{"enabled":false}]}}})"),
                           portal, caps);
    const auto error = checker.check(portal, forMode);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getText(), "No Antenna is enabled error");
    EXPECT_EQ(error->getSection(), GLOBAL::SECTION_RFID);

    configurationToContext(parse(R"({"rfid_settings":{"portal201":{"antenna":[{"enabled":false},{"enabled":true}]}}})"),
                           portal, caps);
    EXPECT_EQ(checker.check(portal, forMode), nullptr);
}

}  // namespace
