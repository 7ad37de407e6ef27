// The websocket side of a web server connection: the route's consent and the origin before
// the handshake, the messages both ways, the bounded queues of messages the routes send
// and the client sends. Reading (unmasking, UTF-8, close codes), pings, pongs and the
// closing handshake are the protocol library's; the frames the routes send are framed here,
// into the client's queue, so that the frames that wait go out together in one write.
#include <strings.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/Logger.h"
#include "core/Socket.h"
#include "core/TcpWindow.h"
#include "webserver/WebConnection.h"
#include "webserver/WebEngine.h"

namespace Web {

namespace websocket = boost::beast::websocket;

namespace {

// What a frame costs in the queue besides its payload, so that empty frames count too.
constexpr std::size_t FRAME_OVERHEAD = 16;
// How long a client has to answer the close frame at the server's stop.
constexpr int GOING_AWAY_MS = 1000;
// The most bytes of frames one write takes (a larger frame goes alone). A write must be
// taken within the write time-out, so this is how much a client must take per time-out.
constexpr std::size_t BATCH_BYTES = 64 * 1024;
// The largest buffer of frames a client keeps between bursts.
constexpr std::size_t KEPT_CAPACITY = 64 * 1024;

// One frame as the server sends it: whole, unmasked, its length in the shortest form.
void appendFrame(std::string& out, int opcode, const char* data, std::size_t length) {
    char head[10];
    std::size_t size = 2;
    head[0] = static_cast<char>(0x80 | opcode);
    if (length < 126) {
        head[1] = static_cast<char>(length);
    } else if (length <= 0xffff) {
        head[1] = 126;
        size = 4;
    } else {
        head[1] = 127;
        size = 10;
    }
    for (std::size_t i = 2; i < size; ++i) {
        head[i] = static_cast<char>((static_cast<std::uint64_t>(length) >> (8 * (size - 1 - i))) & 0xff);
    }
    out.append(head, size);
    if (length > 0) out.append(data, length);
}

// The bytes of the first whole frames of `frames` (as appendFrame wrote them) that make one
// write, what they count in the queue, and how many they are.
std::size_t batchOf(const std::string& frames, std::size_t& cost, std::size_t& count) {
    std::size_t at = 0;
    cost = 0;
    count = 0;
    while (at < frames.size()) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(frames[at + i])); };
        std::size_t head = 2;
        std::uint64_t length = byte(1);
        if (length == 126) {
            head = 4;
            length = byte(2) << 8 | byte(3);
        } else if (length == 127) {
            head = 10;
            length = 0;
            for (std::size_t i = 2; i < 10; ++i) length = length << 8 | byte(i);
        }
        if (at > 0 && at + head + length > BATCH_BYTES) break;
        at += head + static_cast<std::size_t>(length);
        cost += FRAME_OVERHEAD + static_cast<std::size_t>(length);
        ++count;
    }
    return at;
}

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
    // Only a handshake the route takes may make room on it.
    login = websocket->loginOf(*exchange);
    if (!engine.admitWebsocket(routeUri, *this, !login.empty())) {
        answer(plainAnswer(503, "Too many websocket clients", true, std::string(), exchange->httpVersion));
        return;
    }
    ws = std::make_unique<websocket::stream<Transport>>(*this, transport.get_executor());
    ws->read_message_max(kMaxMessage);
    ws->auto_fragment(false);
    // A page that offers the login subprotocol is answered with it (its token, offered
    // beside it, the route took above); a browser refuses an answer that names none.
    const std::vector<std::string> offered = exchange->offeredSubprotocols();
    if (std::find(offered.begin(), offered.end(), kLoginSubprotocol) != offered.end()) {
        ws->set_option(websocket::stream_base::decorator([](websocket::response_type& answer) {
            answer.set(boost::beast::http::field::sec_websocket_protocol, kLoginSubprotocol);
        }));
    }
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::milliseconds(engine.settings().requestTimeoutMs);
    // Silence is the watch's to judge (watchClient): the library's own judge hears only what
    // the client sends, and the pong of a client that reads slowly waits behind what it has
    // not read yet.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws->set_option(timeouts);
    ws->control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
        if (kind == websocket::frame_type::close) peerClosing = true;
    });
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
        // What a client has not taken waits in its queue, where it is counted and skipped,
        // rather than in the system.
        if (boost::asio::ip::tcp::socket* socket = rawSocket()) {
            boost::system::error_code ignored;
            socket->set_option(boost::asio::socket_base::send_buffer_size(kSocketSendBuffer), ignored);
        }
        callbacks = engine.websocketStrand();
        auto route = websocket;
        boost::asio::post(*callbacks, [self, route] { route->handleReadyState(self); });
        lastHeard = lastSign = std::chrono::steady_clock::now();
        watchClient();
        readMessage();
        if (goingAway) {
            // The server began to stop while the handshake's answer was on its way: the
            // client, which has the answer, still gets its close frame.
            goingAway = false;
            endWith(goingAwayCode);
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

bool Connection::websocketLoggedIn() { return !login.empty() && websocket && websocket->loginHolds(login); }

bool Connection::websocketLeft() {
    if (closed || peerClosing) return true;
    boost::asio::ip::tcp::socket* socket = rawSocket();
    return socket != nullptr && GLOBAL::peerHasEnded(socket->native_handle());
}

void Connection::watchClient() {
    const auto interval = std::chrono::milliseconds(engine.settings().websocketPingMs);
    watchTimer.expires_at(std::min(std::chrono::steady_clock::now() + interval, lastSign + 2 * interval));
    auto self = shared_from_this();
    watchTimer.async_wait([self, this](const boost::system::error_code& error) {
        if (!error && !closed) lookAtClient();
    });
}

void Connection::lookAtClient() {
    if (closing || !ws) return;  // the closing handshake has time-outs of its own
    const auto now = std::chrono::steady_clock::now();
    const auto interval = std::chrono::milliseconds(engine.settings().websocketPingMs);
    lastSign = std::max(lastSign, lastHeard);
    GLOBAL::Acknowledgements acknowledged;
    boost::asio::ip::tcp::socket* socket = rawSocket();
    if (socket != nullptr && GLOBAL::peerAcknowledgements(socket->native_handle(), acknowledged)) {
        // Taking what the route sends is a sign; acknowledging the pings alone is not, as the
        // system of a client whose program hangs still does that.
        if (acknowledged.bytes != acknowledgedAtLook && routeWrote) {
            lastSign = std::max(lastSign, now - std::chrono::milliseconds(acknowledged.sinceLastMs));
        }
        acknowledgedAtLook = acknowledged.bytes;
    }
    routeWrote = sendingCost > 0;  // a batch on its way counts at the next look too
    if (now - lastSign >= 2 * interval) {
        closeNow();  // gone without a word: nothing would reach it
        return;
    }
    if (!pinging && ws->is_open()) {
        pinging = true;
        auto self = shared_from_this();
        ws->async_ping(websocket::ping_data(), [self, this](const boost::system::error_code&) { pinging = false; });
    }
    watchClient();
}

void Connection::goAway() { endWith(static_cast<std::uint16_t>(websocket::close_code::going_away)); }

void Connection::giveWay() { endWith(static_cast<std::uint16_t>(websocket::close_code::try_again_later)); }

void Connection::endWith(std::uint16_t code) {
    if (upgraded && !callbacks && !closing && !closed) {
        // The handshake is being answered; once it is, the close frame follows (above).
        goingAway = true;
        goingAwayCode = code;
        armTimer(GOING_AWAY_MS, [this] { closeNow(); });
        return;
    }
    if (!callbacks || closing || closed) {
        closeNow();  // not (or no longer) an open websocket
        return;
    }
    goingAway = true;
    closeWith(code, true);
    armTimer(GOING_AWAY_MS, [this] { closeNow(); });
}

void Connection::closeWith(std::uint16_t code, bool urgent) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        // Nothing goes after a close frame: one on its way stays, and one that waits takes
        // only an urgent code's place.
        if (sendClosed || (closeQueued && (pendingClose < 0 || !urgent))) return;
        if (urgent) {
            queuedBytes -= std::min(queuedBytes, pendingCost);
            pendingCost = 0;
            pendingCount = 0;
            pendingFrames.clear();
        }
        if (!closeQueued) {
            closeCost = FRAME_OVERHEAD + 2;
            queuedBytes += closeCost;
        }
        closeQueued = true;
        pendingClose = code;
        start = !flushScheduled;
        flushScheduled = true;
    }
    if (start) flush();
}

