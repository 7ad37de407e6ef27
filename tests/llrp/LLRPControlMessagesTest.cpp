/*
 * Checks the reader control messages byte for byte, first as encoded by their builders and then as
 * received by a simulated reader. Builders return heap messages and take their MessageID from a
 * shared counter, so expected frames depend on that counter's value and on the order of the build
 * calls. One table test pins the encoding, one test pins the numbering, and the last one pushes
 * messages through a transmitter and a TCP link and compares what arrived. Comparisons are made on
 * hex text, so that a mismatch can be read directly in the test output.
 */
#include "llrp/LLRPControlMessages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "llrp/ReaderConnection.h"
#include "llrp/Transmitter.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/SimulatedReader.h"

using namespace LLRP_Subsystem;

namespace {

// Two uppercase digits per byte without separators, the same form that compact() gives an
// expectation. The buffer of 4 holds the two digits and the terminating zero.
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// Encodes first, so a message that can't be encoded gives an empty string and fails the comparison
// with its expected frame.
std::string hexOf(const LLRP::CMessage& message) { return hexOf(message.encode()); }

// Hex with spaces dropped, so expectations can be written grouped per parameter.
std::string compact(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') out += c;
    }
    return out;
}

class ControlMessagesTest : public ::testing::Test {
protected:
    // The counter is global and holds the next number to hand out. Without this reset the expected
    // IDs would depend on which tests ran before in the same process.
    void SetUp() override { messageIdCounter = 1; }
};

// One builder call and the frame it must give. The std::function lets plain builders and lambdas
// that bind arguments share one table.
struct GoldenCase {
    const char* name;
    std::function<LLRP::CMessage*()> build;
    // The frame with MessageID 1 (or 0 where the message keeps 0).
    const char* hex;
};

