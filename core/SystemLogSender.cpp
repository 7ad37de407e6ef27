/*
 * Sends log lines to the system log's socket without waiting for it, keeping a count of lines that
 * a full or vanished log did not take. send() asks the probe, connects if needed, and lets
 * catchUp() settle older debts before put() writes the new line. `rest` and `lost` hold those
 * debts between calls, and retry() tries to settle them without a new line. connect(),
 * disconnect() and put() share `fd`, where -1 means no connection.
 */
#include "core/SystemLogSender.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace GLOBAL {

// Members are initialized in declaration order, so `path` copies the parameter before `probe`
// takes it by move.
SystemLogSender::SystemLogSender(std::string socketPath) : path(socketPath), probe(std::move(socketPath)) {}

SystemLogSender::~SystemLogSender() { disconnect(); }

std::string SystemLogSender::lineFor(const std::string& tag, int level, const std::string& text) {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%h %e %T", &local);
    }
    // The mask keeps the level's low three bits, so it cannot alter the facility: LOG_USER is 8,
    // and level 3 gives "<11>".
    return "<" + std::to_string(LOG_MAKEPRI(LOG_USER, level & LOG_PRIMASK)) + ">" + stamp + " " + tag + ": " + text;
}

bool SystemLogSender::send(const std::string& tag, int level, const std::string& text) {
    if (!probe.listens()) {
        disconnect();
        return false;
    }
    if (fd < 0 && !connect()) {
        return false;
    }
    // Set before catchUp(), which may write the loss notice under this tag.
    noticeTag = tag;
    std::string line = lineFor(tag, level, text);
    if (stream) {
        line.push_back('\0');
    }
    if (!catchUp() || !put(line)) {
        lost.add(level);
    }
    // True even for a line just counted as lost: the answer says that a system log listens, not
    // that it took the line.
    return true;
}

void SystemLogSender::retry() {
    if (fd < 0 && (!probe.listens() || !connect())) {
        return;  // still gone: asked again at the next retry
    }
    catchUp();
}

bool SystemLogSender::connect() {
    sockaddr_un address{};
    if (!SystemLogProbe::addressOf(path, address)) {
        return false;
    }
    // A datagram socket first, a stream for a system log that takes only those, as syslog(3).
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            stream = type == SOCK_STREAM;
            return true;
        }
        const int error = errno;
        disconnect();
        if (error != EPROTOTYPE) {
            return false;
        }
    }
    return false;
}

void SystemLogSender::disconnect() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    // The rest of a line begun on another connection would stand headless there.
    rest.clear();
}

bool SystemLogSender::catchUp() {
    if (!rest.empty()) {
        std::string owed;
        owed.swap(rest);
        if (!put(owed)) {
            if (fd >= 0) {
                rest = std::move(owed);
            }
            return false;
        }
        if (!rest.empty()) {
            return false;
        }
    }
    if (lost.any()) {
        std::string notice = lineFor(noticeTag, lost.level(), lost.notice("system log"));
        if (stream) {
            notice.push_back('\0');
        }
        if (!put(notice)) {
            return false;
        }
        lost.told();
        // The count is settled even if a stream took only part of the notice, since `rest` carries
        // the remainder; a new line must then wait until that has gone.
        return rest.empty();
    }
    return true;
}

bool SystemLogSender::put(const std::string& line) {
    for (int attempt = 0; attempt < 2 && fd >= 0; ++attempt) {
        ssize_t n;
        do {
            n = ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n > 0 || (n == 0 && line.empty())) {
            if (static_cast<std::size_t>(n) < line.size()) {
                // A stream may take 60 bytes of a 100-byte line; the other 40 wait here and the
                // line counts as sent, not lost.
                rest.assign(line, static_cast<std::size_t>(n), std::string::npos);
            }
            return true;
        }
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            return false;  // full: the line waits for no one
        }
        // The daemon went, or restarted on a socket of its own: one more try on a new
        // connection.
        disconnect();
        if (!connect()) {
            return false;
        }
    }
    return false;
}

}  // namespace GLOBAL
