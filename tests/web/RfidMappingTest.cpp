// The RFID section of the configuration document against the RFID settings of real
// contexts: which setting each key of each mode carries, the channel indexes, the antenna
// and tag-population lists, and what a partial section leaves alone.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modes/ContextFactory.h"
#include "settings/BasicAntennaSettings.h"
#include "settings/BasicMixedPopulationSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/OperationMode.h"
#include "settings/RofAntennaSettings.h"
#include "tests/support/ReaderCapabilities.h"
#include "web/json/RfidMapping.h"

namespace {

using Settings = std::shared_ptr<INTERFACES::IRFIDSettings>;
using Caps = std::shared_ptr<GLOBAL::ContextCapabilities>;

// The context and the applier must be given the same kind of reader, so rfidOf and applyText both
// take it from here by mode. Only UHF_PORTAL_201 uses a different number.
Caps readerFor(int mode) {
    return test_support::readerCapabilities({mode == GLOBAL::UHF_PORTAL_201 ? 2001052 : 2001002});
}

// The RFID settings of a fresh context of `mode`, as the reader offering it builds them.
Settings rfidOf(int mode) {
    // The context ends with this function, while the settings live on through the shared pointer.
    // Each call builds a new context, so a change made by one test does not reach another.
    auto context = GLOBAL::createContext(readerFor(mode), mode);
    // Checks that the factory built the requested mode. With a context of another mode, the later
    // expectations would be judged against the wrong settings.
    EXPECT_EQ(context->getOperationMode(), mode);
    return context->getRFIDSettings();
}

// A received RFID section, read from its JSON text as the web API reads it.
std::shared_ptr<Rfid> received(const std::string& text) {
    // Going through the parser matters here: the read records which keys were named, and that
    // record separates a key sent as 0 or false from one not sent at all. A section built in code
    // would name its plain members and lists.
    rapidjson::Document document;
    JsonModel::parse(document, text);
    return std::make_shared<Rfid>(Rfid::fromJson(document));
}

using Applier = Settings (*)(std::shared_ptr<Rfid>, Settings, const Caps&);
using Builder = std::shared_ptr<Rfid> (*)(const Settings&, int);

// Ties a mode to its two directions: make turns settings into a section, apply carries a section
// into settings. Both are plain function pointers, so all the builders and all the appliers must
// keep the same signatures.
struct ModeMapping {
    int mode;
    Builder make;
    Applier apply;
};

// Some tests run over this whole table, so a mode added here is also checked for ignoring foreign
// members and for surviving the way back. The text used for foreign members must then still name
// another mode than the new one.
const ModeMapping MAPPINGS[] = {
    {GLOBAL::EXPERT, makeRfidExpert, applyRfidExpert},
    {GLOBAL::UHF_LITE_CAB, makeRfidLiteCab, applyRfidLiteCab},
    {GLOBAL::UHF_CAB, makeRfidCab, applyRfidCab},
    {GLOBAL::UHF_PORTAL, makeRfidPortal, applyRfidPortal},
    {GLOBAL::UHF_PORTAL_PLUS, makeRfidPortalPlus, applyRfidPortalPlus},
    {GLOBAL::TABLETOP, makeRfidTabletop, applyRfidTabletop},
    {GLOBAL::UHF_ARCH, makeRfidArch, applyRfidArch},
    {GLOBAL::ROF, makeRfidRof, applyRfidRof},
    {GLOBAL::TUNNEL2, makeRfidTunnel2, applyRfidTunnel2},
    {GLOBAL::UHF_PORTAL_201, makeRfidPortal201, applyRfidPortal201},
};

// Returns a reference into the table, which lasts for the whole run. A mode without a row throws,
// so a test with a wrong mode fails at once instead of using some other mapping.
const ModeMapping& mappingOf(int mode) {
    for (const auto& m : MAPPINGS) {
        if (m.mode == mode) return m;
    }
    throw std::logic_error("no mapping");
}

// Without settings the section goes onto a fresh context. Passing the settings of an earlier call
// puts a second section on top of the first, which is how the tests check what a partial section
// leaves alone.
Settings applyText(int mode, const std::string& text, Settings settings = nullptr) {
    if (!settings) settings = rfidOf(mode);
    const auto& m = mappingOf(mode);
    // The applier's result must be the same object it was given. Callers go on using the pointer
    // they passed in, so a new object returned here would leave them looking at old values.
    auto result = m.apply(received(text), settings, readerFor(mode));
    EXPECT_EQ(result, settings) << "the applier changes the settings it is given";
    return settings;
}

std::string builtText(int mode, const Settings& settings) {
    // The number 4 is the port count handed to the builder; it sets the length of the antenna
    // lists in the modes that write one entry per port.
    return mappingOf(mode).make(settings, 4)->toJson();
}

// ---- Which setting each key carries, mode by mode ----

struct KeyCase {
    // Becomes part of the test's name, so it must be unique among the cases and consist of
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    int mode;
    const char* json;
    // Receives the settings after the section was applied and makes the checks itself, since each
    // mode stores its keys in different places.
    std::function<void(INTERFACES::IRFIDSettings&)> expect;
};

class RfidKeys : public ::testing::TestWithParam<KeyCase> {};

// Applies the case's text to a fresh context, so a value that matches can only come from the text
// or from the defaults. For that reason the values sent should differ from the defaults of the
// mode.
TEST_P(RfidKeys, ReceivedValuesReachTheirSettings) {
    const KeyCase& c = GetParam();
    auto settings = applyText(c.mode, c.json);
    c.expect(*settings);
}

std::vector<KeyCase> keyCases() {
    using R = INTERFACES::IRFIDSettings;
    // Within a case the numbers mostly differ from key to key, so two keys swapped in a mapping
    // show up as wrong values.
    return {
        {"LiteCab", GLOBAL::UHF_LITE_CAB,
         R"({"litecab":{"report_size":7,"toggle_session":true,"session":3,"reading_time_mode":1,)"
         R"("reading_time":1500,"population_estimate":44}})",
         [](R& r) {
             EXPECT_EQ(r.getReaderSettings()->getTagReportSize(), 7);
             EXPECT_TRUE(r.getReaderSettings()->getToggleSession());
             EXPECT_EQ(r.getReaderSettings()->getSession(), 3);
             EXPECT_EQ(r.getUHFSettings()->getLitecabReadingTimeMode(), 1);
             EXPECT_EQ(r.getUHFSettings()->getLitecabReadingTime(), 1500);
             EXPECT_EQ(r.getReaderSettings()->getPopulationEstimate(), 44);
             EXPECT_NE(r.getUHFSettings()->getCabReadingTime(), 1500) << "LiteCab keys are not the Cab's";
         }},
        {"LiteCabRefusedValuesKeepTheSetting", GLOBAL::UHF_LITE_CAB,
         R"({"litecab":{"reading_time":50,"session":4,"report_size":0}})",
         [](R& r) {
             // A refused value is dropped alone: session 4 and reading_time 50 leave their
             // settings unchanged, while report_size 0 from the same section is accepted. The
             // checks say only that the refused value did not arrive and do not fix what the
             // default is.
             EXPECT_NE(r.getUHFSettings()->getLitecabReadingTime(), 50);
             EXPECT_NE(r.getReaderSettings()->getSession(), 4);
             EXPECT_EQ(r.getReaderSettings()->getTagReportSize(), 0);
         }},
        {"Cab", GLOBAL::UHF_CAB, R"({"cab":{"reading_time_mode":1,"reading_time":2500,"population_estimate":9}})",
         [](R& r) {
             EXPECT_EQ(r.getUHFSettings()->getCabReadingTimeMode(), 1);
             EXPECT_EQ(r.getUHFSettings()->getCabReadingTime(), 2500);
             EXPECT_EQ(r.getReaderSettings()->getPopulationEstimate(), 9);
         }},
        {"Portal", GLOBAL::UHF_PORTAL,
         R"({"portal":{"sensitivity":-70,"duration":900,"stop_condition":1,"n_tag_observations_for_t":333,)"
         R"("n_tag_observation":12,"start_condition":3,"tx_power":30,"frequency_channel":[2],"session":3,)"
         R"("operating_frequency_mode":1}})",
         [](R& r) {
             EXPECT_EQ(r.getUHFSettings()->getPortalSensitivity(), -70);
             EXPECT_EQ(r.getUHFSettings()->getPortalDuration(), 900);
             EXPECT_EQ(r.getUHFSettings()->getPortalStopCondition(), 1);
             // The two similar keys go to different settings: n_tag_observations_for_t carries the
             // time, 333, and n_tag_observation the count, 12.
             EXPECT_EQ(r.getStartStopSettings()->getNoTagObservationForTMs(), 333);
             EXPECT_EQ(r.getStartStopSettings()->getNTagObservation(), 12);
             EXPECT_EQ(r.getUHFSettings()->getPortalStartCondition(), 3);
             EXPECT_FLOAT_EQ(r.getUHFSettings()->getPortalTxPower(), 30.0f) << "no scaling";
             // The section holds only the index 2. The frequency beside it comes from the reader's
             // table, so the settings keep index and frequency as a pair.
             EXPECT_EQ(r.getReaderSettings()->getFrequencyChannel(),
                       (INTERFACES::IReaderSettings::ChannelList{{2, 866300}}));
             EXPECT_EQ(r.getReaderSettings()->getSession(), 3);
             EXPECT_EQ(r.getReaderSettings()->getFrequencyMode(), 1);
         }},
        {"PortalStartConditionTwoIsRefused", GLOBAL::UHF_PORTAL, R"({"portal":{"start_condition":2}})",
         [](R& r) { EXPECT_NE(r.getUHFSettings()->getPortalStartCondition(), 2); }},
        {"PortalPlus", GLOBAL::UHF_PORTAL_PLUS,
         R"({"portalplus":{"toggle_session":true,"reading_mode":1,"tx_power":2750.0,"session":3}})",
         [](R& r) {
             EXPECT_TRUE(r.getReaderSettings()->getToggleSession());
             EXPECT_EQ(r.getUHFSettings()->getPortalplusReadingmode(), 1);
             EXPECT_FLOAT_EQ(r.getUHFSettings()->getPortalplusTxPower(), 2750.0f);
             EXPECT_EQ(r.getReaderSettings()->getSession(), 3);
         }},
        {"Arch", GLOBAL::UHF_ARCH,
         R"({"arch":{"stop_condition_group_b":2,"stop_condition_group_a":1,"start_condition1":1,"n_attempts":5,)"
         R"("n_tag_observations_for_t":600,"empty_field_timeout":700,"n_tag_observation":8,"start_condition2":2,)"
         R"("start_gpi":{"port":2,"active_edge":1,"debounce":30,"delay":40},"population_estimate":55,)"
         R"("low_duty_cycle":true,"report_size":6,"stop_duration":5000,)"
         R"("stop_gpi":{"port":3,"active_edge":0,"debounce":50,"delay":60},"field_ping_period":120,)"
         R"("tx_power":2900.0,"session":3,"operating_frequency_mode":1}})",
         [](R& r) {
             auto ss = r.getStartStopSettings();
             auto rd = r.getReaderSettings();
             // The groups cross the numbering in an easily missed way: group b goes to condition 2
             // and group a to condition 1. The section sends 2 for b and 1 for a, so an exchange
             // would be noticed.
             EXPECT_EQ(ss->getStopCondition2(), 2);
             EXPECT_EQ(ss->getStopCondition1(), 1);
             EXPECT_EQ(ss->getStartCondition(), 1);
             EXPECT_EQ(ss->getNAttempts(), 5);
             EXPECT_EQ(ss->getNoTagObservationForTMs(), 600);
             EXPECT_EQ(rd->getEmptyFieldTimeout(), 700);
             EXPECT_EQ(ss->getNTagObservation(), 8);
             EXPECT_EQ(ss->getStartCondition2(), 2);
             // The start trigger is a nested object in the document but four separate settings
             // here, and the stop trigger has its own set. Different numbers for the two keep them
             // from being confused.
             EXPECT_EQ(ss->getStartGpiPort(), 2);
             EXPECT_EQ(ss->getStartActiveEdge(), 1);
             EXPECT_EQ(ss->getStartGpiDebounce(), 30);
             EXPECT_EQ(ss->getStartGpiDelay(), 40);
             EXPECT_EQ(rd->getPopulationEstimate(), 55);
             EXPECT_TRUE(rd->getEnableLowDuty());
             EXPECT_EQ(rd->getTagReportSize(), 6);
             EXPECT_EQ(ss->getStopDuration(), 5000);
             EXPECT_EQ(ss->getStopGpiPort(), 3);
             EXPECT_EQ(ss->getStopGpiDebounce(), 50);
             EXPECT_EQ(ss->getStopGpiDelay(), 60);
             EXPECT_EQ(rd->getFieldPingPeriod(), 120);
             EXPECT_FLOAT_EQ(r.getUHFSettings()->getArchTxPower(), 2900.0f);
             EXPECT_EQ(rd->getSession(), 3);
             EXPECT_EQ(rd->getFrequencyMode(), 1);
             EXPECT_TRUE(r.getAntennas().empty()) << "the arch reads without antenna entries";
             EXPECT_FALSE(r.getEnableMultiMode());
         }},
        {"Rof", GLOBAL::ROF,
         R"({"rof":{"sniff_distance":1.5,"sniff_interval":120,"start_interval":130,"rssi":-60,)"
         R"("garment_window":7.9,"start_distance":2.5,"main_interval":140,"stop_condition":2,"rssi_delta":4,)"
         R"("safe_zone":3,"start_condition":1,"conveyor_speed":0.75,"output_condition":1,"signal_dynamic":2,)"
         R"("garment_width":0.25,"mode":1,"mix_population_type":1,"main_distance":3.5,)"
         R"("start_gpi":{"port":1,"active_edge":1,"debounce":20,"delay":10}}})",
         [](R& r) {
             auto rof = r.getROFRFIDSettings();
             // A failed assertion leaves only this lambda, which is enough to keep the null
             // pointer from being used below.
             ASSERT_TRUE(rof);
             EXPECT_FLOAT_EQ(rof->getSniffAntennaDistance(), 1.5f);
             EXPECT_EQ(rof->getSniffAntennaInterval(), 120);
             EXPECT_EQ(rof->getStartInterval(), 130);
             EXPECT_EQ(rof->getRssiThreshold(), -60);
             EXPECT_EQ(rof->getGarmentWindow(), 7) << "truncated toward zero";
             EXPECT_FLOAT_EQ(rof->getStartDistance(), 2.5f);
             EXPECT_EQ(rof->getMainAntennaInterval(), 140);
             // The start and stop conditions and the GPI triggers of this mode live in the shared
             // start and stop settings, while the distances, intervals and thresholds live in the
             // ROF settings. A change to one key has to look in the right one of the two.
             EXPECT_EQ(r.getStartStopSettings()->getStopCondition1(), 2);
             EXPECT_EQ(rof->getFiltRssiDelta(), 4);
             EXPECT_EQ(rof->getSafeZone(), 3);
             EXPECT_EQ(r.getStartStopSettings()->getStartCondition(), 1);
             EXPECT_FLOAT_EQ(rof->getConveyorSpeed(), 0.75f);
             EXPECT_EQ(rof->getOutputCondition(), 1);
             EXPECT_EQ(rof->getSignalDynamic(), 2);
             EXPECT_FLOAT_EQ(rof->getGarmentWidth(), 0.25f);
             EXPECT_EQ(rof->getConveyorMode(), 1);
             EXPECT_EQ(rof->getMixpopulationType(), 1);
             EXPECT_FLOAT_EQ(rof->getMainAntennaDistance(), 3.5f);
             EXPECT_EQ(r.getStartStopSettings()->getStartGpiPort(), 1);
             EXPECT_EQ(r.getStartStopSettings()->getStartGpiDebounce(), 20);
         }},
        {"RofStopConditionOneIsRefused", GLOBAL::ROF, R"({"rof":{"stop_condition":1}})",
         [](R& r) { EXPECT_NE(r.getStartStopSettings()->getStopCondition1(), 1); }},
        {"Tunnel2", GLOBAL::TUNNEL2, R"({"tunnel2":{"frequency_channel":[4,1],"operating_frequency_mode":1}})",
         [](R& r) {
             // A set of channels, in the table's order.
             EXPECT_EQ(r.getReaderSettings()->getFrequencyChannel(),
                       (INTERFACES::IReaderSettings::ChannelList{{1, 865700}, {4, 867500}}));
             EXPECT_EQ(r.getReaderSettings()->getFrequencyMode(), 1);
         }},
        {"Expert", GLOBAL::EXPERT,
         R"({"expert":{"population_estimate":21,"tag_population_estimation_algorithm":true,"report_size":3,)"
         R"("session":1,"empty_field_timeout":90,"field_ping_period":80,"operating_frequency_mode":1,)"
         R"("low_duty_cycle":true,"intelligent_antenna_management":true,"reader_mode":2,"search_mode":1,)"
         R"("n_tag_observation":4,"n_attempts":6,"start_condition1":1,"start_condition2":2,"period":30,)"
         R"("n_tag_observations_for_t":70,"stop_condition_group_a":1,"stop_condition_group_b":1,)"
         R"("stop_duration":900,"startReadingPeriod":99}})",
         [](R& r) {
             auto rd = r.getReaderSettings();
             auto ss = r.getStartStopSettings();
             EXPECT_EQ(rd->getPopulationEstimate(), 21);
             EXPECT_TRUE(rd->getTagPopulationEstimationAlgorithm());
             EXPECT_EQ(rd->getTagReportSize(), 3);
             EXPECT_EQ(rd->getSession(), 1);
             EXPECT_EQ(rd->getEmptyFieldTimeout(), 90);
             EXPECT_EQ(rd->getFieldPingPeriod(), 80);
             EXPECT_EQ(rd->getFrequencyMode(), 1);
             EXPECT_TRUE(rd->getEnableLowDuty());
             EXPECT_TRUE(rd->getIntAntMgmt());
             EXPECT_EQ(rd->getReaderMode(), 2);
             EXPECT_EQ(rd->getSearchMode(), 1);
             EXPECT_EQ(ss->getNTagObservation(), 4);
             EXPECT_EQ(ss->getNAttempts(), 6);
             EXPECT_EQ(ss->getStartCondition(), 1);
             EXPECT_EQ(ss->getStartCondition2(), 2);
             // The reading period follows the key period, sent as 30. The startReadingPeriod of 99
             // in the same section does not take its place.
             EXPECT_EQ(ss->getReadingPeriod(), 30);
             EXPECT_EQ(ss->getNoTagObservationForTMs(), 70);
             EXPECT_EQ(ss->getStopCondition1(), 1);
             EXPECT_EQ(ss->getStopCondition2(), 1);
             EXPECT_EQ(ss->getStopDuration(), 900);
         }},
        {"Portal201FixedKeysAreNotApplied", GLOBAL::UHF_PORTAL_201,
         R"({"portal201":{"start_condition2":1,"period":500,"toggle_session":true,"reader_mode":3}})",
         [](R& r) {
             // The same section holds both sorts of key: start_condition2 and period are read but
             // not applied, while toggle_session and reader_mode do reach their settings. This
             // shows that the fixed keys are passed over one by one and the section is not refused
             // as a whole.
             EXPECT_NE(r.getStartStopSettings()->getStartCondition2(), 1);
             EXPECT_NE(r.getStartStopSettings()->getReadingPeriod(), 500);
             EXPECT_TRUE(r.getReaderSettings()->getToggleSession());
             EXPECT_EQ(r.getReaderSettings()->getReaderMode(), 3);
         }},
    };
}

// The generator replaces the default numbering with the case's name, so a failure names the mode
// or rule concerned.
INSTANTIATE_TEST_SUITE_P(Modes, RfidKeys, ::testing::ValuesIn(keyCases()),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(RfidMapping, AMemberOfAnotherModeChangesNothing) {
    for (const auto& m : MAPPINGS) {
        auto settings = rfidOf(m.mode);
        // The XML form serves as a snapshot of the settings: comparing it before and after covers
        // far more than checking single getters.
        const std::string before = settings->toXML();
        // The foreign member must belong to another mode, so UHF_PORTAL is sent a cab member and
        // the rest a portal member. The empty channel list in the latter would clear the channels
        // of a portal mode that wrongly took it.
        const std::string other = m.mode == GLOBAL::UHF_PORTAL ? R"({"cab":{"session":1}})"
                                                               : R"({"portal":{"session":1,"frequency_channel":[]}})";
        applyText(m.mode, other, settings);
        EXPECT_EQ(settings->toXML(), before) << "mode " << m.mode;
    }
}

// The keys of one mode's member whose values differ between two built members.
std::vector<std::string> differingKeys(const std::string& before, const std::string& after) {
    rapidjson::Document a, b;
    JsonModel::parse(a, before);
    JsonModel::parse(b, after);
    std::vector<std::string> keys;
    // A built section has one member, named after the mode, so the first member is the one to
    // compare. Both texts must therefore be non-empty objects. The references point into a and b,
    // which stay alive until the function ends.
    const auto& memberA = a.MemberBegin()->value;
    const auto& memberB = b.MemberBegin()->value;
    for (auto it = memberA.MemberBegin(); it != memberA.MemberEnd(); ++it) {
        const auto other = memberB.FindMember(it->name);
        // The comparison goes through the whole value, so one changed number inside a trigger or a
        // list reports the key of that trigger or list. Keys are collected in the order they are
        // written.
        if (other == memberB.MemberEnd() || !(other->value == it->value)) keys.push_back(it->name.GetString());
    }
    return keys;
}

// A section that names some keys changes only those: every other setting, GPI triggers and
// lists included, stays as it was.
TEST(RfidMapping, APartialMemberChangesOnlyWhatItNames) {
    struct Partial {
        int mode;
        const char* setUp;  // makes the settings differ from the defaults first
        const char* partial;
        std::vector<std::string> named;
    };
    // The set-up gives lists and triggers values of their own, because an applier that reset them
    // to defaults would go unseen on fresh settings. The partial value must differ from the value
    // in force: for UHF_PORTAL duration goes from 900 to 1000, and duration alone is reported.
    const Partial cases[] = {
        {GLOBAL::UHF_LITE_CAB,
         R"({"litecab":{"report_size":7,"toggle_session":true,"session":3,"reading_time_mode":1,"reading_time":1500,"population_estimate":44}})",
         R"({"litecab":{"session":2}})", {"session"}},
        {GLOBAL::UHF_PORTAL,
         R"({"portal":{"sensitivity":-70,"duration":900,"stop_condition":1,"tx_power":2500.0,"frequency_channel":[2,3]}})",
         R"({"portal":{"duration":1000}})", {"duration"}},
        {GLOBAL::UHF_ARCH,
         R"({"arch":{"start_gpi":{"port":2,"active_edge":1,"debounce":30,"delay":40},"stop_gpi":{"port":3,"active_edge":1,"debounce":50,"delay":60},"tx_power":2900.0,"frequency_channel":[3]}})",
         R"({"arch":{"n_attempts":3}})", {"n_attempts"}},
        {GLOBAL::ROF,
         R"({"rof":{"main_antenna":[1,3],"main_tx_power":2500.0,"sniff_antenna":[2],"sniff_tx_power":2000.0,"garment_window":9.0,"stop_gpi":{"port":2,"active_edge":1,"debounce":20,"delay":30}}})",
         R"({"rof":{"rssi":-50}})", {"rssi"}},
        {GLOBAL::EXPERT,
         R"({"expert":{"antenna":[{"enabled":true,"tx_power":2500.0,"sensitivity":-70},{"enabled":true,"tx_power":2000.0,"sensitivity":0}],"antenna_mode":1,"mixed_population":[{"mask":"3034","tx_power":2100.0,"antennas":[0]},{"mask":"E2","antennas":[1]}],"non_matching_mode_tx_power":2600,"non_matching_mode_antenna":[false,true],"stop_gpi":{"port":2,"active_edge":1,"debounce":10,"delay":20}}})",
         R"({"expert":{"session":3}})", {"session"}},
        {GLOBAL::TABLETOP,
         R"({"tabletop":{"antenna":[{"enabled":true,"tx_power":2500.0}],"antenna_mode":1,"mixed_population":[{"mask":"3034","antennas":[0]}],"non_matching_mode_tx_power":2600,"frequency_channel":[2],"operating_frequency_mode":1}})",
         R"({"tabletop":{"operating_frequency_mode":0}})", {"operating_frequency_mode"}},
        {GLOBAL::UHF_PORTAL_201,
         R"({"portal201":{"antenna":[{"enabled":true,"tx_power":2500.0,"sensitivity":-70}],"stop_gpi":{"port":2,"active_edge":1,"debounce":10,"delay":20}}})",
         R"({"portal201":{"session":3}})", {"session"}},
    };
    for (const auto& c : cases) {
        auto settings = applyText(c.mode, c.setUp);
        // The snapshot is taken after the set-up and before the partial section, so the difference
        // holds only what the second call changed.
        const std::string before = builtText(c.mode, settings);
        applyText(c.mode, c.partial, settings);
        EXPECT_EQ(differingKeys(before, builtText(c.mode, settings)), c.named) << "mode " << c.mode;
    }
}

TEST(RfidMapping, APartialTriggerOrGroupChangesOnlyItsNamedKeys) {
    auto arch = applyText(GLOBAL::UHF_ARCH,
                          R"({"arch":{"start_gpi":{"port":2,"active_edge":1,"debounce":30,"delay":40}}})");
    // Naming start_gpi does not replace the trigger as a whole. Only delay moves, from 40 to 45;
    // port 2, edge 1 and debounce 30 stay.
    applyText(GLOBAL::UHF_ARCH, R"({"arch":{"start_gpi":{"delay":45}}})", arch);
    EXPECT_EQ(arch->getStartStopSettings()->getStartGpiPort(), 2);
    EXPECT_EQ(arch->getStartStopSettings()->getStartActiveEdge(), 1);
    EXPECT_EQ(arch->getStartStopSettings()->getStartGpiDebounce(), 30);
    EXPECT_EQ(arch->getStartStopSettings()->getStartGpiDelay(), 45);

    auto expert = applyText(GLOBAL::EXPERT,
                            R"({"expert":{"antenna_mode":1,"mixed_population":[{"mask":"3034","mask_bit_pointer":32,)"
                            R"("tx_power":2100.0,"antennas":[0]},{"mask":"E2","antennas":[1]}]}})");
    // Groups are matched by position. This list has one element with one key, so only the power of
    // the first group changes from 2100 to 2200. The antenna_mode key is not sent either, and
    // multi mode must stay on.
    applyText(GLOBAL::EXPERT, R"({"expert":{"mixed_population":[{"tx_power":2200.0}]}})", expert);
    auto mixed = expert->getMixedPopulationSettings();
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(expert->getEnableMultiMode());
    EXPECT_EQ(mixed->getMode1Mask(), "3034");
    EXPECT_EQ(mixed->getMode1MaskBitPointer(), 32);
    EXPECT_FLOAT_EQ(mixed->getMode1TxPower(), 2200.0f);
    // The antennas were sent as the list of positions [0] and are stored as one flag for each of
    // the four ports, so only the first flag is set.
    EXPECT_EQ(mixed->getMode1Antenna(), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(mixed->getMode2Mask(), "E2") << "a group the list lacks keeps its values";
}

TEST(RfidMapping, AnAbsentStopTriggerKeepsItsSettings) {
    for (int mode : {GLOBAL::EXPERT, GLOBAL::UHF_PORTAL_201}) {
        const std::string member = mode == GLOBAL::EXPERT ? "expert" : "portal201";
        auto settings =
            applyText(mode, R"({")" + member + R"(":{"stop_gpi":{"port":2,"active_edge":1,"debounce":10,"delay":20}}})");
        // The second section names stop_duration and no stop_gpi. An applier that took the missing
        // object for an empty trigger would set port, edge, debounce and delay back.
        applyText(mode, R"({")" + member + R"(":{"stop_duration":700}})", settings);
        auto ss = settings->getStartStopSettings();
        EXPECT_EQ(ss->getStopGpiPort(), 2);
        EXPECT_EQ(ss->getStopActiveEdge(), 1);
        EXPECT_EQ(ss->getStopGpiDebounce(), 10);
        EXPECT_EQ(ss->getStopGpiDelay(), 20);
    }
}

// ---- Channel indexes ----

TEST(RfidMapping, ChannelsAreWrittenAsTheirIndexes) {
    auto settings = rfidOf(GLOBAL::UHF_PORTAL);
    // Each entry is an index with its frequency. The builder writes the index alone, since the
    // frequency can be found again from the reader's table.
    settings->getReaderSettings()->setFrequencyChannel({{2, 866300}, {4, 867500}});
    EXPECT_EQ(makeRfidPortal(settings, 4)->portal->frequency_channel, (std::vector<int>{2, 4}));
    settings->getReaderSettings()->setFrequencyChannel({});
    EXPECT_TRUE(makeRfidPortal(settings, 4)->portal->frequency_channel.empty());
}

TEST(RfidMapping, IndexesAreTranslatedThroughTheFrequencyTable) {
    auto caps = test_support::readerCapabilities();
    std::vector<GLOBAL::FrequencyEntry> table;
    // The entry for index i has the frequency 902000 plus 500 times i, so index 3 gives 903500 and
    // index 5 gives 904500. Index 99 is not in the table and is dropped, and the second 3 adds
    // nothing.
    for (int i = 1; i <= 50; ++i) table.push_back({i, 902000 + 500 * i});
    caps->setFrequencyTable(table);
    // A set: in the table's order, each once.
    EXPECT_EQ(frequencyChannelsFromIndexes({5, 3, 99, 3}, caps),
              (std::vector<std::pair<int, int>>{{3, 903500}, {5, 904500}}));
    // With no table there is nothing to look an index up in, so the result is empty and no
    // frequency is made up.
    caps->setFrequencyTable({});
    EXPECT_TRUE(frequencyChannelsFromIndexes({1, 2}, caps).empty());
}

TEST(RfidMapping, AnEmptyChannelListEmptiesOnlyThePortals) {
    const std::pair<int, const char*> cases[] = {
        {GLOBAL::UHF_PORTAL, "portal"}, {GLOBAL::UHF_PORTAL_PLUS, "portalplus"}, {GLOBAL::UHF_ARCH, "arch"},
        {GLOBAL::ROF, "rof"},           {GLOBAL::TUNNEL2, "tunnel2"},           {GLOBAL::EXPERT, "expert"},
        {GLOBAL::TABLETOP, "tabletop"}, {GLOBAL::UHF_PORTAL_201, "portal201"},
    };
    for (const auto& [mode, member] : cases) {
        auto settings = rfidOf(mode);
        // Two channels are set first, because with an empty list from the start the check could
        // not tell clearing from leaving alone.
        settings->getReaderSettings()->setFrequencyChannel({{2, 866300}, {3, 866900}});
        applyText(mode, std::string(R"({")") + member + R"(":{"frequency_channel":[]}})", settings);
        // Only these two modes accept an empty list as a wish to have no channels; in the others
        // it changes nothing. UHF_PORTAL_201 belongs to the others in spite of its name.
        const bool portal = mode == GLOBAL::UHF_PORTAL || mode == GLOBAL::UHF_PORTAL_PLUS;
        EXPECT_EQ(settings->getReaderSettings()->getFrequencyChannel().empty(), portal) << member;
        // Without the key the channels stay, in every mode.
        settings->getReaderSettings()->setFrequencyChannel({{2, 866300}});
        applyText(mode, std::string(R"({")") + member + R"(":{}})", settings);
        EXPECT_EQ(settings->getReaderSettings()->getFrequencyChannel().size(), 1u) << member;
    }
}

// ---- ROF antennas ----

std::shared_ptr<INTERFACES::IAntennaSettings> rofAntenna(int port, bool main, bool sniff, float power) {
    auto a = std::make_shared<GLOBAL::RofAntennaSettings>();
    a->setAntennaPort(port);
    a->setMainAntenna(main);
    a->setSniffAntenna(sniff);
    a->setTxPowerAntenna(power);
    // The antenna is left disabled even when it is main or sniff, so the builder's port lists are
    // shown to follow the kind flags and not the enabled flag.
    a->setEnabledAntenna(false);
    return a;
}

TEST(RfidMapping, RofAntennasGoByKind) {
    auto settings = rfidOf(GLOBAL::ROF);
    // The fresh context may bring antennas of its own, which would add ports to the lists checked
    // below.
    settings->clearAntennas();
    settings->addAntenna(rofAntenna(1, true, false, 3000.0f));
    settings->addAntenna(rofAntenna(2, false, true, 2000.0f));
    settings->addAntenna(rofAntenna(3, true, false, 2500.0f));
    settings->addAntenna(rofAntenna(4, false, false, 1500.0f));
    auto rof = makeRfidRof(settings, 4)->rof;
    EXPECT_EQ(rof->main_antenna, (std::vector<int>{1, 3}));
    // The document has one power for all main ports. Ports 1 and 3 hold 3000 and 2500, and it is
    // port 3's value that is written; port 4 is neither main nor sniff and its 1500 appears
    // nowhere.
    EXPECT_DOUBLE_EQ(rof->main_tx_power, 2500.0);
    EXPECT_EQ(rof->sniff_antenna, (std::vector<int>{2}));
    EXPECT_DOUBLE_EQ(rof->sniff_tx_power, 2000.0);
    ASSERT_TRUE(rof->start_gpi && rof->stop_gpi);

    auto back = rfidOf(GLOBAL::ROF);
    auto section = std::make_shared<Rfid>();
    section->rof = rof;
    // Called directly because the section is already an object and needs no text. It was built in
    // code, so its lists and powers count as named and are applied.
    applyRfidRof(section, back, readerFor(GLOBAL::ROF));
    // In port order, as a start loads them; every port of the reader keeps an entry, one
    // neither main nor sniff switched off.
    const auto antennas = back->getAntennas();
    ASSERT_EQ(antennas.size(), 4u);
    const std::tuple<int, bool, bool> expected[] = {{1, true, false}, {2, false, true}, {3, true, false}, {4, false, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(antennas[i]->getAntennaPort(), std::get<0>(expected[i]));
        EXPECT_EQ(antennas[i]->getMainAntenna(), std::get<1>(expected[i]));
        EXPECT_EQ(antennas[i]->getSniffAntenna(), std::get<2>(expected[i]));
        // The enabled flag is derived from the kind: a port that is main or sniff is on, any other
        // is off. The section itself carries no such flag for its ports.
        EXPECT_EQ(antennas[i]->getEnabledAntenna(), std::get<1>(expected[i]) || std::get<2>(expected[i]));
    }
    // Port 1 had 3000 in the original settings and now has 2500, since the single main power is
    // given to all main ports. Different powers within one kind do not survive the way through the
    // document.
    EXPECT_FLOAT_EQ(antennas[0]->getTxPowerAntenna(), 2500.0f);
    EXPECT_FLOAT_EQ(antennas[1]->getTxPowerAntenna(), 2000.0f);

    // Empty lists that are named are an order, not an omission: all ports lose their kind and are
    // switched off, but the four entries remain.
    applyText(GLOBAL::ROF, R"({"rof":{"main_antenna":[],"sniff_antenna":[]}})", back);
    ASSERT_EQ(back->getAntennas().size(), 4u);
    for (const auto& antenna : back->getAntennas()) {
        EXPECT_FALSE(antenna->getMainAntenna() || antenna->getSniffAntenna() || antenna->getEnabledAntenna());
    }
}

TEST(RfidMapping, ANewRofPowerKeepsTheRofPorts) {
    auto settings = applyText(GLOBAL::ROF, R"({"rof":{"main_antenna":[1,3],"main_tx_power":2500.0,)"
                                           R"("sniff_antenna":[2],"sniff_tx_power":2000.0}})");
    // A power without its port list goes to the ports that already have the kind. Taking the
    // missing list for an empty one would switch ports 1 and 3 off.
    applyText(GLOBAL::ROF, R"({"rof":{"main_tx_power":2700.0}})", settings);
    auto rof = makeRfidRof(settings, 4)->rof;
    EXPECT_EQ(rof->main_antenna, (std::vector<int>{1, 3}));
    EXPECT_DOUBLE_EQ(rof->main_tx_power, 2700.0);
    EXPECT_EQ(rof->sniff_antenna, (std::vector<int>{2}));
    EXPECT_DOUBLE_EQ(rof->sniff_tx_power, 2000.0);
}

// ---- Per-port antenna lists and tag populations ----

std::shared_ptr<INTERFACES::IAntennaSettings> antenna(int port, bool enabled, float power, int sensitivity) {
    auto a = std::make_shared<GLOBAL::BasicAntennaSettings>();
    a->setAntennaPort(port);
    a->setEnabledAntenna(enabled);
    a->setTxPowerAntenna(power);
    a->setSensitivityAntenna(sensitivity);
    return a;
}

TEST(RfidMapping, TheAntennaListHasOneElementPerPort) {
    // Ports 1, 3 and 6 are given for a reader with four. The position in the list stands for the
    // port, so the gaps at 2 and 4 get an element with defaults, which keeps port 3 at index 2,
    // and port 6 is left out.
    const auto list = makeRfidAntennaList({antenna(1, true, 3000.0f, -10), antenna(3, false, 2500.0f, 0),
                                           antenna(6, true, 2000.0f, 0)},
                                          4);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->toJson(), R"({"enabled":true,"tx_power":3000.0,"sensitivity":-10})");
    EXPECT_EQ(list[1]->toJson(), R"({"enabled":false,"tx_power":0.0,"sensitivity":0})");
    EXPECT_EQ(list[2]->toJson(), R"({"enabled":false,"tx_power":2500.0,"sensitivity":0})");
    EXPECT_EQ(list[3]->toJson(), list[1]->toJson());
    // With a port count of 0 the list is empty even though an antenna was given.
    EXPECT_TRUE(makeRfidAntennaList({antenna(1, true, 3000.0f, 0)}, 0).empty());
}

TEST(RfidMapping, AReceivedAntennaListReplacesThePorts) {
    for (const auto& [mode, member] : {std::pair<int, std::string>{GLOBAL::EXPERT, "expert"},
                                       {GLOBAL::TABLETOP, "tabletop"},
                                       {GLOBAL::UHF_PORTAL_201, "portal201"}}) {
        auto settings = applyText(mode, R"({")" + member +
                                            R"(":{"antenna":[{"enabled":false},{"enabled":true,"tx_power":2600.0,)"
                                            R"("sensitivity":-60},{"enabled":true}]}})");
        const auto antennas = settings->getAntennas();
        ASSERT_EQ(antennas.size(), 3u) << member;
        // The list carries no port numbers, so the applier counts them from the position, starting
        // at 1.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(antennas[i]->getAntennaPort(), i + 1);
        EXPECT_FALSE(antennas[0]->getEnabledAntenna());
        EXPECT_TRUE(antennas[1]->getEnabledAntenna());
        EXPECT_FLOAT_EQ(antennas[1]->getTxPowerAntenna(), 2600.0f);
        EXPECT_EQ(antennas[1]->getSensitivityAntenna(), -60);

        // Unlike an empty channel list in these modes, an empty antenna list that is named takes
        // effect and removes all entries.
        applyText(mode, R"({")" + member + R"(":{"antenna":[]}})", settings);
        EXPECT_TRUE(settings->getAntennas().empty()) << member;
    }
}

TEST(RfidMapping, GroupAntennasArePositionsOfTheFlags) {
    auto caps = readerFor(GLOBAL::EXPERT);
    // Builds a group from its JSON text, so that antennas counts as named exactly as in a received
    // section.
    auto group = [](const std::string& antennas) {
        rapidjson::Document d;
        JsonModel::parse(d, R"({"antennas":)" + antennas + "}");
        return std::make_shared<Rfid_mixed_population>(Rfid_mixed_population::fromJson(d));
    };
    // Positions start at 0, while the ports in the antenna lists start at 1. [0,2] therefore sets
    // the first and third of the four flags.
    EXPECT_EQ(applyRfidMixedPopulation({group("[0,2]")}, caps)->getMode1Antenna(),
              (std::vector<bool>{true, false, true, false}));
    // Position 5 is beyond the four ports and is ignored, but the list was not empty, so it still
    // replaces the flags and all of them end up false. An empty list, checked below, keeps the
    // defaults instead.
    EXPECT_EQ(applyRfidMixedPopulation({group("[5]")}, caps)->getMode1Antenna(), std::vector<bool>(4, false));
    const auto defaults = GLOBAL::BasicMixedPopulationSettings().getMode1Antenna();
    EXPECT_EQ(applyRfidMixedPopulation({group("[]")}, caps)->getMode1Antenna(), defaults);
    // An empty list of groups still yields a settings object, and it has multi mode switched on.
    EXPECT_TRUE(applyRfidMixedPopulation({}, caps)->getEnableMultiMode());

    auto section = std::make_shared<GLOBAL::BasicMixedPopulationSettings>();
    section->setMode1Antenna({true, false, true});
    // The way back collects the positions of the true flags. Three flags are enough here; the
    // builder does not need one for each port.
    EXPECT_EQ(makeRfidMixedPopulation(section)[0]->antennas, (std::vector<int>{0, 2}));
    // Both groups of the section are written, although only the first was changed.
    EXPECT_EQ(makeRfidMixedPopulation(section).size(), 2u);
}

// A binary mask may be longer than a hexadecimal one: it is judged by the encoding it came with.
TEST(RfidMapping, ABinaryMaskIsJudgedByTheReceivedEncoding) {
    const std::string mask(126, '1');
    for (const auto& [mode, member] : {std::pair<int, std::string>{GLOBAL::EXPERT, "expert"},
                                       {GLOBAL::TABLETOP, "tabletop"}}) {
        // In the text mask stands before mask_encoding. The applier must not judge the mask by the
        // encoding the settings held before, or a mask of 126 binary digits could be refused as
        // too long for a hexadecimal one. Both groups are sent, since each has its own encoding.
        auto settings = applyText(mode, R"({")" + member + R"(":{"antenna_mode":1,"mixed_population":[)" +
                                            R"({"mask":")" + mask + R"(","mask_encoding":1},)" +
                                            R"({"mask":")" + mask + R"(","mask_encoding":1}]}})");
        auto mixed = settings->getMixedPopulationSettings();
        ASSERT_TRUE(mixed) << member;
        EXPECT_EQ(mixed->getMode1Encoding(), 1);
        EXPECT_EQ(mixed->getMode1Mask(), mask) << member;
        EXPECT_EQ(mixed->getMode2Mask(), mask) << member;
    }
    // A hexadecimal mask of that length is still refused.
    auto settings = applyText(GLOBAL::EXPERT, R"({"expert":{"antenna_mode":1,"mixed_population":[)"
                                              R"({"mask":")" + std::string(126, 'A') + R"(","mask_encoding":0}]}})");
    // Only the length is compared, so the test shows that the mask was not taken and leaves open
    // what stands there instead.
    EXPECT_NE(settings->getMixedPopulationSettings()->getMode1Mask().size(), 126u);
}

TEST(RfidMapping, AntennaModeZeroKeepsThePopulationsButSwitchesThemOff) {
    auto settings = applyText(GLOBAL::EXPERT, R"({"expert":{"antenna_mode":1,"mixed_population":[{"mask":"30"}]}})");
    // Keeps the pointer to the settings object so that the later comparison can tell the same
    // object from a new one with equal values.
    const auto section = settings->getMixedPopulationSettings();
    applyText(GLOBAL::EXPERT, R"({"expert":{"antenna_mode":0,"mixed_population":[{"mask":"E2"}],)"
                              R"("non_matching_mode_tx_power":2000}})", settings);
    EXPECT_EQ(settings->getMixedPopulationSettings(), section);
    EXPECT_FALSE(settings->getEnableMultiMode());
    // The mask E2 came together with antenna_mode 0 and is not applied. The earlier mask 30 stays,
    // ready for when the mode is switched on again.
    EXPECT_EQ(section->getMode1Mask(), "30");
    EXPECT_EQ(makeRfidExpert(settings, 4)->expert->antenna_mode, 0);
}

TEST(RfidMapping, NoMatchPowerIsWholeHundredths) {
    auto settings = applyText(GLOBAL::TABLETOP, R"({"tabletop":{"antenna_mode":1,"non_matching_mode_tx_power":2600}})");
    EXPECT_FLOAT_EQ(settings->getMixedPopulationSettings()->getNoMatchTxPower(), 2600.0f);
    // A power that is not whole is cut, not rounded: 2599.9 is written as 2599. The key is an
    // integer in the document, so the fraction cannot be carried.
    settings->getMixedPopulationSettings()->setNoMatchTxPower(2599.9f);
    auto tabletop = makeRfidTabletop(settings, 4)->tabletop;
    EXPECT_EQ(tabletop->non_matching_mode_tx_power, 2599);
    EXPECT_EQ(tabletop->antenna_mode, 1);
    EXPECT_EQ(tabletop->reader_mode, 0);
}

// Every mode's member, applied to a fresh context of the mode, gives back the same member.
TEST(RfidMapping, EachModesMemberSurvivesTheWayBack) {
    for (const auto& m : MAPPINGS) {
        auto settings = rfidOf(m.mode);
        // The text comes from one fresh context and is applied to another. A builder that wrote a
        // value its own applier refuses or changes would show up as a difference between the two
        // texts, as long as the two contexts start alike.
        const std::string text = builtText(m.mode, settings);
        auto fresh = rfidOf(m.mode);
        applyText(m.mode, text, fresh);
        EXPECT_EQ(builtText(m.mode, fresh), text) << "mode " << m.mode;
    }
}

}  // namespace
