/*
 * Tells whether something listens on a Unix socket file by trying to connect, and remembers the
 * verdict for that file. A call to listens() starts with stat(2) and goes on to connects() when no
 * verdict is held or when the file's device, inode or change time differs. addressOf() builds the
 * address for connects() and for SystemLogSender.
 */
#include "core/SystemLogProbe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace GLOBAL {

SystemLogProbe::SystemLogProbe(std::string path) : path(std::move(path)) {}

bool SystemLogProbe::listens() {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        // Forgetting the verdict makes the next socket file found here be connected to, even one
        // that reuses the inode number.
        judged = false;
        return false;
    }
    if (judged && info.st_dev == device && info.st_ino == inode && info.st_ctim.tv_sec == changed.tv_sec &&
        info.st_ctim.tv_nsec == changed.tv_nsec) {
        return listening;
    }
    listening = connects();
    judged = true;
    device = info.st_dev;
    inode = info.st_ino;
    changed = info.st_ctim;
    return listening;
}

bool SystemLogProbe::addressOf(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The terminating NUL must fit as well, so a path as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool SystemLogProbe::connects() const {
    sockaddr_un address{};
    if (!addressOf(path, address)) {
        return false;
    }
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        // Non-blocking, so a stream listener with a full backlog answers at once.
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return false;
        }
        const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (result == 0 || (type == SOCK_STREAM && error == EAGAIN)) {
            return true;
        }
        // Only a socket of the other type is worth the second try.
        if (error != EPROTOTYPE) {
            return false;
        }
    }
    return false;
}

}  // namespace GLOBAL
