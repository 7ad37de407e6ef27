#pragma once

// Framing: the 10-byte header, turning one frame into a message, and cutting a TCP byte
// stream into frames.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "llrp/LLRPMessage.h"
#include "llrp/LLRPTypes.h"

namespace LLRP {

struct FrameHeader {
    uint8_t version = 0;
    uint16_t type = 0;
    uint32_t length = 0;  // whole frame, header included
    uint32_t messageID = 0;

    // Reads the header at `data` (at least kHeaderSize bytes); false when shorter.
    static bool parse(const uint8_t* data, std::size_t size, FrameHeader& out);
};

struct DecodeResult {
    std::unique_ptr<CMessage> message;  // null when the frame was refused
    std::string error;                  // why it was refused

    explicit operator bool() const { return message != nullptr; }
};

// Decodes exactly one frame of `size` bytes. A frame whose header length differs from
// `size`, whose version is not 1, that is larger than kMaxFrameSize, or whose body is
// malformed is refused: the result holds no message and the reason, and (unless
// `logErrors` is false) a warning "LLRP frame refused: <reason>" is logged. Unknown
// message types decode to CUnknownMessage, unknown vendor messages to CCUSTOM_MESSAGE;
// unknown parameters inside a known message are skipped.
DecodeResult decodeFrame(const uint8_t* data, std::size_t size, bool logErrors = true);
inline DecodeResult decodeFrame(const std::vector<uint8_t>& frame, bool logErrors = true) {
    return decodeFrame(frame.data(), frame.size(), logErrors);
}
// The same, but an RO_ACCESS_REPORT is decoded into `spareReport` when it holds one (it is
// taken from there): a receiver that hands each decoded report back as the next spare
// decodes its reports without allocating the message or its list of tag reads. The
// result is the same as from a fresh message; only the list's storage is kept.
DecodeResult decodeFrame(const uint8_t* data, std::size_t size, bool logErrors,
                         std::unique_ptr<CRO_ACCESS_REPORT>& spareReport);

// Cuts a byte stream into whole frames. One read may carry several frames or part of
// one. A header whose length is below 10 or above the limit cannot be skipped (the
// stream has lost its framing), so the assembler then reports Error for good and logs
// "LLRP stream refused: <reason>"; the owner closes the link. It is the one place where
// a stream is cut into frames: the reader link, the simulator, the fuzz target and the
// tests all go through it.
// Not thread-safe: one reader owns it.
class FrameAssembler {
public:
    enum class Status { NeedMore, Frame, Error };
    // Why the stream broke: a header length below 10, or above the limit.
    enum class Fault { None, TooShort, TooLarge };

    explicit FrameAssembler(std::size_t maxFrameSize = kMaxFrameSize) : maxFrameSize(maxFrameSize) {}

    void append(const uint8_t* data, std::size_t size);
    // Moves the next whole frame into `frame` (Frame), or says that more bytes are
    // needed (NeedMore) or that the stream is broken (Error, with `error` when given).
    Status next(std::vector<uint8_t>& frame, std::string* error = nullptr);
    // Bytes received but not yet handed out.
    std::size_t pending() const { return buffer.size() - start; }
    Fault fault() const { return brokenFault; }
    // Applies to headers not yet examined.
    void setMaxFrameSize(std::size_t bytes) { maxFrameSize = bytes; }
    void reset();

private:
    std::size_t maxFrameSize;
    std::vector<uint8_t> buffer;
    std::size_t start = 0;  // first byte not yet handed out
    std::string brokenReason;
    Fault brokenFault = Fault::None;
};

}  // namespace LLRP
