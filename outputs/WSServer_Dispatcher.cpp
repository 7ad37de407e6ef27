/*
 * Turns queued bus records into text and sends them to websocket clients from one worker thread. A
 * new context replaces the current one and triggers a full reconfiguration: the thread is stopped,
 * a formatter is chosen, then the route is registered and the thread started again. Records take
 * the other path, from update through the queue to run, which formats each one just before
 * sending. Text from clients comes in through the handler's callback.
 */
#include "outputs/WSServer_Dispatcher.h"

#include "core/CommandString.h"
#include "core/Logger.h"
#include "core/Response.h"
#include "modes/IContext.h"
#include "outputs/FormatterJson.h"
#include "outputs/FormatterXML.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INetworkSettings.h"
#include "webserver/WebServer.h"

namespace WSServer_Subsystem {

WSServer_Dispatcher::WSServer_Dispatcher()
    : handler(std::make_shared<WSServerHandler>(
          [this](const std::string& text) { return received(text); },
          // Told in the output's own format, as a log line: on the sending thread, which alone
          // uses the formatter while it runs.
          [this](std::size_t skipped) {
              return Formatter_Subsystem::formatResponse(
                  *formatter, std::make_shared<GLOBAL::ResponseLogger>(WebsocketConnections::skippedText(skipped)));
          })),
      server(WebServer::getInstance()) {}

WSServer_Dispatcher::~WSServer_Dispatcher() {
    // The web server keeps the handler while it may call it: from here on it reaches
    // nothing of this output, and its clients are asked to close.
    handler->detach();
    stop();
    handler->closeAll(WebsocketConnections::kGoingAway);
}

bool WSServer_Dispatcher::received(const std::string& text) {
    refusals.handLines(*this, text);
    // The result is true whatever became of the lines, so refusals are dealt with in refusals
    // alone.
    return true;
}

void WSServer_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT: {
            auto received = std::dynamic_pointer_cast<INTERFACES::IContext>(message);
            if (!received) {
                // The earlier context and the running configuration stay as they were.
                return;
            }
            {
                std::lock_guard<std::mutex> lock(contextMutex);
                context = std::move(received);
            }
            // Called after contextMutex is released, because configure locks it again and
            // std::mutex is not recursive.
            configure();
            break;
        }
        case GLOBAL::RESPONSE_EPC:
            // The limit lies below the queue's capacity to leave room for the other kinds: with
            // 1999 items queued a tag record still goes in, with 2000 it is skipped, while log
            // lines and keep-alives may use the remaining 500 places.
            if (queue.size() >= kTagAdmissionLimit) {
                GLOBAL::log("WSS QUEUE: skipping EPCs", GLOBAL::DEBUG);
                return;
            }
            queue.push(message);
            break;
        case GLOBAL::RESPONSE_LOGGER:
        case GLOBAL::RESPONSE_KEEPALIVE:
            queue.push(message);
            break;
        default:
            break;
    }
}

void WSServer_Dispatcher::configure() {
    std::lock_guard<std::mutex> configuring(configureMutex);
    // stop would lock configureMutex a second time and deadlock, hence the variant that expects it
    // held.
    stopLocked();
    std::shared_ptr<INTERFACES::IContext> current;
    {
        std::lock_guard<std::mutex> lock(contextMutex);
        // The copy keeps this context alive to the end of configure, even if update replaces the
        // member meanwhile.
        current = context;
    }
    const auto output = current ? current->getDataOutputSettings() : nullptr;
    if (!output || !output->getWebSocketServerEnabled()) {
        // Switched off: its clients are told so instead of being left open and silent.
        handler->closeAll(WebsocketConnections::kNormalClosure);
        return;
    }
    const auto network = current->getNetworkSettings();
    const std::string mac = network ? network->getNetworkMacAddress() : std::string();
    // Type 0 gives raw text and 2 XML; 1 and every other value fall to JSON.
    switch (output->getWebSocketServerOutputType()) {
        case 0:
            formatter = std::make_shared<Formatter_Subsystem::FormatterRaw>();
            break;
        case 2:
            formatter = std::make_shared<Formatter_Subsystem::FormatterXML>(output, mac);
            break;
        default:
            formatter = std::make_shared<Formatter_Subsystem::FormatterJson>(output, mac);
            break;
    }
    handler->welcome();
    server->addWebSocketHandler(route, handler);
    thread.start([this] { run(); });
}

void WSServer_Dispatcher::start() {
    std::lock_guard<std::mutex> configuring(configureMutex);
    if (!formatter) {
        return;  // nothing to format with before the first enabled configuration
    }
    handler->welcome();
    server->addWebSocketHandler(route, handler);
    thread.start([this] { run(); });
}

void WSServer_Dispatcher::stop() {
    std::lock_guard<std::mutex> configuring(configureMutex);
    stopLocked();
}

void WSServer_Dispatcher::stopLocked() {
    server->removeWebSocketHandler(route);
    // The null item wakes a run that is waiting in queue.pop, so it can see that it should end.
    thread.stop([this] { queue.push(nullptr); });
}

void WSServer_Dispatcher::run() {
    // Items still queued when the loop ends stay there, and the next run sends them with the
    // formatter chosen by then.
    while (thread.isRunning()) {
        const auto item = queue.pop();
        const auto record = std::dynamic_pointer_cast<GLOBAL::Response>(item);
        if (!record) {
            continue;  // the wake-up of stop
        }
        handler->send(Formatter_Subsystem::formatResponse(*formatter, record));
    }
}

}  // namespace WSServer_Subsystem
