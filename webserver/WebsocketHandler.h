#pragma once

#include <functional>
#include <string>
#include <utility>

#include "webserver/CallbackGate.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebsocketConnections.h"

namespace Handler {

// A websocket route that only sends: the live-read stream and the web API's status socket.
// Every client is accepted (the route carries data the web interface shows, like the raw
// TCP port, and needs no login); what a client sends is never parsed, and a message of four
// bytes or more closes that client. Frames go to every open client, each through its own
// bounded queue (WebsocketConnections); a client this route is ending (a long message, a
// close frame) is dropped at once, before its close event, so nothing more is queued for it.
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

    // `route` names the route in the log; `notice` is what a client that did not keep up
    // is told (WebsocketConnections::SkipNotice).
    explicit WebsocketHandler(std::string route = std::string(), WebsocketConnections::SkipNotice notice = nullptr)
        : connections(std::move(route), std::move(notice)) {}

    std::function<void()> connect = [] {};
    std::function<void()> disconnect = [] {};
    // The owner's login a client's handshake carries (empty: none), and whether one it gave
    // still holds (set like the two above); no client has one while they are not set.
    std::function<std::string(const Web::Exchange&)> login;
    std::function<bool(const std::string&)> loginStillHolds;

    std::string loginOf(const Web::Exchange& head) override;
    bool loginHolds(const std::string& shown) override;
    void handleReadyState(const std::shared_ptr<Web::WebsocketClient>& client) override;
    bool handleData(const std::shared_ptr<Web::WebsocketClient>& client, int opcode, const char* data,
                    std::size_t length) override;
    void handleClose(const std::shared_ptr<Web::WebsocketClient>& client) override;

    // Writes `text` as one text frame to every open client; how many took it (0: none).
    int write(const std::string& text) { return connections.writeToAll(text); }
    bool hasConnection() const { return !connections.empty(); }
    std::size_t connectionCount() const { return connections.size(); }
    // Asks every open client to close (used before the owner goes away).
    void closeAll(std::uint16_t code = WebsocketConnections::kGoingAway) { connections.closeAll(code); }
    // From now on `connect` and `disconnect` are not called; waits for a call in progress.
    void detach() { gate.close(); }

private:
    WebsocketConnections connections;
    CallbackGate gate;
};

}  // namespace Handler