int Connection::send(int opcode, const char* data, std::size_t length) {
    if (data == nullptr) length = 0;
    const std::size_t cost = FRAME_OVERHEAD + length;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        // A client that does not take what it is sent is refused more at once; no sender
        // ever waits for it.
        if (sendClosed || queuedBytes + cost > kQueueBound) {
            return -1;
        }
        // Frames after a close frame, and pings and pongs (the library's), go nowhere.
        if (!closeQueued && opcode == kOpcodeClose) {
            closeQueued = true;
            pendingClose = length >= 2 ? (static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1])
                                       : static_cast<int>(websocket::close_code::normal);
            closeCost = cost;
            queuedBytes += cost;
            start = !flushScheduled;
            flushScheduled = true;
        } else if (!closeQueued && (opcode == kOpcodeText || opcode == kOpcodeBinary)) {
            appendFrame(pendingFrames, opcode, data, length);
            pendingCost += cost;
            ++pendingCount;
            queuedBytes += cost;
            start = !flushScheduled;
            flushScheduled = true;
        }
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
    // A write on its way calls this again at its end; once the library closes the
    // connection on its own (a protocol fault, the client's close), nothing more goes.
    if (closed || closing || streamWriting || !ws || !ws->is_open()) return;
    bool idle = false;
    int close = -1;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (pendingFrames.size() > BATCH_BYTES) {
            // A backlog goes a batch at a time, so that each write has the time-out to go.
            std::size_t count = 0;
            const std::size_t bytes = batchOf(pendingFrames, sendingCost, count);
            sending.assign(pendingFrames, 0, bytes);
            pendingFrames.erase(0, bytes);
            pendingCost -= std::min(pendingCost, sendingCost);
            pendingCount -= std::min(pendingCount, count);
        } else if (!pendingFrames.empty()) {
            sending.clear();
            sending.swap(pendingFrames);
            sendingCost = pendingCost;
            pendingCost = 0;
            pendingCount = 0;
        } else if (pendingClose >= 0) {
            close = pendingClose;
            pendingClose = -1;
        } else {
            flushScheduled = false;
            idle = true;
        }
    }
    if (idle) {
        streamIdled = true;  // all was taken: the watch of the writes ends at its next look
        return;
    }
    // The write starts the watch of the writes if none runs (startWrite); at the close frame
    // it is the time the client has to answer it.
    auto self = shared_from_this();
    if (close >= 0 && parting) {
        // The close frame alone, without waiting for the client's answer: a client too slow
        // to take what it was sent would be as slow to answer.
        closing = true;
        std::string payload{static_cast<char>(close >> 8), static_cast<char>(close & 0xff)};
        payload += kTooSlowReason;
        sending.clear();
        appendFrame(sending, kOpcodeClose, payload.data(), payload.size());
        startWrite(WriteBuffers{boost::asio::buffer(sending)},
                   IoHandler([this](const boost::system::error_code& error, std::size_t) {
                       if (closed) return;
                       if (error) {
                           closeNow();
                           return;
                       }
                       part();
                   }));
        return;
    }
    if (close >= 0) {
        closing = true;
        ws->async_close(websocket::close_reason(static_cast<std::uint16_t>(close)),
                        [self, this](const boost::system::error_code&) {
                            {
                                std::lock_guard<std::mutex> lock(sendMutex);
                                queuedBytes -= std::min(queuedBytes, closeCost);
                            }
                            closeNow();
                        });
        return;
    }
    routeWrote = true;
    startWrite(WriteBuffers{boost::asio::buffer(sending)}, IoHandler([this](const boost::system::error_code& error, std::size_t n) {
        {
            std::lock_guard<std::mutex> lock(sendMutex);
            queuedBytes -= std::min(queuedBytes, sendingCost);
        }
        sendingCost = 0;
        const bool whole = n == sending.size();
        if (sending.capacity() > KEPT_CAPACITY) {
            std::string().swap(sending);  // a burst's buffer is not kept for good
        }
        if (closed) return;
        if (error || !whole) {
            closeNow();
        }
        // What waits next goes when the stream is free (streamIdle).
    }));
}

