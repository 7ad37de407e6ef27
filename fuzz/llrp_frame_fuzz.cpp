// Feeds arbitrary bytes to the frame decoder and the stream assembler. Besides crashes,
// leaks and sanitizer findings it checks one property: whatever decodes must encode, and
// that encoding must decode again to the very same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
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
