#include "web/WebsocketHandler.h"

namespace Handler {

bool WebsocketHandler::handleConnection(CivetServer*, const mg_connection*) { return true; }

void WebsocketHandler::handleReadyState(CivetServer*, mg_connection* connection) {
    connections.add(connection);
    connect();
}

bool WebsocketHandler::handleData(CivetServer*, mg_connection*, int, char*, std::size_t length) {
    return length <= kLongestAcceptedMessage;
}

void WebsocketHandler::handleClose(CivetServer*, const mg_connection* connection) {
    connections.remove(connection);
    disconnect();
}

int WebsocketHandler::write(const std::string& text) { return connections.writeToNewest(text, true); }

}  // namespace Handler
