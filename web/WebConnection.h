#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "web/HttpExchange.h"

class WebEngine;

namespace Web {

// One client connection of the web server, from its accept to its close: the TLS handshake
// and the request head within the request time-out, the body within the request deadline,
// the route on a handler thread, then the answer; or, after a websocket handshake, the
// frames both ways until either side closes. Answered requests close the connection
// (no keep-alive), so an idle client holds nothing.
//
// Threads: everything but send() and the route calls runs on the server's I/O thread;
// `sendMutex` guards `queue`, `queuedBytes`, `flushing`, `sendClosed` and `closeAfterFlush`
// (send() queues frames from any thread and waits on `sendSpace` while the queue is full).
class Connection : public WebsocketClient, public std::enable_shared_from_this<Connection> {
public:
    using Handler = std::function<void(const boost::system::error_code&, std::size_t)>;

    Connection(WebEngine& engine);
    ~Connection() override;

    void start();
    // Ends the connection at once (the server stops, a time-out struck).
    void closeNow();

    int send(int opcode, const char* data, std::size_t length) override;
    const std::string& address() const override { return peerAddress; }
    bool isOpen() override;

    // Largest request head (with the trailers of a body in chunks), longest request target,
    // and largest websocket message a client may send.
    static constexpr std::size_t kMaxHead = 16 * 1024;
    static constexpr std::size_t kMaxTarget = 8 * 1024;
    static constexpr std::size_t kMaxMessage = 64 * 1024;
    // Bytes of frames queued for one websocket client before send() waits.
    static constexpr std::size_t kQueueBound = 1024 * 1024;

protected:
    // The stream operations of the plain and the TLS connection.
    virtual void handshake(std::function<void(const boost::system::error_code&)> done) = 0;
    virtual void readSome(boost::asio::mutable_buffer buffer, Handler done) = 0;
    virtual void writeAll(boost::asio::const_buffer buffer, Handler done) = 0;
    // Ends the sending direction (TLS: the close notification), then calls `done`.
    virtual void shutdownSend(std::function<void()> done) = 0;
    virtual boost::asio::ip::tcp::socket& socket() = 0;

private:
    void readHead();
    // The answer to a head the parser refused.
    void refuseHead(const boost::system::error_code& error);
    void headDone();
    void route(bool upgrade);
    void startBody(std::size_t limit);
    void readBody();
    void bodyDone(BodyState state);
    void runHandler();
    void answer(const std::string& text);
    void writeAnswer(std::size_t piece, long long offset);
    void finish();
    void drain();
    void armTimer(int milliseconds, std::function<void()> onExpiry);

    // Websocket.
    void openWebsocket();
    void readFrames();
    bool takeFrames();
    void deliver(int opcode, std::string payload);
    void enqueue(std::string frame);
    void flush();
    void protocolError(std::uint16_t code);
    void armPing();

    WebEngine& engine;
    boost::asio::steady_timer timer;
    boost::asio::steady_timer pingTimer;
    std::string peerAddress;
    int peerPort = 0;
    bool closed = false;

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
    std::string outgoing;
    std::size_t drained = 0;

    // Websocket state (I/O thread).
    std::shared_ptr<WebsocketRoute> websocket;
    std::unique_ptr<boost::asio::strand<boost::asio::io_context::executor_type>> callbacks;
    bool upgraded = false;
    bool closeReceived = false;
    bool closeNotified = false;
    int messageOpcode = -1;
    std::string message;
    std::string inFlight;
    bool heardFrom = false;

    std::mutex sendMutex;
    std::condition_variable sendSpace;
    std::deque<std::string> queue;
    std::size_t queuedBytes = 0;
    bool flushing = false;
    bool sendClosed = false;
    bool closeAfterFlush = false;
};

// A connection on the plain port.
class PlainConnection : public Connection {
public:
    PlainConnection(WebEngine& engine, boost::asio::ip::tcp::socket socket);

protected:
    void handshake(std::function<void(const boost::system::error_code&)> done) override;
    void readSome(boost::asio::mutable_buffer buffer, Handler done) override;
    void writeAll(boost::asio::const_buffer buffer, Handler done) override;
    void shutdownSend(std::function<void()> done) override;
    boost::asio::ip::tcp::socket& socket() override { return stream; }

private:
    boost::asio::ip::tcp::socket stream;
};

// A connection on a TLS port.
class TlsConnection : public Connection {
public:
    TlsConnection(WebEngine& engine, boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);

protected:
    void handshake(std::function<void(const boost::system::error_code&)> done) override;
    void readSome(boost::asio::mutable_buffer buffer, Handler done) override;
    void writeAll(boost::asio::const_buffer buffer, Handler done) override;
    void shutdownSend(std::function<void()> done) override;
    boost::asio::ip::tcp::socket& socket() override { return stream.next_layer(); }

private:
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream;
};

}  // namespace Web
