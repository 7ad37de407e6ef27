/*
 * Moves data both ways over a serial port: queued responses go out as text, and received bytes are
 * assembled into lines that become combo records or text commands. A context message drives the
 * port's life: update stores it, picks the device path, and configure then opens, reopens or
 * closes the port. openPort starts one thread for each direction, and closePort stops both before
 * it closes the descriptors they use. When the device disappears, the read thread closes it but
 * both threads keep running idle until the next configure or the destructor stops them.
 */
#include "outputs/SerialOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <thread>

#include "core/CommandString.h"
#include "core/Logger.h"
#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/IComboSettings.h"
#include "settings/ISystemSettings.h"

namespace CIM_Subsystem {

namespace {

// Upper bound on one epoll wait, so the read loop looks at its running flag at least this often
// even if no wake-up arrives.
constexpr int kWaitMs = 2000;
// How long a write waits at a time for room in the port's buffer before it looks again
// whether it should give up.
constexpr int kWriteWaitMs = 100;

std::uint64_t nowMicroseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// "2 ABC123": antenna 2 and the code ABC123; without an antenna in front, antenna 0 and the
// whole line.
void parseComboLine(GLOBAL::ResponseComboEPC& record, std::string line) {
    // Taken before the parsing, in microseconds of the system clock since its epoch, so the stamp
    // lies as close as possible to the end of the line.
    const std::uint64_t now = nowMicroseconds();
    std::string cleaned;
    cleaned.reserve(line.size());
    for (char c : line) {
        if (c != '\r') cleaned += c;
    }
    // For "2 ABC123" the blank is at index 1, so `before` is "2" and the code starts at index 2. A
    // line that begins with a blank gives an empty `before` and is kept whole, blank included.
    const std::size_t blank = cleaned.find(' ');
    const std::string before = blank == std::string::npos ? std::string() : cleaned.substr(0, blank);
    if (!before.empty()) {
        // As a stream reads a number: leading digits with a sign, 0 when there are none.
        int antenna = 0;
        // "A1 X" has no leading digits, so it gives antenna 0 and still the code "X": the part
        // before the first blank is cut off whether or not it is a number.
        std::istringstream in(before);
        in >> antenna;
        record.setAntenna(antenna);
        const std::string code = cleaned.substr(blank + 1);
        record.setText(code);
        record.setEpc(code);
    } else {
        record.setText(cleaned);
        record.setEpc(cleaned);
    }
    record.setTimestamp(now);
}

}  // namespace

SerialOutput::SerialOutput(std::string defaultDevice, std::string usbDevice)
    : defaultDevice(std::move(defaultDevice)), usbDevice(std::move(usbDevice)) {}

SerialOutput::~SerialOutput() {
    // Waits for a context that is still being handled, then stops the threads while the members
    // they use still exist.
    std::lock_guard<std::mutex> lock(configureMutex);
    closePort();
}

void SerialOutput::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
            if (auto newContext = std::dynamic_pointer_cast<INTERFACES::IContext>(message)) {
                // Held over the whole change of device and port, so two contexts cannot interleave
                // their closing and opening.
                std::lock_guard<std::mutex> configuring(configureMutex);
                std::shared_ptr<GLOBAL::ContextCapabilities> known;
                {
                    // Released before configure runs, because configure takes stateMutex again
                    // through currentContext and the mutex is not recursive.
                    std::lock_guard<std::mutex> lock(stateMutex);
                    context = std::move(newContext);
                    known = capabilities;
                }
                // Without capabilities the default device is used. Capabilities that arrive later
                // do not reopen the port by themselves; they count from the next context on.
                devicePath = known ? selectDevice(known->getModelNumber()) : defaultDevice;
                configure();
            }
            break;
        case GLOBAL::CAPABILITIES:
            if (auto received = std::dynamic_pointer_cast<GLOBAL::ContextCapabilities>(message)) {
                std::lock_guard<std::mutex> lock(stateMutex);
                capabilities = std::move(received);
            }
            break;
        case GLOBAL::RESPONSE_EPC:
            // With 2000 messages waiting, tag records are dropped while the remaining 500 places
            // of the 2500 stay free for the kinds below.
            if (queue.size() >= kTagAdmissionLimit) {
                GLOBAL::log("SO QUEUE: skipping EPCs", GLOBAL::DEBUG);
            } else {
                queue.push(message);
            }
            break;
        case GLOBAL::RESPONSE_LOGGER:
        case GLOBAL::RESPONSE_KEEPALIVE:
            queue.push(message);
            break;
        default:
            break;
    }
}

