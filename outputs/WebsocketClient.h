#pragma once

#include <string>

namespace Websocket_Subsystem {

// The connection of the websocket client output, behind an interface so the output can be
// tested with a stand-in.
class WebsocketClient {
public:
    virtual ~WebsocketClient() = default;
    // One text message on the current connection; lost when there is none.
    virtual void send(const std::string& text) = 0;
    // Opens a connection to `uri` and keeps it open (reconnecting) until close.
    virtual void connect(const std::string& uri) = 0;
    // Closes the connection (going away) and stops reconnecting.
    virtual void close() = 0;
};

}  // namespace Websocket_Subsystem
