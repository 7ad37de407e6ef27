/*
 * Drives a Transmitter against a simulated reader and checks what arrives there, in which order,
 * and when the queued messages are deleted. The ROSpec id serves as a message's label: it is read
 * back from the frames the simulator received, while a counter shared by the messages tells how
 * many were deleted. The fixture supplies a link that is not yet connected, so a test can choose
 * to let a send fail first. Sending runs on the transmitter's own thread, so the tests wait for
 * frames, log lines or the counter before they compare.
 */
#include "llrp/Transmitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "llrp/LLRPMessage.h"
#include "llrp/ReaderConnection.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

using LLRPM_Subsystem::ReaderConnection;
using LLRPM_Subsystem::Transmitter;

namespace {

// An ENABLE_ROSPEC that counts its own deletion, to prove ownership is honoured.
class TrackedMessage : public LLRP::CENABLE_ROSPEC {
public:
    // The message ID is set to the ROSpec id, so a log line such as "ENABLE_ROSPEC id 41" points
    // to one message, whichever of the two it prints.
    TrackedMessage(std::uint32_t rospecId, std::atomic<int>* deletions) : LLRP::CENABLE_ROSPEC(rospecId), deletions(deletions) {
        setMessageID(rospecId);
    }
    // The transmitter's thread may delete a message while the test reads the count, which is why
    // the counter is atomic.
    ~TrackedMessage() override { ++*deletions; }

private:
    // Not owned: it points to the fixture's counter, which outlives the transmitter that a test
    // body creates.
    std::atomic<int>* deletions;
};

// An LLRP message starts with a 10-byte header (type, length, message ID), so the ROSpec id fills
// bytes 10 to 13, high byte first: 00 00 00 5A is 90. The frame must hold at least 14 bytes.
std::uint32_t rospecIdOf(const std::vector<std::uint8_t>& frame) {
    return (std::uint32_t(frame[10]) << 24) | (std::uint32_t(frame[11]) << 16) | (std::uint32_t(frame[12]) << 8) |
           frame[13];
}

class TransmitterTest : public test_support::SimulatedReaderTest {
protected:
    void SetUp() override {
        // A failed ASSERT leaves only the function it stands in; the wrapper makes this SetUp stop
        // too, before a link is made to a reader that did not start.
        ASSERT_NO_FATAL_FAILURE(SimulatedReaderTest::SetUp());
        link = linkToReader();
    }

    std::vector<std::uint32_t> receivedIds() {
        std::vector<std::uint32_t> ids;
        for (const auto& f : sim->receivedFrames()) ids.push_back(rospecIdOf(f));
        return ids;
    }