std::string SerialOutput::selectDevice(int modelNumber) const {
    return modelNumber == kUsbModelNumber ? usbDevice : defaultDevice;
}

speed_t SerialOutput::baudrateCode(int index) {
    switch (index) {
        case 0:
            return B9600;
        case 1:
            return B19200;
        case 2:
            return B38400;
        case 3:
            return B57600;
        default:
            return B115200;
    }
}

std::shared_ptr<INTERFACES::IContext> SerialOutput::currentContext() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    // The copy shares ownership, so a caller can go on using this context even when update
    // replaces it meanwhile.
    return context;
}

void SerialOutput::configure() {
    const auto current = currentContext();
    if (!current) {
        return;
    }
    const auto system = current->getSystemSettings();
    if (system && system->getEnabledSerialPort()) {
        reconnect();
    } else {
        // Also stops the threads of a port whose device went away.
        closePort();
    }
}

void SerialOutput::reconnect() {
    // An open port is reopened only for a real change, so a context that leaves device and baud
    // index alone does not interrupt traffic. After a lost device the flag is false, and the path
    // below cleans up and opens anew.
    if (portOpen.load()) {
        changeBaudrate();
        return;
    }
    const auto current = currentContext();
    const auto system = current ? current->getSystemSettings() : nullptr;
    if (!system) {
        return;
    }
    // A port that could not be opened, or whose device went away, is tried afresh.
    closePort();
    openPort(devicePath, system->getSerialBaudrate());
}

void SerialOutput::changeBaudrate() {
    const auto current = currentContext();
    const auto system = current ? current->getSystemSettings() : nullptr;
    if (!system) {
        return;
    }
    const int index = system->getSerialBaudrate();
    // Compares the index, not the speed: going from index 4 to 5 reopens the port although both
    // mean 115200.
    if (index == baudIndex && devicePath == openedPath) {
        return;
    }
    closePort();
    openPort(devicePath, index);
}

void SerialOutput::openPort(const std::string& device, int index) {
    closePort();
    // Recorded before the open is tried, so after a failure these values describe the attempt;
    // portOpen tells whether it succeeded.
    baudCode = baudrateCode(index);
    baudIndex = index;
    openedPath = device;

    // O_NOCTTY keeps the port from becoming the controlling terminal of the process, and O_CLOEXEC
    // keeps the descriptor out of programs it executes.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        GLOBAL::log("SO: Can not open serial port " + device + ": " + std::strerror(errno), GLOBAL::ERROR);
        return;
    }
    // 8N1 without flow control, modem lines ignored; raw input except that a CR arrives
    // as LF; bytes leave unchanged.
    lineSettings = {};
    ::cfsetospeed(&lineSettings, baudCode);
    ::cfsetispeed(&lineSettings, baudCode);
    lineSettings.c_iflag = IGNPAR | ICRNL;
    // CSIZE is a mask of several bits, so it has to be cleared before CS8 is set.
    lineSettings.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    lineSettings.c_cflag |= CS8 | CREAD | CLOCAL;
    lineSettings.c_lflag = 0;
    lineSettings.c_oflag = 0;
    lineSettings.c_cc[VTIME] = 1;
    lineSettings.c_cc[VMIN] = 2;
    if (::tcsetattr(fd, TCSANOW, &lineSettings) != 0) {
        GLOBAL::log("SO: Can not set up serial port " + device + ": " + std::strerror(errno), GLOBAL::ERROR);
        ::close(fd);
        return;
    }
    // Gives epoll a second descriptor to watch, through which wake can end a wait at once instead
    // of after up to two seconds.
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    bool watching = epollFd >= 0 && wakeFd >= 0;
    for (const int watched : {fd, wakeFd}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = watched;
        // Once one step has failed, `watching` stays false and the remaining descriptors are not
        // added. Hang-ups and errors are reported by epoll without being asked for.
        watching = watching && ::epoll_ctl(epollFd, EPOLL_CTL_ADD, watched, &event) == 0;
    }
    if (!watching) {
        GLOBAL::log("SO: Can not watch serial port " + device + ": " + std::strerror(errno), GLOBAL::ERROR);
        // The device is not yet in `deviceFd` here, so a later closePort would not find it; it is
        // closed through the local descriptor below.
        for (int* descriptor : {&epollFd, &wakeFd}) {
            if (*descriptor >= 0) ::close(*descriptor);
            *descriptor = -1;
        }
        ::close(fd);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        deviceFd = fd;
    }
    // Records queued while the port was closed belong to an earlier configuration.
    queue.clear();
    // The read thread's state can be reset from here without a lock because the thread has not
    // been started yet.
    line.clear();
    commandLines.reset();
    discardingComboLine = false;
    // Set before the threads start: a read thread that loses the device at once clears the flag,
    // and a later store here would overwrite that.
    portOpen.store(true);
    readThread.start([this] { readLoop(); });
    sendThread.start([this] { sendLoop(); });
}

