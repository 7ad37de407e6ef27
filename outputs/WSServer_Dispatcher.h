#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/Dispatcher.h"
#include "core/ObjectQueue.h"
#include "core/Thread.h"
#include "outputs/Formatter.h"
#include "outputs/WSServerHandler.h"
#include "outputs/CommandRefusals.h"

class WebServer;

namespace INTERFACES {
class IContext;
}

namespace WSServer_Subsystem {

// The websocket server output on the program's own web server, route "/websocket": every
// tag record, marker line and keep-alive goes to every ready client as one text frame
// (raw text, JSON or XML by the settings); text a client sends becomes a text command for
// the observers (the output hub). Whether records arrive at all is the hub's choice (it
// attaches this output only while the settings enable it); every context reaches it.
//
// Threads: update, configure, start and stop run on the threads that deliver bus messages;
// "WSServerThread" formats and writes; the web server's handler threads run the handler.
// `configureMutex` serialises configure and stop; `formatter` is replaced only under it
// while the sending thread is stopped. `contextMutex` guards `context`. The queue and the
// handler's connections guard themselves.
class WSServer_Dispatcher : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    static constexpr const char* kRoute = "/websocket";
    static constexpr unsigned kQueueCapacity = 2500;
    static constexpr unsigned kTagAdmissionLimit = 2000;

    WSServer_Dispatcher();
    ~WSServer_Dispatcher() override;

    // Kind 0: the context becomes current, then configure. Kind 8: queued below the limit,
    // else "WSS QUEUE: skipping EPCs". Kinds 13 and 15: queued. Others: ignored.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    // Stops, then (when the settings enable the output) chooses the formatter and starts.
    void configure();
    // Registers the route and starts the sending thread.
    void start();
    // Unregisters the route and stops the sending thread; clients stay connected (a
    // configuration that switches the output off closes them, with 1000).
    void stop();

    bool isRunning() const { return thread.isRunning(); }
    unsigned getQueuedCount() const { return queue.size(); }
    WSServerHandler& getHandler() { return *handler; }

private:
    void run();
    void stopLocked();
    bool received(const std::string& text);

    GLOBAL::WorkerThread thread{"WSServerThread"};
    mutable std::mutex contextMutex;
    std::shared_ptr<INTERFACES::IContext> context;
    GLOBAL::ObjectQueue queue{kQueueCapacity};
    // Shared with the web server, which keeps it while it may still call it.
    std::shared_ptr<WSServerHandler> handler;
    const std::string route = kRoute;
    std::mutex configureMutex;
    std::shared_ptr<Formatter_Subsystem::Formatter> formatter;
    std::shared_ptr<WebServer> server;
    // The texts the hub's full line of commands refused (the web server's callbacks).
    CIM_Subsystem::CommandRefusals refusals{"WSS"};
};

}  // namespace WSServer_Subsystem
