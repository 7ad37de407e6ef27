/*
 * Turns bytes into LLRP messages in two independent steps. FrameAssembler collects stream bytes
 * through append() and hands out whole frames through next(), looking only at the header length.
 * decodeFrame() then checks one such frame, picks the message class by type and lets that class
 * decode the body. Both read the header through FrameHeader::parse(). A bad frame in decodeFrame()
 * affects that frame alone, whereas a bad length in the assembler stops the stream until reset().
 */
#include "llrp/LLRPFrame.h"

#include "core/Logger.h"

namespace LLRP {

namespace {

// Reads a big-endian number: bytes 00 01 00 0A give 65546. The casts come before the shifts
// because a byte of 0x80 or more shifted by 24 would not fit a signed int. The caller guarantees
// four readable bytes.
uint32_t get32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Creates an empty message of the right class; the body is looked at only to tell custom messages
// apart and is decoded later by the caller. A new message type needs a case here, or it decodes as
// CUnknownMessage.
std::unique_ptr<CMessage> makeMessage(uint16_t type, const uint8_t* body, const uint8_t* end) {
    switch (type) {
        case GET_READER_CAPABILITIES: return std::make_unique<CGET_READER_CAPABILITIES>();
        case GET_READER_CAPABILITIES_RESPONSE: return std::make_unique<CGET_READER_CAPABILITIES_RESPONSE>();
        case GET_READER_CONFIG: return std::make_unique<CGET_READER_CONFIG>();
        case GET_READER_CONFIG_RESPONSE: return std::make_unique<CGET_READER_CONFIG_RESPONSE>();
        case SET_READER_CONFIG: return std::make_unique<CSET_READER_CONFIG>();
        case SET_READER_CONFIG_RESPONSE: return std::make_unique<CSET_READER_CONFIG_RESPONSE>();
        case CLOSE_CONNECTION: return std::make_unique<CCLOSE_CONNECTION>();
        case CLOSE_CONNECTION_RESPONSE: return std::make_unique<CCLOSE_CONNECTION_RESPONSE>();
        case ADD_ROSPEC: return std::make_unique<CADD_ROSPEC>();
        case ADD_ROSPEC_RESPONSE: return std::make_unique<CADD_ROSPEC_RESPONSE>();
        case DELETE_ROSPEC: return std::make_unique<CDELETE_ROSPEC>();
        case DELETE_ROSPEC_RESPONSE: return std::make_unique<CDELETE_ROSPEC_RESPONSE>();
        case START_ROSPEC: return std::make_unique<CSTART_ROSPEC>();
        case START_ROSPEC_RESPONSE: return std::make_unique<CSTART_ROSPEC_RESPONSE>();
        case STOP_ROSPEC: return std::make_unique<CSTOP_ROSPEC>();
        case STOP_ROSPEC_RESPONSE: return std::make_unique<CSTOP_ROSPEC_RESPONSE>();
        case ENABLE_ROSPEC: return std::make_unique<CENABLE_ROSPEC>();
        case ENABLE_ROSPEC_RESPONSE: return std::make_unique<CENABLE_ROSPEC_RESPONSE>();
        case DISABLE_ROSPEC: return std::make_unique<CDISABLE_ROSPEC>();
        case DISABLE_ROSPEC_RESPONSE: return std::make_unique<CDISABLE_ROSPEC_RESPONSE>();
        case DELETE_ACCESSSPEC: return std::make_unique<CDELETE_ACCESSSPEC>();
        case DELETE_ACCESSSPEC_RESPONSE: return std::make_unique<CDELETE_ACCESSSPEC_RESPONSE>();
        case GET_REPORT: return std::make_unique<CGET_REPORT>();
        case RO_ACCESS_REPORT: return std::make_unique<CRO_ACCESS_REPORT>();
        case KEEPALIVE: return std::make_unique<CKEEPALIVE>();
        case KEEPALIVE_ACK: return std::make_unique<CKEEPALIVE_ACK>();
        case READER_EVENT_NOTIFICATION: return std::make_unique<CREADER_EVENT_NOTIFICATION>();
        case ENABLE_EVENTS_AND_REPORTS: return std::make_unique<CENABLE_EVENTS_AND_REPORTS>();
        case ERROR_MESSAGE: return std::make_unique<CERROR_MESSAGE>();
        case CUSTOM_MESSAGE:
            // Vendor (4 bytes) and subtype (1 byte) pick the class; a body too short for
            // them is reported by the generic custom message's own decode.
            if (end - body >= 5 && get32(body) == kImpinjVendor) {
                if (body[4] == IMPINJ_ENABLE_EXTENSIONS) return std::make_unique<CIMPINJ_ENABLE_EXTENSIONS>();
                if (body[4] == IMPINJ_ENABLE_EXTENSIONS_RESPONSE)
                    return std::make_unique<CIMPINJ_ENABLE_EXTENSIONS_RESPONSE>();
            }
            return std::make_unique<CCUSTOM_MESSAGE>();
        // Keeps the type number, so the message can still be identified after decoding.
        default: return std::make_unique<CUnknownMessage>(type);
    }
}

// Builds the one form of failure that decode() returns: a null message plus the reason.
DecodeResult refuse(std::string reason, bool logErrors) {
    if (logErrors) GLOBAL::log("LLRP frame refused: " + reason, GLOBAL::WARNING);
    DecodeResult result;
    result.error = std::move(reason);
    return result;
}

}  // namespace

bool FrameHeader::parse(const uint8_t* data, std::size_t size, FrameHeader& out) {
    // `out` is left untouched on failure. The null check also covers an assembler whose buffer has
    // not been allocated yet.
    if (data == nullptr || size < kHeaderSize) return false;
    // The first 16 bits hold 3 reserved bits, 3 version bits and 10 type bits. Bytes 07 FF give
    // version 1 (7 >> 2) and type 1023 (3 << 8 | 255).
    out.version = static_cast<uint8_t>((data[0] >> 2) & 0x7);
    out.type = static_cast<uint16_t>(((data[0] & 0x3) << 8) | data[1]);
    out.length = get32(data + 2);
    out.messageID = get32(data + 6);
    return true;
}

namespace {

// A report decoded before, emptied to what a new one holds, its list's storage kept.
std::unique_ptr<CMessage> reuseReport(std::unique_ptr<CRO_ACCESS_REPORT>& spare) {
    // The list is moved out before the report is overwritten, since the assignment would otherwise
    // replace its storage. clear() destroys the old rows but keeps the capacity, and the second
    // swap puts the empty list back.
    std::vector<CTagReportData> rows;
    rows.swap(spare->TagReportData);
    rows.clear();
    *spare = CRO_ACCESS_REPORT();
    spare->TagReportData.swap(rows);
    // release() leaves the caller's pointer null, so a report is never both spare and in use.
    return std::unique_ptr<CMessage>(spare.release());
}

// Shared body of both decodeFrame() overloads; a null `spareReport` means that no reuse is wanted.
// The checks run from cheap to costly, and the message is created only once the header has passed
// them all.
DecodeResult decode(const uint8_t* data, std::size_t size, bool logErrors,
                    std::unique_ptr<CRO_ACCESS_REPORT>* spareReport) {
    FrameHeader header;
    if (!FrameHeader::parse(data, size, header)) {
        return refuse("frame of " + std::to_string(size) + " bytes is shorter than a header", logErrors);
    }
    // Exactly one frame is expected: trailing bytes are refused just like missing ones.
    if (header.length != size) {
        return refuse("header length " + std::to_string(header.length) + " but frame of " + std::to_string(size) +
                          " bytes",
                      logErrors);
    }
    if (size > kMaxFrameSize) {
        return refuse("frame of " + std::to_string(size) + " bytes exceeds the limit of " +
                          std::to_string(kMaxFrameSize),
                      logErrors);
    }
    if (header.version != kProtocolVersion) {
        return refuse("unsupported protocol version " + std::to_string(header.version), logErrors);
    }
    const uint8_t* body = data + kHeaderSize;
    const uint8_t* end = data + size;
    // The spare is taken only after the header checks, so a frame refused earlier leaves it in
    // place. If the body then fails to decode, the spare is destroyed with the message and the
    // next report is allocated afresh.
    std::unique_ptr<CMessage> message = header.type == RO_ACCESS_REPORT && spareReport != nullptr && *spareReport
                                            ? reuseReport(*spareReport)
                                            : makeMessage(header.type, body, end);
    std::string error;
    bool ok = false;
    // An exception becomes an ordinary refusal, so callers have a single failure path to handle.
    try {
        ok = message->decodeBody(body, end, &error);
    } catch (const std::exception& e) {  // allocation failure on a hostile count
        error = e.what();
    }
    if (!ok) {
        return refuse(std::string(message->getName()) + " (id " + std::to_string(header.messageID) + "): " + error,
                      logErrors);
    }
    // The id lies in the header, which decodeBody() is not given, so it is set here.
    message->setMessageID(header.messageID);
    DecodeResult result;
    result.message = std::move(message);
    return result;
}

}  // namespace

DecodeResult decodeFrame(const uint8_t* data, std::size_t size, bool logErrors) {
    return decode(data, size, logErrors, nullptr);
}

DecodeResult decodeFrame(const uint8_t* data, std::size_t size, bool logErrors,
                         std::unique_ptr<CRO_ACCESS_REPORT>& spareReport) {
    return decode(data, size, logErrors, &spareReport);
}

void FrameAssembler::append(const uint8_t* data, std::size_t size) {
    // Once the stream is broken, further bytes are dropped until reset(), so the buffer stops
    // growing.
    if (!brokenReason.empty() || size == 0) return;
    // Drop what was handed out before growing, so the buffer holds at most one partial
    // frame plus the new bytes.
    if (start > 0 && (start == buffer.size() || start >= 65536)) {
        // Erasing moves the remaining bytes to the front. Waiting for 65536 consumed bytes avoids
        // such a move on every append; `start` is an index into the buffer and must go back to 0
        // with it.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
    }
    buffer.insert(buffer.end(), data, data + size);
}

FrameAssembler::Status FrameAssembler::next(std::vector<uint8_t>& frame, std::string* error) {
    // A broken stream gives the same answer on every call. The warning below is therefore logged
    // once per break.
    if (!brokenReason.empty()) {
        if (error) *error = brokenReason;
        return Status::Error;
    }
    FrameHeader header;
    if (!FrameHeader::parse(buffer.data() + start, pending(), header)) return Status::NeedMore;
    // Checked as soon as the header is there, before waiting for the body; otherwise a huge
    // announced length would keep the buffer growing. A length of exactly 10 is valid: a frame
    // without a body.
    if (header.length < kHeaderSize || header.length > maxFrameSize) {
        brokenFault = header.length < kHeaderSize ? Fault::TooShort : Fault::TooLarge;
        brokenReason = "frame length " + std::to_string(header.length) + " outside 10.." + std::to_string(maxFrameSize);
        GLOBAL::log("LLRP stream refused: " + brokenReason, GLOBAL::WARNING);
        if (error) *error = brokenReason;
        return Status::Error;
    }
    // Nothing is consumed here, so the header is simply parsed again on the next call.
    if (pending() < header.length) return Status::NeedMore;
    const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(start);
    // assign() replaces what the caller's vector held and can reuse its storage.
    frame.assign(first, first + static_cast<std::ptrdiff_t>(header.length));
    start += header.length;
    // With frames of 12 and 13 bytes in a 25-byte buffer, the first call moves `start` to 12 and
    // the second to 25, where the buffer is emptied without moving any bytes.
    if (start == buffer.size()) {
        buffer.clear();
        start = 0;
    }
    return Status::Frame;
}

// Makes the assembler usable for a new stream. The frame size limit is kept.
void FrameAssembler::reset() {
    buffer.clear();
    start = 0;
    brokenReason.clear();
    brokenFault = Fault::None;
}

}  // namespace LLRP
