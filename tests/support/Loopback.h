#pragma once

// Loopback networking for the tests: ports, a raw TCP client, a plain HTTP GET.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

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

// True when a server could listen on `port` now.
inline bool portFree(std::uint16_t port) {
    const int fd = bindLoopback(port, true);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The lowest port the kernel hands out on its own (to bind(0) and to outgoing connections).
inline std::uint16_t lowestEphemeralPort() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    if (!(range >> low) || low > 65535) return 32768;
    return static_cast<std::uint16_t>(low);
}

// Claims `port` for this process among all test processes on the machine: an abstract unix
// socket named after it, which the kernel frees when the process ends, so no file is left.
inline int claimPort(std::uint16_t port) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "tavelin-test-port-" + std::to_string(port);
    std::copy(name.begin(), name.end(), address.sun_path + 1);  // sun_path[0] == 0: abstract
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A port for a server that a test starts later (often in another process), and may stop and
// start again on the same port. A port the kernel chose for bind(0) and that was closed again
// can be handed to any other process's outgoing connection or bind(0) before the server binds
// it; with tests running in parallel that happened. So the port is taken below the kernel's
// ephemeral range, where only an explicit bind lands, and claimed for the life of this process
// so that no other test process picks it too.
inline std::uint16_t freePort() {
    static std::mutex lock;
    static std::uint16_t next = 0;
    const std::lock_guard<std::mutex> guard(lock);
    const std::uint16_t first = 20000;  // above the ports the tests and the program bind by number
    const std::uint16_t end = lowestEphemeralPort();
    if (end <= first + 100) {
        // No room below the ephemeral range on this machine: the best the kernel gives.
        const int fd = bindLoopback(0, false);
        const std::uint16_t port = boundPort(fd);
        ::close(fd);
        return port;
    }
    const unsigned span = end - first;
    // Processes start their search at different places, so that they seldom meet.
    if (next == 0) next = static_cast<std::uint16_t>(first + static_cast<unsigned>(::getpid()) * 37u % span);
    for (unsigned tried = 0; tried < span; ++tried) {
        const std::uint16_t port = next;
        next = static_cast<std::uint16_t>(next + 1 >= end ? first : next + 1);
        const int claim = claimPort(port);
        if (claim < 0) continue;
        if (!portFree(port)) {
            ::close(claim);
            continue;
        }
        return port;  // the claim stays open until the process ends
    }
    return 0;
}

// A connection to the loopback's `port` from `source`, another address of the loopback (a
// client of an address of its own); -1 when it could not be made. `receiveBuffer` > 0
// shrinks its receive buffer, and with it the window it offers from the start.
inline int connectFrom(const std::string& source, std::uint16_t port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                    ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    // Ends the sending side only, as `nc -N` and socat do once a request is out (a FIN);
    // true once the peer's system has acknowledged it, within the time.
    bool halfClose(int timeoutMs = 3000) {
        if (::shutdown(fd, SHUT_WR) != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            tcp_info info{};
            socklen_t length = sizeof info;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
            if (info.tcpi_state != TCP_FIN_WAIT1) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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
    // Whether the server has closed the connection (seen by a read).
    bool isPeerClosed() const { return peerClosed; }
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
