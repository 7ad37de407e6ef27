#pragma once

#include <chrono>

namespace GLOBAL {

// The bounds of the program's stop, written in one place: every step that may wait on an
// outside peer other than the reader, in the order the stop takes them. Each peer may be
// dead at once (a hung reader shell, clients of the raw TCP port that read nothing, a
// websocket server that answers nothing, a broker that went away), so the steps add up, and
// their sum stays well below the stop's last guard (ProgramLife::STOP_BOUND_MS, which checks
// it), leaving the reader's own answers and the threads' ends room. The transfers through
// libcurl and the name lookups end at once and take no share.

// The reader-shell operation under way at the stop; a command still running after it is ended.
constexpr std::chrono::milliseconds STOP_SHELL_BOUND{500};
// Data processing hands what waits for it to the outputs.
constexpr std::chrono::milliseconds STOP_DATA_DRAIN_BOUND{500};
// The raw TCP server's clients take what was queued for them.
constexpr std::chrono::milliseconds STOP_RAW_TCP_DRAIN_BOUND{750};
// A websocket server answers the client's close frame, and its event loop ends after it.
constexpr std::chrono::milliseconds STOP_WEBSOCKET_CLOSE_BOUND{500};
constexpr std::chrono::milliseconds STOP_WEBSOCKET_LOOP_BOUND{250};
// The HTTP POST and FTP servers take the reports still queued, the collection in progress
// among them; both outputs deliver at once, within this one bound.
constexpr std::chrono::milliseconds STOP_REPORT_DELIVERY_BOUND{500};
// The broker acknowledges what the cloud link still published.
constexpr std::chrono::milliseconds STOP_CLOUD_ACKNOWLEDGEMENT_BOUND{750};
// The web requests under way are answered before their connections close. Every route that
// waits on a peer has ended its wait by then, so this only covers writing the answers out.
constexpr std::chrono::milliseconds STOP_WEB_ANSWER_BOUND{250};

// All of them at once.
constexpr std::chrono::milliseconds STOP_PEER_WAITS = STOP_SHELL_BOUND + STOP_DATA_DRAIN_BOUND +
                                                      STOP_RAW_TCP_DRAIN_BOUND + STOP_WEBSOCKET_CLOSE_BOUND +
                                                      STOP_WEBSOCKET_LOOP_BOUND + STOP_REPORT_DELIVERY_BOUND +
                                                      STOP_CLOUD_ACKNOWLEDGEMENT_BOUND + STOP_WEB_ANSWER_BOUND;
static_assert(STOP_PEER_WAITS == std::chrono::milliseconds(4000), "docs/program.md gives the stop's figures");

}  // namespace GLOBAL
