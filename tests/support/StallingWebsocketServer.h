#pragma once

// A websocket server on a loopback port, in the test process, that completes the opening
// handshake of each client and then reads nothing until resume(): a peer that accepts and
// never reads. Its receive buffer is kept small, so a client's writes stall sooner. Once
// resumed it reads every text message of the current client and records it, or hands it
// to a consumer given at construction (then nothing is kept: a long run costs the test no
// memory). One client at a time (a new one replaces the last). holdHandshakes() makes it
// keep the answer to a client's opening handshake until releaseHandshake(), and the codes of
// the close frames a client sends are recorded. Link OpenSSL (PkgConfig::OPENSSL) when
// using it.

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Loopback.h"

namespace test_support {

class StallingWebsocketServer {
public:
    // `consumer` runs on the server's thread for each message.
    explicit StallingWebsocketServer(std::function<void(const std::string&)> consumer = nullptr)
        : consumer(std::move(consumer)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before listening, so accepted connections take it from the start.
        int small = 16 * 1024;
        if (!this->consumer) ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
            ::close(listener);
            listener = -1;
            return;
        }
        port = boundPort(listener);
        running = true;
        thread = std::thread([this] { serve(); });
    }
    ~StallingWebsocketServer() {
        running = false;
        if (thread.joinable()) thread.join();
        if (client >= 0) ::close(client);
        if (listener >= 0) ::close(listener);
    }
    StallingWebsocketServer(const StallingWebsocketServer&) = delete;
    StallingWebsocketServer& operator=(const StallingWebsocketServer&) = delete;

    bool isListening() const { return listener >= 0; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }

    // From now on the server reads what the client sent.
    void resume() { reading = true; }
    // Handshakes from now on wait for releaseHandshake() to be answered.
    void holdHandshakes() { holding = true; }
    void releaseHandshake() { holding = false; }
    // True once a client's opening handshake request came in (answered or held).
    bool waitForRequest(int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests > 0; });
    }
    // True once the client sent a close frame with `code` (within `timeoutMs`).
    bool waitForCloseCode(int code, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const int c : closeCodes) {
                if (c == code) return true;
            }
            return false;
        });
    }
    std::vector<int> receivedCloseCodes() {
        std::lock_guard<std::mutex> lock(mutex);
        return closeCodes;
    }
    // True once a client's handshake was answered (within `timeoutMs`).
    bool waitForHandshake(int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return handshakes > 0; });
    }
    // True once a received message satisfies `match` (within `timeoutMs`).
    bool waitForMessage(const std::function<bool(const std::string&)>& match, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const std::string& m : messages) {
                if (match(m)) return true;
            }
            return false;
        });
    }
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

private:
    static std::string acceptKey(const std::string& key) {
        const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
        unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
        const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
        return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
    }

    void serve() {
        while (running) {
            std::vector<pollfd> fds{{listener, POLLIN, 0}};
            const bool wantInput = client >= 0 && pendingAnswer.empty() && (!handshaken || reading);
            if (wantInput) fds.push_back({client, POLLIN, 0});
            if (!pendingAnswer.empty() && !holding) {
                ::send(client, pendingAnswer.data(), pendingAnswer.size(), MSG_NOSIGNAL);
                pendingAnswer.clear();
                handshaken = true;
                std::lock_guard<std::mutex> lock(mutex);
                ++handshakes;
                changed.notify_all();
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept(listener, nullptr, nullptr);
                if (fd >= 0) {
                    if (client >= 0) ::close(client);
                    client = fd;
                    input.clear();
                    pendingAnswer.clear();
                    handshaken = false;
                }
                continue;
            }
            if (fds.size() > 1 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) readClient();
        }
    }

    void readClient() {
        char chunk[16384];
        const long n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ::close(client);
            client = -1;
            return;
        }
        input.append(chunk, static_cast<std::size_t>(n));
        if (!handshaken) {
            const std::size_t end = input.find("\r\n\r\n");
            if (end == std::string::npos) return;
            const std::string head = input.substr(0, end);
            input.erase(0, end + 4);
            std::string key;
            const std::size_t at = head.find("Sec-WebSocket-Key:");
            if (at != std::string::npos) {
                const std::size_t start = head.find_first_not_of(' ', at + 18);
                key = head.substr(start, head.find("\r\n", start) - start);
            }
            const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                       "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                       acceptKey(key) + "\r\n\r\n";
            // Sent by the serving loop, at once or once released.
            pendingAnswer = answer;
            std::lock_guard<std::mutex> lock(mutex);
            ++requests;
            changed.notify_all();
            return;
        }
        parseFrames();
    }

    // Client frames are masked; text and continuation frames are recorded, and the codes of
    // close frames; others are skipped.
    void parseFrames() {
        std::vector<std::string> complete;
        bool ended = false;
        while (input.size() >= 2) {
            const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
            const bool fin = byte(0) & 0x80;
            const unsigned opcode = byte(0) & 0x0F;
            std::uint64_t length = byte(1) & 0x7F;
            std::size_t at = 2;
            if (length == 126) {
                if (input.size() < 4) break;
                length = (std::uint64_t(byte(2)) << 8) | byte(3);
                at = 4;
            } else if (length == 127) {
                if (input.size() < 10) break;
                length = 0;
                for (int i = 0; i < 8; ++i) length = (length << 8) | byte(2 + i);
                at = 10;
            }
            const bool masked = byte(1) & 0x80;
            const std::size_t maskAt = at;
            if (masked) at += 4;
            if (input.size() < at + length) break;
            std::string payload = input.substr(at, length);
            if (masked) {
                for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= input[maskAt + i % 4];
            }
            input.erase(0, at + length);
            if (opcode == 0x8) {
                // Answered with the same code, then the connection ends, as a server does.
                const std::string echo = "\x88" + std::string(1, static_cast<char>(std::min<std::size_t>(payload.size(), 2))) +
                                         payload.substr(0, 2);
                ::send(client, echo.data(), echo.size(), MSG_NOSIGNAL);
                ended = true;
                if (payload.size() >= 2) {
                    std::lock_guard<std::mutex> lock(mutex);
                    closeCodes.push_back((static_cast<unsigned char>(payload[0]) << 8) |
                                         static_cast<unsigned char>(payload[1]));
                    changed.notify_all();
                }
                break;
            }
            if (opcode == 0x1 || opcode == 0x0) {
                partial += payload;
                if (fin) {
                    complete.push_back(std::move(partial));
                    partial.clear();
                }
            }
        }
        if (ended) {
            ::close(client);
            client = -1;
        }
        if (complete.empty()) return;
        if (consumer) {
            for (const auto& m : complete) consumer(m);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& m : complete) messages.push_back(std::move(m));
        changed.notify_all();
    }

    const std::function<void(const std::string&)> consumer;
    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> reading{false};
    std::atomic<bool> holding{false};
    std::thread thread;
    // The serving thread's.
    int client = -1;
    bool handshaken = false;
    std::string pendingAnswer;  // the handshake's answer, not sent yet
    std::string input;
    std::string partial;
    std::mutex mutex;  // guards `messages`, `handshakes`, `requests` and `closeCodes`
    std::condition_variable changed;
    std::vector<std::string> messages;
    int handshakes = 0;
    int requests = 0;
    std::vector<int> closeCodes;
};

}  // namespace test_support
