#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <ctime>
#include <string>

namespace GLOBAL {

// Whether a system log listens at the socket syslog(3) sends to. syslog(3) drops a line
// without a word when none does (a development machine or a container without a system
// log daemon); the system-log sink asks this before each line to know whether the line
// was heard.
//
// A socket file found once is judged once: while the same file lies at the path (device,
// inode and change time) the verdict stands, so a line costs a stat(2) and not a connection.
// A system log that starts, or restarts, binds a new file and is looked at afresh; one
// that goes away unlinks its file. Only a daemon that dies leaving its socket file behind
// goes unnoticed, and its lines are lost as syslog(3) loses them. Not thread-safe: the
// sink's caller guards it.
class SystemLogProbe {
public:
    static constexpr const char* kSystemLogPath = "/dev/log";

    explicit SystemLogProbe(std::string path = kSystemLogPath);

    bool listens();

    // The socket address of `path`; false when it is too long for one.
    static bool addressOf(const std::string& path, sockaddr_un& address);

private:
    // Connects as syslog(3) does, a datagram socket first and a stream socket for a system
    // log that takes only those; nothing is sent.
    bool connects() const;

    std::string path;
    bool judged = false;
    bool listening = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
};

}  // namespace GLOBAL
