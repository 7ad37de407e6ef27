#include <gtest/gtest.h>

#include <algorithm>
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
#include "tests/support/LogRecorder.h"

namespace {

using CIM_Subsystem::RawTCPOutput;
using outputs_test::CommandRecorder;
using outputs_test::rawContext;
using outputs_test::TcpClient;
using outputs_test::eventually;

std::shared_ptr<GLOBAL::ResponseEPC> tagLine(const std::string& text) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText(text);
    return read;
}

// A raw TCP output on a free loopback port with a recorder of the commands it posts.
struct RawFixture : ::testing::Test {
    LogRecorder logs;
    // A patience no test run misses, however loaded the machine.
    static constexpr std::chrono::milliseconds kPatience{2000};
    RawTCPOutput output{"127.0.0.1", kPatience};
    CommandRecorder commands;

    void SetUp() override { output.attach(&commands); }
    void TearDown() override { output.detach(&commands); }

    int start(bool welcome = false, int newLine = 1, int port = 0) {
        output.update(rawContext(true, port, welcome, newLine));
        EXPECT_TRUE(output.isServerRunning());
        return output.getBoundPort();
    }
    // Connects and waits until the server has taken the client in.
    std::unique_ptr<TcpClient> connect(int port) {
        const std::size_t before = output.getClientCount();
        auto client = std::make_unique<TcpClient>(port);
        EXPECT_TRUE(client->isConnected());
        EXPECT_TRUE(eventually([&] { return output.getClientCount() == before + 1; }));
        return client;
    }
};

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
    EXPECT_TRUE(sixth.closedByServer());
    EXPECT_EQ(sixth.readAll(0), "");  // not even the welcome text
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

TEST_F(RawFixture, CommandLinesFollowTheTwentyByteRule) {
    struct Case {
        std::string typed;
        std::vector<std::string> commands;
    };
    const std::string star19 = "*" + std::string(18, 'a');
    const Case cases[] = {
        {"*d\r\n", {"*d"}},
        {"<ack>\n", {"<ack>"}},
        {"*D\n", {"*D"}},
        {"hello\r", {}},
        {"a*i\n", {"*i"}},
        {"*\r", {"*"}},
        {"*d*i\n", {"*d*i"}},
        {star19 + "\r", {star19}},
        {star19 + "b\r", {}},
        {std::string(18, 'x') + "*d\r", {}},
    };
    const int port = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.typed));
        auto client = connect(port);
        // Twenty plain bytes end whatever the case left open; the marker then shows that
        // every byte before it was read.
        client->write(c.typed + std::string(20, 'x') + "*end\n");
        std::vector<std::string> expected = c.commands;
        expected.push_back("*end");
        ASSERT_TRUE(eventually([&] { return commands.count() >= expected.size(); }));
        EXPECT_EQ(commands.take(), expected);
        client->close();
        ASSERT_TRUE(eventually([&] { return output.getClientCount() == 0; }));
    }
}

TEST_F(RawFixture, ClientsTypingAtOnceKeepTheirOwnCommandLines) {
    const int port = start();
    auto first = connect(port);
    auto second = connect(port);
    const std::string a = "*d\n", b = "*i\n";
    for (std::size_t i = 0; i < a.size(); ++i) {
        first->write(a.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        second->write(b.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(eventually([&] { return commands.count() >= 2; }));
    std::vector<std::string> got = commands.take();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"*d", "*i"}));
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

// A tag record whose text the send thread cannot take until the test lets it: the send
// thread is held up as if it had lost its core for a moment.
class HeldTagLine : public GLOBAL::ResponseEPC {
public:
    HeldTagLine(std::string line, std::shared_future<void> released) : released(std::move(released)) {
        setText(std::move(line));
    }
    std::string toString() const override {
        released.wait();
        return GLOBAL::ResponseEPC::toString();
    }

private:
    std::shared_future<void> released;
};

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
    output.update(std::make_shared<HeldTagLine>("0\n", release.get_future().share()));
    auto producer = std::async(std::launch::async, [&] {
        for (int i = 1; i < lines; ++i) output.update(tagLine(std::to_string(i) + "\n"));
    });
    // The queue fills up and the producer is held back rather than lines being skipped.
    ASSERT_TRUE(eventually([&] { return output.getQueuedCount() >= RawTCPOutput::kTagAdmissionLimit; }));
    EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    release.set_value();
    producer.get();
    reader.join();
    EXPECT_TRUE(got == expected) << "received " << got.size() << " of " << expected.size() << " bytes";
    logs.settle();
    EXPECT_EQ(logs.count("RAW QUEUE: skipping EPCs"), 0);
}

TEST_F(RawFixture, AStalledSendThreadCostsOneWaitThenTagRecordsAreSkipped) {
    const int port = start();
    auto client = connect(port);
    std::promise<void> release;
    output.update(std::make_shared<HeldTagLine>("held\n", release.get_future().share()));
    ASSERT_TRUE(eventually([&] { return output.getQueuedCount() == 0; }));  // taken, and held
    for (unsigned i = 0; i < RawTCPOutput::kTagAdmissionLimit; ++i) output.update(tagLine("t\n"));
    output.update(tagLine("one too many\n"));  // waits the patience out
    EXPECT_TRUE(logs.waitFor("RAW QUEUE: skipping EPCs", GLOBAL::DEBUG, 5000));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) output.update(tagLine("skipped\n"));
    // Had each of them waited, this would take ten times the patience.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5 * kPatience);
    EXPECT_EQ(output.getQueuedCount(), RawTCPOutput::kTagAdmissionLimit);
    release.set_value();

    // What was admitted arrives, and lines flow again once the queue has drained.
    const std::string admitted = "held\n" + [] {
        std::string all;
        for (unsigned i = 0; i < RawTCPOutput::kTagAdmissionLimit; ++i) all += "t\n";
        return all;
    }();
    EXPECT_EQ(client->read(admitted.size()), admitted);
    output.update(tagLine("after\n"));
    EXPECT_EQ(client->read(6), "after\n");
}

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

TEST_F(RawFixture, APortInUseLeavesTheServerStopped) {
    std::uint16_t bound = 0;
    std::string error;
    const int busy = GLOBAL::openListeningSocket("127.0.0.1", 0, 1, bound, error);
    ASSERT_GE(busy, 0);
    output.update(rawContext(true, bound));
    EXPECT_TRUE(logs.waitFor("RAW: Can not bind socket", GLOBAL::DEBUG));
    EXPECT_FALSE(output.isServerRunning());
    EXPECT_EQ(output.getPort(), bound);
    ::close(busy);
    // The next context tries again.
    output.update(rawContext(true, bound));
    EXPECT_TRUE(output.isServerRunning());
}

}  // namespace
