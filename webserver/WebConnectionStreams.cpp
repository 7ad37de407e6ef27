// The byte stream under a web server connection: the operations the protocol library and
// the connection call (one write at a time, each written whole), and the plain and the TLS
// stream they end in.
#include <algorithm>
#include <optional>

#include "webserver/WebConnection.h"
#include "webserver/WebEngine.h"

namespace Web {

namespace {

// How long a websocket client has to answer the TLS close notification.
constexpr int TEARDOWN_MS = 500;
// Bytes TLS puts in one record: a write of several buffers joins this much before it is
// encrypted, so that a frame's head and payload make one record and one send.
constexpr std::size_t TLS_RECORD = 16 * 1024;

// Drops the first `n` bytes of `buffers`.
void consume(WriteBuffers& buffers, std::size_t n) {
    auto first = buffers.begin();
    while (first != buffers.end() && n >= first->size()) {
        n -= first->size();
        ++first;
    }
    buffers.erase(buffers.begin(), first);
    if (!buffers.empty()) buffers.front() += n;
}

}  // namespace

// Every stream operation holds its connection until it completes: the library's own
// operations (a pong, a closing handshake) complete after the connection's last owner may
// have let go of it, and the stream they use must still be there.
void transportRead(Connection& owner, boost::asio::mutable_buffer buffer, IoHandler handler) {
    owner.readSome(buffer, IoHandler([keep = owner.shared_from_this(), handler = std::move(handler)](
                                         boost::system::error_code error, std::size_t n) mutable {
                       // Whatever a websocket client sends (a pong among it) shows it is there.
                       if (n > 0) keep->lastHeard = std::chrono::steady_clock::now();
                       std::move(handler)(error, n);
                   }));
}

// The library writes one frame (or answer) at a time; it waits while a batch of the
// connection's frames is on its way, and goes out whole before the next batch.
void transportWrite(Connection& owner, const WriteBuffers& buffers, IoHandler handler) {
    if (owner.streamWriting) {
        owner.waitingWrites.push_back({buffers, std::move(handler)});
        return;
    }
    owner.startWrite(buffers, std::move(handler));
}

void Connection::startWrite(const WriteBuffers& buffers, IoHandler done) {
    streamWriting = true;
    if (callbacks && !closed && !writesWatched) {
        // Every write of an open websocket, a batch of the route's or one of the library's
        // (a pong, a keep-alive ping, the close frame): a client that does not take it is
        // closed as too slow, whatever else is waiting for the stream. One watch serves the
        // writes that follow each other, so a write costs no timer of its own.
        armWriteTimer();
    }
    continueWrite(buffers, 0, std::move(done));
}

void Connection::continueWrite(WriteBuffers rest, std::size_t written, IoHandler done) {
    writeSome(rest, IoHandler([self = shared_from_this(), rest, written, done = std::move(done)](
                                  boost::system::error_code error, std::size_t n) mutable {
        written += n;
        consume(rest, n);
        if (!error && n > 0 && !rest.empty()) {
            self->continueWrite(rest, written, std::move(done));
            return;
        }
        self->streamWriting = false;
        std::move(done)(error, written);
        self->streamIdle();
    }));
}

void Connection::streamIdle() {
    if (streamWriting) {
        return;  // the completed write's handler began the next one
    }
    if (!waitingWrites.empty()) {
        WaitingWrite next = std::move(waitingWrites.front());
        waitingWrites.pop_front();
        startWrite(next.buffers, std::move(next.done));  // on a closed stream it fails at once
        return;
    }
    if (callbacks) {
        flush();
    }
}

void Connection::abortWaitingWrites() {
    // Posted, not called: a handler must not run inside the call that ends its connection,
    // and what the I/O context holds goes with it at the server's stop.
    while (!waitingWrites.empty()) {
        boost::asio::post(transport.get_executor(), [done = std::move(waitingWrites.front().done)]() mutable {
            std::move(done)(boost::asio::error::operation_aborted, 0);
        });
        waitingWrites.pop_front();
    }
}

// After a websocket's closing handshake: the TLS close notification goes out, but a client
// that never answers it holds the connection only a moment.
void transportShutdown(Connection& owner, DoneHandler handler) {
    auto pending = std::make_shared<std::optional<DoneHandler>>(std::move(handler));
    const auto complete = [pending, keep = owner.shared_from_this()](const boost::system::error_code&) {
        if (*pending) {
            DoneHandler done = std::move(**pending);
            pending->reset();
            std::move(done)(boost::system::error_code());
        }
    };
    owner.teardownTimer.expires_after(std::chrono::milliseconds(TEARDOWN_MS));
    owner.teardownTimer.async_wait(complete);
    owner.shutdownSend(DoneHandler(complete));
}

void transportClose(Connection& owner) { owner.closeStream(); }

namespace {

bool peerOf(boost::asio::ip::tcp::socket& socket, std::string& address, int& port) {
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return false;
    const boost::asio::ip::address ip = peer.address();
    address = ip.is_v6() && ip.to_v6().is_v4_mapped()
                  ? boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6()).to_string()
                  : ip.to_string();
    port = peer.port();
    return true;
}

void closeSocket(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

}  // namespace

PlainConnection::PlainConnection(WebEngine& engine, boost::asio::ip::tcp::socket socket)
    : Connection(engine), stream(std::move(socket)) {
    boost::system::error_code ec;
    stream.set_option(boost::asio::ip::tcp::no_delay(true), ec);
}

void PlainConnection::handshake(std::function<void(const boost::system::error_code&)> done) {
    done(boost::system::error_code());
}

void PlainConnection::readSome(boost::asio::mutable_buffer buffer, IoHandler done) {
    stream.async_read_some(buffer, std::move(done));
}

void PlainConnection::writeSome(const WriteBuffers& buffers, IoHandler done) {
    stream.async_write_some(buffers, std::move(done));
}

void PlainConnection::shutdownSend(DoneHandler done) {
    boost::system::error_code ec;
    stream.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    boost::asio::post(stream.get_executor(), [done = std::move(done)]() mutable { std::move(done)(boost::system::error_code()); });
}

void PlainConnection::closeStream() { closeSocket(stream); }

bool PlainConnection::peer(std::string& address, int& port) { return peerOf(stream, address, port); }

TlsConnection::TlsConnection(WebEngine& engine, boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context)
    : Connection(engine), stream(std::move(socket), context) {
    boost::system::error_code ec;
    stream.next_layer().set_option(boost::asio::ip::tcp::no_delay(true), ec);
}

void TlsConnection::handshake(std::function<void(const boost::system::error_code&)> done) {
    stream.async_handshake(boost::asio::ssl::stream_base::server, std::move(done));
}

void TlsConnection::readSome(boost::asio::mutable_buffer buffer, IoHandler done) {
    stream.async_read_some(buffer, std::move(done));
}

void TlsConnection::writeSome(const WriteBuffers& buffers, IoHandler done) {
    // The TLS stream encrypts one buffer per write: several small ones are joined first.
    if (buffers.size() <= 1 || buffers.front().size() >= TLS_RECORD) {
        stream.async_write_some(buffers.empty() ? boost::asio::const_buffer() : buffers.front(), std::move(done));
        return;
    }
    joined.clear();
    for (const boost::asio::const_buffer& buffer : buffers) {
        const std::size_t take = std::min(buffer.size(), TLS_RECORD - joined.size());
        joined.append(static_cast<const char*>(buffer.data()), take);
        if (joined.size() == TLS_RECORD) break;
    }
    stream.async_write_some(boost::asio::buffer(joined), std::move(done));
}

void TlsConnection::shutdownSend(DoneHandler done) {
    // Sends the close notification; the client's own, or the linger time-out, ends it.
    stream.async_shutdown([done = std::move(done)](const boost::system::error_code&) mutable {
        std::move(done)(boost::system::error_code());
    });
}

void TlsConnection::closeStream() { closeSocket(stream.next_layer()); }

bool TlsConnection::peer(std::string& address, int& port) { return peerOf(stream.next_layer(), address, port); }

}  // namespace Web