void SerialOutput::wake() {
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        // A failed write is ignored; the timeout of the epoll wait still lets the read loop notice
        // the stop.
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
}

void SerialOutput::closePort() {
    // Cleared first, so a sender waiting for room in the port's buffer gives up after its current
    // wait of at most 100 ms and lets go of deviceMutex.
    portOpen.store(false);
    // Both threads must have ended before the descriptors are closed below, or they could use a
    // closed number that has been given out again. Repeated calls do no harm, as closed
    // descriptors are set to -1.
    readThread.stop([this] { wake(); });
    sendThread.stop([this] { queue.push(nullptr); });
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        if (deviceFd >= 0) ::close(deviceFd);
        deviceFd = -1;
    }
    for (int* descriptor : {&epollFd, &wakeFd}) {
        if (*descriptor >= 0) ::close(*descriptor);
        *descriptor = -1;
    }
}

void SerialOutput::flushInput() {
    std::lock_guard<std::mutex> lock(deviceMutex);
    // Drops what the terminal driver holds. Bytes already read into a partly assembled line stay
    // there.
    if (deviceFd >= 0) ::tcflush(deviceFd, TCIFLUSH);
}

void SerialOutput::deviceLost() {
    GLOBAL::log("SO: serial port " + openedPath + " lost, closed until the next configuration", GLOBAL::ERROR);
    // Cleared before the lock is taken: the send thread may hold deviceMutex while it waits for
    // room, and this flag makes it stop waiting.
    portOpen.store(false);
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (deviceFd >= 0) {
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, deviceFd, nullptr);
        ::close(deviceFd);
        deviceFd = -1;
    }
}

void SerialOutput::readLoop() {
    // Only this thread closes the device while the thread runs, so its descriptor can be
    // read here without the lock.
    int fd;
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        fd = deviceFd;
    }
    epoll_event events[2];
    char buffer[256];
    while (readThread.isRunning()) {
        const int n = ::epoll_wait(epollFd, events, 2, kWaitMs);
        if (n < 0) {
            if (errno != EINTR) {
                // A broken epoll instance would fail at once again.
                std::this_thread::sleep_for(std::chrono::milliseconds(kWriteWaitMs));
            }
            continue;
        }
        for (int i = 0; i < n && readThread.isRunning(); ++i) {
            if (events[i].data.fd == wakeFd) {
                std::uint64_t count = 0;
                // Reading resets the event counter to zero. The watch is level-triggered, so an
                // unread counter would end every following wait at once.
                [[maybe_unused]] ssize_t ignored = ::read(wakeFd, &count, sizeof count);
                continue;
            }
            if (fd < 0) {
                continue;
            }
            // Takes at most 256 bytes; if more are pending, the next wait reports the port again.
            // On a hang-up with data left, that data is therefore still handled before the device
            // is given up.
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                for (ssize_t k = 0; k < got; ++k) takeByte(buffer[k]);
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // End of file or an error: the device hung up or went away, and epoll would
                // report it again at every wait.
                deviceLost();
                fd = -1;
            } else if (events[i].events & (EPOLLHUP | EPOLLERR)) {
                deviceLost();
                fd = -1;
            }
        }
    }
}

bool SerialOutput::comboMode() const {
    const auto current = currentContext();
    const auto combo = current ? current->getComboSettings() : nullptr;
    // Asked again for every received byte, so a new context can switch the mode without the port
    // being reopened.
    return combo && combo->getComboMode() != 0;
}

