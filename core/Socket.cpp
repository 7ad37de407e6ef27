#include "core/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace GLOBAL {

int openListeningSocket(const std::string& address, std::uint16_t port, int backlog, std::uint16_t& boundPort,
                        std::string& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "bad IPv4 address " + address;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return fd;
}

bool peerHasEnded(int fd) {
    pollfd state{fd, POLLRDHUP, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool growSendBuffer(int fd, std::size_t bytes) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) {
        queued = 0;
    }
    // The kernel counts its bookkeeping of each piece against the buffer and doubles what it
    // is asked for to allow for it: asked for what must fit, it holds that in any pieces.
    const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(queued) + bytes, INT_MAX / 2);
    const auto holds = [fd] {
        int size = 0;
        socklen_t length = sizeof size;
        return ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 && size > 0 ? static_cast<std::size_t>(size)
                                                                                         : 0;
    };
    const std::size_t before = holds();
    if (before >= 2 * wanted) {
        return true;
    }
    const int asked = static_cast<int>(wanted);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &asked, sizeof asked) != 0) {
        // Without the right the system's bound applies, which may lie below what the kernel
        // grew the buffer to by itself: asked for less than that, it would shrink it.
        long bound = 0;
        std::FILE* file = std::fopen("/proc/sys/net/core/wmem_max", "r");
        if (file != nullptr) {
            if (std::fscanf(file, "%ld", &bound) != 1) bound = 0;
            std::fclose(file);
        }
        const std::size_t granted = std::min(wanted, static_cast<std::size_t>(std::max(bound, 0L)));
        if (2 * granted > before) {
            const int ask = static_cast<int>(granted);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &ask, sizeof ask);
        }
    }
    return holds() >= 2 * wanted;
}

}  // namespace GLOBAL
