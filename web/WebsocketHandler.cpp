/*
 * Links a route's websocket events to its connection list and runs connect() and disconnect()
 * through the gate.
 */
#include "web/WebsocketHandler.h"

namespace Handler {

void WebsocketHandler::handleReadyState(const std::shared_ptr<Web::WebsocketClient>& client) {
    // Listed first, so a write made from connect() can already reach this client.
    connections.add(client);
    gate.pass([this] { connect(); });
}

bool WebsocketHandler::handleData(const std::shared_ptr<Web::WebsocketClient>& client, int opcode, const char* data,
                                  std::size_t length) {
    if (opcode == Web::kOpcodeClose) {
        connections.answerClose(client, data, length);
        return false;
    }
    return length <= kLongestAcceptedMessage;
}

void WebsocketHandler::handleClose(const std::shared_ptr<Web::WebsocketClient>& client) {
    connections.remove(client.get());
    gate.pass([this] { disconnect(); });
}

// A client whose last write failed is skipped until it is added again.
int WebsocketHandler::write(const std::string& text) { return connections.writeToNewest(text, true); }

}  // namespace Handler
