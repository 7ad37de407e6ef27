#pragma once

// A raw websocket client of the web server over the plain or the TLS port: frames are
// written and read by hand, so every byte the server sends can be checked, and the client
// can behave as no library would (stop reading, flood pings, never answer).

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace test_support {

// A client frame (masked, as clients must send), its payload below 126 bytes.
inline std::string maskedFrame(int opcode, const std::string& payload, bool fin = true) {
    std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
    frame += static_cast<char>(0x80 | payload.size());
    const char mask[4] = {0x21, 0x43, 0x65, 0x07};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// Reads are blocking and bounded in time; writes either block (write) or go as far as the
// socket takes them now, the rest kept for the next try (queue, push).
// `receiveBuffer` > 0 shrinks the socket's receive buffer, so that what the client does not
// read soon holds the server's writes.
class WebsocketPeer {
public:
    WebsocketPeer(int port, bool tls, int receiveBuffer = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (connected && tls) {
            context.reset(SSL_CTX_new(TLS_client_method()));
            session.reset(SSL_new(context.get()));
            // A write the socket did not take is tried again from where the queue now is.
            SSL_set_mode(session.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
            SSL_set_fd(session.get(), fd);
            connected = SSL_connect(session.get()) == 1;
        }
    }
    ~WebsocketPeer() { ::close(fd); }
    WebsocketPeer(const WebsocketPeer&) = delete;
    WebsocketPeer& operator=(const WebsocketPeer&) = delete;

    int descriptor() const { return fd; }

    void write(const std::string& bytes) {
        if (session) {
            SSL_write(session.get(), bytes.data(), static_cast<int>(bytes.size()));
        } else {
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }
    // Up to `size` bytes, less when the server closes or nothing comes for 5 s.
    std::string read(std::size_t size) {
        while (buffer.size() < size && fill()) {
        }
        const std::string out = buffer.substr(0, std::min(size, buffer.size()));
        buffer.erase(0, out.size());
        return out;
    }
    // The answer's head.
    std::string head() {
        while (buffer.find("\r\n\r\n") == std::string::npos && fill()) {
        }
        const std::size_t end = buffer.find("\r\n\r\n");
        const std::string out = end == std::string::npos ? buffer : buffer.substr(0, end + 4);
        buffer.erase(0, out.size());
        return out;
    }
    // True when the server ends the connection within 5 s (what else arrives is dropped).
    bool closedByServer() {
        while (fill()) buffer.clear();
        return ended;
    }

    // Bytes for push(), after those that wait.
    void queue(const std::string& bytes) { outgoing += bytes; }
    std::size_t queued() const { return outgoing.size(); }
    // Writes what waits as far as the socket takes it now, without waiting; false when it
    // took nothing (it is full, or the connection is gone).
    bool push() {
        std::size_t taken = 0;
        if (session) {
            // OpenSSL writes with write(): on a connection the server has reset, the write fails
            // with EPIPE on this thread instead of SIGPIPE ending the test program.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            while (taken < outgoing.size()) {
                const int n = SSL_write(session.get(), outgoing.data() + taken,
                                        static_cast<int>(std::min<std::size_t>(outgoing.size() - taken, 16384)));
                if (n <= 0) break;
                taken += static_cast<std::size_t>(n);
            }
            ::fcntl(fd, F_SETFL, flags);
        } else {
            while (taken < outgoing.size()) {
                const ssize_t n = ::send(fd, outgoing.data() + taken, outgoing.size() - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0) break;
                taken += static_cast<std::size_t>(n);
            }
        }
        outgoing.erase(0, taken);
        return taken > 0;
    }

    bool connected = false;

private:
    bool fill() {
        if (ended) return false;
        if (!session || SSL_pending(session.get()) == 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
        }
        char chunk[4096];
        const int n = session ? SSL_read(session.get(), chunk, sizeof chunk)
                              : static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
        if (n <= 0) {
            ended = true;
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd = -1;
    struct FreeContext {
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    };
    struct FreeSession {
        void operator()(SSL* s) const { SSL_free(s); }
    };
    std::unique_ptr<SSL_CTX, FreeContext> context;
    std::unique_ptr<SSL, FreeSession> session;
    std::string buffer;
    std::string outgoing;
    bool ended = false;
};

}  // namespace test_support
