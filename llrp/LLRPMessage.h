#pragma once

// LLRP messages. `LLRP::CMessage` is the common base (type, MessageID, encoding); every
// message type is a class named after its LLRP name with its body as public members.
// A frame is decoded with `LLRP::decodeFrame` (LLRPFrame.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "llrp/ImpinjParameters.h"
#include "llrp/LLRPCodec.h"
#include "llrp/LLRPParameters.h"
#include "llrp/LLRPTypes.h"

namespace LLRP {

// Name of a message type for log lines ("ADD_ROSPEC"); "UNKNOWN_MESSAGE" otherwise.
const char* messageTypeName(uint16_t type);

class CMessage {
public:
    CMessage() = default;
    CMessage(const CMessage&) = default;
    CMessage& operator=(const CMessage&) = default;
    virtual ~CMessage() = default;

    // The 10-bit message type of the header (1023 for every custom message).
    virtual uint16_t getType() const = 0;
    // The LLRP (or Impinj) name of the message, for log lines.
    virtual const char* getName() const = 0;

    uint32_t getMessageID() const { return messageID; }
    void setMessageID(uint32_t id) { messageID = id; }

    // Appends the whole frame (header included) to `out`. On failure (a parameter or
    // vector too long for its length field) `out` is left as it was, `error` says why.
    bool encode(std::vector<uint8_t>& out, std::string* error = nullptr) const;
    // The whole frame; empty when the message cannot be encoded.
    std::vector<uint8_t> encode() const;

