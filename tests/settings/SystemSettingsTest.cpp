/*
 * Exercises the system section of the settings and its optional cloud part. Values enter through
 * setters or load and leave through getters, toXML or clone, and check then judges them against
 * the reader's capabilities. Setters and load quietly drop some values, such as a port above
 * 65535, and store others unchecked, such as a baud rate index of 9, which check has to catch. The
 * cloud part is a separate shared object that a caller attaches; the section then writes it, loads
 * it and clones it along with its own fields.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Constants.h"
#include "settings/BasicSystemSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/NimbaraSystemSettings.h"
#include "tests/settings/TestFiles.h"

namespace {

using settings_test::messageOf;
using settings_test::sectionDoc;

// Returns a new object at each call, so a test that sets a model number does not affect the
// others. A test without special needs still has to pass one, because check treats a null pointer
// as a failure.
std::shared_ptr<GLOBAL::ContextCapabilities> plainCapabilities() {
    return std::make_shared<GLOBAL::ContextCapabilities>();
}

TEST(SystemSettings, DefaultText) {
    GLOBAL::BasicSystemSettings system;
    const std::string xml = system.toXML();
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test. The fixed text stops after information_model; the end and the password element
    // are compared separately below.
    EXPECT_EQ(xml.rfind("<SystemSettings><system_ntp_mode>0</system_ntp_mode><system_local_timezone>UTC"
                        "</system_local_timezone><ntp_server_1></ntp_server_1><ntp_server_2></ntp_server_2>"
                        "<enabled_raw_tcp_socket>1</enabled_raw_tcp_socket><tcp_port>14150</tcp_port>"
                        "<enabled_serial_port>1</enabled_serial_port><serial_baudrate>4</serial_baudrate>"
                        "<enable_syslog>1</enable_syslog><syslog_level>3</syslog_level><syslog_address>"
                        "</syslog_address><information_model></information_model>",
                        0),
              0u)
        << xml;
    const std::string tail = "<power>0</power></SystemSettings>";
    // The sizes are unsigned: if the text were shorter than the tail, the subtraction below would
    // wrap to a huge offset and substr would throw. ASSERT ends the test before that.
    ASSERT_GE(xml.size(), tail.size());
    EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail);
    EXPECT_NE(xml.find("<login_password>" + std::string(GLOBAL::FACTORY_LOGIN_DIGEST) + "</login_password>"),
              std::string::npos);
}

TEST(SystemSettings, FactoryDigestHasTheLoginForm) {
    // The stored password is a digest written as 64 lowercase hex digits, which is 32 bytes. An
    // uppercase digit would fail here, as the set holds only lowercase letters.
    const std::string digest = GLOBAL::FACTORY_LOGIN_DIGEST;
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(GLOBAL::BasicSystemSettings().getLoginPassword(), digest);
}

TEST(SystemSettings, WritesAllElementsInOrderWithEscapedTexts) {
    GLOBAL::BasicSystemSettings system;
    // The numbers and switches are all moved away from their defaults, so a setter without effect
    // or an element written from the wrong field shows up in the text.
    system.setSystemNtpMode(1);
    system.setSystemLocalTimezone("Europe/Berlin");
    system.setNtpServer1("a&b");
    system.setNtpServer2("pool.example");
    system.setEnabledRawTcpSocket(false);
    system.setTcpPort(5000);
    system.setEnabledSerialPort(false);
    system.setSerialBaudrate(2);
    system.setEnableSyslog(false);
    system.setSyslogLevel(7);
    system.setSyslogAddress("a&b");
    system.setInformationModel("M<1>");
    system.setInformationHwVersion("hw");
    system.setInformationSerialNumber("sn");
    system.setInformationCountryCode("840");
    system.setInformationFwVersion("fw");
    system.setInformationMacAddress("00:16:25:AA:BB:CC");
    system.setInformationRegionCode("FCC");
    system.setInformationSwVersion("sw");
    system.setLoginPassword("digest");
    // A negative power is written as its unsigned bit pattern, so -1 appears as 4294967295.
    system.setPower(-1);
    // Date and time are set although the expected text holds neither of them.
    system.setSystemDate("2024-01-01");
    system.setSystemTime("10:00:00");
    EXPECT_EQ(system.toXML(),
              "<SystemSettings><system_ntp_mode>1</system_ntp_mode><system_local_timezone>Europe/Berlin"
              "</system_local_timezone><ntp_server_1>a&amp;b</ntp_server_1><ntp_server_2>pool.example</ntp_server_2>"
              "<enabled_raw_tcp_socket>0</enabled_raw_tcp_socket><tcp_port>5000</tcp_port>"
              "<enabled_serial_port>0</enabled_serial_port><serial_baudrate>2</serial_baudrate>"
              "<enable_syslog>0</enable_syslog><syslog_level>7</syslog_level><syslog_address>a&amp;b</syslog_address>"
              "<information_model>M&lt;1&gt;</information_model><information_hw_version>hw</information_hw_version>"
              "<information_serial_number>sn</information_serial_number>"
              "<information_country_code>840</information_country_code><information_fw_version>fw"
              "</information_fw_version><information_mac_address>00:16:25:AA:BB:CC</information_mac_address>"
              "<information_region_code>FCC</information_region_code><information_sw_version>sw"
              "</information_sw_version><login_password>digest</login_password><power>4294967295</power>"
              "</SystemSettings>");
}

TEST(SystemSettings, SettersKeepTheirRanges) {
    GLOBAL::BasicSystemSettings system;
    system.setSystemLocalTimezone("");
    EXPECT_EQ(system.getSystemLocalTimezone(), "UTC");

    // Both values are refused, so the default of 14150 stays. The setter takes the whole range
    // from 0 to 65535, wider than check, which accepts a port only from 1024 upwards.
    for (int port : {65536, -1}) system.setTcpPort(port);
    EXPECT_EQ(system.getTcpPort(), 14150);
    system.setTcpPort(65535);
    EXPECT_EQ(system.getTcpPort(), 65535);
    system.setTcpPort(0);
    EXPECT_EQ(system.getTcpPort(), 0);

    // Only the levels 3 to 7 are stored, the same five that have names; 2, 8 and -1 leave the
    // default of 3.
    for (int level : {2, 8, -1}) system.setSyslogLevel(level);
    EXPECT_EQ(system.getSyslogLevel(), 3);
    system.setSyslogLevel(7);
    EXPECT_EQ(system.getSyslogLevel(), 7);

    // These three setters have no range of their own. Values like 9, -4 and 12 are stored as
    // given, and it is left to check to report them.
    system.setSystemNtpMode(9);
    system.setSerialBaudrate(-4);
    system.setPower(12);
    EXPECT_EQ(system.getSystemNtpMode(), 9);
    EXPECT_EQ(system.getSerialBaudrate(), -4);
    EXPECT_EQ(system.getPower(), 12);
}

TEST(SystemSettings, SyslogLevelNames) {
    const std::pair<int, const char*> cases[] = {{3, "Error"}, {4, "Warning"}, {5, "Notice"}, {6, "Info"}, {7, "Debug"}};
    for (const auto& c : cases) {
        GLOBAL::BasicSystemSettings system;
        system.setSyslogLevel(c.first);
        EXPECT_EQ(system.getSyslogLevelName(), c.second);
    }
}

TEST(SystemSettings, LoadTakesWhatParsesAndKeepsTheRest) {
    GLOBAL::BasicSystemSettings system;
    // Set before loading to show that information elements in a file are not taken over: the model
    // keeps this text, and the serial number stays empty although the file carries both.
    system.setInformationModel("from reader");
    // Port 70000 and level 8 are refused by range, -1 for enable_syslog counts as absent, and an
    // empty time zone or password keeps the old value, so a file without a password does not clear
    // the login. The serial port switch takes 5 as true. The temporary document lives only until
    // the end of this statement, so a pointer into it must not be used after load returns.
    system.load(sectionDoc("SystemSettings",
                           "<system_ntp_mode>2</system_ntp_mode><system_local_timezone></system_local_timezone>"
                           "<ntp_server_1>ntp.example</ntp_server_1><ntp_server_2/>"
                           "<enabled_raw_tcp_socket>0</enabled_raw_tcp_socket><tcp_port>70000</tcp_port>"
                           "<enabled_serial_port>5</enabled_serial_port><serial_baudrate>9</serial_baudrate>"
                           "<enable_syslog>-1</enable_syslog><syslog_level>8</syslog_level>"
                           "<syslog_address>10.0.0.9</syslog_address><information_model>file</information_model>"
                           "<information_serial_number>file</information_serial_number>"
                           "<login_password></login_password><power>2</power>")
                    .get());
    EXPECT_EQ(system.getSystemNtpMode(), 2);
    EXPECT_EQ(system.getSystemLocalTimezone(), "UTC");
    EXPECT_EQ(system.getNtpServer1(), "ntp.example");
    EXPECT_EQ(system.getNtpServer2(), "");
    EXPECT_FALSE(system.getEnabledRawTcpSocket());
    EXPECT_EQ(system.getTcpPort(), 14150);
    EXPECT_TRUE(system.getEnabledSerialPort());
    EXPECT_EQ(system.getSerialBaudrate(), 9);
    EXPECT_TRUE(system.getEnableSyslog());
    EXPECT_EQ(system.getSyslogLevel(), 3);
    EXPECT_EQ(system.getSyslogAddress(), "10.0.0.9");
    EXPECT_EQ(system.getInformationModel(), "from reader");
    EXPECT_EQ(system.getInformationSerialNumber(), "");
    EXPECT_EQ(system.getLoginPassword(), GLOBAL::FACTORY_LOGIN_DIGEST);
    EXPECT_EQ(system.getPower(), 2);

    // Loads into the same object again: fields that refused a value above now take a valid one,
    // and the earlier refusals leave no trace.
    system.load(sectionDoc("SystemSettings",
                           "<system_local_timezone>America/New_York</system_local_timezone><tcp_port>65535</tcp_port>"
                           "<syslog_level>6</syslog_level><login_password>abc</login_password>")
                    .get());
    EXPECT_EQ(system.getSystemLocalTimezone(), "America/New_York");
    EXPECT_EQ(system.getTcpPort(), 65535);
    EXPECT_EQ(system.getSyslogLevel(), 6);
    EXPECT_EQ(system.getLoginPassword(), "abc");
}

TEST(SystemSettings, DateAndTimeAreNeitherWrittenNorRead) {
    GLOBAL::BasicSystemSettings system;
    // Both values exist only in memory. A saved section does not hold them, and load ignores
    // elements that carry their names.
    system.setSystemDate("2024-02-03");
    system.setSystemTime("04:05:06");
    const std::string xml = system.toXML();
    EXPECT_EQ(xml.find("2024-02-03"), std::string::npos);
    EXPECT_EQ(xml.find("04:05:06"), std::string::npos);
    GLOBAL::BasicSystemSettings loaded;
    loaded.load(sectionDoc("SystemSettings", "<system_date>2024-02-03</system_date><system_time>x</system_time>").get());
    EXPECT_EQ(loaded.getSystemDate(), "");
    EXPECT_EQ(loaded.getSystemTime(), "");
}

struct CheckCase {
    const char* what;
    void (*prepare)(GLOBAL::BasicSystemSettings&);
    // The text "<valid>" stands for a null result from check, which means that no rule was broken.
    const char* expected;
};

TEST(SystemSettings, CheckRulesInOrder) {
    // The baud rate is an index and not a rate: the default 4 means 115200, and 5 is already out
    // of range. Mode 1 needs at least one NTP server, while modes 0 and 2 pass without any. Empty
    // server and syslog addresses are accepted, as the defaults show; a filled one must be an IPv4
    // address or a host name, so quotes, blanks and "$(" fail.
    const CheckCase cases[] = {
        {"defaults", [](GLOBAL::BasicSystemSettings&) {}, "<valid>"},
        {"ntp mode 2", [](GLOBAL::BasicSystemSettings& s) { s.setSystemNtpMode(2); }, "<valid>"},
        {"ntp mode 3", [](GLOBAL::BasicSystemSettings& s) { s.setSystemNtpMode(3); }, "NTP mode error (0 to 2)"},
        {"ntp mode -1", [](GLOBAL::BasicSystemSettings& s) { s.setSystemNtpMode(-1); }, "NTP mode error (0 to 2)"},
        {"ntp mode 1 without servers", [](GLOBAL::BasicSystemSettings& s) { s.setSystemNtpMode(1); },
         "At least one NTP server needs to be set"},
        {"ntp mode 1 with server 2",
         [](GLOBAL::BasicSystemSettings& s) {
             // The second server alone satisfies the rule, so the first may stay empty.
             s.setSystemNtpMode(1);
             s.setNtpServer2("0.pool.ntp.org");
         },
         "<valid>"},
        {"unknown zone", [](GLOBAL::BasicSystemSettings& s) { s.setSystemLocalTimezone("Nowhere/Atlantis"); },
         "No valid time zone"},
        {"zone with path syntax", [](GLOBAL::BasicSystemSettings& s) { s.setSystemLocalTimezone("../../etc/passwd"); },
         "No valid time zone"},
        {"known zone", [](GLOBAL::BasicSystemSettings& s) { s.setSystemLocalTimezone("Europe/Berlin"); }, "<valid>"},
        {"port 1023", [](GLOBAL::BasicSystemSettings& s) { s.setTcpPort(1023); }, "TCP port error (1024 to 65535)"},
        {"port 1024", [](GLOBAL::BasicSystemSettings& s) { s.setTcpPort(1024); }, "<valid>"},
        {"port 65535", [](GLOBAL::BasicSystemSettings& s) { s.setTcpPort(65535); }, "<valid>"},
        {"baud 4", [](GLOBAL::BasicSystemSettings& s) { s.setSerialBaudrate(4); }, "<valid>"},
        {"baud 5", [](GLOBAL::BasicSystemSettings& s) { s.setSerialBaudrate(5); }, "Baudrate error (0 to 4, an index: 9600, 19200, 38400, 57600, 115200 baud)"},
        {"baud -1", [](GLOBAL::BasicSystemSettings& s) { s.setSerialBaudrate(-1); }, "Baudrate error (0 to 4, an index: 9600, 19200, 38400, 57600, 115200 baud)"},
        {"power 2", [](GLOBAL::BasicSystemSettings& s) { s.setPower(2); }, "<valid>"},
        {"power 3", [](GLOBAL::BasicSystemSettings& s) { s.setPower(3); }, "Wrong power level (0 to 2: 0 auto, 1 PoE, 2 PoE+)"},
        {"ntp mode first",
         [](GLOBAL::BasicSystemSettings& s) {
             // Two rules are broken at once, and only the mode is reported, because check stops at
             // the first error and looks at the mode before the port.
             s.setSystemNtpMode(3);
             s.setTcpPort(80);
         },
         "NTP mode error (0 to 2)"},
        {"ntp server with shell text", [](GLOBAL::BasicSystemSettings& s) { s.setNtpServer1("pool.org'; reboot; '"); },
         "NTP server 1 format error (an IPv4 address or a host name)"},
        {"ntp server 2 with blank", [](GLOBAL::BasicSystemSettings& s) { s.setNtpServer2("a b"); },
         "NTP server 2 format error (an IPv4 address or a host name)"},
        {"ntp server address", [](GLOBAL::BasicSystemSettings& s) { s.setNtpServer1("192.168.1.10"); }, "<valid>"},
        {"syslog host name", [](GLOBAL::BasicSystemSettings& s) { s.setSyslogAddress("logs.example.com"); }, "<valid>"},
        {"syslog with shell text", [](GLOBAL::BasicSystemSettings& s) { s.setSyslogAddress("$(reboot)"); },
         "Syslog address format error (an IPv4 address or a host name)"},
        {"power before server form",
         [](GLOBAL::BasicSystemSettings& s) {
             // The power level is checked before the form of the addresses, so the bad syslog
             // address goes unmentioned.
             s.setPower(5);
             s.setSyslogAddress("x y");
         },
         "Wrong power level (0 to 2: 0 auto, 1 PoE, 2 PoE+)"},
    };
    for (const CheckCase& c : cases) {
        // A fresh section for each row means that everything the row does not set is at its
        // default, which passes check.
        GLOBAL::BasicSystemSettings system;
        c.prepare(system);
        EXPECT_EQ(messageOf(system.check(plainCapabilities())), c.expected) << c.what;
    }
}

TEST(SystemSettings, UtcIsAKnownZone) {
    GLOBAL::BasicSystemSettings system;
    // UTC is the default zone and the one that stays when an empty zone is set or loaded. If check
    // did not know it, an untouched section would be refused.
    system.setSystemLocalTimezone("UTC");
    EXPECT_EQ(system.check(plainCapabilities()), nullptr);
}

TEST(SystemSettings, WithoutCapabilitiesTheResultIsAnEmptyError) {
    GLOBAL::BasicSystemSettings system;
    const auto error = system.check(nullptr);
    // An empty message is not the same as success: success is a null pointer, and this is an error
    // object without text.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->toString(), "");
}

TEST(SystemSettings, SerialPortRuleFollowsTheReader) {
    // Model 2001052 has a serial port only through the USB adapter's device file.
    auto capabilities = plainCapabilities();
    capabilities->setModelNumber(2001052);
    // The outcome depends on the machine that runs the test, so the expectation is taken from the
    // same device path. With the device file present the section is valid; without it the serial
    // port, which is on by default, is refused.
    const bool adapterPresent = GLOBAL::fileExists(GLOBAL::SERIAL_USB_DEVICE_PATH);
    GLOBAL::BasicSystemSettings system;
    EXPECT_EQ(messageOf(system.check(capabilities)),
              adapterPresent ? "<valid>" : "Serial is not available on this reader");
    // With the port switched off the rule no longer applies, whether or not the device file
    // exists.
    system.setEnabledSerialPort(false);
    EXPECT_EQ(system.check(capabilities), nullptr);
}

TEST(SystemSettings, CloudPartIsWrittenLoadedAndCheckedWithTheSection) {
    GLOBAL::BasicSystemSettings system;
    auto cloud = std::make_shared<GLOBAL::NimbaraSystemSettings>();
    EXPECT_EQ(cloud->toXML(), "<enable_nimbara>0</enable_nimbara><token_nimbara></token_nimbara>");
    system.setNimbaraSettings(cloud);
    // The part is changed after it was attached, and the section's text still shows the change:
    // the section shares this object and does not hold a copy of it.
    cloud->setEnableNimbara(true);
    cloud->setTokenNimbara("tok-123");
    const std::string xml = system.toXML();
    // The cloud elements come last, directly after power and still inside the section element.
    const std::string tail =
        "<power>0</power><enable_nimbara>1</enable_nimbara><token_nimbara>tok-123</token_nimbara></SystemSettings>";
    ASSERT_GE(xml.size(), tail.size());
    EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail);

    EXPECT_EQ(system.check(plainCapabilities()), nullptr);
    // Attaching a cloud part does not change the rule for missing capabilities: the result is
    // still an error with empty text.
    const auto noCaps = system.check(nullptr);
    ASSERT_NE(noCaps, nullptr);
    EXPECT_EQ(noCaps->toString(), "");
}

TEST(SystemSettings, CloudPartLoadRules) {
    struct Case {
        const char* inner;
        bool enabled;
        const char* token;
    };
    // The switch follows the usual rule for flags: 2 counts as true, while -1 and "x" read as
    // absent and leave it off. An empty token keeps "old", so a file cannot clear a token this
    // way. The entity in "new&amp;1" is decoded while loading.
    const Case cases[] = {
        {"<enable_nimbara>2</enable_nimbara>", true, "old"},
        {"<enable_nimbara>-1</enable_nimbara>", false, "old"},
        {"<enable_nimbara>0</enable_nimbara><token_nimbara></token_nimbara>", false, "old"},
        {"<token_nimbara>new&amp;1</token_nimbara>", false, "new&1"},
        {"<enable_nimbara>x</enable_nimbara>", false, "old"},
    };
    for (const Case& c : cases) {
        GLOBAL::BasicSystemSettings system;
        auto cloud = std::make_shared<GLOBAL::NimbaraSystemSettings>();
        cloud->setTokenNimbara("old");
        system.setNimbaraSettings(cloud);
        system.load(sectionDoc("SystemSettings", c.inner).get());
        // The values are loaded through the section but read from the part, which works because
        // both pointers refer to one object.
        EXPECT_EQ(cloud->getEnableNimbara(), c.enabled) << c.inner;
        EXPECT_EQ(cloud->getTokenNimbara(), c.token) << c.inner;
    }
}

TEST(SystemSettings, WithoutCloudPartCloudElementsAreIgnored) {
    GLOBAL::BasicSystemSettings system;
    system.load(
        sectionDoc("SystemSettings", "<enable_nimbara>1</enable_nimbara><token_nimbara>t</token_nimbara>").get());
    // Loading does not create a cloud part. Whoever builds the section has to attach one before
    // load, or the cloud elements of a file are dropped and toXML writes none.
    EXPECT_EQ(system.getNimbaraSettings(), nullptr);
    EXPECT_EQ(system.toXML().find("nimbara"), std::string::npos);
}

TEST(SystemSettings, CloudPartCloneIsIndependent) {
    GLOBAL::NimbaraSystemSettings cloud;
    cloud.setTokenNimbara("a");
    auto copy = cloud.clone();
    copy->setEnableNimbara(true);
    copy->setTokenNimbara("b");
    // The original still has its switch off and its token "a", so the clone shares no state with
    // it.
    EXPECT_FALSE(cloud.getEnableNimbara());
    EXPECT_EQ(cloud.getTokenNimbara(), "a");
}

// A submitted configuration is a copy; until it is accepted, the live section must not
// see its cloud switch or token.
TEST(SystemSettings, CopyHasItsOwnCloudPart) {
    GLOBAL::BasicSystemSettings live;
    live.setNimbaraSettings(std::make_shared<GLOBAL::NimbaraSystemSettings>());
    live.getNimbaraSettings()->setTokenNimbara("live-token");
    auto submitted = live.clone();
    ASSERT_NE(submitted->getNimbaraSettings(), nullptr);
    // Compares the pointers and not the contents: the clone must own another object, while the
    // next line shows that the token was copied into it.
    EXPECT_NE(submitted->getNimbaraSettings(), live.getNimbaraSettings());
    EXPECT_EQ(submitted->getNimbaraSettings()->getTokenNimbara(), "live-token");
    submitted->getNimbaraSettings()->setEnableNimbara(true);
    submitted->getNimbaraSettings()->setTokenNimbara("other");
    EXPECT_FALSE(live.getNimbaraSettings()->getEnableNimbara());
    EXPECT_EQ(live.getNimbaraSettings()->getTokenNimbara(), "live-token");

    GLOBAL::BasicSystemSettings withoutCloud;
    // Cloning must also work when no cloud part is attached; the copy then has none either.
    EXPECT_EQ(withoutCloud.clone()->getNimbaraSettings(), nullptr);
}

TEST(SystemSettings, CloneCopiesEveryField) {
    GLOBAL::BasicSystemSettings system;
    system.setSystemNtpMode(2);
    system.setSystemDate("d");
    system.setSystemTime("t");
    system.setInformationSwVersion("sw");
    system.setLoginPassword("pw");
    system.setTcpPort(2000);
    auto copy = system.clone();
    // Comparing the texts covers the fields that toXML writes. Date and time are not among them,
    // so they need the two checks below; a clone keeps them although a saved file does not.
    EXPECT_EQ(copy->toXML(), system.toXML());
    EXPECT_EQ(copy->getSystemDate(), "d");
    EXPECT_EQ(copy->getSystemTime(), "t");
}

}  // namespace
