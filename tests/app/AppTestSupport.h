#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace AppTest {

inline bool eventually(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts, and a timeoutMs of 0 still checks once.
    return condition();
}

// A loopback socket bound to `port` (0: any free one); -1 when the port is taken.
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

inline std::uint16_t freePort() {
    // Port 0 lets the kernel choose; nothing reserves the number once the socket closes, so bind
    // it soon.
    const int fd = bindLoopback(0, false);
    const std::uint16_t port = boundPort(fd);
    ::close(fd);
    return port;
}

inline bool portFree(std::uint16_t port) {
    // Listening matters: with SO_REUSEADDR, Linux lets two sockets bind one port while neither
    // listens.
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
        // MSG_NOSIGNAL turns a connection closed by the peer into a failed send instead of a
        // SIGPIPE that would end the test process.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            // HTTP/1.0 without keep-alive ends the answer by closing, so reading runs until recv
            // gives 0; 10000 bytes take at least three rounds.
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

}  // namespace AppTest
