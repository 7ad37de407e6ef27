// The raw TCP output's bus side, configuration, start and stop, and sending to clients
// ("TCPSendThread" or the delivering thread). Accepting clients and reading their commands
// are in RawTCPOutputClients.cpp.
#include "outputs/RawTCPOutput.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/Logger.h"
#include "core/Response.h"
#include "core/Socket.h"
#include "core/TcpWindow.h"
#include "modes/IContext.h"
#include "outputs/RawTCPOutputParts.h"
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

// Lines (records end in their line ending) in `text`, by their ends, whatever the configured
// line ending: CR, LF, CR LF and LF CR each end one line (a record holds no CR or LF of its
// own). At least 1 for a non-empty rest.
std::size_t linesIn(const char* text, std::size_t size) {
    std::size_t ends = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        ++ends;
        // The other half of a two-character ending.
        if (i + 1 < size && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c) ++i;
    }
    return ends > 0 ? ends : (size > 0 ? 1 : 0);
}

// What is left until `deadline`, rounded up: rounded down, the last wait would end up to a
// millisecond before it, and a client still taking its records would lose them that much
// early.
std::chrono::milliseconds leftUntil(std::chrono::steady_clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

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

RawTCPOutput::RawTCPOutput(std::string listenAddress, std::chrono::milliseconds patience,
                           std::chrono::milliseconds bindRetry, DeadClientWatch deadClients)
    : listenAddress(std::move(listenAddress)),
      bindRetry(std::max(bindRetry, std::chrono::milliseconds(1))),
      deadClientWatch(deadClients),
      admissionPatience(patience) {}

RawTCPOutput::~RawTCPOutput() {
    if (serverStarted.load()) {
        drainAndStop();
    }
    queue.clear();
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
        case GLOBAL::RESPONSE_KEEPALIVE: {
            thread_local std::vector<std::shared_ptr<GLOBAL::Object>> one;
            one.push_back(message);
            enqueue(one);
            break;
        }
        default:
            break;
    }
}

void RawTCPOutput::updateAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) {
    // Reused by each delivering thread, so a batch costs no allocation; always left empty.
    thread_local std::vector<std::shared_ptr<GLOBAL::Object>> admitted;
    unsigned waiting = 0;
    bool counted = false;
    for (const auto& message : batch) {
        const int kind = message ? message->getType() : -1;
        if (kind == GLOBAL::RESPONSE_LOGGER || kind == GLOBAL::RESPONSE_KEEPALIVE) {
            if (!counted) waiting = queue.size();
            counted = true;
            admitted.push_back(message);
            ++waiting;
            continue;
        }
        if (kind != GLOBAL::RESPONSE_EPC) {
            // A context among the records: what came before it is queued first.
            queue.pushAll(admitted);
            counted = false;
            update(message);
            continue;
        }
        if (!counted || waiting >= kTagAdmissionLimit) {
            // The count is taken afresh where admission may turn on it.
            if (!admitted.empty()) queue.pushAll(admitted);
            waiting = queue.size();
            counted = true;
        }
        if (!admitsTag(waiting)) {
            continue;
        }
        admitted.push_back(message);
        ++waiting;
    }
    enqueue(admitted);
}

void RawTCPOutput::enqueue(std::vector<std::shared_ptr<GLOBAL::Object>>& records) {
    if (records.empty() || sendAtOnce(records)) {
        return;
    }
    queue.pushAll(records);
}

bool RawTCPOutput::sendAtOnce(std::vector<std::shared_ptr<GLOBAL::Object>>& records) {
    if (!clientsPresent.load()) {
        return false;
    }
    std::unique_lock<std::mutex> turn(sendTurn, std::try_to_lock);
    if (!turn.owns_lock() || !queue.empty()) {
        return false;  // the send thread has records before these
    }
    // Each delivering thread keeps its own text buffer, so a line costs no allocation.
    thread_local std::string text;
    sendRecords(records, text);
    return true;
}

