#pragma once

// The kernel's receive time stamps of a TCP client's bytes, on the steady clock: when bytes
// reached the client's socket, apart from when the client's thread woke to take them.

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace bench_stamps {

using Clock = std::chrono::steady_clock;

// Asks the kernel to stamp what arrives on `fd` (software receive stamps, CLOCK_REALTIME).
inline void stampArrivals(int fd) {
    const int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags);
}

// The steady clock's time of a CLOCK_REALTIME stamp, by the two clocks' difference taken
// when the run starts (the narrowest of a few readings of both).
class RealtimeToSteady {
public:
    RealtimeToSteady() {
        std::int64_t best = INT64_MAX;
        for (int i = 0; i < 20; ++i) {
            const auto before = Clock::now();
            const auto wall = std::chrono::system_clock::now();
            const auto after = Clock::now();
            const std::int64_t width = (after - before).count();
            if (width < best) {
                best = width;
                offset = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()) -
                         std::chrono::duration_cast<std::chrono::nanoseconds>((before + (after - before) / 2).time_since_epoch());
            }
        }
    }
    Clock::time_point operator()(const timespec& wall) const {
        const std::chrono::nanoseconds since = std::chrono::seconds(wall.tv_sec) + std::chrono::nanoseconds(wall.tv_nsec);
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since - offset));
    }

private:
    std::chrono::nanoseconds offset{0};
};

// Reads what has arrived on `fd` within `timeoutMs`, with the kernel's receive stamp of the
// newest bytes in `arrived` and `stamped` true (false when the kernel gave none); empty when
// nothing came.
inline std::string receiveStamped(int fd, int timeoutMs, const RealtimeToSteady& toSteady, Clock::time_point& arrived,
                                  bool& stamped) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0) return std::string();
    char bytes[65536];
    alignas(cmsghdr) char control[256];
    iovec vector{bytes, sizeof bytes};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (n <= 0) return std::string();
    stamped = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING) {
            scm_timestamping stamps{};
            std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
            if (stamps.ts[0].tv_sec != 0 || stamps.ts[0].tv_nsec != 0) {
                arrived = toSteady(stamps.ts[0]);
                stamped = true;
            }
        }
    }
    return std::string(bytes, static_cast<std::size_t>(n));
}

}  // namespace bench_stamps
