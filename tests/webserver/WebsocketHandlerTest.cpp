// Which client a send-only websocket route writes to while clients come and go: the
// route's callbacks are driven directly, in the order the server runs them for one client,
// with clients that record the frames they are given.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/RecordingWebsocketClient.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebsocketHandler.h"

namespace {

using RecordingClient = test_support::RecordingWebsocketClient;

// A client the route ends (it sent a long message, or a close frame) gets nothing more
// from the moment the route decides, before its close event: the record written in that
// time goes to the older client that stays open.
TEST(WebsocketHandlerTargets, ARecordWrittenWhileTheNewestClientIsEndingReachesTheClientThatStays) {
    struct Case {
        const char* name;
        int opcode;
        std::string payload;
        bool keeps;
    };
    const Case cases[] = {
        {"three bytes", Web::kOpcodeText, "abc", true},
        {"four bytes", Web::kOpcodeText, "abcd", false},
        {"four bytes binary", Web::kOpcodeBinary, "abcd", false},
        {"close frame", Web::kOpcodeClose, std::string("\x03\xe8", 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handler::WebsocketHandler handler;
        int connects = 0, disconnects = 0;
        handler.connect = [&] { ++connects; };
        handler.disconnect = [&] { ++disconnects; };
        auto stays = std::make_shared<RecordingClient>();
        auto sender = std::make_shared<RecordingClient>();
        handler.handleReadyState(stays);
        handler.handleReadyState(sender);
        ASSERT_EQ(connects, 2);

        EXPECT_EQ(handler.handleData(sender, c.opcode, c.payload.data(), c.payload.size()), c.keeps);
        EXPECT_GT(handler.write("record"), 0);
        EXPECT_EQ(handler.connectionCount(), c.keeps ? 2u : 1u);
        if (c.keeps) {
            EXPECT_EQ(sender->texts(), std::vector<std::string>{"record"});
            EXPECT_TRUE(stays->texts().empty());
            continue;
        }
        EXPECT_EQ(stays->texts(), std::vector<std::string>{"record"});
        EXPECT_TRUE(sender->texts().empty());
        // The close event that follows finds the other client still there.
        handler.handleClose(sender);
        EXPECT_EQ(disconnects, 1);
        EXPECT_TRUE(handler.hasConnection());
        EXPECT_GT(handler.write("after"), 0);
        EXPECT_EQ(stays->texts(), (std::vector<std::string>{"record", "after"}));
    }
}

// A client whose connection ended without a close frame (the peer went away) is found gone
// by the write before its close event comes: the record goes to the older client that
// stays, not lost with the gone one.
TEST(WebsocketHandlerTargets, ARecordForAGoneClientGoesToTheClientThatStays) {
    Handler::WebsocketHandler handler;
    int disconnects = 0;
    handler.disconnect = [&] { ++disconnects; };
    auto stays = std::make_shared<RecordingClient>();
    auto gone = std::make_shared<RecordingClient>();
    handler.handleReadyState(stays);
    handler.handleReadyState(gone);
    gone->open = false;

    EXPECT_GT(handler.write("record"), 0);
    EXPECT_EQ(stays->texts(), std::vector<std::string>{"record"});
    EXPECT_EQ(handler.connectionCount(), 1u);
    handler.handleClose(gone);
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(handler.hasConnection());

    // The last client gone: nothing is written, nothing breaks.
    stays->open = false;
    EXPECT_EQ(handler.write("nobody"), 0);
    EXPECT_FALSE(handler.hasConnection());
}

// A close frame is answered with the client's own status code, once.
TEST(WebsocketHandlerTargets, AClientsCloseFrameIsAnsweredWithItsCode) {
    Handler::WebsocketHandler handler;
    auto client = std::make_shared<RecordingClient>();
    handler.handleReadyState(client);
    const std::string code("\x03\xe9", 2);
    EXPECT_FALSE(handler.handleData(client, Web::kOpcodeClose, code.data(), code.size()));
    ASSERT_EQ(client->frames.size(), 1u);
    EXPECT_EQ(client->frames[0].opcode, Web::kOpcodeClose);
    EXPECT_EQ(client->frames[0].payload, code);
    EXPECT_FALSE(handler.hasConnection());
    EXPECT_EQ(handler.write("nobody"), 0);
}

}  // namespace