void SerialOutput::takeByte(char c) {
    // CR LF ends a line twice. The second end finds an empty line, for which makeComboRecord
    // returns no record.
    const bool ends = c == '\r' || c == '\n';
    if (comboMode()) {
        if (ends) {
            if (!discardingComboLine) {
                if (auto record = makeComboRecord(line)) send(record, 0, true);
            }
            line.clear();
            discardingComboLine = false;
        } else if (!discardingComboLine) {
            line += c;
            // A line of 256 bytes is still accepted; byte 257 empties the buffer, and the rest is
            // skipped up to the next line end, so the tail is not taken for a code of its own.
            if (line.size() > kMaxComboLineBytes) {
                GLOBAL::log("SO: combo line longer than " + std::to_string(kMaxComboLineBytes) + " bytes discarded",
                            GLOBAL::WARNING);
                line.clear();
                discardingComboLine = true;
            }
        }
        return;
    }
    std::string text;
    if (commandLines.take(c, text)) {
        if (auto command = makeCommand(text)) refusals.hand(*this, command);
    }
    if (commandLines.takeOverlongNotice()) {
        GLOBAL::log("SO: a line of more than " + std::to_string(kMaxCommandLineBytes) +
                        " bytes dropped (said once until the port is opened again)",
                    GLOBAL::WARNING);
    }
}

std::shared_ptr<GLOBAL::Object> SerialOutput::makeCommand(const std::string& text) {
    // The test for an empty text comes before the look at its first character. Other lines yield
    // null and are dropped by takeByte.
    if (!currentContext() || text.empty() || (text[0] != '*' && text[0] != '<')) {
        return nullptr;
    }
    return std::make_shared<GLOBAL::CommandString>(std::string(text));
}

std::shared_ptr<GLOBAL::ResponseComboEPC> SerialOutput::makeComboRecord(const std::string& text) {
    const auto current = currentContext();
    if (!current || text.empty()) {
        return nullptr;
    }
    const auto combo = current->getComboSettings();
    const int lengthFilter = combo ? combo->getComboLengthFilter() : 0;
    // Counts the whole line, antenna and blank included: with a filter of 8, "2 ABC123" passes and
    // "ABC123" is dropped. A filter of 0, or missing combo settings, lets every length through.
    if (lengthFilter != 0 && text.size() != static_cast<std::size_t>(lengthFilter)) {
        return nullptr;
    }
    auto record = std::make_shared<GLOBAL::ResponseComboEPC>();
    record->setTimeFormat(GLOBAL::TIME_FORMAT_ISO);
    // Here "2 ABC123" stays whole as both text and EPC, and neither antenna nor timestamp is set;
    // parsed, it would give antenna 2 and "ABC123".
    if (combo && combo->getComboGothrough()) {
        record->setText(text);
        record->setEpc(text);
    } else {
        parseComboLine(*record, text);
    }
    return record;
}

void SerialOutput::sendLoop() {
    while (sendThread.isRunning()) {
        const auto message = queue.pop();
        if (!message) {
            // Returns to the loop condition, which decides whether the thread ends.
            continue;  // the stop token
        }
        // The text is built before writeRecord takes deviceMutex. After the device is lost this
        // loop goes on emptying the queue, and writeRecord then writes nothing.
        if (const GLOBAL::Response* record = message->asResponse()) {
            writeRecord(record->toString());
        }
    }
}

void SerialOutput::writeRecord(const std::string& text) {
    // Held for the whole record, waits included, so the descriptor cannot be closed or replaced
    // between two parts of it.
    std::lock_guard<std::mutex> lock(deviceMutex);
    std::size_t written = 0;
    while (deviceFd >= 0 && written < text.size()) {
        const ssize_t n = ::write(deviceFd, text.data() + written, text.size() - written);
        if (n > 0) {
            // The port may accept only part: if 16 of 40 bytes were taken, the next write starts
            // at offset 16 with 24 left.
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A full buffer is retried only while the thread should run and the port counts as open.
        // The result of the poll is not needed, since the next write shows whether there is room.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && sendThread.isRunning() && portOpen.load()) {
            pollfd room{deviceFd, POLLOUT, 0};
            ::poll(&room, 1, kWriteWaitMs);
            continue;
        }
        // A failed write gives up this record only; the next one is tried anew.
        return;
    }
}

}  // namespace CIM_Subsystem
