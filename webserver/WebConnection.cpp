#include "webserver/WebConnection.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <exception>
#include <sstream>
#include <vector>

#include "core/Logger.h"
#include "webserver/WebEngine.h"

namespace Web {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t FILE_PIECE = 16 * 1024;
// After the answer: how long and how much of what the client still sends is read and
// dropped before the socket closes, so that a client whose body was not read gets the
// answer instead of a reset.
constexpr int LINGER_MS = 2000;
constexpr std::size_t LINGER_BYTES = 1024 * 1024;
constexpr std::size_t MAX_HEADERS = 64;

// Whether the connection under `descriptor` has failed: reset by the peer, or broken with a
// socket error. Both ends closed (POLLHUP) counts too; the peer's end of sending alone
// (POLLRDHUP) does not.
bool connectionFailed(int descriptor) {
    pollfd state{descriptor, 0, 0};
    if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP)) != 0) {
        return true;
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0;
}

// The methods the server knows; a request naming another is answered 501.
bool knownMethod(const std::string& method) {
    static const char* const methods[] = {"GET",      "HEAD",  "POST", "PUT",    "DELETE",    "OPTIONS", "PATCH",
                                          "PROPFIND", "MKCOL", "LOCK", "UNLOCK", "PROPPATCH", "REPORT",  "CONNECT"};
    return std::any_of(std::begin(methods), std::end(methods), [&](const char* m) { return method == m; });
}

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// "%xx" decoded; false for a NUL byte, which no file name holds.
bool decodePath(const std::string& raw, std::string& decoded) {
    decoded.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%' && i + 2 < raw.size() && hexDigitValue(raw[i + 1]) >= 0 && hexDigitValue(raw[i + 2]) >= 0) {
            c = static_cast<char>(hexDigitValue(raw[i + 1]) * 16 + hexDigitValue(raw[i + 2]));
            i += 2;
        }
        if (c == '\0') {
            return false;
        }
        decoded += c;
    }
    return true;
}

// Without "." and ".." segments and empty ones; ".." never climbs above the root.
std::string normalisePath(const std::string& path) {
    std::vector<std::string> parts;
    bool folder = false;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, end - start);
        folder = segment.empty() || segment == "." || segment == "..";
        if (segment == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!segment.empty() && segment != ".") {
            parts.push_back(segment);
        }
        start = end + 1;
    }
    std::string normal;
    for (const std::string& part : parts) {
        normal += "/" + part;
    }
    return normal.empty() ? "/" : (folder ? normal + "/" : normal);
}

bool equalsIgnoringCase(const char* value, const char* expected) {
    return value != nullptr && ::strcasecmp(trim(value).c_str(), expected) == 0;
}

// The bytes of a request's line and fields as sent (less the spaces around the values).
std::size_t fieldBytes(const http::request<http::string_body>& request) {
    std::size_t size = request.method_string().size() + request.target().size() + 12;
    for (const auto& field : request) {
        size += field.name_string().size() + field.value().size() + 4;
    }
    return size;
}

// What the parser lets through but a request may not carry: a transfer coding that does not
// end in chunks (its body would have no end), a missing Host on HTTP/1.1 or more than one
// Host, and a field value holding a NUL or a line break, which a later reader could take
// for the end of the field.
bool acceptableHead(const http::request_parser<http::string_body>& parser) {
    const auto& request = parser.get();
    if (request.count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
        return false;
    }
    const std::size_t hosts = request.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && request.version() == 11)) {
        return false;
    }
    for (const auto& field : request) {
        const auto value = field.value();
        if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\0' || c == '\r' || c == '\n'; })) {
            return false;
        }
    }
    return true;
}

}  // namespace

Connection::Connection(WebEngine& engine)
    : engine(engine),
      transport(*this, engine.io().get_executor()),
      timer(engine.io()),
      teardownTimer(engine.io()),
      watchTimer(engine.io()) {}

Connection::~Connection() = default;

void Connection::start() {
    peer(peerAddress, peerPort);
    // The handshake and the whole head within the request time-out.
    armTimer(engine.settings().requestTimeoutMs, [this] { closeNow(); });
    auto self = shared_from_this();
    handshake([self, this](const boost::system::error_code& error) {
        if (error || closed) {
            closeNow();
            return;
        }
        readHead();
    });
}

