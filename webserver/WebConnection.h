#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "webserver/HttpExchange.h"
#include "webserver/WebTransport.h"

class WebEngine;

namespace Web {

// One client connection of the web server, from its accept to its close: the TLS handshake
// and the request head within the request time-out, the body within the request deadline,
// the route on a handler thread, then the answer; or, after a websocket handshake, the
// messages both ways until either side closes. Answered requests close the connection
// (no keep-alive), so an idle client holds nothing. The protocol library parses requests
// and websocket frames; this class keeps the bounds, the time-outs and the routes' order.
//
// The frames a route sends are framed by send() itself into the client's queue, and the
// frames that wait go out together in the next write (up to 64 KiB), one write at a time: a
// client that many reads a second are sent to costs one write (and one wake-up) per batch,
// not per frame.
// The library writes its own frames (the handshake's answer, pongs, pings, the close
// frame) through the same stream, between the batches. Once the websocket is open, while
// writes on the stream, the library's too, wait for the client without a break, it must
// take kLeastTaken in each write time-out, or it is closed as too slow.
// The client's socket holds little (kSocketSendBuffer), so what a slow client has not taken
// waits in its queue, which send() bounds.
//
// Threads: everything but send() and isOpen() runs on the server's I/O thread; the route
// callbacks run on a handler thread. `sendMutex` guards `pendingFrames`, `pendingCost`,
// `pendingCount`, `pendingClose`, `closeCost`, `closeQueued`, `queuedBytes`,
// `flushScheduled` and `sendClosed` (send() queues frames from any thread and never waits).
class Connection : public WebsocketClient, public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(WebEngine& engine);
    ~Connection() override;

    void start();
    // Ends the connection at once (a time-out struck, the client is gone).
    void closeNow();
    // The server stops: a websocket client gets a close frame (going away) and a moment to
    // answer it; anything else ends at once.
    void goAway();
    // The same for a websocket client whose place on its route another client takes: the
    // close frame says "try again later" (1013).
    void giveWay();
    // Whether the websocket client's handshake carried a login of its route that still holds.
    bool websocketLoggedIn();
    // Whether the websocket client has left: its close frame came, or its connection ended
    // (it closed or reset it), while its connection has yet to be closed here.
    bool websocketLeft();

    int send(int opcode, const char* data, std::size_t length) override;
    const std::string& address() const override { return peerAddress; }
    bool isOpen() override;
    // Whether the server only waits for the client: for its TLS handshake, for its request
    // (head and body, until a route has it), or, once answered, for its close. Not while a
    // route has the request, an answer is being written or the connection is a websocket's.
    // Such a connection may make room for another when the server is full.
    bool waitsForClient() const { return !serving && !closed; }
    // Whether a request of this connection is with a route or its answer is being written
    // (a websocket's connection never is): what the server's stop lets finish.
    bool answering() const { return serving && !upgraded && !closed; }

