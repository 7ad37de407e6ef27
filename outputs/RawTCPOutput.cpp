#include "outputs/RawTCPOutput.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/CommandString.h"
#include "core/Logger.h"
#include "core/Response.h"
#include "core/Socket.h"
#include "modes/IContext.h"
#include "settings/IDataOutputSettings.h"
#include "settings/ISystemSettings.h"

namespace CIM_Subsystem {

namespace {

struct ErrorText {
    int error;
    const char* text;
};

void logErrno(const char* prefix, const ErrorText* table, std::size_t size, int error) {
    const char* reason = "Unknown error";
    for (std::size_t i = 0; i < size; ++i) {
        if (table[i].error == error) {
            reason = table[i].text;
            break;
        }
    }
    GLOBAL::log(std::string(prefix) + reason, GLOBAL::DEBUG);
}

// After a failure that would repeat at once (out of descriptors, a broken epoll), so that a
// loop does not spin.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace

void logEpollCreateError() {
    static const ErrorText table[] = {{ENOMEM, "Insufficient memory"},
                                      {EINVAL, "Invalid value in flags"},
                                      {ENFILE, "System wide limit of open files reached"},
                                      {EMFILE, "Limit of epoll instances reached"}};
    logErrno("RAW EPOLL_Create: ", table, sizeof table / sizeof table[0], errno);
}

void logEpollWaitError() {
    static const ErrorText table[] = {{EINTR, "Interrupt signal"},
                                      {EBADF, "Bad file descriptor"},
                                      {EFAULT, "Bad event memory pointer"},
                                      {EINVAL, "Not a epoll fd"}};
    logErrno("RAW EPOLL: ", table, sizeof table / sizeof table[0], errno);
}

void logReadError() {
    static const ErrorText table[] = {{EINTR, "Interrupt signal"},
                                      {EIO, "I/O error"},
                                      {EBADF, "Bad file descriptor"},
                                      {EAGAIN, "Fd would block on a nonblocking socket"},
                                      {EFAULT, "Bad memory pointer"},
                                      {EISDIR, "Fd is a directory"},
                                      {EINVAL, "Not a fd"}};
    logErrno("RAW Read: ", table, sizeof table / sizeof table[0], errno);
}

RawTCPOutput::RawTCPOutput(std::string listenAddress, std::chrono::milliseconds patience)
    : listenAddress(std::move(listenAddress)), admissionPatience(patience) {}

RawTCPOutput::~RawTCPOutput() {
    queue.clear();
    if (serverRunning.load()) {
        stopServer();
    }
}

void RawTCPOutput::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
            if (auto newContext = std::dynamic_pointer_cast<INTERFACES::IContext>(message)) {
                {
                    std::lock_guard<std::mutex> lock(contextMutex);
                    context = std::move(newContext);
                }
                configure();
            }
            break;
        case GLOBAL::RESPONSE_EPC:
            admitTag(message);
            break;
        case GLOBAL::RESPONSE_LOGGER:
        case GLOBAL::RESPONSE_KEEPALIVE:
            queue.push(message);
            break;
        default:
            break;
    }
}

void RawTCPOutput::admitTag(const std::shared_ptr<GLOBAL::Object>& message) {
    unsigned waiting = queue.size();
    if (waiting >= kTagAdmissionLimit && serverRunning.load() && !skippingTags.load(std::memory_order_relaxed)) {
        // A burst: the send thread is given a moment to catch up before anything is lost.
        queue.waitForRoom(kTagResumeLevel, admissionPatience);
        waiting = queue.size();
    }
    if (waiting >= kTagAdmissionLimit) {
        skippingTags.store(true, std::memory_order_relaxed);
        GLOBAL::log("RAW QUEUE: skipping EPCs", GLOBAL::DEBUG);
        return;
    }
    if (waiting <= kTagResumeLevel) {
        skippingTags.store(false, std::memory_order_relaxed);
    }
    queue.push(message);
}

std::shared_ptr<INTERFACES::IContext> RawTCPOutput::currentContext() {
    std::lock_guard<std::mutex> lock(contextMutex);
    return context;
}

void RawTCPOutput::configure() {
    const auto current = currentContext();
    if (!current) {
        return;
    }
    GLOBAL::log("RAW: configuring", GLOBAL::DEBUG);
    const auto system = current->getSystemSettings();
    if (system && system->getEnabledRawTcpSocket()) {
        reconnect();
    } else if (serverRunning.load()) {
        stopServer();
    }
}

