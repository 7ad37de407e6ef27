#pragma once

// Loopback networking for the tests: ports, a raw TCP client, a plain HTTP GET.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace test_support {

// A loopback socket bound to `port` (0: any free one), listening if asked; -1 when the port
// is taken.
inline int bindLoopback(std::uint16_t port, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listening && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A port that was free a moment ago.
inline std::uint16_t freePort() {
    const int fd = bindLoopback(0, false);
    const std::uint16_t port = boundPort(fd);
    ::close(fd);
    return port;
}

// True when a server could listen on `port` now.
inline bool portFree(std::uint16_t port) {
    const int fd = bindLoopback(port, true);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The whole answer to a plain HTTP/1.0 GET of `path`; empty when nothing answers.
inline std::string httpGet(std::uint16_t port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// A blocking loopback client with reads bounded in time.
class TcpClient {
public:
    // `receiveBuffer` > 0 shrinks the socket's receive buffer (a client that reads slowly).
    explicit TcpClient(int port, int receiveBuffer = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TcpClient() { close(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool isConnected() const { return connected; }
    int descriptor() const { return fd; }
    void write(const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Closes with a reset instead of an orderly end.
    void reset() {
        linger option{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        close();
    }

    // Everything that arrives until `size` bytes are in or the time is up.
    std::string read(std::size_t size, int timeoutMs = 3000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (buffer.size() < size && !peerClosed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !fill(static_cast<int>(left))) break;
        }
        const std::size_t n = std::min(size, buffer.size());
        std::string out = buffer.substr(0, n);
        buffer.erase(0, n);
        return out;
    }
    // What has arrived, waiting at most the time for the first bytes.
    std::string readSome(int timeoutMs) {
        if (buffer.empty() && !peerClosed) fill(timeoutMs);
        std::string out;
        out.swap(buffer);
        return out;
    }
    // What arrives within the time (nothing expected: waits the whole time).
    std::string readAll(int timeoutMs) { return read(static_cast<std::size_t>(-1), timeoutMs); }
    // True when the server closes the connection within the time.
    bool closedByServer(int timeoutMs = 3000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!peerClosed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !fill(static_cast<int>(left))) break;
        }
        return peerClosed;
    }

private:
    bool fill(int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            peerClosed = true;
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd = -1;
    bool connected = false;
    bool peerClosed = false;
    std::string buffer;
};

}  // namespace test_support
