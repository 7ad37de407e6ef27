#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/Dispatcher.h"
#include "core/ObjectQueue.h"
#include "core/Thread.h"
#include "webserver/WebsocketHandler.h"

class WebServer;

namespace Liveread_Subsystem {

// The live-read stream of the web interface on "/api/v1/ws/epc-stream": while a client is
// connected, every tag read and log record that reaches the output hub is sent to every
// client as one text frame holding the record's text (a client that does not keep up skips
// records and is told so in a line of its own). It has no settings; the hub
// keeps it attached for good, and the rest of the time it ignores what it receives.
//
// Threads: update runs on the threads that deliver to the hub; the handler's callbacks
// (and through them start and stop) on the web server's handler threads; "LivereadThread"
// writes.
// `lifeMutex` serialises start and stop, so a client closing and another becoming ready at
// the same time leave the thread running exactly while a client is open. The queue and the
// handler's connections guard themselves.
class Liveread : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    static constexpr const char* kRoute = "/api/v1/ws/epc-stream";
    static constexpr unsigned kQueueCapacity = 2500;
    static constexpr unsigned kTagAdmissionLimit = 2000;

    // Registers the route with the process-wide web server; when that was never started
    // the stream stays idle for good.
    Liveread();
    ~Liveread() override;

    // Kind 8 (admitted below the limit, else "LR QUEUE: skipping EPCs") and kind 13, only
    // while a client is connected; everything else is ignored.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    void start();
    void stop();
    // Unregisters the route, detaches the handler from this stream, asks open clients to
    // close and ends the thread; the destructor calls it. A subclass that overrides
    // writeRecord calls it in its own destructor, before its part of the object goes.
    void shutdown();

    bool isRunning() const { return thread.isRunning(); }
    unsigned getQueuedCount() const { return queue.size(); }
    Handler::WebsocketHandler& getHandler() { return *handler; }

protected:
    // Sends one record's text to the client; a seam for tests that hold the thread up.
    virtual void writeRecord(const std::string& text);

private:
    void run();

    std::shared_ptr<WebServer> server;
    // Shared with the web server, which keeps it while it may still call it.
    std::shared_ptr<Handler::WebsocketHandler> handler;
    GLOBAL::WorkerThread thread{"LivereadThread"};
    GLOBAL::ObjectQueue queue{kQueueCapacity};
    std::mutex lifeMutex;
    std::atomic<bool> stopped{false};
};

}  // namespace Liveread_Subsystem
