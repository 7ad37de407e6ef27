#include <gtest/gtest.h>

#include <sys/socket.h>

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
    // The send thread takes the text this way, straight into its buffer.
    void appendTo(std::string& out) const override {
        released.wait();
        GLOBAL::ResponseEPC::appendTo(out);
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
    EXPECT_TRUE(logs.waitFor("RAW: Can not bind socket: port " + std::to_string(bound), GLOBAL::WARNING));
    EXPECT_FALSE(output.isServerRunning());
    EXPECT_EQ(output.getPort(), bound);
    ::close(busy);
    // The next context tries again.
    output.update(rawContext(true, bound));
    EXPECT_TRUE(output.isServerRunning());
}

// Stands for a hub whose command thread has not carried the commands out yet: it keeps
// them until the test lets them go, in the order received.
class HeldCommands : public INTERFACES::IObserver {
public:
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        if (!std::dynamic_pointer_cast<GLOBAL::CommandString>(message)) return;
        std::lock_guard<std::mutex> lock(mutex);
        held.push_back(message);
        most = std::max(most, held.size());
        changed.notify_all();
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }
    std::size_t mostHeldAtOnce() {
        std::lock_guard<std::mutex> lock(mutex);
        return most;
    }
    // Waits for the next command (false after the time), carries it out: keeps its text
    // and lets the message go.
    bool carryOutNext(std::vector<std::string>& done, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !held.empty(); })) return false;
        std::shared_ptr<GLOBAL::Object> next = std::move(held.front());
        held.pop_front();
        lock.unlock();
        done.push_back(std::static_pointer_cast<GLOBAL::CommandString>(next)->getString());
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<GLOBAL::Object>> held;
    std::size_t most = 0;
};

// Writes what it can without blocking; how many bytes went.
std::size_t writeWithoutWaiting(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

// A client that types far faster than its commands are carried out is held back by TCP:
// the output never has more than kMaxPendingCommands of its commands outstanding, the
// rest waits in the sockets, and every command still arrives, in the order typed.
TEST_F(RawFixture, AFloodOfCommandsIsHeldBackByTheSocketWithoutLosingOne) {
    HeldCommands hub;
    output.attach(&hub);
    const int port = start();
    auto client = connect(port);

    const std::string pair = "*d\r\n*i\r\n";
    std::string flood;
    for (int i = 0; i < 100000; ++i) flood += pair;  // 800 kB: more than the sockets hold
    flood += "*d\r\n";
    const std::size_t total = 2 * 100000 + 1;

    // The kernel takes what its buffers hold and then refuses more: the output stopped
    // reading, it did not take everything in. A fixed send buffer keeps the kernel from
    // growing it to hold the whole flood.
    const int sendBuffer = 64 * 1024;
    ::setsockopt(client->descriptor(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    const std::size_t accepted = writeWithoutWaiting(client->descriptor(), flood);
    ASSERT_LT(accepted, flood.size());
    ASSERT_TRUE(eventually([&] { return hub.count() == RawTCPOutput::kMaxPendingCommands; }));

    // The hub carries the commands out one by one while the rest is typed.
    std::thread typist([&] {
        std::size_t sent = accepted;
        while (sent < flood.size()) {
            const ssize_t n = ::send(client->descriptor(), flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    });
    std::vector<std::string> done;
    done.reserve(total);
    while (done.size() < total && hub.carryOutNext(done)) {
    }
    typist.join();
    output.detach(&hub);

    ASSERT_EQ(done.size(), total);
    for (std::size_t i = 0; i < done.size(); ++i) {
        ASSERT_EQ(done[i], i % 2 == 0 ? "*d" : "*i") << "command " << i;
    }
    EXPECT_LE(hub.mostHeldAtOnce(), RawTCPOutput::kMaxPendingCommands);
    EXPECT_EQ(commands.count(), total);  // every observer saw each command once
}

// A client that closes while its commands wait loses none of them: what it handed on and
// what still waits in its socket are carried out, and another client typing meanwhile is
// not held up behind it.
TEST_F(RawFixture, AClientThatLeavesWhileItsCommandsWaitLosesNone) {
    HeldCommands hub;
    output.attach(&hub);
    const int port = start();
    auto first = connect(port);
    const unsigned limit = RawTCPOutput::kMaxPendingCommands;
    std::string burst;
    for (unsigned i = 0; i < 2 * limit; ++i) burst += "*go1" + std::to_string(i % 2) + "\n";
    first->write(burst);
    ASSERT_TRUE(eventually([&] { return hub.count() == limit; }));
    first->close();

    auto second = connect(port);
    second->write("*i\n");
    ASSERT_TRUE(eventually([&] { return hub.count() == limit + 1; }));
    std::vector<std::string> done;
    while (done.size() < 2 * limit + 1 && hub.carryOutNext(done)) {
    }
    output.detach(&hub);

    std::vector<std::string> expected;
    for (unsigned i = 0; i < 2 * limit; ++i) expected.push_back("*go1" + std::to_string(i % 2));
    expected.insert(expected.begin() + limit, "*i");
    EXPECT_EQ(done, expected);
    EXPECT_TRUE(eventually([&] { return output.getClientCount() == 1; }));
}

}  // namespace
