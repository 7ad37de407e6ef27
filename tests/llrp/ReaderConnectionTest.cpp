#include "llrp/ReaderConnection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <memory>
#include <thread>

#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPMessage.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

using LLRPM_Subsystem::ReaderConnection;

namespace {

// A reader's greeting for a peer played by the test: a READER_EVENT_NOTIFICATION whose
// ConnectionAttemptEvent says the connection succeeded.
const std::uint8_t kGreeting[] = {0x04, 0x3F, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0xF6, 0x00, 0x16, 0x00, 0x80, 0x00, 0x0C, 0x00, 0x06, 0x0E, 0xF9,
                                  0x7E, 0xFE, 0x3B, 0x20, 0x01, 0x00, 0x00, 0x06, 0x00, 0x00};

class ReaderConnectionTest : public test_support::SimulatedReaderTest {
protected:
    LogRecorder log;
};

TEST_F(ReaderConnectionTest, GreetingDecidesTheOutcome) {
    struct Case {
        const char* name;
        SIM::Greeting greeting;
        std::uint16_t status;
        int expected;
        const char* logLine;
        int level;
    };
    const Case cases[] = {
        {"success", SIM::Greeting::Success, 0, 1, "LLRP connected", 6},
        {"keepalive first", SIM::Greeting::KeepaliveFirst, 0, -5, "LLRP connection failed", 4},
        {"another client connected", SIM::Greeting::FailStatus, 2, -5, "LLRP connection failed", 4},
        {"reader-initiated link exists", SIM::Greeting::FailStatus, 1, -5, "LLRP connection failed", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        sim->setGreeting(c.greeting, c.status);
        auto link = linkToReader();
        EXPECT_EQ(link->connect(), c.expected);
        EXPECT_EQ(link->isConnected(), c.expected == 1);
        EXPECT_TRUE(log.waitFor(c.logLine, c.level));
        link.reset();
        // The simulator must see the close before the next case connects.
        ASSERT_TRUE(test_support::eventually([&] { return !sim->isClientConnected(); }));
    }
}

// The log line and getLastFailure say which way the connection failed.
TEST_F(ReaderConnectionTest, AFailedConnectionSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(SIM::ReaderSimulator&)> prepare;
        int expected;
        std::string reason;
    };
    const std::uint16_t port = sim->getPort();
    const std::vector<Case> cases = {
        {"silent reader", [](SIM::ReaderSimulator& s) { s.setGreeting(SIM::Greeting::Silent); }, -5,
         "no greeting from the reader within 300 ms"},
        {"keep-alive first", [](SIM::ReaderSimulator& s) { s.setGreeting(SIM::Greeting::KeepaliveFirst); }, -5,
         "the reader sent KEEPALIVE before its connection attempt event"},
        {"failing status", [](SIM::ReaderSimulator& s) { s.setGreeting(SIM::Greeting::FailStatus, 2); }, -5,
         "the reader refused the connection attempt: status 2 (a client-initiated connection already exists)"},
        {"nothing listening", [](SIM::ReaderSimulator& s) { s.stop(); }, -4,
         "cannot open 127.0.0.1:" + std::to_string(port) + ": Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.prepare(*sim);
        ReaderConnection link("127.0.0.1", port, 300);
        EXPECT_EQ(link.connect(), c.expected);
        EXPECT_EQ(link.getLastFailure(), c.reason);
        EXPECT_TRUE(log.waitFor("LLRP connection failed: " + c.reason, GLOBAL::WARNING));
        ASSERT_TRUE(test_support::eventually([&] { return !sim->isClientConnected(); }));
    }
    // A success forgets the last failure.
    ASSERT_NO_FATAL_FAILURE(startReader({}));
    auto link = linkToReader();
    ASSERT_EQ(link->connect(), 1);
    EXPECT_EQ(link->getLastFailure(), "");
}

TEST_F(ReaderConnectionTest, SilentReaderFailsAfterTheFullGreetingTimeout) {
    sim->setGreeting(SIM::Greeting::Silent);
    ReaderConnection link("127.0.0.1", sim->getPort());  // the real 5000 ms
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(link.connect(), -5);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::milliseconds(8000));
    EXPECT_FALSE(link.isConnected());
    EXPECT_TRUE(log.waitFor("LLRP connection failed", 4));
}

TEST_F(ReaderConnectionTest, ClosedPortGivesMinusFour) {
    const std::uint16_t port = sim->getPort();
    sim->stop();
    ReaderConnection link("127.0.0.1", port, 1000);
    EXPECT_EQ(link.connect(), -4);
    EXPECT_FALSE(link.isConnected());
    EXPECT_TRUE(log.waitFor("LLRP connection failed", 4));
}

TEST_F(ReaderConnectionTest, DisconnectOnceThenMinusOneWithoutLogging) {
    auto link = linkToReader();
    ASSERT_EQ(link->connect(), 1);
    EXPECT_EQ(link->disconnect(), 1);
    EXPECT_TRUE(log.waitFor("LLRP disconnected", 6));
    log.clear();
    EXPECT_EQ(link->disconnect(), -1);
    log.settle();
    EXPECT_EQ(log.count("LLRP"), 0);
}

TEST_F(ReaderConnectionTest, UnconnectedLinkRefusesAtOnce) {
    auto link = linkToReader();
    std::unique_ptr<LLRP::CMessage> message(LLRP_Subsystem::makeGetReaderCapabilities());
    EXPECT_EQ(link->sendMessage(message.get()), -1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(link->receiveMessage(2000), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    // The message is still the caller's and intact.
    EXPECT_EQ(message->getType(), LLRP::GET_READER_CAPABILITIES);
}

TEST_F(ReaderConnectionTest, RequestAndAnswerRoundTrip) {
    auto link = linkToReader();
    ASSERT_EQ(link->connect(), 1);
    std::unique_ptr<LLRP::CMessage> request(LLRP_Subsystem::makeGetReaderCapabilities());
    ASSERT_EQ(link->sendMessage(request.get()), 1);
    std::unique_ptr<LLRP::CMessage> answer(link->receiveMessage(2000));
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->getType(), LLRP::GET_READER_CAPABILITIES_RESPONSE);
    EXPECT_EQ(answer->getMessageID(), request->getMessageID());
    const auto& caps = static_cast<const LLRP::CGET_READER_CAPABILITIES_RESPONSE&>(*answer);
    ASSERT_TRUE(caps.GeneralDeviceCapabilities);
    EXPECT_EQ(caps.GeneralDeviceCapabilities->ModelName, SIM::ReaderProfile().modelNumber);
}

TEST_F(ReaderConnectionTest, ReceiveTimesOutWithNothingToRead) {
    auto link = linkToReader();
    ASSERT_EQ(link->connect(), 1);
    EXPECT_EQ(link->receiveMessage(50), nullptr);
    EXPECT_TRUE(link->isConnected());
}

TEST_F(ReaderConnectionTest, PeerCloseMarksTheLinkDownAndConnectRestoresIt) {
    auto link = linkToReader();
    ASSERT_EQ(link->connect(), 1);
    std::thread dropper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sim->dropConnection();
    });
    // Waits without limit: only the peer's close can end it.
    EXPECT_EQ(link->receiveMessage(-1), nullptr);
    dropper.join();
    EXPECT_FALSE(link->isConnected());
    EXPECT_TRUE(log.waitFor("LLRP link lost", 4));
    // No spinning on a dead link: the next receive answers at once, sends fail.
    EXPECT_EQ(link->receiveMessage(-1), nullptr);
    std::unique_ptr<LLRP::CMessage> request(LLRP_Subsystem::makeGetReaderConfig());
    EXPECT_EQ(link->sendMessage(request.get()), -1);
    // The owner re-establishes it.
    ASSERT_TRUE(test_support::eventually([&] { return !sim->isClientConnected(); }));
    EXPECT_EQ(link->connect(), 1);
    EXPECT_EQ(link->sendMessage(request.get()), 1);
    std::unique_ptr<LLRP::CMessage> answer(link->receiveMessage(2000));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->getType(), LLRP::GET_READER_CONFIG_RESPONSE);
}