    // Largest request head (with the trailers of a body in chunks), longest request target,
    // and largest websocket message a client may send.
    static constexpr std::size_t kMaxHead = 16 * 1024;
    static constexpr std::size_t kMaxTarget = 8 * 1024;
    static constexpr std::size_t kMaxMessage = 64 * 1024;
    // Bytes of frames queued for one websocket client, those on their way included, beyond
    // which send() refuses more; each frame counts its payload and 16 bytes.
    static constexpr std::size_t kQueueBound = 1024 * 1024;
    // The send buffer of a websocket client's socket (the system doubles it for its own
    // bookkeeping): what waits for a client that reads slowly waits in its queue, where it
    // is counted and skipped, not in the system, and the server's pings and answers wait
    // behind this much at most.
    static constexpr int kSocketSendBuffer = 32 * 1024;
    // What a websocket client must take while writes of the server's wait for it without a
    // break: at least this much in each write time-out (requestTimeoutMs), counted once they
    // have waited a tenth of it or two. One that takes less is too slow: it gets a close
    // frame (kTooSlowCode), what waited for it is dropped, and the log says so at the default
    // level.
    static constexpr std::size_t kLeastTaken = 64 * 1024;
    static constexpr std::uint16_t kTooSlowCode = 1008;
    static constexpr const char* kTooSlowReason = "too slow";
    // Messages of one client waiting for its route; reading pauses while so many wait.
    static constexpr int kIncomingBound = 16;
    // The answer to a request of a route that may wait on a peer when the waiting threads
    // have as many queued and running as they take, or their bodies as many bytes
    // (WebEngine::Settings::waitingBound, waitingBodyBytes): given at the head, before the
    // body is read.
    static constexpr const char* kWaitingRefusal = "Too many requests are waiting for the reader; try again later";
    // The answer to a request the server's stop found still queued for a thread.
    static constexpr const char* kStoppingRefusal = "The program is stopping";
    // While such a request waits, how soon its connection is watched again after urgent data
    // woke the watch.
    static constexpr int kHangUpLookMs = 200;

protected:
    // The stream operations of the plain, the TLS and the in-memory connection.
    virtual void handshake(std::function<void(const boost::system::error_code&)> done) = 0;
    virtual void readSome(boost::asio::mutable_buffer buffer, IoHandler done) = 0;
    // Writes some of `buffers` (at least one byte unless it fails) with one call on the
    // stream: the plain socket sends them gathered, TLS joins a record's worth first.
    virtual void writeSome(const WriteBuffers& buffers, IoHandler done) = 0;
    // Ends the sending direction (TLS: the close notification), then calls `done`, never
    // before this returns.
    virtual void shutdownSend(DoneHandler done) = 0;
    // Closes the stream at once; pending operations end with an error.
    virtual void closeStream() = 0;
    // The peer's address and port; false when unknown.
    virtual bool peer(std::string& address, int& port) = 0;
    // The socket under the stream, whose failure a waiting request watches; null for a
    // stream without one.
    virtual boost::asio::ip::tcp::socket* rawSocket() { return nullptr; }

private:
    friend void transportRead(Connection&, boost::asio::mutable_buffer, IoHandler);
    friend void transportWrite(Connection&, const WriteBuffers&, IoHandler);
    friend void transportShutdown(Connection&, DoneHandler);
    friend void transportClose(Connection&);

    void readHead();
    // The answer to a head the parser refused.
    void refuseHead(const boost::system::error_code& error);
    void headDone();
    void route(bool upgrade);
    // A request of a route that may wait on a peer takes its place among the waiting ones
    // at its head, with the bytes its body will hold, before any of the body is read;
    // false when it was refused (answered 503, the body left unread).
    bool admitToWaiting(std::size_t limit);
    // The place of a request that never reaches the waiting threads (refused while its body
    // came in, or its client gone) is given back.
    void leaveWaitingUnrun();
    void startBody(std::size_t limit);
    void readBody();
    void bodyDone(BodyState state);
    void runHandler();
    // While the request of a route that may wait on a peer has not been answered: a client
    // whose connection fails (a reset, a socket error) is closed at once, and its request
    // dropped unrun (`clientGone`). One that only ends its sending side is answered.
    void watchForHangUp();
    void answer(const std::string& text);
    // Frames the exchange's answer (Exchange::frameAnswer) and writes it.
    void sendAnswer();
    void writeAnswer(std::size_t piece, long long offset);
    void writeAll(boost::asio::const_buffer buffer, std::function<void(const boost::system::error_code&, std::size_t)> done);
    void finish();
    void drain();
    // The one time-out of the connection (head, body, write, linger); arming it again or
    // cancelling it makes any expiry still queued from before do nothing.
    void armTimer(int milliseconds, std::function<void()> onExpiry);
    void cancelTimer();

