#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "webserver/CallbackGate.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebsocketConnections.h"

namespace WSServer_Subsystem {

// The websocket handler of the server output's route. Every client is accepted (integrators'
// clients connect as they do to the raw TCP port, without a login); the text of every frame
// a client sends goes to `receiveCallback`, and records are written to every open client,
// each through its own bounded queue (one that does not keep up skips records and is told
// with `notice`). A client that closes is dropped alone. One whose end is decided here (its
// close frame, a refused text) is dropped at once, not at its close event, so no record is
// queued for it meanwhile.
//
// The handler is shared with the web server, which keeps it while it may still call it;
// its owner closes the clients and detaches the callback before it goes.
//
// Threads: the web server's I/O thread calls handleConnection, its handler threads the
// other callbacks (one client's in order), "WSServerThread" calls send; the connections and
// the gate guard themselves, and `receiveCallback` is fixed at construction.
class WSServerHandler : public Web::WebsocketRoute {
public:
    explicit WSServerHandler(std::function<bool(const std::string&)> receiveCallback,
                             WebsocketConnections::SkipNotice notice = nullptr);

    bool handleConnection(const Web::Exchange& head) override;
    void handleReadyState(const std::shared_ptr<Web::WebsocketClient>& client) override;
    bool handleData(const std::shared_ptr<Web::WebsocketClient>& client, int opcode, const char* data,
                    std::size_t length) override;
    void handleClose(const std::shared_ptr<Web::WebsocketClient>& client) override;

    // One text frame to every open client; nothing without one.
    void send(const std::string& text) { connections.writeToAll(text); }
    bool hasConnection() const { return !connections.empty(); }
    std::size_t connectionCount() const { return connections.size(); }
    // Closes every client with `code`, and from now on every client whose opening the
    // server finishes late (its handshake was under way meanwhile), until welcome().
    void closeAll(std::uint16_t code = WebsocketConnections::kGoingAway) {
        refusing.store(code);
        connections.closeAll(code);
    }
    // Clients are taken again: the output is on.
    void welcome() { refusing.store(0); }
    // From now on `receiveCallback` is not called; waits for a call in progress.
    void detach() { gate.close(); }

private:
    WebsocketConnections connections;
    // The close code a client that opens now is told at once; 0 while the output is on.
    std::atomic<std::uint16_t> refusing{0};
    const std::function<bool(const std::string&)> receiveCallback;
    CallbackGate gate;
};

}  // namespace WSServer_Subsystem
