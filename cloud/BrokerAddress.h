#pragma once

#include <string>

namespace CIM_Subsystem {

// Where the broker is: a host name, an IPv4 address or an IPv6 literal (without its
// brackets), and a port.
struct BrokerAddress {
    std::string host;
    int port = 0;
};

// Reads a broker address as a URL: "mqtts://host:8883", "ssl://[2001:db8::1]:8883/", or the
// stored form without a scheme ("host", "host:8883", "[::1]:8883"). Only the schemes of a
// TLS connection are taken. Without a port, `defaultPort`. False, with the reason in
// `error`, for anything that cannot be connected to: another scheme, no host, a port that is
// not a number from 1 to 65535, user information, a path, a query, or characters that no
// host name has.
bool parseBrokerAddress(const std::string& text, int defaultPort, BrokerAddress& address, std::string& error);

}  // namespace CIM_Subsystem
