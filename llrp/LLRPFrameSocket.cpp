/*
 * Carries LLRP frames over one TCP socket. open() resolves and connects, then hands the descriptor
 * to adopt(), which prepares any socket for use, accepted ones included. readFrame() alternates
 * between asking the assembler for a whole frame and waiting for more bytes, while an eventfd lets
 * another thread end that wait. writeFrame() works apart from this under its own mutex. Waiting
 * uses epoll and falls back to poll when epoll cannot be set up.
 */
#include "llrp/LLRPFrameSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace LLRPM_Subsystem {

namespace {

constexpr std::size_t RECEIVE_CHUNK_SIZE = 65536;
// A writer stuck on a peer that never reads gives up after this long.
constexpr int SEND_TIMEOUT_SECONDS = 10;

// TCP_NODELAY sends small control messages at once instead of holding them back to be merged. With
// the send timeout a blocked send() fails with EAGAIN, which writeFrame() reports as false.
void configureStream(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{};
    tv.tv_sec = SEND_TIMEOUT_SECONDS;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects a non-blocking socket and waits for completion; the socket is blocking again on return.
int connectWithTimeout(const addrinfo* ai, int timeoutMs, std::string& error) {
    // Returns a connected descriptor that the caller owns, or -1 with `error` set; each failure
    // path closes the socket first.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // The original flags are kept so that the blocking mode can be restored at the end without
    // changing other flags.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // EINPROGRESS is the normal answer of a non-blocking connect. A result of 0 means it is
    // already connected, and the wait is skipped.
    if (rc < 0 && errno != EINPROGRESS) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (rc < 0) {
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) {
            error = ready == 0 ? "timed out" : std::strerror(errno);
            ::close(fd);
            return -1;
        }
        // poll() reports the socket writable when the attempt has ended, whether it succeeded or
        // not. SO_ERROR tells which, for example a refused connection.
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            error = std::strerror(soError);
            ::close(fd);
            return -1;
        }
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Registers `fd` for reading in the epoll instance `epoll`; false when it could not be.
bool watchForReading(int epoll, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    // waitReadable() compares this value with wakeFd to tell the two descriptors apart.
    event.data.fd = fd;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

const char* toString(FrameResult result) {
    switch (result) {
        case FrameResult::Frame: return "frame";
        case FrameResult::Timeout: return "timeout";
        case FrameResult::Closed: return "closed by peer";
        case FrameResult::Error: return "read error";
        case FrameResult::Malformed: return "malformed header";
        case FrameResult::TooLarge: return "frame too large";
        case FrameResult::Interrupted: return "interrupted";
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // about a missing case.
    return "unknown";
}

bool readFrameHeader(const std::uint8_t* data, std::size_t size, FrameHeader& header) {
    // Parsed into the codec's own header type and then copied, so `header` stays unchanged when
    // this returns false.
    LLRP::FrameHeader parsed;
    if (!LLRP::FrameHeader::parse(data, size, parsed)) {
        return false;
    }
    header.version = parsed.version;
    header.type = parsed.type;
    header.length = parsed.length;
    header.messageId = parsed.messageID;
    return true;
}

FrameSocket::FrameSocket() {
    // Non-blocking, so that draining it in adopt() ends when the counter is 0 instead of hanging.
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The socket and the wake-up event stay registered for the link's life, so a wait is one
    // epoll_wait, not a poll that registers and unregisters both descriptors each time: the
    // reader thread waits once per burst of reports. Without epoll the wait falls back to poll.
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    // An epoll instance that does not watch the wake-up event would make interrupt() ineffective,
    // so it is given up in favour of poll.
    if (epollFd >= 0 && wakeFd >= 0 && !watchForReading(epollFd, wakeFd)) {
        ::close(epollFd);
        epollFd = -1;
    }
}

FrameSocket::~FrameSocket() {
    // The member close() ends the link; `::close` below is the system call. The link goes first
    // because it still has to be removed from epollFd.
    close();
    for (int descriptor : {epollFd, wakeFd}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

bool FrameSocket::open(const std::string& host, std::uint16_t port, int timeoutMs, std::string& error) {
    close();
    addrinfo hints{};
    // Takes IPv4 and IPv6 addresses alike.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || !list) {
        error = ::gai_strerror(rc);
        return false;
    }
    int connected = -1;
    // Addresses are tried in the resolver's order until one connects. Each attempt gets the full
    // timeoutMs, so two silent addresses at 3000 ms take about 6000 ms. When all fail, `error`
    // describes the last one.
    for (const addrinfo* ai = list; ai && connected < 0; ai = ai->ai_next) {
        connected = connectWithTimeout(ai, timeoutMs, error);
    }
    ::freeaddrinfo(list);
    if (connected < 0) {
        return false;
    }
    return adopt(connected);
}

bool FrameSocket::adopt(int newFd) {
    // The previous link is closed even when newFd turns out to be invalid.
    close();
    if (newFd < 0) {
        return false;
    }
    configureStream(newFd);
    if (epollFd >= 0 && !watchForReading(epollFd, newFd)) {
        // This link is waited for with poll instead.
        ::close(epollFd);
        // epollFd is not created again, so later links of this object use poll too.
        epollFd = -1;
    }
    fd = newFd;
    // Sized in full, not just reserved, because recv() writes straight into its elements.
    chunk.assign(RECEIVE_CHUNK_SIZE, 0);
    assembler.reset();
    // A stale interrupt from the previous link must not end the first wait of this one.
    std::uint64_t drained;
    // One read sets the eventfd counter back to 0; the next fails with EAGAIN and ends the loop.
    while (wakeFd >= 0 && ::read(wakeFd, &drained, sizeof drained) > 0) {
    }
    return true;
}

void FrameSocket::close() {
    if (fd >= 0) {
        // Removed while the descriptor is still open: the epoll instance outlives the link, and
        // the next socket may get the same number.
        if (epollFd >= 0) {
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        fd = -1;
    }
    // A partial frame of the old link must not be joined to the first bytes of the next one.
    assembler.reset();
}

// A reader blocked on the socket wakes up, and once the received bytes are used up its recv()
// returns 0, which readFrame() reports as Closed.
void FrameSocket::shutdownLink() {
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

void FrameSocket::interrupt() {
    if (wakeFd >= 0) {
        // The eventfd adds this to its counter, so an interrupt sent before anyone waits is not
        // lost.
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
}

// Frames already buffered are returned before the wake-up event is looked at, so a pending
// interrupt shows up once they are used up.
FrameResult FrameSocket::readFrame(int timeoutMs, std::vector<std::uint8_t>& frame) {
    if (fd < 0) {
        return FrameResult::Closed;
    }
    using Clock = std::chrono::steady_clock;
    // The clock is read only once the socket must be waited for: a frame from an earlier
    // receive costs no system call.
    Clock::time_point deadline{};
    bool deadlineSet = false;
    for (;;) {
        // A whole frame may already wait from an earlier receive.
        const FrameResult buffered = bufferedFrame(frame);
        // Timeout from bufferedFrame() only means that no whole frame is there yet.
        if (buffered != FrameResult::Timeout) {
            return buffered;
        }
        if (!deadlineSet) {
            deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
            deadlineSet = true;
        }

        int waitMs = -1;
        if (timeoutMs >= 0) {
            // The wait is worked out anew in each round from the fixed deadline. With 500 ms
            // allowed and part of a frame after 200 ms, the next wait lasts at most 300 ms;
            // signals do not extend it either.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = left > 0 ? static_cast<int>(left) : 0;
        }
        const Readiness ready = waitReadable(waitMs);
        if (ready == Readiness::Failed) {
            // waitReadable() leaves errno as the failed wait set it; nothing may be called in
            // between.
            if (errno == EINTR) {
                continue;
            }
            return FrameResult::Error;
        }
        if (ready == Readiness::Woken) {
            // One read clears the whole counter, so several interrupts before this point end just
            // one wait.
            std::uint64_t drained;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &drained, sizeof drained);
            return FrameResult::Interrupted;
        }
        if (ready == Readiness::Nothing) {
            return FrameResult::Timeout;
        }
        ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n == 0) {
            return FrameResult::Closed;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return FrameResult::Error;
        }
        // The bytes may complete no frame, one or several; the next round finds out, and further
        // frames stay for later calls.
        assembler.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

FrameSocket::Readiness FrameSocket::waitReadable(int waitMs) {
    if (epollFd >= 0) {
        // Two entries are enough, as at most the socket and wakeFd are registered.
        epoll_event events[2];
        const int n = ::epoll_wait(epollFd, events, 2, waitMs);
        if (n < 0) {
            return Readiness::Failed;
        }
        // An interrupt wins over data, as a stop must not wait behind a busy link.
        Readiness ready = Readiness::Nothing;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == wakeFd) {
                return Readiness::Woken;
            }
            ready = Readiness::Socket;
        }
        return ready;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // Without an eventfd only the first entry is passed.
    const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, waitMs);
    if (n < 0) {
        return Readiness::Failed;
    }
    if (wakeFd >= 0 && (fds[1].revents & POLLIN)) {
        return Readiness::Woken;
    }
    // A hang-up or socket error also counts as Socket, so that the following recv() reports it.
    return n == 0 ? Readiness::Nothing : Readiness::Socket;
}

FrameResult FrameSocket::bufferedFrame(std::vector<std::uint8_t>& frame) {
    if (fd < 0) {
        return FrameResult::Closed;
    }
    // Lets a caller take the rest of a burst after readFrame() without a system call. A broken
    // stream gives the same error each time until the link is closed or replaced.
    switch (assembler.next(frame)) {
        case LLRP::FrameAssembler::Status::Frame:
            return FrameResult::Frame;
        case LLRP::FrameAssembler::Status::Error:
            return assembler.fault() == LLRP::FrameAssembler::Fault::TooLarge ? FrameResult::TooLarge
                                                                              : FrameResult::Malformed;
        case LLRP::FrameAssembler::Status::NeedMore:
            break;
    }
    return FrameResult::Timeout;
}

bool FrameSocket::writeFrame(const std::uint8_t* data, std::size_t size) {
    // Held for the whole frame: send() may take only part of it, and another writer's bytes in the
    // gap would break the framing.
    std::lock_guard<std::mutex> lock(writeMutex);
    if (fd < 0) {
        return false;
    }
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a write to a closed link into an error instead of a SIGPIPE that
        // could end the process. If 600 of 1000 bytes are taken, the next round sends the
        // remaining 400 from offset 600.
        ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace LLRPM_Subsystem
