/*
 * Turns records from the bus into text messages for a websocket server, and text from that server
 * into commands. update filters by type and queues, run takes items off on the worker thread,
 * formats them and passes them to the client. A context message leads to configure, which stops
 * the worker, picks a formatter and starts the worker again, reconnecting only if the server
 * changed. `configureMutex` is taken before `contextMutex` where both are needed.
 */
#include "outputs/Websocket_Dispatcher.h"

#include "core/CommandString.h"
#include "core/Logger.h"
#include "core/Response.h"
#include "modes/IContext.h"
#include "outputs/FormatterJson.h"
#include "outputs/FormatterXML.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INetworkSettings.h"

namespace Websocket_Subsystem {

Websocket_Dispatcher::Websocket_Dispatcher() : Websocket_Dispatcher(WebsocketClientBeast::Backoff()) {}

Websocket_Dispatcher::Websocket_Dispatcher(WebsocketClientBeast::Backoff backoff)
    : client(std::make_unique<WebsocketClientBeast>([this](const std::string& text) { return received(text); },
                                                    backoff)) {}

// `refusals` is declared after `client` and would be destroyed before it, while the io thread
// could still be calling received. Resetting the client here, with the other members still alive,
// avoids that.
Websocket_Dispatcher::~Websocket_Dispatcher() {
    stop();
    // The client's io thread posts to this output's observers: it ends first.
    client.reset();
}

bool Websocket_Dispatcher::received(const std::string& text) {
    refusals.handLines(*this, text);
    return true;
}

bool Websocket_Dispatcher::isEnabled() const {
    std::lock_guard<std::mutex> lock(contextMutex);
    const auto output = context ? context->getDataOutputSettings() : nullptr;
    return output && output->getWebSocketEnabled();
}

void Websocket_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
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
                // The lock ends with this block because configure takes `contextMutex` again, and
                // a std::mutex locked twice by one thread may deadlock.
                std::lock_guard<std::mutex> lock(contextMutex);
                context = std::move(received);
            }
            configure();
            break;
        }
        case GLOBAL::RESPONSE_EPC:
        case GLOBAL::RESPONSE_KEEPALIVE:
            if (!isEnabled()) {
                return;
            }
            // Tag records and keep-alives stop at 2000 of the 2500 places, which leaves about 500
            // for logger records and the null that wakes the worker.
            if (queue.size() >= kTagAdmissionLimit) {
                GLOBAL::log("WSC QUEUE: skipping EPCs", GLOBAL::DEBUG);
                return;
            }
            queue.push(message);
            break;
        case GLOBAL::RESPONSE_LOGGER:
            if (isEnabled()) {
                queue.push(message);
            }
            break;
        default:
            break;
    }
}

// The worker is stopped on both paths before `formatter` is replaced, since run reads it without a
// lock. With no output settings it stays stopped.
void Websocket_Dispatcher::configure() {
    std::lock_guard<std::mutex> configuring(configureMutex);
    std::shared_ptr<INTERFACES::IContext> current;
    {
        std::lock_guard<std::mutex> lock(contextMutex);
        current = context;
    }
    const auto output = current ? current->getDataOutputSettings() : nullptr;
    // A change that leaves the server as it was keeps the connection: only the thread that
    // formats stops while the format is replaced, and what waits meanwhile stays queued.
    const bool keepsPeer = output && output->getWebSocketEnabled() && !connectedUrl.empty() &&
                           connectedUrl == output->getWebSocketUrl();
    if (keepsPeer) {
        // pop may be waiting on an empty queue; the null gives it something to return, so that run
        // looks at isRunning again.
        thread.stop([this] { queue.push(nullptr); });
    } else {
        stopLocked();
    }
    if (!output) {
        return;
    }
    switch (output->getWebSocketOutputType()) {
        case 0:
            formatter = std::make_shared<Formatter_Subsystem::FormatterRaw>();
            break;
        case 1:
            // Without the MAC address, unlike the other outputs' JSON.
            formatter = std::make_shared<Formatter_Subsystem::FormatterJson>(output, std::string());
            break;
        case 2: {
            const auto network = current->getNetworkSettings();
            formatter = std::make_shared<Formatter_Subsystem::FormatterXML>(
                output, network ? network->getNetworkMacAddress() : std::string());
            break;
        }
        default:
            formatter = std::make_shared<Formatter_Subsystem::FormatterDummy>();
            break;
    }
    // A disabled output still gets its formatter but neither a connection nor a worker.
    if (output->getWebSocketEnabled()) {
        if (!keepsPeer) {
            connectedUrl = output->getWebSocketUrl();
            client->connect(connectedUrl);
        }
        thread.start([this] { run(); });
    }
}

// run dereferences `formatter` unchecked, so the worker starts only after configure has chosen
// one. The client is not reconnected here: after stop, configure does that.
void Websocket_Dispatcher::start() {
    std::lock_guard<std::mutex> configuring(configureMutex);
    if (formatter) {
        thread.start([this] { run(); });
    }
}

void Websocket_Dispatcher::stop() {
    std::lock_guard<std::mutex> configuring(configureMutex);
    stopLocked();
}

// The caller holds `configureMutex`. Clearing `connectedUrl` makes the next configure connect
// again even when the URL is the same.
void Websocket_Dispatcher::stopLocked() {
    client->close();
    connectedUrl.clear();
    thread.stop([this] { queue.push(nullptr); });
}

// What is still queued when the loop ends stays there for the next start. A null left over from an
// earlier stop fails the cast and is skipped, as is anything that is not a Response.
void Websocket_Dispatcher::run() {
    while (thread.isRunning()) {
        const auto item = queue.pop();
        const auto record = std::dynamic_pointer_cast<GLOBAL::Response>(item);
        if (!record) {
            continue;  // the wake-up of stop
        }
        client->send(Formatter_Subsystem::formatResponse(*formatter, record));
    }
}

}  // namespace Websocket_Subsystem