TEST_F(ReaderConnectionTest, InterruptEndsAnEndlessReceive) {
    auto link = linkToReader();
    ASSERT_EQ(link->connect(), 1);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        link->interruptReceive();
    });
    EXPECT_EQ(link->receiveMessage(-1), nullptr);
    waker.join();
    EXPECT_TRUE(link->isConnected());
}

TEST_F(ReaderConnectionTest, DestructorOfAConnectedLinkDisconnects) {
    {
        auto link = linkToReader();
        ASSERT_EQ(link->connect(), 1);
    }
    EXPECT_TRUE(log.waitFor("LLRP disconnected", 6));
}

// A peer that greets properly and then sends bytes no LLRP decoder can follow.
TEST(ReaderConnectionFramingTest, BrokenStreamFromThePeerMarksTheLinkDown) {
    LogRecorder log;
    const int server = test_support::bindLoopback(0, true);
    ASSERT_GE(server, 0);
    std::thread peer([server] {
        int fd = ::accept(server, nullptr, nullptr);
        // A KEEPALIVE whose body does not fit its type, then a header that claims 5 bytes.
        const std::uint8_t garbage[] = {0x04, 0x3F, 0x00, 0x00, 0x00, 0x0E, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0x04, 0x3E, 0x00, 0x00, 0x00, 0x05, 0, 0, 0, 2};
        ::send(fd, kGreeting, sizeof kGreeting, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::send(fd, garbage, sizeof garbage, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(fd);
    });
    ReaderConnection link("127.0.0.1", test_support::boundPort(server), 1000);
    ASSERT_EQ(link.connect(), 1);
    // The undecodable frame is refused with a log line, the link stays up.
    EXPECT_EQ(link.receiveMessage(1000), nullptr);
    EXPECT_TRUE(link.isConnected());
    EXPECT_TRUE(log.waitFor("LLRP frame refused", 4));
    // A length below the header size loses the framing for good.
    EXPECT_EQ(link.receiveMessage(1000), nullptr);
    EXPECT_FALSE(link.isConnected());
    EXPECT_TRUE(log.waitFor("LLRP link lost", 4));
    peer.join();
    ::close(server);
}

// Reports that arrived in one receive come one by one from receiveBufferedMessage, each
// decoded into the storage of the report given back before it; another message given
// back leaves that storage as it is.
TEST(ReaderConnectionFramingTest, BufferedReportsReuseTheReportGivenBack) {
    const auto reportWith = [](std::uint8_t last, std::uint32_t id) {
        LLRP::CRO_ACCESS_REPORT report;
        report.setMessageID(id);
        LLRP::CTagReportData tag;
        LLRP::EPC96 epc{};
        epc[11] = last;
        tag.EPC_96 = epc;
        report.TagReportData.push_back(tag);
        return report.encode();
    };
    std::vector<std::uint8_t> burst;
    for (const auto& frame : {reportWith(1, 11), reportWith(2, 12)}) burst.insert(burst.end(), frame.begin(), frame.end());
    LLRP::CKEEPALIVE keepalive;
    keepalive.setMessageID(13);
    const auto alive = keepalive.encode();
    burst.insert(burst.end(), alive.begin(), alive.end());
    const auto third = reportWith(3, 14);
    burst.insert(burst.end(), third.begin(), third.end());

    const int server = test_support::bindLoopback(0, true);
    ASSERT_GE(server, 0);
    std::thread peer([server, &burst] {
        int fd = ::accept(server, nullptr, nullptr);
        ::send(fd, kGreeting, sizeof kGreeting, 0);
        // One write: on loopback the whole burst arrives as one segment, so one receive
        // takes all four frames (the close comes after them and is not read).
        ::send(fd, burst.data(), burst.size(), 0);
        ::close(fd);
    });
    ReaderConnection link("127.0.0.1", test_support::boundPort(server), 1000);
    const int connected = link.connect();
    std::unique_ptr<LLRP::CMessage> first(connected == 1 ? link.receiveMessage(2000) : nullptr);
    peer.join();
    ::close(server);
    ASSERT_EQ(connected, 1);
    const auto lastEpcByte = [](const LLRP::CMessage& message) {
        const auto& report = static_cast<const LLRP::CRO_ACCESS_REPORT&>(message);
        return report.TagReportData.at(0).EPC_96.value()[11];
    };

    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->getType(), LLRP::RO_ACCESS_REPORT);
    EXPECT_EQ(lastEpcByte(*first), 1);
    // Room for many reads marks the storage: a report decoded into it keeps that room, a
    // report made afresh has room for its one read.
    constexpr std::size_t kRoom = 1000;
    const auto roomOf = [](const LLRP::CMessage& message) {
        return static_cast<const LLRP::CRO_ACCESS_REPORT&>(message).TagReportData.capacity();
    };
    static_cast<LLRP::CRO_ACCESS_REPORT&>(*first).TagReportData.reserve(kRoom);

    std::unique_ptr<LLRP::CMessage> second(link.receiveBufferedMessage(std::move(first)));
    ASSERT_NE(second, nullptr);
    EXPECT_GE(roomOf(*second), kRoom);
    EXPECT_EQ(second->getMessageID(), 12u);
    EXPECT_EQ(lastEpcByte(*second), 2);

    std::unique_ptr<LLRP::CMessage> between(link.receiveBufferedMessage(std::move(second)));
    ASSERT_NE(between, nullptr);
    EXPECT_EQ(between->getType(), LLRP::KEEPALIVE);

    std::unique_ptr<LLRP::CMessage> last(link.receiveBufferedMessage(std::move(between)));
    ASSERT_NE(last, nullptr);
    EXPECT_GE(roomOf(*last), kRoom);
    EXPECT_EQ(last->getMessageID(), 14u);
    EXPECT_EQ(lastEpcByte(*last), 3);

    // Nothing more was received: no message, and the link stays up (the peer's close is
    // still unread).
    EXPECT_EQ(link.receiveBufferedMessage(std::move(last)), nullptr);
    EXPECT_TRUE(link.isConnected());
}

}  // namespace
