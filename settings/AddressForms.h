#pragma once

#include <string>

// Forms of the network texts that end up on the reader shell's command line. A text that
// passes cannot carry quotes, blanks or other shell syntax.
namespace GLOBAL {

// Dotted quad of four decimal numbers 0 to 255, without leading zeros ("010" would be
// octal to some tools).
bool isIPv4Address(const std::string& text);

// RFC 1123 host name: labels of 1 to 63 letters, digits and hyphens, not starting or
// ending with a hyphen, joined by single dots, at most 253 characters; the last label
// is not all digits (that would be a malformed address, not a name).
bool isHostName(const std::string& text);

// A server given either as an IPv4 address or as a host name.
bool isServerAddress(const std::string& text);

// A host setting that holds a URL's user information ("user:secret@192.0.2.3"): a user name
// and perhaps a password before an '@', which no host name or address has.
bool hasUserInfo(const std::string& host);

// The host of such a text, what follows its last '@'; the text itself when it has none.
std::string withoutUserInfo(const std::string& host);

// A date as year, month and day, "2025-03-03" (dots also pass: "2025.03.03").
bool isDate(const std::string& text);

// A time of day, "14:05:09" or "14:05".
bool isTime(const std::string& text);

// The reader shell takes a static address set-up by position: address, netmask, gateway,
// broadcast address, each optional after the address. A value left out before a later one
// would shift the later one into its place (a broadcast address read as the gateway), so
// the shell's rule is that each needs the ones before it. The rule the values break, as
// "A network gateway needs a network netmask" ("A static network address needs a network
// IP address" without one); empty when they keep it.
std::string staticAddressFault(const std::string& ip, const std::string& netmask, const std::string& gateway,
                               const std::string& broadcast);

// The broadcast address of the subnet of `ip` and `netmask` ("10.1.255.255" for 10.1.2.3 and
// 255.255.0.0); empty when either is not an IPv4 address.
std::string subnetBroadcast(const std::string& ip, const std::string& netmask);

}  // namespace GLOBAL