    LogRecorder log;
    std::atomic<int> deletions{0};
};

TEST_F(TransmitterTest, SendsInArrivalOrderAndDeletesEachMessage) {
    ASSERT_EQ(link->connect(), 1);
    Transmitter transmitter(link.get());
    EXPECT_TRUE(transmitter.isRunning());
    EXPECT_EQ(transmitter.getThreadName(), "TransThread");
    std::vector<std::uint32_t> expected;
    for (std::uint32_t id = 1; id <= 50; ++id) {
        transmitter.pushMessage(new TrackedMessage(id, &deletions));
        expected.push_back(id);
    }
    ASSERT_TRUE(sim->waitForFrames(50, 3000));
    EXPECT_EQ(receivedIds(), expected);
    // The last frame can arrive before its message has been deleted, so the count is read only
    // after the thread has been stopped.
    transmitter.stop();
    EXPECT_EQ(deletions.load(), 50);
}

TEST_F(TransmitterTest, PriorityMessageOvertakesQueuedOnes) {
    ASSERT_EQ(link->connect(), 1);
    Transmitter transmitter(link.get());
    // Stopped, the thread takes nothing: what is pushed now waits in the queues.
    transmitter.stop();
    transmitter.pushMessage(new TrackedMessage(1, &deletions));
    transmitter.pushMessage(new TrackedMessage(2, &deletions));
    transmitter.pushPriorityMessage(new TrackedMessage(90, &deletions));
    transmitter.pushMessage(new TrackedMessage(3, &deletions));
    transmitter.pushPriorityMessage(new TrackedMessage(91, &deletions));
    transmitter.start();
    ASSERT_TRUE(sim->waitForFrames(5, 3000));
    // 90 and 91 were pushed third and fifth, yet go out first; within each of the two queues the
    // order of arrival holds.
    EXPECT_EQ(receivedIds(), (std::vector<std::uint32_t>{90, 91, 1, 2, 3}));
}

TEST_F(TransmitterTest, PriorityMessageWakesAnIdleThread) {
    ASSERT_EQ(link->connect(), 1);
    Transmitter transmitter(link.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it wait on the empty queue
    transmitter.pushPriorityMessage(new TrackedMessage(7, &deletions));
    ASSERT_TRUE(sim->waitForFrames(1, 2000));
    EXPECT_EQ(receivedIds(), (std::vector<std::uint32_t>{7}));
    // The wake-up entry left behind is dropped; later messages still go out.
    transmitter.pushMessage(new TrackedMessage(8, &deletions));
    ASSERT_TRUE(sim->waitForFrames(2, 2000));
    // The simulator's list grows over the whole test, so 7 is expected again in front of 8.
    EXPECT_EQ(receivedIds(), (std::vector<std::uint32_t>{7, 8}));
}

TEST_F(TransmitterTest, MessagesLeftInTheQueueAreDeletedUnsentWithALogLine) {
    ASSERT_EQ(link->connect(), 1);
    {
        // The inner scope ends the transmitter's life before the test does: the three messages are
        // still undeleted inside it and must be gone right after it.
        Transmitter transmitter(link.get());
        transmitter.stop();
        for (std::uint32_t id = 1; id <= 3; ++id) transmitter.pushMessage(new TrackedMessage(id, &deletions));
        EXPECT_EQ(deletions.load(), 0);
    }
    EXPECT_EQ(deletions.load(), 3);
    EXPECT_TRUE(log.waitFor("LLRP message discarded unsent: ENABLE_ROSPEC id 3", 4));
    // The line for id 3, the last one pushed, was awaited first; the text without an id then
    // counts the lines of all three.
    EXPECT_EQ(log.count("LLRP message discarded unsent: ENABLE_ROSPEC"), 3);
    EXPECT_TRUE(sim->receivedFrames().empty());
}

TEST_F(TransmitterTest, FailedSendIsLoggedAndLaterMessagesGoOutOnceTheLinkIsUp) {
    Transmitter transmitter(link.get());  // link not connected yet
    transmitter.pushMessage(new TrackedMessage(41, &deletions));
    EXPECT_TRUE(log.waitFor("LLRP send failed: ENABLE_ROSPEC id 41", 4));
    // The thread deletes the message after it logged the failure.
    EXPECT_TRUE(test_support::eventually([&] { return deletions.load() == 1; })) << deletions.load();
    ASSERT_EQ(link->connect(), 1);
    transmitter.pushMessage(new TrackedMessage(42, &deletions));
    ASSERT_TRUE(sim->waitForFrames(1, 2000));
    // Only 42 arrives: a message whose send failed is dropped and not tried again once the link is
    // up.
    EXPECT_EQ(receivedIds(), (std::vector<std::uint32_t>{42}));
}

TEST_F(TransmitterTest, NullEntryOnlyWakesTheThread) {
    ASSERT_EQ(link->connect(), 1);
    Transmitter transmitter(link.get());
    transmitter.pushMessage(nullptr);
    transmitter.pushMessage(new TrackedMessage(5, &deletions));
    ASSERT_TRUE(sim->waitForFrames(1, 2000));
    log.settle();
    EXPECT_EQ(receivedIds(), (std::vector<std::uint32_t>{5}));
    // A null entry treated as a message would show up here as a failed send, or above as an extra
    // frame.
    EXPECT_EQ(log.count("LLRP send failed"), 0);
}

TEST_F(TransmitterTest, StartAndStopAreIdempotent) {
    ASSERT_EQ(link->connect(), 1);
    Transmitter transmitter(link.get());
    transmitter.start();  // already running: nothing happens
    EXPECT_TRUE(transmitter.isRunning());
    transmitter.stop();
    EXPECT_FALSE(transmitter.isRunning());
    transmitter.stop();  // already stopped: nothing happens
    // Stopping is not final: after a new start the thread must take messages again.
    transmitter.start();
    transmitter.pushMessage(new TrackedMessage(9, &deletions));
    ASSERT_TRUE(sim->waitForFrames(1, 2000));
    EXPECT_EQ(receivedIds(), (std::vector<std::uint32_t>{9}));
}

TEST_F(TransmitterTest, ManyProducersLoseNothing) {
    ASSERT_EQ(link->connect(), 1);
    Transmitter transmitter(link.get());
    std::vector<std::thread> producers;
    for (std::uint32_t p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            // The id carries its producer: producer 2 sends 200 to 224, and dividing by 100 gives
            // 2 back.
            for (std::uint32_t i = 0; i < 25; ++i) transmitter.pushMessage(new TrackedMessage(p * 100 + i, &deletions));
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(sim->waitForFrames(100, 5000));
    // Each producer's messages keep their own order.
    std::vector<std::uint32_t> last(4, 0);
    // Producer 0 begins with id 0, which is not greater than the 0 that `last` starts with, so a
    // producer's first id is exempt from the comparison.
    std::vector<bool> seenFirst(4, false);
    for (auto id : receivedIds()) {
        auto p = id / 100;
        // Guards the two vectors below against an index beyond the four producers.
        ASSERT_LT(p, 4u);
        if (seenFirst[p]) {
            EXPECT_GT(id, last[p]);
        }
        seenFirst[p] = true;
        last[p] = id;
    }
    transmitter.stop();
    EXPECT_EQ(deletions.load(), 100);
}

}  // namespace
