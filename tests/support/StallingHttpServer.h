#pragma once

// A plain HTTP server on a loopback ephemeral port that answers every request with the
// head of a long body and a few bytes of it, then sends nothing more until the client
// goes or the server is destroyed: a download that stalls half-way. Tests wait for
// waitForStalls to know a client is inside such a transfer.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Loopback.h"

namespace test_support {

class StallingHttpServer {
public:
    StallingHttpServer() {
        listener = bindLoopback(0, true);
        if (listener < 0) return;
        port = boundPort(listener);
        running = true;
        thread = std::thread([this] { serve(); });
    }
    ~StallingHttpServer() {
        running = false;
        if (thread.joinable()) thread.join();
        for (const Client& c : clients) ::close(c.fd);
        if (listener >= 0) ::close(listener);
    }
    StallingHttpServer(const StallingHttpServer&) = delete;
    StallingHttpServer& operator=(const StallingHttpServer&) = delete;

    bool isListening() const { return listener >= 0; }
    std::string url(const std::string& path = "/image.upg") const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // True once `count` clients have had the stalled answer (within `timeoutMs`).
    bool waitForStalls(int count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stalls >= count; });
    }
    // True once `count` clients have closed their connection (within `timeoutMs`).
    bool waitForClientsGone(int count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return gone >= count; });
    }

private:
    struct Client {
        int fd;
        std::string head;
        bool answered;
    };

    void serve() {
        while (running) {
            std::vector<pollfd> fds{{listener, POLLIN, 0}};
            for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            // Clients first: the indexes of `fds` follow `clients` as it was.
            for (std::size_t i = fds.size() - 1; i >= 1; --i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Client& client = clients[i - 1];
                char chunk[4096];
                const long n = ::recv(client.fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    ::close(client.fd);
                    clients.erase(clients.begin() + static_cast<long>(i - 1));
                    std::lock_guard<std::mutex> lock(mutex);
                    ++gone;
                    changed.notify_all();
                    continue;
                }
                if (client.answered) continue;
                client.head.append(chunk, static_cast<std::size_t>(n));
                if (client.head.find("\r\n\r\n") == std::string::npos) continue;
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\nfirst bytes";
                ::send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                client.answered = true;
                std::lock_guard<std::mutex> lock(mutex);
                ++stalls;
                changed.notify_all();
            }
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept(listener, nullptr, nullptr);
                if (fd >= 0) clients.push_back({fd, {}, false});
            }
        }
    }

    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> running{false};
    std::thread thread;
    std::vector<Client> clients;  // the serving thread's, then the destructor's
    std::mutex mutex;
    std::condition_variable changed;
    int stalls = 0;
    int gone = 0;
};

}  // namespace test_support
