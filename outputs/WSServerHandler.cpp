#include "outputs/WSServerHandler.h"

#include "core/Logger.h"

namespace WSServer_Subsystem {

WSServerHandler::WSServerHandler(std::function<bool(const std::string&)> receiveCallback)
    : receiveCallback(std::move(receiveCallback)) {}

bool WSServerHandler::handleConnection(CivetServer*, const mg_connection*) {
    GLOBAL::log("WSS: incomming client connection", GLOBAL::INFO);
    return true;
}

void WSServerHandler::handleReadyState(CivetServer*, mg_connection* connection) { connections.add(connection); }

bool WSServerHandler::handleData(CivetServer*, mg_connection* connection, int bits, char* data,
                                 std::size_t length) {
    const int opcode = bits & WebsocketConnections::kOpcodeMask;
    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) {
        connections.answerClose(connection, data, length);
        return false;
    }
    // Only text and its continuations carry commands; pings and pongs are civetweb's.
    if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG || !receiveCallback) {
        return true;
    }
    bool keep = true;
    const std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
    gate.pass([&] { keep = receiveCallback(text); });
    return keep;
}

void WSServerHandler::handleClose(CivetServer*, const mg_connection* connection) { connections.remove(connection); }

void WSServerHandler::send(const std::string& text) { connections.writeToNewest(text, false); }

}  // namespace WSServer_Subsystem