void Connection::armTimer(int milliseconds, std::function<void()> onExpiry) {
    writesWatched = false;  // whoever arms it now takes the timer over
    const std::uint64_t arming = ++timerArmings;
    timer.expires_after(std::chrono::milliseconds(milliseconds));
    auto self = shared_from_this();
    timer.async_wait([self, arming, onExpiry = std::move(onExpiry)](const boost::system::error_code& error) {
        // An expiry that was already queued when the timer was cancelled or armed anew still
        // comes, without an error: only the latest arming counts.
        if (!error && !self->closed && arming == self->timerArmings) {
            onExpiry();
        }
    });
}

void Connection::cancelTimer() {
    writesWatched = false;
    ++timerArmings;
    timer.cancel();
}

void Connection::closeNow() {
    if (closed) {
        return;
    }
    closed = true;
    if (clientGone) {
        clientGone->store(true);
    }
    cancelTimer();
    teardownTimer.cancel();
    watchTimer.cancel();
    closeStream();
    abortWaitingWrites();
    leaveWaitingUnrun();
    if (handler != nullptr) {
        engine.release(handler);
        handler = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        sendClosed = true;
        std::string().swap(pendingFrames);
        pendingCost = 0;
        pendingCount = 0;
        pendingClose = -1;
        queuedBytes = 0;
    }
    auto self = shared_from_this();
    if (websocket) {
        engine.websocketClosed(routeUri, *this);
        if (callbacks && !closeNotified) {
            closeNotified = true;
            auto route = websocket;
            boost::asio::post(*callbacks, [self, route] { route->handleClose(self); });
        }
    }
    engine.forget(self);
}

// --- HTTP ---------------------------------------------------------------------------------

void Connection::readHead() {
    if (!parser) {
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(kMaxHead));
        // The route sets the body's limit once the head is in; until then none applies, so
        // that a declared length is judged by the route and not refused here.
        parser->body_limit(boost::none);
        parser->eager(false);
    }
    std::size_t blank = 0;
    while (input.compare(blank, 2, "\r\n") == 0) {
        blank += 2;  // empty lines before a request are allowed
    }
    input.erase(0, blank);
    if (!input.empty()) {
        boost::system::error_code error;
        // The parser takes nothing until the whole head is in, then the head at once.
        const std::size_t used = parser->put(boost::asio::buffer(input), error);
        input.erase(0, used);
        headBytes += used;
        if (error && error != http::error::need_more) {
            refuseHead(error);
            return;
        }
        if (parser->is_header_done()) {
            headDone();
            return;
        }
    }
    auto self = shared_from_this();
    transport.async_read_some(boost::asio::buffer(chunk), [self, this](const boost::system::error_code& error, std::size_t n) {
        if (closed) return;
        if (error) {
            closeNow();
            return;
        }
        input.append(chunk, n);
        readHead();
    });
}

void Connection::refuseHead(const boost::system::error_code& error) {
    const std::size_t lineEnd = input.find("\r\n");
    if (error == http::error::bad_version && lineEnd != std::string::npos && lineEnd >= 9 &&
        input.compare(lineEnd - 9, 6, " HTTP/") == 0 && std::isdigit(static_cast<unsigned char>(input[lineEnd - 3])) &&
        input[lineEnd - 2] == '.' && std::isdigit(static_cast<unsigned char>(input[lineEnd - 1]))) {
        answer(plainAnswer(505, "HTTP version not supported", true));
        return;
    }
    if (error == http::error::header_limit) {
        // The parser takes the request line once it is whole: one that never was within
        // the limit is an overlong target.
        answer(headBytes == 0 ? plainAnswer(414, "URI too long", true) : plainAnswer(431, "Request head too large", true));
        return;
    }
    answer(plainAnswer(400, "Bad request", true));
}

