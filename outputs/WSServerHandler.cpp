#include "outputs/WSServerHandler.h"

#include "core/Logger.h"

namespace WSServer_Subsystem {

WSServerHandler::WSServerHandler(std::function<bool(const std::string&)> receiveCallback,
                                 WebsocketConnections::SkipNotice notice)
    : connections("/websocket", std::move(notice)), receiveCallback(std::move(receiveCallback)) {}

bool WSServerHandler::handleConnection(const Web::Exchange&) {
    GLOBAL::log("WSS: incomming client connection", GLOBAL::INFO);
    return true;
}

void WSServerHandler::handleReadyState(const std::shared_ptr<Web::WebsocketClient>& client) {
    connections.add(client);
    // Its handshake ended as the output was switched off, after the clients were told: it
    // is told too, rather than kept open and silent. Added before the look, so a close of
    // all that comes meanwhile finds it either way.
    if (const std::uint16_t code = refusing.load()) {
        connections.closeAll(code);
    }
}

bool WSServerHandler::handleData(const std::shared_ptr<Web::WebsocketClient>& client, int opcode, const char* data,
                                 std::size_t length) {
    if (opcode == Web::kOpcodeClose) {
        connections.answerClose(client, data, length);
        connections.remove(client.get());
        return false;
    }
    // Only text and binary messages carry commands; pings and pongs are the server's.
    if (!receiveCallback) {
        return true;
    }
    bool keep = true;
    const std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
    gate.pass([&] { keep = receiveCallback(text); });
    if (!keep) {
        // Ending: dropped at once, so that nothing more is queued for it.
        connections.remove(client.get());
    }
    return keep;
}

void WSServerHandler::handleClose(const std::shared_ptr<Web::WebsocketClient>& client) {
    connections.remove(client.get());
}

}  // namespace WSServer_Subsystem
