/*
 * Runs a line-based TCP command port on one worker thread. start() opens the listener before it
 * starts the thread; run() accepts a connection and serve() keeps it until it ends, so the next
 * client waits meanwhile. Both loops poll for at most 100 ms at a time, which lets them notice a
 * stop while nothing arrives.
 */
#include "sim/ControlServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Socket.h"
#include "sim/ReaderSimulator.h"

namespace SIM {

namespace {
constexpr std::size_t MAX_LINE = 4096;
}

bool ControlServer::start(const std::string& address, std::uint16_t port, std::string& error) {
    const int fd = GLOBAL::openListeningSocket(address, port, 2, boundPort, error);
    if (fd < 0) {
        return false;
    }
    listenFd = fd;
    thread.start([this] { run(); });
    return true;
}

void ControlServer::stop() {
    if (listenFd < 0) {
        return;
    }
    // The worker polls listenFd, so it is stopped before the descriptor is closed.
    thread.stop();
    ::close(listenFd);
    listenFd = -1;
}

void ControlServer::run() {
    while (thread.isRunning()) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            serve(fd);
            ::close(fd);
        }
    }
}

void ControlServer::serve(int fd) {
    std::string buffer;
    char chunk[512];
    while (thread.isRunning()) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        if (ready == 0) {
            continue;
        }
        ssize_t n = ready > 0 ? ::recv(fd, chunk, sizeof chunk, 0) : -1;
        if (n <= 0) {
            return;
        }
        // One read may bring part of a command or several: "a\nb" runs a and keeps b until its
        // line feed comes.
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t eol;
        while ((eol = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, eol);
            buffer.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::string reply = line.empty() ? std::string() : simulator.executeCommand(line) + "\n";
            // MSG_NOSIGNAL turns a vanished client into a failed send instead of a SIGPIPE for the
            // process.
            if (!reply.empty() && ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
                return;
            }
        }
        // Measured after the complete lines are taken out, so it bounds the unfinished rest.
        if (buffer.size() > MAX_LINE) {
            const char refusal[] = "ERR line too long\n";
            ::send(fd, refusal, sizeof refusal - 1, MSG_NOSIGNAL);
            return;
        }
    }
}

}  // namespace SIM
