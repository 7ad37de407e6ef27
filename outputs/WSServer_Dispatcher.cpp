#include "outputs/WSServer_Dispatcher.h"

#include <chrono>
#include <thread>

#include "core/CommandString.h"
#include "core/Logger.h"
#include "core/Response.h"
#include "modes/IContext.h"
#include "outputs/FormatterJson.h"
#include "outputs/FormatterXML.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INetworkSettings.h"
#include "web/WebServer.h"

namespace WSServer_Subsystem {

namespace {
// How long the destructor lets open clients answer its close frames.
constexpr auto kCloseWait = std::chrono::seconds(2);
}  // namespace

WSServer_Dispatcher::WSServer_Dispatcher()
    : handler([this](const std::string& text) { return received(text); }), server(WebServer::getInstance()) {}

WSServer_Dispatcher::~WSServer_Dispatcher() {
    stop();
    // civetweb keeps calling the handler of a client that is still open; let every client
    // close before the handler goes.
    handler.closeAll();
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    while (handler.hasConnection() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool WSServer_Dispatcher::received(const std::string& text) {
    send(std::make_shared<GLOBAL::CommandString>(std::string(text)), 0, true);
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
                return;
            }
            {
                std::lock_guard<std::mutex> lock(contextMutex);
                context = std::move(received);
            }
            configure();
            break;
        }
        case GLOBAL::RESPONSE_EPC:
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
    stopLocked();
    std::shared_ptr<INTERFACES::IContext> current;
    {
        std::lock_guard<std::mutex> lock(contextMutex);
        current = context;
    }
    const auto output = current ? current->getDataOutputSettings() : nullptr;
    if (!output || !output->getWebSocketServerEnabled()) {
        return;
    }
    const auto network = current->getNetworkSettings();
    const std::string mac = network ? network->getNetworkMacAddress() : std::string();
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
    server->addWebSocketHandler(route, &handler);
    thread.start([this] { run(); });
}

void WSServer_Dispatcher::start() {
    std::lock_guard<std::mutex> configuring(configureMutex);
    if (!formatter) {
        return;  // nothing to format with before the first enabled configuration
    }
    server->addWebSocketHandler(route, &handler);
    thread.start([this] { run(); });
}

void WSServer_Dispatcher::stop() {
    std::lock_guard<std::mutex> configuring(configureMutex);
    stopLocked();
}

void WSServer_Dispatcher::stopLocked() {
    server->removeWebSocketHandler(route);
    thread.stop([this] { queue.push(nullptr); });
}

void WSServer_Dispatcher::run() {
    while (thread.isRunning()) {
        const auto item = queue.pop();
        const auto record = std::dynamic_pointer_cast<GLOBAL::Response>(item);
        if (!record) {
            continue;  // the wake-up of stop
        }
        handler.send(Formatter_Subsystem::formatResponse(*formatter, record));
    }
}

}  // namespace WSServer_Subsystem
