// The raw TCP output's server side: binding the port, accepting clients and reading their
// commands ("TCPAcceptThread" and "TCPReadThread").

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/Logger.h"
#include "core/Socket.h"
#include "outputs/RawTCPOutput.h"
#include "outputs/RawTCPOutputParts.h"

namespace CIM_Subsystem {

using raw_tcp_detail::pauseAfterFailure;
using raw_tcp_detail::tellOperator;

namespace {

// A client that is gone without a word ends its connection with an error once `watch`
// has found it: the read thread then drops it like any broken client.
void watchForDeparture(int fd, const DeadClientWatch& watch) {
    const int on = 1;
    const int idle = static_cast<int>(watch.idle.count());
    const int interval = static_cast<int>(watch.interval.count());
    const int probes = watch.probes;
    const unsigned bound = static_cast<unsigned>(std::chrono::milliseconds(watch.bound()).count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // While lines wait for its acknowledgement, keep-alive is not asked: this bounds that.
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &bound, sizeof bound);
}

}  // namespace

bool RawTCPOutput::waitForStop(std::chrono::milliseconds pause) {
    pollfd wakeUp{wakeFd, POLLIN, 0};
    if (wakeFd >= 0) {
        ::poll(&wakeUp, 1, static_cast<int>(pause.count()));
    } else {
        std::this_thread::sleep_for(pause);
    }
    return acceptThread.isRunning();
}

bool RawTCPOutput::bindWithBackOff() {
    auto wait = bindRetry;
    while (waitForStop(wait)) {
        const int wanted = port.load();
        std::string error;
        if (bindPort(wanted, error)) {
            tellOperator("RAW: socket bound: listening on port " + std::to_string(boundPort.load()));
            return true;
        }
        GLOBAL::log("RAW: Can not bind socket: port " + std::to_string(wanted) + ": " + error, GLOBAL::DEBUG);
        wait = std::min(wait * 2, bindRetry * kBindRetryGrowth);
    }
    return false;
}

int RawTCPOutput::idleWaitMs() const {
    // The stop writes the wake-up event, so with one the threads sleep until something
    // happens: a reader's core idles between clients and commands. Without it they look at
    // the stop every two seconds.
    return wakeFd >= 0 ? -1 : 2000;
}

void RawTCPOutput::acceptLoop() {
    if (listenFd < 0 && !bindWithBackOff()) {
        return;
    }
    while (acceptThread.isRunning()) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, wakeFd >= 0 ? 2 : 1, idleWaitMs()) <= 0 || !acceptThread.isRunning()) {
            continue;
        }
        // A burst of connections is taken without pause.
        while (acceptThread.isRunning()) {
            sockaddr_in address{};
            socklen_t length = sizeof address;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    pauseAfterFailure();
                }
                break;
            }
            // A line goes out when it is made: without this, a line written while the one before
            // waits for the client's delayed acknowledgement is held back by milliseconds.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            watchForDeparture(fd, deadClientWatch);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
            const std::string welcome = welcomeText();
            std::unique_lock<std::mutex> lock(clientsMutex);
            if (clients.size() >= kMaxClients && placesTaken() >= kMaxClients) {
                lock.unlock();
                turnAway(fd, text);
                continue;
            }
            auto client = std::make_unique<Client>();
            client->fd = fd;
            client->peer = text;
            client->credit = std::make_shared<CommandCredit>(commandDone);
            if (epollFd >= 0) {
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.fd = fd;
                ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
            }
            if (!welcome.empty()) {
                deliver(*client, welcome.data(), welcome.size(), false);
            }
            clients.push_back(std::move(client));
            clientsPresent.store(true);
            dropBrokenClients();
            lock.unlock();

            GLOBAL::log(std::string("RAW: socket incoming connection: ") + text, GLOBAL::INFO);
        }
    }
}

std::size_t RawTCPOutput::placesTaken() const {
    std::size_t taken = 0;
    for (const auto& client : clients) {
        if (!client->broken && !GLOBAL::peerHasEnded(client->fd)) ++taken;
    }
    return taken;
}

void RawTCPOutput::turnAway(int fd, const std::string& peer) {
    // One short line into an empty socket buffer: it never blocks.
    const std::string line = kTooManyClientsLine;
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    // A client that keeps coming back is said once a second, not once a connection.
    const auto now = std::chrono::steady_clock::now();
    if (now - turnedAwayLogged < std::chrono::seconds(1)) {
        ++turnedAwayUnlogged;
        return;
    }
    const std::string since =
        turnedAwayUnlogged > 0 ? " (" + std::to_string(turnedAwayUnlogged) + " more turned away before it)" : "";
    // At the default level: a client shut out is what the operator is asked about first.
    GLOBAL::log("RAW: socket connection from " + peer + " refused: " + std::to_string(kMaxClients) +
                    " clients connected, the most there may be" + since,
                GLOBAL::ERROR);
    turnedAwayLogged = now;
    turnedAwayUnlogged = 0;
}

