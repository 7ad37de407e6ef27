#pragma once

// A TCP relay on loopback in front of a real server (vsftpd, sshd), on real sockets, that
// can make the server look stalled at a chosen moment: once it has seen a given text pass in
// one direction (an FTP server's "150" before the upload's data, a client's "QUIT"), or once
// a client has sent a given number of bytes more (part of an SFTP upload's data). From then
// on that connection relays nothing more either way, but keeps both sockets open and takes
// what the client still sends, so the client waits as it would on a server that hangs. Connections
// made later relay normally again. The relay counts the bytes a client sent into a stalled
// connection, so a test knows the client waits on it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class StallingRelay {
public:
    enum class Direction { ToServer, ToClient };

    explicit StallingRelay(std::uint16_t serverPort) : serverPort(serverPort) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port = ntohs(address.sin_port);
        if (::pipe2(wake, O_CLOEXEC) != 0) return;
        thread = std::thread([this] { run(); });
    }
    ~StallingRelay() {
        running = false;
        if (wake[1] >= 0) [[maybe_unused]] auto n = ::write(wake[1], "x", 1);
        if (thread.joinable()) thread.join();
        for (auto& link : links) {
            ::close(link.client);
            ::close(link.server);
        }
        if (listener >= 0) ::close(listener);
        for (const int fd : wake) {
            if (fd >= 0) ::close(fd);
        }
    }
    StallingRelay(const StallingRelay&) = delete;
    StallingRelay& operator=(const StallingRelay&) = delete;

    bool ok() const { return port != 0; }
    std::uint16_t port = 0;

    // The next connection (and only it) stalls once `text` passed in `direction`; the chunk
    // that holds it is still relayed when it goes to the client, and held back when it goes
    // to the server.
    void stallAfter(Direction direction, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        trigger = text;
        triggerDirection = direction;
    }
    // Every connection open now stalls once its client has sent `more` bytes beyond what it
    // sent so far (those bytes are taken, not relayed); returns once the relay knows it.
    void stallAfterMoreToServer(std::size_t more) {
        const int before = applied.load();
        stallAfterMore = more;
        [[maybe_unused]] auto n = ::write(wake[1], "s", 1);
        while (applied.load() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // How often `text` passed in `direction` so far, over every connection (the first
    // 256 KiB each way are kept to be searched).
    int timesPassed(Direction direction, const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string& passed = direction == Direction::ToServer ? passedToServer : passedToClient;
        int n = 0;
        for (std::size_t at = passed.find(text); at != std::string::npos; at = passed.find(text, at + text.size())) ++n;
        return n;
    }
    // Bytes clients sent into stalled connections so far.
    std::size_t waitingBytes() const { return waiting.load(); }
    bool stalled() const { return stalls.load() > 0; }
    // Connections accepted so far.
    int connections() const { return accepted.load(); }

private:
    struct Link {
        int client = -1;
        int server = -1;
        bool stalled = false;
        bool closed = false;
        std::string trigger;  // empty: this link does not stall by itself
        Direction direction = Direction::ToClient;
        std::string seen;     // the tail of what passed in `direction`, to find the trigger
        std::size_t toServer = 0;  // bytes relayed from the client
        std::size_t stallAt = 0;   // stall when `toServer` reaches this; 0: never
    };

    int connectServer() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(serverPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }

    // Relays what `from` has to `to`; false when the connection ended.
    bool relay(Link& link, bool toServer) {
        char buffer[16384];
        const int from = toServer ? link.client : link.server;
        const int to = toServer ? link.server : link.client;
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        std::string chunk(buffer, static_cast<std::size_t>(n));
        const Direction direction = toServer ? Direction::ToServer : Direction::ToClient;
        bool stallHere = false;
        if (toServer) {
            link.toServer += chunk.size();
            stallHere = link.stallAt != 0 && link.toServer >= link.stallAt;
        }
        if (!link.trigger.empty() && direction == link.direction) {
            link.seen += chunk;
            stallHere = stallHere || link.seen.find(link.trigger) != std::string::npos;
            if (link.seen.size() > 4096) link.seen.erase(0, link.seen.size() - 4096);
        }
        if (stallHere && direction == Direction::ToServer) {
            waiting += chunk.size();
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex);
                std::string& passed = toServer ? passedToServer : passedToClient;
                if (passed.size() < 256 * 1024) passed += chunk;
            }
            std::size_t sent = 0;
            while (sent < chunk.size()) {
                const ssize_t w = ::send(to, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
                if (w <= 0) return false;
                sent += static_cast<std::size_t>(w);
            }
        }
        if (stallHere) {
            link.stalled = true;
            ++stalls;
        }
        return true;
    }

    void run() {
        while (running) {
            if (const std::size_t more = stallAfterMore.exchange(0)) {
                for (auto& link : links) link.stallAt = link.toServer + more;
                ++applied;
            }
            std::vector<pollfd> fds = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            for (auto& link : links) {
                // A stalled link is only watched for what its client still sends, which it
                // takes and drops (counted) so the client is never held by a full buffer.
                fds.push_back({link.closed ? -1 : link.client, POLLIN, 0});
                fds.push_back({link.closed || link.stalled ? -1 : link.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) {
                char drained[16];
                [[maybe_unused]] auto n = ::read(wake[0], drained, sizeof drained);
                continue;  // a stall asked for: applied at the top, before anything is relayed
            }
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    Link link;
                    link.client = client;
                    link.server = connectServer();
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        link.trigger = trigger;
                        link.direction = triggerDirection;
                        trigger.clear();
                    }
                    if (link.server < 0) {
                        ::close(client);
                    } else {
                        links.push_back(std::move(link));
                        ++accepted;
                    }
                    continue;  // `fds` no longer matches `links`
                }
            }
            for (std::size_t i = 0; i < links.size(); ++i) {
                Link& link = links[i];
                if (link.closed) continue;
                const short fromClient = fds[2 + 2 * i].revents;
                const short fromServer = fds[3 + 2 * i].revents;
                bool alive = true;
                if (fromClient & (POLLIN | POLLHUP | POLLERR)) {
                    if (link.stalled) {
                        char buffer[16384];
                        const ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
                        if (n > 0) waiting += static_cast<std::size_t>(n);
                        // A client that leaves a stalled connection is let go; the server
                        // side stays as a hung server would.
                        if (n <= 0) link.closed = true;
                        continue;
                    }
                    alive = relay(link, true);
                }
                if (alive && !link.stalled && (fromServer & (POLLIN | POLLHUP | POLLERR))) {
                    alive = relay(link, false);
                }
                if (!alive) {
                    link.closed = true;
                    ::shutdown(link.client, SHUT_RDWR);
                    ::shutdown(link.server, SHUT_RDWR);
                }
            }
        }
    }

    const std::uint16_t serverPort;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::atomic<bool> running{true};
    std::atomic<std::size_t> stallAfterMore{0};
    std::atomic<std::size_t> waiting{0};
    std::atomic<int> stalls{0};
    std::atomic<int> accepted{0};
    std::atomic<int> applied{0};  // stall requests the relay's thread has carried out
    mutable std::mutex mutex;  // guards `trigger`, `triggerDirection` and what passed
    std::string trigger;
    std::string passedToServer;
    std::string passedToClient;
    Direction triggerDirection = Direction::ToClient;
    std::vector<Link> links;  // the relay's thread's alone
    std::thread thread;
};

}  // namespace test_support
