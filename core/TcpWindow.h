#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace GLOBAL {

// What `peerWindowRoom` answers where the kernel does not tell the peer's window (Linux
// before 5.4): no bound known.
constexpr std::size_t kWindowUnknown = std::numeric_limits<std::size_t>::max();

// Bytes that the peer of the connected TCP socket `fd` has room for by its last advertised
// receive window, beyond what is already queued on the socket: what a write may add and
// still go out without waiting for the peer to read. 0 while the window is closed, and on
// any failure; kWindowUnknown where the kernel does not say.
//
// Data queued beyond the window makes the kernel probe a closed window, and with
// TCP_USER_TIMEOUT it ends such a connection once the window stayed closed that long, even
// though the peer answers every probe. Written within the window, a connection whose peer
// does not read holds nothing unsent, and keep-alive (which the kernel leaves off while
// anything is unsent) tells whether the peer is still there.
std::size_t peerWindowRoom(int fd);

// What the peer of the connected TCP socket `fd` has acknowledged: the bytes of what was
// sent on it so far (what the peer's system took in, which for a peer whose own buffer is
// full is what it read), and how long ago its last acknowledgement came.
struct Acknowledgements {
    std::uint64_t bytes = 0;
    std::uint32_t sinceLastMs = 0;
};
// False where the kernel does not say (Linux before 4.1) and on any failure.
bool peerAcknowledgements(int fd, Acknowledgements& acknowledgements);

}  // namespace GLOBAL