void RawTCPOutput::readLoop() {
    // The client sockets, the wake-up event, the command-done and the window signals.
    epoll_event events[kMaxClients + 3];
    // Typed and not yet handed on, in the order typed: what the hub did not take stays at
    // the front, and what is typed meanwhile joins behind it.
    Commands commands;
    bool heldSaid = false;
    // A client's lines wait for its window to open, which gives no event: looked at again
    // after `recheckMs`.
    bool windowsShut = false;
    int recheckMs = kWindowRecheckFirstMs;
    while (readThread.isRunning()) {
        if (epollFd < 0) {
            pauseAfterFailure();
            continue;
        }
        int wait = commands.empty() ? idleWaitMs() : kHeldCommandRetryMs;
        if (windowsShut && (wait < 0 || wait > recheckMs)) {
            wait = recheckMs;
        }
        const int n = ::epoll_wait(epollFd, events, static_cast<int>(kMaxClients + 3), wait);
        if (n < 0) {
            if (errno != EINTR) {
                logEpollWaitError();
                pauseAfterFailure();
            }
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(clientsMutex);
            bool commandsDone = false;
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (commandDone && fd == commandDone->fd) {
                    commandDone->clear();
                    commandsDone = true;
                    continue;
                }
                if (windowSignal && fd == windowSignal->fd) {
                    windowSignal->clear();
                    recheckMs = kWindowRecheckFirstMs;
                    continue;
                }
                serveClient(events[i], commands);
            }
            if (commandsDone) {
                resumeClients(commands);
            }
            bool opened = false;
            windowsShut = recheckWindows(opened);
            recheckMs = opened ? kWindowRecheckFirstMs : std::min(recheckMs * 2, kWindowRecheckMaxMs);
            dropBrokenClients();
        }
        // Outside the lock: the hub may carry a command out at once.
        handOn(commands, heldSaid);
    }
    if (!commands.empty()) {
        GLOBAL::log("RAW: " + std::to_string(commands.size()) +
                        " typed command(s) the hub's full line of commands had not taken were dropped at the stop",
                    GLOBAL::WARNING);
    }
}

void RawTCPOutput::serveClient(const epoll_event& event, Commands& commands) {
    const int fd = event.data.fd;
    auto it = std::find_if(clients.begin(), clients.end(),
                           [fd](const std::unique_ptr<Client>& c) { return c->fd == fd; });
    if (it == clients.end()) {
        return;  // the wake-up event, or a client dropped meanwhile
    }
    Client& client = **it;
    if (client.readPaused && (event.events & (EPOLLHUP | EPOLLERR))) {
        // Reported at every wait while it lasts; a connection torn down while its commands
        // wait ends with the commands already handed on.
        GLOBAL::log("RAW: client connection lost while its commands waited", GLOBAL::DEBUG);
        client.broken = true;
    } else if (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        readFrom(client, commands);
    }
    if (!client.broken && (event.events & EPOLLOUT)) {
        flush(client);
    }
}

void RawTCPOutput::handOn(Commands& commands, bool& heldSaid) {
    // In the order typed.
    std::size_t handed = 0;
    while (handed < commands.size() && sendIfTaken(commands[handed], 0, true)) {
        ++handed;
    }
    commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(handed));
    if (!commands.empty() && !heldSaid) {
        GLOBAL::log("RAW: the hub's line of commands is full: typed commands wait to be handed on", GLOBAL::WARNING);
        heldSaid = true;
    } else if (commands.empty() && heldSaid) {
        GLOBAL::log("RAW: the waiting commands were handed on", GLOBAL::INFO);
        heldSaid = false;
    }
}

void RawTCPOutput::readFrom(Client& client, Commands& commands) {
    if (!takeCommands(client, commands)) {
        return;  // still waiting for credit
    }
    char buffer[512];
    const ssize_t got = ::read(client.fd, buffer, sizeof buffer);
    if (got == 0) {
        client.broken = true;
        return;
    }
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;
        }
        // A failed read would be reported again at every wait: the client is dropped.
        logReadError();
        client.broken = true;
        return;
    }
    client.unread.assign(buffer, static_cast<std::size_t>(got));
    client.unreadOffset = 0;
    if (!takeCommands(client, commands)) {
        // The socket is left alone until a command is done: the kernel's buffers fill and
        // TCP holds the client back.
        client.readPaused = true;
        watch(client);
    }
}

bool RawTCPOutput::takeCommands(Client& client, Commands& commands) {
    std::string text;
    while (client.unreadOffset < client.unread.size()) {
        const char c = client.unread[client.unreadOffset];
        if (client.lines.wouldComplete(c) && !client.credit->available()) {
            return false;  // this byte is looked at again when there is credit
        }
        ++client.unreadOffset;
        if (client.lines.take(c, text)) {
            commands.push_back(std::make_shared<ClientCommand>(std::move(text), client.credit));
            text.clear();
        }
        if (client.lines.takeOverlongNotice()) {
            GLOBAL::log("RAW: a line of more than " + std::to_string(kMaxCommandLineBytes) + " bytes from " +
                            client.peer + " dropped (said once per client)",
                        GLOBAL::WARNING);
        }
    }
    client.unread.clear();
    client.unreadOffset = 0;
    return true;
}

void RawTCPOutput::resumeClients(Commands& commands) {
    for (const auto& client : clients) {
        if (client->readPaused && !client->broken && takeCommands(*client, commands)) {
            client->readPaused = false;
            watch(*client);
        }
    }
}

void RawTCPOutput::watch(Client& client) {
    if (epollFd < 0) {
        return;
    }
    epoll_event event{};
    event.events = (client.readPaused ? 0u : static_cast<std::uint32_t>(EPOLLIN)) |
                   (client.watchingWrites ? static_cast<std::uint32_t>(EPOLLOUT) : 0u);
    event.data.fd = client.fd;
    ::epoll_ctl(epollFd, EPOLL_CTL_MOD, client.fd, &event);
}

}  // namespace CIM_Subsystem
