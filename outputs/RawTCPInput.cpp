/*
 * Runs a TCP server that admits one client at a time and turns each comma-separated line it sends
 * into a tag record or a simulated command for the observers. A context message stores the context
 * and starts the server if it is not running. The accept thread welcomes a client and adds it to
 * the epoll set; the read thread waits on that set, cuts the bytes into lines, parses them and
 * sends the results on. Both threads share the client descriptor under `clientMutex` and one
 * wake-up event that ends their waits when the server stops.
 */
#include "outputs/RawTCPInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "core/CommandsLLRPM.h"
#include "core/Logger.h"
#include "core/ResponseEPC.h"
#include "core/Socket.h"
#include "core/StringUtils.h"
#include "modes/IContext.h"
#include "outputs/RawTCPOutput.h"

namespace CIM_Subsystem {

namespace {

// The longest a loop waits before it looks at its running flag again; a stop normally ends the
// wait sooner through the wake-up event.
constexpr int kWaitMs = 2000;

// A decimal number as the simulation lines write it: leading white space, an optional
// sign, digits; what follows the digits is ignored. False when there are no digits or the
// value lies outside [low, high].
bool readNumber(const std::string& text, long long low, long long high, long long& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long long parsed = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

void refuse(const std::string& reason) { GLOBAL::log("RAW INPUT: line ignored: " + reason, GLOBAL::WARNING); }

// After a failure that would repeat at once, so that a loop does not spin.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace

// Joins the two texts before reading them as one number: port "2" and state "1" give "21", so 21.
// The result -1 stands for a refusal.
int gpiEventCode(const std::string& port, const std::string& state) {
    // Without this test, port "3" with an empty state would pass as code 3.
    if (port.empty() || state.empty()) {
        return -1;
    }
    long long code = 0;
    if (!readNumber(port + state, INT_MIN, INT_MAX, code)) {
        return -1;
    }
    return static_cast<int>(code);
}

RawTCPInput::RawTCPInput(int port, std::string listenAddress)
    : configuredPort(port), listenAddress(std::move(listenAddress)) {}

// The threads run lambdas that hold `this`, so they must be stopped before the members go.
RawTCPInput::~RawTCPInput() {
    if (serverRunning.load()) {
        stopServer();
    }
}

void RawTCPInput::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message || message->getType() != GLOBAL::CONTEXT) {
        return;
    }
    if (auto newContext = std::dynamic_pointer_cast<INTERFACES::IContext>(message)) {
        {
            std::lock_guard<std::mutex> lock(contextMutex);
            context = std::move(newContext);
        }
        // Called after the lock is released: configure takes `contextMutex` again through
        // currentContext, and a std::mutex must not be locked twice by one thread.
        configure();
    }
}

// Returns a shared pointer of its own, so the accept thread can go on using a context that update
// replaces meanwhile.
std::shared_ptr<INTERFACES::IContext> RawTCPInput::currentContext() {
    std::lock_guard<std::mutex> lock(contextMutex);
    return context;
}

// A later context leaves a running server and its client alone; it is next looked at when another
// client is welcomed.
void RawTCPInput::configure() {
    if (!currentContext()) {
        return;
    }
    GLOBAL::log("RAW INPUT: configuring", GLOBAL::DEBUG);
    if (!serverRunning.load()) {
        startServer(configuredPort);
    }
}

// A running server is restarted only for a different port; otherwise its client stays connected. A
// stopped one, also after a failed start, is tried again.
void RawTCPInput::reconnect() {
    if (serverRunning.load()) {
        changePort();
        return;
    }
    GLOBAL::log("RAW INPUT: reconnecting", GLOBAL::DEBUG);
    startServer(configuredPort);
}

void RawTCPInput::changePort() {
    // `port` is the number last asked for; the one the socket really got is in `boundPort`.
    if (port.load() == configuredPort) {
        return;
    }
    GLOBAL::log("RAW INPUT: changing port", GLOBAL::DEBUG);
    stopServer();
    startServer(configuredPort);
}

void RawTCPInput::startServer(int newPort) {
    port.store(newPort);
    if (serverRunning.load()) {
        return;
    }
    // Must come before the cast to 16 bits, which would turn 65537 into port 1.
    if (newPort < 0 || newPort > 65535) {
        GLOBAL::log("RAW: Can not bind socket: no such port " + std::to_string(newPort), GLOBAL::ERROR);
        return;
    }
    std::uint16_t bound = 0;
    std::string error;
    const int fd = GLOBAL::openListeningSocket(listenAddress, static_cast<std::uint16_t>(newPort), 1, bound, error);
    if (fd < 0) {
        GLOBAL::log("RAW: Can not bind socket: port " + std::to_string(newPort) + ": " + error, GLOBAL::ERROR);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    // From here on each failing exit closes what was opened so far; the members take the
    // descriptors over only when everything has succeeded.
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        logEpollCreateError();
        ::close(fd);
        return;
    }
    const int wakeEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeEvent;
    if (wakeEvent < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, wakeEvent, &event) != 0) {
        GLOBAL::log("RAW: Can not listen to socket: no wake-up event", GLOBAL::ERROR);
        if (wakeEvent >= 0) ::close(wakeEvent);
        ::close(epoll);
        ::close(fd);
        return;
    }
    // Set before the threads start, because the loops read these descriptors without a lock.
    listenFd = fd;
    epollFd = epoll;
    wakeFd = wakeEvent;
    boundPort.store(bound);
    // A line left unfinished when the server last stopped must not become the start of a new
    // client's first line.
    line.clear();
    discardingLine = false;
    serverRunning.store(true);
    acceptThread.start([this] { acceptLoop(); });
    readThread.start([this] { readLoop(); });
}

