// Cutting a TCP byte stream into frames.

#include <gtest/gtest.h>

#include "llrp/LLRPFrame.h"
#include "tests/llrp/LLRPTestUtil.h"

using namespace LLRP;
using LLRPTest::hex;

namespace {

// The shortest possible frame, a header with no body. Together with the 14-byte one below it gives
// two different lengths, so a wrong cut can't go unnoticed.
const std::vector<uint8_t> kKeepalive = hex("04 3E 00 00 00 0A 00 00 04 D2");
const std::vector<uint8_t> kEnable = hex("04 18 00 00 00 0E 00 00 00 08 00 00 00 67");

// Takes out every complete frame and stops at the first other status. Lack of data and a broken
// stream look the same to its caller, so tests of the error call next() themselves.
std::vector<std::vector<uint8_t>> drain(FrameAssembler& a) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> f;
    while (a.next(f) == FrameAssembler::Status::Frame) frames.push_back(f);
    return frames;
}

TEST(FrameAssembler, FrameArrivingByteByByteComesOutOnceWhole) {
    FrameAssembler a;
    std::vector<std::vector<uint8_t>> frames;
    for (std::size_t i = 0; i < kEnable.size(); ++i) {
        a.append(&kEnable[i], 1);
        if (i + 1 < kEnable.size()) {
            // Until the last byte arrives, everything appended must still be held. Draining after
            // each byte would also reveal a frame given out too early.
            EXPECT_EQ(a.pending(), i + 1);
        }
        auto got = drain(a);
        frames.insert(frames.end(), got.begin(), got.end());
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], kEnable);
    EXPECT_EQ(a.pending(), 0u);
}

TEST(FrameAssembler, SeveralFramesAndAPartInOneReadKeepTheirOrder) {
    std::vector<uint8_t> stream = kKeepalive;
    stream.insert(stream.end(), kEnable.begin(), kEnable.end());
    // Four bytes end in the middle of the length field, which occupies bytes 2 to 5, so the
    // assembler can't even know yet how long this frame will be.
    stream.insert(stream.end(), kKeepalive.begin(), kKeepalive.begin() + 4);
    FrameAssembler a;
    a.append(stream.data(), stream.size());
    auto frames = drain(a);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], kKeepalive);
    EXPECT_EQ(frames[1], kEnable);
    EXPECT_EQ(a.pending(), 4u);

    a.append(kKeepalive.data() + 4, kKeepalive.size() - 4);
    frames = drain(a);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], kKeepalive);
}

struct BrokenCase {
    const char* name;
    const char* header;
};

// Ten bytes are enough to judge each of these: 9 and 0 are less than the header itself, and
// 7FFFFFFF is beyond the limit. The error must come at once, without waiting for a body that long.
const BrokenCase kBroken[] = {
    {"length below a header", "04 3E 00 00 00 09 00 00 00 01"},
    {"length zero", "04 3E 00 00 00 00 00 00 00 01"},
    {"length above the limit", "04 3D 7F FF FF FF 00 00 00 01"},
};

class BrokenStream : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenStream, IsReportedForGoodUntilReset) {
    FrameAssembler a;
    const auto bad = hex(GetParam().header);
    a.append(bad.data(), bad.size());
    std::vector<uint8_t> frame;
    std::string error;
    EXPECT_EQ(a.next(frame, &error), FrameAssembler::Status::Error);
    EXPECT_NE(error.find("frame length"), std::string::npos) << error;
    // A valid frame after the broken header cannot be trusted: framing is lost.
    a.append(kKeepalive.data(), kKeepalive.size());
    // The error sticks even though the appended bytes form a proper frame, because nothing tells
    // where it starts. The owner has to call reset() before using the assembler again, as on a new
    // connection.
    EXPECT_EQ(a.next(frame), FrameAssembler::Status::Error);

    a.reset();
    a.append(kKeepalive.data(), kKeepalive.size());
    EXPECT_EQ(a.next(frame), FrameAssembler::Status::Frame);
    EXPECT_EQ(frame, kKeepalive);
}

INSTANTIATE_TEST_SUITE_P(Llrp, BrokenStream, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(FrameAssembler, SmallerLimitOfTheOwnerIsHonoured) {
    FrameAssembler a(12);
    // The frame itself is well formed and passes under the default limit in the tests above; 14
    // against a limit of 12 is the sole reason for the error.
    a.append(kEnable.data(), kEnable.size());  // 14 bytes
    std::vector<uint8_t> frame;
    EXPECT_EQ(a.next(frame), FrameAssembler::Status::Error);
}

}  // namespace
