// How the websocket client output takes its server URL apart, and which URLs it refuses
// before any connection is tried.

#include <gtest/gtest.h>

#include <string>

#include "outputs/WebsocketUrl.h"

namespace {

using Websocket_Subsystem::parseWebsocketUrl;
using Websocket_Subsystem::WebsocketUrl;

TEST(WebsocketUrl, APlainUrlGivesHostPortHostHeaderAndRequestTarget) {
    struct Case {
        std::string text, host, port, hostHeader, resource;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:8080/", "127.0.0.1", "8080", "127.0.0.1:8080", "/"},
        {"ws://reader.example", "reader.example", "80", "reader.example", "/"},
        {"ws://reader.example:80/x", "reader.example", "80", "reader.example", "/x"},
        {"http://h:9000/a/b?c=d&e", "h", "9000", "h:9000", "/a/b?c=d&e"},
        {"ws://h?token=1", "h", "80", "h", "/?token=1"},
        // An empty port is the default one; leading zeros go.
        {"ws://h:/p", "h", "80", "h", "/p"},
        {"ws://h:08080/", "h", "8080", "h:8080", "/"},
        {"ws://[::1]:9001/feed", "::1", "9001", "[::1]:9001", "/feed"},
        {"ws://[fe80::1]", "fe80::1", "80", "[fe80::1]", "/"},
        {"ws://h:65535/", "h", "65535", "h:65535", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WebsocketUrl url;
        std::string why;
        // A refused URL ends the whole test here, since the parts compared below would mean
        // nothing. The reason is printed with the failure.
        ASSERT_TRUE(parseWebsocketUrl(c.text, url, why)) << why;
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.hostHeader, c.hostHeader);
        EXPECT_EQ(url.resource, c.resource);
    }
}

// The reasons are fixed texts compared in full, so one that quoted its URL, such as the row with
// "user:secret", would fail.
TEST(WebsocketUrl, WhatCouldNeverConnectOrWouldChangeTheRequestIsRefusedWithoutRepeatingTheUrl) {
    struct Case {
        std::string text, why;
    };
    const Case cases[] = {
        {"wss://127.0.0.1:1/", "secure websockets are not supported"},
        {"https://h/", "secure websockets are not supported"},
        {"not a url", "a space or a control character in the URL"},
        {"ftp://h/", "not a ws:// URL"},
        {"WS://h/", "not a ws:// URL"},
        {"", "not a ws:// URL"},
        {"ws://", "no host in the URL"},
        {"ws:///path", "no host in the URL"},
        {"ws://:8080/", "no host in the URL"},
        {"ws://h/a b", "a space or a control character in the URL"},
        // A line break in the target would add a header to the handshake.
        {"ws://h/x\r\nX-Injected: 1", "a space or a control character in the URL"},
        {std::string("ws://h/\0x", 9), "a space or a control character in the URL"},
        {"ws://h/\xc3\xa9", "a space or a control character in the URL"},
        {"ws://user:secret@h/", "user information in the URL"},
        {"ws://h/#part", "a fragment in the URL"},
        {"ws://h:0/", "the port is not a number from 1 to 65535"},
        {"ws://h:65536/", "the port is not a number from 1 to 65535"},
        {"ws://h:99999999/", "the port is not a number from 1 to 65535"},
        {"ws://h:80x/", "the port is not a number from 1 to 65535"},
        {"ws://h:-1/", "the port is not a number from 1 to 65535"},
        {"ws://h:1:2/", "the port is not a number from 1 to 65535"},
        {"ws://h%41/", "a malformed host name"},
        {"ws://[::1/", "an IPv6 address without its closing bracket"},
        {"ws://[::g]/", "a malformed IPv6 address"},
        {"ws://[::1]x/", "the port is not a number from 1 to 65535"},
        {"ws://[]/", "no host in the URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WebsocketUrl url;
        // New for each row, so a reason left by an earlier row cannot pass for this one.
        std::string why;
        EXPECT_FALSE(parseWebsocketUrl(c.text, url, why));
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
