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

bool WSServerHandler::handleData(CivetServer*, mg_connection*, int, char* data, std::size_t length) {
    if (!receiveCallback) {
        return true;
    }
    return receiveCallback(std::string(data != nullptr ? data : "", data != nullptr ? length : 0));
}

void WSServerHandler::handleClose(CivetServer*, const mg_connection* connection) { connections.remove(connection); }

void WSServerHandler::send(const std::string& text) { connections.writeToNewest(text, false); }

}  // namespace WSServer_Subsystem