void Connection::armWriteTimer() {
    if (goingAway) {
        armTimer(GOING_AWAY_MS, [this] { closeNow(); });
    } else {
        streamIdled = false;
        armTimer(engine.settings().requestTimeoutMs / 10, [this] { lookAtWrites(); });
    }
    writesWatched = true;
}

void Connection::lookAtWrites() {
    const bool busyThroughout = streamWriting && !streamIdled;
    if (!busyThroughout) {
        // It took all there was since the last look: what it takes is not judged.
        takingWindowOpen = false;
        if (!streamWriting) {
            writesWatched = false;  // the next write starts the watch again
            return;
        }
        armWriteTimer();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto timeOut = std::chrono::milliseconds(engine.settings().requestTimeoutMs);
    if (!takingWindowOpen || now - takingWindowStart >= timeOut) {
        GLOBAL::Acknowledgements acknowledged;
        boost::asio::ip::tcp::socket* socket = rawSocket();
        const bool measured = socket != nullptr && GLOBAL::peerAcknowledgements(socket->native_handle(), acknowledged);
        const bool tookEnough =
            takingMeasured && measured && acknowledged.bytes - acknowledgedAtWindow >= kLeastTaken;
        if (takingWindowOpen && !tookEnough) {
            if (closing || goingAway || !callbacks) {
                closeNow();  // its close frame was what it did not take
                return;
            }
            tooSlow();
            return;
        }
        // Writes have waited for it since the last look: from now on what it takes is counted
        // (again, when it took enough in the last time-out).
        takingWindowOpen = true;
        takingWindowStart = now;
        takingMeasured = measured;
        acknowledgedAtWindow = acknowledged.bytes;
    }
    armWriteTimer();
}

void Connection::tooSlow() {
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        dropped = pendingCount;
    }
    // At the default level: a client that is there loses its connection and what waited.
    GLOBAL::log("WEB: websocket client " + peerAddress + " on " + routeUri + " too slow: it took less than " +
                    std::to_string(kLeastTaken / 1024) + " KiB within " +
                    std::to_string(engine.settings().requestTimeoutMs / 1000) +
                    " s of what waited for it; closed, " + std::to_string(dropped) + " message(s) waiting for it dropped",
                GLOBAL::ERROR);
    parting = true;
    goingAway = true;
    // The rest of the write under way and the close frame go to the system, which sends
    // them as the client reads.
    if (boost::asio::ip::tcp::socket* socket = rawSocket()) {
        GLOBAL::growSendBuffer(socket->native_handle(), std::max(sending.size(), BATCH_BYTES) + 1024);
    }
    closeWith(kTooSlowCode, true);
    armTimer(GOING_AWAY_MS, [this] { closeNow(); });
}

void Connection::part() {
    if (boost::asio::ip::tcp::socket* socket = rawSocket()) {
        char sink[4096];
        std::size_t dropped = 0;
        ssize_t n = 0;
        while (dropped < kMaxMessage && (n = ::recv(socket->native_handle(), sink, sizeof sink, MSG_DONTWAIT)) > 0) {
            dropped += static_cast<std::size_t>(n);
        }
    }
    closeNow();
}

}  // namespace Web
