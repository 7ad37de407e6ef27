#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "outputs/WebsocketClient.h"

namespace Websocket_Subsystem {

// The pauses between reconnection attempts: the first, and the longest it doubles up to.
struct WebsocketBackoff {
    std::chrono::milliseconds initial{1000};
    std::chrono::milliseconds longest{30000};
};

// The websocket client on websocketpp with its asio transport: plain "ws://" URLs only (no
// TLS). The connection is held open: when it closes or fails while the client is running,
// a new one is opened after a pause that doubles with every attempt that does not get to
// open (from `initial` up to `longest`), so a server that is down or that accepts and
// closes at once is not hammered. A URL the library refuses is logged once and not retried.
//
// A server that stops reading costs a bounded amount of memory: messages go to the
// library only while its send queue holds less than kLibraryQueueLimit bytes; the rest
// wait in the client's own queue of at most kMaxWaitingBytes (the newest message always
// kept), which drops its oldest messages when full. The drops are counted and logged once
// when an episode starts and once, with the number, when the queue has drained again.
// Messages are lost when no connection is open (a reconnection gap).
//
// Threads: the io thread (unnamed) runs the library's event loop, the four connection
// handlers, the reconnection timer, the hand-over of waiting messages to the library (so
// the library's send queue is only touched there), the library's close of a connection
// and `receiveCallback`. connect and close come from the output's configuring thread,
// send from "WebSockThread". `mutex` guards
// `connection`, `uri`, `generation`, `reconnectDelay` and the endpoint's timer;
// `sendMutex` guards `waiting`, `waitingBytes`, `handOverPending` and `episodeDrops`; never
// both at once. The library locks its own connections.
// Only the handlers of the current connection act on a close or failure, so one that a
// reconfiguration has replaced never opens a second connection.
class WebsocketClientpp : public WebsocketClient {
public:
    using Backoff = WebsocketBackoff;
    // Bytes the library's send queue may hold before messages wait in the client's queue.
    static constexpr std::size_t kLibraryQueueLimit = 256 * 1024;
    // Bytes of messages waiting in the client's queue at most.
    static constexpr std::size_t kMaxWaitingBytes = 1024 * 1024;
    // How often a full library queue is looked at again.
    static constexpr std::chrono::milliseconds kHandOverRetry{20};

    explicit WebsocketClientpp(std::function<bool(const std::string&)> receiveCallback, Backoff backoff = Backoff());
    ~WebsocketClientpp() override;
    WebsocketClientpp(const WebsocketClientpp&) = delete;
    WebsocketClientpp& operator=(const WebsocketClientpp&) = delete;

    void send(const std::string& text) override;
    void connect(const std::string& uri) override;
    void close() override;

    // Whether the current connection is open (records sent now reach the server).
    bool isOpen() const { return open_.load(); }
    // Reconnections scheduled by the handlers so far.
    unsigned getReconnections() const { return reconnections.load(); }
    // Close and failure events of connections handled so far (current or replaced).
    unsigned getEndedConnections() const { return endedConnections.load(); }
    // Bytes of messages in the client's own queue, waiting for room in the library's.
    std::size_t getWaitingBytes() const;
    // Bytes in the library's send queue when the io thread last looked.
    std::size_t getLibraryQueuedBytes() const { return libraryQueued.load(); }
    // Messages dropped from the full queue since the client was made.
    std::size_t getDroppedCount() const { return dropped.load(); }

private:
    struct Endpoint;
    using Handle = std::weak_ptr<void>;

    // Starts a connection to `target`; `byUser` restarts the back-off.
    void open(const std::string& target, bool byUser);
    void onOpen(const Handle& handle);
    void onEnded(const Handle& handle, bool failed);
    // Under `mutex`, on the io thread.
    void scheduleReconnectLocked();
    bool isCurrentLocked(const Handle& handle) const;
    // On the io thread: hands waiting messages to the library while it has room; looks
    // again after kHandOverRetry when it has none.
    void handOver();

    const Backoff backoff;
    const std::function<bool(const std::string&)> receiveCallback;
    std::unique_ptr<Endpoint> endpoint;
    std::atomic<bool> running{true};
    std::atomic<bool> open_{false};
    std::atomic<unsigned> reconnections{0};
    std::atomic<unsigned> endedConnections{0};

    mutable std::mutex mutex;
    Handle connection;
    std::string uri;
    // Changes with every connect and close, so a timer of an earlier setting does nothing.
    unsigned generation = 0;
    std::chrono::milliseconds reconnectDelay;

    mutable std::mutex sendMutex;
    std::deque<std::string> waiting;
    std::size_t waitingBytes = 0;
    bool handOverPending = false;  // a hand-over is posted or its retry timer runs
    std::size_t episodeDrops = 0;  // dropped since the queue was last empty
    std::atomic<std::size_t> dropped{0};
    std::atomic<std::size_t> libraryQueued{0};

    std::thread ioThread;
};

}  // namespace Websocket_Subsystem