void RawTCPOutput::reconnect() {
    if (serverRunning.load()) {
        changePort();
        return;
    }
    const auto current = currentContext();
    const auto system = current ? current->getSystemSettings() : nullptr;
    if (!system) {
        return;
    }
    GLOBAL::log("RAW: reconnecting", GLOBAL::DEBUG);
    startServer(system->getTcpPort());
}

void RawTCPOutput::changePort() {
    const auto current = currentContext();
    const auto system = current ? current->getSystemSettings() : nullptr;
    if (!system) {
        return;
    }
    const int newPort = system->getTcpPort();
    if (newPort == port.load()) {
        return;
    }
    GLOBAL::log("RAW: changing port", GLOBAL::DEBUG);
    stopServer();
    startServer(newPort);
}

void RawTCPOutput::startServer(int newPort) {
    port.store(newPort);
    if (serverRunning.load()) {
        return;
    }
    if (newPort < 0 || newPort > 65535) {
        GLOBAL::log("RAW: Can not bind socket", GLOBAL::DEBUG);
        return;
    }
    std::uint16_t bound = 0;
    std::string error;
    const int fd = GLOBAL::openListeningSocket(listenAddress, static_cast<std::uint16_t>(newPort), 1, bound, error);
    if (fd < 0) {
        GLOBAL::log("RAW: Can not bind socket", GLOBAL::DEBUG);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    listenFd = fd;
    boundPort.store(bound);

    // Records queued while no server ran belong to an earlier configuration.
    queue.clear();

    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        logEpollCreateError();
    } else if (wakeFd >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wakeFd;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event);
    }
    serverRunning.store(true);
    acceptThread.start([this] { acceptLoop(); });
    readThread.start([this] { readLoop(); });
    sendThread.start([this] { sendLoop(); });
}

void RawTCPOutput::wake() {
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
}

void RawTCPOutput::stopServer() {
    serverRunning.store(false);
    clientsPresent.store(false);
    port.store(0);
    acceptThread.stop([this] { wake(); });
    readThread.stop([this] { wake(); });
    sendThread.stop([this] { queue.push(nullptr); });
    {
        std::lock_guard<std::mutex> lock(clientsMutex);
        for (const auto& client : clients) {
            ::close(client->fd);
        }
        clients.clear();
    }
    for (int* fd : {&epollFd, &listenFd, &wakeFd}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    boundPort.store(0);
}

std::size_t RawTCPOutput::getClientCount() const {
    std::lock_guard<std::mutex> lock(clientsMutex);
    return clients.size();
}

std::string RawTCPOutput::welcomeText() {
    const auto current = currentContext();
    const auto output = current ? current->getDataOutputSettings() : nullptr;
    if (!output || !output->getTcpWelcomeMessage()) {
        return {};
    }
    return "<" + output->getReaderName() + ">" + output->getNewLineString(output->getNewLine());
}

void RawTCPOutput::acceptLoop() {
    while (acceptThread.isRunning()) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, wakeFd >= 0 ? 2 : 1, 2000) <= 0 || !acceptThread.isRunning()) {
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
                    pause();
                }
                break;
            }
            const std::string welcome = welcomeText();
            std::unique_lock<std::mutex> lock(clientsMutex);
            if (clients.size() >= kMaxClients) {
                lock.unlock();
                ::close(fd);
                continue;
            }
            auto client = std::make_unique<Client>();
            client->fd = fd;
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

            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
            GLOBAL::log(std::string("RAW: socket incoming connection: ") + text, GLOBAL::INFO);
        }
    }
}

void RawTCPOutput::readLoop() {
    epoll_event events[kMaxClients + 1];
    std::vector<std::string> commands;
    while (readThread.isRunning()) {
        if (epollFd < 0) {
            pause();
            continue;
        }
        const int n = ::epoll_wait(epollFd, events, static_cast<int>(kMaxClients + 1), 2000);
        if (n < 0) {
            if (errno != EINTR) {
                logEpollWaitError();
                pause();
            }
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(clientsMutex);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                auto it = std::find_if(clients.begin(), clients.end(),
                                       [fd](const std::unique_ptr<Client>& c) { return c->fd == fd; });
                if (it == clients.end()) {
                    continue;  // the wake-up event, or a client dropped meanwhile
                }
                Client& client = **it;
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                    readFrom(client, commands);
                }
                if (!client.broken && (events[i].events & EPOLLOUT)) {
                    flush(client);
                }
            }
            dropBrokenClients();
        }
        for (auto& text : commands) {
            send(std::make_shared<GLOBAL::CommandString>(std::move(text)), 0, true);
        }
        commands.clear();
    }
}