void RawTCPOutput::sendRecords(std::vector<std::shared_ptr<GLOBAL::Object>>& records, std::string& text) {
    // The texts go straight into one buffer, sent with one call per client.
    text.clear();
    for (const auto& message : records) {
        if (const GLOBAL::Response* record = message ? message->asResponse() : nullptr) {
            record->appendTo(text);
        }
    }
    records.clear();
    if (!text.empty() && clientsPresent.load()) {
        std::lock_guard<std::mutex> lock(clientsMutex);
        for (const auto& client : clients) {
            deliver(*client, text.data(), text.size(), true);
        }
        dropBrokenClients();
    }
    if (text.capacity() > kMaxBatchCapacity) {
        text.clear();
        text.shrink_to_fit();
    }
}

void RawTCPOutput::admitTag(const std::shared_ptr<GLOBAL::Object>& message) {
    unsigned waiting = queue.size();
    if (!admitsTag(waiting)) {
        return;
    }
    thread_local std::vector<std::shared_ptr<GLOBAL::Object>> one;
    one.push_back(message);
    enqueue(one);
}

bool RawTCPOutput::admitsTag(unsigned& waiting) {
    if (waiting >= kTagAdmissionLimit && serverRunning.load() && !skippingTags.load(std::memory_order_relaxed)) {
        // A burst: the send thread is given a moment to catch up before anything is lost.
        queue.waitForRoom(kTagResumeLevel, admissionPatience);
        waiting = queue.size();
    }
    if (waiting >= kTagAdmissionLimit) {
        skippedTags.fetch_add(1, std::memory_order_relaxed);
        if (!skippingTags.exchange(true, std::memory_order_relaxed)) {
            GLOBAL::log("RAW QUEUE: skipping EPCs", GLOBAL::DEBUG);
        }
        return false;
    }
    if (waiting <= kTagResumeLevel && skippingTags.exchange(false, std::memory_order_relaxed)) {
        logSkippedTags();
    }
    return true;
}

void RawTCPOutput::logSkippedTags() {
    const std::uint64_t skipped = skippedTags.exchange(0, std::memory_order_relaxed);
    if (skipped > 0) {
        GLOBAL::log("RAW QUEUE: " + std::to_string(skipped) + " EPCs skipped", GLOBAL::WARNING);
    }
}

void RawTCPOutput::logSkippedLines(Client& client) {
    if (client.skippedLines > 0) {
        GLOBAL::log("RAW: " + std::to_string(client.skippedLines) + " lines skipped for " + client.peer +
                        ", which did not keep up",
                    GLOBAL::WARNING);
        client.skippedLines = 0;
    }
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
    } else if (serverStarted.load()) {
        stopServer();
    }
}

