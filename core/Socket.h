#pragma once

#include <cstdint>
#include <string>

namespace GLOBAL {

// Opens a TCP socket listening on an IPv4 address and port (0 picks a free port), with
// SO_REUSEADDR and close-on-exec. Returns the descriptor and sets `boundPort`, or -1 with
// `error` set. Every TCP server of the system (raw TCP output, simulator) starts here.
int openListeningSocket(const std::string& address, std::uint16_t port, int backlog, std::uint16_t& boundPort,
                        std::string& error);

}  // namespace GLOBAL
