// The websocket side of a web server connection: the handshake, the frames both ways, the
// queue of frames the routes send.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "web/WebConnection.h"
#include "web/WebEngine.h"

namespace Web {

namespace {

// A silent client is pinged after this long, which tells a dead peer from a quiet one.
constexpr int WEBSOCKET_PING_MS = 60000;
// Hashed together with the client's key. The client runs the same sum on its side, so changing one
// character here makes its check of the handshake fail.
constexpr const char* WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Strips spaces and tabs at both ends; text that is blank or empty comes back as an empty string,
// which openWebsocket() treats as a missing key.
std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// A missing header arrives as null and counts as no match, so callers can pass a header lookup
// straight in.
bool equalsIgnoringCase(const char* value, const char* expected) {
    return value != nullptr && ::strcasecmp(trim(value).c_str(), expected) == 0;
}

std::string websocketAccept(const std::string& key) {
    const std::string text = key + WEBSOCKET_GUID;
    unsigned char digest[SHA_DIGEST_LENGTH];
    ::SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // Base64 turns each started group of 3 bytes into 4 characters: 20 digest bytes make 7 groups,
    // so 28 characters, plus one byte for the terminating zero that EVP_EncodeBlock writes but
    // leaves out of its result.
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = ::EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

// Builds one whole, unmasked frame: the top bit of the first byte marks it as final, and servers
// send without a mask. The length takes the shortest of three forms; 5 fits the second byte
// itself, while 300 becomes 126 followed by the bytes 1 and 44.
std::string frame(int opcode, const char* data, std::size_t length) {
    std::string out;
    out += static_cast<char>(0x80 | (opcode & 0x0f));
    if (length < 126) {
        out += static_cast<char>(length);
    } else if (length < 65536) {
        out += static_cast<char>(126);
        out += static_cast<char>((length >> 8) & 0xff);
        out += static_cast<char>(length & 0xff);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            out += static_cast<char>((static_cast<std::uint64_t>(length) >> shift) & 0xff);
        }
    }
    out.append(data != nullptr ? data : "", data != nullptr ? length : 0);
    return out;
}

}  // namespace

// Turns the parsed request into a websocket. Both refusals go out as plain HTTP answers, so they
// have to come before `upgraded` is set and before the 101 is queued.
void Connection::openWebsocket() {
    const char* key = exchange->header("Sec-WebSocket-Key");
    if (exchange->method != "GET" || key == nullptr || trim(key).empty() ||
        !equalsIgnoringCase(exchange->header("Sec-WebSocket-Version"), "13")) {
        answer(plainAnswer(400, "Bad websocket handshake", true));
        return;
    }
    if (!websocket->handleConnection(*exchange)) {
        answer(plainAnswer(403, "Forbidden", true));
        return;
    }
    // The request's time limit must not strike an open websocket. The same timer is armed again
    // later to bound the closing phase.
    timer.cancel();
    upgraded = true;
    // The strand runs this connection's route calls one at a time and in the order posted, even
    // when several threads serve the handler context.
    callbacks = std::make_unique<boost::asio::strand<boost::asio::io_context::executor_type>>(
        boost::asio::make_strand(engine.handlerContext()));
    // The 101 answer travels through the frame queue. Queued before the route learns of the
    // connection, it goes out ahead of any frame the route sends from handleReadyState().
    enqueue("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
            websocketAccept(trim(key)) + "\r\n\r\n");
    auto self = shared_from_this();
    auto route = websocket;
    // Posted before reading starts, so the route sees the ready state before its first
    // handleData().
    boost::asio::post(*callbacks, [self, route] { route->handleReadyState(self); });
    armPing();
    readFrames();
}

void Connection::armPing() {
    pingTimer.expires_after(std::chrono::milliseconds(WEBSOCKET_PING_MS));
    auto self = shared_from_this();
    // Each expiry looks back over one period. With bytes last received at 61 s, the expiry at 120
    // s just clears `heardFrom`, and the one at 180 s sends the ping.
    pingTimer.async_wait([self, this](const boost::system::error_code& error) {
        if (error || closed) return;
        if (!heardFrom) {
            enqueue(frame(kOpcodePing, nullptr, 0));
        }
        heardFrom = false;
        armPing();
    });
}

void Connection::readFrames() {
    // Parses what is already buffered before waiting for more, since a complete frame may be in
    // `input` already. A false result ends the reading for good.
    if (!takeFrames()) {
        return;
    }
    auto self = shared_from_this();
    readSome(boost::asio::buffer(chunk), [self, this](const boost::system::error_code& error, std::size_t n) {
        if (closed) return;
        if (error) {
            closeNow();
            return;
        }
        input.append(chunk, n);
        heardFrom = true;
        readFrames();
    });
}

// Takes each complete frame off the front of `input`. True means more bytes are needed, and a
// partial frame stays untouched to be parsed again from its start; false means reading must stop.
bool Connection::takeFrames() {
    while (input.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(input[0]);
        const auto b1 = static_cast<unsigned char>(input[1]);
        const bool fin = (b0 & 0x80) != 0;
        const int opcode = b0 & 0x0f;
        std::uint64_t length = b1 & 0x7f;
        std::size_t at = 2;
        if (length == 126) {
            if (input.size() < 4) return true;
            // The extended length comes high byte first: 1 and 44 give 1 * 256 + 44 = 300.
            length = (static_cast<unsigned char>(input[2]) << 8) | static_cast<unsigned char>(input[3]);
            at = 4;
        } else if (length == 127) {
            if (input.size() < 10) return true;
            length = 0;
            for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(input[i]);
            at = 10;
        }
        const bool known = opcode <= kOpcodeBinary || (opcode >= kOpcodeClose && opcode <= kOpcodePong);
        // Clients mask every frame; control frames are short and whole.
        if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0 || !known || (opcode >= kOpcodeClose && (length > 125 || !fin))) {
            protocolError(1002);
            return false;
        }
        // Tested before waiting for the payload, so a huge announced length neither makes `input`
        // grow to hold it nor overflows the sum in the next test.
        if (length > kMaxMessage) {
            protocolError(1009);
            return false;
        }
        // The 4 is the mask key between header and payload. A masked 5-byte payload with the short
        // header needs 2 + 4 + 5 = 11 bytes.
        if (input.size() < at + 4 + length) return true;
        const std::string mask = input.substr(at, 4);
        std::string payload = input.substr(at + 4, static_cast<std::size_t>(length));
        input.erase(0, at + 4 + static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        switch (opcode) {
            case kOpcodePing:
                // Echoes the ping's payload. Control frames may arrive between the fragments of a
                // message, so this leaves `message` and `messageOpcode` alone.
                enqueue(frame(kOpcodePong, payload.data(), payload.size()));
                break;
            case kOpcodePong:
                break;
            case kOpcodeClose:
                // Nothing more is read; the route answers the close and the connection ends.
                closeReceived = true;
                deliver(kOpcodeClose, std::move(payload));
                return false;
            case kOpcodeContinuation:
                // A negative `messageOpcode` means no message is open, so there is nothing to
                // continue. The size limit covers the sum of the fragments, not just each frame.
                if (messageOpcode < 0 || message.size() + payload.size() > kMaxMessage) {
                    protocolError(messageOpcode < 0 ? 1002 : 1009);
                    return false;
                }
                message += payload;
                if (fin) {
                    deliver(messageOpcode, std::move(message));
                    message.clear();
                    messageOpcode = -1;
                }
                break;
            default:
                // A new data frame may not start while a fragmented message is still open.
                if (messageOpcode >= 0) {
                    protocolError(1002);
                    return false;
                }
                if (fin) {
                    deliver(opcode, std::move(payload));
                } else {
                    messageOpcode = opcode;
                    message = std::move(payload);
                }
                break;
        }
    }
    return true;
}

// Hands a message to the route on the strand, so a slow route doesn't hold up the I/O thread. The
// lambda owns the payload, and `self` keeps the connection alive until the call has run.
void Connection::deliver(int opcode, std::string payload) {
    auto self = shared_from_this();
    auto route = websocket;
    boost::asio::post(*callbacks, [self, route, opcode, payload = std::move(payload)] {
        const bool keep = route->handleData(self, opcode, payload.data(), payload.size());
        if (!keep || opcode == kOpcodeClose) {
            // Back to the I/O thread, where `closed` and the timer belong. A close frame ends the
            // connection whatever the route returned.
            boost::asio::post(self->engine.io(), [self] {
                if (self->closed) return;
                bool busy = false;
                {
                    std::lock_guard<std::mutex> lock(self->sendMutex);
                    self->closeAfterFlush = true;
                    busy = self->flushing;
                }
                // With a write under way, flush() closes once the queue is empty, so the route's
                // last frames still go out. With none, nothing would trigger that, so it closes
                // here.
                if (!busy) {
                    self->closeNow();
                    return;
                }
                self->armTimer(self->engine.settings().requestTimeoutMs, [raw = self.get()] { raw->closeNow(); });
            });
        }
    });
}

void Connection::protocolError(std::uint16_t code) {
    // The close code goes high byte first: 1002 becomes 0x03 0xEA.
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    enqueue(frame(kOpcodeClose, payload, sizeof payload));
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        closeAfterFlush = true;
        busy = flushing;
    }
    if (!busy) {
        closeNow();
        return;
    }
    // Bounds the wait for a client that doesn't read the close frame.
    armTimer(engine.settings().requestTimeoutMs, [this] { closeNow(); });
}

