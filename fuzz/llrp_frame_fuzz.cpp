// Feeds arbitrary bytes to the frame decoder and the stream assembler. Besides crashes,
// leaks and sanitizer findings it checks one property: whatever decodes must encode, and
// that encoding must decode again to the very same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "llrp/LLRPFrame.h"

namespace {

void checkRoundTrip(const LLRP::CMessage& message) {
    std::vector<uint8_t> first;
    if (!message.encode(first)) __builtin_trap();
    LLRP::DecodeResult again = LLRP::decodeFrame(first.data(), first.size(), false);
    if (!again) __builtin_trap();
    std::vector<uint8_t> second;
    if (!again.message->encode(second) || second != first) __builtin_trap();
}

// The tag reads' own decoder and the general walk of their visit list take the same
// bodies, refuse the same ones with the same reason, and read the same values.
void checkTagReportDecoders(const uint8_t* data, std::size_t size, int depth) {
    LLRP::CTagReportData fast, walked;
    std::string fastError, walkError;
    const bool fastOk = LLRP::FastBody<LLRP::CTagReportData>::decode(data, data + size, fast, depth, &fastError);
    const bool walkOk =
        LLRP::Decoder::walkBody(data, data + size, walked, depth, &walkError, LLRP::CTagReportData::kName);
    if (fastOk != walkOk || fastError != walkError) __builtin_trap();
    if (!fastOk) return;
    std::vector<uint8_t> a, b;
    LLRP::Encoder ea(a), eb(b);
    ea.one(fast);
    eb.one(walked);
    if (ea.ok() != eb.ok() || a != b) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refusals are logged; keep the lines away from the system log while fuzzing. Level 0
    // also keeps the logger thread from freeing lines that this thread allocated, which
    // libFuzzer would take for a leak to check after every input.
    GLOBAL::Logger::getInstance()->configure(0, std::make_unique<GLOBAL::DummyLogger>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    LLRP::DecodeResult whole = LLRP::decodeFrame(data, size, true);
    if (whole) checkRoundTrip(*whole.message);
    // The bytes as the body of one tag read (the frame header, when there is one, skipped),
    // at the depth of a report's reads and at the nesting limit.
    const std::size_t body = size >= LLRP::kHeaderSize ? LLRP::kHeaderSize : 0;
    checkTagReportDecoders(data + body, size - body, 1);
    checkTagReportDecoders(data + body, size - body, LLRP::kMaxNestingDepth);
    // And the body of a report's first tag read, as the seeds' reports carry them.
    if (size >= LLRP::kHeaderSize + 4 && (((data[10] & 0x03) << 8) | data[11]) == LLRP::CTagReportData::kType) {
        const std::size_t length = (static_cast<std::size_t>(data[12]) << 8) | data[13];
        const std::size_t end = std::min(size, LLRP::kHeaderSize + std::max<std::size_t>(length, 4));
        checkTagReportDecoders(data + LLRP::kHeaderSize + 4, end - LLRP::kHeaderSize - 4, 1);
    }

    // The same bytes as a stream in two reads, split in the middle.
    LLRP::FrameAssembler assembler(64 * 1024);
    assembler.append(data, size / 2);
    std::vector<uint8_t> frame;
    auto drain = [&] {
        while (assembler.next(frame) == LLRP::FrameAssembler::Status::Frame) {
            LLRP::DecodeResult d = LLRP::decodeFrame(frame, false);
            if (d) checkRoundTrip(*d.message);
        }
    };
    drain();
    assembler.append(data + size / 2, size - size / 2);
    drain();
    return 0;
}
