/*
 * Puts log lines on descriptor 2 without waiting where the descriptor allows it, and keeps account
 * of what did not fit. Each new line takes the same path under the mutex: find out what the
 * descriptor is now, settle what is owed, then try the line. These steps share `rest`, the
 * unwritten end of a line already begun, and `lost`, the tally of lines dropped whole. A retry
 * runs the settling step alone.
 */
#include "core/StandardErrorLog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

namespace GLOBAL {

namespace {

const char* levelName(int level) {
    static const char* const names[] = {"emergency", "alert", "critical", "error",
                                        "warning",   "notice", "info",    "debug"};
    // The mask drops facility bits and keeps the index within the eight names: LOG_DAEMON |
    // LOG_ERR is 27, which gives 3, "error".
    return names[level & LOG_PRIMASK];
}

}  // namespace

StandardErrorLog& StandardErrorLog::instance() {
    // Never destroyed: a logger thread still running while static objects are destroyed at
    // the process's end may write one more line.
    static StandardErrorLog* const log = new StandardErrorLog();
    return *log;
}

std::string StandardErrorLog::lineFor(const std::string& tag, int level, const std::string& text) {
    return tag + ": " + levelName(level) + ": " + text + "\n";
}

void StandardErrorLog::write(const std::string& tag, int level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    // Kept for a later loss notice, which may go out from retry() or say(), where no tag is
    // passed.
    noticeTag = tag;
    writeLine(level, lineFor(tag, level, text));
}

void StandardErrorLog::say(const std::string& text, int level) {
    std::lock_guard<std::mutex> lock(mutex);
    writeLine(level, text + "\n");
}

// A line counts as lost only if none of it got out: with 25 of 40 bytes taken, the other 15 go to
// `rest` and must leave before anything else is written.
void StandardErrorLog::writeLine(int level, const std::string& line) {
    const Target to = target();
    if (catchUp(to)) {
        const std::size_t written = put(to, line.data(), line.size());
        if (written > 0) {
            rest.assign(line, written, std::string::npos);
            return;
        }
    }
    lost.add(level);
}

void StandardErrorLog::retry() {
    std::lock_guard<std::mutex> lock(mutex);
    catchUp(target());
}

bool StandardErrorLog::owes() const {
    std::lock_guard<std::mutex> lock(mutex);
    // `blocked` is required as well, so lines lost to a closed descriptor do not by themselves
    // call for retries.
    return blocked && (!rest.empty() || lost.any());
}

StandardErrorLog::Target StandardErrorLog::target() {
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0) {
        // Makes the next successful fstat classify the descriptor afresh, even if device and inode
        // match the old ones.
        known = false;
        return {-1, Kind::None};
    }
    if (!known || status.st_dev != device || status.st_ino != inode) {
        known = true;
        device = status.st_dev;
        inode = status.st_ino;
        // The rest of a line begun on another standard error would stand headless here.
        rest.clear();
        if (own >= 0) {
            ::close(own);
            own = -1;
        }
        if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
            kind = Kind::File;
        } else if (S_ISSOCK(status.st_mode)) {
            kind = Kind::Socket;
        } else {
            own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            kind = own >= 0 ? Kind::Own : Kind::Polled;
        }
    }
    return {kind == Kind::Own ? own : STDERR_FILENO, kind};
}

bool StandardErrorLog::catchUp(const Target& to) {
    if (!rest.empty()) {
        const std::size_t written = put(to, rest.data(), rest.size());
        rest.erase(0, written);
        if (!rest.empty()) {
            return false;
        }
    }
    if (lost.any()) {
        const std::string notice = lineFor(noticeTag, lost.level(), lost.notice("standard error"));
        const std::size_t written = put(to, notice.data(), notice.size());
        if (written == 0) {
            return false;
        }
        // One byte out is enough to count the notice as told, because `rest` now holds its
        // remainder; with none out, the tally stays owed.
        lost.told();
        rest.assign(notice, written, std::string::npos);
        return rest.empty();
    }
    return true;
}

std::size_t StandardErrorLog::put(const Target& to, const char* data, std::size_t size) {
    std::size_t written = 0;
    // Describes this attempt alone. Kind::None skips the loop and so leaves it false.
    blocked = false;
    while (written < size && to.kind != Kind::None) {
        ssize_t n;
        if (to.kind == Kind::Socket) {
            n = ::send(to.fd, data + written, size - written, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            if (to.kind == Kind::Polled) {
                // Asked again before each write, as a partial write may have used up the room
                // found by the last poll.
                pollfd room{to.fd, POLLOUT, 0};
                if (::poll(&room, 1, 0) <= 0 || (room.revents & POLLOUT) == 0) {
                    blocked = true;
                    break;
                }
            }
            n = ::write(to.fd, data + written, size - written);
        }
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Anything but a full standard error (closed, a reader gone) will not mend by
            // trying again; the next line tries anyway.
            blocked = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
    }
    return written;
}

}  // namespace GLOBAL
