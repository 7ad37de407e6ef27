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

}  // namespace GLOBAL
