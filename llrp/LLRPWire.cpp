#include "llrp/LLRPWire.h"

#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"

namespace LLRPM_Subsystem {

bool encodeForWire(const LLRP::CMessage& message, std::vector<std::uint8_t>& frame, std::string& error) {
    frame.clear();
    return message.encode(frame, &error);
}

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

bool isSuccessfulGreeting(const LLRP::CMessage& message) {
    const auto* event = dynamic_cast<const LLRP::CREADER_EVENT_NOTIFICATION*>(&message);
    return event && event->ReaderEventNotificationData && event->ReaderEventNotificationData->ConnectionAttemptEvent &&
           event->ReaderEventNotificationData->ConnectionAttemptEvent->Status == LLRP::ConnectionAttempt_Success;
}

}  // namespace LLRPM_Subsystem