// Returns the size of the whole frame, header included, so 5 bytes of data give 7; -1 means the
// connection closed or the queue stayed full. Success means queued, not yet written.
int Connection::send(int opcode, const char* data, std::size_t length) {
    std::string bytes = frame(opcode, data, length);
    const int size = static_cast<int>(bytes.size());
    bool start = false;
    {
        std::unique_lock<std::mutex> lock(sendMutex);
        // A client that reads too slowly holds its sender up to the time-out, as a blocking
        // write would; one that is gone never does.
        if (!sendSpace.wait_for(lock, std::chrono::milliseconds(engine.settings().requestTimeoutMs),
                                [this] { return sendClosed || queuedBytes < kQueueBound; }) ||
            sendClosed) {
            return -1;
        }
        // The bound is tested before this frame is added, so the queue may end up above it by the
        // frame's size.
        queuedBytes += bytes.size();
        queue.push_back(std::move(bytes));
        // Whoever finds `flushing` false starts the writing; later senders just queue, and the
        // running flush() picks up their frames.
        start = !flushing;
        flushing = true;
    }
    if (start) {
        auto self = shared_from_this();
        boost::asio::post(engine.io(), [self] { self->flush(); });
    }
    return size;
}

bool Connection::isOpen() {
    std::lock_guard<std::mutex> lock(sendMutex);
    return !sendClosed;
}

