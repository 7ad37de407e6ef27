#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "llrp/LLRPFrame.h"
#include "llrp/LLRPTypes.h"

namespace LLRPM_Subsystem {

// Every LLRP message starts with this header: version/type, length, MessageID.
constexpr std::uint32_t LLRP_HEADER_SIZE = 10;
// Largest frame we take from a peer. LLRP itself allows up to 4 GiB; a report of a long
// reading window with no tag limit easily passes 32 KiB, so the bound is far above that
// and only protects memory against a broken or hostile peer.
constexpr std::uint32_t LLRP_MAX_FRAME_SIZE = static_cast<std::uint32_t>(LLRP::kMaxFrameSize);

enum class FrameResult {
    Frame,        // one complete frame was returned
    Timeout,      // nothing complete arrived in time; a partial frame is kept for the next call
    Closed,       // the peer closed the link
    Error,        // read error on the socket
    Malformed,    // a header with a length below 10: the stream cannot be followed any more
    TooLarge,     // a header announcing more than the limit: refused, the stream is given up
    Interrupted,  // interrupt() was called while waiting
};

const char* toString(FrameResult result);

// One TCP stream of LLRP frames. The codec's FrameAssembler cuts the byte stream into
// whole frames, however the bytes arrive.
//
// Threads: one reader (readFrame) and one writer (writeFrame) may work at the same time;
// `writeMutex` serialises writers. interrupt() and shutdownLink() may be called from any
// thread. open/adopt/close must not run while a reader or writer is inside; the owner
// stops those first. `assembler` and `chunk` belong to the reader thread.
class FrameSocket {
public:
    FrameSocket();
    FrameSocket(const FrameSocket&) = delete;
    FrameSocket& operator=(const FrameSocket&) = delete;
    ~FrameSocket();

    // Opens a TCP connection; false with `error` set when the host cannot be resolved or
    // the connection is refused or does not complete within `timeoutMs`.
    bool open(const std::string& host, std::uint16_t port, int timeoutMs, std::string& error);
    // Takes over an accepted socket.
    bool adopt(int fd);
    bool isOpen() const { return fd >= 0; }
    void close();

    // Waits at most `timeoutMs` (-1: no limit) for the next whole frame.
    FrameResult readFrame(int timeoutMs, std::vector<std::uint8_t>& frame);
    // The next whole frame already received, without waiting or reading the socket:
    // Timeout when none is complete.
    FrameResult bufferedFrame(std::vector<std::uint8_t>& frame);
    // Writes all bytes; false on any error (the link is then unusable).
    bool writeFrame(const std::uint8_t* data, std::size_t size);
    bool writeFrame(const std::vector<std::uint8_t>& bytes) { return writeFrame(bytes.data(), bytes.size()); }

    // Makes a waiting or the next readFrame return Interrupted.
    void interrupt();
    // Ends the TCP link in both directions (the peer sees the close) without releasing the
    // descriptor, so threads still inside read or write fail instead of touching a reused one.
    void shutdownLink();

    void setMaxFrameSize(std::uint32_t bytes) { assembler.setMaxFrameSize(bytes); }

private:
    enum class Readiness { Socket, Woken, Nothing, Failed };  // Failed leaves errno set
    // Waits at most `waitMs` (-1: no limit) for the socket or the wake-up event.
    Readiness waitReadable(int waitMs);

    int fd = -1;
    int wakeFd = -1;   // eventfd waited for next to the socket so interrupt() can end a wait
    int epollFd = -1;  // holds the socket and wakeFd; -1: waits use poll
    LLRP::FrameAssembler assembler{LLRP_MAX_FRAME_SIZE};
    std::vector<std::uint8_t> chunk;  // one receive's bytes, on their way to the assembler
    std::mutex writeMutex;
};

// The fields of a frame header; false when fewer than 10 bytes are given.
struct FrameHeader {
    unsigned version = 0;
    unsigned type = 0;
    std::uint32_t length = 0;
    std::uint32_t messageId = 0;
};
bool readFrameHeader(const std::uint8_t* data, std::size_t size, FrameHeader& header);

}  // namespace LLRPM_Subsystem
