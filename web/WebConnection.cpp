/*
 * Serves one HTTP request per connection on asio: start runs the handshake, readHead and parseHead
 * fill an Exchange, the guard's verdict in route picks a refusal, a file, a websocket or a route
 * handler, and the body is collected before the handler runs on the handler context. writeAnswer
 * then sends the pieces, and finish and drain end the connection through closeNow. Pending
 * operations hold a shared_ptr to the connection, so it must be owned by one before start is
 * called. Callbacks test closed first, since closeNow may have run while they waited.
 * PlainConnection and TlsConnection supply just the stream operations.
 */
#include "web/WebConnection.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <sstream>
#include <vector>

#include "core/Logger.h"
#include "web/WebEngine.h"

namespace Web {

namespace {

constexpr std::size_t FILE_PIECE = 16 * 1024;
// After the answer: how long and how much of what the client still sends is read and
// dropped before the socket closes, so that a client whose body was not read gets the
// answer instead of a reset.
constexpr int LINGER_MS = 2000;
constexpr std::size_t LINGER_BYTES = 1024 * 1024;
constexpr std::size_t MAX_HEADERS = 64;

// The methods a request may name at all; others are malformed requests (400).
bool knownMethod(const std::string& method) {
    // Compared exactly, case included, so "get" is malformed. Being listed gets a request past
    // parseHead and no further: the guard and the route still decide on it.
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

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%xx" decoded; false for a NUL byte, which no file name holds.
bool decodePath(const std::string& raw, std::string& decoded) {
    decoded.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // A "%" without two hex digits behind it stays as it is: "%4" and "%zz" pass unchanged.
        // "%2F" gives 2 * 16 + 15 = 47, a slash, which normalisePath then treats as a separator
        // because it runs after this.
        if (c == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
            c = static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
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
    // Starts behind the leading slash, which parseHead has checked. "/a/../b/" gives "a", "..",
    // "b" and a last empty segment, hence "/b/".
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, end - start);
        // Just the last segment's value counts after the loop: a path ending in "/", "." or ".."
        // names a folder and keeps a closing slash, so "/a/." becomes "/a/".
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

// The null test comes first because a header that was not sent is a null pointer, and building a
// std::string from one is undefined.
bool equalsIgnoringCase(const char* value, const char* expected) {
    return value != nullptr && ::strcasecmp(trim(value).c_str(), expected) == 0;
}

}  // namespace

Connection::Connection(WebEngine& engine) : engine(engine), timer(engine.io()), pingTimer(engine.io()) {}

Connection::~Connection() = default;

void Connection::start() {
    asio::error_code ec;
    const auto peer = socket().remote_endpoint(ec);
    if (!ec) {
        const asio::ip::address address = peer.address();
        // An IPv4 client on an IPv6 socket shows up as a mapped address, ::ffff: before its own;
        // it is kept in plain IPv4 form, so that the same client reads alike on either kind of
        // socket. If the peer cannot be read, peerAddress and peerPort stay as they were.
        peerAddress = address.is_v6() && address.to_v6().is_v4_mapped()
                          ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                          : address.to_string();
        peerPort = peer.port();
    }
    socket().set_option(asio::ip::tcp::no_delay(true), ec);
    // The handshake and the whole head within the request time-out.
    armTimer(engine.settings().requestTimeoutMs, [this] { closeNow(); });
    auto self = shared_from_this();
    handshake([self, this](const asio::error_code& error) {
        if (error || closed) {
            closeNow();
            return;
        }
        readHead();
    });
}

// One timer serves the phases in turn: handshake and head, body, each step of the answer, linger.
// Setting a new expiry cancels the wait still pending, whose callback then gets an error and does
// nothing, so arming for the next phase also ends the limit of the last one.
void Connection::armTimer(int milliseconds, std::function<void()> onExpiry) {
    timer.expires_after(std::chrono::milliseconds(milliseconds));
    auto self = shared_from_this();
    timer.async_wait([self, onExpiry = std::move(onExpiry)](const asio::error_code& error) {
        if (!error && !self->closed) {
            onExpiry();
        }
    });
}

// May be called from several callbacks; the closed flag lets the first call do the work. Closing
// the socket makes pending reads and writes complete with an error, and their callbacks then find
// closed set.
void Connection::closeNow() {
    if (closed) {
        return;
    }
    closed = true;
    timer.cancel();
    pingTimer.cancel();
    asio::error_code ec;
    socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket().close(ec);
    // Still set here only if the route has not been started: runHandler clears it, and the handler
    // thread then does the release. This keeps it to one release for each acquired handler.
    if (handler != nullptr) {
        engine.release(handler);
        handler = nullptr;
    }
    {
        // The send queue has its own mutex and a condition to wait on for space; sendClosed is set
        // under the lock before the wake-up, so a sender that wakes sees that the connection is
        // gone.
        std::lock_guard<std::mutex> lock(sendMutex);
        sendClosed = true;
        queue.clear();
        queuedBytes = 0;
    }
    sendSpace.notify_all();
    auto self = shared_from_this();
    if (websocket) {
        engine.guard().websocketClosed(routeUri);
        // The route hears of the close once, and only if the upgrade was completed. It is told
        // through callbacks, not from here, so its code does not run inside closeNow.
        if (upgraded && !closeNotified) {
            closeNotified = true;
            auto route = websocket;
            asio::post(*callbacks, [self, route] { route->handleClose(self); });
        }
    }
    engine.forget(self);
}

// --- HTTP ---------------------------------------------------------------------------------

void Connection::readHead() {
    while (input.compare(0, 2, "\r\n") == 0) {
        input.erase(0, 2);  // empty lines before a request are allowed
    }
    // Input may already hold the start of the body behind the blank line. parseHead takes out the
    // head and the four bytes that end it, and leaves the rest for continueBody.
    const std::size_t end = input.find("\r\n\r\n");
    if (end != std::string::npos) {
        parseHead(end);
        return;
    }
    if (input.size() > kMaxHead) {
        answer(plainAnswer(413, "Request head too large", true));
        return;
    }
    auto self = shared_from_this();
    readSome(asio::buffer(chunk), [self, this](const asio::error_code& error, std::size_t n) {
        if (closed) return;
        if (error) {
            closeNow();
            return;
        }
        input.append(chunk, n);
        readHead();
    });
}

void Connection::parseHead(std::size_t headLength) {
    const std::string head = input.substr(0, headLength);
    input.erase(0, headLength + 4);
    exchange = std::make_shared<Exchange>();
    exchange->clientAddress = peerAddress;
    exchange->clientPort = peerPort;
    exchange->notFoundPage = engine.settings().notFoundPage;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream requestLine(line);
    std::string target;
    std::string version;
    std::string extra;
    requestLine >> exchange->method >> target >> version;
    // Exactly three words are accepted: reading a fourth into extra must fail. The target must
    // begin with a slash, which normalisePath relies on, so forms such as "*" or a full URL get a
    // 400.
    if (exchange->method.empty() || target.empty() || version.empty() || (requestLine >> extra) ||
        !knownMethod(exchange->method) || target[0] != '/') {
        answer(plainAnswer(400, "Bad request", true));
        return;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        answer(plainAnswer(505, "HTTP version not supported", true));
        return;
    }
    exchange->httpVersion = version.substr(5);
    // The query is split off before decoding, so an encoded "%3F" stays part of the path. The dots
    // are resolved after decoding, so "/a/%2e%2e/b" becomes "/b" just as "/a/../b" does, and the
    // guard sees the final path.
    const std::size_t question = target.find('?');
    if (question != std::string::npos) {
        exchange->query = target.substr(question + 1);
        target.erase(question);
    }
    std::string decoded;
    if (!decodePath(target, decoded)) {
        answer(plainAnswer(400, "Bad request", true));
        return;
    }
    exchange->uri = normalisePath(decoded);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        // A line needs a name before its colon, and the 65th header is refused with the same 400
        // as a malformed one.
        if (colon == std::string::npos || colon == 0 || exchange->headers.size() >= MAX_HEADERS) {
            answer(plainAnswer(400, "Bad request", true));
            return;
        }
        exchange->headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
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
            writeAnswer(0, 0);
            return;
        case RequestGuard::Verdict::Kind::Route:
            break;
    }
    routeUri = verdict.route;
    if (upgrade) {
        websocket = engine.websocketFor(routeUri);
        if (websocket) {
            openWebsocket();
            return;
        }
        // Not a websocket route: an ordinary request to it.
        engine.guard().websocketClosed(routeUri);
        // No websocket will open, so closeNow, which tells the guard only when websocket is set,
        // would not make the call above. The request is then checked afresh as an ordinary one;
        // with upgrade false this cannot recurse again.
        route(false);
        return;
    }
    handler = engine.acquireHandler(routeUri);
    if (handler == nullptr) {
        exchange->sendNotFound();
        writeAnswer(0, 0);
        return;
    }
    // The limit is asked of the handler before any of the body is read, with the method, path and
    // headers already in the exchange.
    readBody(handler->bodyLimit(*exchange));
}

void Connection::readBody(std::size_t limit) {
    bodyLimit = limit;
    const char* encoding = exchange->header("Transfer-Encoding");
    const char* length = exchange->header("Content-Length");
    if (encoding != nullptr) {
        // Both headers together would give two answers to where the body ends, so the request is
        // refused; so is any transfer coding other than plain "chunked".
        if (!equalsIgnoringCase(encoding, "chunked") || length != nullptr) {
            answer(plainAnswer(400, "Bad request", true));
            return;
        }
        chunked = true;
    } else if (length != nullptr) {
        const std::string digits = trim(length);
        // Eighteen digits stay below the largest long long, about 9.2 * 10^18, so std::stoll
        // cannot overflow. Signs and inner spaces fail the digit test.
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) {
            answer(plainAnswer(400, "Bad request", true));
            return;
        }
        exchange->contentLength = std::stoll(digits);
    }
    if (!chunked && exchange->contentLength <= 0) {
        bodyDone(BodyState::Complete);
        return;
    }
    if (!chunked && static_cast<unsigned long long>(exchange->contentLength) > limit) {
        bodyDone(BodyState::TooLong);  // refused unread
        return;
    }
    // From the end of the head, the body must be in within the deadline.
    const int deadline = engine.settings().requestDeadlineMs;
    armTimer(deadline, [this, deadline] {
        GLOBAL::log("WEB: request from " + peerAddress + " not complete within " + std::to_string(deadline) +
                        " ms, connection closed",
                    GLOBAL::WARNING);
        // The route still runs and learns that the body is Incomplete, which also gets its handler
        // released. The cut flag makes the way back from the handler close the connection instead
        // of writing an answer to a socket already shut down.
        cut = true;
        asio::error_code ec;
        socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        bodyDone(BodyState::Incomplete);
    });
    if (equalsIgnoringCase(exchange->header("Expect"), "100-continue")) {
        outgoing = "HTTP/1.1 100 Continue\r\n\r\n";
        auto self = shared_from_this();
        writeAll(asio::buffer(outgoing), [self, this](const asio::error_code& error, std::size_t) {
            // The deadline may have ended the body during this write; going on would run the
            // handler a second time.
            if (closed || bodyFinished) return;
            if (error) {
                bodyDone(BodyState::Incomplete);
                return;
            }
            continueBody();
        });
        return;
    }
    continueBody();
}

void Connection::continueBody() {
    if (chunked) {
        if (!takeChunks()) {
            answer(plainAnswer(400, "Bad request", true));
            return;
        }
        if (bodyFinished) {
            return;
        }
    } else {
        // With a length of 10 and 4 bytes at hand, 4 are taken and more is read; if 9 then arrive,
        // 6 complete the body and 3 stay in input. They are not taken for another request, as the
        // connection ends after this answer.
        const std::size_t need = static_cast<std::size_t>(exchange->contentLength) - exchange->body.size();
        const std::size_t take = std::min(need, input.size());
        exchange->body.append(input, 0, take);
        input.erase(0, take);
        if (exchange->body.size() == static_cast<std::size_t>(exchange->contentLength)) {
            bodyDone(BodyState::Complete);
            return;
        }
    }
    auto self = shared_from_this();
    readSome(asio::buffer(chunk), [self, this](const asio::error_code& error, std::size_t n) {
        if (closed || bodyFinished) return;
        if (error) {
            // Unlike at the deadline, cut stays false and the answer is still tried: the client
            // may have closed just its sending side.
            bodyDone(BodyState::Incomplete);
            return;
        }
        input.append(chunk, n);
        continueBody();
    });
}

// Works through whatever input holds and keeps its place in chunkPart and chunkLeft, so chunks may
// be split anywhere between reads. False means malformed; true means that more input is needed or,
// with bodyFinished set, that the body has ended.
bool Connection::takeChunks() {
    std::string& body = exchange->body;
    while (!bodyFinished) {
        switch (chunkPart) {
            case ChunkPart::Size: {
                const std::size_t end = input.find("\r\n");
                if (end == std::string::npos) {
                    return input.size() <= 1024;
                }
                // An extension after ";" is dropped: "1a;x=y" is a chunk of 26 bytes. A ";" beyond
                // the line end belongs to later data, hence the smaller of the two positions.
                const std::string size = trim(input.substr(0, std::min(end, input.find(';'))));
                input.erase(0, end + 2);
                // Fifteen hex digits are at most 60 bits, so std::stoull cannot overflow.
                if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    return false;
                }
                chunkLeft = static_cast<std::size_t>(std::stoull(size, nullptr, 16));
                chunkPart = chunkLeft == 0 ? ChunkPart::Trailers : ChunkPart::Data;
                break;
            }
            case ChunkPart::Data: {
                const std::size_t n = std::min(chunkLeft, input.size());
                // The body never exceeds the limit on entry, so the subtraction cannot wrap. With
                // a limit of 10, 8 bytes held and 20 arriving, 3 are kept and the body stops at
                // 11.
                body.append(input, 0, std::min(n, bodyLimit + 1 - body.size()));
                input.erase(0, n);
                chunkLeft -= n;
                if (body.size() > bodyLimit) {
                    // One byte past the limit tells the route that it is too long.
                    bodyDone(BodyState::TooLong);
                    return true;
                }
                if (chunkLeft > 0) {
                    return true;
                }
                chunkPart = ChunkPart::DataEnd;
                break;
            }
            case ChunkPart::DataEnd:
                if (input.size() < 2) {
                    return true;
                }
                if (input.compare(0, 2, "\r\n") != 0) {
                    return false;
                }
                input.erase(0, 2);
                chunkPart = ChunkPart::Size;
                break;
            case ChunkPart::Trailers: {
                const std::size_t end = input.find("\r\n");
                if (end == std::string::npos) {
                    return input.size() <= kMaxHead;
                }
                input.erase(0, end + 2);
                // Trailer lines are dropped unread until an empty one. After "0\r\n\r\n" the size
                // line is gone and the remaining "\r\n" is found at 0, which ends the body.
                if (end == 0) {
                    bodyDone(BodyState::Complete);
                }
                break;
            }
        }
    }
    return true;
}

