#pragma once

#include <functional>
#include <string>

#include "webserver/CallbackGate.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebsocketConnections.h"

namespace Handler {

// A websocket route that only sends: the live-read stream and the web API's status socket.
// Every client is accepted (the route carries data the web interface shows, like the raw
// TCP port, and needs no login); what a client sends is never parsed, and a message of four
// bytes or more closes that client. Frames go to the newest open client; a client this
// route is ending (a long message, a close frame) is dropped at once, before its close
// event, so that what is written meanwhile reaches the newest client that stays.
//
// `connect` runs after a client became ready, `disconnect` after a client closed (with that
// client already dropped, so hasConnection() tells whether others remain). Both are set by
// the owner before the handler is registered and never changed afterwards; they run only
// until the owner detaches them. The handler is shared with the web server, which keeps it
// while the server may still call it (WebServer::addWebSocketHandler); its owner closes the
// clients and calls detach() before it goes, so a late callback reaches nothing freed.
//
// Threads: the callbacks run on the web server's handler threads, write() on the owner's
// sending thread; the connections and the gate guard themselves.
class WebsocketHandler : public Web::WebsocketRoute {
public:
    // Longest client message that leaves the connection open.
    static constexpr std::size_t kLongestAcceptedMessage = 3;

    std::function<void()> connect = [] {};
    std::function<void()> disconnect = [] {};
    // Whether a client's handshake carries the owner's login (set like the two above); none
    // has one while it is not set.
    std::function<bool(const Web::Exchange&)> login;

    bool hasLogin(const Web::Exchange& head) override;
    void handleReadyState(const std::shared_ptr<Web::WebsocketClient>& client) override;
    bool handleData(const std::shared_ptr<Web::WebsocketClient>& client, int opcode, const char* data,
                    std::size_t length) override;
    void handleClose(const std::shared_ptr<Web::WebsocketClient>& client) override;

    // Writes `text` as one text frame to the newest client, unless its last write failed
    // (-1): that client is muted until a client becomes ready again. Returns the write's
    // result, 0 when nothing was written.
    int write(const std::string& text);
    bool hasConnection() const { return !connections.empty(); }
    std::size_t connectionCount() const { return connections.size(); }
    int getLastWriteResult() const { return connections.lastWriteResult(); }
    // Asks every open client to close (used before the owner goes away).
    void closeAll(std::uint16_t code = WebsocketConnections::kGoingAway) { connections.closeAll(code); }
    // From now on `connect` and `disconnect` are not called; waits for a call in progress.
    void detach() { gate.close(); }

private:
    WebsocketConnections connections;
    CallbackGate gate;
};

}  // namespace Handler