void RawTCPOutput::reconnect() {
    if (serverStarted.load()) {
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

bool RawTCPOutput::bindPort(int newPort, std::string& error) {
    std::uint16_t bound = 0;
    const int fd = GLOBAL::openListeningSocket(listenAddress, static_cast<std::uint16_t>(newPort), kListenBacklog,
                                               bound, error);
    if (fd < 0) {
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    listenFd = fd;
    boundPort.store(bound);
    serverRunning.store(true);
    return true;
}

void RawTCPOutput::startServer(int newPort) {
    port.store(newPort);
    if (serverStarted.load()) {
        return;
    }
    // A port that can never be bound is not tried again; the next context may name another.
    if (newPort < 0 || newPort > 65535) {
        raw_tcp_detail::tellOperator("RAW: Can not bind socket: no such port " + std::to_string(newPort));
        return;
    }
    std::string error;
    if (!bindPort(newPort, error)) {
        raw_tcp_detail::tellOperator("RAW: Can not bind socket: port " + std::to_string(newPort) + ": " + error +
                     "; trying again until it is free");
    }

    // Records queued while no server ran belong to an earlier configuration.
    queue.clear();

    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        logEpollCreateError();
    } else {
        commandDone = std::make_shared<DoneSignal>();
        windowSignal = std::make_shared<DoneSignal>();
        for (const int signal : {wakeFd, commandDone->fd, windowSignal->fd}) {
            if (signal < 0) continue;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = signal;
            ::epoll_ctl(epollFd, EPOLL_CTL_ADD, signal, &event);
        }
    }
    serverStarted.store(true);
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
    serverStarted.store(false);
    clientsPresent.store(false);
    port.store(0);
    acceptThread.stop([this] { wake(); });
    readThread.stop([this] { wake(); });
    sendThread.stop([this] { queue.push(nullptr); });
    // The accept thread may have bound the port just before it saw the stop.
    serverRunning.store(false);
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
    // Commands still in flight keep the signal until they are done; nobody waits for it.
    commandDone.reset();
    windowSignal.reset();
    boundPort.store(0);
}

void RawTCPOutput::drainAndStop(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const auto left = [&deadline] { return leftUntil(deadline); };
    // No new clients and no further commands; what remains is to hand over what was reported.
    acceptThread.stop([this] { wake(); });
    readThread.stop([this] { wake(); });
    const bool anyClient = clientsPresent.load();
    if (anyClient) {
        // Once the queue is empty and the send thread has ended, every record is with the
        // clients or in their backlogs.
        while (!queue.empty() && left().count() > 0) {
            queue.waitForRoom(0, left());
        }
    }
    sendThread.stop([this] { queue.push(nullptr); });
    skippingTags.store(false, std::memory_order_relaxed);
    logSkippedTags();
    std::size_t undelivered = 0;
    while (!queue.empty()) {
        if (queue.pop() && anyClient) ++undelivered;
    }
    {
        std::lock_guard<std::mutex> lock(clientsMutex);
        std::size_t clientsShort = 0;
        undelivered += handOverBacklogs(deadline, clientsShort);
        for (const auto& client : clients) {
            logSkippedLines(*client);
            // Input left unread would make the close reset the connection, and the kernel
            // would throw away what it still holds for the client.
            char input[4096];
            while (::recv(client->fd, input, sizeof input, MSG_DONTWAIT) > 0) {
            }
        }
        if (undelivered > 0) {
            // At the default level: these lines are lost to a client that is still there.
            GLOBAL::log("RAW: stopping: " + std::to_string(undelivered) + " records not delivered" +
                            (clientsShort > 0 ? " (" + std::to_string(clientsShort) + " clients did not take theirs)"
                                              : std::string()),
                        GLOBAL::ERROR);
        }
    }
    stopServer();
}

std::size_t RawTCPOutput::handOverBacklogs(std::chrono::steady_clock::time_point deadline, std::size_t& clientsShort) {
    // What waits for a client goes to its socket whatever its window: the system sends it as
    // the client reads, also after the close. Its send buffer is first grown to hold it, and
    // a client that reads takes the rest meanwhile.
    for (const auto& client : clients) {
        if (client->broken || client->pendingOffset >= client->pending.size()) continue;
        GLOBAL::growSendBuffer(client->fd, client->pending.size() - client->pendingOffset);
        // The bound for a client gone without a word would end the connection, with what it
        // holds, while a client that pauses does not read; the system's own bound for the
        // data of a closed connection applies instead.
        const unsigned none = 0;
        ::setsockopt(client->fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &none, sizeof none);
    }
    std::vector<pollfd> waiting;
    for (;;) {
        waiting.clear();
        for (const auto& client : clients) {
            if (client->broken) continue;
            handOver(*client);
            if (!client->broken && client->pendingOffset < client->pending.size()) {
                waiting.push_back({client->fd, POLLOUT, 0});
            }
        }
        const auto wait = leftUntil(deadline);
        if (waiting.empty() || wait.count() == 0) break;
        if (::poll(waiting.data(), waiting.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR) break;
    }
    std::size_t undelivered = 0;
    for (const auto& client : clients) {
        const std::size_t rest = client->pending.size() - client->pendingOffset;
        if (!client->broken && rest > 0) {
            undelivered += linesIn(client->pending.data() + client->pendingOffset, rest);
            ++clientsShort;
        }
    }
    return undelivered;
}

void RawTCPOutput::handOver(Client& client) {
    while (client.pendingOffset < client.pending.size()) {
        const ssize_t sent = ::send(client.fd, client.pending.data() + client.pendingOffset,
                                    client.pending.size() - client.pendingOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) client.broken = true;
            return;
        }
        client.pendingOffset += static_cast<std::size_t>(sent);
    }
}

std::size_t RawTCPOutput::getClientCount() const {
    std::lock_guard<std::mutex> lock(clientsMutex);
    return clients.size();
}

std::string tcpWelcomeText(const std::shared_ptr<INTERFACES::IContext>& context) {
    const auto output = context ? context->getDataOutputSettings() : nullptr;
    if (!output || !output->getTcpWelcomeMessage()) {
        return {};
    }
    return "<" + output->getReaderName() + ">" + output->getNewLineString(output->getNewLine());
}

std::string RawTCPOutput::welcomeText() { return tcpWelcomeText(currentContext()); }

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
            client.skippedLines += linesIn(data, size);
            return;
        }
        client.pending.append(data, size);
        // A shut window is the read thread's to look at: asked here, it would cost two
        // system calls a batch for a client that does not read.
        if (!client.windowShut) {
            flush(client);
        }
        return;
    }
    const ssize_t sent = sendWithinWindow(client, data, size);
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

