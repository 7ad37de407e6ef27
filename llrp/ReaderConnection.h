#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "llrp/LLRPFrameSocket.h"
#include "llrp/LLRPMessage.h"

namespace LLRP {
class CMessage;
}

namespace LLRPM_Subsystem {

// The one TCP link to the reader's LLRP server. A link is accepted only after the reader
// greets it with a successful ConnectionAttemptEvent. One thread may send while another
// waits in receiveMessage.
//
// A link that the peer closes, or that fails on read or write, is marked down at once:
// receiveMessage answers null, sendMessage -1 and isConnected false, so the owner can
// re-establish it with connect().
//
// Locks: `receiveMutex` is held by receiveMessage while it reads, `sendMutex` by
// sendMessage while it writes; connect/disconnect take both (after waking a waiting
// reader), so the socket is never replaced under a reader or writer. `connected` is atomic
// and read without a lock.
class ReaderConnection {
public:
    static constexpr std::uint16_t LLRP_PORT = 5084;
    static constexpr int LLRP_FRAME_BUFFER_SIZE = 32768;
    static constexpr int LLRP_CONNECT_TIMEOUT_MS = 5000;

    explicit ReaderConnection(std::string host, std::uint16_t port = LLRP_PORT,
                              int greetingTimeoutMs = LLRP_CONNECT_TIMEOUT_MS);
    ReaderConnection(const ReaderConnection&) = delete;
    ReaderConnection& operator=(const ReaderConnection&) = delete;
    ~ReaderConnection();

    // 1 connected; -4 the TCP connection could not be opened; -5 no successful greeting
    // as the first message within the time-out. A failure is logged as a warning
    // "LLRP connection failed: <reason>" and its reason kept for getLastFailure.
    int connect();
    // 1 when it was connected, -1 when not (a link lost on its own is released quietly).
    int disconnect();
    // The next decoded message, owned by the caller; null on time-out (-1 waits without
    // limit), on a frame that cannot be decoded, when the link is down or was interrupted.
    LLRP::CMessage* receiveMessage(int timeoutMs);
    // Takes back `done`, the message the caller has finished with, and gives the next
    // message whose frame has already been received whole, without waiting or reading the
    // socket: the rest of what one receive brought. Null when there is none (and as
    // receiveMessage for a frame that cannot be decoded or a broken stream).
    // A report given back becomes the storage the next report is decoded into, so a steady
    // stream of reports allocates nothing per report; both happen under one lock, as this
    // is called for every frame.
    LLRP::CMessage* receiveBufferedMessage(std::unique_ptr<LLRP::CMessage> done);
    // For a stop that gives up on a link still behind the reader: reads on without decoding
    // until the reader's CLOSE_CONNECTION_RESPONSE, its end of the link, or `waitMs`, and
    // answers how many reads the reports passed over held. `whole` tells whether that answer
    // or end was reached; when not, the link held more than was counted.
    std::uint64_t countReadsLeft(int waitMs, bool& whole);
    // Encodes and sends; 1 on success, -1 otherwise. Never takes ownership.
    int sendMessage(LLRP::CMessage* message);
    bool isConnected() const { return connected.load(std::memory_order_acquire); }
    // Marks a link that still looks open as lost, for a peer that has stopped answering:
    // logged like any other loss, and both directions fail from now on.
    void abandon(const std::string& reason) { markLinkDown(reason); }
    // Why the last connect() failed (connect refused, time-out, no greeting, the message
    // the reader sent in its place, the failing status); empty after a success.
    std::string getLastFailure() const;
    // Whether the last connect was refused because the reader still holds another link.
    bool wasRefusedAsBusy() const { return refusedAsBusy.load(); }

    // Makes a receiveMessage that waits return null, so its thread can be stopped.
    void interruptReceive() { socket.interrupt(); }

    const std::string& getHost() const { return host; }
    std::uint16_t getPort() const { return port; }

private:
    void markLinkDown(const std::string& reason);
    // receiveMessage's and receiveBufferedMessage's answer to `result`, with receiveMutex held.
    LLRP::CMessage* takeFrame(FrameResult result);
    void releaseSocket();
    // `message` as a report to decode the next one into; null for any other message, and
    // for a report whose list of reads is larger than a kept frame.
    static std::unique_ptr<LLRP::CRO_ACCESS_REPORT> keptReport(std::unique_ptr<LLRP::CMessage> message);
    int fail(int code, std::string reason);

    std::string host;
    std::uint16_t port;
    int greetingTimeoutMs;
    std::atomic<bool> connected{false};
    std::mutex receiveMutex;
    // The frame being received, reused from frame to frame; guarded by receiveMutex.
    std::vector<std::uint8_t> receivedFrame;
    static constexpr std::size_t MAX_KEPT_FRAME_CAPACITY = 1u << 20;
    // The report the next one is decoded into (null when none was given back); guarded by
    // receiveMutex. Kept only while its list of reads is no larger than a kept frame.
    std::unique_ptr<LLRP::CRO_ACCESS_REPORT> spareReport;
    std::mutex sendMutex;
    std::atomic<bool> refusedAsBusy{false};
    mutable std::mutex failureMutex;  // guards lastFailure
    std::string lastFailure;
    FrameSocket socket;
};

}  // namespace LLRPM_Subsystem
