// Which clients a send-only websocket route writes to while clients come and go, and what
// a client that does not keep up is told: the route's callbacks are driven directly, in the
// order the server runs them for one client, with clients that record the frames they are
// given.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RecordingWebsocketClient.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebsocketHandler.h"

namespace {

using RecordingClient = test_support::RecordingWebsocketClient;

// A client the route ends (it sent a long message, or a close frame) gets nothing more
// from the moment the route decides, before its close event; every client that stays gets
// every record.
TEST(WebsocketHandlerTargets, ARecordWrittenWhileAClientIsEndingReachesEveryClientThatStays) {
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
        EXPECT_EQ(handler.write("record"), c.keeps ? 2 : 1);
        EXPECT_EQ(handler.connectionCount(), c.keeps ? 2u : 1u);
        EXPECT_EQ(stays->texts(), std::vector<std::string>{"record"});
        EXPECT_EQ(sender->texts(), c.keeps ? std::vector<std::string>{"record"} : std::vector<std::string>{});
        if (c.keeps) {
            continue;
        }
        // The close event that follows finds the other client still there.
        handler.handleClose(sender);
        EXPECT_EQ(disconnects, 1);
        EXPECT_TRUE(handler.hasConnection());
        EXPECT_EQ(handler.write("after"), 1);
        EXPECT_EQ(stays->texts(), (std::vector<std::string>{"record", "after"}));
    }
}

// A client whose connection ended without a close frame (the peer went away) is found gone
// by a write before its close event comes: it is dropped, and the others get the record.
TEST(WebsocketHandlerTargets, ARecordForAGoneClientReachesTheOthersAndDropsIt) {
    Handler::WebsocketHandler handler;
    int disconnects = 0;
    handler.disconnect = [&] { ++disconnects; };
    auto older = std::make_shared<RecordingClient>();
    auto gone = std::make_shared<RecordingClient>();
    auto newer = std::make_shared<RecordingClient>();
    handler.handleReadyState(older);
    handler.handleReadyState(gone);
    handler.handleReadyState(newer);
    gone->open = false;

    EXPECT_EQ(handler.write("record"), 2);
    EXPECT_EQ(older->texts(), std::vector<std::string>{"record"});
    EXPECT_EQ(newer->texts(), std::vector<std::string>{"record"});
    EXPECT_EQ(handler.connectionCount(), 2u);
    handler.handleClose(gone);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(handler.connectionCount(), 2u);

    // The last clients gone: nothing is written, nothing breaks.
    older->open = false;
    newer->open = false;
    EXPECT_EQ(handler.write("nobody"), 0);
    EXPECT_FALSE(handler.hasConnection());
}

// A client whose queue is full skips the records that do not fit; the others get them all.
// Once its queue takes frames again it is told how many it missed, before the next record
// (a notice that does not fit yet, tried from the second missed record on, counts that record
// as missed too).
TEST(WebsocketHandlerTargets, AClientThatDoesNotKeepUpSkipsRecordsAndIsToldHowMany) {
    struct Case {
        const char* name;
        bool withNotice;
        int fullFor;  // records written while its queue is full
        std::vector<std::string> slowGets;
    };
    const Case cases[] = {
        {"one missed", true, 1, {"r0", "1 message(s) skipped: this client did not keep up", "r2", "r3", "r4", "r5"}},
        {"three missed", true, 3, {"r0", "3 message(s) skipped: this client did not keep up", "r4", "r5"}},
        {"no notice", false, 2, {"r0", "r3", "r4", "r5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handler::WebsocketHandler handler("/route", c.withNotice ? &WebsocketConnections::skippedText
                                                                 : WebsocketConnections::SkipNotice());
        auto fast = std::make_shared<RecordingClient>();
        auto slow = std::make_shared<RecordingClient>();
        auto later = std::make_shared<RecordingClient>();
        handler.handleReadyState(fast);
        handler.handleReadyState(slow);
        handler.handleReadyState(later);
        std::vector<std::string> all;
        int n = 0;
        const auto write = [&](int expectedTakers) {
            all.push_back("r" + std::to_string(n++));
            EXPECT_EQ(handler.write(all.back()), expectedTakers) << all.back();
        };
        write(3);
        slow->full = true;
        for (int i = 0; i < c.fullFor; ++i) write(2);
        slow->full = false;
        while (n < 6) write(3);
        EXPECT_EQ(fast->texts(), all);
        EXPECT_EQ(later->texts(), all);
        EXPECT_EQ(slow->texts(), c.slowGets);
        EXPECT_EQ(handler.connectionCount(), 3u);
    }
}

// Status pushes come from several threads at once: every client gets every push, all in
// one and the same order.
TEST(WebsocketHandlerTargets, WritersOnSeveralThreadsReachEveryClientInOneOrder) {
    Handler::WebsocketHandler handler;
    std::vector<std::shared_ptr<RecordingClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_shared<RecordingClient>());
        handler.handleReadyState(clients.back());
    }
    constexpr int kWriters = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&handler, w] {
            for (int i = 0; i < kEach; ++i) handler.write(std::to_string(w) + "." + std::to_string(i));
        });
    }
    for (auto& writer : writers) writer.join();
    const std::vector<std::string> first = clients[0]->texts();
    EXPECT_EQ(first.size(), static_cast<std::size_t>(kWriters * kEach));
    for (const auto& client : clients) EXPECT_EQ(client->texts(), first);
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
