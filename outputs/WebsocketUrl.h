#pragma once

#include <string>

namespace Websocket_Subsystem {

// Where the websocket client output connects: a plain "ws://" (or "http://") URL taken apart.
struct WebsocketUrl {
    std::string host;        // a name or an address; an IPv6 address without its brackets
    std::string port;        // digits, "80" when the URL gives none
    std::string hostHeader;  // the Host the handshake sends: the host, and the port unless 80
    std::string resource;    // the request target: "/" at least, with the query
};

// Takes `text` apart into `url`; false with the reason in `why` when it is not a URL the
// client can ever connect to: another scheme (among them "wss://" and "https://": the client
// speaks no TLS), user information, a fragment, an empty or malformed host, a port that is
// not a number from 1 to 65535, or any character outside printable ASCII (a space, a line
// break), which could otherwise change the handshake's request. The reason never repeats
// the URL, as it may carry credentials.
bool parseWebsocketUrl(const std::string& text, WebsocketUrl& url, std::string& why);

}  // namespace Websocket_Subsystem
