/*
 * Converts messages to and from frame bytes for the connection and judges the first message a
 * reader sends. The greeting checks work on a decoded message and look for a connection attempt
 * event inside a reader event notification. Failures are reported through the return value, with a
 * text for the caller to log or show.
 */
#include "llrp/LLRPWire.h"

#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"

namespace LLRPM_Subsystem {

// Clears the buffer first, so a reused vector keeps no bytes of an earlier frame. On false the
// frame must not be sent.
bool encodeForWire(const LLRP::CMessage& message, std::vector<std::uint8_t>& frame, std::string& error) {
    frame.clear();
    return message.encode(frame, &error);
}

// The caller owns the returned message and has to delete it. On null, error holds the decoder's
// reason; on success error is left untouched.
LLRP::CMessage* decodeFromWire(const std::vector<std::uint8_t>& frame, std::string& error) {
    // The decoder logs a refused frame itself.
    LLRP::DecodeResult result = LLRP::decodeFrame(frame);
    if (!result) {
        error = result.error;
        return nullptr;
    }
    return result.message.release();
}

std::string describeMessage(const LLRP::CMessage& message) {
    return std::string(message.getName()) + " id " + std::to_string(message.getMessageID());
}

namespace {

// Expects a status other than success: 0 has no case and would read as unknown.
const char* connectionAttemptText(std::uint16_t status) {
    switch (status) {
        case LLRP::Failed_A_Reader_Initiated_Connection_Already_Exists:
            return "a reader-initiated connection already exists";
        case LLRP::Failed_A_Client_Initiated_Connection_Already_Exists:
            return "a client-initiated connection already exists";
        case LLRP::Failed_Reason_Other_Than_A_Connection_Already_Exists:
            return "failed for a reason other than an existing connection";
        case 4:
            return "another connection was attempted";
        default:
            return "unknown status";
    }
}

}  // namespace

// True for statuses 1 and 2 only. A refusal for another reason, or a message without the event,
// gives false, so false does not mean that the connection was accepted.
bool greetingSaysConnectionExists(const LLRP::CMessage& message) {
    const auto* event = dynamic_cast<const LLRP::CREADER_EVENT_NOTIFICATION*>(&message);
    if (event == nullptr || !event->ReaderEventNotificationData ||
        !event->ReaderEventNotificationData->ConnectionAttemptEvent) {
        return false;
    }
    const std::uint16_t status = event->ReaderEventNotificationData->ConnectionAttemptEvent->Status;
    return status == LLRP::Failed_A_Reader_Initiated_Connection_Already_Exists ||
           status == LLRP::Failed_A_Client_Initiated_Connection_Already_Exists;
}

// Tests in turn the message type, the presence of the event and its status, and writes reason only
// on failure. Status 1 gives "the reader refused the connection attempt: status 1 (a
// reader-initiated connection already exists)".
bool checkGreeting(const LLRP::CMessage& message, std::string& reason) {
    const auto* event = dynamic_cast<const LLRP::CREADER_EVENT_NOTIFICATION*>(&message);
    if (event == nullptr) {
        reason = std::string("the reader sent ") + message.getName() + " before its connection attempt event";
        return false;
    }
    if (!event->ReaderEventNotificationData || !event->ReaderEventNotificationData->ConnectionAttemptEvent) {
        reason = "the reader's first event is not a connection attempt event";
        return false;
    }
    const std::uint16_t status = event->ReaderEventNotificationData->ConnectionAttemptEvent->Status;
    if (status != LLRP::ConnectionAttempt_Success) {
        reason = "the reader refused the connection attempt: status " + std::to_string(status) + " (" +
                 connectionAttemptText(status) + ")";
        return false;
    }
    return true;
}

}  // namespace LLRPM_Subsystem
