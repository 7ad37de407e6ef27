#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <mutex>
#include <deque>
#include <condition_variable>
#include <functional>
#include <future>
#include <chrono>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "core/Socket.h"
#include "outputs/RawTCPOutput.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/outputs/RawTCPOutputFixture.h"
#include "tests/support/LogRecorder.h"

namespace {

using namespace raw_tcp_test;


TEST_F(RawFixture, SameContextKeepsClientsAndAnotherPortDropsThem) {
    const int port = start();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(logs.waitFor("RAW: reconnecting", GLOBAL::DEBUG));
    auto client = connect(port);

    output.update(rawContext(true, 0));  // the same port again
    EXPECT_EQ(output.getBoundPort(), port);
    output.update(tagLine("still here\n"));
    EXPECT_EQ(client->read(11), "still here\n");
    EXPECT_EQ(logs.count("RAW: changing port"), 0);

    const int other = outputs_test::freePort();
    output.update(rawContext(true, other));
    EXPECT_TRUE(logs.waitFor("RAW: changing port", GLOBAL::DEBUG));
    EXPECT_TRUE(client->closedByServer());
    EXPECT_EQ(output.getPort(), other);
    auto moved = connect(other);
    output.update(tagLine("moved\n"));
    EXPECT_EQ(moved->read(6), "moved\n");
}

TEST_F(RawFixture, DisablingOrLosingTheSystemSettingsStopsTheServer) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<INTERFACES::IContext>()> context;
    };
    const Case cases[] = {
        {"disabled", [] { return rawContext(false, 0); }},
        {"no system settings",
         [] {
             auto context = rawContext(true, 0);
             context->setSystemSettings(nullptr);
             return context;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = start();
        auto client = connect(port);
        output.update(c.context());
        EXPECT_FALSE(output.isServerRunning());
        EXPECT_EQ(output.getPort(), 0);
        EXPECT_TRUE(client->closedByServer());
        EXPECT_FALSE(TcpClient(port).isConnected());
    }
}

TEST_F(RawFixture, FiveClientsAreServedAndASixthIsClosedAtOnce) {
    const int port = start(true, 1);
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(connect(port));

    TcpClient sixth(port);
    ASSERT_TRUE(sixth.isConnected());
    // Told why in one line, not greeted, and closed; the log says so.
    EXPECT_EQ(sixth.readAll(3000), RawTCPOutput::kTooManyClientsLine);
    EXPECT_TRUE(sixth.closedByServer());
    EXPECT_TRUE(logs.waitFor("RAW: socket connection from 127.0.0.1 refused: 5 clients connected", GLOBAL::ERROR));
    EXPECT_EQ(output.getClientCount(), 5u);

    clients.front()->close();
    ASSERT_TRUE(eventually([&] { return output.getClientCount() == 4; }));
    auto again = connect(port);
    EXPECT_EQ(again->read(7), "<Dock>\n");
    output.update(tagLine("x\n"));
    for (std::size_t i = 1; i < clients.size(); ++i) EXPECT_EQ(clients[i]->read(9), "<Dock>\nx\n");
}

TEST_F(RawFixture, WelcomeTextEndsInTheConfiguredLineEnding) {
    struct Case {
        bool welcome;
        int newLine;
        std::string expected;
    };
    const Case cases[] = {
        {true, 1, "<Dock>\n"}, {true, 2, "<Dock>\r"},   {true, 3, "<Dock>\r\n"},
        {true, 0, "<Dock>\n\r"}, {false, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newLine);
        output.update(rawContext(false, 0));
        const int port = start(c.welcome, c.newLine);
        auto client = connect(port);
        output.update(tagLine("T\n"));
        EXPECT_EQ(client->read(c.expected.size() + 2), c.expected + "T\n");
    }
}

TEST_F(RawFixture, RecordsReachEveryClientByteForByteButStatusTextsNever) {
    const int port = start();
    auto first = connect(port);
    auto second = connect(port);
    output.update(std::make_shared<GLOBAL::ResponseStatus>("<START>"));
    output.update(tagLine("3034257bf400b7c000001234,1,-52\r\n"));
    output.update(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"));
    output.update(std::make_shared<GLOBAL::ResponseLogger>("<STOP>\r\n"));
    const std::string expected = "3034257bf400b7c000001234,1,-52\r\n<KEEPALIVE><STOP>\r\n";
    EXPECT_EQ(first->read(expected.size()), expected);
    EXPECT_EQ(second->read(expected.size()), expected);
    EXPECT_EQ(first->readAll(100), "");
}

// The data thread hands its lines on by the batch: they reach the client in their order,
// markers and keep-alives where they were, status texts left out as ever.
TEST_F(RawFixture, ABatchOfRecordsReachesTheClientInItsOrder) {
    const int port = start();
    auto client = connect(port);
    std::vector<std::shared_ptr<GLOBAL::Object>> batch;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        const std::string line = "r" + std::to_string(i) + "\r\n";
        batch.push_back(tagLine(line));
        expected += line;
        if (i % 100 == 50) {
            batch.push_back(std::make_shared<GLOBAL::ResponseLogger>("<STOP>\r\n"));
            batch.push_back(std::make_shared<GLOBAL::ResponseStatus>("<START>"));
            batch.push_back(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"));
            expected += "<STOP>\r\n<KEEPALIVE>";
        }
    }
    output.updateAll(batch);
    EXPECT_EQ(client->read(expected.size()), expected);
    EXPECT_EQ(client->readAll(100), "");
}

// Admission by the batch is the admission of one record after the other: tag records up
// to the limit, markers beyond it, what does not fit dropped.
TEST(RawTCPOutputBatch, ABatchIsAdmittedAsOneUpdatePerRecordWouldAdmitIt) {
    LogRecorder logs;
    struct Case {
        const char* name;
        unsigned prefill;
        unsigned tags;
        unsigned markers;
    };
    const std::vector<Case> cases = {
        {"within the limit", 0, 100, 3},
        {"across the limit", 1990, 30, 5},
        {"at the limit already", RawTCPOutput::kTagAdmissionLimit, 10, 2},
        {"markers fill the queue beyond the limit", 1900, 200, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stopped: nothing takes records from the queues, and nobody waits for room.
        RawTCPOutput oneByOne("127.0.0.1", std::chrono::milliseconds(10));
        RawTCPOutput batched("127.0.0.1", std::chrono::milliseconds(10));
        std::vector<std::shared_ptr<GLOBAL::Object>> batch;
        for (unsigned i = 0; i < c.prefill; ++i) {
            oneByOne.update(tagLine("p\n"));
            batched.update(tagLine("p\n"));
        }
        for (unsigned i = 0; i < std::max(c.tags, c.markers); ++i) {
            if (i < c.tags) batch.push_back(tagLine("t\n"));
            if (i < c.markers) batch.push_back(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"));
        }
        for (const auto& item : batch) oneByOne.update(item);
        batched.updateAll(batch);
        EXPECT_EQ(batched.getQueuedCount(), oneByOne.getQueuedCount());
        EXPECT_LE(batched.getQueuedCount(), RawTCPOutput::kQueueCapacity);
    }
}

TEST_F(RawFixture, RecordsWithoutClientsAreDroppedAndThoseOfAnEarlierRunNeverSent) {
    start();
    output.update(tagLine("nobody listens\n"));
    ASSERT_TRUE(eventually([&] { return output.getQueuedCount() == 0; }));

    output.update(rawContext(false, 0));
    output.update(tagLine("queued while stopped\n"));
    EXPECT_EQ(output.getQueuedCount(), 1u);
    const int again = start();
    auto client = connect(again);
    output.update(tagLine("fresh\n"));
    EXPECT_EQ(client->read(6), "fresh\n");
    EXPECT_EQ(client->readAll(100), "");
}

TEST_F(RawFixture, TagRecordsBeyondTheAdmissionLimitAreSkippedButMarkersPass) {
    // Stopped, nothing consumes the queue.
    for (unsigned i = 0; i < RawTCPOutput::kTagAdmissionLimit; ++i) output.update(tagLine("t\n"));
    EXPECT_EQ(logs.count("RAW QUEUE: skipping EPCs"), 0);
    output.update(tagLine("one too many\n"));
    EXPECT_TRUE(logs.waitFor("RAW QUEUE: skipping EPCs", GLOBAL::DEBUG));
    EXPECT_EQ(output.getQueuedCount(), RawTCPOutput::kTagAdmissionLimit);
    for (unsigned i = 0; i < 600; ++i) output.update(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"));
    EXPECT_EQ(output.getQueuedCount(), RawTCPOutput::kQueueCapacity);
}

// A tag record whose text its sender cannot take until the test lets it: the one sending
// (the send thread, or a delivering thread that found the queue empty and sends at once)
// is held up, with the send turn, as if it had lost its core for a moment.
class HeldTagLine : public GLOBAL::ResponseEPC {
public:
    HeldTagLine(std::string line, std::shared_future<void> released) : released(std::move(released)) {
        setText(std::move(line));
    }
    std::string toString() const override {
        taking.store(true);
        released.wait();
        return GLOBAL::ResponseEPC::toString();
    }
    // The sender takes the text this way, straight into its buffer.
    void appendTo(std::string& out) const override {
        taking.store(true);
        released.wait();
        GLOBAL::ResponseEPC::appendTo(out);
    }
    // Whether a sender is taking the text (and so holds the turn).
    bool isBeingTaken() const { return taking.load(); }

private:
    std::shared_future<void> released;
    mutable std::atomic<bool> taking{false};
};

// Hands a held record to the output on a thread of its own, which then holds the send
// turn until the test releases the record; returns once it does.
std::future<void> sendHeld(RawTCPOutput& output, const std::shared_ptr<HeldTagLine>& held) {
    auto sender = std::async(std::launch::async, [&output, held] { output.update(held); });
    EXPECT_TRUE(eventually([&] { return held->isBeingTaken(); }));
    return sender;
}

TEST_F(RawFixture, ABurstFarBeyondTheQueueLimitReachesAClientWhenTheSendThreadCatchesUp) {
    const int port = start();
    auto client = connect(port);
    const int lines = 3 * static_cast<int>(RawTCPOutput::kTagAdmissionLimit);
    std::string expected;
    for (int i = 0; i < lines; ++i) expected += std::to_string(i) + "\n";
    std::string got;
    std::thread reader([&] {
        while (got.size() < expected.size()) {
            const std::string chunk = client->readSome(3000);
            if (chunk.empty()) break;
            got += chunk;
        }
    });

    std::promise<void> release;
    auto sender = sendHeld(output, std::make_shared<HeldTagLine>("0\n", release.get_future().share()));
    auto producer = std::async(std::launch::async, [&] {
        for (int i = 1; i < lines; ++i) output.update(tagLine(std::to_string(i) + "\n"));
    });
    // The queue fills up and the producer is held back rather than lines being skipped.
    ASSERT_TRUE(eventually([&] { return output.getQueuedCount() >= RawTCPOutput::kTagAdmissionLimit; }));
    EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    release.set_value();
    sender.get();
    producer.get();
    reader.join();
    EXPECT_TRUE(got == expected) << "received " << got.size() << " of " << expected.size() << " bytes";
    logs.settle();
    EXPECT_EQ(logs.count("RAW QUEUE: skipping EPCs"), 0);
}

// The records come one by one (false) or as one batch (true), as data processing hands them.
struct RawAdmissionPath : RawFixture, ::testing::WithParamInterface<bool> {};

TEST_P(RawAdmissionPath, AStalledSendThreadCostsOneWaitThenTagRecordsAreSkippedAndCounted) {
    const int port = start();
    auto client = connect(port);
    std::promise<void> release;
    auto sender = sendHeld(output, std::make_shared<HeldTagLine>("held\n", release.get_future().share()));
    std::vector<std::shared_ptr<GLOBAL::Object>> records;
    for (unsigned i = 0; i < RawTCPOutput::kTagAdmissionLimit; ++i) records.push_back(tagLine("t\n"));
    records.push_back(tagLine("one too many\n"));  // waits the patience out
    for (int i = 0; i < 10; ++i) records.push_back(tagLine("skipped\n"));
    const auto start = std::chrono::steady_clock::now();
    if (GetParam()) {
        output.updateAll(records);
    } else {
        for (const auto& record : records) output.update(record);
    }
    // Had each refused record waited, this would take eleven times the patience.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5 * kPatience);
    EXPECT_TRUE(logs.waitFor("RAW QUEUE: skipping EPCs", GLOBAL::DEBUG, 5000));
    EXPECT_EQ(output.getQueuedCount(), RawTCPOutput::kTagAdmissionLimit);
    release.set_value();
    sender.get();

    // What was admitted arrives, and lines flow again once the queue has drained.
    const std::string admitted = "held\n" + [] {
        std::string all;
        for (unsigned i = 0; i < RawTCPOutput::kTagAdmissionLimit; ++i) all += "t\n";
        return all;
    }();
    EXPECT_EQ(client->read(admitted.size()), admitted);
    output.update(tagLine("after\n"));
    EXPECT_EQ(client->read(6), "after\n");
    // The first record admitted again ends the episode, and its loss is counted.
    EXPECT_TRUE(logs.waitFor("RAW QUEUE: 11 EPCs skipped", GLOBAL::WARNING));
    logs.settle();
    EXPECT_EQ(logs.count("RAW QUEUE: skipping EPCs"), 1);
}

INSTANTIATE_TEST_SUITE_P(OneByOneOrBatched, RawAdmissionPath, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("batch") : std::string("one_by_one");
                         });

TEST_F(RawFixture, AClientThatDoesNotReadMissesLinesWithoutHoldingUpTheOthers) {
    const int port = start();
    TcpClient slow(port, 4096);
    ASSERT_TRUE(eventually([&] { return output.getClientCount() == 1; }));
    auto fast = connect(port);

    // Far more than the slow client's socket buffers and backlog can hold, sent no faster
    // than the other client reads: a hundred lines ahead at most.
    const std::string line = std::string(1000, 'e') + "\n";
    const int lines = 20000;
    const std::size_t total = line.size() * lines;
    std::atomic<std::size_t> received{0};
    std::thread reader([&] {
        while (received < total) {
            const std::size_t got = fast->readSome(5000).size();
            if (got == 0) break;
            received += got;
        }
    });
    for (int i = 0; i < lines; ++i) {
        ASSERT_TRUE(eventually([&] { return i - static_cast<int>(received / line.size()) < 100; }, 10000));
        output.update(tagLine(line));
    }
    reader.join();
    EXPECT_EQ(received, total);
    EXPECT_TRUE(logs.waitFor("RAW QUEUE: skipping EPCs", GLOBAL::DEBUG));

    // What the slow client does get is whole lines, and it is still served.
    std::string got;
    for (std::string chunk = slow.readAll(200); !chunk.empty(); chunk = slow.readAll(200)) got += chunk;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.size() % line.size(), 0u);
    EXPECT_EQ(output.getClientCount(), 2u);
    // What the slow client missed is counted in the log at the end of the output.
    output.drainAndStop(std::chrono::milliseconds(100));
    logs.settle();
    std::string counted;
    for (const auto& logged : logs.all()) {
        if (logged.text.rfind("RAW: ", 0) == 0 && logged.text.find(" lines skipped for ") != std::string::npos) {
            counted = logged.text;
        }
    }
    ASSERT_FALSE(counted.empty());
    const long skipped = std::stol(counted.substr(std::string("RAW: ").size()));
    EXPECT_GT(skipped, 0);
    EXPECT_LE(skipped, lines - static_cast<long>(got.size() / line.size()));
}

TEST_F(RawFixture, AClientWhoseReadFailsIsDropped) {
    const int port = start();
    auto client = connect(port);
    client->write("*");
    client->reset();
    EXPECT_TRUE(eventually([&] { return output.getClientCount() == 0 && !output.hasClients(); }));
    EXPECT_TRUE(logs.waitFor("RAW Read: ", GLOBAL::DEBUG));
    auto next = connect(port);
    output.update(tagLine("ok\n"));
    EXPECT_EQ(next->read(3), "ok\n");
}

// A port held by another program: the operator reads why on standard error and in the log
// (RawTCPOutputTellTest.cpp holds standard error's side), and the server binds by itself
// once the port is free, within the pause then in effect.
TEST_F(RawFixture, APortInUseIsSaidAndBoundOnceItIsFree) {
    std::uint16_t bound = 0;
    std::string error;
    const int busy = GLOBAL::openListeningSocket("127.0.0.1", 0, 1, bound, error);
    ASSERT_GE(busy, 0);
    const std::string refused = "RAW: Can not bind socket: port " + std::to_string(bound);
    output.update(rawContext(true, bound));
    EXPECT_TRUE(logs.waitFor(refused, GLOBAL::WARNING));
    EXPECT_FALSE(output.isServerRunning());
    EXPECT_TRUE(output.isServerStarted());
    EXPECT_EQ(output.getPort(), bound);

    // Still busy at the first try again: the pause grows, and nothing more is said aloud.
    ASSERT_TRUE(logs.waitFor(refused, GLOBAL::DEBUG));
    EXPECT_FALSE(output.isServerRunning());
    logs.settle();
    EXPECT_EQ(logs.count(refused, GLOBAL::WARNING), 1);

    ::close(busy);
    const auto freed = std::chrono::steady_clock::now();
    // The pause in effect is twice the first; one more first pause covers a loaded machine.
    const auto period = RawTCPOutput::kBindRetryFirst * 2;
    const auto patience = period + RawTCPOutput::kBindRetryFirst;
    EXPECT_TRUE(logs.waitFor("RAW: socket bound: listening on port " + std::to_string(bound), GLOBAL::WARNING,
                             static_cast<int>(patience.count())));
    EXPECT_TRUE(output.isServerRunning());
    EXPECT_LE(std::chrono::steady_clock::now() - freed, patience);
    // What was said aloud is logged as said, so it is not on standard error twice.
    for (const auto& line : logs.all()) {
        if (line.level == GLOBAL::WARNING) {
            EXPECT_TRUE(line.shown) << line.text;
        }
    }
    auto client = connect(bound);
    output.update(tagLine("ok\n"));
    EXPECT_EQ(client->read(3), "ok\n");
}

// A stop while the port waits to be bound ends the waiting at once, and a context on
// another port starts the wait there.
TEST_F(RawFixture, AServerWaitingForItsPortStopsAndMovesAtOnce) {
    std::uint16_t bound = 0;
    std::string error;
    const int busy = GLOBAL::openListeningSocket("127.0.0.1", 0, 1, bound, error);
    ASSERT_GE(busy, 0);
    output.update(rawContext(true, bound));
    ASSERT_TRUE(output.isServerStarted());
    ASSERT_FALSE(output.isServerRunning());

    const int other = outputs_test::freePort();
    output.update(rawContext(true, other));
    EXPECT_TRUE(output.isServerRunning());
    EXPECT_EQ(output.getBoundPort(), other);

    output.update(rawContext(true, bound));
    EXPECT_FALSE(output.isServerRunning());
    output.update(rawContext(false, bound));
    EXPECT_FALSE(output.isServerStarted());
    ::close(busy);
}

// With a normal listen backlog a burst of connections is taken at once: none waits for
// the kernel to retransmit a dropped connection request (a second at the first try).
TEST_F(RawFixture, AThousandConcurrentConnectsAreEachServedWithinASecond) {
    constexpr int kConnects = 1000;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < kConnects + 200) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, kConnects + 200);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < kConnects + 200) GTEST_SKIP() << "not enough file descriptors for the test";

    const int port = start(true, 1);
    using Clock = std::chrono::steady_clock;
    std::vector<pollfd> sockets;
    std::vector<Clock::time_point> began;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kConnects; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        began.push_back(Clock::now());
        const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ASSERT_TRUE(result == 0 || errno == EINPROGRESS) << std::strerror(errno);
        sockets.push_back({fd, POLLIN, 0});
    }
    // Served: the welcome text of one of the five clients, or the refusal of one beyond them.
    std::vector<Clock::duration> served(kConnects, Clock::duration::max());
    std::size_t open = kConnects;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (open > 0 && Clock::now() < deadline) {
        if (::poll(sockets.data(), sockets.size(), 100) <= 0) continue;
        for (int i = 0; i < kConnects; ++i) {
            if (sockets[i].fd < 0 || sockets[i].revents == 0) continue;
            char chunk[64];
            const ssize_t n = ::recv(sockets[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            served[i] = Clock::now() - began[i];
            if (n > 0) {
                const std::string first(chunk, static_cast<std::size_t>(n));
                EXPECT_TRUE(first == "<Dock>\n" || first == RawTCPOutput::kTooManyClientsLine) << first;
            }
            sockets[i].fd = -sockets[i].fd - 1;  // poll skips negative descriptors
            --open;
        }
    }
    for (int i = 0; i < kConnects; ++i) {
        EXPECT_LE(served[i], std::chrono::seconds(1)) << "connection " << i;
        ::close(sockets[i].fd < 0 ? -sockets[i].fd - 1 : sockets[i].fd);
    }
    EXPECT_EQ(open, 0u);
}

}  // namespace
