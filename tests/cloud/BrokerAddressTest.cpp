#include <gtest/gtest.h>

#include <string>

#include "cloud/BrokerAddress.h"

namespace {

struct Readable {
    const char* text;
    const char* host;
    int port;
};

TEST(BrokerAddress, UrlsAndStoredFormsGiveHostAndPort) {
    const Readable cases[] = {
        {"mqtts://broker.example.com:8884", "broker.example.com", 8884},
        {"mqtts://broker.example.com", "broker.example.com", 8883},
        {"ssl://10.1.2.3:1883/", "10.1.2.3", 1883},
        {"MQTTS://Broker-1.example.com", "Broker-1.example.com", 8883},
        {"broker.example.com", "broker.example.com", 8883},
        {"broker.example.com:9000\n", "broker.example.com", 9000},
        {"  127.0.0.1  ", "127.0.0.1", 8883},
        {"mqtts://[2001:db8::1]:8884", "2001:db8::1", 8884},
        {"[::1]", "::1", 8883},
        {"2001:db8::7", "2001:db8::7", 8883},
        {"mqtts://host:65535", "host", 65535},
    };
    for (const Readable& c : cases) {
        CIM_Subsystem::BrokerAddress address;
        std::string error;
        ASSERT_TRUE(CIM_Subsystem::parseBrokerAddress(c.text, 8883, address, error)) << c.text << ": " << error;
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
}

struct Refused {
    const char* text;
    const char* reason;
};

TEST(BrokerAddress, AddressesThatCannotBeConnectedToAreRefusedWithTheReason) {
    const Refused cases[] = {
        {"", "no broker address"},
        {"  \n", "no broker address"},
        {"mqtt://broker.example.com", "the scheme \"mqtt\" is not a TLS connection"},
        {"https://broker.example.com", "the scheme \"https\" is not a TLS connection"},
        {"mqtts://", "no host in the broker address"},
        {"mqtts://:8883", "no host in the broker address"},
        {"mqtts://host:0", "not a port (1 to 65535): 0"},
        {"mqtts://host:65536", "not a port (1 to 65535): 65536"},
        {"mqtts://host:88a3", "not a port (1 to 65535): 88a3"},
        {"mqtts://host:", "not a port (1 to 65535): "},
        {"mqtts://user@host", "a broker address has no user, path or query"},
        {"mqtts://user:secret@host:8883", "a broker address has no user, path or query: host:8883"},
        {"mqtts://host/path", "a broker address has no user, path or query"},
        {"mqtts://host?x=1", "a broker address has no user, path or query"},
        {"mqtts://ho st", "not a host name: ho st"},
        {"mqtts://host;reboot", "not a host name: host;reboot"},
        {"mqtts://[2001:db8::1", "an IPv6 address without its closing bracket"},
        {"mqtts://[not-v6]:8883", "not an IPv6 address: not-v6"},
        {"mqtts://[::1]x", "unexpected text after the IPv6 address"},
        {"2001:db8::1:8883x", "an IPv6 address with a port needs brackets"},
    };
    for (const Refused& c : cases) {
        CIM_Subsystem::BrokerAddress address;
        address.host = "unchanged";
        std::string error;
        EXPECT_FALSE(CIM_Subsystem::parseBrokerAddress(c.text, 8883, address, error)) << c.text;
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.text << ": " << error;
        // The reason is logged: never with a password.
        EXPECT_EQ(error.find("secret"), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(address.host, "unchanged") << c.text;
    }
}

}  // namespace
