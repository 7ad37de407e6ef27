// The websocket side of a web server connection: the route's consent and the origin before
// the handshake, the messages both ways, the bounded queues of messages the routes send
// and the client sends. Framing, masking, UTF-8, close codes and pings are the protocol
// library's.
#include <strings.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "webserver/WebConnection.h"
#include "webserver/WebEngine.h"

namespace Web {

namespace websocket = boost::beast::websocket;

namespace {

// What a frame costs in the queue besides its payload, so that empty frames count too.
constexpr std::size_t FRAME_OVERHEAD = 16;
// How long a client has to answer the close frame at the server's stop.
constexpr int GOING_AWAY_MS = 1000;

// The host of an origin or of a Host field, lower case, without scheme, port and path.
std::string hostOf(std::string text, bool withScheme) {
    if (withScheme) {
        const std::size_t scheme = text.find("://");
        if (scheme == std::string::npos) return {};
        text.erase(0, scheme + 3);
        text.erase(std::min(text.find('/'), text.size()));
    }
    if (!text.empty() && text[0] == '[') {
        text.erase(std::min(text.find(']') + 1, text.size()));  // an IPv6 literal keeps its brackets
    } else {
        text.erase(std::min(text.find(':'), text.size()));
    }
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A handshake key is 16 random bytes in base64: 22 characters and "==".
bool wellFormedKey(const char* key) {
    if (key == nullptr || std::strlen(key) != 24 || std::strcmp(key + 22, "==") != 0) {
        return false;
    }
    return std::all_of(key, key + 22, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; });
}

}  // namespace

// A page of another site that a user on the reader's network opens must not read the live
// data: browsers name the page's origin, scripts and integrators' clients send none.
bool Connection::originAllowed() const {
    const char* origin = exchange->header("Origin");
    if (origin == nullptr) {
        return true;
    }
    const char* host = exchange->header("Host");
    const std::string originHost = hostOf(origin, true);
    return host != nullptr && !originHost.empty() && originHost == hostOf(host, false);
}

void Connection::openWebsocket() {
    if (!originAllowed()) {
        answer(plainAnswer(403, "Forbidden", true, std::string(), exchange->httpVersion));
        return;
    }
    if (!input.empty() || (exchange->httpVersion == "1.1" && !wellFormedKey(exchange->header("Sec-WebSocket-Key")))) {
        // A client waits for the handshake's answer before it sends frames.
        answer(plainAnswer(400, "Bad websocket handshake", true, std::string(), exchange->httpVersion));
        return;
    }
    if (!websocket->handleConnection(*exchange)) {
        answer(plainAnswer(403, "Forbidden", true, std::string(), exchange->httpVersion));
        return;
    }
    ws = std::make_unique<websocket::stream<Transport>>(*this, transport.get_executor());
    ws->read_message_max(kMaxMessage);
    ws->auto_fragment(false);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::milliseconds(engine.settings().requestTimeoutMs);
    // A ping after one interval of silence; a client that stays silent for another is gone.
    timeouts.idle_timeout = std::chrono::milliseconds(2 * engine.settings().websocketPingMs);
    timeouts.keep_alive_pings = true;
    ws->set_option(timeouts);
    upgraded = true;
    cancelTimer();
    auto self = shared_from_this();
    // The library checks the handshake (method, version, key, upgrade) and answers a wrong
    // one itself: 426 with the version it speaks, 400 otherwise.
    ws->async_accept(parser->get(), [self, this](const boost::system::error_code& error) {
        if (closed) return;
        if (error) {
            upgraded = false;
            finish();
            return;
        }
        callbacks = engine.websocketStrand();
        auto route = websocket;
        boost::asio::post(*callbacks, [self, route] { route->handleReadyState(self); });
        readMessage();
        if (goingAway) {
            // The server began to stop while the handshake's answer was on its way: the
            // client, which has the answer, still gets its close frame.
            goingAway = false;
            goAway();
        }
    });
}

void Connection::readMessage() {
    auto self = shared_from_this();
    ws->async_read(incoming, [self, this](const boost::system::error_code& error, std::size_t) {
        if (closed) return;
        if (error == websocket::error::closed) {
            // The client closed and the library answered it; the route hears of it.
            const websocket::close_reason& reason = ws->reason();
            std::string payload;
            if (reason.code != websocket::close_code::none) {
                payload += static_cast<char>(reason.code >> 8);
                payload += static_cast<char>(reason.code & 0xff);
                payload += std::string(reason.reason.data(), reason.reason.size());
            }
            closing = true;
            deliver(kOpcodeClose, std::move(payload));
            closeNow();
            return;
        }
        if (error) {
            // A protocol fault (already answered with its close frame), a time-out, or the
            // client is gone.
            closeNow();
            return;
        }
        const int opcode = ws->got_text() ? kOpcodeText : kOpcodeBinary;
        std::string payload = boost::beast::buffers_to_string(incoming.data());
        incoming.consume(incoming.size());
        deliver(opcode, std::move(payload));
        if (waitingMessages >= kIncomingBound) {
            readPaused = true;  // until the route has taken some
            return;
        }
        readMessage();
    });
}

void Connection::deliver(int opcode, std::string payload) {
    auto self = shared_from_this();
    auto route = websocket;
    ++waitingMessages;
    boost::asio::post(*callbacks, [self, route, opcode, payload = std::move(payload)] {
        bool keep = true;
        try {
            keep = route->handleData(self, opcode, payload.data(), payload.size());
        } catch (const std::exception&) {
            keep = false;
        }
        boost::asio::post(self->engine.io(), [self, keep] { self->messageHandled(keep); });
    });
}

void Connection::messageHandled(bool keep) {
    --waitingMessages;
    if (closed || closing) return;
    if (!keep) {
        closeWith(static_cast<std::uint16_t>(websocket::close_code::policy_error), true);
        return;
    }
    if (readPaused && waitingMessages < kIncomingBound) {
        readPaused = false;
        readMessage();
    }
}

void Connection::goAway() {
    if (upgraded && !callbacks && !closing && !closed) {
        // The handshake is being answered; once it is, the close frame follows (above).
        goingAway = true;
        armTimer(GOING_AWAY_MS, [this] { closeNow(); });
        return;
    }
    if (!callbacks || closing || closed) {
        closeNow();  // not (or no longer) an open websocket
        return;
    }
    goingAway = true;
    closeWith(static_cast<std::uint16_t>(websocket::close_code::going_away), true);
    armTimer(GOING_AWAY_MS, [this] { closeNow(); });
}

void Connection::closeWith(std::uint16_t code, bool urgent) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (sendClosed) return;
        Message close{kOpcodeClose, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)}};
        queuedBytes += FRAME_OVERHEAD + close.payload.size();
        if (urgent) {
            queue.push_front(std::move(close));
        } else {
            queue.push_back(std::move(close));
        }
        start = !flushing;
        flushing = true;
    }
    if (start) flush();
}