void RawTCPOutput::readFrom(Client& client, std::vector<std::string>& commands) {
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
    for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        ++client.byteCount;
        if (c == '<' || c == '*' || client.inCommand) {
            if (c == '\r' || c == '\n') {
                commands.push_back(std::move(client.command));
                client.command.clear();
                client.byteCount = 0;
                client.inCommand = false;
                continue;
            }
            client.command += c;
            client.inCommand = true;
        }
        if (client.byteCount >= kMaxCommandBytes) {
            client.command.clear();
            client.byteCount = 0;
            client.inCommand = false;
        }
    }
}

void RawTCPOutput::deliver(Client& client, const char* data, std::size_t size, bool mayBeSkipped) {
    if (client.broken) {
        return;
    }
    const std::size_t waiting = client.pending.size() - client.pendingOffset;
    if (waiting > 0) {
        if (mayBeSkipped && waiting + size > kClientBacklogLimit) {
            if (!client.skipping) {
                GLOBAL::log("RAW QUEUE: skipping EPCs", GLOBAL::DEBUG);
                client.skipping = true;
            }
            return;
        }
        client.pending.append(data, size);
        flush(client);
        return;
    }
    const ssize_t sent = ::send(client.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        client.broken = true;
        return;
    }
    const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
    if (done < size) {
        client.pending.assign(data + done, size - done);
        client.pendingOffset = 0;
        flush(client);
    }
}

void RawTCPOutput::flush(Client& client) {
    while (client.pendingOffset < client.pending.size()) {
        const ssize_t sent = ::send(client.fd, client.pending.data() + client.pendingOffset,
                                    client.pending.size() - client.pendingOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            client.broken = true;
            return;
        }
        client.pendingOffset += static_cast<std::size_t>(sent);
    }
    const bool drained = client.pendingOffset >= client.pending.size();
    if (drained) {
        client.pending.clear();
        client.pending.shrink_to_fit();
        client.pendingOffset = 0;
        client.skipping = false;
    } else if (client.pendingOffset > client.pending.size() / 2) {
        client.pending.erase(0, client.pendingOffset);
        client.pendingOffset = 0;
    }
    // The read thread finishes the job when the socket has room again.
    if (epollFd >= 0 && client.watchingWrites == drained) {
        epoll_event event{};
        event.events = drained ? EPOLLIN : (EPOLLIN | EPOLLOUT);
        event.data.fd = client.fd;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, client.fd, &event);
        client.watchingWrites = !drained;
    }
}

void RawTCPOutput::dropBrokenClients() {
    auto it = std::remove_if(clients.begin(), clients.end(), [this](const std::unique_ptr<Client>& client) {
        if (!client->broken) return false;
        if (epollFd >= 0) ::epoll_ctl(epollFd, EPOLL_CTL_DEL, client->fd, nullptr);
        ::close(client->fd);
        return true;
    });
    clients.erase(it, clients.end());
    if (clients.empty()) {
        clientsPresent.store(false);
    }
}

void RawTCPOutput::sendLoop() {
    std::string batch;
    while (sendThread.isRunning()) {
        // What waits is taken in one go and sent with one call per client: under a burst
        // of reads the thread keeps up by sending more per call. Only this thread pops, so
        // a queue that is not empty cannot block it.
        batch.clear();
        auto message = queue.pop();
        for (unsigned taken = 1;; ++taken) {
            if (message) {
                if (const auto* record = dynamic_cast<const GLOBAL::Response*>(message.get())) {
                    batch += record->toString();
                }
            }
            if (taken >= kRecordsPerSend || queue.empty()) break;
            message = queue.pop();
        }
        if (batch.empty() || !clientsPresent.load()) {
            continue;  // the stop token, or nobody to send to: the records are dropped
        }
        std::lock_guard<std::mutex> lock(clientsMutex);
        for (const auto& client : clients) {
            deliver(*client, batch.data(), batch.size(), true);
        }
        dropBrokenClients();
        if (batch.capacity() > kMaxBatchCapacity) batch.shrink_to_fit();
    }
}

}  // namespace CIM_Subsystem
