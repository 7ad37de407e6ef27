#pragma once

// The stand-in for the reader's serial port (/dev/ttyS1) on a development machine: the
// program tavelin-serial-sim opens a pseudo-terminal and links its terminal side at the
// port's path under the root prefix, where the program opens it as it opens the port on the
// reader; every byte the program writes on it is appended to a record file, as a device at
// the cable's other end would receive it. The stand-in keeps the terminal side open itself,
// so the program may close and open the port again (a new configuration does) without the
// line hanging up.

#include <atomic>
#include <string>

namespace SIM {

class FakeSerialPort {
public:
    FakeSerialPort() = default;
    // Closes both sides and removes the link.
    ~FakeSerialPort();
    FakeSerialPort(const FakeSerialPort&) = delete;
    FakeSerialPort& operator=(const FakeSerialPort&) = delete;

    // Opens the pair and links its terminal side at `linkPath`, replacing what was there and
    // making the missing folders; false, with `error` saying why, when it cannot.
    bool open(const std::string& linkPath, std::string& error);
    // Appends what the terminal side is given to `recordPath` until `stop` is set (looked at
    // every 100 ms); false, with `error`, when the record cannot be written.
    bool record(const std::string& recordPath, const std::atomic<bool>& stop, std::string& error);

    // The terminal side, as /dev/pts/N.
    const std::string& getTerminalPath() const { return terminalPath; }

private:
    int master = -1;
    int terminal = -1;
    std::string terminalPath;
    std::string linkPath;
};

}  // namespace SIM
