#pragma once

// A websocket client that reads only when the test has it read: its receive buffer is
// small, so while it does not read, the server's frames wait at the server (a browser tab
// in the background, a client on a slow link). It connects from a loopback address of the
// test's choice, shakes hands without an Origin (as a script does) and reads the server's
// frames by hand, as many bytes at a time as the test says.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace test_support {

class PausedWebsocketClient {
public:
    PausedWebsocketClient(int port, const std::string& route, const std::string& source = "127.0.0.1",
                          const std::string& extraHeaders = "") {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<std::uint16_t>(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return;
        const std::string request = "GET " + route + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                                    extraHeaders + "\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
        while (buffer.find("\r\n\r\n") == std::string::npos) {
            if (!fill(5000)) return;
        }
        const std::size_t end = buffer.find("\r\n\r\n") + 4;
        head = buffer.substr(0, end);
        buffer.erase(0, end);
        opened = head.rfind("HTTP/1.1 101 ", 0) == 0;
    }
    ~PausedWebsocketClient() { ::close(fd); }
    PausedWebsocketClient(const PausedWebsocketClient&) = delete;
    PausedWebsocketClient& operator=(const PausedWebsocketClient&) = delete;

    // Whether the server answered 101; answer() is its head.
    bool isOpen() const { return opened; }
    const std::string& answer() const { return head; }
    // Sends `bytes` as they are (frames the test masked); whether they all went.
    bool sendBytes(const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // The next text frame the server sent (other frames are passed over); false when none
    // came within the time or the connection ended (closeCode() tells a close frame's).
    bool nextText(std::string& text, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            int opcode = 0;
            std::string payload;
            while (nextFrame(opcode, payload)) {
                if (opcode == 0x8) return false;
                if (opcode == 0x1) {
                    text = std::move(payload);
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || !fill(static_cast<int>(left))) return false;
        }
    }
    // Takes the next whole frame of what was read so far, without reading; false when none
    // is whole yet. A close frame's code and reason are kept (closeCode(), closeReason()).
    bool nextFrame(int& opcode, std::string& payload) {
        if (buffer.size() < 2) return false;
        std::size_t headSize = 2;
        std::uint64_t length = static_cast<unsigned char>(buffer[1]) & 0x7f;
        if (length == 126) headSize = 4;
        if (length == 127) headSize = 10;
        if (buffer.size() < headSize) return false;
        if (headSize > 2) {
            length = 0;
            for (std::size_t i = 2; i < headSize; ++i) length = length << 8 | static_cast<unsigned char>(buffer[i]);
        }
        if (buffer.size() < headSize + length) return false;
        opcode = buffer[0] & 0x0f;
        payload = buffer.substr(headSize, static_cast<std::size_t>(length));
        buffer.erase(0, headSize + static_cast<std::size_t>(length));
        if (opcode == 0x8) {
            code = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1])
                                       : 1005;
            reason = payload.size() > 2 ? payload.substr(2) : std::string();
        }
        return true;
    }
    // Reads what has arrived, up to `most` bytes, waiting up to `timeoutMs` for the first;
    // the bytes read, 0 when none came, -1 once the connection has ended.
    long readUpTo(std::size_t most, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return 0;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, most), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
        if (n < 0) return 0;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return n;
    }
    // The code and the reason of the close frame the server sent: 0 and empty before one came.
    int closeCode() const { return code; }
    const std::string& closeReason() const { return reason; }

private:
    bool fill(int timeoutMs) { return readUpTo(65536, timeoutMs) > 0; }

    int fd = -1;
    bool opened = false;
    int code = 0;
    std::string reason;
    std::string head;
    std::string buffer;
};

}  // namespace test_support
