/*
 * Opens, reads, writes and closes one LLRP link over a frame socket. A link counts as up only once
 * the reader's first message has been accepted as a good greeting; from then on received frames
 * are decoded for the caller and outgoing messages are encoded and written. Receiving and sending
 * each hold their own mutex, while opening and closing take both, receive before send. A failed
 * read or write only marks the link down and wakes the other direction; the socket itself is
 * closed later, by a disconnect, a new connect or the destructor.
 */
#include "llrp/ReaderConnection.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/Logger.h"
#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"
#include "llrp/LLRPWire.h"

namespace LLRPM_Subsystem {

namespace {

// The TagReportData parameters at the top of an RO_ACCESS_REPORT frame, each one read,
// found by their TLV headers alone. A parameter that does not fit ends the count: the
// frame's reads are then counted short, never over.
std::uint64_t readsInReport(const std::vector<std::uint8_t>& frame, std::uint32_t length) {
    // Neither the buffer size nor the length stated in the header is relied on alone; the smaller
    // one bounds every read below.
    const std::size_t end = std::min<std::size_t>(frame.size(), length);
    std::uint64_t reads = 0;
    for (std::size_t pos = LLRP_HEADER_SIZE; pos + 4 <= end;) {
        if (frame[pos] & 0x80) {
            break;  // a TV parameter has no place at this level
        }
        // The low ten bits are the type and the next two bytes the size, header included: 00 F0 00
        // 1A gives type 240 and size 26.
        const unsigned type = ((frame[pos] << 8) | frame[pos + 1]) & 0x3FFu;
        const std::size_t size = (static_cast<std::size_t>(frame[pos + 2]) << 8) | frame[pos + 3];
        // A size below 4 could not cover its own header, and 0 would keep the loop at the same
        // position for ever. The subtraction cannot wrap, as the loop condition keeps pos below
        // end.
        if (size < 4 || size > end - pos) {
            break;
        }
        if (type == LLRP::CTagReportData::kType) {
            ++reads;
        }
        pos += size;
    }
    return reads;
}

}  // namespace

ReaderConnection::ReaderConnection(std::string host, std::uint16_t port, int greetingTimeoutMs)
    : host(std::move(host)), port(port), greetingTimeoutMs(greetingTimeoutMs) {}

ReaderConnection::~ReaderConnection() {
    if (isConnected()) {
        disconnect();
    } else {
        releaseSocket();
    }
}

int ReaderConnection::connect() {
    refusedAsBusy.store(false);
    // Must come before the two locks: releaseSocket takes the same mutexes, which are not
    // recursive, so calling it with them held would deadlock.
    releaseSocket();
    std::lock_guard<std::mutex> readLock(receiveMutex);
    std::lock_guard<std::mutex> writeLock(sendMutex);

    std::string error;
    if (!socket.open(host, port, greetingTimeoutMs, error)) {
        return fail(-4, "cannot open " + host + ":" + std::to_string(port) + ": " + error);
    }

    // The reader speaks first; only a successful connection attempt event lets us in.
    std::vector<std::uint8_t> frame;
    const FrameResult result = socket.readFrame(greetingTimeoutMs, frame);
    std::string reason;
    if (result == FrameResult::Timeout) {
        reason = "no greeting from the reader within " + std::to_string(greetingTimeoutMs) + " ms";
    } else if (result != FrameResult::Frame) {
        reason = std::string("no greeting from the reader: ") + toString(result);
    } else {
        std::unique_ptr<LLRP::CMessage> greeting(decodeFromWire(frame, error));
        if (!greeting) {
            reason = "the reader's greeting cannot be decoded: " + error;
        } else {
            // An empty reason afterwards means the greeting was accepted; the tests below depend
            // on that.
            checkGreeting(*greeting, reason);
            refusedAsBusy.store(!reason.empty() && greetingSaysConnectionExists(*greeting));
        }
    }
    if (!reason.empty()) {
        socket.close();
        return fail(-5, reason);
    }
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        lastFailure.clear();
    }
    GLOBAL::log("LLRP connected", GLOBAL::INFO);
    // Set last, with both mutexes still held, so that no sender or receiver passes its isConnected
    // check before the greeting has been accepted.
    connected.store(true, std::memory_order_release);
    return 1;
}

int ReaderConnection::fail(int code, std::string reason) {
    GLOBAL::log("LLRP connection failed: " + reason, GLOBAL::WARNING);
    std::lock_guard<std::mutex> lock(failureMutex);
    lastFailure = std::move(reason);
    return code;
}

std::string ReaderConnection::getLastFailure() const {
    std::lock_guard<std::mutex> lock(failureMutex);
    return lastFailure;
}

int ReaderConnection::disconnect() {
    // The exchange lets one of several concurrent callers do the closing and get 1. The others,
    // and a call after a lost link, only release the socket and get -1.
    if (!connected.exchange(false)) {
        releaseSocket();
        return -1;
    }
    // Has to precede the locks: a receiver waiting without limit holds receiveMutex, and would
    // keep this thread blocked until it is woken.
    socket.interrupt();
    std::lock_guard<std::mutex> readLock(receiveMutex);
    std::lock_guard<std::mutex> writeLock(sendMutex);
    socket.close();
    GLOBAL::log("LLRP disconnected", GLOBAL::INFO);
    return 1;
}

void ReaderConnection::releaseSocket() {
    socket.shutdownLink();
    socket.interrupt();
    std::lock_guard<std::mutex> readLock(receiveMutex);
    std::lock_guard<std::mutex> writeLock(sendMutex);
    socket.close();
}

