/*
 * Stores text in the network settings, runs check() on the object and compares the message it
 * gives. The setters take a malformed address or host name without refusing it, so the fault shows
 * only in check(). The address tests go through a table of member function pointers and join a
 * start that belongs to the field with an ending the fields share. The AddressForms tests call the
 * text predicates directly, without a settings object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "settings/AddressForms.h"
#include "settings/BasicNetworkSettings.h"
#include "settings/ContextCapabilities.h"
#include "tests/settings/TestFiles.h"

namespace {

using settings_test::messageOf;

using Setter = void (GLOBAL::BasicNetworkSettings::*)(const std::string&);

// One address field under test. The setter is applied to an object with .*, and the two messages
// hold only the start of the text, so kBound, kForm or kWithoutLogin must be appended before
// comparing.
struct AddressField {
    const char* name;
    Setter set;
    const char* lengthMessage;
    const char* formMessage;
};

const AddressField kAddressFields[] = {
    {"ip", &GLOBAL::BasicNetworkSettings::setNetworkIp, "Network IP length error", "Network IP format error"},
    {"netmask", &GLOBAL::BasicNetworkSettings::setNetworkNetmask, "Network netmask length error",
     "Network netmask format error"},
    {"gateway", &GLOBAL::BasicNetworkSettings::setNetworkGateway, "Network gateway length error",
     "Network gateway format error"},
    {"dns1", &GLOBAL::BasicNetworkSettings::setNetworkStaticDns1, "Network static DNS1 length error",
     "Network static DNS1 format error"},
    {"dns2", &GLOBAL::BasicNetworkSettings::setNetworkStaticDns2, "Network static DNS2 length error",
     "Network static DNS2 format error"},
    {"broadcast", &GLOBAL::BasicNetworkSettings::setNetworkBroadcastAddress, "Network broadcast address length error",
     "Network broadcast address format error"},
};

std::shared_ptr<GLOBAL::ContextCapabilities> capabilities() { return std::make_shared<GLOBAL::ContextCapabilities>(); }

// Each refusal says the form the text must have.
const std::string kBound = " (at most 15 characters: an IPv4 address such as 192.0.2.1)";
const std::string kForm = " (an IPv4 address such as 192.0.2.1)";
const std::string kWithoutLogin = " (an IPv4 address such as 192.0.2.1, without a user name or password)";
const std::string kHostName =
    "Network hostname format error (a host name such as reader-01: labels of letters, digits and hyphens, at most 63 "
    "characters each, joined by dots)";

TEST(NetworkSettings, Defaults) {
    GLOBAL::BasicNetworkSettings network;
    EXPECT_EQ(network.getNetworkAddressMode(), 1);
    EXPECT_EQ(network.getNetworkIp(), "");
    EXPECT_EQ(network.getNetworkHostname(), "");
    EXPECT_EQ(network.getNetworkMacAddress(), "");
    EXPECT_EQ(network.check(capabilities()), nullptr);
}

TEST(NetworkSettings, AddressModeStoresZeroAndOneOnly) {
    GLOBAL::BasicNetworkSettings network;
    network.setNetworkAddressMode(0);
    EXPECT_EQ(network.getNetworkAddressMode(), 0);
    // Neither 2 nor -1 is stored. Starting from 0 instead of the default 1 shows that the old
    // value stays and that there is no fall-back to the default.
    network.setNetworkAddressMode(2);
    network.setNetworkAddressMode(-1);
    EXPECT_EQ(network.getNetworkAddressMode(), 0);
    network.setNetworkAddressMode(1);
    EXPECT_EQ(network.getNetworkAddressMode(), 1);
}

TEST(NetworkSettings, EveryAddressFieldHasLengthAndFormRules) {
    const struct {
        const char* text;
        bool lengthOk;
        bool formOk;
    } texts[] = {
        {"255.255.255.255", true, true}, {"192.168.100.1000", false, false}, {"10.0.0.1", true, true},
        {"", true, true},                {"10.0.0.256", true, false},       {"10.0.0", true, false},
        {"10.0.0.1;reboot", true, false}, {"a.b.c.d", true, false},         {"010.0.0.1", true, false},
        {"1.2.3.4.5", true, false},      {" 1.2.3.4", true, false},
    };
    for (const AddressField& field : kAddressFields) {
        for (const auto& t : texts) {
            GLOBAL::BasicNetworkSettings network;
            (network.*field.set)(t.text);
            // Length is tested before form, so for a text that breaks both rules the form flag is
            // not looked at.
            const std::string expected = !t.lengthOk ? field.lengthMessage + kBound
                                         : !t.formOk ? field.formMessage + kForm
                                                     : "<valid>";
            EXPECT_EQ(messageOf(network.check(capabilities())), expected) << field.name << " '" << t.text << "'";
        }
    }
}

// An address with a login before it, as a URL would carry it, is refused for its form,
// short or long, never as a text too long.
TEST(NetworkSettings, AnAddressWithALoginIsRefusedForItsForm) {
    for (const AddressField& field : kAddressFields) {
        // The first text has 9 characters and the second 21, over the bound of 15, yet both must
        // get the form message.
        for (const char* text : {"u@1.2.3.4", "user:secret@192.0.2.3"}) {
            GLOBAL::BasicNetworkSettings network;
            (network.*field.set)(text);
            EXPECT_EQ(messageOf(network.check(capabilities())), field.formMessage + kWithoutLogin)
                << field.name << " '" << text << "'";
        }
    }
}

TEST(NetworkSettings, RulesRunInOrder) {
    GLOBAL::BasicNetworkSettings network;
    network.setNetworkIp("192.168.100.1000");
    network.setNetworkNetmask("255.255.255.2550");
    EXPECT_EQ(messageOf(network.check(capabilities())), "Network IP length error" + kBound);

    // Every length rule comes before any form rule.
    GLOBAL::BasicNetworkSettings mixed;
    // The address breaks only the form rule, while the broadcast text has 16 characters. The
    // broadcast message wins although its field comes later.
    mixed.setNetworkIp("bad");
    mixed.setNetworkBroadcastAddress("1234567890123456");
    EXPECT_EQ(messageOf(mixed.check(capabilities())), "Network broadcast address length error" + kBound);
}

TEST(NetworkSettings, HostNameFormAndMacAddressFree) {
    const std::pair<const char*, std::string> cases[] = {
        {"reader-01", "<valid>"},  {"reader.example.com", "<valid>"}, {"", "<valid>"},
        {"reader;reboot", kHostName}, {"'$(id)'", kHostName},          {"-reader", kHostName},
        {"reader name", kHostName},
    };
    for (const auto& c : cases) {
        GLOBAL::BasicNetworkSettings network;
        network.setNetworkHostname(c.first);
        EXPECT_EQ(messageOf(network.check(capabilities())), c.second) << c.first;
    }
    GLOBAL::BasicNetworkSettings network;
    // A hundred characters of no MAC form still pass, so check() puts no length or form rule on
    // this field.
    network.setNetworkMacAddress(std::string(100, 'x'));
    EXPECT_EQ(network.check(capabilities()), nullptr);
}

TEST(NetworkSettings, WithoutCapabilitiesTheResultIsAnEmptyError) {
    GLOBAL::BasicNetworkSettings network;
    const auto error = network.check(nullptr);
    // The error object exists but its text is empty, so a caller has to test the pointer and not
    // the text. ASSERT ends the test on null, before the call through the pointer.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->toString(), "");
}

TEST(NetworkSettings, CloneIsIndependent) {
    GLOBAL::BasicNetworkSettings network;
    network.setNetworkIp("10.0.0.1");
    network.setNetworkAddressMode(0);
    auto copy = network.clone();
    EXPECT_EQ(copy->getNetworkIp(), "10.0.0.1");
    EXPECT_EQ(copy->getNetworkAddressMode(), 0);
    copy->setNetworkIp("10.0.0.2");
    EXPECT_EQ(network.getNetworkIp(), "10.0.0.1");
}

TEST(AddressForms, IPv4) {
    // Empty text is no address here, although the settings check accepts an empty address field. A
    // dot at either end, an empty part, a leading zero, a sign and a trailing space are refused as
    // well.
    const std::pair<const char*, bool> cases[] = {
        {"0.0.0.0", true},    {"255.255.255.255", true}, {"1.2.3.4", true},  {"256.1.1.1", false},
        {"1.2.3", false},     {"1.2.3.4.", false},       {".1.2.3.4", false}, {"1..2.3", false},
        {"01.2.3.4", false},  {"1.2.3.-4", false},       {"", false},         {"1.2.3.4 ", false},
        {"1234.1.1.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GLOBAL::isIPv4Address(c.first), c.second) << c.first;
    }
}

TEST(AddressForms, HostNames) {
    const std::pair<std::string, bool> cases[] = {
        {"a", true},
        {"3com", true},
        {"pool.ntp.org", true},
        {"0.pool.ntp.org", true},
        {"xn--bcher-kva.example", true},
        {std::string(63, 'a'), true},
        {std::string(64, 'a'), false},
        {"a-", false},
        {"a..b", false},
        {"a.", false},
        {"a_b", false},
        {"999.1.1.1", false},
        {"host\n", false},
        {"", false},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
         true},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GLOBAL::isHostName(c.first), c.second) << c.first;
    }
    EXPECT_TRUE(GLOBAL::isServerAddress("10.1.1.1"));
    EXPECT_TRUE(GLOBAL::isServerAddress("ntp.example"));
    EXPECT_FALSE(GLOBAL::isServerAddress("999.1.1.1"));
    EXPECT_FALSE(GLOBAL::isServerAddress("ntp.example:123"));
}

}  // namespace