// Adds one to the event's counter, which keeps the descriptor readable until someone reads it; a
// wake-up sent before a loop begins to wait is therefore not lost.
void RawTCPInput::wake() {
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
}

void RawTCPInput::stopServer() {
    serverRunning.store(false);
    clientPresent.store(false);
    // The read thread takes the wake-up event in: it goes first, so the wake-up that
    // follows is left for the accept thread.
    readThread.stop([this] { wake(); });
    acceptThread.stop([this] { wake(); });
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        if (clientFd >= 0) ::close(clientFd);
        clientFd = -1;
    }
    // Closed after both threads were stopped: the system may give a closed number to another file,
    // which a loop still at work would then use.
    for (int* fd : {&epollFd, &listenFd, &wakeFd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    boundPort.store(0);
}

void RawTCPInput::acceptLoop() {
    while (acceptThread.isRunning()) {
        // This loop polls the wake-up event but does not read it, which leaves it for the read
        // thread. Woken by it while still running, the loop finds no connection to accept and
        // polls again.
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, kWaitMs) <= 0 || !acceptThread.isRunning()) {
            continue;
        }
        // Takes every waiting connection until accept4 reports EAGAIN; that needs the listening
        // socket to be non-blocking, or the thread would hang here out of reach of the wake-up.
        while (acceptThread.isRunning()) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Other errors, such as running out of descriptors, can leave the connection
                // waiting, so poll would return at once; the pause limits this to about ten tries
                // a second.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    pause();
                }
                break;
            }
            // Built before `clientMutex` is taken, so that lock and `contextMutex` are not held
            // together.
            const std::string welcome = tcpWelcomeText(currentContext());
            {
                std::lock_guard<std::mutex> lock(clientMutex);
                if (clientFd >= 0) {
                    ::close(fd);  // one client at a time
                    continue;
                }
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.fd = fd;
                // The read thread may see this client before `clientFd` is set. If the client has
                // already hung up, dropClient waits for the lock held here and so finds the
                // descriptor to close.
                if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
                    ::close(fd);
                    continue;
                }
                clientFd = fd;
                clientPresent.store(true);
                if (!welcome.empty()) {
                    // MSG_NOSIGNAL keeps a client that is already gone from raising SIGPIPE, and
                    // MSG_DONTWAIT keeps a slow one from blocking while the lock is held.
                    [[maybe_unused]] ssize_t n = ::send(fd, welcome.data(), welcome.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            GLOBAL::log("RAW: socket incomming connection", GLOBAL::INFO);
        }
    }
}

// Closes and clears under one lock; otherwise the accept thread could store a new client in
// between, and the -1 would wipe it out.
void RawTCPInput::dropClient() {
    std::lock_guard<std::mutex> lock(clientMutex);
    if (clientFd >= 0) {
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, clientFd, nullptr);
        ::close(clientFd);
    }
    clientFd = -1;
    clientPresent.store(false);
}

void RawTCPInput::readLoop() {
    // Two places are enough: the set holds the wake-up event and at most one client.
    epoll_event events[2];
    // A read may end in the middle of a line, and `line` carries the part over. Bytes beyond 512
    // are reported again by the next wait, as the set is level-triggered.
    char buffer[512];
    std::vector<std::shared_ptr<GLOBAL::Object>> messages;
    while (readThread.isRunning()) {
        const int n = ::epoll_wait(epollFd, events, 2, kWaitMs);
        if (n < 0) {
            if (errno != EINTR) {
                logEpollWaitError();
                pause();
            }
            continue;
        }
        for (int i = 0; i < n && readThread.isRunning(); ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd) {
                std::uint64_t count = 0;
                // Reading sets the counter back to zero; left unread, the event would end every
                // following wait at once.
                [[maybe_unused]] ssize_t ignored = ::read(wakeFd, &count, sizeof count);
                continue;
            }
            // Only this thread ends a client, so the descriptor stays valid while it reads.
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            // Zero means the client closed its side.
            if (got <= 0) {
                if (got < 0) {
                    logReadError();  // would be reported at every wait: the client goes
                }
                dropClient();
                // What the client left unfinished is no line of the next one.
                line.clear();
                discardingLine = false;
                continue;
            }
            for (ssize_t k = 0; k < got; ++k) {
                const char c = buffer[k];
                // Either character ends a line, so CR LF ends two, the second of them empty and
                // dropped by parseInputLine.
                if (c == '\r' || c == '\n') {
                    if (!discardingLine) {
                        if (auto message = parseInputLine(line)) messages.push_back(std::move(message));
                    }
                    line.clear();
                    discardingLine = false;
                } else if (!discardingLine) {
                    line += c;
                    // Tested after the character is added: a line of exactly kMaxLineBytes passes,
                    // one more refuses it. The rest is skipped up to the next line end, so it is
                    // logged once and its tail is not parsed as a line.
                    if (line.size() > kMaxLineBytes) {
                        refuse("longer than " + std::to_string(kMaxLineBytes) + " characters");
                        line.clear();
                        discardingLine = true;
                    }
                }
            }
        }
        // Sent in the order the lines came and without holding `clientMutex`. Lines completed
        // before the client left are still sent.
        for (const auto& message : messages) {
            send(message, 0, true);
        }
        messages.clear();
    }
}

