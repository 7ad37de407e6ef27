// The kernel's own tcp_info (linux/tcp.h), which the C library's netinet/tcp.h lacks the
// window and the acknowledged bytes of and may not share a translation unit with: this file
// is compiled on its own.
#include "core/TcpWindow.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace GLOBAL {

std::size_t peerWindowRoom(int fd) {
    // Queued first, then the window: the window's right edge only moves on, so bytes
    // acknowledged in between make the answer smaller than the truth, never larger.
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) {
        return 0;
    }
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return 0;
    }
    if (length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) {
        return kWindowUnknown;
    }
    const std::size_t window = info.tcpi_snd_wnd;
    const auto already = static_cast<std::size_t>(queued);
    return window > already ? window - already : 0;
}

bool peerAcknowledgements(int fd, Acknowledgements& acknowledgements) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
        return false;
    }
    acknowledgements.bytes = info.tcpi_bytes_acked;
    acknowledgements.sinceLastMs = info.tcpi_last_ack_recv;
    return true;
}

}  // namespace GLOBAL
