#pragma once

#include <chrono>

namespace GLOBAL {

// How long the program waits on an outside peer before it gives a try up, for every client
// it has: the transfers through libcurl (HTTP POST, FTP/FTPS/SFTP, the image download, the
// cloud's provisioning), the websocket client and the cloud's broker. Each client takes the
// three bounds below, or a sum of them; none has a figure of its own. A switch-off, a change
// or the stop ends every one of these waits at once, whatever the bound.

// The name lookup of the peer's host.
constexpr std::chrono::milliseconds PEER_LOOKUP_BOUND{5000};
// The TCP connect to an address found.
constexpr std::chrono::milliseconds PEER_CONNECT_BOUND{5000};
// The opening handshake once connected: TLS, a websocket's upgrade, MQTT's CONNACK.
constexpr std::chrono::milliseconds PEER_HANDSHAKE_BOUND{5000};

// A change of a report output's server (HTTP POST, FTP) cuts only a try that is stalled: a
// try that has been quiet (no byte moved either way) for PEER_QUIET_AT_CHANGE is cut at once;
// one the old server is answering ends by itself, and one that has sent its content whole
// waits for its answer, but none goes on longer than PEER_ANSWER_AT_CHANGE_BOUND after the
// change. So a report the old server was taking is not sent to the new one as well.
constexpr std::chrono::milliseconds PEER_QUIET_AT_CHANGE{250};
constexpr std::chrono::milliseconds PEER_ANSWER_AT_CHANGE_BOUND{2000};

// libcurl counts the lookup and the connect together (CURLOPT_CONNECTTIMEOUT_MS).
constexpr std::chrono::milliseconds PEER_LOOKUP_CONNECT_BOUND = PEER_LOOKUP_BOUND + PEER_CONNECT_BOUND;
// The cloud's broker, once its name is found: the TCP connect, TLS and the CONNACK.
constexpr std::chrono::milliseconds PEER_CONNECT_HANDSHAKE_BOUND = PEER_CONNECT_BOUND + PEER_HANDSHAKE_BOUND;

static_assert(PEER_LOOKUP_CONNECT_BOUND == std::chrono::milliseconds(10000),
              "the docs give libcurl's lookup and connect 10 s together");
static_assert(PEER_CONNECT_HANDSHAKE_BOUND == std::chrono::milliseconds(10000),
              "the docs give the broker's connect, TLS and CONNACK 10 s together");
static_assert(PEER_LOOKUP_BOUND % std::chrono::seconds(1) == std::chrono::milliseconds(0) &&
                  PEER_CONNECT_HANDSHAKE_BOUND % std::chrono::seconds(1) == std::chrono::milliseconds(0),
              "the cloud's log lines give these bounds in whole seconds");

}  // namespace GLOBAL
