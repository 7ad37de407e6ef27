/*
 * Drives a socket that cuts a byte stream into length-prefixed frames, and checks the result code
 * of a read as well as the bytes it hands back. frameOf makes well-formed frames, which the tests
 * split, join, shorten or damage before writing them raw to the other end of a local socket pair.
 * The kernel therefore supplies real stream behaviour for partial data, blocking and close,
 * without a network. Header parsing and the refused connection need no pair: the first works on a
 * plain array, the second on loopback TCP.
 */
#include "llrp/LLRPFrameSocket.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace LLRPM_Subsystem;

namespace {

// The first byte holds the version in bits 2 to 4 and the top two bits of the type, so 0x04 means
// version 1. Type 1023 (0x3FF) gives 07 FF, type 61 gives 04 3D. A type above 1023 would spill
// into the version bits.
std::vector<std::uint8_t> frameOf(unsigned type, std::uint32_t id, std::vector<std::uint8_t> body = {}) {
    // The length field counts the 10 header bytes too: a 50-byte body announces 60.
    std::uint32_t length = 10 + static_cast<std::uint32_t>(body.size());
    std::vector<std::uint8_t> f{static_cast<std::uint8_t>(0x04 | (type >> 8)), static_cast<std::uint8_t>(type & 0xFF),
                                static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                                static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A frame socket on one end of a connected pair; the test writes raw bytes to the other.
class FrameSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The test does not close fds[0] after this; TearDown closes just the peer end.
        ASSERT_TRUE(socket.adopt(fds[0]));
        peer = fds[1];
    }
    void TearDown() override {
        if (peer >= 0) {
            ::close(peer);
        }
    }
    void peerWrite(const std::vector<std::uint8_t>& bytes) {
        // One blocking write has to take the whole vector. A failed assertion leaves this helper
        // only, not the test that called it.
        ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    FrameSocket socket;
    // Stays -1 if SetUp stops early, so that TearDown does not close a descriptor it never got.
    int peer = -1;
};

TEST_F(FrameSocketTest, FrameSplitAcrossWritesIsReassembled) {
    auto whole = frameOf(61, 7, std::vector<std::uint8_t>(50, 0xAB));
    // Three bytes do not even complete the header, so the frame length is still unknown at the
    // first timeout.
    peerWrite({whole.begin(), whole.begin() + 3});
    std::vector<std::uint8_t> got;
    EXPECT_EQ(socket.readFrame(20, got), FrameResult::Timeout);
    // Now 12 of 60 bytes are there: the header plus two body bytes. A timeout must keep what was
    // already received, or the final comparison fails.
    peerWrite({whole.begin() + 3, whole.begin() + 12});
    EXPECT_EQ(socket.readFrame(20, got), FrameResult::Timeout);
    peerWrite({whole.begin() + 12, whole.end()});
    ASSERT_EQ(socket.readFrame(1000, got), FrameResult::Frame);
    EXPECT_EQ(got, whole);
}

TEST_F(FrameSocketTest, SeveralFramesInOneWriteComeOutOneByOne) {
    auto a = frameOf(62, 1);
    auto b = frameOf(63, 2, {1, 2, 3});
    auto c = frameOf(1023, 3, {9});
    std::vector<std::uint8_t> all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    peerWrite(all);
    std::vector<std::uint8_t> got;
    // The 34 bytes (10 + 13 + 11) may arrive in a single receive, so the surplus after one frame
    // has to be kept for the next call.
    for (const auto& expected : {a, b, c}) {
        ASSERT_EQ(socket.readFrame(1000, got), FrameResult::Frame);
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(socket.readFrame(10, got), FrameResult::Timeout);
}

TEST_F(FrameSocketTest, FrameLargerThanTheReceiveBufferIsAccepted) {
    // A report of a whole reading window can exceed the 32 KiB the buffer starts with.
    auto big = frameOf(61, 9, std::vector<std::uint8_t>(200000, 0x5A));
    // The write needs its own thread: 200010 bytes can exceed what the kernel buffers, and then
    // write blocks until readFrame drains the other end.
    std::thread writer([&] { peerWrite(big); });
    std::vector<std::uint8_t> got;
    EXPECT_EQ(socket.readFrame(5000, got), FrameResult::Frame);
    writer.join();
    EXPECT_EQ(got, big);
}

TEST_F(FrameSocketTest, BrokenHeadersAreReported) {
    struct Case {
        const char* name;
        std::uint32_t announcedLength;
        FrameResult expected;
    };
    const Case cases[] = {
        {"length below the header size", 9, FrameResult::Malformed},
        {"length zero", 0, FrameResult::Malformed},
        {"length above the limit", LLRP_MAX_FRAME_SIZE + 1, FrameResult::TooLarge},
        {"length of 4 GiB", 0xFFFFFFFFu, FrameResult::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        FrameSocket s;
        ASSERT_TRUE(s.adopt(fds[0]));
        // Only the ten header bytes are sent, so the verdict must come from the length field
        // alone. Waiting for a body would end in a timeout instead.
        auto header = frameOf(61, 1);
        header[2] = static_cast<std::uint8_t>(c.announcedLength >> 24);
        header[3] = static_cast<std::uint8_t>(c.announcedLength >> 16);
        header[4] = static_cast<std::uint8_t>(c.announcedLength >> 8);
        header[5] = static_cast<std::uint8_t>(c.announcedLength);
        ASSERT_EQ(::write(fds[1], header.data(), header.size()), 10);
        std::vector<std::uint8_t> got;
        EXPECT_EQ(s.readFrame(1000, got), c.expected);
        ::close(fds[1]);
    }
}

TEST_F(FrameSocketTest, LimitCanBeLowered) {
    socket.setMaxFrameSize(100);
    // 91 body bytes plus the header make 101, one more than the limit.
    peerWrite(frameOf(61, 1, std::vector<std::uint8_t>(91, 0)));
    std::vector<std::uint8_t> got;
    EXPECT_EQ(socket.readFrame(1000, got), FrameResult::TooLarge);
}

TEST_F(FrameSocketTest, PeerCloseIsReportedAlsoInsideAFrame) {
    auto whole = frameOf(61, 7, std::vector<std::uint8_t>(10, 1));
    // 14 of 20 bytes: a complete header and four body bytes, then end of stream. The incomplete
    // frame must not be delivered.
    peerWrite({whole.begin(), whole.begin() + 14});
    ::close(peer);
    // Keeps TearDown from closing the same descriptor number twice.
    peer = -1;
    std::vector<std::uint8_t> got;
    EXPECT_EQ(socket.readFrame(1000, got), FrameResult::Closed);
}

TEST_F(FrameSocketTest, InterruptEndsAnEndlessWait) {
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        socket.interrupt();
    });
    std::vector<std::uint8_t> got;
    // A timeout of -1 waits without limit, so without the interrupt this test would hang.
    EXPECT_EQ(socket.readFrame(-1, got), FrameResult::Interrupted);
    waker.join();
    // The interrupt is used up: the next frame is read normally.
    peerWrite(frameOf(62, 5));
    EXPECT_EQ(socket.readFrame(1000, got), FrameResult::Frame);
}

TEST_F(FrameSocketTest, WritesArriveWholeAndFailAfterClose) {
    auto f = frameOf(72, 1234);
    ASSERT_TRUE(socket.writeFrame(f));
    std::vector<std::uint8_t> got(f.size());
    ASSERT_EQ(::read(peer, got.data(), got.size()), static_cast<ssize_t>(f.size()));
    EXPECT_EQ(got, f);
    socket.close();
    EXPECT_FALSE(socket.writeFrame(f));
    EXPECT_EQ(socket.readFrame(0, got), FrameResult::Closed);
}

TEST(FrameHeaderTest, FieldsAreTakenFromTheHeader) {
    // 07 FF splits into version 1 and type 0x3FF; 00 00 00 13 is length 19 and 00 00 04 D2 is ID
    // 1234. The body is absent, since parsing needs the header alone.
    const std::uint8_t bytes[] = {0x07, 0xFF, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x04, 0xD2};
    FrameHeader h;
    ASSERT_TRUE(readFrameHeader(bytes, sizeof bytes, h));
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.type, 1023u);
    EXPECT_EQ(h.length, 19u);
    EXPECT_EQ(h.messageId, 1234u);
    EXPECT_FALSE(readFrameHeader(bytes, 9, h));
}

TEST(FrameSocketOpenTest, ClosedPortIsRefused) {
    // Bind a port, then close it, so that nothing listens there.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the kernel pick a free one; getsockname then tells which it
    // was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    FrameSocket socket;
    std::string error;
    EXPECT_FALSE(socket.open("127.0.0.1", ntohs(addr.sin_port), 1000, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(socket.isOpen());
}

}  // namespace