void Connection::headDone() {
    const auto& request = parser->get();
    exchange = std::make_shared<Exchange>();
    exchange->clientAddress = peerAddress;
    exchange->clientPort = peerPort;
    exchange->notFoundPage = engine.settings().notFoundPage;
    exchange->method = std::string(request.method_string());
    const unsigned version = request.version();
    if (version != 10 && version != 11) {
        answer(plainAnswer(505, "HTTP version not supported", true));
        return;
    }
    exchange->httpVersion = version == 10 ? "1.0" : "1.1";
    if (!knownMethod(exchange->method)) {
        answer(plainAnswer(501, "Not implemented", exchange->method != "HEAD", std::string(), exchange->httpVersion));
        return;
    }
    std::string target(request.target());
    if (target.size() > kMaxTarget) {
        answer(plainAnswer(414, "URI too long", true, std::string(), exchange->httpVersion));
        return;
    }
    if (!acceptableHead(*parser)) {
        answer(plainAnswer(400, "Bad request", true, std::string(), exchange->httpVersion));
        return;
    }
    for (const auto& field : request) {
        if (exchange->headers.size() >= MAX_HEADERS) {
            answer(plainAnswer(431, "Too many header fields", true, std::string(), exchange->httpVersion));
            return;
        }
        exchange->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    const std::size_t question = target.find('?');
    if (question != std::string::npos) {
        exchange->query = target.substr(question + 1);
        target.erase(question);
    }
    std::string decoded;
    if (target.empty() || target[0] != '/' || !decodePath(target, decoded)) {
        answer(plainAnswer(400, "Bad request", true, std::string(), exchange->httpVersion));
        return;
    }
    exchange->path = target;
    exchange->uri = normalisePath(decoded);
    route(equalsIgnoringCase(exchange->header("Upgrade"), "websocket"));
}

void Connection::route(bool upgrade) {
    const RequestGuard::Verdict verdict = engine.guard().check(*exchange, upgrade);
    switch (verdict.kind) {
        case RequestGuard::Verdict::Kind::Refused:
            answer(verdict.answer);
            return;
        case RequestGuard::Verdict::Kind::File:
            engine.guard().answerFile(*exchange);
            sendAnswer();
            return;
        case RequestGuard::Verdict::Kind::Route:
            break;
    }
    routeUri = verdict.route;
    if (upgrade) {
        websocket = engine.websocketFor(routeUri);
        if (websocket) {
            serving = true;
            openWebsocket();
            return;
        }
        // Not a websocket route: an ordinary request to it.
        route(false);
        return;
    }
    if (verdict.headAsGet) {
        exchange->method = "GET";
        headOnly = true;
    }
    handler = engine.acquireHandler(routeUri);
    if (handler == nullptr) {
        exchange->sendNotFound();
        sendAnswer();
        return;
    }
    if (!handler->admitsHead(*exchange)) {
        // Refused at its head (no login): its route answers at once, before any of its
        // body is read, and it holds no waiting place a logged-in user's request needs.
        bodyDone(parser->is_done() ? BodyState::Complete : BodyState::TooLong);
        return;
    }
    const std::size_t limit = handler->bodyLimit(*exchange);
    if (handler->waitsOnPeers(*exchange) && !admitToWaiting(limit)) {
        return;
    }
    startBody(limit);
}

bool Connection::admitToWaiting(std::size_t limit) {
    // What the body will hold: its declared length (Beast reserves that much at once), or
    // for a body in chunks the route's limit; nothing for a body refused unread as too long.
    std::size_t bytes = 0;
    if (!parser->is_done()) {
        const auto declared = parser->content_length();
        bytes = !declared ? limit : (*declared > limit ? 0 : static_cast<std::size_t>(*declared));
    }
    if (!engine.enterWaiting(bytes)) {
        answer(plainAnswer(503, kWaitingRefusal, true, "Retry-After: 5\r\n", exchange->httpVersion));
        return false;
    }
    waitingPlace = true;
    waitingBytes = bytes;
    return true;
}

void Connection::leaveWaitingUnrun() {
    if (waitingPlace) {
        waitingPlace = false;
        engine.leaveWaiting(waitingBytes);
    }
}

void Connection::startBody(std::size_t limit) {
    const auto declared = parser->content_length();
    if (declared) {
        exchange->contentLength = static_cast<long long>(std::min<std::uint64_t>(*declared, LLONG_MAX));
    }
    if (parser->is_done()) {
        bodyDone(BodyState::Complete);  // none, or an empty one
        return;
    }
    if ((declared && *declared > limit) || limit == 0) {
        // Refused unread; a body in chunks for a route that takes none ends at once too,
        // rather than holding the connection until the deadline.
        bodyDone(BodyState::TooLong);
        return;
    }
    parser->body_limit(static_cast<std::uint64_t>(limit));
    parser->eager(true);
    // From the end of the head, the body must be in within the deadline.
    const int deadline = engine.settings().requestDeadlineMs;
    armTimer(deadline, [this, deadline] {
        GLOBAL::log("WEB: request from " + peerAddress + " not complete within " + std::to_string(deadline) +
                        " ms, connection closed",
                    GLOBAL::WARNING);
        cut = true;
        closeStream();
        bodyDone(BodyState::Incomplete);
    });
    // An HTTP/1.0 client knows no interim answer: it just sends its body.
    if (exchange->httpVersion == "1.1" && equalsIgnoringCase(exchange->header("Expect"), "100-continue")) {
        http::response_header<> interim;
        interim.version(11);
        interim.result(http::status::continue_);
        std::ostringstream text;
        text << interim;
        outgoing = text.str();
        auto self = shared_from_this();
        writeAll(boost::asio::buffer(outgoing), [self, this](const boost::system::error_code& error, std::size_t) {
            if (closed || bodyFinished) return;
            if (error) {
                bodyDone(BodyState::Incomplete);
                return;
            }
            readBody();
        });
        return;
    }
    readBody();
}

void Connection::readBody() {
    while (!input.empty() && !parser->is_done()) {
        boost::system::error_code error;
        const std::size_t used = parser->put(boost::asio::buffer(input), error);
        input.erase(0, used);
        if (error == http::error::need_more) {
            break;
        }
        if (error == http::error::body_limit) {
            bodyDone(BodyState::TooLong);
            return;
        }
        if (error) {
            answer(plainAnswer(400, "Bad request", true, std::string(), exchange->httpVersion));
            return;
        }
    }
    if (parser->is_done()) {
        if (parser->chunked() && fieldBytes(parser->get()) > kMaxHead) {
            // The trailers joined the head's fields: together they exceed the head's bound.
            answer(plainAnswer(431, "Request head too large", true, std::string(), exchange->httpVersion));
            return;
        }
        exchange->body = parser->release().body();
        bodyDone(BodyState::Complete);
        return;
    }
    // What waits unparsed is a chunk's size line or the trailers: with the head, they stay
    // within the head's bound.
    if (input.size() + headBytes > kMaxHead) {
        answer(plainAnswer(431, "Request head too large", true, std::string(), exchange->httpVersion));
        return;
    }
    auto self = shared_from_this();
    transport.async_read_some(boost::asio::buffer(chunk), [self, this](const boost::system::error_code& error, std::size_t n) {
        if (closed || bodyFinished) return;
        if (error) {
            bodyDone(BodyState::Incomplete);
            return;
        }
        input.append(chunk, n);
        readBody();
    });
}

void Connection::bodyDone(BodyState state) {
    // Once only: a second run would start the route again, without its handler.
    if (bodyFinished) {
        return;
    }
    bodyFinished = true;
    cancelTimer();
    if (state != BodyState::Complete && parser) {
        exchange->body = std::move(parser->get().body());
    }
    exchange->bodyState = state;
    runHandler();
}

void Connection::runHandler() {
    serving = true;
    auto self = shared_from_this();
    RouteHandler* const route = handler;
    handler = nullptr;  // released by the handler thread
    const std::shared_ptr<Exchange> request = exchange;
    // A request whose route may wait on a peer never takes a thread the other routes need:
    // admitted at its head (admitToWaiting), its place goes with it to the waiting threads.
    const bool waits = waitingPlace;
    const std::size_t bodyBytes = waitingBytes;
    waitingPlace = false;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    if (waits) {
        clientGone = gone;
        watchForHangUp();
    }
    auto& threads = waits ? engine.waitingContext() : engine.handlerContext();
    boost::asio::post(threads, [self, this, route, request, waits, bodyBytes, gone] {
        bool handled = false;
        // A request whose connection failed, or that the stop found still queued, is not run:
        // what it waits for would hold the others. The one the stop found is told so.
        const bool stopped = !gone->load() && engine.stopping();
        const bool dropped = gone->load() || stopped;
        if (!dropped) {
            try {
                handled = route->handle(*request);
            } catch (const std::exception& e) {
                GLOBAL::log(std::string("WEB: a route failed: ") + e.what(), GLOBAL::ERROR);
            }
        }
        engine.release(route);
        if (waits) {
            // Its body counts until it is let go: now that the route is done with it, rather
            // than with the connection once the answer is written.
            std::string().swap(request->body);
            engine.leaveWaiting(bodyBytes);
        }
        boost::asio::post(engine.io(), [self, this, handled, stopped] {
            clientGone.reset();
            if (closed) return;
            if (cut) {
                closeNow();
                return;
            }
            if (stopped) {
                answer(plainAnswer(503, kStoppingRefusal, true, "", exchange->httpVersion));
                return;
            }
            if (!handled && !exchange->answered()) {
                exchange->sendNotFound();
            }
            sendAnswer();
        });
    });
}

void Connection::watchForHangUp() {
    boost::asio::ip::tcp::socket* const socket = rawSocket();
    if (socket == nullptr || closed || !clientGone) {
        return;
    }
    auto self = shared_from_this();
    // Only a failed connection ends the wait: a reset, or a socket error. The peer's end of
    // its sending side (a FIN: `shutdown(SHUT_WR)`, as `nc -N` and socat do once the request
    // is out) is no departure, and neither are more bytes: the client may still read the
    // answer. A client that closed for good without a reset meets its answer with one.
    socket->async_wait(boost::asio::ip::tcp::socket::wait_error, [self, this, socket](const boost::system::error_code& error) {
        if (error || closed || !clientGone) {
            return;
        }
        if (connectionFailed(socket->native_handle())) {
            // Gone: its request is dropped before it runs, and its place in the connection
            // table is free at once.
            clientGone->store(true);
            closeNow();
            return;
        }
        // Urgent data wakes this wait too and says nothing of the connection: dropped, and the
        // watch goes on shortly, so that a client sending it keeps no thread busy.
        char urgent = 0;
        while (::recv(socket->native_handle(), &urgent, 1, MSG_OOB | MSG_DONTWAIT) > 0) {
        }
        armTimer(kHangUpLookMs, [this] { watchForHangUp(); });
    });
}

void Connection::answer(const std::string& text) {
    if (handler != nullptr) {
        engine.release(handler);
        handler = nullptr;
    }
    leaveWaitingUnrun();
    auto reply = std::make_shared<Exchange>();
    reply->write(text);
    if (exchange) {
        reply->method = exchange->method;
        reply->uri = exchange->uri;
        reply->path = exchange->path;
        reply->httpVersion = exchange->httpVersion;
    }
    exchange = reply;
    sendAnswer();
}

void Connection::sendAnswer() {
    serving = true;
    // A HEAD request gets the head only, whoever wrote the answer.
    exchange->frameAnswer(headOnly || exchange->method == "HEAD");
    writeAnswer(0, 0);
}

void Connection::writeAnswer(std::size_t piece, long long offset) {
    if (closed) return;
    const auto& pieces = exchange->answer();
    if (piece >= pieces.size()) {
        finish();
        return;
    }
    const Exchange::Piece& part = pieces[piece];
    // An answer the client does not take is cut once it makes no progress for the time-out.
    armTimer(engine.settings().requestTimeoutMs, [this] { closeNow(); });
    auto self = shared_from_this();
    if (!part.file) {
        writeAll(boost::asio::buffer(part.text), [self, this, piece](const boost::system::error_code& error, std::size_t) {
            if (closed) return;
            if (error) {
                closeNow();
                return;
            }
            writeAnswer(piece + 1, 0);
        });
        return;
    }
    if (offset >= part.file->length) {
        writeAnswer(piece + 1, 0);
        return;
    }
    const auto want = static_cast<std::size_t>(std::min<long long>(FILE_PIECE, part.file->length - offset));
    outgoing.assign(want, '\n');  // what a file that shrank no longer holds stays newlines
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(part.file->descriptor, &outgoing[got], want - got, offset + static_cast<long long>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    writeAll(boost::asio::buffer(outgoing), [self, this, piece, offset, want](const boost::system::error_code& error, std::size_t) {
        if (closed) return;
        if (error) {
            closeNow();
            return;
        }
        writeAnswer(piece, offset + static_cast<long long>(want));
    });
}

void Connection::finish() {
    serving = false;  // answered: the client only has to close
    armTimer(LINGER_MS, [this] { closeNow(); });
    auto self = shared_from_this();
    shutdownSend(DoneHandler([self, this](const boost::system::error_code&) {
        if (!closed) drain();
    }));
}

void Connection::drain() {
    auto self = shared_from_this();
    transport.async_read_some(boost::asio::buffer(chunk), [self, this](const boost::system::error_code& error, std::size_t n) {
        if (closed) return;
        drained += n;
        if (error || drained > LINGER_BYTES) {
            closeNow();
            return;
        }
        drain();
    });
}

void Connection::writeAll(boost::asio::const_buffer buffer,
                          std::function<void(const boost::system::error_code&, std::size_t)> done) {
    boost::asio::async_write(transport, buffer, std::move(done));
}

}  // namespace Web