std::shared_ptr<GLOBAL::ResponseInputEPC> RawTCPInput::makeInputRecord() {
    auto record = std::make_shared<GLOBAL::ResponseInputEPC>();
    record->setTimeFormat(GLOBAL::TIME_FORMAT_ISO);
    return record;
}

std::shared_ptr<GLOBAL::Object> RawTCPInput::parseInputLine(const std::string& text) const {
    if (text.empty()) {
        return nullptr;  // the second half of a CR LF pair
    }
    const auto fields = GLOBAL::splitString(text, ",");
    // The parsers index as far as fields[7] without checking the size, so the count is settled
    // here.
    if (fields.size() != kFieldCount) {
        refuse(std::to_string(fields.size()) + " fields instead of " + std::to_string(kFieldCount));
        return nullptr;
    }
    // The dashes may stand anywhere in the first field; what precedes them is cut off, so
    // "ab-----Start" is handled as "-----Start".
    const std::size_t keyword = fields[0].find("-----");
    if (keyword == std::string::npos) {
        return parseTagLine(fields);
    }
    return parseControlLine(fields, keyword);
}

std::shared_ptr<GLOBAL::Object> RawTCPInput::parseTagLine(const std::vector<std::string>& fields) const {
    if (fields[0].size() < kMinEpcLength) {
        refuse("EPC shorter than " + std::to_string(kMinEpcLength) + " characters");
        return nullptr;
    }
    long long timestamp = 0;
    // The lower bound of 0 keeps a negative time from becoming a huge unsigned one in the cast
    // below.
    if (!readNumber(fields[1], 0, LLONG_MAX, timestamp)) {
        refuse("field 2 is no time");
        return nullptr;
    }
    // Fields 3 to 8: antenna, power, aux 1, phase, aux 2, RSSI in hundredths of dBm.
    int values[6] = {};
    for (std::size_t i = 0; i < 6; ++i) {
        long long value = 0;
        // Messages count fields from 1: i = 5 reads fields[7] and is reported as field 8.
        if (!readNumber(fields[i + 2], INT_MIN, INT_MAX, value)) {
            refuse("field " + std::to_string(i + 3) + " is no number");
            return nullptr;
        }
        values[i] = static_cast<int>(value);
    }
    // Made once all fields have been read, so a refused line leaves no half-filled record.
    auto record = makeInputRecord();
    record->setText(fields[0]);
    record->setEpc(fields[0]);
    record->setTimestamp(static_cast<std::uint64_t>(timestamp));
    record->setAntenna(values[0]);
    record->setTxPower(values[1]);
    record->setAuxValue1(values[2]);
    record->setPhase(values[3]);
    record->setAuxValue2(values[4]);
    record->setPeakRssi(values[5] / 100);  // toward zero: -6599 is -65
    return record;
}

std::shared_ptr<GLOBAL::Object> RawTCPInput::parseControlLine(const std::vector<std::string>& fields,
                                                              std::size_t keywordStart) const {
    const std::string keyword = fields[0].substr(keywordStart);
    long long timestamp = 0;
    // Checked for all control lines, so a Start line with a bad time is refused although its
    // command carries none.
    if (!readNumber(fields[1], 0, LLONG_MAX, timestamp)) {
        refuse("field 2 is no time");
        return nullptr;
    }
    const auto time = static_cast<std::uint64_t>(timestamp);
    // The words are searched for with case respected, and the first match in the order GPI, Start,
    // Stop decides: "-----StartStop" starts reading.
    if (keyword.find("GPI") != std::string::npos) {
        const int code = gpiEventCode(fields[2], fields[3]);
        if (code == -1) {
            refuse("GPI line without a port and a state");
            return nullptr;
        }
        return std::make_shared<GLOBAL::CommandGPISim>(code, time);
    }
    if (keyword.find("Start") != std::string::npos) {
        return std::make_shared<GLOBAL::CommandStartReadingSim>();
    }
    if (keyword.find("Stop") != std::string::npos) {
        return std::make_shared<GLOBAL::CommandStopReadingSim>(time);
    }
    refuse("control line without GPI, Start or Stop");
    return nullptr;
}

}  // namespace CIM_Subsystem
