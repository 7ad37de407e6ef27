#pragma once

// Basic value types and numbers shared by every LLRP message and parameter.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace LLRP {

// Protocol version carried in every header we send and the only one we accept.
constexpr uint8_t kProtocolVersion = 1;
constexpr std::size_t kHeaderSize = 10;

// Largest frame we accept. An Expert report with N = 0 carries every read of one reading
// window in one RO_ACCESS_REPORT (about 30 to 60 bytes per read), so the limit sits far
// above the 32 KiB a plain receive buffer would hold: 4 MiB is some 70,000 reads.
constexpr std::size_t kMaxFrameSize = 4u * 1024u * 1024u;

// Nesting deeper than this is refused; no legitimate tree comes near it and it keeps a
// crafted frame from exhausting the stack through self-nesting parameters.
constexpr int kMaxNestingDepth = 24;

constexpr uint16_t kCustomType = 1023;
constexpr uint32_t kImpinjVendor = 25882;

// A bit field of any length (u1v): bit 0 is the most significant bit of the first byte.
struct BitArray {
    uint16_t bitCount = 0;
    std::vector<uint8_t> bytes;  // (bitCount + 7) / 8 bytes, unused low bits zero

    bool operator==(const BitArray& o) const { return bitCount == o.bitCount && bytes == o.bytes; }
};

using EPC96 = std::array<uint8_t, 12>;

// Message type numbers.
enum MessageType : uint16_t {
    GET_READER_CAPABILITIES = 1,
    GET_READER_CONFIG = 2,
    SET_READER_CONFIG = 3,
    CLOSE_CONNECTION_RESPONSE = 4,
    GET_READER_CAPABILITIES_RESPONSE = 11,
    GET_READER_CONFIG_RESPONSE = 12,
    SET_READER_CONFIG_RESPONSE = 13,
    CLOSE_CONNECTION = 14,
    ADD_ROSPEC = 20,
    DELETE_ROSPEC = 21,
    START_ROSPEC = 22,
    STOP_ROSPEC = 23,
    ENABLE_ROSPEC = 24,
    DISABLE_ROSPEC = 25,
    ADD_ROSPEC_RESPONSE = 30,
    DELETE_ROSPEC_RESPONSE = 31,
    START_ROSPEC_RESPONSE = 32,
    STOP_ROSPEC_RESPONSE = 33,
    ENABLE_ROSPEC_RESPONSE = 34,
    DISABLE_ROSPEC_RESPONSE = 35,
    DELETE_ACCESSSPEC = 41,
    DELETE_ACCESSSPEC_RESPONSE = 51,
    GET_REPORT = 60,
    RO_ACCESS_REPORT = 61,
    KEEPALIVE = 62,
    READER_EVENT_NOTIFICATION = 63,
    ENABLE_EVENTS_AND_REPORTS = 64,
    KEEPALIVE_ACK = 72,
    ERROR_MESSAGE = 100,
    CUSTOM_MESSAGE = 1023,
};

// Impinj custom message subtypes (CUSTOM_MESSAGE with vendor 25882).
enum ImpinjMessageSubtype : uint8_t {
    IMPINJ_ENABLE_EXTENSIONS = 21,
    IMPINJ_ENABLE_EXTENSIONS_RESPONSE = 22,
};

// Frequently used enumeration values.
enum StatusCode : uint16_t {
    M_Success = 0,
    M_ParameterError = 100,
    M_FieldError = 101,
    M_UnexpectedParameter = 102,
    M_MissingParameter = 103,
    M_UnsupportedMessage = 109,
    M_UnsupportedVersion = 110,
    P_ParameterError = 200,
    P_FieldError = 201,
    A_Invalid = 300,
    A_OutOfRange = 301,
    R_DeviceError = 401,
};

enum ROSpecStartTriggerType : uint8_t { StartTrigger_Null = 0, StartTrigger_Immediate = 1, StartTrigger_Periodic = 2, StartTrigger_GPI = 3 };
enum ROSpecStopTriggerType : uint8_t { StopTrigger_Null = 0, StopTrigger_Duration = 1, StopTrigger_GPI_With_Timeout = 2 };
enum AISpecStopTriggerType : uint8_t {
    AIStop_Null = 0,
    AIStop_Duration = 1,
    AIStop_GPI_With_Timeout = 2,
    AIStop_Tag_Observation = 3,
};
enum NotificationEventType : uint16_t {
    Upon_Hopping_To_Next_Channel = 0,
    GPI_Event = 1,
    ROSpec_Event = 2,
    Report_Buffer_Fill_Warning = 3,
    Reader_Exception_Event = 4,
    RFSurvey_Event = 5,
    AISpec_Event = 6,
    AISpec_Event_With_Details = 7,
    Antenna_Event = 8,
};
enum ROSpecEventType : uint8_t { Start_Of_ROSpec = 0, End_Of_ROSpec = 1, Preemption_Of_ROSpec = 2 };
enum ConnectionAttemptStatusType : uint16_t {
    ConnectionAttempt_Success = 0,
    Failed_A_Reader_Initiated_Connection_Already_Exists = 1,
    Failed_A_Client_Initiated_Connection_Already_Exists = 2,
    Failed_Reason_Other_Than_A_Connection_Already_Exists = 3,
    Another_Connection_Attempted = 4,
};

}  // namespace LLRP
