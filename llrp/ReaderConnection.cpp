#include "llrp/ReaderConnection.h"

#include <memory>

#include "core/Logger.h"
#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"
#include "llrp/LLRPWire.h"

namespace LLRPM_Subsystem {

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
            checkGreeting(*greeting, reason);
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
    if (!connected.exchange(false)) {
        releaseSocket();
        return -1;
    }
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
    if (!isConnected()) {
        return nullptr;
    }
    return takeFrame(socket.readFrame(timeoutMs, receivedFrame));
}

LLRP::CMessage* ReaderConnection::receiveBufferedMessage(std::unique_ptr<LLRP::CMessage> done) {
    std::unique_ptr<LLRP::CRO_ACCESS_REPORT> spare = keptReport(std::move(done));
    if (!isConnected()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(receiveMutex);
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
    message.release();
    return std::unique_ptr<LLRP::CRO_ACCESS_REPORT>(report);
}

int ReaderConnection::sendMessage(LLRP::CMessage* message) {
    if (!message || !isConnected()) {
        return -1;
    }
    std::vector<std::uint8_t> frame;
    std::string error;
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

void ReaderConnection::markLinkDown(const std::string& reason) {
    if (connected.exchange(false)) {
        GLOBAL::log("LLRP link lost: " + reason, GLOBAL::WARNING);
    }
    // The other direction fails at once instead of waiting on a dead link.
    socket.shutdownLink();
    socket.interrupt();
}

}  // namespace LLRPM_Subsystem
