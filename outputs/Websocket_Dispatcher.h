#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/Dispatcher.h"
#include "core/ObjectQueue.h"
#include "core/Thread.h"
#include "outputs/Formatter.h"
#include "outputs/WebsocketClient.h"
#include "outputs/WebsocketClientBeast.h"
#include "outputs/CommandRefusals.h"

namespace INTERFACES {
class IContext;
}

namespace Websocket_Subsystem {

// The websocket client output: while enabled it holds a connection to the configured
// "ws://" URL and sends every tag record, marker line and keep-alive as one text message
// (raw text, JSON or XML by the settings). Text the server sends becomes a text command for
// the observers (the output hub).
//
// Threads: update and configure run on the threads that deliver bus messages;
// "WebSockThread" formats and sends; the client's io thread posts received commands.
// `configureMutex` serialises configure and stop; `formatter` is replaced only under it while
// "WebSockThread" is stopped. A new context whose URL is the one connected to keeps the
// connection (and the client's reconnecting to it). `contextMutex` guards `context`. The queue guards itself.
class Websocket_Dispatcher : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    static constexpr unsigned kQueueCapacity = 2500;
    static constexpr unsigned kTagAdmissionLimit = 2000;
    using ClientFactory =
        std::function<std::unique_ptr<WebsocketClient>(std::function<bool(const std::string&)> receiveCallback)>;

    Websocket_Dispatcher();
    // With the client's reconnection pauses (tests shorten them).
    explicit Websocket_Dispatcher(WebsocketClientBeast::Backoff backoff);
    ~Websocket_Dispatcher() override;

    // Kind 0: the context becomes current, then configure. Kinds 8 and 15 (below the
    // admission limit, else "WSC QUEUE: skipping EPCs") and 13: queued while enabled.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    void configure();
    void start();
    // Closes the client (no more reconnecting), then stops "WebSockThread".
    void stop();

    bool isRunning() const { return thread.isRunning(); }
    unsigned getQueuedCount() const { return queue.size(); }
    WebsocketClient& getClient() { return *client; }

private:
    void run();
    void stopLocked();
    bool isEnabled() const;
    bool received(const std::string& text);

    GLOBAL::WorkerThread thread{"WebSockThread"};
    mutable std::mutex contextMutex;
    std::shared_ptr<INTERFACES::IContext> context;
    GLOBAL::ObjectQueue queue{kQueueCapacity};
    std::mutex configureMutex;
    std::shared_ptr<Formatter_Subsystem::Formatter> formatter;
    // The URL the client was told to hold a connection to; empty while closed. Under
    // configureMutex.
    std::string connectedUrl;
    std::unique_ptr<WebsocketClient> client;
    // The texts the hub's full line of commands refused (the client's io thread).
    CIM_Subsystem::CommandRefusals refusals{"WSC"};
};

}  // namespace Websocket_Subsystem