    // Websocket.
    void endWith(std::uint16_t code);
    bool originAllowed() const;
    void openWebsocket();
    void readMessage();
    void deliver(int opcode, std::string payload);
    void messageHandled(bool keep);
    // Queues a close frame with `code` (ahead of what waits, when `urgent`, which then
    // stays unsent).
    void closeWith(std::uint16_t code, bool urgent);
    // The writes of an open websocket are looked at every tenth of the write time-out while
    // they go on. Once writes have waited for the client from one look to the next, what it
    // takes is counted: it must take kLeastTaken in each write time-out while they go on
    // waiting. Once it has taken all there was, nothing is counted, and once the stream is
    // idle the watch ends.
    void lookAtWrites();
    // The client is too slow: logged, what waits for it dropped, its socket grown to take the
    // rest of the write under way and the close frame, which then go out (part()).
    void tooSlow();
    // Ends the connection of a client closed as too slow once its close frame is with the
    // system: what it sent meanwhile is dropped unread, so the close does not reset the
    // connection and throw away what the system still holds for it.
    void part();
    // The watch of an open websocket client: it is pinged every ping interval (a write it
    // must take like any other), and a client that is neither heard from nor takes what the
    // route sends for two is closed as gone. A slow client's pong waits behind what it has
    // not read yet; its taking that is sign enough.
    void watchClient();
    void lookAtClient();
    // Writes the frames that wait (up to 64 KiB of them), or the close frame once none
    // waits; does nothing while the stream is busy (the write's end calls it again).
    void flush();
    // Starts the watch of the writes on an open websocket (a batch, a pong, a ping, the close
    // frame) when a write starts and none runs; at the stop or once the client gives way, the
    // time it has to take them.
    void armWriteTimer();

    // The stream's writes, one at a time (WebConnectionStreams.cpp): `buffers` whole, then
    // `done`; then what waits for the stream (a write of the library's, the next batch).
    void startWrite(const WriteBuffers& buffers, IoHandler done);
    void continueWrite(WriteBuffers rest, std::size_t written, IoHandler done);
    void streamIdle();
    // A write of the library's that waits for the stream ends with an error.
    void abortWaitingWrites();

    WebEngine& engine;
    Transport transport;
    boost::asio::steady_timer timer;
    std::uint64_t timerArmings = 0;  // which arming of `timer` an expiry belongs to
    boost::asio::steady_timer teardownTimer;  // the end of a websocket's TLS session
    boost::asio::steady_timer watchTimer;  // the watch of a websocket client
    std::string peerAddress;
    int peerPort = 0;
    bool closed = false;
    // From the request's hand-over to a route (or a refusal, or the websocket handshake)
    // until the answer is written; for good once a websocket is open.
    bool serving = false;

    std::string input;
    char chunk[8192];
    std::shared_ptr<Exchange> exchange;
    std::string routeUri;
    RouteHandler* handler = nullptr;
    // The request as it comes in: its head, then its body up to the route's limit.
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
    std::size_t headBytes = 0;
    // A HEAD request that a GET route answers: the answer goes without its body.
    bool headOnly = false;
    bool bodyFinished = false;
    bool cut = false;  // the deadline cut the body: the answer goes nowhere
    // The request holds a place among the waiting requests, with so many body bytes, until
    // it is handed to the waiting threads (which give it back) or leaves without.
    bool waitingPlace = false;
    std::size_t waitingBytes = 0;
    // Set once the connection of a request that waits on a peer has failed; shared with the
    // waiting thread the request is queued for. Held until the request's answer comes back.
    std::shared_ptr<std::atomic<bool>> clientGone;
    std::string outgoing;
    std::size_t drained = 0;

