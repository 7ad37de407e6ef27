/*
 * Models LLRP parameters as nested value structs and gives each a template `visit` that hands its
 * fields, one after another, to the visitor passed in. The structs hold no encoding logic: the
 * visitor decides what happens to a field, while the order and kind of the calls fix the wire
 * layout, so reordering or retyping one call changes the format. Sub-parameters sit in value,
 * optional or vector members, so a record owns its whole tree and copying one copies all of it.
 * Leaves are declared before the records that contain them, because std::optional and by-value
 * members need complete types.
 */
#pragma once

// LLRP parameters as plain records named after their LLRP names, fields named after
// their LLRP field names. Each lists its fields and sub-parameters once, in wire order,
// in `visit` (see LLRPCodec.h): `one` exactly one, `opt` zero or one, `many` any number,
// `tv` a TV-encoded value, `customs` the Impinj parameters of a Custom* list.
// Where LLRP offers a choice of parameters (EPCData or EPC-96, UTCTimestamp or Uptime)
// each alternative has its own optional member.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llrp/ImpinjParameters.h"
#include "llrp/LLRPTypes.h"

namespace LLRP {

// ---- status ---------------------------------------------------------------------------

struct CFieldError {
    // The LLRP parameter type number. The kType values here start at 128, the range LLRP encodes
    // as TLV with an explicit length, while the numbers passed to `tv` are short TV types below
    // 128, so the two ranges do not meet.
    static constexpr uint16_t kType = 288;
    static constexpr const char* kName = "FieldError";
    uint16_t FieldNum = 0;
    uint16_t ErrorCode = 0;
    // One template serves all visitors. The fields are passed as non-const lvalues, so a visitor
    // may take them by reference and fill them in as well as read them. The price is that `visit`
    // is not a const method and cannot be called on a const record.
    template <class V>
    void visit(V& v) {
        v.u16(FieldNum);
        v.u16(ErrorCode);
    }
};

// Locates an error by nesting. For a bad field 2 in an AISpecStopTrigger inside an AISpec, the
// outer record has ParameterType 183, its nested ParameterError has 184, and that inner one
// carries a FieldError with FieldNum 2. To find the real cause, follow the nesting down to the
// innermost record.
struct CParameterError {
    static constexpr uint16_t kType = 289;
    static constexpr const char* kName = "ParameterError";
    uint16_t ParameterType = 0;
    uint16_t ErrorCode = 0;
    std::optional<CFieldError> FieldError;
    // A vector because std::optional needs a complete type and CParameterError is still incomplete
    // at this point, while std::vector accepts an incomplete element type since C++17. `many` sets
    // no upper limit, so code that fills this must add at most one element itself.
    std::vector<CParameterError> ParameterError;  // zero or one; self-nesting
    template <class V>
    void visit(V& v) {
        v.u16(ParameterType);
        v.u16(ErrorCode);
        v.opt(FieldError);
        v.many(ParameterError);
    }
};

// The outcome of a request. StatusCode 0 is success in LLRP; the two error members add detail to a
// failure and may both be absent even then, so test them before dereferencing.
struct CLLRPStatus {
    static constexpr uint16_t kType = 287;
    static constexpr const char* kName = "LLRPStatus";
    uint16_t StatusCode = 0;
    std::string ErrorDescription;
    std::optional<CFieldError> FieldError;
    std::optional<CParameterError> ParameterError;
    template <class V>
    void visit(V& v) {
        v.u16(StatusCode);
        v.utf8v(ErrorDescription);
        v.opt(FieldError);
        v.opt(ParameterError);
    }
};

// Microseconds since the Unix epoch. A count in seconds must be multiplied by 1000000 before it is
// stored here.
struct CUTCTimestamp {
    static constexpr uint16_t kType = 128;
    static constexpr const char* kName = "UTCTimestamp";
    uint64_t Microseconds = 0;
    template <class V>
    void visit(V& v) { v.u64(Microseconds); }
};

// Same layout as CUTCTimestamp, but counted from the reader's start, so only the type tells the
// two clocks apart: 5000000 here means five seconds after start, not a date. Do not compare or
// subtract values across the two types.
struct CUptime {
    static constexpr uint16_t kType = 129;
    static constexpr const char* kName = "Uptime";
    uint64_t Microseconds = 0;
    template <class V>
    void visit(V& v) { v.u64(Microseconds); }
};

// ---- capabilities ---------------------------------------------------------------------

struct CReceiveSensitivityTableEntry {
    static constexpr uint16_t kType = 139;
    static constexpr const char* kName = "ReceiveSensitivityTableEntry";
    // The key other parameters use for this entry: CPerAntennaReceiveSensitivityRange gives a span
    // of these indexes and CRFReceiver picks one of them.
    uint16_t Index = 0;
    int16_t ReceiveSensitivityValue = 0;
    template <class V>
    void visit(V& v) {
        v.u16(Index);
        v.s16(ReceiveSensitivityValue);
    }
};

// Narrows the sensitivity table for one antenna. With a minimum of 1 and a maximum of 10, that
// antenna can use the entries whose Index is 1 to 10, both ends included.
struct CPerAntennaReceiveSensitivityRange {
    static constexpr uint16_t kType = 149;
    static constexpr const char* kName = "PerAntennaReceiveSensitivityRange";
    uint16_t AntennaID = 0;
    uint16_t ReceiveSensitivityIndexMin = 0;
    uint16_t ReceiveSensitivityIndexMax = 0;
    template <class V>
    void visit(V& v) {
        v.u16(AntennaID);
        v.u16(ReceiveSensitivityIndexMin);
        v.u16(ReceiveSensitivityIndexMax);
    }
};

struct CGPIOCapabilities {
    static constexpr uint16_t kType = 141;
    static constexpr const char* kName = "GPIOCapabilities";
    uint16_t NumGPIs = 0;
    uint16_t NumGPOs = 0;
    template <class V>
    void visit(V& v) {
        v.u16(NumGPIs);
        v.u16(NumGPOs);
    }
};

struct CPerAntennaAirProtocol {
    static constexpr uint16_t kType = 140;
    static constexpr const char* kName = "PerAntennaAirProtocol";
    uint16_t AntennaID = 0;
    // One byte per protocol, in the same numbering as CInventoryParameterSpec::ProtocolID, so an
    // antenna that can run Gen2 lists a 1 here.
    std::vector<uint8_t> ProtocolID;
    template <class V>
    void visit(V& v) {
        v.u16(AntennaID);
        v.u8v(ProtocolID);
    }
};

struct CGeneralDeviceCapabilities {
    static constexpr uint16_t kType = 137;
    static constexpr const char* kName = "GeneralDeviceCapabilities";
    uint16_t MaxNumberOfAntennaSupported = 0;
    bool CanSetAntennaProperties = false;
    bool HasUTCClockCapability = false;
    // A number despite its name, as is ModelName. Of the fields in this record, only
    // ReaderFirmwareVersion is text.
    uint32_t DeviceManufacturerName = 0;
    uint32_t ModelName = 0;
    std::string ReaderFirmwareVersion;
    std::vector<CReceiveSensitivityTableEntry> ReceiveSensitivityTableEntry;
    std::vector<CPerAntennaReceiveSensitivityRange> PerAntennaReceiveSensitivityRange;
    std::optional<CGPIOCapabilities> GPIOCapabilities;  // required by LLRP; tolerated missing
    std::vector<CPerAntennaAirProtocol> PerAntennaAirProtocol;
    template <class V>
    void visit(V& v) {
        v.u16(MaxNumberOfAntennaSupported);
        v.bit(CanSetAntennaProperties);
        v.bit(HasUTCClockCapability);
        // The two flags take 2 bits of a 16-bit word. Without the 14 reserved bits
        // DeviceManufacturerName and everything after it would be read from the wrong bit
        // position.
        v.rsvd(14);
        v.u32(DeviceManufacturerName);
        v.u32(ModelName);
        v.utf8v(ReaderFirmwareVersion);
        v.many(ReceiveSensitivityTableEntry);
        v.many(PerAntennaReceiveSensitivityRange);
        v.opt(GPIOCapabilities);
        v.many(PerAntennaAirProtocol);
    }
};

// The reader's limits and optional features, worth checking before a ROSpec is built:
// MaxNumSpecsPerROSpec bounds the specs in one CROSpec, and MaxNumInventoryParameterSpecsPerAISpec
// bounds CAISpec::InventoryParameterSpec. The structs do not enforce these limits themselves.
struct CLLRPCapabilities {
    static constexpr uint16_t kType = 142;
    static constexpr const char* kName = "LLRPCapabilities";
    bool CanDoRFSurvey = false;
    bool CanReportBufferFillWarning = false;
    bool SupportsClientRequestOpSpec = false;
    bool CanDoTagInventoryStateAwareSingulation = false;
    bool SupportsEventAndReportHolding = false;
    uint8_t MaxNumPriorityLevelsSupported = 0;
    uint16_t ClientRequestOpSpecTimeout = 0;
    uint32_t MaxNumROSpecs = 0;
    uint32_t MaxNumSpecsPerROSpec = 0;
    uint32_t MaxNumInventoryParameterSpecsPerAISpec = 0;
    uint32_t MaxNumAccessSpecs = 0;
    uint32_t MaxNumOpSpecsPerAccessSpec = 0;
    template <class V>
    void visit(V& v) {
        v.bit(CanDoRFSurvey);
        v.bit(CanReportBufferFillWarning);
        v.bit(SupportsClientRequestOpSpec);
        v.bit(CanDoTagInventoryStateAwareSingulation);
        v.bit(SupportsEventAndReportHolding);
        // Five flags and three reserved bits make one full byte. A new flag would have to take its
        // bit from this padding, or the fields below would shift.
        v.rsvd(3);
        v.u8(MaxNumPriorityLevelsSupported);
        v.u16(ClientRequestOpSpecTimeout);
        v.u32(MaxNumROSpecs);
        v.u32(MaxNumSpecsPerROSpec);
        v.u32(MaxNumInventoryParameterSpecsPerAISpec);
        v.u32(MaxNumAccessSpecs);
        v.u32(MaxNumOpSpecsPerAccessSpec);
    }
};

// Translates a power index to a level: a value of 3000 is 30.00 dBm and 3025 is 30.25 dBm, signed
// so that levels under 0 dBm fit. CRFTransmitter refers to a level by Index, so a wanted dBm
// figure has to be looked up here first.
struct CTransmitPowerLevelTableEntry {
    static constexpr uint16_t kType = 145;
    static constexpr const char* kName = "TransmitPowerLevelTableEntry";
    uint16_t Index = 0;
    int16_t TransmitPowerValue = 0;  // dBm x 100
    template <class V>
    void visit(V& v) {
        v.u16(Index);
        v.s16(TransmitPowerValue);
    }
};

struct CFrequencyHopTable {
    static constexpr uint16_t kType = 147;
    static constexpr const char* kName = "FrequencyHopTable";
    uint8_t HopTableID = 0;
    // 32 bits wide because UHF channels in kHz exceed 16 bits: 902.75 MHz is 902750, far above
    // 65535.
    std::vector<uint32_t> Frequency;  // kHz
    template <class V>
    void visit(V& v) {
        v.u8(HopTableID);
        // HopTableID is a single byte here, padded to 16 bits before the frequency list.
        // CRFTransmitter and CHoppingEvent carry the table's id in a full 16-bit field, so mind
        // the width when matching them.
        v.rsvd(8);
        v.u32v(Frequency);
    }
};

struct CFixedFrequencyTable {
    static constexpr uint16_t kType = 148;
    static constexpr const char* kName = "FixedFrequencyTable";
    std::vector<uint32_t> Frequency;  // kHz
    template <class V>
    void visit(V& v) { v.u32v(Frequency); }
};

// Hopping says which table describes the channels: the hop tables when true, the fixed table when
// false. The struct does not enforce that pairing, so readers of this record should check that the
// table they expect is present.
struct CFrequencyInformation {
    static constexpr uint16_t kType = 146;
    static constexpr const char* kName = "FrequencyInformation";
    bool Hopping = false;
    std::vector<CFrequencyHopTable> FrequencyHopTable;
    std::optional<CFixedFrequencyTable> FixedFrequencyTable;
    template <class V>
    void visit(V& v) {
        v.bit(Hopping);
        v.rsvd(7);
        v.many(FrequencyHopTable);
        v.opt(FixedFrequencyTable);
    }
};

// One RF mode the reader offers. ModeIdentifier is the value that names the mode, and the three
// Tari fields give the permitted range: a minimum of 6250, a maximum of 25000 and a step of 6250
// allow 6250, 12500, 18750 and 25000 nanoseconds.
struct CC1G2UHFRFModeTableEntry {
    static constexpr uint16_t kType = 329;
    static constexpr const char* kName = "C1G2UHFRFModeTableEntry";
    uint32_t ModeIdentifier = 0;
    bool DRValue = false;
    bool EPCHAGTCConformance = false;
    uint8_t MValue = 0;
    uint8_t ForwardLinkModulation = 0;
    uint8_t SpectralMaskIndicator = 0;
    uint32_t BDRValue = 0;
    uint32_t PIEValue = 0;
    uint32_t MinTariValue = 0;
    uint32_t MaxTariValue = 0;
    uint32_t StepTariValue = 0;
    template <class V>
    void visit(V& v) {
        v.u32(ModeIdentifier);
        v.bit(DRValue);
        v.bit(EPCHAGTCConformance);
        v.rsvd(6);
        v.u8(MValue);
        v.u8(ForwardLinkModulation);
        v.u8(SpectralMaskIndicator);
        v.u32(BDRValue);
        v.u32(PIEValue);
        v.u32(MinTariValue);
        v.u32(MaxTariValue);
        v.u32(StepTariValue);
    }
};

// A plain wrapper around the entries. It has no fixed fields, so a table without entries has an
// empty body.
struct CC1G2UHFRFModeTable {
    static constexpr uint16_t kType = 328;
    static constexpr const char* kName = "C1G2UHFRFModeTable";
    std::vector<CC1G2UHFRFModeTableEntry> C1G2UHFRFModeTableEntry;
    template <class V>
    void visit(V& v) { v.many(C1G2UHFRFModeTableEntry); }
};

// The radio side of the regulatory data. The power levels and RF modes listed here are what
// CRFTransmitter::TransmitPower and CC1G2RFControl::ModeIndex later refer to, so a configuration
// made for one reader need not fit another with different tables.
struct CUHFBandCapabilities {
    static constexpr uint16_t kType = 144;
    static constexpr const char* kName = "UHFBandCapabilities";
    std::vector<CTransmitPowerLevelTableEntry> TransmitPowerLevelTableEntry;
    std::optional<CFrequencyInformation> FrequencyInformation;
    // AirProtocolUHFRFModeTable: C1G2 is the only choice we know; others are skipped.
    std::vector<CC1G2UHFRFModeTable> C1G2UHFRFModeTable;
    template <class V>
    void visit(V& v) {
        v.many(TransmitPowerLevelTableEntry);
        v.opt(FrequencyInformation);
        v.many(C1G2UHFRFModeTable);
    }
};

struct CRegulatoryCapabilities {
    static constexpr uint16_t kType = 143;
    static constexpr const char* kName = "RegulatoryCapabilities";
    uint16_t CountryCode = 0;
    uint16_t CommunicationsStandard = 0;
    std::optional<CUHFBandCapabilities> UHFBandCapabilities;
    // Visited last, after the standard sub-parameters, so Impinj additions follow
    // UHFBandCapabilities in the layout.
    CustomParameters Custom;
    template <class V>
    void visit(V& v) {
        v.u16(CountryCode);
        v.u16(CommunicationsStandard);
        v.opt(UHFBandCapabilities);
        v.customs(Custom);
    }
};

struct CC1G2LLRPCapabilities {
    static constexpr uint16_t kType = 327;
    static constexpr const char* kName = "C1G2LLRPCapabilities";
    bool CanSupportBlockErase = false;
    bool CanSupportBlockWrite = false;
    // Upper bound for the number of C1G2Filter entries in one CC1G2InventoryCommand. The vector
    // there does not check it, so the code that adds filters has to.
    uint16_t MaxNumSelectFiltersPerQuery = 0;
    template <class V>
    void visit(V& v) {
        v.bit(CanSupportBlockErase);
        v.bit(CanSupportBlockWrite);
        v.rsvd(6);
        v.u16(MaxNumSelectFiltersPerQuery);
    }
};

// ---- ROSpec tree ----------------------------------------------------------------------

struct CPeriodicTriggerValue {
    static constexpr uint16_t kType = 180;
    static constexpr const char* kName = "PeriodicTriggerValue";
    // Offset and Period are in milliseconds. With Offset 2000 and Period 10000 the spec starts 2,
    // 12, 22 seconds and so on after the base time.
    uint32_t Offset = 0;
    uint32_t Period = 0;
    // The base time for Offset. Without it the reader counts from the moment it receives the
    // message that enables the spec, so the start depends on when that message arrives.
    std::optional<CUTCTimestamp> UTCTimestamp;
    template <class V>
    void visit(V& v) {
        v.u32(Offset);
        v.u32(Period);
        v.opt(UTCTimestamp);
    }
};

// Shared by the ROSpec start trigger and by the stop triggers of ROSpec and AISpec, so a layout
// change here affects all three.
struct CGPITriggerValue {
    static constexpr uint16_t kType = 181;
    static constexpr const char* kName = "GPITriggerValue";
    uint16_t GPIPortNum = 0;
    bool GPIEvent = false;
    // In milliseconds; 0 means there is no timeout.
    uint32_t Timeout = 0;
    template <class V>
    void visit(V& v) {
        v.u16(GPIPortNum);
        v.bit(GPIEvent);
        v.rsvd(7);
        v.u32(Timeout);
    }
};

// ROSpecStartTriggerType decides which optional value applies, but nothing in the struct ties them
// together. Code that sets a periodic or GPI type must also fill in the matching member, and
// should leave the other empty so that it is not visited as present.
struct CROSpecStartTrigger {
    static constexpr uint16_t kType = 179;
    static constexpr const char* kName = "ROSpecStartTrigger";
    uint8_t ROSpecStartTriggerType = 0;
    std::optional<CPeriodicTriggerValue> PeriodicTriggerValue;
    std::optional<CGPITriggerValue> GPITriggerValue;
    template <class V>
    void visit(V& v) {
        v.u8(ROSpecStartTriggerType);
        v.opt(PeriodicTriggerValue);
        v.opt(GPITriggerValue);
    }
};

struct CROSpecStopTrigger {
    static constexpr uint16_t kType = 182;
    static constexpr const char* kName = "ROSpecStopTrigger";
    uint8_t ROSpecStopTriggerType = 0;
    // A fixed field, so it takes its four bytes whatever the trigger type is; it matters only for
    // a stop by duration. GPITriggerValue, by contrast, is absent from the layout when empty.
    uint32_t DurationTriggerValue = 0;
    std::optional<CGPITriggerValue> GPITriggerValue;
    template <class V>
    void visit(V& v) {
        v.u8(ROSpecStopTriggerType);
        v.u32(DurationTriggerValue);
        v.opt(GPITriggerValue);
    }
};

// Both triggers are held by value and visited with `one`, so even a default-constructed ROSpec
// carries them, each with type 0 and no optional values.
struct CROBoundarySpec {
    static constexpr uint16_t kType = 178;
    static constexpr const char* kName = "ROBoundarySpec";
    CROSpecStartTrigger ROSpecStartTrigger;
    CROSpecStopTrigger ROSpecStopTrigger;
    template <class V>
    void visit(V& v) {
        v.one(ROSpecStartTrigger);
        v.one(ROSpecStopTrigger);
    }
};

struct CTagObservationTrigger {
    static constexpr uint16_t kType = 185;
    static constexpr const char* kName = "TagObservationTrigger";
    uint8_t TriggerType = 0;
    uint16_t NumberOfTags = 0;
    uint16_t NumberOfAttempts = 0;
    uint16_t T = 0;
    uint32_t Timeout = 0;
    template <class V>
    void visit(V& v) {
        v.u8(TriggerType);
        // Pads the one-byte TriggerType to 16 bits, so the 16-bit fields after it start at byte 2
        // of the body instead of byte 1.
        v.rsvd(8);
        v.u16(NumberOfTags);
        v.u16(NumberOfAttempts);
        v.u16(T);
        v.u32(Timeout);
    }
};

// Ends one AISpec, independently of the ROSpec stop trigger that ends the whole operation. As
// there, the type byte selects which of DurationTrigger, GPITriggerValue and TagObservationTrigger
// counts, and the code that sets the type must supply the matching value.
struct CAISpecStopTrigger {
    static constexpr uint16_t kType = 184;
    static constexpr const char* kName = "AISpecStopTrigger";
    uint8_t AISpecStopTriggerType = 0;
    uint32_t DurationTrigger = 0;
    std::optional<CGPITriggerValue> GPITriggerValue;
    std::optional<CTagObservationTrigger> TagObservationTrigger;
    template <class V>
    void visit(V& v) {
        v.u8(AISpecStopTriggerType);
        v.u32(DurationTrigger);
        v.opt(GPITriggerValue);
        v.opt(TagObservationTrigger);
    }
};

struct CRFReceiver {
    static constexpr uint16_t kType = 223;
    static constexpr const char* kName = "RFReceiver";
    // An Index from the receive sensitivity table in CGeneralDeviceCapabilities, not a value in
    // dB.
    uint16_t ReceiverSensitivity = 0;
    template <class V>
    void visit(V& v) { v.u16(ReceiverSensitivity); }
};

struct CRFTransmitter {
    static constexpr uint16_t kType = 224;
    static constexpr const char* kName = "RFTransmitter";
    uint16_t HopTableID = 0;
    uint16_t ChannelIndex = 0;
    // An Index from TransmitPowerLevelTableEntry, not a dBm value. Writing 3000 to ask for 30 dBm
    // would request entry 3000 instead; find the entry whose TransmitPowerValue is 3000 and store
    // its Index.
    uint16_t TransmitPower = 0;
    template <class V>
    void visit(V& v) {
        v.u16(HopTableID);
        v.u16(ChannelIndex);
        v.u16(TransmitPower);
    }
};

// Selects tags by comparing TagMask with tag memory, starting at bit Pointer of the chosen bank.
// In the EPC bank the CRC takes bits 0 to 15 and the PC word bits 16 to 31, so a mask on the first
// bits of the EPC itself needs a Pointer of 32, not 0.
struct CC1G2TagInventoryMask {
    static constexpr uint16_t kType = 332;
    static constexpr const char* kName = "C1G2TagInventoryMask";
    uint8_t MB = 0;  // 2 bits: memory bank, 1 = EPC
    uint16_t Pointer = 0;
    BitArray TagMask;
    template <class V>
    void visit(V& v) {
        v.bits2(MB);
        v.rsvd(6);
        v.u16(Pointer);
        // Counted in bits, not bytes, so a mask may end inside a byte: a 12-bit mask has a count
        // of 12 and takes two bytes, the last four bits being padding.
        v.u1v(TagMask);
    }
};

// Used when the inventory command has TagInventoryStateAware set.
// CC1G2TagInventoryStateUnawareFilterAction is its counterpart when that flag is false.
struct CC1G2TagInventoryStateAwareFilterAction {
    static constexpr uint16_t kType = 333;
    static constexpr const char* kName = "C1G2TagInventoryStateAwareFilterAction";
    uint8_t Target = 0;
    uint8_t Action = 0;
    template <class V>
    void visit(V& v) {
        v.u8(Target);
        v.u8(Action);
    }
};

// Has no Target, unlike the state-aware form: the client states only what to do with matching and
// non-matching tags and leaves the tag flags to the reader.
struct CC1G2TagInventoryStateUnawareFilterAction {
    static constexpr uint16_t kType = 334;
    static constexpr const char* kName = "C1G2TagInventoryStateUnawareFilterAction";
    uint8_t Action = 0;
    template <class V>
    void visit(V& v) { v.u8(Action); }
};

// A mask plus the action for tags that do or do not match it. At most one of the two action
// members should be set, the one that agrees with TagInventoryStateAware in the enclosing
// CC1G2InventoryCommand.
struct CC1G2Filter {
    static constexpr uint16_t kType = 331;
    static constexpr const char* kName = "C1G2Filter";
    uint8_t T = 0;  // 2 bits: 0 Unspecified, 1 Do_Not_Truncate, 2 Truncate
    CC1G2TagInventoryMask C1G2TagInventoryMask;
    std::optional<CC1G2TagInventoryStateAwareFilterAction> C1G2TagInventoryStateAwareFilterAction;
    std::optional<CC1G2TagInventoryStateUnawareFilterAction> C1G2TagInventoryStateUnawareFilterAction;
    template <class V>
    void visit(V& v) {
        v.bits2(T);
        // The field above uses two bits, so six reserved bits complete the byte and the nested
        // mask parameter starts on a byte boundary.
        v.rsvd(6);
        v.one(C1G2TagInventoryMask);
        v.opt(C1G2TagInventoryStateAwareFilterAction);
        v.opt(C1G2TagInventoryStateUnawareFilterAction);
    }
};

struct CC1G2RFControl {
    static constexpr uint16_t kType = 335;
    static constexpr const char* kName = "C1G2RFControl";
    // Refers to a mode from the reader's C1G2UHFRFModeTable. It is 16 bits wide while
    // ModeIdentifier there has 32, so an identifier above 65535 cannot be stored here.
    uint16_t ModeIndex = 0;
    // In nanoseconds, and to be chosen from the range and step that the selected mode table entry
    // gives.
    uint16_t Tari = 0;
    template <class V>
    void visit(V& v) {
        v.u16(ModeIndex);
        v.u16(Tari);
    }
};

struct CC1G2TagInventoryStateAwareSingulationAction {
    static constexpr uint16_t kType = 337;
    static constexpr const char* kName = "C1G2TagInventoryStateAwareSingulationAction";
    bool I = false;
    bool S = false;
    template <class V>
    void visit(V& v) {
        v.bit(I);
        v.bit(S);
        // Two flags plus six reserved bits make the single byte this parameter's body consists of.
        v.rsvd(6);
    }
};

struct CC1G2SingulationControl {
    static constexpr uint16_t kType = 336;
    static constexpr const char* kName = "C1G2SingulationControl";
    // Must stay within 0 to 3, the four Gen2 sessions, because only two bits are carried on the
    // wire.
    uint8_t Session = 0;  // 2 bits
    uint16_t TagPopulation = 0;
    uint32_t TagTransitTime = 0;
    // Meaningful only for a state-aware inventory, which the reader must announce through
    // CanDoTagInventoryStateAwareSingulation.
    std::optional<CC1G2TagInventoryStateAwareSingulationAction> C1G2TagInventoryStateAwareSingulationAction;
    template <class V>
    void visit(V& v) {
        v.bits2(Session);
        v.rsvd(6);
        v.u16(TagPopulation);
        v.u32(TagTransitTime);
        v.opt(C1G2TagInventoryStateAwareSingulationAction);
    }
};

// Gen2 settings for one antenna configuration. TagInventoryStateAware governs how the nested parts
// are read: it decides which filter action applies and whether the singulation action is used, so
// change it together with them.
struct CC1G2InventoryCommand {
    static constexpr uint16_t kType = 330;
    static constexpr const char* kName = "C1G2InventoryCommand";
    bool TagInventoryStateAware = false;
    std::vector<CC1G2Filter> C1G2Filter;
    std::optional<CC1G2RFControl> C1G2RFControl;
    std::optional<CC1G2SingulationControl> C1G2SingulationControl;
    CustomParameters Custom;  // Impinj inventory parameters, in the order added
    template <class V>
    void visit(V& v) {
        v.bit(TagInventoryStateAware);
        v.rsvd(7);
        v.many(C1G2Filter);
        v.opt(C1G2RFControl);
        v.opt(C1G2SingulationControl);
        v.customs(Custom);
    }
};

struct CAntennaConfiguration {
    static constexpr uint16_t kType = 222;
    static constexpr const char* kName = "AntennaConfiguration";
    // The antenna these settings apply to; in LLRP 0 stands for all antennas.
    uint16_t AntennaID = 0;
    // Leaving RFReceiver or RFTransmitter empty omits the parameter, and the reader then keeps the
    // values it already has. An empty member is therefore different from one filled with zeros.
    std::optional<CRFReceiver> RFReceiver;
    std::optional<CRFTransmitter> RFTransmitter;
    std::vector<CC1G2InventoryCommand> C1G2InventoryCommand;  // AirProtocolInventoryCommandSettings
    template <class V>
    void visit(V& v) {
        v.u16(AntennaID);
        v.opt(RFReceiver);
        v.opt(RFTransmitter);
        v.many(C1G2InventoryCommand);
    }
};

// Ties a protocol to its antenna settings within an AISpec. InventoryParameterSpecID comes back in
// CTagReportData when the report selector enables it, which lets a tag read be traced to the
// settings that produced it.
struct CInventoryParameterSpec {
    static constexpr uint16_t kType = 186;
    static constexpr const char* kName = "InventoryParameterSpec";
    uint16_t InventoryParameterSpecID = 0;
    uint8_t ProtocolID = 0;  // 1 EPCGlobalClass1Gen2
    std::vector<CAntennaConfiguration> AntennaConfiguration;
    CustomParameters Custom;
    template <class V>
    void visit(V& v) {
        v.u16(InventoryParameterSpecID);
        v.u8(ProtocolID);
        v.many(AntennaConfiguration);
        v.customs(Custom);
    }
};

struct CAISpec {
    static constexpr uint16_t kType = 183;
    static constexpr const char* kName = "AISpec";
    // The antennas this spec uses; a single 0 stands for all of them.
    std::vector<uint16_t> AntennaIDs;
    CAISpecStopTrigger AISpecStopTrigger;
    // `many` also accepts an empty vector, so the lower limit of one is left to the code that
    // builds the spec.
    std::vector<CInventoryParameterSpec> InventoryParameterSpec;  // one or more
    CustomParameters Custom;
    template <class V>
    void visit(V& v) {
        v.u16v(AntennaIDs);
        v.one(AISpecStopTrigger);
        v.many(InventoryParameterSpec);
        v.customs(Custom);
    }
};

// ---- reporting ------------------------------------------------------------------------

struct CC1G2EPCMemorySelector {
    static constexpr uint16_t kType = 348;
    static constexpr const char* kName = "C1G2EPCMemorySelector";
    // These two flags request what CTagReportData receives as C1G2_CRC and C1G2_PC.
    bool EnableCRC = false;
    bool EnablePCBits = false;
    template <class V>
    void visit(V& v) {
        v.bit(EnableCRC);
        v.bit(EnablePCBits);
        v.rsvd(6);
    }
};

// Chooses which optional fields the reader puts in its tag reports. A flag left false generally
// shows up as an empty member in CTagReportData, so code that reads such a member depends on the
// selector that was sent earlier.
struct CTagReportContentSelector {
    static constexpr uint16_t kType = 238;
    static constexpr const char* kName = "TagReportContentSelector";
    bool EnableROSpecID = false;
    bool EnableSpecIndex = false;
    bool EnableInventoryParameterSpecID = false;
    bool EnableAntennaID = false;
    bool EnableChannelIndex = false;
    bool EnablePeakRSSI = false;
    bool EnableFirstSeenTimestamp = false;
    bool EnableLastSeenTimestamp = false;
    bool EnableTagSeenCount = false;
    bool EnableAccessSpecID = false;
    std::vector<CC1G2EPCMemorySelector> C1G2EPCMemorySelector;  // AirProtocolEPCMemorySelector
    template <class V>
    void visit(V& v) {
        v.bit(EnableROSpecID);
        v.bit(EnableSpecIndex);
        v.bit(EnableInventoryParameterSpecID);
        v.bit(EnableAntennaID);
        v.bit(EnableChannelIndex);
        v.bit(EnablePeakRSSI);
        v.bit(EnableFirstSeenTimestamp);
        v.bit(EnableLastSeenTimestamp);
        v.bit(EnableTagSeenCount);
        v.bit(EnableAccessSpecID);
        // Ten flags and six reserved bits fill a 16-bit word, most significant bit first. With
        // only EnableAntennaID, the fourth flag, and EnablePeakRSSI, the sixth, the word is 0x1000
        // + 0x0400 = 0x1400.
        v.rsvd(6);
        v.many(C1G2EPCMemorySelector);
    }
};

struct CROReportSpec {
    static constexpr uint16_t kType = 237;
    static constexpr const char* kName = "ROReportSpec";
    uint8_t ROReportTrigger = 0;  // 2 Upon_N_Tags_Or_End_Of_ROSpec
    uint16_t N = 0;
    // Held by value and visited with `one`, so a selector is part of each report spec; by default
    // it has all flags off and asks for no optional fields.
    CTagReportContentSelector TagReportContentSelector;
    CustomParameters Custom;  // ImpinjTagReportContentSelector
    template <class V>
    void visit(V& v) {
        v.u8(ROReportTrigger);
        v.u16(N);
        v.one(TagReportContentSelector);
        v.customs(Custom);
    }
};

// The root of the reader operation tree: when to start and stop, what to inventory in the AISpecs,
// and how to report it. The default values alone do not make a usable spec, since the AISpec list
// is empty and ROSpecID is 0.
struct CROSpec {
    static constexpr uint16_t kType = 177;
    static constexpr const char* kName = "ROSpec";
    // Chosen by the client and must not be 0, which LLRP does not allow for a spec. Tag reports
    // and ROSpec events refer to the spec by this number.
    uint32_t ROSpecID = 0;
    // Lower numbers win in LLRP, so the default of 0 is the highest priority.
    uint8_t Priority = 0;
    uint8_t CurrentState = 0;  // 0 Disabled
    CROBoundarySpec ROBoundarySpec;
    // SpecParameter list: the AISpecs in order, then the custom specs (ImpinjLoopSpec),
    // which always follow the AISpecs they act on.
    std::vector<CAISpec> AISpec;
    CustomParameters Custom;
    // When empty, the reader falls back to the report settings in its own configuration. It is
    // visited after the custom specs because it closes the ROSpec and is not part of the spec
    // list.
    std::optional<CROReportSpec> ROReportSpec;
    template <class V>
    void visit(V& v) {
        v.u32(ROSpecID);
        v.u8(Priority);
        v.u8(CurrentState);
        v.one(ROBoundarySpec);
        v.many(AISpec);
        v.customs(Custom);
        v.opt(ROReportSpec);
    }
};

struct CAccessReportSpec {
    static constexpr uint16_t kType = 239;
    static constexpr const char* kName = "AccessReportSpec";
    uint8_t AccessReportTrigger = 0;
    template <class V>
    void visit(V& v) { v.u8(AccessReportTrigger); }
};

// The EPC with its own bit count, for lengths other than 96 bits. A 96-bit EPC in this form takes
// 4 bytes of header, 2 of count and 12 of data, 18 in all; the TV form in CTagReportData needs 1 +
// 12 = 13.
struct CEPCData {
    static constexpr uint16_t kType = 241;
    static constexpr const char* kName = "EPCData";
    BitArray EPC;
    template <class V>
    void visit(V& v) { v.u1v(EPC); }
};

// One tag's entry in a report. An empty member means the value was not reported, which differs
// from zero: a PeakRSSI of 0 is a reading. Test each member before use, including both EPC forms.
struct CTagReportData {
    static constexpr uint16_t kType = 240;
    static constexpr const char* kName = "TagReportData";
    // EPCParameter: one of the two.
    std::optional<CEPCData> EPCData;
    std::optional<EPC96> EPC_96;
    std::optional<uint32_t> ROSpecID;
    std::optional<uint16_t> SpecIndex;
    std::optional<uint16_t> InventoryParameterSpecID;
    std::optional<uint16_t> AntennaID;
    // Signed whole dBm, so typical readings are negative. Keep the sign when widening it: -60 read
    // as an unsigned byte would be 196.
    std::optional<int8_t> PeakRSSI;
    std::optional<uint16_t> ChannelIndex;
    // In microseconds like CUTCTimestamp, with an Uptime twin for readers that have no UTC clock.
    // Check which of the two is set, as the values have different starting points.
    std::optional<uint64_t> FirstSeenTimestampUTC;
    std::optional<uint64_t> FirstSeenTimestampUptime;
    std::optional<uint64_t> LastSeenTimestampUTC;
    std::optional<uint64_t> LastSeenTimestampUptime;
    std::optional<uint16_t> TagSeenCount;
    std::optional<uint16_t> C1G2_PC;
    std::optional<uint16_t> C1G2_CRC;
    std::optional<uint32_t> AccessSpecID;
    // The Impinj per-tag values we read get their own slots: a report may hold
    // thousands of these and a list per tag would cost an allocation each.
    std::optional<CImpinjRFPhaseAngle> ImpinjRFPhaseAngle;
    std::optional<CImpinjPeakRSSI> ImpinjPeakRSSI;
    std::optional<CImpinjTxPower> ImpinjTxPower;
    template <class V>
    void visit(V& v) {
        v.opt(EPCData);
        // The number is the TV type, which identifies the field in place of a nested struct's
        // kType. A TV parameter has no length on the wire, so number and member type must agree: a
        // wrong width would also misplace everything that follows.
        v.tv(13, EPC_96);
        // The calls from here on follow the order of the layout, not of the type numbers, so do
        // not sort them.
        v.tv(9, ROSpecID);
        v.tv(14, SpecIndex);
        v.tv(10, InventoryParameterSpecID);
        v.tv(1, AntennaID);
        v.tv(6, PeakRSSI);
        v.tv(7, ChannelIndex);
        v.tv(2, FirstSeenTimestampUTC);
        v.tv(3, FirstSeenTimestampUptime);
        v.tv(4, LastSeenTimestampUTC);
        v.tv(5, LastSeenTimestampUptime);
        v.tv(8, TagSeenCount);
        v.tv(12, C1G2_PC);
        v.tv(11, C1G2_CRC);
        v.tv(16, AccessSpecID);
        // The three slots go through `opt`, and this record has no Custom list. To keep another
        // Impinj value per tag, add both a member and a matching call here.
        v.opt(ImpinjRFPhaseAngle);
        v.opt(ImpinjPeakRSSI);
        v.opt(ImpinjTxPower);
    }
};

// ---- reader configuration -------------------------------------------------------------

struct CEventNotificationState {
    static constexpr uint16_t kType = 245;
    static constexpr const char* kName = "EventNotificationState";
    // Names one kind of event, and NotificationState switches it on or off. One record covers one
    // kind, so enabling three kinds takes three entries in CReaderEventNotificationSpec.
    uint16_t EventType = 0;
    bool NotificationState = false;
    template <class V>
    void visit(V& v) {
        v.u16(EventType);
        v.bit(NotificationState);
        v.rsvd(7);
    }
};

struct CReaderEventNotificationSpec {
    static constexpr uint16_t kType = 244;
    static constexpr const char* kName = "ReaderEventNotificationSpec";
    std::vector<CEventNotificationState> EventNotificationState;
    template <class V>
    void visit(V& v) { v.many(EventNotificationState); }
};

// Asks the reader to send keepalive messages at a fixed interval.
struct CKeepaliveSpec {
    static constexpr uint16_t kType = 220;
    static constexpr const char* kName = "KeepaliveSpec";
    uint8_t KeepaliveTriggerType = 0;
    // A plain number of milliseconds, not the CPeriodicTriggerValue parameter of the ROSpec start
    // trigger, despite the shared name: 10000 asks for a keepalive every ten seconds.
    uint32_t PeriodicTriggerValue = 0;
    template <class V>
    void visit(V& v) {
        v.u8(KeepaliveTriggerType);
        v.u32(PeriodicTriggerValue);
    }
};

// One input port's setting and level.
struct CGPIPortCurrentState {
    static constexpr uint16_t kType = 225;
    static constexpr const char* kName = "GPIPortCurrentState";
    uint16_t GPIPortNum = 0;
    bool Config = false;
    // A byte and not a bool because of the third value: treating it as true or false would turn
    // Unknown into High.
    uint8_t State = 0;  // 0 Low, 1 High, 2 Unknown
    template <class V>
    void visit(V& v) {
        v.u16(GPIPortNum);
        v.bit(Config);
        v.rsvd(7);
        v.u8(State);
    }
};

// Sets one output port. Each record names a single port, so changing two outputs takes two
// records.
struct CGPOWriteData {
    static constexpr uint16_t kType = 219;
    static constexpr const char* kName = "GPOWriteData";
    uint16_t GPOPortNumber = 0;
    bool GPOData = false;
    template <class V>
    void visit(V& v) {
        v.u16(GPOPortNumber);
        v.bit(GPOData);
        v.rsvd(7);
    }
};

struct CAntennaProperties {
    static constexpr uint16_t kType = 221;
    static constexpr const char* kName = "AntennaProperties";
    bool AntennaConnected = false;
    uint16_t AntennaID = 0;
    int16_t AntennaGain = 0;
    template <class V>
    void visit(V& v) {
        v.bit(AntennaConnected);
        // The flag comes first in this parameter, so seven reserved bits are needed before
        // AntennaID can start on a byte boundary.
        v.rsvd(7);
        v.u16(AntennaID);
        v.s16(AntennaGain);
    }
};

// When set, the reader holds back its events and reports after a reconnect until the client
// enables them, which gives the client time to set up first. It relies on the
// SupportsEventAndReportHolding capability.
struct CEventsAndReports {
    static constexpr uint16_t kType = 226;
    static constexpr const char* kName = "EventsAndReports";
    bool HoldEventsAndReportsUponReconnect = false;
    template <class V>
    void visit(V& v) {
        v.bit(HoldEventsAndReportsUponReconnect);
        v.rsvd(7);
    }
};

struct CIdentification {
    static constexpr uint16_t kType = 218;
    static constexpr const char* kName = "Identification";
    uint8_t IDType = 0;
    // Raw bytes with a count, not text: it may contain zero bytes, so format it, for example as
    // hex, before printing. IDType says how to read it.
    std::vector<uint8_t> ReaderID;
    template <class V>
    void visit(V& v) {
        v.u8(IDType);
        v.u8v(ReaderID);
    }
};

// A value the reader changes when its configuration changes. It has no meaning beyond equality:
// compare it with a stored one to see whether the configuration is still the same.
struct CLLRPConfigurationStateValue {
    static constexpr uint16_t kType = 217;
    static constexpr const char* kName = "LLRPConfigurationStateValue";
    uint32_t LLRPConfigurationStateValue = 0;
    template <class V>
    void visit(V& v) { v.u32(LLRPConfigurationStateValue); }
};

// ---- events ---------------------------------------------------------------------------

struct CHoppingEvent {
    static constexpr uint16_t kType = 247;
    static constexpr const char* kName = "HoppingEvent";
    // The id of a CFrequencyHopTable, held in 16 bits here and in 8 there.
    uint16_t HopTableID = 0;
    uint16_t NextChannelIndex = 0;
    template <class V>
    void visit(V& v) {
        v.u16(HopTableID);
        v.u16(NextChannelIndex);
    }
};

// Reports a level change on an input port. In CReaderEventNotificationData the member holding this
// record is also called GPIEvent, so testing `data.GPIEvent` only asks whether the event is
// present; the level is `data.GPIEvent->GPIEvent`.
struct CGPIEvent {
    static constexpr uint16_t kType = 248;
    static constexpr const char* kName = "GPIEvent";
    uint16_t GPIPortNumber = 0;
    bool GPIEvent = false;  // the port's new state, true = high
    template <class V>
    void visit(V& v) {
        v.u16(GPIPortNumber);
        v.bit(GPIEvent);
        v.rsvd(7);
    }
};

struct CROSpecEvent {
    static constexpr uint16_t kType = 249;
    static constexpr const char* kName = "ROSpecEvent";
    uint8_t EventType = 0;  // 0 Start_Of_ROSpec, 1 End_Of_ROSpec, 2 Preemption_Of_ROSpec
    uint32_t ROSpecID = 0;
    // Meaningful only when EventType is 2, but a fixed field, so it occupies its four bytes for
    // start and end events too.
    uint32_t PreemptingROSpecID = 0;
    template <class V>
    void visit(V& v) {
        v.u8(EventType);
        v.u32(ROSpecID);
        v.u32(PreemptingROSpecID);
    }
};

struct CReportBufferLevelWarningEvent {
    static constexpr uint16_t kType = 250;
    static constexpr const char* kName = "ReportBufferLevelWarningEvent";
    uint8_t ReportBufferPercentageFull = 0;
    template <class V>
    void visit(V& v) { v.u8(ReportBufferPercentageFull); }
};

// Has no fields, so its presence is the whole message: the optional in
// CReaderEventNotificationData being set is what tells of the overflow. The visitor parameter is
// unnamed because nothing uses it.
struct CReportBufferOverflowErrorEvent {
    static constexpr uint16_t kType = 251;
    static constexpr const char* kName = "ReportBufferOverflowErrorEvent";
    template <class V>
    void visit(V&) {}
};

// An error text plus whatever identifies the place it arose. The ids are optional because an
// exception need not belong to a spec or an antenna, so an empty one must not be reported as id 0.
struct CReaderExceptionEvent {
    static constexpr uint16_t kType = 252;
    static constexpr const char* kName = "ReaderExceptionEvent";
    std::string Message;
    std::optional<uint32_t> ROSpecID;
    std::optional<uint16_t> SpecIndex;
    std::optional<uint16_t> InventoryParameterSpecID;
    std::optional<uint16_t> AntennaID;
    std::optional<uint32_t> AccessSpecID;
    std::optional<uint16_t> OpSpecID;
    template <class V>
    void visit(V& v) {
        v.utf8v(Message);
        // Uses the same TV numbers as CTagReportData for the ids they share, such as 9 for
        // ROSpecID and 1 for AntennaID. Keep the two lists in agreement.
        v.tv(9, ROSpecID);
        v.tv(14, SpecIndex);
        v.tv(10, InventoryParameterSpecID);
        v.tv(1, AntennaID);
        v.tv(16, AccessSpecID);
        v.tv(17, OpSpecID);
    }
};

// Identifies the AISpec by ROSpecID together with SpecIndex; the index alone is ambiguous once
// several ROSpecs exist.
struct CAISpecEvent {
    static constexpr uint16_t kType = 254;
    static constexpr const char* kName = "AISpecEvent";
    uint8_t EventType = 0;
    uint32_t ROSpecID = 0;
    uint16_t SpecIndex = 0;
    template <class V>
    void visit(V& v) {
        v.u8(EventType);
        v.u32(ROSpecID);
        v.u16(SpecIndex);
    }
};

// Tells of an antenna being plugged in or removed, one antenna per event.
struct CAntennaEvent {
    static constexpr uint16_t kType = 255;
    static constexpr const char* kName = "AntennaEvent";
    uint8_t EventType = 0;  // 0 Antenna_Disconnected, 1 Antenna_Connected
    uint16_t AntennaID = 0;
    template <class V>
    void visit(V& v) {
        v.u8(EventType);
        v.u16(AntennaID);
    }
};

// The reader's answer to a new connection, sent before the client issues requests. A Status other
// than 0 means the connection was not accepted, so check it before going on.
struct CConnectionAttemptEvent {
    static constexpr uint16_t kType = 256;
    static constexpr const char* kName = "ConnectionAttemptEvent";
    uint16_t Status = 0;  // 0 Success
    template <class V>
    void visit(V& v) { v.u16(Status); }
};

// Another record without fields: being present is its meaning, and the client should expect the
// reader to end the connection.
struct CConnectionCloseEvent {
    static constexpr uint16_t kType = 257;
    static constexpr const char* kName = "ConnectionCloseEvent";
    template <class V>
    void visit(V&) {}
};

// The body of a reader event. Each kind of event has its own optional member and nothing makes
// them exclusive, so a handler should test each one instead of stopping at the first that is set.
struct CReaderEventNotificationData {
    static constexpr uint16_t kType = 246;
    static constexpr const char* kName = "ReaderEventNotificationData";
    // Timestamp: one of the two.
    std::optional<CUTCTimestamp> UTCTimestamp;
    // Used by readers without a UTC clock. Code that needs the time of an event has to handle both
    // members, since either may be the empty one.
    std::optional<CUptime> Uptime;
    std::optional<CHoppingEvent> HoppingEvent;
    std::optional<CGPIEvent> GPIEvent;
    std::optional<CROSpecEvent> ROSpecEvent;
    std::optional<CReportBufferLevelWarningEvent> ReportBufferLevelWarningEvent;
    std::optional<CReportBufferOverflowErrorEvent> ReportBufferOverflowErrorEvent;
    std::optional<CReaderExceptionEvent> ReaderExceptionEvent;
    std::optional<CAISpecEvent> AISpecEvent;
    std::optional<CAntennaEvent> AntennaEvent;
    std::optional<CConnectionAttemptEvent> ConnectionAttemptEvent;
    std::optional<CConnectionCloseEvent> ConnectionCloseEvent;
    CustomParameters Custom;
    template <class V>
    void visit(V& v) {
        v.opt(UTCTimestamp);
        v.opt(Uptime);
        v.opt(HoppingEvent);
        v.opt(GPIEvent);
        v.opt(ROSpecEvent);
        v.opt(ReportBufferLevelWarningEvent);
        v.opt(ReportBufferOverflowErrorEvent);
        v.opt(ReaderExceptionEvent);
        v.opt(AISpecEvent);
        v.opt(AntennaEvent);
        v.opt(ConnectionAttemptEvent);
        v.opt(ConnectionCloseEvent);
        v.customs(Custom);
    }
};

}  // namespace LLRP

// The fast decoder of the tag reads, which needs both the types above and the codec.
#include "llrp/LLRPCodecTagReport.h"