std::size_t RawTCPOutput::windowTakes(Client& client, std::size_t wanted) {
    if (client.windowRoom < wanted) {
        client.windowRoom = GLOBAL::peerWindowRoom(client.fd);
    }
    return std::min(wanted, client.windowRoom);
}

ssize_t RawTCPOutput::sendWithinWindow(Client& client, const char* data, std::size_t size) {
    const std::size_t room = windowTakes(client, size);
    if (room == 0) {
        return 0;
    }
    const ssize_t sent = ::send(client.fd, data, room, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
        client.windowRoom -= static_cast<std::size_t>(sent);
    }
    return sent;
}

void RawTCPOutput::flush(Client& client) {
    bool windowShut = false;
    while (client.pendingOffset < client.pending.size()) {
        const ssize_t sent = sendWithinWindow(client, client.pending.data() + client.pendingOffset,
                                              client.pending.size() - client.pendingOffset);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            client.broken = true;
            return;
        }
        if (sent == 0) {
            windowShut = true;
            break;
        }
        client.pendingOffset += static_cast<std::size_t>(sent);
    }
    const bool drained = client.pendingOffset >= client.pending.size();
    if (drained) {
        client.pending.clear();
        client.pending.shrink_to_fit();
        client.pendingOffset = 0;
        client.skipping = false;
        logSkippedLines(client);
    } else if (client.pendingOffset > client.pending.size() / 2) {
        client.pending.erase(0, client.pendingOffset);
        client.pendingOffset = 0;
    }
    if (windowShut && !client.windowShut && windowSignal) {
        windowSignal->raise();
    }
    client.windowShut = windowShut;
    // The read thread finishes the job when the socket has room again, or, for a shut
    // window, when it finds the window open (recheckWindows).
    const bool watchWrites = !drained && !windowShut;
    if (client.watchingWrites != watchWrites) {
        client.watchingWrites = watchWrites;
        watch(client);
    }
}

bool RawTCPOutput::recheckWindows(bool& opened) {
    bool stillShut = false;
    for (const auto& client : clients) {
        if (client->windowShut && !client->broken) {
            const std::size_t waiting = client->pending.size() - client->pendingOffset;
            flush(*client);
            opened = opened || client->pending.size() - client->pendingOffset < waiting;
            stillShut = stillShut || client->windowShut;
        }
    }
    return stillShut;
}

void RawTCPOutput::dropBrokenClients() {
    auto it = std::remove_if(clients.begin(), clients.end(), [this](const std::unique_ptr<Client>& client) {
        if (!client->broken) return false;
        logSkippedLines(*client);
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
    std::vector<std::shared_ptr<GLOBAL::Object>> records;
    records.reserve(kRecordsPerSend);
    while (sendThread.isRunning()) {
        // What waits is taken in one go (one lock) and sent with one call per client: under
        // a burst of reads the thread keeps up by sending more per call. The turn is taken
        // before the records, so nobody sends later records ahead of these.
        queue.waitForItem();
        std::lock_guard<std::mutex> turn(sendTurn);
        queue.takeWaiting(records, kRecordsPerSend);
        sendRecords(records, batch);  // the stop token, or nobody to send to: dropped
    }
}

}  // namespace CIM_Subsystem