    // Websocket state (I/O thread).
    std::shared_ptr<WebsocketRoute> websocket;
    std::unique_ptr<boost::beast::websocket::stream<Transport>> ws;
    // The route's callbacks for this client, in order; shared with other clients so that
    // websocket callbacks never hold every handler thread.
    std::shared_ptr<boost::asio::strand<boost::asio::io_context::executor_type>> callbacks;
    bool upgraded = false;
    bool closeNotified = false;
    bool closing = false;  // a close frame is on its way or was received
    bool goingAway = false;  // the server stops, or the client gives way
    std::uint16_t goingAwayCode = 1001;  // the close code it then gets
    std::string login;  // the login of the route the handshake carried (empty: none)
    bool peerClosing = false;  // the client's close frame came
    bool parting = false;  // closed as too slow: its close frame goes, then the connection ends
    // The watch (I/O thread): when the client last sent bytes, when it last gave a sign
    // (sent, or took what the route sent), what it had acknowledged at the last look, whether
    // the route wrote since, and whether a ping is on its way.
    std::chrono::steady_clock::time_point lastHeard;
    std::chrono::steady_clock::time_point lastSign;
    std::uint64_t acknowledgedAtLook = 0;
    bool routeWrote = false;
    bool pinging = false;
    // Whether what the client takes is counted, since when, and what it had acknowledged then
    // (when that could be asked).
    bool takingWindowOpen = false;
    std::chrono::steady_clock::time_point takingWindowStart;
    std::uint64_t acknowledgedAtWindow = 0;
    bool takingMeasured = false;
    boost::beast::flat_buffer incoming;
    int waitingMessages = 0;
    bool readPaused = false;

    // The stream's writes (I/O thread): whether one is on its way, the library's writes
    // waiting for it, the batch of frames on its way and what it counts in the queue.
    bool streamWriting = false;
    struct WaitingWrite {
        WriteBuffers buffers;
        IoHandler done;
    };
    std::deque<WaitingWrite> waitingWrites;
    std::string sending;
    std::size_t sendingCost = 0;
    // Whether the watch of the writes runs (it holds `timer` until it ends or another use of
    // the timer takes it over), and whether the stream had nothing to write since its last
    // look.
    bool writesWatched = false;
    bool streamIdled = false;

    std::mutex sendMutex;
    // The frames that wait, framed, and what they count in the queue.
    std::string pendingFrames;
    std::size_t pendingCost = 0;
    std::size_t pendingCount = 0;
    // The close frame's code while it waits (-1: none), what it counts, and whether one
    // was ever queued (nothing is queued after it).
    int pendingClose = -1;
    std::size_t closeCost = 0;
    bool closeQueued = false;
    std::size_t queuedBytes = 0;
    // A flush is posted, or a write's end will call it.
    bool flushScheduled = false;
    bool sendClosed = false;
};

// A connection on the plain port.
class PlainConnection : public Connection {
public:
    PlainConnection(WebEngine& engine, boost::asio::ip::tcp::socket socket);

protected:
    void handshake(std::function<void(const boost::system::error_code&)> done) override;
    void readSome(boost::asio::mutable_buffer buffer, IoHandler done) override;
    void writeSome(const WriteBuffers& buffers, IoHandler done) override;
    void shutdownSend(DoneHandler done) override;
    void closeStream() override;
    bool peer(std::string& address, int& port) override;
    boost::asio::ip::tcp::socket* rawSocket() override { return &stream; }

private:
    boost::asio::ip::tcp::socket stream;
};

// A connection on a TLS port.
class TlsConnection : public Connection {
public:
    TlsConnection(WebEngine& engine, boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);

protected:
    void handshake(std::function<void(const boost::system::error_code&)> done) override;
    void readSome(boost::asio::mutable_buffer buffer, IoHandler done) override;
    void writeSome(const WriteBuffers& buffers, IoHandler done) override;
    void shutdownSend(DoneHandler done) override;
    void closeStream() override;
    bool peer(std::string& address, int& port) override;
    boost::asio::ip::tcp::socket* rawSocket() override { return &stream.next_layer(); }

private:
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream;
    // The buffers of a write joined, up to a record (one write at a time).
    std::string joined;
};

}  // namespace Web
