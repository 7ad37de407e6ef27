/*
 * Takes the text of a broker address apart into a host and a port, or gives one sentence that says
 * why it cannot. parseBrokerAddress works from the outside in: blanks, scheme, trailing slash,
 * then the split of host and port, which differs for bracketed IPv6, bare IPv6 and plain names.
 * The helpers in the unnamed namespace judge the pieces. The caller's address is written only
 * after the last check, so a failed parse leaves it as it was, and the error text is set only on
 * failure.
 */
#include "cloud/BrokerAddress.h"

#include <arpa/inet.h>

#include <cctype>

namespace CIM_Subsystem {

namespace {

// Looks at length and characters only and resolves nothing; an IPv4 address passes too, being
// digits and dots.
bool isHostName(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') {
        return false;
    }
    for (char c : host) {
        // The cast is needed because std::isalnum is undefined for negative values, which bytes
        // above 127 become where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') {
            return false;
        }
    }
    return true;
}

bool isIpv6(const std::string& text) {
    in6_addr parsed{};
    return inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

bool parsePort(const std::string& text, int& port) {
    // Five digits at most keep the value below 100000, so the sum in the loop cannot overflow.
    // "00080" reads as 80, while "008883" is refused for its length.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    int value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

}  // namespace

bool parseBrokerAddress(const std::string& text, int defaultPort, BrokerAddress& address, std::string& error) {
    // Surrounding blanks (a line end left in the file) are no part of the address.
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // For an all-blank text, substr with npos as its start would throw, hence the test.
    std::string rest = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (rest.empty()) {
        error = "no broker address";
        return false;
    }
    const auto schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        std::string scheme = rest.substr(0, schemeEnd);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "mqtts" && scheme != "ssl") {
            error = "the scheme \"" + scheme + "\" is not a TLS connection (mqtts:// or ssl://)";
            return false;
        }
        rest = rest.substr(schemeEnd + 3);
    }
    // A single trailing slash is an empty path; anything after it is a path the broker
    // connection has no use for.
    if (!rest.empty() && rest.back() == '/') {
        // "host:8883/" becomes "host:8883"; "host//" keeps one slash and is refused below.
        rest.pop_back();
    }
    if (rest.find_first_of("/?#@") != std::string::npos) {
        // Never what stands before an '@': a user's password, which the log must not show.
        const auto at = rest.rfind('@');
        const std::string shown = at == std::string::npos ? rest : rest.substr(at + 1);
        error = "a broker address has no user, path or query: " + shown;
        return false;
    }
    std::string host;
    std::string portText;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            error = "an IPv6 address without its closing bracket: " + rest;
            return false;
        }
        // In "[::1]:8883" the bracket closes at index 4, so the host is the 3 characters "::1" and
        // ":8883" is left for the port.
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                error = "unexpected text after the IPv6 address: " + after;
                return false;
            }
            hasPort = true;
            portText = after.substr(1);
        }
        if (!isIpv6(host)) {
            error = "not an IPv6 address: " + host;
            return false;
        }
    } else if (rest.find(':') != rest.rfind(':')) {
        // Several colons and no brackets: only a whole IPv6 address reads that way.
        if (!isIpv6(rest)) {
            error = "an IPv6 address with a port needs brackets: " + rest;
            return false;
        }
        // No port is split off here: "::1:8883" is a valid IPv6 address as a whole, so it becomes
        // the host with the default port.
        host = rest;
    } else {
        const auto colon = rest.find(':');
        // Without a colon the count is npos, which takes all of the text.
        host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = rest.substr(colon + 1);
        }
        if (!isHostName(host)) {
            error = host.empty() ? "no host in the broker address" : "not a host name: " + host;
            return false;
        }
    }
    int port = defaultPort;
    // hasPort tells "host:", whose empty port is refused, from "host", which takes defaultPort
    // without a range check.
    if (hasPort && !parsePort(portText, port)) {
        error = "not a port (1 to 65535): " + portText;
        return false;
    }
    address.host = host;
    address.port = port;
    return true;
}

}  // namespace CIM_Subsystem
