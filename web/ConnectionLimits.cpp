/*
 * Bounds how long a request may occupy a web server worker and how many websocket clients a route
 * may keep. Server callbacks record each connection in `open` with a deadline, then mark it
 * answered or upgraded, and finally erase it. A watch thread sleeps until the nearest deadline and
 * shuts the sockets of requests that ran past theirs. All of them share the maps under `mutex`,
 * which the watch releases while it logs and cuts.
 */
#include "web/ConnectionLimits.h"

#include <CivetServer.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

#include "core/Logger.h"

namespace {

// The address and port at one end of a socket, as civetweb writes a client's address.
bool endpoint(int fd, bool peer, std::string& address, int& port) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto* any = reinterpret_cast<sockaddr*>(&storage);
    // Both calls fail on a descriptor that is no socket, and getpeername also on one without a
    // peer, so files, pipes and listening sockets drop out of the scan in cut() here.
    if ((peer ? ::getpeername(fd, any, &length) : ::getsockname(fd, any, &length)) != 0) {
        return false;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    } else {
        return false;
    }
    address = text;
    return true;
}

}  // namespace

ConnectionLimits::ConnectionLimits(Settings settings) : settings(settings) {}

ConnectionLimits::~ConnectionLimits() { stop(); }

void ConnectionLimits::start(const std::vector<int>& listeningPorts) {
    {
        // The ports are in place before the thread starts, so the first cut already has them to
        // compare with.
        std::lock_guard<std::mutex> lock(mutex);
        ports = listeningPorts;
    }
    thread.start([this] { watch(); });
}

void ConnectionLimits::stop() {
    // The watch holds the mutex from its isRunning() test until it waits, so a notification sent
    // under the mutex cannot fall between the two and be lost.
    thread.stop([this] {
        std::lock_guard<std::mutex> lock(mutex);
        wake.notify_all();
    });
}

void ConnectionLimits::opened(const mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    Open entry;
    entry.address = info != nullptr ? info->remote_addr : "";
    entry.port = info != nullptr ? info->remote_port : 0;
    entry.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.requestDeadlineMs);
    std::lock_guard<std::mutex> lock(mutex);
    // Assigning the whole entry gives a further request on the same connection a fresh deadline
    // and clears `watched` and `cut` to their defaults.
    open[connection] = entry;
    // The watch may be asleep with nothing to wait for.
    wake.notify_all();
}

bool ConnectionLimits::admitWebsocket(const mg_connection* connection, const std::string& route) {
    std::lock_guard<std::mutex> lock(mutex);
    // A route not seen before starts at 0. With a limit of 8, the eighth client finds 7 and is
    // admitted, the ninth finds 8 and is refused; a refused connection stays under its deadline.
    int& clients = websocketClients[route];
    if (clients >= settings.websocketClientsPerRoute) {
        return false;
    }
    ++clients;
    Open& entry = open[connection];
    entry.watched = false;
    entry.websocketRoute = route;
    return true;
}

void ConnectionLimits::requestDone(const mg_connection* connection) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = open.find(connection);
    if (found != open.end()) {
        // The entry stays until closed(), which needs its route to give the websocket place back.
        // The watch needs no waking: at the old deadline it skips this entry.
        found->second.watched = false;
    }
}

void ConnectionLimits::closed(const mg_connection* connection) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = open.find(connection);
    if (found == open.end()) {
        return;
    }
    if (!found->second.websocketRoute.empty()) {
        --websocketClients[found->second.websocketRoute];
    }
    open.erase(found);
}

void ConnectionLimits::watch() {
    std::unique_lock<std::mutex> lock(mutex);
    while (thread.isRunning()) {
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        std::vector<std::pair<std::string, int>> late;
        for (auto& [connection, entry] : open) {
            if (!entry.watched || entry.cut) {
                continue;
            }
            if (entry.deadline <= now) {
                // The entry remains in `open` until the server reports the close, so this mark
                // keeps later passes from cutting it again.
                entry.cut = true;
                late.emplace_back(entry.address, entry.port);
            } else {
                next = std::min(next, entry.deadline);
            }
        }
        if (!late.empty()) {
            // Address, port and listening ports are copies, because closed() may erase the entry
            // once the mutex is released.
            const std::vector<int> localPorts = ports;
            lock.unlock();
            for (const auto& [address, port] : late) {
                GLOBAL::log("WEB: request from " + address + " not complete within " +
                                std::to_string(settings.requestDeadlineMs) + " ms, connection closed",
                            GLOBAL::WARNING);
                cut(address, port, localPorts);
            }
            lock.lock();
            // Connections may have come or gone while the mutex was free, so `next` is computed
            // anew before any wait.
            continue;
        }
        if (next == std::chrono::steady_clock::time_point::max()) {
            wake.wait(lock);
        } else {
            wake.wait_until(lock, next);
        }
    }
}

// civetweb does not hand out a connection's socket, so it is found among the process's
// descriptors by its two ends: the client's address and port, and a listening port.
void ConnectionLimits::cut(const std::string& address, int port, const std::vector<int>& localPorts) const {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return;
    }
    const int own = ::dirfd(folder);
    while (const dirent* item = ::readdir(folder)) {
        const int fd = std::atoi(item->d_name);
        // atoi gives 0 for "." and "..", which would pass for descriptor 0 without the digit test.
        if (item->d_name[0] < '0' || item->d_name[0] > '9' || fd == own) {
            continue;
        }
        std::string peerAddress;
        int peerPort = 0;
        std::string localAddress;
        int localPort = 0;
        // The local port tells the server's sockets from connections the process itself opened to
        // the same peer. The socket is shut down but not closed, since the descriptor still
        // belongs to civetweb.
        if (endpoint(fd, true, peerAddress, peerPort) && peerPort == port && peerAddress == address &&
            endpoint(fd, false, localAddress, localPort) &&
            std::find(localPorts.begin(), localPorts.end(), localPort) != localPorts.end()) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    ::closedir(folder);
}
