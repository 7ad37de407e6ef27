#pragma once

// The system log of an isolated test (the launcher tavelin-isolate gives each one a /dev of
// its own without one): binds /dev/log, where syslog(3) sends, so what the programs the test
// starts log arrives here, one datagram a line. Lines are kept as syslog(3) sent them,
// "<priority>time tag: text".

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class SystemLogCatcher {
public:
    static constexpr const char* kPath = "/dev/log";

    // Binds the socket; error() says why when that failed (a test run outside the launcher
    // finds /dev not writable, or another system log already there).
    SystemLogCatcher() {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int wake[2];
        if (fd < 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
            failure = std::string("socket: ") + std::strerror(errno);
            return;
        }
        stopRead = wake[0];
        stopWrite = wake[1];
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, kPath, sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            failure = std::string("cannot bind ") + kPath + ": " + std::strerror(errno) +
                      " (the test must run through the launcher tavelin-isolate)";
            return;
        }
        bound = true;
        reader = std::thread([this] { receive(); });
    }
    ~SystemLogCatcher() {
        if (reader.joinable()) {
            (void)::write(stopWrite, "x", 1);
            reader.join();
        }
        if (bound) ::unlink(kPath);
        for (const int descriptor : {fd, stopRead, stopWrite}) {
            if (descriptor >= 0) ::close(descriptor);
        }
    }
    SystemLogCatcher(const SystemLogCatcher&) = delete;
    SystemLogCatcher& operator=(const SystemLogCatcher&) = delete;

    bool isListening() const { return bound; }
    const std::string& error() const { return failure; }

    // Every line sent so far, from any process: a line of the catcher's own goes after them
    // (the socket keeps the order of what is sent to it), and once it is received, so are
    // they. Lines a process sent after its exit was seen are all in.
    std::vector<std::string> linesSentSoFar(int timeoutMs = 10000) const {
        const std::string marker = "SystemLogCatcher marker " + std::to_string(++markers);
        const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, kPath, sizeof address.sun_path - 1);
        const bool sent = sender >= 0 && ::sendto(sender, marker.data(), marker.size(), 0,
                                                  reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                                             static_cast<ssize_t>(marker.size());
        if (sender >= 0) ::close(sender);
        std::unique_lock<std::mutex> lock(mutex);
        if (sent) {
            arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
                return std::find(received.begin(), received.end(), marker) != received.end();
            });
        }
        std::vector<std::string> lines;
        for (const auto& line : received) {
            if (line.rfind("SystemLogCatcher marker ", 0) != 0) lines.push_back(line);
        }
        return lines;
    }

private:
    void receive() {
        char datagram[8192];
        pollfd waiting[2] = {{fd, POLLIN, 0}, {stopRead, POLLIN, 0}};
        for (;;) {
            if (::poll(waiting, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // What has already arrived is kept even when the stop came with it.
            if (waiting[0].revents & POLLIN) {
                const ssize_t n = ::recv(fd, datagram, sizeof datagram, 0);
                if (n > 0) {
                    std::string line(datagram, static_cast<std::size_t>(n));
                    while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        received.push_back(std::move(line));
                    }
                    arrived.notify_all();
                    continue;
                }
            }
            if (waiting[1].revents & POLLIN) return;
        }
    }

    int fd = -1;
    int stopRead = -1;
    int stopWrite = -1;
    bool bound = false;
    std::string failure;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<std::string> received;  // guarded by mutex
    mutable std::atomic<int> markers{0};
    std::thread reader;
};

}  // namespace test_support