// Sets bodyFinished first, so that reads or writes still pending do not carry on with the body. No
// timer of the connection runs while the route works; writeAnswer arms the next one.
void Connection::bodyDone(BodyState state) {
    bodyFinished = true;
    timer.cancel();
    exchange->bodyState = state;
    runHandler();
}

void Connection::runHandler() {
    auto self = shared_from_this();
    RouteHandler* const route = handler;
    // Cleared before the post, so that a closeNow during the route's work does not release a
    // handler still in use. The exchange is held by its own shared_ptr for the same time.
    handler = nullptr;  // released by the handler thread
    const std::shared_ptr<Exchange> request = exchange;
    asio::post(engine.handlerContext(), [self, this, route, request] {
        bool handled = false;
        try {
            handled = route->handle(*request);
        } catch (const std::exception& e) {
            GLOBAL::log(std::string("WEB: a route failed: ") + e.what(), GLOBAL::ERROR);
        }
        engine.release(route);
        // Back on the engine's io context, where the connection's state is handled. The handler
        // was released before this, so a client slow to take its answer does not hold it.
        asio::post(engine.io(), [self, this, handled] {
            if (closed) return;
            if (cut) {
                closeNow();
                return;
            }
            if (!handled && !exchange->answered()) {
                exchange->sendNotFound();
            }
            writeAnswer(0, 0);
        });
    });
}

