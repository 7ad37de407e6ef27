#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace LLRP {
class CMessage;
}

namespace LLRPM_Subsystem {

// The link's view of the message codec: bytes in and out, and the few facts the link
// itself needs to know about a message.

// False with `error` set when the message cannot be encoded.
bool encodeForWire(const LLRP::CMessage& message, std::vector<std::uint8_t>& frame, std::string& error);
// A new message owned by the caller, or null with `error` set.
LLRP::CMessage* decodeFromWire(const std::vector<std::uint8_t>& frame, std::string& error);
// "ADD_ROSPEC id 7": the type name and MessageID, for log lines.
std::string describeMessage(const LLRP::CMessage& message);
// True for a READER_EVENT_NOTIFICATION carrying a ConnectionAttemptEvent with Status
// Success; otherwise false with `reason` saying what the reader sent instead.
bool checkGreeting(const LLRP::CMessage& message, std::string& reason);
// Whether a greeting refuses the connection because the reader holds another one.
bool greetingSaysConnectionExists(const LLRP::CMessage& message);

}  // namespace LLRPM_Subsystem
