// Feeds raw bytes to the web server's own connection code as a client would send them: a
// request head and body, or a websocket handshake and then frames, over a stream in
// memory instead of a socket (the reads end where the head ends, as a client waits for the
// handshake's answer). The routes are an echo route and a websocket route that echoes
// each message; the server's I/O and handler work runs on this thread until nothing is
// left to do. Besides crashes, leaks and sanitizer findings, every connection must end.

#include <boost/asio/post.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "webserver/HttpExchange.h"
#include "webserver/WebConnection.h"
#include "webserver/WebEngine.h"

extern "C" const char* __ubsan_default_options() { return "suppressions=" TAVELIN_UBSAN_SUPPRESSIONS; }

namespace {

class Echo : public Web::RouteHandler {
public:
    bool handleGet(Web::Exchange& exchange) override { return echo(exchange); }
    bool handlePost(Web::Exchange& exchange) override { return echo(exchange); }

private:
    static bool echo(Web::Exchange& exchange) {
        std::string body;
        char piece[512];
        int n;
        while ((n = exchange.read(piece, sizeof piece)) > 0) body.append(piece, static_cast<std::size_t>(n));
        exchange.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return true;
    }
};

class EchoSocket : public Web::WebsocketRoute {
public:
    bool handleData(const std::shared_ptr<Web::WebsocketClient>& client, int opcode, const char* data,
                    std::size_t length) override {
        if (opcode != Web::kOpcodeClose) client->send(opcode, data, length);
        return length != 1;  // a one-byte message is refused, so that the refusal is fuzzed too
    }
};

// The client's bytes; what the server writes goes nowhere.
class MemoryConnection : public Web::Connection {
public:
    MemoryConnection(WebEngine& engine, std::string bytes, bool& ended)
        : Connection(engine), io(engine.io().get_executor()), bytes(std::move(bytes)), ended(ended) {
        const std::size_t head = this->bytes.find("\r\n\r\n");
        headEnd = head == std::string::npos ? this->bytes.size() : head + 4;
    }
    ~MemoryConnection() override { ended = true; }

protected:
    void handshake(std::function<void(const boost::system::error_code&)> done) override { done({}); }
    void readSome(boost::asio::mutable_buffer buffer, Web::IoHandler done) override {
        const std::size_t limit = at < headEnd ? headEnd : bytes.size();
        const std::size_t n = std::min(buffer.size(), limit - at);
        std::memcpy(buffer.data(), bytes.data() + at, n);
        at += n;
        const auto error = streamClosed ? boost::asio::error::operation_aborted
                                  : (n == 0 ? boost::asio::error::eof : boost::system::error_code());
        boost::asio::post(io, [done = std::move(done), error, n]() mutable { std::move(done)(error, n); });
    }
    // Takes a write's buffers whole, as a socket with room takes a gathered write.
    void writeSome(const Web::WriteBuffers& buffers, Web::IoHandler done) override {
        const auto error = streamClosed ? boost::asio::error::operation_aborted : boost::system::error_code();
        const std::size_t n = streamClosed ? 0 : boost::asio::buffer_size(buffers);
        boost::asio::post(io, [done = std::move(done), error, n]() mutable { std::move(done)(error, n); });
    }
    void shutdownSend(Web::DoneHandler done) override {
        boost::asio::post(io, [done = std::move(done)]() mutable { std::move(done)(boost::system::error_code()); });
    }
    void closeStream() override { streamClosed = true; }
    bool peer(std::string& address, int& port) override {
        address = "127.0.0.1";
        port = 40000;
        return true;
    }

private:
    const boost::asio::io_context::executor_type io;
    const std::string bytes;
    std::size_t headEnd = 0;
    std::size_t at = 0;
    bool streamClosed = false;
    bool& ended;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Echo echo;
    static const auto sockets = std::make_shared<EchoSocket>();
    bool ended = false;
    {
        WebEngine::Settings settings;
        settings.documentRoot = "/nonexistent-document-root";
        WebEngine engine(settings);
        engine.addHandler("/echo", &echo, "GET, POST");
        engine.addWebsocket("/ws", sockets);
        auto connection =
            std::make_shared<MemoryConnection>(engine, std::string(reinterpret_cast<const char*>(data), size), ended);
        connection->start();
        connection.reset();
        // Everything that is ready, on both contexts, until neither has anything left; the
        // time-outs that remain go with the engine.
        for (std::size_t ran = 1; ran > 0;) {
            engine.io().restart();
            ran = engine.io().poll();
            engine.handlerContext().restart();
            ran += engine.handlerContext().poll();
        }
    }
    if (!ended) __builtin_trap();  // a connection outlived its server
    return 0;
}