// The I/O thread's way into the queue. It doesn't wait for space as send() does, because the
// writes that free space complete on this same thread.
void Connection::enqueue(std::string bytes) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (sendClosed) return;
        queuedBytes += bytes.size();
        queue.push_back(std::move(bytes));
        start = !flushing;
        flushing = true;
    }
    if (start) flush();
}

// Writes one frame at a time, each completion starting the next, so writes on the stream don't
// overlap.
void Connection::flush() {
    if (closed) return;
    bool closeNext = false;
    bool haveFrame = false;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (queue.empty()) {
            // Cleared under the same lock that found the queue empty; otherwise a frame queued in
            // between would see a flush running and be left unsent.
            flushing = false;
            closeNext = closeAfterFlush;
        } else {
            // The buffer passed to writeAll() doesn't own its bytes, so the frame stays in this
            // member until the write completes. It counts in `queuedBytes` until then.
            inFlight = std::move(queue.front());
            queue.pop_front();
            haveFrame = true;
        }
    }
    if (!haveFrame) {
        if (closeNext) closeNow();
        return;
    }
    auto self = shared_from_this();
    writeAll(boost::asio::buffer(inFlight), [self, this](const boost::system::error_code& error, std::size_t) {
        {
            std::lock_guard<std::mutex> lock(sendMutex);
            queuedBytes -= std::min(queuedBytes, inFlight.size());
        }
        // Wakes the waiting senders even after a failed write; each checks its condition again.
        sendSpace.notify_all();
        if (closed) return;
        if (error) {
            closeNow();
            return;
        }
        flush();
    });
}

}  // namespace Web