int Connection::send(int opcode, const char* data, std::size_t length) {
    const std::size_t cost = FRAME_OVERHEAD + length;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        // A client that does not take what it is sent is refused more at once; no sender
        // ever waits for it.
        if (sendClosed || queuedBytes + cost > kQueueBound) {
            return -1;
        }
        queuedBytes += cost;
        queue.push_back({opcode, std::string(data != nullptr ? data : "", data != nullptr ? length : 0)});
        start = !flushing;
        flushing = true;
    }
    if (start) {
        auto self = shared_from_this();
        boost::asio::post(engine.io(), [self] { self->flush(); });
    }
    return static_cast<int>(std::min<std::size_t>(cost, INT32_MAX));
}

bool Connection::isOpen() {
    std::lock_guard<std::mutex> lock(sendMutex);
    return !sendClosed;
}

void Connection::flush() {
    if (closed) return;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (queue.empty() || closing) {
            flushing = false;
            return;
        }
        inFlight = std::move(queue.front());
        queue.pop_front();
    }
    auto self = shared_from_this();
    const auto written = [self, this](const boost::system::error_code& error, std::size_t) {
        {
            std::lock_guard<std::mutex> lock(sendMutex);
            queuedBytes -= std::min(queuedBytes, FRAME_OVERHEAD + inFlight.payload.size());
        }
        if (closed) return;
        cancelTimer();
        if (error || inFlight.opcode == kOpcodeClose) {
            closeNow();
            return;
        }
        flush();
    };
    // A client that takes nothing for the write time-out is closed.
    armTimer(goingAway ? GOING_AWAY_MS : engine.settings().requestTimeoutMs, [this] { closeNow(); });
    if (inFlight.opcode == kOpcodeClose) {
        closing = true;
        const std::uint16_t code =
            inFlight.payload.size() >= 2
                ? static_cast<std::uint16_t>((static_cast<unsigned char>(inFlight.payload[0]) << 8) |
                                             static_cast<unsigned char>(inFlight.payload[1]))
                : static_cast<std::uint16_t>(websocket::close_code::normal);
        ws->async_close(websocket::close_reason(code), [written](const boost::system::error_code& error) {
            written(error, 0);
        });
        return;
    }
    if (inFlight.opcode != kOpcodeText && inFlight.opcode != kOpcodeBinary) {
        written(boost::system::error_code(), 0);  // pings and pongs are the library's
        return;
    }
    ws->text(inFlight.opcode == kOpcodeText);
    ws->async_write(boost::asio::buffer(inFlight.payload), written);
}

}  // namespace Web
