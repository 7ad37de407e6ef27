#pragma once

// A small HTTP server on a loopback ephemeral port, in the test process: it records every
// request (method, target, version, headers, body) and answers as the test scripted, over
// plain TCP or, given a certificate and key, over TLS. One connection at a time, several
// requests per connection; tests wait for requests through waitForRequests. While held
// (hold) it accepts no connection: clients connect (the kernel completes the handshake)
// and send, and nobody reads or answers them until it is released.
// Link OpenSSL (PkgConfig::OPENSSL) when using it.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Loopback.h"

namespace test_support {

class RecordingHttpServer {
public:
    struct Request {
        std::string method, target, version;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
        bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
    };
    struct Answer {
        Answer(int status = 200, std::vector<std::string> headers = {}, std::string body = {})
            : status(status), headers(std::move(headers)), body(std::move(body)) {}
        int status;
        std::vector<std::string> headers;  // whole lines without the line end
        std::string body;
    };

    // Plain HTTP; with `certificate` and `key` (PEM files) HTTPS. On `port` (0: a free one).
    explicit RecordingHttpServer(const std::string& certificate = "", const std::string& key = "",
                                 std::uint16_t port = 0) {
        if (!certificate.empty()) {
            tls = SSL_CTX_new(TLS_server_method());
            if (SSL_CTX_use_certificate_chain_file(tls, certificate.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(tls, key.c_str(), SSL_FILETYPE_PEM) != 1) {
                SSL_CTX_free(tls);
                tls = nullptr;
                return;
            }
        }
        listener = bindLoopback(port, true);
        if (listener < 0) return;
        this->port = boundPort(listener);
        running = true;
        thread = std::thread([this] { serve(); });
    }
    ~RecordingHttpServer() {
        stop();
        if (tls) SSL_CTX_free(tls);
    }
    RecordingHttpServer(const RecordingHttpServer&) = delete;
    RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

    // Serves no more and frees the port; what it recorded stays readable. A request it
    // recorded was answered too, so all() afterwards holds every request a client saw taken.
    void stop() {
        running = false;
        if (thread.joinable()) thread.join();
        if (listener >= 0) ::close(listener);
        listener = -1;
    }

    bool isListening() const { return listener >= 0 && running; }
    std::string url(const std::string& path = "/reports", const std::string& host = "127.0.0.1") const {
        return std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(port) + path;
    }

    // The next requests get these answers in turn; then 200.
    void script(std::vector<Answer> answers) {
        std::lock_guard<std::mutex> lock(mutex);
        scripted.assign(answers.begin(), answers.end());
    }

    // A request whose body holds `part` gets `status`, whatever the script says (and takes
    // nothing from it): a server that refuses one report and takes the others.
    void refuseBodiesWith(const std::string& part, int status) {
        std::lock_guard<std::mutex> lock(mutex);
        refusedBodies.emplace_back(part, status);
    }

    // True once `count` requests have arrived (within `timeoutMs`).
    bool waitForRequests(std::size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests.size() >= count; });
    }
    std::vector<Request> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests.size();
    }
    // Each request is answered this long after it was taken (and recorded): a server that
    // has a report but takes a while to say so.
    void answerAfter(std::chrono::milliseconds delay) { answerDelayMs = static_cast<int>(delay.count()); }
    // While held, connections wait unread in the listening socket's backlog.
    void hold(bool holding) { held = holding; }
    std::uint16_t getPort() const { return port; }

    // Connections whose TLS handshake failed (a client that refused the certificate).
    int failedHandshakes() const { return handshakeFailures.load(); }

