/*
 * Splits a websocket URL into what a connection and its handshake need, refusing what the client
 * cannot use. The text is checked in order: characters, scheme, fragment, authority, host, port.
 * `url` is written only after the last check, so a refusal leaves it unchanged and sets `why`
 * instead.
 */
#include "outputs/WebsocketUrl.h"

#include <algorithm>
#include <cctype>

namespace Websocket_Subsystem {

namespace {

// rfind from position 0 can match only at the very start, so the rest of the text is not searched.
// The comparison is case-sensitive.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The cast matters: isalnum is undefined for negative values, which a plain char may hold.
bool isNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isIpv6Character(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

}  // namespace

bool parseWebsocketUrl(const std::string& text, WebsocketUrl& url, std::string& why) {
    for (const char c : text) {
        // Bytes above 127 are refused whether char is signed (negative, so below the space) or
        // unsigned (above '~').
        if (c <= ' ' || c > '~') {
            why = "a space or a control character in the URL";
            return false;
        }
    }
    std::size_t at = 0;
    if (startsWith(text, "ws://")) {
        at = 5;
    } else if (startsWith(text, "http://")) {
        at = 7;
    } else if (startsWith(text, "wss://") || startsWith(text, "https://")) {
        why = "secure websockets are not supported";
        return false;
    } else {
        why = "not a ws:// URL";
        return false;
    }
    if (text.find('#') != std::string::npos) {
        why = "a fragment in the URL";
        return false;
    }
    const std::size_t authorityEnd = std::min(text.find('/', at), text.find('?', at));
    const std::string authority = text.substr(at, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - at);
    if (authority.find('@') != std::string::npos) {
        why = "user information in the URL";
        return false;
    }
    std::string host;
    std::string rest;  // after the host: empty or ":port"
    bool ipv6 = false;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            why = "an IPv6 address without its closing bracket";
            return false;
        }
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
        ipv6 = true;
        for (const char c : host) {
            if (!isIpv6Character(c)) {
                why = "a malformed IPv6 address";
                return false;
            }
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : authority.substr(colon);
        for (const char c : host) {
            if (!isNameCharacter(c)) {
                why = "a malformed host name";
                return false;
            }
        }
    }
    if (host.empty()) {
        why = "no host in the URL";
        return false;
    }
    std::string port;
    if (!rest.empty()) {
        port = rest.substr(1);
        unsigned long number = 0;
        // The length limit makes "123456" invalid however `number` turns out. `valid` stays false
        // once a character fails, so the value computed from a non-digit is not used. After "]"
        // anything but ':' fails here too.
        bool valid = rest[0] == ':' && port.size() <= 5;
        for (const char c : port) {
            valid = valid && std::isdigit(static_cast<unsigned char>(c));
            number = number * 10 + static_cast<unsigned long>(c - '0');
        }
        // An empty port ("host:") is the default one.
        if (!valid || (!port.empty() && (number == 0 || number > 65535))) {
            why = "the port is not a number from 1 to 65535";
            return false;
        }
        if (!port.empty()) {
            // "00080" becomes "80" and is then treated as the default port, so the Host header
            // leaves it out.
            port = std::to_string(number);  // without leading zeros
        }
    }
    url.host = host;
    url.port = port.empty() ? "80" : port;
    url.hostHeader = ipv6 ? "[" + host + "]" : host;
    if (url.port != "80") {
        url.hostHeader += ":" + url.port;
    }
    url.resource = authorityEnd == std::string::npos ? "/" : text.substr(authorityEnd);
    if (url.resource[0] != '/') {
        url.resource.insert(0, "/");  // "ws://host?query"
    }
    return true;
}

}  // namespace Websocket_Subsystem
