#pragma once

// A websocket client as a route sees it, that keeps every frame the route gives it: for
// driving a route's callbacks directly, in the order the server runs them.

#include <string>
#include <vector>

#include "webserver/HttpExchange.h"

namespace test_support {

struct RecordingWebsocketClient : Web::WebsocketClient {
    struct Frame {
        int opcode;
        std::string payload;
    };
    std::vector<Frame> frames;
    std::string where = "127.0.0.1";
    // False: the connection has ended, sends fail and keep nothing.
    bool open = true;
    // True: the client's queue is full (it reads too slowly), sends fail and keep nothing.
    bool full = false;

    int send(int opcode, const char* data, std::size_t length) override {
        if (!open || full) return -1;
        frames.push_back({opcode, std::string(data, length)});
        return static_cast<int>(length) + 2;
    }
    const std::string& address() const override { return where; }
    bool isOpen() override { return open; }
    // The payloads of the text frames, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Frame& f : frames) {
            if (f.opcode == Web::kOpcodeText) out.push_back(f.payload);
        }
        return out;
    }
};

}  // namespace test_support