// Answers without running the route. A fresh Exchange replaces the current one, so nothing
// gathered for the request gets into the reply, and a handler acquired for it is given back.
void Connection::answer(const std::string& text) {
    if (handler != nullptr) {
        engine.release(handler);
        handler = nullptr;
    }
    auto reply = std::make_shared<Exchange>();
    reply->write(text);
    exchange = reply;
    writeAnswer(0, 0);
}

// Sends one step and calls itself from the write's callback: a text piece whole, a file in blocks
// of FILE_PIECE. A file of 40000 bytes goes out as 16384, 16384 and 7232; at offset 40000 the next
// piece follows. The timer is armed anew for each step, so a long download may outlast the
// time-out as long as it moves.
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
        writeAll(asio::buffer(part.text), [self, this, piece](const asio::error_code& error, std::size_t) {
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
        // Reads at a given offset, independent of the descriptor's own position. An error or an
        // early end stops the loop, and the full block is still sent, so the byte count matches
        // the length recorded for the file.
        const ssize_t n = ::pread(part.file->descriptor, &outgoing[got], want - got, offset + static_cast<long long>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    writeAll(asio::buffer(outgoing), [self, this, piece, offset, want](const asio::error_code& error, std::size_t) {
        if (closed) return;
        if (error) {
            closeNow();
            return;
        }
        writeAnswer(piece, offset + static_cast<long long>(want));
    });
}

void Connection::finish() {
    // Armed before the shutdown, as on TLS that already waits for the client. drain does not arm
    // it again, so shutdown and draining share the one limit.
    armTimer(LINGER_MS, [this] { closeNow(); });
    auto self = shared_from_this();
    shutdownSend([self, this] {
        if (!closed) drain();
    });
}

void Connection::drain() {
    auto self = shared_from_this();
    readSome(asio::buffer(chunk), [self, this](const asio::error_code& error, std::size_t n) {
        if (closed) return;
        drained += n;
        if (error || drained > LINGER_BYTES) {
            closeNow();
            return;
        }
        drain();
    });
}

// --- Streams ------------------------------------------------------------------------------

PlainConnection::PlainConnection(WebEngine& engine, asio::ip::tcp::socket socket)
    : Connection(engine), stream(std::move(socket)) {}

// Plain TCP has nothing to negotiate, so done runs at once, inside start.
void PlainConnection::handshake(std::function<void(const asio::error_code&)> done) { done(asio::error_code()); }

void PlainConnection::readSome(asio::mutable_buffer buffer, Handler done) {
    stream.async_read_some(buffer, std::move(done));
}

// Completes when the whole buffer is written or on an error, so callers ignore the count. The
// buffer is not copied: it has to live until done, which is why callers pass outgoing or text held
// by the exchange.
void PlainConnection::writeAll(asio::const_buffer buffer, Handler done) {
    asio::async_write(stream, buffer, std::move(done));
}

void PlainConnection::shutdownSend(std::function<void()> done) {
    asio::error_code ec;
    stream.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    done();
}

TlsConnection::TlsConnection(WebEngine& engine, asio::ip::tcp::socket socket, asio::ssl::context& context)
    : Connection(engine), stream(std::move(socket), context) {}

void TlsConnection::handshake(std::function<void(const asio::error_code&)> done) {
    stream.async_handshake(asio::ssl::stream_base::server, std::move(done));
}

void TlsConnection::readSome(asio::mutable_buffer buffer, Handler done) {
    stream.async_read_some(buffer, std::move(done));
}

void TlsConnection::writeAll(asio::const_buffer buffer, Handler done) {
    asio::async_write(stream, buffer, std::move(done));
}

void TlsConnection::shutdownSend(std::function<void()> done) {
    // Sends the close notification; the client's own, or the linger time-out, ends it.
    stream.async_shutdown([done = std::move(done)](const asio::error_code&) { done(); });
}

}  // namespace Web
