/*
 * Bridges a pseudo-terminal to a file: whatever is written on the linked terminal side is read
 * from the master side and appended to the record. open must succeed before record, which then
 * runs in its caller's thread until the stop flag is set or a write fails. The destructor undoes
 * what open set up.
 */
#include "sim/FakeSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace SIM {

FakeSerialPort::~FakeSerialPort() {
    std::error_code ignored;
    if (!linkPath.empty()) std::filesystem::remove(linkPath, ignored);
    for (int* descriptor : {&terminal, &master}) {
        if (*descriptor >= 0) ::close(*descriptor);
        *descriptor = -1;
    }
}

bool FakeSerialPort::open(const std::string& path, std::string& error) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    // The terminal side can be opened only after grantpt and unlockpt have succeeded, so the order
    // of these calls matters.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    terminalPath = name;
    terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        error = terminalPath + ": " + std::strerror(errno);
        return false;
    }
    std::error_code failure;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), failure);
    // Its result is overwritten by the next call, so only the creation of the link decides; a path
    // that could not be cleared makes that fail.
    std::filesystem::remove(path, failure);
    std::filesystem::create_symlink(terminalPath, path, failure);
    if (failure) {
        error = "cannot link " + path + ": " + failure.message();
        return false;
    }
    // Set only once the link exists, so the destructor never removes a path this object did not
    // link.
    linkPath = path;
    return true;
}

bool FakeSerialPort::record(const std::string& recordPath, const std::atomic<bool>& stop, std::string& error) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(recordPath).parent_path(), ignored);
    const int out = ::open(recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
        error = recordPath + ": " + std::strerror(errno);
        return false;
    }
    bool written = true;
    char buffer[4096];
    while (written && !stop.load()) {
        pollfd watched{master, POLLIN, 0};
        if (::poll(&watched, 1, 100) <= 0) continue;  // a signal or the time to look at `stop`
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        for (ssize_t done = 0; got > 0 && done < got;) {
            // A write may take fewer bytes than offered: if 6 of 10 are taken, the next round
            // offers the remaining 4.
            const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error = recordPath + ": " + std::strerror(errno);
                written = false;
                break;
            }
            done += put;
        }
    }
    ::close(out);
    return written;
}

}  // namespace SIM
