#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "core/Constants.h"
#include "core/Dispatcher.h"
#include "core/ObjectQueue.h"
#include "core/TextCommand.h"
#include "core/Thread.h"
#include "outputs/CommandRefusals.h"

namespace GLOBAL {
class ContextCapabilities;
class ResponseComboEPC;
}  // namespace GLOBAL

namespace INTERFACES {
class IContext;
}

namespace CIM_Subsystem {

// The reader's serial port. The text of each tag record, marker line and keep-alive that
// reaches the output is written to the port byte for byte. What arrives on the port is read
// line by line: in combo mode every line is a combo code and becomes a
// GLOBAL::ResponseComboEPC; otherwise lines that start with '<' or '*' are text commands
// and become GLOBAL::CommandString. Both are posted to every observer (the output hub).
//
// The port is open while the system settings enable it, at the baud rate they select
// (8 data bits, no parity, one stop bit, no flow control, modem lines ignored, a received
// CR delivered as LF). The device is the default one, or the USB one when the reader is
// model 2001052. A context that changes the device or the baud rate reopens the port.
//
// The device may fail: one that cannot be opened or set up is logged and the port stays
// closed; one that goes away while open (a USB adapter unplugged) is logged and closed by
// the read thread. Either way the next context tries again.
//
// Threads: update (and so configure, openPort, closePort) runs on the thread that delivers
// bus messages, serialised by `configureMutex`; "SReadThread" reads the port and posts what
// it assembles; "SSendThread" writes queued records to the port. The device is opened
// non-blocking: a port without carrier cannot hang the open, and a write that finds the
// port's buffer full waits in short steps, so a stop is never held up by a stalled port.
//
// Locks: configureMutex is taken first, around the handling of a context; the others are
// never nested:
//   stateMutex  guards `context` and `capabilities` (held only to copy the pointers);
//   deviceMutex guards `deviceFd` while the port is open: the send thread holds it for
//               each record it writes, the read thread to close a device that went away.
// `epollFd` and `wakeFd` are written only by openPort and closePort while the two threads
// are not running; `portOpen` and the running flags are atomics. The read thread alone
// touches its line buffer; the device path, the baud values and `openedPath` belong to
// the delivering thread.
class SerialOutput : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    static constexpr unsigned kQueueCapacity = 2500;
    // Tag records are admitted only while fewer wait, so marker lines and keep-alives
    // still pass when tag records are being dropped.
    static constexpr unsigned kTagAdmissionLimit = 2000;
    // A command line longer than this is dropped whole (logged once per opening of the port).
    static constexpr std::size_t kMaxCommandLineBytes = GLOBAL::TextCommandLines::kMaxLineBytes;
    // A combo line longer than this is discarded whole (the longest length filter is 164).
    static constexpr std::size_t kMaxComboLineBytes = 256;
    static constexpr int kUsbModelNumber = 2001052;

    // The two device paths, under the build's root prefix unless a test gives its own.
    explicit SerialOutput(std::string defaultDevice = GLOBAL::SERIAL_DEVICE_PATH,
                          std::string usbDevice = GLOBAL::SERIAL_USB_DEVICE_PATH);
    ~SerialOutput() override;

    // Kind 0: the context becomes current, the device is chosen by the reader model, then
    // configure. Kind 2: the capabilities are kept (they choose the device at the next
    // context). Kind 8: queued while fewer than kTagAdmissionLimit wait, else dropped with
    // "SO QUEUE: skipping EPCs". Kinds 13 and 15: queued (the queue drops silently when
    // full). Everything else is ignored.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    void configure();
    void reconnect();
    // Reopens the open port when the baud rate or the device changed.
    void changeBaudrate();
    // Opens `device` at the speed of baud index `index` and starts both threads; a device
    // that cannot be opened or set up is logged and the port stays closed.
    void openPort(const std::string& device, int index);
    // Stops both threads and closes the device.
    void closePort();

    // Baud index of the system settings to the termios speed: 0 9600, 1 19200, 2 38400,
    // 3 57600, anything else 115200.
    static speed_t baudrateCode(int index);
    // The device for a reader model.
    std::string selectDevice(int modelNumber) const;
    // Discards received bytes not read yet.
    void flushInput();

    int getBaudrateIndex() const { return baudIndex; }
    speed_t getBaudrateCode() const { return baudCode; }
    // True while the device is open (cleared when it cannot be opened or went away).
    bool isPortOpen() const { return portOpen.load(); }
    // The device the port was last opened with.
    std::string getOpenedPath() const { return openedPath; }
    unsigned getQueuedCount() const { return queue.size(); }

    // What a received line becomes; empty when it means nothing. Run by the read thread.
    std::shared_ptr<GLOBAL::Object> makeCommand(const std::string& line);
    std::shared_ptr<GLOBAL::ResponseComboEPC> makeComboRecord(const std::string& line);

private:
    void readLoop();
    void sendLoop();
    void wake();
    void takeByte(char c);
    void writeRecord(const std::string& text);
    // The device went away (hang-up, error, end of file): closed until the next context.
    void deviceLost();
    std::shared_ptr<INTERFACES::IContext> currentContext() const;
    bool comboMode() const;

    const std::string defaultDevice;
    const std::string usbDevice;

    std::mutex configureMutex;

    mutable std::mutex stateMutex;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;

    std::mutex deviceMutex;
    int deviceFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    struct termios lineSettings {};

    std::string devicePath;
    std::string openedPath;
    speed_t baudCode = 0;
    int baudIndex = 0;
    std::atomic<bool> portOpen{false};

    // Read thread only: the combo line being received, and the command lines.
    std::string line;
    GLOBAL::TextCommandLines commandLines;
    bool discardingComboLine = false;
    // The command lines the hub's full line of commands refused.
    CommandRefusals refusals{"SO"};

    GLOBAL::ObjectQueue queue{kQueueCapacity};
    GLOBAL::WorkerThread readThread{"SReadThread"};
    GLOBAL::WorkerThread sendThread{"SSendThread"};
};

}  // namespace CIM_Subsystem
