/*
 * Checks the conversion between the device's settings sections and the JSON documents that a web
 * client or the cloud exchanges with it. A make function turns a section into a document, and the
 * matching apply function writes a received document into a section. The tests compare the two
 * directions by sending a built document through its text and building again from the result.
 * Documents that name only some keys must leave the other settings alone, and hidden secrets come
 * out as empty texts that must not overwrite the stored ones. The last tests apply unacceptable
 * input first and then ask the section's own check for the error, so refusal belongs to that later
 * step.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "settings/BasicComboSettings.h"
#include "settings/BasicDataFilterSettings.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/BasicGPOItem.h"
#include "settings/BasicGPOSettings.h"
#include "settings/BasicNetworkSettings.h"
#include "settings/BasicSystemSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/DualDataFilterSettings.h"
#include "settings/FTPOutputSettings.h"
#include "settings/NimbaraSystemSettings.h"
#include "web/PasswordDigest.h"
#include "web/json/SectionMapping.h"

namespace {

// A member as the web API or the cloud receives it: parsed from text, so it names only the
// keys that the text holds.
template <class S>
std::shared_ptr<S> received(const std::string& text) {
    // The text is parsed for real instead of filling the member by hand, because the apply
    // functions depend on which keys were named, and a hand-filled member would not carry that in
    // the same way.
    rapidjson::Document document;
    JsonModel::parse(document, text);
    return std::make_shared<S>(S::fromJson(document));
}

// A built member after the trip through its text, as a client sends back what it was given.
template <class S>
std::shared_ptr<S> sentBack(const std::shared_ptr<S>& built) {
    // Whatever toJson blanks or leaves out is lost here. A password therefore comes back as an
    // empty text, which is the case the apply functions have to treat as "keep".
    return received<S>(built->toJson());
}

// The antenna count decides how long a software mask's antenna flags become: with 4, the valid
// positions are 0 to 3.
std::shared_ptr<GLOBAL::ContextCapabilities> capabilities(int antennas, int gpos) {
    auto caps = std::make_shared<GLOBAL::ContextCapabilities>();
    caps->setMaxAntennas(antennas);
    caps->setNumGpos(gpos);
    return caps;
}

// ---- system --------------------------------------------------------------------------

std::shared_ptr<GLOBAL::BasicSystemSettings> customSystem() {
    // The tests below rely on these exact values: a setting that changes although the document did
    // not name it shows up as a difference from them.
    auto system = std::make_shared<GLOBAL::BasicSystemSettings>();
    system->setSerialBaudrate(3);
    system->setSystemNtpMode(1);
    system->setSystemLocalTimezone("Europe/Berlin");
    system->setNtpServer1("ntp1.example.org");
    system->setNtpServer2("ntp2.example.org");
    system->setEnableSyslog(true);
    system->setSyslogLevel(5);
    system->setSyslogAddress("10.0.0.9");
    system->setEnabledRawTcpSocket(true);
    system->setTcpPort(14200);
    system->setEnabledSerialPort(true);
    system->setPower(2);
    // The cloud settings are a separate object that has to be attached to the section. The token
    // is a distinctive text so that a search through the whole document can find a leak.
    auto cloud = std::make_shared<GLOBAL::NimbaraSystemSettings>();
    cloud->setEnableNimbara(true);
    cloud->setTokenNimbara("cloud-secret");
    system->setNimbaraSettings(cloud);
    return system;
}

// Secrets are checked twice: the members meant for them must be empty, and the complete text must
// not contain them under any other key either.
TEST(SystemMapping, BuiltDocumentHidesEverySecretAndHasItsNestedObjects) {
    auto system = customSystem();
    const auto doc = makeSystem(nullptr, system);
    EXPECT_EQ(doc->password, "");
    ASSERT_TRUE(doc->zelvan && doc->syslog && doc->tcpip);
    EXPECT_TRUE(doc->zelvan->enable);
    EXPECT_EQ(doc->zelvan->token, "");
    EXPECT_EQ(doc->tcpip->port, 14200);
    EXPECT_EQ(doc->tcpip->keep_alive_period, 0);
    EXPECT_EQ(doc->toJson().find("cloud-secret"), std::string::npos);
    // Searching for an empty text would succeed at position 0, so this line also requires that a
    // new section already holds a non-empty login password.
    EXPECT_EQ(doc->toJson().find(system->getLoginPassword()), std::string::npos);
    // Date and time are checked by length only, 10 and 8 characters, as their content is not fixed
    // by the fixture.
    EXPECT_EQ(doc->system_date.size(), 10u);
    EXPECT_EQ(doc->system_time.size(), 8u);

    // Without cloud settings the member is still there, switched off.
    const auto plain = makeSystem(nullptr, std::make_shared<GLOBAL::BasicSystemSettings>());
    ASSERT_TRUE(plain->zelvan);
    EXPECT_FALSE(plain->zelvan->enable);
}

TEST(SystemMapping, FullDocumentSetsEverySettingOfAFreshSection) {
    auto source = customSystem();
    auto target = std::make_shared<GLOBAL::BasicSystemSettings>();
    // The target gets a cloud object of its own, so that the enable flag can be compared as well.
    // The token is outside this comparison, since both documents show it as empty.
    target->setNimbaraSettings(std::make_shared<GLOBAL::NimbaraSystemSettings>());
    applySystem(sentBack(makeSystem(nullptr, source)), target);
    auto a = makeSystem(nullptr, source);
    auto b = makeSystem(nullptr, target);
    // Date and time are copied across so that two documents built one after the other cannot
    // differ in them. The remaining members must then match as text.
    b->system_date = a->system_date;
    b->system_time = a->system_time;
    EXPECT_EQ(b->toJson(), a->toJson());
}

TEST(SystemMapping, PartialDocumentChangesOnlyWhatItNames) {
    auto system = customSystem();
    const std::string before = makeSystem(nullptr, system)->toJson();
    applySystem(received<System>(R"({"power":1})"), system);
    EXPECT_EQ(system->getPower(), 1);
    // Putting back the one value that the document changed, from 1 to 2, makes the new text
    // comparable with the one taken before.
    system->setPower(2);
    auto after = makeSystem(nullptr, system);
    // Only the first 40 characters are compared as text; settings beyond that are covered by the
    // getters that follow.
    EXPECT_EQ(after->toJson().substr(0, 40), before.substr(0, 40));
    EXPECT_EQ(system->getSerialBaudrate(), 3);
    EXPECT_EQ(system->getNtpServer1(), "ntp1.example.org");
    EXPECT_EQ(system->getNtpServer2(), "ntp2.example.org");
    EXPECT_TRUE(system->getEnableSyslog());
    EXPECT_EQ(system->getSyslogAddress(), "10.0.0.9");
    EXPECT_EQ(system->getTcpPort(), 14200);
    EXPECT_TRUE(system->getNimbaraSettings()->getEnableNimbara());

    // A nested object that names one key keeps its sibling.
    applySystem(received<System>(R"({"syslog":{"logging_level":7}})"), system);
    // The level moves from 5 to 7 while the address stays, so a nested object is merged key by key
    // and does not replace the stored group.
    EXPECT_EQ(system->getSyslogLevel(), 7);
    EXPECT_EQ(system->getSyslogAddress(), "10.0.0.9");
}

TEST(SystemMapping, PasswordIsStoredAsItsDigestAndAnEmptyOneKeepsTheStoredDigest) {
    auto system = customSystem();
    // The getter returns the stored form of the password, so this value can be compared directly
    // after the empty password has been applied.
    const std::string factory = system->getLoginPassword();
    applySystem(received<System>(R"({"password":""})"), system);
    EXPECT_EQ(system->getLoginPassword(), factory);
    applySystem(received<System>(R"({"password":"n3w-pass"})"), system);
    EXPECT_EQ(system->getLoginPassword(), WEB_Subsystem::passwordDigest("n3w-pass"));
    // Without this line the test would still pass if the digest function handed back its input
    // unchanged.
    EXPECT_NE(system->getLoginPassword(), "n3w-pass");
}

// The flag and the token are handled independently. The first document switches the cloud off and
// keeps the token; the second names only the token, so the flag must still be off from the first
// step.
TEST(SystemMapping, CloudTokenIsKeptForAnEmptyValueAndReplacedByAnotherOne) {
    auto system = customSystem();
    applySystem(received<System>(R"({"zelvan":{"enable":false,"token":""}})"), system);
    EXPECT_FALSE(system->getNimbaraSettings()->getEnableNimbara());
    EXPECT_EQ(system->getNimbaraSettings()->getTokenNimbara(), "cloud-secret");
    applySystem(received<System>(R"({"zelvan":{"token":"other"}})"), system);
    EXPECT_EQ(system->getNimbaraSettings()->getTokenNimbara(), "other");
    EXPECT_FALSE(system->getNimbaraSettings()->getEnableNimbara());
}

// An empty time zone counts as "not given", the same rule as for the secrets, although the time
// zone is not hidden in the built document.
TEST(SystemMapping, EmptyTimeZoneKeepsTheStoredOne) {
    auto system = customSystem();
    applySystem(received<System>(R"({"local_timezone":""})"), system);
    EXPECT_EQ(system->getSystemLocalTimezone(), "Europe/Berlin");
}

// ---- network -------------------------------------------------------------------------

TEST(NetworkMapping, RoundTripPartialDocumentAndRecord) {
    auto network = std::make_shared<GLOBAL::BasicNetworkSettings>();
    network->setNetworkAddressMode(0);
    network->setNetworkIp("192.168.1.20");
    network->setNetworkNetmask("255.255.255.0");
    network->setNetworkGateway("192.168.1.1");
    network->setNetworkHostname("dock-7");
    network->setNetworkStaticDns1("192.168.1.2");
    network->setNetworkStaticDns2("192.168.1.3");
    // Starting from a new section shows that the values arrive through the document; both sections
    // must then build the same text.
    auto fresh = std::make_shared<GLOBAL::BasicNetworkSettings>();
    applyNetwork(sentBack(makeNetwork(network)), fresh);
    EXPECT_EQ(makeNetwork(fresh)->toJson(), makeNetwork(network)->toJson());

    applyNetwork(received<Network>(R"({"ip_address":"192.168.1.21"})"), network);
    EXPECT_EQ(network->getNetworkIp(), "192.168.1.21");
    EXPECT_EQ(network->getNetworkHostname(), "dock-7");
    EXPECT_EQ(network->getNetworkGateway(), "192.168.1.1");

    // The live record has its own conversion, apart from the stored settings. The hardware address
    // is left unset here and must appear as an empty text.
    GLOBAL::ResponseNetwork record;
    record.setHostname("live");
    record.setIpAddress("10.1.2.3");
    record.setDynamic(true);
    auto shown = responseNetworkToNetwork(record);
    EXPECT_EQ(shown->hostname, "live");
    EXPECT_EQ(shown->ip_address, "10.1.2.3");
    EXPECT_EQ(shown->mac_address, "");
    // The record's flag becomes a number: true gives address mode 1 and false gives 0, the same
    // numbering that the stored setting uses.
    EXPECT_EQ(shown->address_mode, 1);
    record.setDynamic(false);
    EXPECT_EQ(responseNetworkToNetwork(record)->address_mode, 0);
}

// ---- combo ---------------------------------------------------------------------------

TEST(ComboMapping, RoundTripEmptyPrefixAndMissingSection) {
    auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
    combo->setComboPrefix("AB");
    combo->setComboPrefixFormat(1);
    combo->setComboCodesTimeout(300);
    combo->setComboGothrough(true);
    combo->setComboMode(1);
    combo->setComboStopUhf(true);
    auto fresh = std::make_shared<GLOBAL::BasicComboSettings>();
    applyCombo(sentBack(makeCombo(combo)), fresh);
    EXPECT_EQ(makeCombo(fresh)->toJson(), makeCombo(combo)->toJson());

    // The two keys follow different rules: an empty prefix keeps "AB", while mode 0 is a real
    // value and replaces 1. A test for "zero or empty" in the mapping would wrongly skip the mode.
    applyCombo(received<Combo>(R"({"prefix":"","mode":0})"), combo);
    EXPECT_EQ(combo->getComboPrefix(), "AB");
    EXPECT_EQ(combo->getComboMode(), 0);
    EXPECT_EQ(combo->getComboCodesTimeout(), 300);
    EXPECT_TRUE(combo->getComboStopUhf());

    // With no section to write to, the call has to return null without touching the received
    // member.
    EXPECT_EQ(applyCombo(received<Combo>(R"({"mode":1})"), nullptr), nullptr);
}

// ---- data output ---------------------------------------------------------------------

std::shared_ptr<GLOBAL::BasicDataOutputSettings> outputWithFtp() {
    auto output = std::make_shared<GLOBAL::BasicDataOutputSettings>();
    output->setReaderName("Dock 7");
    // The line format is stored as text with its elements written one after another: "013" stands
    // for the elements 0, 1 and 3.
    output->setOutputStringFormat("013");
    // The separator is stored as a number and shown as a character. The tests below pin 0 to "|",
    // 1 to ";", 2 to "." and 7 to the empty text.
    output->setSeparator(2);
    output->setPrefix("<");
    output->setSuffix(">");
    output->setEnableHttpPost(true);
    output->setHttpPostUrl("https://collector.example.org/tags");
    output->setHttpPostUsername("poster");
    output->setHttpPostPassword("post-secret");
    output->setEnableKeyboardWedge(true);
    auto ftp = std::make_shared<GLOBAL::FTPOutputSettings>();
    ftp->setFtpEnabled(true);
    ftp->setFtpServeraddress("ftp.example.org");
    ftp->setFtpUsername("uploader");
    ftp->setFtpPassword("ftp-secret");
    ftp->setFtpFilename("tags.csv");
    output->setAdvancedOutputSettings(ftp);
    return output;
}

TEST(DataOutputMapping, BuiltDocumentConvertsTheLineFormatAndHidesPasswords) {
    auto output = outputWithFtp();
    const auto doc = makeDataOutput(output);
    ASSERT_TRUE(doc->format && doc->http_post && doc->websocket && doc->keyboard_wedge && doc->ftp);
    EXPECT_EQ(doc->format->output_string_format, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(doc->format->separator, ".");
    // Two flags share this name. The section's keyboard wedge setting feeds the one in the nested
    // object, while the outer one stays false, so they must not be merged.
    EXPECT_FALSE(doc->keyboard_wedge_enable);
    EXPECT_TRUE(doc->keyboard_wedge->keyboard_wedge_enable);
    EXPECT_TRUE(doc->ftp_enabled);
    EXPECT_EQ(doc->ftp->host, "ftp.example.org");
    EXPECT_EQ(doc->ftp->password, "");
    EXPECT_EQ(doc->http_post->ba_password, "");
    const std::string text = doc->toJson();
    EXPECT_EQ(text.find("ftp-secret"), std::string::npos);
    EXPECT_EQ(text.find("post-secret"), std::string::npos);

    // Without FTP settings the nested object is absent altogether. This differs from the system
    // document, where the cloud object is present but switched off.
    const auto none = makeDataOutput(std::make_shared<GLOBAL::BasicDataOutputSettings>());
    EXPECT_FALSE(none->ftp_enabled);
    EXPECT_FALSE(none->ftp);
}

TEST(DataOutputMapping, FullDocumentSetsEverythingAndEmptySecretsKeepTheStoredOnes) {
    auto source = outputWithFtp();
    // The target starts with the same secrets but four different settings, so equal documents at
    // the end prove that those four were overwritten.
    auto target = outputWithFtp();
    target->setReaderName("other");
    target->setOutputStringFormat("2");
    target->setSeparator(0);
    target->getAdvancedOutputSettings()->setFtpServeraddress("old.example.org");
    applyDataOutput(sentBack(makeDataOutput(source)), target);
    EXPECT_EQ(makeDataOutput(target)->toJson(), makeDataOutput(source)->toJson());
    // The documents show both passwords as empty, so their equality says nothing about the stored
    // ones. They have to be read from the section itself.
    EXPECT_EQ(target->getHttpPostPassword(), "post-secret");
    EXPECT_EQ(target->getAdvancedOutputSettings()->getFtpPassword(), "ftp-secret");

    // Non-empty passwords do replace the stored ones, and the user names beside them, which are
    // not named, stay.
    applyDataOutput(received<Data_output>(R"({"http_post":{"ba_password":"p2"},"ftp":{"password":"f2"}})"), target);
    EXPECT_EQ(target->getHttpPostPassword(), "p2");
    EXPECT_EQ(target->getAdvancedOutputSettings()->getFtpPassword(), "f2");
    EXPECT_EQ(target->getHttpPostUsername(), "poster");
    EXPECT_EQ(target->getAdvancedOutputSettings()->getFtpUsername(), "uploader");
}

TEST(DataOutputMapping, MemberWithoutFtpKeepsEveryFtpSetting) {
    auto output = outputWithFtp();
    applyDataOutput(received<Data_output>(R"({"ftp_enabled":false,"websocket_enable":true})"), output);
    auto ftp = output->getAdvancedOutputSettings();
    // The switch sits outside the nested object in the document but belongs to the FTP settings in
    // the section. It must be applied even when the nested object is missing.
    EXPECT_FALSE(ftp->getFtpEnabled());
    EXPECT_EQ(ftp->getFtpServeraddress(), "ftp.example.org");
    EXPECT_EQ(ftp->getFtpUsername(), "uploader");
    EXPECT_EQ(ftp->getFtpPassword(), "ftp-secret");
    EXPECT_EQ(ftp->getFtpFilename(), "tags.csv");
    EXPECT_TRUE(output->getWebSocketEnabled());

    // A section without FTP output settings gets none.
    auto bare = std::make_shared<GLOBAL::BasicDataOutputSettings>();
    applyDataOutput(received<Data_output>(R"({"ftp_enabled":true,"ftp":{"host":"x"}})"), bare);
    // Applying a document never creates the FTP settings here: both the switch and the host are
    // ignored when the section has nowhere to keep them.
    EXPECT_FALSE(bare->getAdvancedOutputSettings());
}

TEST(DataOutputMapping, FormatWithoutSeparatorKeepsItAndKeepsTheKeysBesideIt) {
    auto output = outputWithFtp();
    applyDataOutput(received<Data_output>(R"({"format":{"epc_length":96}})"), output);
    // A missing separator must not be read as an empty one. The empty text would turn the stored 2
    // into 7.
    EXPECT_EQ(output->getSeparator(), 2);
    EXPECT_EQ(output->getOutputStringFormat(), "013");
    EXPECT_EQ(output->getPrefix(), "<");
    EXPECT_EQ(output->getEpcLength(), 96);
    EXPECT_EQ(output->getReaderName(), "Dock 7");
}

// The keys beside "format" do not depend on it: each is applied alone, and the line
// format stays as it was.
TEST(DataOutputMapping, KeysBesideFormatApplyWithoutIt) {
    using Settings = INTERFACES::IDataOutputSettings;
    // Each row pairs a document naming a single key with a test for its effect. A new row needs a
    // value that differs from what the fixture holds.
    const struct {
        const char* document;
        std::function<bool(const Settings&)> applied;
    } cases[] = {
        {R"({"reader_name":"Gate 2"})", [](const Settings& s) { return s.getReaderName() == "Gate 2"; }},
        {R"({"welcome_message":true})", [](const Settings& s) { return s.getTcpWelcomeMessage(); }},
        {R"({"delay_between_tag_codes":25})", [](const Settings& s) { return s.getDelayBetweenTagCodes() == 25; }},
        {R"({"delay_first_tag":false})", [](const Settings& s) { return !s.getDelayFirstTag(); }},
        {R"({"keepalive":45})", [](const Settings& s) { return s.getKeepAlivePeriod() == 45; }},
        {R"({"keepalive_ack":true})", [](const Settings& s) { return s.getKeepAliveAck(); }},
        {R"({"gpi_status_messages":true})", [](const Settings& s) { return s.getEnableGpiStatusMessage(); }},
        {R"({"reading_activity_messages":true})",
         [](const Settings& s) { return s.getEnableReadingActivityMessage(); }},
        {R"({"tcpip_epc_print_enable":false})", [](const Settings& s) { return !s.getEnableRawTcpEpcPrint(); }},
        {R"({"serial_epc_print_enable":true})", [](const Settings& s) { return s.getEnableSerialEpcPrint(); }},
        {R"({"http_post_enable":false})", [](const Settings& s) { return !s.getEnableHttpPost(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // A new section for each row keeps the effect of one key from hiding a failure in the
        // next.
        auto output = outputWithFtp();
        const std::string formatBefore = output->getOutputStringFormat();
        const int epcLengthBefore = output->getEpcLength();
        // If the fixture already had the wanted value, the later expectation would pass without
        // anything being applied. A failure here ends the whole test, so the remaining rows do not
        // run.
        ASSERT_FALSE(c.applied(*output)) << "the case must change the stored value";
        applyDataOutput(received<Data_output>(c.document), output);
        EXPECT_TRUE(c.applied(*output));
        EXPECT_EQ(output->getOutputStringFormat(), formatBefore);
        EXPECT_EQ(output->getEpcLength(), epcLengthBefore);
    }
}

TEST(DataOutputMapping, LineFormatConversions) {
    struct Case {
        const char* format;
        const char* expectedText;
        int expectedSeparator;
    };
    // In the second row the two keys part ways: the empty list leaves "013" in place, but the
    // empty separator is still accepted and becomes 7. In the third row the single element 12 is
    // written as "12".
    const Case cases[] = {
        {R"({"format":{"output_string_format":[0,1,3],"separator":";"}})", "013", 1},
        // The setter keeps a line that would print nothing.
        {R"({"format":{"output_string_format":[],"separator":""}})", "013", 7},
        {R"({"format":{"output_string_format":[12],"separator":"|"}})", "12", 0},
    };
    for (const Case& c : cases) {
        auto output = outputWithFtp();
        applyDataOutput(received<Data_output>(c.format), output);
        EXPECT_EQ(output->getOutputStringFormat(), c.expectedText) << c.format;
        EXPECT_EQ(output->getSeparator(), c.expectedSeparator) << c.format;
    }
}

// ---- data filtering ------------------------------------------------------------------

TEST(DataFilteringMapping, SoftwareMasksAntennaPositionsAndPlaceholder) {
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
    filter->clearSwCodemasks();
    const auto empty = makeDataFiltering(filter);
    // An empty mask list is shown as one switched-off placeholder with mode 1, so a client always
    // has an element to edit.
    ASSERT_EQ(empty->sw.size(), 1u);
    EXPECT_FALSE(empty->sw[0]->enable);
    EXPECT_EQ(empty->sw[0]->mode, 1);
    EXPECT_EQ(empty->gen2.size(), 2u);
    applyDataFiltering(sentBack(empty), filter, capabilities(4, 0));
    ASSERT_EQ(filter->getSwCodemasks().size(), 1u);
    // Sending the placeholder back turns it into a stored mask. Its flags are sized by the reader,
    // four antennas giving four flags, and none is set.
    EXPECT_EQ(filter->getSwCodemasks()[0].antennas, (std::vector<bool>{false, false, false, false}));

    GLOBAL::SwCodemask mask;
    mask.enable = true;
    mask.mask = "E200";
    mask.antennas = {false, true, false, true};
    filter->clearSwCodemasks();
    filter->addSwCodemask(mask);
    // The document lists positions counted from 0 instead of flags: the set flags at index 1 and 3
    // become {1, 3}.
    EXPECT_EQ(makeDataFiltering(filter)->sw[0]->antenna, (std::vector<int>{1, 3}));

    applyDataFiltering(received<Data_filtering>(R"({"sw":[{"enable":true,"codemask":"AB","mode":0,"antenna":[1,7,-1]}]})"),
                       filter, capabilities(4, 0));
    ASSERT_EQ(filter->getSwCodemasks().size(), 1u);
    // Of the positions 1, 7 and -1 only 1 lies within 0 to 3. The others are dropped without
    // growing the flags or writing outside them, and the received list replaces the earlier "E200"
    // mask.
    EXPECT_EQ(filter->getSwCodemasks()[0].antennas, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(filter->getSwCodemasks()[0].mask, "AB");
}

TEST(DataFilteringMapping, PartialDocumentKeepsMasksAndPeakFilterNeedsTheDualSection) {
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
    filter->setGen2Codemask1("E2");
    filter->setEnableGen2Codemask1(true);
    filter->setLockCodeMode(1);
    GLOBAL::SwCodemask mask;
    mask.mask = "AA";
    filter->clearSwCodemasks();
    filter->addSwCodemask(mask);
    // The document names neither mask list, so both must survive. The peak filter key is included
    // although this kind of section cannot store it.
    applyDataFiltering(received<Data_filtering>(R"({"n_reading_windows":3,"enable_peak_filter":true})"), filter,
                       capabilities(4, 0));
    EXPECT_EQ(filter->getNumberOfReadingWindows(), 3);
    EXPECT_EQ(filter->getLockCodeMode(), 1);
    EXPECT_EQ(filter->getGen2Codemask1(), "E2");
    ASSERT_EQ(filter->getSwCodemasks().size(), 1u);
    EXPECT_EQ(filter->getSwCodemasks()[0].mask, "AA");
    // The request to switch on the peak filter has no effect on a basic section, and the built
    // document reports it as off.
    EXPECT_FALSE(makeDataFiltering(filter)->enable_peak_filter);

    // The dual section is wrapped around a basic one and has room for the peak filter, so the same
    // key now takes effect.
    auto dual = std::make_shared<GLOBAL::DualDataFilterSettings>(std::make_shared<GLOBAL::BasicDataFilterSettings>());
    applyDataFiltering(received<Data_filtering>(R"({"enable_peak_filter":true})"), dual, capabilities(4, 0));
    EXPECT_TRUE(makeDataFiltering(dual)->enable_peak_filter);
}

TEST(DataFilteringMapping, ExtraGen2ElementsAreIgnored) {
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
    applyDataFiltering(received<Data_filtering>(
                           R"({"gen2":[{"codemask":"A1","enable":true},{"codemask":"B2"},{"codemask":"C3"}]})"),
                       filter, capabilities(4, 0));
    EXPECT_EQ(filter->getGen2Codemask1(), "A1");
    EXPECT_TRUE(filter->getEnableGen2Codemask1());
    EXPECT_EQ(filter->getGen2Codemask2(), "B2");
    // The section has two Gen2 entries and keeps that size: the third element, "C3", has no entry
    // to go to.
    ASSERT_EQ(filter->getGen2Codemasks().size(), 2u);
}

// ---- GPO -----------------------------------------------------------------------------

TEST(GpoMapping, OneElementPerPortAndItemsRebuiltFromTheList) {
    auto gpo = std::make_shared<GLOBAL::BasicGPOSettings>();
    // Ports count from 1 while the list counts from 0, so the item for port 1 appears at index 0
    // and the one for port 3 at index 2.
    auto first = std::make_shared<GLOBAL::BasicGPOItem>(1);
    first->setActiveLevel(true);
    first->setPulseWidth(200);
    first->addAntennaSelector({1, 2});
    auto third = std::make_shared<GLOBAL::BasicGPOItem>(3);
    third->setMode(2);
    gpo->setGPOItems({first, third});
    // The ports up to the last with an item; one between without an item shows a new
    // item's values, which is what sending it back makes of it.
    const auto list = makeGpoList(gpo, capabilities(4, 4));
    // The reader has four ports, but the list ends at port 3, the highest one with an item.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->active_level, 1);
    EXPECT_EQ(list[0]->pulse_width, 200);
    EXPECT_EQ(list[0]->antennas, (std::vector<int>{1, 2}));
    EXPECT_EQ(list[1]->toJson(), R"({"mode":0,"active_level":0,"pulse_width":50,"antennas":[]})");
    EXPECT_EQ(list[2]->mode, 2);

    auto a = std::make_shared<Gpo>();
    // Any such non-zero level must be stored as true; 5 is used to show that the number is not
    // limited to 0 and 1.
    a->active_level = 5;
    a->pulse_width = 20;
    auto b = std::make_shared<Gpo>();
    b->mode = 1;
    b->pulse_width = 300;
    // Position decides the port, and the received list replaces the items: a goes to port 1, b to
    // port 2, and the item at port 3 disappears because the list has only two elements.
    applyGpoList({a, b}, gpo);
    const auto items = gpo->getGPOItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->getPort(), 1);
    EXPECT_TRUE(items[0]->getActiveLevel());
    // 20 is no pulse width: the item at the port keeps its own.
    EXPECT_EQ(items[0]->getPulseWidth(), 200);
    EXPECT_EQ(items[1]->getPort(), 2);
    // Port 2 had no item before, so a new one is made for it, and the valid width of 300 is taken
    // from the document.
    EXPECT_EQ(items[1]->getPulseWidth(), 300);

    // An empty list is an instruction to remove the items, not a sign that nothing was sent.
    applyGpoList({}, gpo);
    EXPECT_TRUE(gpo->getGPOItems().empty());
}

}  // namespace

// ---- texts and filters from the network, judged by the section checks ----------------

namespace {

// The limit of one select filter matters to the Gen2 test at the end, where a second filter
// exceeds what the reader can run.
std::shared_ptr<GLOBAL::ContextCapabilities> readerCapabilities() {
    auto caps = capabilities(4, 4);
    caps->setMaxSelectFiltersPerQuery(1);
    return caps;
}

// A null error means that the section passed. Giving that case a text of its own lets accepted and
// refused sections be compared in the same way, with a readable failure.
std::string message(const std::shared_ptr<GLOBAL::ResponseError>& error) {
    return error ? error->getText() : std::string("(accepted)");
}

}  // namespace

TEST(ReceivedTextChecks, ControlCharactersAndOverlongTextsAreRefusedWithTheSectionsError) {
    const std::string huge(5000, 'x');
    struct Case {
        // The document is an owned string because one row is put together at run time from the
        // 5000-character text.
        std::string json;
        const char* expected;
    };
    const Case outputCases[] = {
        {R"({"format":{},"reader_name":"Dock\r\nHELLO"})", "Reader name format error"},
        {R"({"format":{},"reader_name":")" + huge + R"("})", "Reader name length error (at most 128 characters)"},
        {R"({"format":{"prefix_suffix_mode":0,"prefix":"a\u0007"}})", "Prefix format error"},
        {R"({"format":{"prefix_suffix_mode":0,"suffix":"b\n"}})", "Suffix format error"},
        {R"({"http_post":{"url":"http://a/\r\nX-Evil: 1"}})", "HTTP post url format error"},
        {R"({"websocket_enable":true,"websocket":{"url":"ws://a/\n"}})", "Websocket client url error"},
        {R"({"ftp":{"host":"ftp.example.org\r\nUSER x"}})", "FTP server address error"},
        {R"({"format":{},"reader_name":"Dock 7 \u00e9"})", "(accepted)"},
    };
    for (const Case& c : outputCases) {
        auto output = outputWithFtp();
        // The unchanged fixture has to pass first; otherwise the error found below might not come
        // from the applied document.
        ASSERT_EQ(message(output->check(readerCapabilities())), "(accepted)");
        applyDataOutput(received<Data_output>(c.json), output);
        // The apply call itself reports nothing in this test. The unsuitable text reaches the
        // section, and only the check that follows names the error, so the order of the two calls
        // matters.
        EXPECT_EQ(message(output->check(readerCapabilities())), c.expected) << c.json;
    }

    auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
    applyCombo(received<Combo>(R"({"prefix":"A\tB"})"), combo);
    EXPECT_EQ(message(combo->check(readerCapabilities())), "Combo Prefix format error");

    auto system = customSystem();
    ASSERT_EQ(message(system->check(readerCapabilities())), "(accepted)");
    // The model text is set directly on the section, so this part tests the check alone, without
    // the mapping. The overlong text then replaces it and must give the length error, not the
    // format one.
    system->setInformationModel("R-200\r\n");
    EXPECT_EQ(message(system->check(readerCapabilities())), "System information format error");
    system->setInformationModel(huge);
    EXPECT_EQ(message(system->check(readerCapabilities())), "System information length error (at most 128 characters)");
}

TEST(ReceivedGen2Checks, FilterTheReaderCannotRunIsRefusedNotDropped) {
    // A reader with one select filter: its section holds one Gen2 entry.
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
    // A new section comes with two Gen2 entries, so the list is cleared and refilled with one to
    // match a reader that supports a single select filter.
    filter->clearGen2Codemasks();
    filter->addGen2Codemask(GLOBAL::Gen2Codemask{});

    // What the reader itself sends out comes back unchanged and passes.
    applyDataFiltering(sentBack(makeDataFiltering(filter)), filter, readerCapabilities());
    EXPECT_EQ(filter->getGen2Codemasks().size(), 1u);
    EXPECT_EQ(message(filter->check(readerCapabilities())), "(accepted)");

    applyDataFiltering(received<Data_filtering>(R"({"gen2":[{},{"codemask":"E2","enable":true}]})"), filter,
                       readerCapabilities());
    // The second element is switched on and carries a mask, unlike the surplus element ignored
    // earlier. Dropping it quietly would leave the client believing that its filter is active, so
    // the section has to fail its check.
    EXPECT_EQ(message(filter->check(readerCapabilities())), "Gen2 codemask error");
}
