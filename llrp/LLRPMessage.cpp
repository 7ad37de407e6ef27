/*
 * Turns a message object into its binary LLRP frame and gives message types their log names.
 * Encoding writes a ten-byte header, lets the concrete class append its body through encodeBody,
 * then goes back to fill in the length.
 */
#include "llrp/LLRPMessage.h"

namespace LLRP {

// The templated message families take their getName from here, so a new alias of one also needs a
// case, or it logs as unknown. The results are string literals, which callers must not free.
const char* messageTypeName(uint16_t type) {
    switch (type) {
        case GET_READER_CAPABILITIES: return "GET_READER_CAPABILITIES";
        case GET_READER_CONFIG: return "GET_READER_CONFIG";
        case SET_READER_CONFIG: return "SET_READER_CONFIG";
        case CLOSE_CONNECTION_RESPONSE: return "CLOSE_CONNECTION_RESPONSE";
        case GET_READER_CAPABILITIES_RESPONSE: return "GET_READER_CAPABILITIES_RESPONSE";
        case GET_READER_CONFIG_RESPONSE: return "GET_READER_CONFIG_RESPONSE";
        case SET_READER_CONFIG_RESPONSE: return "SET_READER_CONFIG_RESPONSE";
        case CLOSE_CONNECTION: return "CLOSE_CONNECTION";
        case ADD_ROSPEC: return "ADD_ROSPEC";
        case DELETE_ROSPEC: return "DELETE_ROSPEC";
        case START_ROSPEC: return "START_ROSPEC";
        case STOP_ROSPEC: return "STOP_ROSPEC";
        case ENABLE_ROSPEC: return "ENABLE_ROSPEC";
        case DISABLE_ROSPEC: return "DISABLE_ROSPEC";
        case ADD_ROSPEC_RESPONSE: return "ADD_ROSPEC_RESPONSE";
        case DELETE_ROSPEC_RESPONSE: return "DELETE_ROSPEC_RESPONSE";
        case START_ROSPEC_RESPONSE: return "START_ROSPEC_RESPONSE";
        case STOP_ROSPEC_RESPONSE: return "STOP_ROSPEC_RESPONSE";
        case ENABLE_ROSPEC_RESPONSE: return "ENABLE_ROSPEC_RESPONSE";
        case DISABLE_ROSPEC_RESPONSE: return "DISABLE_ROSPEC_RESPONSE";
        case DELETE_ACCESSSPEC: return "DELETE_ACCESSSPEC";
        case DELETE_ACCESSSPEC_RESPONSE: return "DELETE_ACCESSSPEC_RESPONSE";
        case GET_REPORT: return "GET_REPORT";
        case RO_ACCESS_REPORT: return "RO_ACCESS_REPORT";
        case KEEPALIVE: return "KEEPALIVE";
        case READER_EVENT_NOTIFICATION: return "READER_EVENT_NOTIFICATION";
        case ENABLE_EVENTS_AND_REPORTS: return "ENABLE_EVENTS_AND_REPORTS";
        case KEEPALIVE_ACK: return "KEEPALIVE_ACK";
        case ERROR_MESSAGE: return "ERROR_MESSAGE";
        case CUSTOM_MESSAGE: return "CUSTOM_MESSAGE";
        default: return "UNKNOWN_MESSAGE";
    }
}

bool CMessage::encode(std::vector<uint8_t>& out, std::string* error) const {
    const std::size_t start = out.size();
    Encoder encoder(out);
    // The type takes the low ten bits, which 1023 fills completely, and the version sits just
    // above them.
    encoder.put16(static_cast<uint16_t>((kProtocolVersion << 10) | (getType() & 0x3FF)));
    encoder.put32(0);  // length, filled in below
    encoder.put32(messageID);
    bool ok = encodeBody(encoder) && encoder.ok();
    // Counted from start, so frames already in the buffer are left out, while the header is
    // included.
    const std::size_t length = out.size() - start;
    if (ok && length > kMaxFrameSize) {
        ok = false;
        if (error) *error = std::string(getName()) + " larger than the frame limit";
    } else if (!ok && error) {
        *error = encoder.getError();
    }
    if (!ok) {
        out.resize(start);
        return false;
    }
    // Big-endian, at offset 2 behind the version and type word: a length of 300 is stored as 0, 0,
    // 1, 44.
    for (std::size_t i = 0; i < 4; ++i) out[start + 2 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    return true;
}

std::vector<uint8_t> CMessage::encode() const {
    std::vector<uint8_t> out;
    // The result can be ignored because a failed encode shrinks the buffer back to empty.
    encode(out, nullptr);
    return out;
}

}  // namespace LLRP
