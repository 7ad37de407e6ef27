#pragma once

// Stand-ins shared by the output tests: a context of any mode with default sections, a
// loopback TCP client, a recorder of the messages a component posts, and waiting helpers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tinyxml2.h>
#include <vector>

#include "core/CommandString.h"
#include "core/Dispatcher.h"
#include "modes/IContext.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/BasicNetworkSettings.h"
#include "settings/BasicSystemSettings.h"

namespace outputs_test {

// A context of the given mode number with fresh default sections.
class TestContext : public INTERFACES::IContext {
public:
    explicit TestContext(int mode = 1) : mode(mode) {
        setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
        setSystemSettings(std::make_shared<GLOBAL::BasicSystemSettings>());
        setNetworkSettings(std::make_shared<GLOBAL::BasicNetworkSettings>());
    }
    TestContext(const TestContext& other) : INTERFACES::IContext(other), mode(other.mode) {}

    std::shared_ptr<INTERFACES::IContext> clone() const override { return std::make_shared<TestContext>(*this); }
    int getOperationMode() const override { return mode; }
    int load(const tinyxml2::XMLDocument*) override { return 0; }
    std::string toXML() override { return {}; }

private:
    int mode;
};

// A context whose raw TCP server is on `port` (0: a free one), welcome text as given.
inline std::shared_ptr<TestContext> rawContext(bool enabled, int port, bool welcome = false, int newLine = 1,
                                               const std::string& readerName = "Dock") {
    auto context = std::make_shared<TestContext>();
    context->getSystemSettings()->setEnabledRawTcpSocket(enabled);
    context->getSystemSettings()->setTcpPort(port);
    auto output = context->getDataOutputSettings();
    output->setTcpWelcomeMessage(welcome);
    output->setNewLine(newLine);
    output->setReaderName(readerName);
    return context;
}

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A port that was free a moment ago.
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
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

// Records the texts of the command strings a component posts.
class CommandRecorder : public INTERFACES::IObserver {
public:
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        if (auto command = std::dynamic_pointer_cast<GLOBAL::CommandString>(message)) {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(command->getString());
        }
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(texts);
        return out;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts.size();
    }

private:
    std::mutex mutex;
    std::vector<std::string> texts;
};

}  // namespace outputs_test