LLRP::CMessage* ReaderConnection::receiveMessage(int timeoutMs) {
    if (!isConnected()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(receiveMutex);
    // Asked again because the link may have gone down while this thread waited for the mutex.
    if (!isConnected()) {
        return nullptr;
    }
    return takeFrame(socket.readFrame(timeoutMs, receivedFrame));
}

LLRP::CMessage* ReaderConnection::receiveBufferedMessage(std::unique_ptr<LLRP::CMessage> done) {
    // Done before locking, so a message not worth keeping is freed without holding up the receive
    // lock.
    std::unique_ptr<LLRP::CRO_ACCESS_REPORT> spare = keptReport(std::move(done));
    if (!isConnected()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(receiveMutex);
    // With nothing new to keep, a spare stored earlier stays in place.
    if (spare) {
        spareReport = std::move(spare);
    }
    if (!isConnected()) {
        return nullptr;
    }
    return takeFrame(socket.bufferedFrame(receivedFrame));
}

LLRP::CMessage* ReaderConnection::takeFrame(FrameResult result) {
    std::vector<std::uint8_t>& frame = receivedFrame;
    switch (result) {
        case FrameResult::Frame: {
            LLRP::CMessage* message = LLRP::decodeFrame(frame.data(), frame.size(), true, spareReport).message.release();
            // A report of a long reading window must not keep its size for the link's life.
            if (frame.capacity() > MAX_KEPT_FRAME_CAPACITY) std::vector<std::uint8_t>().swap(frame);
            return message;  // null for a refused frame; the decoder has logged why
        }
        // Neither result says anything against the link, so it stays up and the caller may simply
        // try again.
        case FrameResult::Timeout:
        case FrameResult::Interrupted:
            return nullptr;
        case FrameResult::TooLarge:  // the assembler has logged the header it refused
        case FrameResult::Closed:
        case FrameResult::Error:
        case FrameResult::Malformed:
            markLinkDown(toString(result));
            return nullptr;
    }
    return nullptr;
}

std::unique_ptr<LLRP::CRO_ACCESS_REPORT> ReaderConnection::keptReport(std::unique_ptr<LLRP::CMessage> message) {
    if (!message || message->getType() != LLRP::RO_ACCESS_REPORT) {
        return nullptr;
    }
    auto* report = static_cast<LLRP::CRO_ACCESS_REPORT*>(message.get());
    // A report of a long reading window must not keep its size for the link's life.
    if (report->TagReportData.capacity() * sizeof(LLRP::CTagReportData) > MAX_KEPT_FRAME_CAPACITY) {
        return nullptr;
    }
    // Ownership passes from the base pointer to the report pointer; without the release both would
    // delete the same object.
    message.release();
    return std::unique_ptr<LLRP::CRO_ACCESS_REPORT>(report);
}

std::uint64_t ReaderConnection::countReadsLeft(int waitMs, bool& whole) {
    whole = false;
    std::uint64_t reads = 0;
    if (!isConnected()) {
        return reads;
    }
    std::lock_guard<std::mutex> lock(receiveMutex);
    // One deadline covers the whole loop, so a steady stream of reports cannot stretch the wait
    // beyond waitMs. Rounding up turns a remaining 0.4 ms into 1 instead of ending early at 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (isConnected()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            break;
        }
        const FrameResult result = socket.readFrame(static_cast<int>(left), receivedFrame);
        if (result == FrameResult::Closed) {
            whole = true;  // the reader sends nothing after its close answer
            break;
        }
        FrameHeader header;
        // A time-out, a read error or an unreadable header ends the count with `whole` still
        // false.
        if (result != FrameResult::Frame || !readFrameHeader(receivedFrame.data(), receivedFrame.size(), header)) {
            break;
        }
        if (header.type == LLRP::RO_ACCESS_REPORT) {
            reads += readsInReport(receivedFrame, header.length);
        } else if (header.type == LLRP::CLOSE_CONNECTION_RESPONSE) {
            whole = true;
            break;
        }
    }
    if (receivedFrame.capacity() > MAX_KEPT_FRAME_CAPACITY) std::vector<std::uint8_t>().swap(receivedFrame);
    return reads;
}

int ReaderConnection::sendMessage(LLRP::CMessage* message) {
    if (!message || !isConnected()) {
        return -1;
    }
    std::vector<std::uint8_t> frame;
    std::string error;
    // Encoding works on a local buffer before sendMutex is taken, so it delays no other sender; a
    // failure here leaves the link up.
    if (!encodeForWire(*message, frame, error)) {
        GLOBAL::log("LLRP encoding failed: " + describeMessage(*message) + ": " + error, GLOBAL::ERROR);
        return -1;
    }
    std::lock_guard<std::mutex> lock(sendMutex);
    if (!isConnected()) {
        return -1;
    }
    if (!socket.writeFrame(frame)) {
        markLinkDown("write error");
        return -1;
    }
    return 1;
}

// Runs with receiveMutex or sendMutex held by its callers in the read and write paths, so it must
// take neither and leaves closing the socket to others. The exchange has a loss logged once even
// when both directions notice it.
void ReaderConnection::markLinkDown(const std::string& reason) {
    if (connected.exchange(false)) {
        GLOBAL::log("LLRP link lost: " + reason, GLOBAL::WARNING);
    }
    // The other direction fails at once instead of waiting on a dead link.
    socket.shutdownLink();
    socket.interrupt();
}

}  // namespace LLRPM_Subsystem
