#include "webserver/WebsocketHandler.h"

namespace Handler {

std::string WebsocketHandler::loginOf(const Web::Exchange& head) {
    std::string shown;
    gate.pass([&] {
        if (login) shown = login(head);
    });
    return shown;
}

bool WebsocketHandler::loginHolds(const std::string& shown) {
    bool holds = false;
    gate.pass([&] { holds = !shown.empty() && loginStillHolds && loginStillHolds(shown); });
    return holds;
}

void WebsocketHandler::handleReadyState(const std::shared_ptr<Web::WebsocketClient>& client) {
    connections.add(client);
    gate.pass([this] { connect(); });
}

bool WebsocketHandler::handleData(const std::shared_ptr<Web::WebsocketClient>& client, int opcode, const char* data,
                                  std::size_t length) {
    if (opcode == Web::kOpcodeClose) {
        connections.answerClose(client, data, length);
        connections.remove(client.get());
        return false;
    }
    if (length > kLongestAcceptedMessage) {
        // The connection ends from here on; its close event comes only after the socket is
        // shut. Dropped now, nothing more is queued for it in between.
        connections.remove(client.get());
        return false;
    }
    return true;
}

void WebsocketHandler::handleClose(const std::shared_ptr<Web::WebsocketClient>& client) {
    connections.remove(client.get());
    gate.pass([this] { disconnect(); });
}

}  // namespace Handler