    // Reads the body that follows the header; false with `error` set when malformed.
    virtual bool decodeBody(const uint8_t* begin, const uint8_t* end, std::string* error) = 0;

protected:
    virtual bool encodeBody(Encoder& encoder) const = 0;

private:
    uint32_t messageID = 0;
};

// Binds a body record (with a `visit` list) to the message machinery.
template <class Derived, uint16_t Type>
class MessageOf : public CMessage {
public:
    static constexpr uint16_t kType = Type;
    uint16_t getType() const override { return Type; }
    const char* getName() const override { return Derived::kName; }
    bool decodeBody(const uint8_t* begin, const uint8_t* end, std::string* error) override {
        return Decoder::decodeBody(begin, end, static_cast<Derived&>(*this), 0, error, getName());
    }

protected:
    bool encodeBody(Encoder& encoder) const override {
        // The walk is shared with decoding and so takes a mutable record; encoding only reads.
        const_cast<Derived&>(static_cast<const Derived&>(*this)).visit(encoder);
        return encoder.ok();
    }
};

// ---- message families that differ only by type ------------------------------------------

template <uint16_t Type>
class CEmptyMessage : public MessageOf<CEmptyMessage<Type>, Type> {
public:
    static constexpr const char* kName = "";
    const char* getName() const override { return messageTypeName(Type); }
    template <class V>
    void visit(V&) {}
};

template <uint16_t Type>
class CStatusMessage : public MessageOf<CStatusMessage<Type>, Type> {
public:
    static constexpr const char* kName = "";
    const char* getName() const override { return messageTypeName(Type); }
    CLLRPStatus LLRPStatus;
    template <class V>
    void visit(V& v) { v.one(LLRPStatus); }
};

template <uint16_t Type>
class CROSpecIDMessage : public MessageOf<CROSpecIDMessage<Type>, Type> {
public:
    static constexpr const char* kName = "";
    const char* getName() const override { return messageTypeName(Type); }
    CROSpecIDMessage() = default;
    explicit CROSpecIDMessage(uint32_t id) : ROSpecID(id) {}
    uint32_t ROSpecID = 0;  // 0 = all ROSpecs where the message allows it
    template <class V>
    void visit(V& v) { v.u32(ROSpecID); }
};

using CCLOSE_CONNECTION = CEmptyMessage<CLOSE_CONNECTION>;
using CGET_REPORT = CEmptyMessage<GET_REPORT>;
using CKEEPALIVE = CEmptyMessage<KEEPALIVE>;
using CKEEPALIVE_ACK = CEmptyMessage<KEEPALIVE_ACK>;
using CENABLE_EVENTS_AND_REPORTS = CEmptyMessage<ENABLE_EVENTS_AND_REPORTS>;

using CCLOSE_CONNECTION_RESPONSE = CStatusMessage<CLOSE_CONNECTION_RESPONSE>;
using CSET_READER_CONFIG_RESPONSE = CStatusMessage<SET_READER_CONFIG_RESPONSE>;
using CADD_ROSPEC_RESPONSE = CStatusMessage<ADD_ROSPEC_RESPONSE>;
using CDELETE_ROSPEC_RESPONSE = CStatusMessage<DELETE_ROSPEC_RESPONSE>;
using CSTART_ROSPEC_RESPONSE = CStatusMessage<START_ROSPEC_RESPONSE>;
using CSTOP_ROSPEC_RESPONSE = CStatusMessage<STOP_ROSPEC_RESPONSE>;
using CENABLE_ROSPEC_RESPONSE = CStatusMessage<ENABLE_ROSPEC_RESPONSE>;
using CDISABLE_ROSPEC_RESPONSE = CStatusMessage<DISABLE_ROSPEC_RESPONSE>;
using CDELETE_ACCESSSPEC_RESPONSE = CStatusMessage<DELETE_ACCESSSPEC_RESPONSE>;
using CERROR_MESSAGE = CStatusMessage<ERROR_MESSAGE>;

using CDELETE_ROSPEC = CROSpecIDMessage<DELETE_ROSPEC>;
using CSTART_ROSPEC = CROSpecIDMessage<START_ROSPEC>;
using CSTOP_ROSPEC = CROSpecIDMessage<STOP_ROSPEC>;
using CENABLE_ROSPEC = CROSpecIDMessage<ENABLE_ROSPEC>;
using CDISABLE_ROSPEC = CROSpecIDMessage<DISABLE_ROSPEC>;

// ---- messages with their own body ---------------------------------------------------------

class CDELETE_ACCESSSPEC : public MessageOf<CDELETE_ACCESSSPEC, DELETE_ACCESSSPEC> {
public:
    static constexpr const char* kName = "DELETE_ACCESSSPEC";
    uint32_t AccessSpecID = 0;  // 0 = all AccessSpecs
    template <class V>
    void visit(V& v) { v.u32(AccessSpecID); }
};

class CGET_READER_CAPABILITIES : public MessageOf<CGET_READER_CAPABILITIES, GET_READER_CAPABILITIES> {
public:
    static constexpr const char* kName = "GET_READER_CAPABILITIES";
    uint8_t RequestedData = 0;  // 0 All
    CustomParameters Custom;    // ImpinjRequestedData
    template <class V>
    void visit(V& v) {
        v.u8(RequestedData);
        v.customs(Custom);
    }
};

class CGET_READER_CAPABILITIES_RESPONSE
    : public MessageOf<CGET_READER_CAPABILITIES_RESPONSE, GET_READER_CAPABILITIES_RESPONSE> {
public:
    static constexpr const char* kName = "GET_READER_CAPABILITIES_RESPONSE";
    CLLRPStatus LLRPStatus;
    std::optional<CGeneralDeviceCapabilities> GeneralDeviceCapabilities;
    std::optional<CLLRPCapabilities> LLRPCapabilities;
    std::optional<CRegulatoryCapabilities> RegulatoryCapabilities;
    // AirProtocolLLRPCapabilities: C1G2 is the only choice we know; others are skipped.
    std::optional<CC1G2LLRPCapabilities> C1G2LLRPCapabilities;
    CustomParameters Custom;  // ImpinjDetailedVersion, ...
    template <class V>
    void visit(V& v) {
        v.one(LLRPStatus);
        v.opt(GeneralDeviceCapabilities);
        v.opt(LLRPCapabilities);
        v.opt(RegulatoryCapabilities);
        v.opt(C1G2LLRPCapabilities);
        v.customs(Custom);
    }
};

class CGET_READER_CONFIG : public MessageOf<CGET_READER_CONFIG, GET_READER_CONFIG> {
public:
    static constexpr const char* kName = "GET_READER_CONFIG";
    uint16_t AntennaID = 0;  // 0 = all
    uint8_t RequestedData = 0;
    uint16_t GPIPortNum = 0;
    uint16_t GPOPortNum = 0;
    CustomParameters Custom;  // ImpinjRequestedData
    template <class V>
    void visit(V& v) {
        v.u16(AntennaID);
        v.u8(RequestedData);
        v.u16(GPIPortNum);
        v.u16(GPOPortNum);
        v.customs(Custom);
    }
};

class CGET_READER_CONFIG_RESPONSE : public MessageOf<CGET_READER_CONFIG_RESPONSE, GET_READER_CONFIG_RESPONSE> {
public:
    static constexpr const char* kName = "GET_READER_CONFIG_RESPONSE";
    CLLRPStatus LLRPStatus;
    std::optional<CIdentification> Identification;
    std::vector<CAntennaProperties> AntennaProperties;
    std::vector<CAntennaConfiguration> AntennaConfiguration;
    std::optional<CReaderEventNotificationSpec> ReaderEventNotificationSpec;
    std::optional<CROReportSpec> ROReportSpec;
    std::optional<CAccessReportSpec> AccessReportSpec;
    std::optional<CLLRPConfigurationStateValue> LLRPConfigurationStateValue;
    std::optional<CKeepaliveSpec> KeepaliveSpec;
    std::vector<CGPIPortCurrentState> GPIPortCurrentState;
    std::vector<CGPOWriteData> GPOWriteData;
    std::optional<CEventsAndReports> EventsAndReports;
    CustomParameters Custom;  // ImpinjSubRegulatoryRegion, ImpinjHubConfiguration, ...
    template <class V>
    void visit(V& v) {
        v.one(LLRPStatus);
        v.opt(Identification);
        v.many(AntennaProperties);
        v.many(AntennaConfiguration);
        v.opt(ReaderEventNotificationSpec);
        v.opt(ROReportSpec);
        v.opt(AccessReportSpec);
        v.opt(LLRPConfigurationStateValue);
        v.opt(KeepaliveSpec);
        v.many(GPIPortCurrentState);
        v.many(GPOWriteData);
        v.opt(EventsAndReports);
        v.customs(Custom);
    }
};

class CSET_READER_CONFIG : public MessageOf<CSET_READER_CONFIG, SET_READER_CONFIG> {
public:
    static constexpr const char* kName = "SET_READER_CONFIG";
    bool ResetToFactoryDefault = false;
    std::optional<CReaderEventNotificationSpec> ReaderEventNotificationSpec;
    std::vector<CAntennaProperties> AntennaProperties;
    std::vector<CAntennaConfiguration> AntennaConfiguration;
    std::optional<CROReportSpec> ROReportSpec;
    std::optional<CAccessReportSpec> AccessReportSpec;
    std::optional<CKeepaliveSpec> KeepaliveSpec;
    std::vector<CGPOWriteData> GPOWriteData;
    std::vector<CGPIPortCurrentState> GPIPortCurrentState;
    std::optional<CEventsAndReports> EventsAndReports;
    CustomParameters Custom;  // ImpinjGPIDebounceConfiguration, ImpinjAdvancedGPOConfiguration, ...
    template <class V>
    void visit(V& v) {
        v.bit(ResetToFactoryDefault);
        v.rsvd(7);
        v.opt(ReaderEventNotificationSpec);
        v.many(AntennaProperties);
        v.many(AntennaConfiguration);
        v.opt(ROReportSpec);
        v.opt(AccessReportSpec);
        v.opt(KeepaliveSpec);
        v.many(GPOWriteData);
        v.many(GPIPortCurrentState);
        v.opt(EventsAndReports);
        v.customs(Custom);
    }
};

class CADD_ROSPEC : public MessageOf<CADD_ROSPEC, ADD_ROSPEC> {
public:
    static constexpr const char* kName = "ADD_ROSPEC";
    CROSpec ROSpec;
    template <class V>
    void visit(V& v) { v.one(ROSpec); }
};

class CRO_ACCESS_REPORT : public MessageOf<CRO_ACCESS_REPORT, RO_ACCESS_REPORT> {
public:
    static constexpr const char* kName = "RO_ACCESS_REPORT";
    std::vector<CTagReportData> TagReportData;  // RFSurveyReportData is skipped
    CustomParameters Custom;
    template <class V>
    void visit(V& v) {
        v.many(TagReportData);
        v.customs(Custom);
    }
};

class CREADER_EVENT_NOTIFICATION : public MessageOf<CREADER_EVENT_NOTIFICATION, READER_EVENT_NOTIFICATION> {
public:
    static constexpr const char* kName = "READER_EVENT_NOTIFICATION";
    // Required by LLRP; a notification without it still decodes so that the receiver
    // can treat it as "no event" rather than as a broken link.
    std::optional<CReaderEventNotificationData> ReaderEventNotificationData;
    template <class V>
    void visit(V& v) { v.opt(ReaderEventNotificationData); }
};

// A vendor message we do not know: the body is kept as bytes.
class CCUSTOM_MESSAGE : public MessageOf<CCUSTOM_MESSAGE, CUSTOM_MESSAGE> {
public:
    static constexpr const char* kName = "CUSTOM_MESSAGE";
    uint32_t VendorIdentifier = 0;
    uint8_t MessageSubtype = 0;
    std::vector<uint8_t> Data;
    template <class V>
    void visit(V& v) {
        v.u32(VendorIdentifier);
        v.u8(MessageSubtype);
        v.bytesToEnd(Data);
    }
};

// Impinj vendor messages travel as CUSTOM_MESSAGE with vendor 25882 and a subtype.
template <class Derived, uint8_t Subtype>
class ImpinjMessageOf : public MessageOf<Derived, CUSTOM_MESSAGE> {
public:
    static constexpr uint8_t kSubtype = Subtype;

protected:
    // Vendor and subtype lead the body; on decode they were checked before dispatch.
    template <class V>
    void visitVendorHeader(V& v) {
        uint32_t vendor = kImpinjVendor;
        uint8_t subtype = Subtype;
        v.u32(vendor);
        v.u8(subtype);
    }
};

class CIMPINJ_ENABLE_EXTENSIONS : public ImpinjMessageOf<CIMPINJ_ENABLE_EXTENSIONS, IMPINJ_ENABLE_EXTENSIONS> {
public:
    static constexpr const char* kName = "IMPINJ_ENABLE_EXTENSIONS";
    CustomParameters Custom;
    template <class V>
    void visit(V& v) {
        visitVendorHeader(v);
        v.rsvd(32);
        v.customs(Custom);
    }
};

class CIMPINJ_ENABLE_EXTENSIONS_RESPONSE
    : public ImpinjMessageOf<CIMPINJ_ENABLE_EXTENSIONS_RESPONSE, IMPINJ_ENABLE_EXTENSIONS_RESPONSE> {
public:
    static constexpr const char* kName = "IMPINJ_ENABLE_EXTENSIONS_RESPONSE";
    CLLRPStatus LLRPStatus;
    CustomParameters Custom;
    template <class V>
    void visit(V& v) {
        visitVendorHeader(v);
        v.one(LLRPStatus);
        v.customs(Custom);
    }
};

// A message type we do not know (for example one of LLRP 1.1): kept as bytes so that a
// receiver can log it or answer it with an ERROR_MESSAGE.
class CUnknownMessage : public CMessage {
public:
    explicit CUnknownMessage(uint16_t type) : type(type) {}
    uint16_t getType() const override { return type; }
    const char* getName() const override { return messageTypeName(type); }
    bool decodeBody(const uint8_t* begin, const uint8_t* end, std::string*) override {
        Body.assign(begin, end);
        return true;
    }
    std::vector<uint8_t> Body;

protected:
    bool encodeBody(Encoder& encoder) const override {
        std::vector<uint8_t> copy = Body;
        encoder.bytesToEnd(copy);
        return true;
    }

private:
    uint16_t type;
};

}  // namespace LLRP
