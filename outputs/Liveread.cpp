#include "outputs/Liveread.h"

#include "core/Logger.h"
#include "core/Response.h"
#include "webserver/WebServer.h"

namespace Liveread_Subsystem {

Liveread::Liveread()
    : server(WebServer::getInstance()),
      // Told as a line of its own, like a log line in the stream.
      handler(std::make_shared<Handler::WebsocketHandler>(kRoute, &WebsocketConnections::skippedText)) {
    handler->connect = [this] {
        std::lock_guard<std::mutex> lock(lifeMutex);
        if (!stopped) {
            start();
        }
    };
    // Another client may still be open: only the last one to close stops the stream.
    handler->disconnect = [this] {
        std::lock_guard<std::mutex> lock(lifeMutex);
        if (!handler->hasConnection()) {
            stop();
        }
    };
    server->addWebSocketHandler(kRoute, handler);
}

Liveread::~Liveread() { shutdown(); }

void Liveread::shutdown() {
    if (stopped.exchange(true)) {
        return;
    }
    server->removeWebSocketHandler(kRoute);
    // The server keeps calling the handler of a client that is still open; it
    // keeps the handler for it, and from here on the handler starts and stops nothing.
    handler->detach();
    handler->closeAll();
    std::lock_guard<std::mutex> lock(lifeMutex);
    stop();
}

void Liveread::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message || !thread.isRunning()) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::RESPONSE_EPC:
            if (queue.size() >= kTagAdmissionLimit) {
                GLOBAL::log("LR QUEUE: skipping EPCs", GLOBAL::DEBUG);
                return;
            }
            queue.push(message);
            break;
        case GLOBAL::RESPONSE_LOGGER:
            queue.push(message);
            break;
        default:
            break;
    }
}

void Liveread::start() { thread.start([this] { run(); }); }

void Liveread::stop() {
    thread.stop([this] { queue.push(nullptr); });
}

void Liveread::run() {
    while (thread.isRunning()) {
        const auto item = queue.pop();
        const auto record = std::dynamic_pointer_cast<GLOBAL::Response>(item);
        if (!record) {
            continue;  // the wake-up of stop
        }
        writeRecord(record->toString());
    }
}

void Liveread::writeRecord(const std::string& text) { handler->write(text); }

}  // namespace Liveread_Subsystem
