#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace GLOBAL {

// Opens a TCP socket listening on an IPv4 address and port (0 picks a free port), with
// SO_REUSEADDR and close-on-exec. Returns the descriptor and sets `boundPort`, or -1 with
// `error` set. Every TCP server of the system (raw TCP output, simulator) starts here.
int openListeningSocket(const std::string& address, std::uint16_t port, int backlog, std::uint16_t& boundPort,
                        std::string& error);

// Whether the peer of the connected socket `fd` has ended its connection: it closed its
// sending side (a close, a FIN), reset it, or the connection failed. What it sent before
// may still wait to be read. A client that did so has left: it holds no place of a server.
bool peerHasEnded(int fd);

// Lets the connected socket `fd` hold `bytes` more than it holds now, whatever its peer's
// window, by growing its send buffer (never shrinking it): as far as the system's bound on
// send buffers allows, and beyond it where the process has the right to. Whether it holds
// them now. What a server hands over this way at its end goes out after its close, as the
// peer reads.
bool growSendBuffer(int fd, std::size_t bytes);

}  // namespace GLOBAL
