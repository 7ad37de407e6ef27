#include "web/WebsocketHandler.h"

namespace Handler {

bool WebsocketHandler::handleConnection(CivetServer*, const mg_connection*) { return true; }

void WebsocketHandler::handleReadyState(CivetServer*, mg_connection* connection) {
    connections.add(connection);
    gate.pass([this] { connect(); });
}

bool WebsocketHandler::handleData(CivetServer*, mg_connection* connection, int bits, char* data,
                                  std::size_t length) {
    if ((bits & WebsocketConnections::kOpcodeMask) == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) {
        connections.answerClose(connection, data, length);
        return false;
    }
    return length <= kLongestAcceptedMessage;
}

void WebsocketHandler::handleClose(CivetServer*, const mg_connection* connection) {
    connections.remove(connection);
    gate.pass([this] { disconnect(); });
}

int WebsocketHandler::write(const std::string& text) { return connections.writeToNewest(text, true); }

}  // namespace Handler
