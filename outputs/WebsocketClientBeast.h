#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/PeerBounds.h"
#include "core/StopBounds.h"
#include "outputs/WebsocketClient.h"

namespace Websocket_Subsystem {

// The pauses between reconnection attempts: the first, and the longest it doubles up to.
struct WebsocketBackoff {
    std::chrono::milliseconds initial{1000};
    std::chrono::milliseconds longest{30000};
};

// The websocket client on Boost.Beast over Boost.Asio: plain "ws://" URLs only (no TLS; see
// parseWebsocketUrl). The connection is held open: when it closes or fails while the client
// is running, a new one is opened after a pause that doubles with every attempt that does
// not get to open (from `initial` up to `longest`), so a server that is down or that accepts
// and closes at once is not hammered. A URL the client refuses is logged once and not retried.
//
// A server that stops reading costs a bounded amount of memory: messages go to the
// connection's send queue only while it holds less than kSendQueueLimit bytes (the message
// being written included); the rest wait in the client's own queue of at most
// kMaxWaitingBytes (the newest message always kept), which drops its oldest messages when
// full. The drops are counted and logged once when an episode starts and once, with the
// number, when the queue has drained again. Messages are lost when no connection is open (a
// reconnection gap). What the server sends is bounded too: a message longer than
// kMaxReceivedBytes ends the connection (close code 1009) and a new one is opened.
//
// Threads: the io thread (unnamed) runs the event loop: every step of a connection, the
// reconnection timer, the hand-over of waiting messages to the connection's send queue and
// `receiveCallback`. A connection's own state is touched on the io thread only. connect and
// close come from the output's configuring thread, send from "WebSockThread". `mutex`
// guards `current`, `uri`, `generation` and `reconnectDelay`; `sendMutex` guards `waiting`,
// `waitingBytes`, `handOverPending` and `episodeDrops`; never both at once.
// Only the events of the current connection lead to a reconnection, so one that a
// reconfiguration has replaced never opens a second connection.
//
// The server's name is looked up on a thread of its own (GLOBAL::NameLookup), so a name
// server that does not answer holds neither the io thread nor the destructor: the lookup
// and the TCP connect are bounded by GLOBAL::PEER_LOOKUP_BOUND and GLOBAL::PEER_CONNECT_BOUND,
// the opening handshake by kHandshakeTimeout, and a close or the destructor leaves a lookup at once. A
// close (switch-off, new URL) gives the server kHandshakeTimeout to answer its close frame,
// on the io thread: nobody waits for it. The destructor (the output's end, at the program's
// stop) gives it kEndCloseTimeout, cuts a connection still in its opening handshake at once,
// and joins the io thread; a connection that has not ended kLoopStopGrace after that is
// dropped with the event loop. So the end takes at most kEndCloseTimeout + kLoopStopGrace,
// whatever the server does.
class WebsocketClientBeast : public WebsocketClient {
public:
    using Backoff = WebsocketBackoff;
    // Bytes a connection's send queue may hold before messages wait in the client's queue.
    static constexpr std::size_t kSendQueueLimit = 256 * 1024;
    // Bytes of messages waiting in the client's queue at most.
    static constexpr std::size_t kMaxWaitingBytes = 1024 * 1024;
    // The longest message taken from the server.
    static constexpr std::size_t kMaxReceivedBytes = 64 * 1024;
    // The longest an opening or a closing handshake may take.
    static constexpr std::chrono::milliseconds kHandshakeTimeout = GLOBAL::PEER_HANDSHAKE_BOUND;
    // The longest the destructor waits for the server to answer its close.
    static constexpr std::chrono::milliseconds kEndCloseTimeout = GLOBAL::STOP_WEBSOCKET_CLOSE_BOUND;
    // How much longer than kEndCloseTimeout the destructor waits for the event loop to end.
    static constexpr std::chrono::milliseconds kLoopStopGrace = GLOBAL::STOP_WEBSOCKET_LOOP_BOUND;

    explicit WebsocketClientBeast(std::function<bool(const std::string&)> receiveCallback, Backoff backoff = Backoff());
    ~WebsocketClientBeast() override;
    WebsocketClientBeast(const WebsocketClientBeast&) = delete;
    WebsocketClientBeast& operator=(const WebsocketClientBeast&) = delete;

    void send(const std::string& text) override;
    void connect(const std::string& uri) override;
    void close() override;

    // Whether the current connection is open (records sent now reach the server).
    bool isOpen() const { return open_.load(); }
    // Reconnections scheduled so far.
    unsigned getReconnections() const { return reconnections.load(); }
    // Connections ended so far (current or replaced, opened or failed).
    unsigned getEndedConnections() const { return endedConnections.load(); }
    // Bytes of messages in the client's own queue, waiting for room in the send queue.
    std::size_t getWaitingBytes() const;
    // Bytes in the connection's send queue when the io thread last handed messages over.
    std::size_t getSendQueuedBytes() const { return sendQueued.load(); }
    // Messages dropped from the full queue since the client was made.
    std::size_t getDroppedCount() const { return dropped.load(); }

private:
    class Session;
    struct Loop;

    // The current connection goes away (closeCurrent(true): as the client ends).
    void closeCurrent(bool ending);
    // Under `mutex`: starts a connection to `uri` as the current one.
    void openLocked();
    // On the io thread, from a connection.
    // False when `session` is no longer the current connection.
    bool onOpen(const Session& session);
    void onEnded(const Session& session, bool failed);
    void onReceived(const std::string& text);
    // Under `mutex`, on the io thread.
    void scheduleReconnectLocked();
    // On the io thread: hands waiting messages to the current connection while its send
    // queue has room. Runs again when a write ends or a connection ends.
    void handOver();

    const Backoff backoff;
    const std::function<bool(const std::string&)> receiveCallback;
    std::unique_ptr<Loop> loop;
    std::atomic<bool> open_{false};
    std::atomic<unsigned> reconnections{0};
    std::atomic<unsigned> endedConnections{0};

    mutable std::mutex mutex;
    std::shared_ptr<Session> current;
    std::string uri;
    // Changes with every connect and close, so a timer of an earlier setting does nothing.
    unsigned generation = 0;
    std::chrono::milliseconds reconnectDelay;

    mutable std::mutex sendMutex;
    std::deque<std::string> waiting;
    std::size_t waitingBytes = 0;
    bool handOverPending = false;  // a hand-over is posted or waits for room in the send queue
    std::size_t episodeDrops = 0;  // dropped since the queue was last empty
    std::atomic<std::size_t> dropped{0};
    std::atomic<std::size_t> sendQueued{0};

    // Set by the io thread as its event loop ends.
    std::promise<void> loopEnded;
    std::thread ioThread;
};

}  // namespace Websocket_Subsystem
