/*
 * Saves and loads configuration files through DefaultSettingsService, with SectionsContext as the
 * object that is written and filled. On saving, the text comes from the toXML of the context and
 * its sections, and the service puts it on disk indented; on loading, the parsed document goes
 * through the context to each section. A section or value that the file does not supply leaves the
 * context as it was. Each test works in its own TempDir, and most load into a second, new context,
 * so that what is found there must have come from the file.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <memory>
#include <string>

#include "core/SettingsException.h"
#include "modes/DefaultSettingsService.h"
#include "modes/IContext.h"
#include "settings/BasicComboSettings.h"
#include "settings/BasicNetworkSettings.h"
#include "settings/BasicSystemSettings.h"
#include "settings/NimbaraSystemSettings.h"
#include "tests/settings/TestFiles.h"
#include "tests/support/LogRecorder.h"

namespace {

using settings_test::readAll;
using settings_test::TempDir;

// A context holding the sections of this library (combo, system with its cloud part,
// network), framed like every context's document.
class SectionsContext : public INTERFACES::IContext {
public:
    // With false the combo settings stay unset, which lets a test save a file that has no such
    // section. That is why load and toXML test the pointers before using them.
    explicit SectionsContext(bool withCombo = true) {
        if (withCombo) setComboSettings(std::make_shared<GLOBAL::BasicComboSettings>());
        auto system = std::make_shared<GLOBAL::BasicSystemSettings>();
        // The cloud part is a separate object that has to be attached; its two elements are then
        // written inside SystemSettings, after power.
        system->setNimbaraSettings(std::make_shared<GLOBAL::NimbaraSystemSettings>());
        setSystemSettings(system);
        setNetworkSettings(std::make_shared<GLOBAL::BasicNetworkSettings>());
    }
    // Gives no copy, so whoever receives this context has to work on the object itself.
    std::shared_ptr<INTERFACES::IContext> clone() const override { return nullptr; }
    // Written to current_operation_mode and therefore the value readOperationMode finds in a saved
    // file.
    int getOperationMode() const override { return 1; }
    // Network settings are held by the context but passed over here and in toXML, which is what
    // keeps them out of the file.
    int load(const tinyxml2::XMLDocument* doc) override {
        if (auto combo = getComboSettings()) combo->load(doc);
        if (auto system = getSystemSettings()) system->load(doc);
        return 0;
    }
    std::string toXML() override {
        // The mode stands directly under the root, ahead of the sections; kDefaultFile depends on
        // this order.
        std::string xml = xmlHeader + xmlRootOpen + xmlModeOpen + std::to_string(getOperationMode()) + xmlModeClose;
        if (auto combo = getComboSettings()) xml += combo->toXML();
        if (auto system = getSystemSettings()) xml += system->toXML();
        return xml + xmlRootClose;
    }
};

// Nearly all values differ from the defaults, so a field lost on the way shows up: the port is
// 15000 instead of 14150, the syslog level 6 instead of 3. A new field in either section should
// get such a value here too.
void fill(SectionsContext& context) {
    auto combo = context.getComboSettings();
    combo->setComboMode(2);
    combo->setComboGothrough(true);
    combo->setCollisionPolicy(3);
    combo->setComboCodesTimeout(250);
    combo->setComboLengthFilter(24);
    combo->setComboStopUhf(true);
    // Mixes the characters that need care in XML; the round-trip test looks for this prefix in its
    // escaped form.
    combo->setComboPrefix("P&<'\"x>");
    combo->setComboPrefixFormat(0);
    combo->setComboDiscardOutsideWindow(true);

    auto system = context.getSystemSettings();
    system->setSystemNtpMode(1);
    system->setSystemLocalTimezone("America/Sao_Paulo");
    system->setNtpServer1("0.pool.ntp.org");
    system->setNtpServer2("");
    system->setEnabledRawTcpSocket(false);
    system->setTcpPort(15000);
    system->setEnabledSerialPort(false);
    system->setSerialBaudrate(1);
    system->setEnableSyslog(false);
    system->setSyslogLevel(6);
    system->setSyslogAddress("10.1.2.3");
    system->setInformationModel("R700");
    system->setLoginPassword("ab<cd>");
    system->setPower(1);
    system->getNimbaraSettings()->setEnableNimbara(true);
    system->getNimbaraSettings()->setTokenNimbara("tok&en<1>");
}

// The file differs from the sections' own text in layout: four spaces for each level, one element
// on a line, a newline at the end, and empty values as a single tag such as <combo_prefix/>. A
// changed default or a new element has to be entered here as well.
const char* const kDefaultFile =
    "<?xml version=\"1.0\" ?>\n"
    "<TavelinSettings>\n"
    "    <current_operation_mode>1</current_operation_mode>\n"
    "    <ComboSettings>\n"
    "        <combo_mode>0</combo_mode>\n"
    "        <combo_gothrough>0</combo_gothrough>\n"
    "        <collision_policy>0</collision_policy>\n"
    "        <combo_codes_timeout>50</combo_codes_timeout>\n"
    "        <combo_length_filter>0</combo_length_filter>\n"
    "        <combo_stop_uhf>0</combo_stop_uhf>\n"
    "        <combo_prefix/>\n"
    "        <combo_prefix_format>0</combo_prefix_format>\n"
    "        <combo_discard_outside_window>0</combo_discard_outside_window>\n"
    "    </ComboSettings>\n"
    "    <SystemSettings>\n"
    "        <system_ntp_mode>0</system_ntp_mode>\n"
    "        <system_local_timezone>UTC</system_local_timezone>\n"
    "        <ntp_server_1/>\n"
    "        <ntp_server_2/>\n"
    "        <enabled_raw_tcp_socket>1</enabled_raw_tcp_socket>\n"
    "        <tcp_port>14150</tcp_port>\n"
    "        <enabled_serial_port>1</enabled_serial_port>\n"
    "        <serial_baudrate>4</serial_baudrate>\n"
    "        <enable_syslog>1</enable_syslog>\n"
    "        <syslog_level>3</syslog_level>\n"
    "        <syslog_address/>\n"
    "        <information_model/>\n"
    "        <information_hw_version/>\n"
    "        <information_serial_number/>\n"
    "        <information_country_code/>\n"
    "        <information_fw_version/>\n"
    "        <information_mac_address/>\n"
    "        <information_region_code/>\n"
    "        <information_sw_version/>\n"
    "        <login_password>1be426da1c82938205af9f59c146732a5b207871abf2406da75f27db82f55167</login_password>\n"
    "        <power>0</power>\n"
    "        <enable_nimbara>0</enable_nimbara>\n"
    "        <token_nimbara/>\n"
    "    </SystemSettings>\n"
    "</TavelinSettings>\n";

TEST(ConfigurationFile, DefaultSectionsFileLayout) {
    TempDir dir;
    GLOBAL::DefaultSettingsService service(dir.file("TavelinConfig.xml"));
    service.save(std::make_shared<SectionsContext>());
    // Compares the file as a whole, so spacing and element order count as much as the values.
    EXPECT_EQ(readAll(dir.file("TavelinConfig.xml")), kDefaultFile);
    EXPECT_EQ(service.readOperationMode(), 1);
}

TEST(ConfigurationFile, EverySectionRoundTrips) {
    TempDir dir;
    GLOBAL::DefaultSettingsService service(dir.file("TavelinConfig.xml"));
    auto saved = std::make_shared<SectionsContext>();
    fill(*saved);
    service.save(saved);

    // The raw text is checked before loading, because a load that undoes a wrong escaping would
    // hide it.
    const std::string file = readAll(dir.file("TavelinConfig.xml"));
    // The printer writes quotes and apostrophes as themselves, the rest as entities.
    EXPECT_NE(file.find("        <combo_prefix>P&amp;&lt;'\"x&gt;</combo_prefix>\n"), std::string::npos) << file;
    EXPECT_NE(file.find("        <token_nimbara>tok&amp;en&lt;1&gt;</token_nimbara>\n"), std::string::npos) << file;

    // Starts with defaults and shares nothing with the saved context.
    auto loaded = std::make_shared<SectionsContext>();
    service.load(loaded);
    EXPECT_EQ(loaded->getComboSettings()->toXML(), saved->getComboSettings()->toXML());
    EXPECT_EQ(loaded->getComboSettings()->getComboPrefix(), "P&<'\"x>");
    const auto system = loaded->getSystemSettings();
    EXPECT_EQ(system->getLoginPassword(), "ab<cd>");
    EXPECT_EQ(system->getSystemLocalTimezone(), "America/Sao_Paulo");
    EXPECT_EQ(system->getNimbaraSettings()->getTokenNimbara(), "tok&en<1>");
    EXPECT_TRUE(system->getNimbaraSettings()->getEnableNimbara());
    // Everything but the reader information comes back from the file.
    system->setInformationModel("R700");
    // Comparing the whole text covers the fields not looked at one by one, such as the port and
    // the baud rate. It works only because the model has been put back by hand just before.
    EXPECT_EQ(system->toXML(), saved->getSystemSettings()->toXML());
}

TEST(ConfigurationFile, CraftedPrefixStaysText) {
    TempDir dir;
    const std::string path = dir.file("TavelinConfig.xml");
    GLOBAL::DefaultSettingsService service(path);
    auto saved = std::make_shared<SectionsContext>();
    // Taken as markup, this would close the prefix and the combo section and open a GPOSettings
    // element. It has to be stored as plain characters.
    const std::string crafted = "</combo_prefix></ComboSettings><GPOSettings>";
    saved->getComboSettings()->setComboPrefix(crafted);
    service.save(saved);

    tinyxml2::XMLDocument doc;
    // Read with tinyxml2 directly and not through the service, so the form of the file is judged
    // independently of the code that wrote it.
    ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << "the file stays well-formed";
    const tinyxml2::XMLElement* root = doc.FirstChildElement("TavelinSettings");
    // Has to end the test on null, since root is dereferenced below.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->FirstChildElement("GPOSettings"), nullptr) << "no section was injected";

    auto loaded = std::make_shared<SectionsContext>();
    service.load(loaded);
    // The text must come back unchanged, so it may be neither cut nor cleaned on saving.
    EXPECT_EQ(loaded->getComboSettings()->getComboPrefix(), crafted);
}

TEST(ConfigurationFile, MissingOrBrokenElementsKeepDefaults) {
    TempDir dir;
    const std::string path = dir.file("TavelinConfig.xml");
    // Written by hand, because the setters would not let a timeout of 12000 into a context to be
    // saved. Bad and good values are mixed on purpose: collision_policy 2 follows three elements
    // that are not taken, and serial_baudrate 3 follows two.
    ASSERT_TRUE(settings_test::writeAll(
        path,
        "<?xml version=\"1.0\" ?>\n<TavelinSettings>\n<current_operation_mode>1</current_operation_mode>\n"
        "<ComboSettings><combo_mode>x</combo_mode><combo_codes_timeout>12000</combo_codes_timeout>"
        "<combo_prefix>   </combo_prefix><collision_policy>2</collision_policy></ComboSettings>\n"
        "<SystemSettings><tcp_port>-1</tcp_port><ntp_server_1>  </ntp_server_1><serial_baudrate>3</serial_baudrate>"
        "</SystemSettings>\n</TavelinSettings>\n"));
    auto context = std::make_shared<SectionsContext>();
    GLOBAL::DefaultSettingsService(path).load(context);
    const auto combo = context->getComboSettings();
    // The mode "x" is not a number, so the default 0 stays.
    EXPECT_EQ(combo->getComboMode(), 0);
    // 12000 lies above the highest timeout, 9999, and is dropped, not cut down to it.
    EXPECT_EQ(combo->getComboCodesTimeout(), 50);
    // Shows that the elements refused before it do not end the reading of the section.
    EXPECT_EQ(combo->getCollisionPolicy(), 2);
    // A value of blanks alone counts as empty; ntp_server_1 below is treated alike.
    EXPECT_EQ(combo->getComboPrefix(), "");
    const auto system = context->getSystemSettings();
    EXPECT_EQ(system->getTcpPort(), 14150);
    EXPECT_EQ(system->getNtpServer1(), "");
    EXPECT_EQ(system->getSerialBaudrate(), 3);
}

TEST(ConfigurationFile, SectionsAbsentFromTheFileKeepTheirDefaults) {
    TempDir dir;
    GLOBAL::DefaultSettingsService service(dir.file("TavelinConfig.xml"));
    auto withoutCombo = std::make_shared<SectionsContext>(false);
    withoutCombo->getSystemSettings()->setTcpPort(4000);
    service.save(withoutCombo);
    // The name must not appear at all, not even as an empty element, or the load below would not
    // be testing an absent section.
    EXPECT_EQ(readAll(dir.file("TavelinConfig.xml")).find("ComboSettings"), std::string::npos);

    auto loaded = std::make_shared<SectionsContext>();
    // 77 is not the default of 50, so finding it after the load proves that an absent section is
    // left alone and not reset.
    loaded->getComboSettings()->setComboCodesTimeout(77);
    service.load(loaded);
    EXPECT_EQ(loaded->getComboSettings()->getComboCodesTimeout(), 77);
    // Shows that the same load did read the file, so the 77 above was not kept merely because
    // nothing was loaded.
    EXPECT_EQ(loaded->getSystemSettings()->getTcpPort(), 4000);
}

TEST(ConfigurationFile, NetworkSettingsAreNeverStored) {
    TempDir dir;
    GLOBAL::DefaultSettingsService service(dir.file("TavelinConfig.xml"));
    auto saved = std::make_shared<SectionsContext>();
    saved->getNetworkSettings()->setNetworkIp("10.9.8.7");
    saved->getNetworkSettings()->setNetworkHostname("reader-host");
    service.save(saved);
    const std::string file = readAll(dir.file("TavelinConfig.xml"));
    // The two values and the word "network" are searched for separately: the first two find a
    // value stored under some other name, the last an element written without a value.
    EXPECT_EQ(file.find("10.9.8.7"), std::string::npos);
    EXPECT_EQ(file.find("reader-host"), std::string::npos);
    EXPECT_EQ(file.find("network"), std::string::npos);

    auto loaded = std::make_shared<SectionsContext>();
    loaded->getNetworkSettings()->setNetworkIp("1.1.1.1");
    service.load(loaded);
    EXPECT_EQ(loaded->getNetworkSettings()->getNetworkIp(), "1.1.1.1");
}

// The raw TCP port as users have mistyped it: each value not taken is named in the log
// with the default that stays.
TEST(ConfigurationFile, APortNotTakenIsLoggedWithItsElementAndTheDefaultKept) {
    TempDir dir;
    const std::string path = dir.file("TavelinConfig.xml");
    // Pairs the text in the file with the full log line. "-5" and "70000" are numbers outside the
    // port range, which ends at 65535, and are called refused; "abc" cannot be read as a number
    // and gets other words.
    const std::pair<const char*, const char*> cases[] = {
        {"-5", "Settings: value '-5' of tcp_port refused, default 14150 kept"},
        {"70000", "Settings: value '70000' of tcp_port refused, default 14150 kept"},
        {"abc", "Settings: value 'abc' of tcp_port is not a number, default 14150 kept"},
    };
    for (const auto& c : cases) {
        // Each round overwrites the same file; without a successful write the checks would run on
        // the port of the round before.
        ASSERT_TRUE(settings_test::writeAll(
            path, std::string("<?xml version=\"1.0\" ?><TavelinSettings><current_operation_mode>1</current_operation_mode>"
                              "<SystemSettings><tcp_port>") +
                      c.first + "</tcp_port></SystemSettings></TavelinSettings>"));
        // Has to exist before the load, which is when the message is logged. A new recorder in
        // each round keeps the cases apart.
        LogRecorder log;
        auto context = std::make_shared<SectionsContext>();
        GLOBAL::DefaultSettingsService(path).load(context);
        EXPECT_EQ(context->getSystemSettings()->getTcpPort(), 14150);
        // Both the text and the WARNING level have to match; the mistyped port is added to the
        // failure message to name the case.
        EXPECT_TRUE(log.waitFor(c.second, GLOBAL::WARNING)) << c.first;
    }
}

}  // namespace