private:
    // One connection: plain descriptor or TLS session over it.
    struct Connection {
        int fd;
        SSL* ssl;
        long read(char* buffer, std::size_t size) {
            if (ssl) return SSL_read(ssl, buffer, static_cast<int>(size));
            return ::recv(fd, buffer, size, 0);
        }
        void write(const std::string& data) {
            if (ssl) {
                SSL_write(ssl, data.data(), static_cast<int>(data.size()));
            } else {
                ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            }
        }
    };

    static bool readable(int fd, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    void serve() {
        // OpenSSL writes a TLS connection with write(), which raises SIGPIPE when the client
        // has already gone (its close_notify after a client that reset the link): on this
        // thread the write fails with EPIPE instead of the signal ending the test process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (running) {
            if (held) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // Looked at again after the wait: a hold set meanwhile leaves the client waiting.
            if (!readable(listener, 50) || held) continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            Connection connection{fd, nullptr};
            if (tls) {
                connection.ssl = SSL_new(tls);
                SSL_set_fd(connection.ssl, fd);
                if (SSL_accept(connection.ssl) != 1) {
                    ++handshakeFailures;
                    SSL_free(connection.ssl);
                    ::close(fd);
                    ERR_clear_error();
                    continue;
                }
            }
            handle(connection);
            if (connection.ssl) {
                SSL_shutdown(connection.ssl);
                SSL_free(connection.ssl);
            }
            ::close(fd);
        }
    }

    // Serves requests on one connection until the client closes it.
    void handle(Connection& connection) {
        std::string input;
        char chunk[16384];
        while (running) {
            std::size_t headerEnd;
            while ((headerEnd = input.find("\r\n\r\n")) == std::string::npos) {
                if (!(connection.ssl && SSL_pending(connection.ssl) > 0) && !readable(connection.fd, 50)) {
                    if (!running) return;
                    continue;
                }
                const long n = connection.read(chunk, sizeof chunk);
                if (n <= 0) return;
                input.append(chunk, static_cast<std::size_t>(n));
            }
            Request request = parseHead(input.substr(0, headerEnd));
            input.erase(0, headerEnd + 4);
            const std::size_t length = static_cast<std::size_t>(std::atol(request.header("content-length").c_str()));
            while (input.size() < length) {
                if (!(connection.ssl && SSL_pending(connection.ssl) > 0) && !readable(connection.fd, 2000)) return;
                const long n = connection.read(chunk, sizeof chunk);
                if (n <= 0) return;
                input.append(chunk, static_cast<std::size_t>(n));
            }
            request.body = input.substr(0, length);
            input.erase(0, length);

            Answer answer;
            {
                std::lock_guard<std::mutex> lock(mutex);
                bool refused = false;
                for (const auto& [part, status] : refusedBodies) {
                    if (request.body.find(part) != std::string::npos) {
                        answer = Answer{status};
                        refused = true;
                        break;
                    }
                }
                if (!refused && !scripted.empty()) {
                    answer = scripted.front();
                    scripted.pop_front();
                }
            }
            const bool close = request.version == "HTTP/1.0";
            std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
            for (const auto& line : answer.headers) reply += line + "\r\n";
            reply += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
            if (close) reply += "Connection: close\r\n";
            reply += "\r\n" + answer.body;
            // Recorded before answering, so a client that saw the answer finds it here.
            {
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(request);
            }
            arrived.notify_all();
            const int delay = answerDelayMs.load();
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            connection.write(reply);
            if (close) return;
        }
    }

    static Request parseHead(const std::string& head) {
        Request request;
        std::size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const std::size_t a = first.find(' ');
        const std::size_t b = first.find(' ', a + 1);
        request.method = first.substr(0, a);
        request.target = first.substr(a + 1, b - a - 1);
        request.version = first.substr(b + 1);
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::size_t valueStart = colon + 1;
            while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
            request.headers[name] = line.substr(valueStart);
        }
        return request;
    }

    SSL_CTX* tls = nullptr;
    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> held{false};
    std::atomic<int> answerDelayMs{0};
    std::atomic<int> handshakeFailures{0};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Answer> scripted;
    std::vector<std::pair<std::string, int>> refusedBodies;
    std::vector<Request> requests;
};

}  // namespace test_support