TEST_F(ControlMessagesTest, EachBuilderGivesTheExactFrame) {
    // Lengths in the header count the whole frame, its 10 header bytes included. "enable rospec"
    // is 10 + 4 = 14 = 0x0E, and its last word 0x67 is the 103 passed in. "reset gpos" is 10 + 1
    // flag byte + 4 x 7 + 4 x 20 = 119 = 0x77. When a row changes, recompute the lengths of the
    // frame and of each parameter around the change.
    const GoldenCase cases[] = {
        {"enable extensions", makeImpinjEnableExtensions, "07FF 00000013 00000001 0000651A 15 00000000"},
        {"enable rospec", [] { return makeEnableROSpec(103); }, "0418 0000000E 00000001 00000067"},
        {"disable rospec", [] { return makeDisableROSpec(104); }, "0419 0000000E 00000001 00000068"},
        {"start rospec", [] { return makeStartROSpec(112); }, "0416 0000000E 00000001 00000070"},
        {"stop rospec", [] { return makeStopROSpec(105); }, "0417 0000000E 00000001 00000069"},
        {"delete all rospecs", makeDeleteAllROSpecs, "0415 0000000E 00000001 00000000"},
        {"delete all accessspecs", makeDeleteAllAccessSpecs, "0429 0000000E 00000001 00000000"},
        {"factory reset", makeResetToFactoryDefault, "0403 0000000B 00000001 80"},
        {"configure gpi",
         [] { return makeConfigureGPI(1, 80); },
         "0403 00000030 00000001 00"
         " 00F4000B 00F50007 0001 80"
         " 00E10008 0001 80 00"
         " 03FF0012 0000651A 00000024 0001 00000050"},
        {"enable gpis",
         [] { return makeEnableGPIs({3, 1}); },
         "0403 00000026 00000001 00"
         " 00F4000B 00F50007 0001 80"
         " 00E10008 0003 80 00"
         " 00E10008 0001 80 00"},
        {"enable no gpis still turns gpi events on",
         [] { return makeEnableGPIs({}); },
         "0403 00000016 00000001 00 00F4000B 00F50007 0001 80"},
        {"rospec events", makeEnableROSpecEvents, "0403 00000016 00000001 00 00F4000B 00F50007 0002 80"},
        {"gpo high", [] { return makeSetGPO(2, true); }, "0403 00000012 00000001 00 00DB0007 0002 80"},
        {"gpo low", [] { return makeSetGPO(3, false); }, "0403 00000012 00000001 00 00DB0007 0003 00"},
        {"reset gpos: writes before the custom parameters",
         makeResetGPOs,
         "0403 00000077 00000001 00"
         " 00DB0007 0001 00  00DB0007 0002 00  00DB0007 0003 00  00DB0007 0004 00"
         " 03FF0014 0000651A 00000040 0001 0000 00000000"
         " 03FF0014 0000651A 00000040 0002 0000 00000000"
         " 03FF0014 0000651A 00000040 0003 0000 00000000"
         " 03FF0014 0000651A 00000040 0004 0000 00000000"},
        {"gpo pulse", [] { return makeSetGPOPulse(true, 2, 500); },
         "0403 0000001F 00000001 00 03FF0014 0000651A 00000040 0002 0001 000001F4"},
        {"gpo pulse off ignores the duration", [] { return makeSetGPOPulse(false, 2, 500); },
         "0403 0000001F 00000001 00 03FF0014 0000651A 00000040 0002 0000 00000000"},
        {"gpo network status", [] { return makeSetGPONetworkStatus(true, 4); },
         "0403 0000001F 00000001 00 03FF0014 0000651A 00000040 0004 0005 00000000"},
        {"gpo network status off", [] { return makeSetGPONetworkStatus(false, 4); },
         "0403 0000001F 00000001 00 03FF0014 0000651A 00000040 0004 0000 00000000"},
        {"gpi states", makeGetGPIStates, "0402 00000011 00000001 0000 09 0000 0000"},
        {"capabilities", makeGetReaderCapabilities,
         "0401 0000001B 00000001 00 03FF0010 0000651A 00000015 000003E8"},
        {"configuration", makeGetReaderConfig,
         "0402 00000021 00000001 0000 00 0000 0000 03FF0010 0000651A 00000015 000007D0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set back for each row, so every frame carries ID 1 and rows can be added or moved
        // without touching the others. It has to come before build(), because the number is fixed
        // when the message is built.
        messageIdCounter = 1;
        std::unique_ptr<LLRP::CMessage> message(c.build());
        EXPECT_EQ(hexOf(*message), compact(c.hex));
    }
}

// The GPI state request takes its number like every other, so that its answer is matched by it.
TEST_F(ControlMessagesTest, IdsCountUpTheGpiStateRequestIncluded) {
    // The order of these four statements is the order of the IDs. Each message is held until the
    // end, so the numbers are read from four distinct live objects.
    std::unique_ptr<LLRP::CMessage> a(makeImpinjEnableExtensions());
    std::unique_ptr<LLRP::CMessage> b(makeResetToFactoryDefault());
    std::unique_ptr<LLRP::CMessage> gpi(makeGetGPIStates());
    std::unique_ptr<LLRP::CMessage> c(makeGetReaderCapabilities());
    EXPECT_EQ(a->getMessageID(), 1u);
    EXPECT_EQ(b->getMessageID(), 2u);
    EXPECT_EQ(gpi->getMessageID(), 3u);
    EXPECT_EQ(c->getMessageID(), 4u);
    // The counter ends one past the last ID given out: 1 to 4 are used, 5 is next.
    EXPECT_EQ(messageIdCounter.load(), 5u);
}

// Built messages go through the send thread and the link and reach the reader unchanged.
TEST_F(ControlMessagesTest, MessagesReachTheReaderByteExact) {
    LogRecorder log;
    std::string error;
    const auto sim = test_support::startSimulator({}, error);
    ASSERT_TRUE(sim) << error;
    LLRPM_Subsystem::ReaderConnection link("127.0.0.1", sim->getPort(), 1000);
    ASSERT_EQ(link.connect(), 1);
    // Declared after the link it points to, so it is destroyed first and the link outlives it.
    LLRPM_Subsystem::Transmitter transmitter(&link);

    // The raw pointer is handed over here: the test keeps no copy and frees nothing. IDs 1 to 4
    // are given in the order of these calls.
    transmitter.pushMessage(makeImpinjEnableExtensions());
    transmitter.pushMessage(makeEnableROSpec(103));
    transmitter.pushMessage(makeGetGPIStates());
    transmitter.pushMessage(makeGetReaderCapabilities());

    // Sending runs on another thread, so the frames can't be read right after the pushes. The size
    // assertion that follows guards the indexing of frames[0] to frames[3].
    ASSERT_TRUE(sim->waitForFrames(4, 2000));
    const auto frames = sim->receivedFrames();
    ASSERT_EQ(frames.size(), 4u);
    // The IDs now run from 1 to 4, unlike in the table test, so these comparisons cover the order
    // of arrival as well as the bytes.
    EXPECT_EQ(hexOf(frames[0]), compact("07FF 00000013 00000001 0000651A 15 00000000"));
    EXPECT_EQ(hexOf(frames[1]), compact("0418 0000000E 00000002 00000067"));
    EXPECT_EQ(hexOf(frames[2]), compact("0402 00000011 00000003 0000 09 0000 0000"));
    EXPECT_EQ(hexOf(frames[3]), compact("0401 0000001B 00000004 00 03FF0010 0000651A 00000015 000003E8"));
    transmitter.stop();
}

}  // namespace
