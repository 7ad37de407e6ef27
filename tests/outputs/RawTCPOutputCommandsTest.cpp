// Text commands typed on the raw TCP port: how lines are cut, and how commands wait
// without one being lost, for the hub to carry them out or to take them at all.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CommandString.h"
#include "core/TextCommand.h"
#include "outputs/RawTCPOutput.h"
#include "tests/outputs/RawTCPOutputFixture.h"

namespace {

using namespace raw_tcp_test;

// Types `typed` followed by a marker command on a fresh connection and gives back the
// commands it posted before the marker.
std::vector<std::string> commandsOf(RawFixture& fixture, int port, const std::string& typed) {
    auto client = fixture.connect(port);
    client->write(typed + "\n*end\n");
    std::vector<std::string> got;
    EXPECT_TRUE(eventually([&] {
        auto more = fixture.commands.take();
        got.insert(got.end(), more.begin(), more.end());
        return !got.empty() && got.back() == "*end";
    })) << "the marker never came";
    if (!got.empty() && got.back() == "*end") got.pop_back();
    client->close();
    EXPECT_TRUE(eventually([&] { return fixture.output.getClientCount() == 0; }));
    return got;
}

TEST_F(RawFixture, CommandLinesEndAtLineEndsWhereverTheyFall) {
    struct Case {
        std::string typed;
        std::vector<std::string> commands;
    };
    const std::string long21 = "*" + std::string(20, 'a');
    const Case cases[] = {
        {"*d\r\n", {"*d"}},
        {"<ack>\n", {"<ack>"}},
        {"*D\n", {"*D"}},
        {"hello\r", {}},
        {"a*i\n", {"*i"}},
        {"*\r", {"*"}},
        {"*d*i\n", {"*d*i"}},
        {long21 + "\r", {long21}},
        {"reader-client-01\r\n*d\r\n", {"*d"}},
        {std::string(18, 'x') + "*d\r", {"*d"}},
        {"*d\r\n\r\n\n*i\n", {"*d", "*i"}},
    };
    const int port = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.typed));
        EXPECT_EQ(commandsOf(*this, port, c.typed), c.commands);
    }
}

// Whatever stray bytes come first on a fresh connection, with or without line ends among
// them, the command lines that follow are found and every one of them runs.
TEST_F(RawFixture, StrayBytesBeforeACommandNeverHideIt) {
    const std::string stray = "reader-client-01 hello from the conveyor PLC, 0123456789";
    const int port = start();
    for (std::size_t length = 0; length <= 45; ++length) {
        const std::string prefix = stray.substr(0, length);
        const std::string variants[] = {
            prefix,                                                      // no line end
            prefix + "\r\n",                                             // a line of its own
            prefix.substr(0, length / 2) + "\r" + prefix.substr(length / 2),  // a line end inside
            prefix + "\n",
        };
        for (const std::string& before : variants) {
            SCOPED_TRACE(::testing::PrintToString(before));
            const auto got = commandsOf(*this, port, before + "*d\r\n" + before + "*i\r\n");
            ASSERT_EQ(got, (std::vector<std::string>{"*d", "*i"}));
            for (const auto& text : got) EXPECT_EQ(GLOBAL::parseTextCommand(text).size(), 1u) << text;
        }
    }
}

// A line longer than the limit is dropped whole, said once per client, and the command on
// the line after it still runs.
TEST_F(RawFixture, AnOverlongLineIsDroppedWholeAndTheNextCommandRuns) {
    const std::string overlong(RawTCPOutput::kMaxCommandLineBytes + 1, 'x');
    const std::string longCommand = "*" + std::string(RawTCPOutput::kMaxCommandLineBytes, 'd');
    const std::string warning = "RAW: a line of more than " + std::to_string(RawTCPOutput::kMaxCommandLineBytes);
    const int port = start();

    EXPECT_EQ(commandsOf(*this, port, overlong + "*d\r\n*i\r\n" + longCommand + "\n" + overlong + "\n<ack>\n"),
              (std::vector<std::string>{"*i", "<ack>"}));
    logs.settle();
    EXPECT_EQ(logs.count(warning, GLOBAL::WARNING), 1);

    // Exactly at the limit the line is kept.
    const std::string atLimit = std::string(RawTCPOutput::kMaxCommandLineBytes - 2, 'y') + "*d";
    EXPECT_EQ(commandsOf(*this, port, atLimit + "\n"), (std::vector<std::string>{"*d"}));
    logs.settle();
    EXPECT_EQ(logs.count(warning, GLOBAL::WARNING), 1);

    // The next client is told about again.
    EXPECT_EQ(commandsOf(*this, port, std::string(100000, 'z') + "\n*d\n"), (std::vector<std::string>{"*d"}));
    logs.settle();
    EXPECT_EQ(logs.count(warning, GLOBAL::WARNING), 2);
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

// Stands for a hub whose command thread has not carried the commands out yet: it keeps
// them until the test lets them go, in the order received.
class HeldCommands : public INTERFACES::IObserver {
public:
    // Closed, it takes no command, as the hub does while its line of commands is full; each
    // command it was asked about is counted.
    void close() { open = false; }
    void reopen() { open = true; }
    std::size_t refusals() const { return refused.load(); }
    bool bounded() const override { return true; }
    bool offer(const std::shared_ptr<GLOBAL::Object>& message) override {
        if (!open.load()) {
            ++refused;
            return false;
        }
        update(message);
        return true;
    }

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
    std::atomic<bool> open{true};
    mutable std::atomic<std::size_t> refused{0};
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
    // Every observer saw each command once. The hub, which bounds what it takes, is offered
    // a command first, and the recorder is given it after, on the output's thread: the last
    // one reaches the recorder after the hub let it go. It is followed there.
    EXPECT_TRUE(eventually([&] { return commands.count() >= total; })) << commands.count() << " of " << total;
    const std::vector<std::string> seen = commands.take();
    ASSERT_EQ(seen.size(), total);
    EXPECT_EQ(seen.back(), "*d");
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

// While the hub's line of commands is full, what clients type waits at the output instead
// of being dropped: it is offered again until the hub takes it, then handed on in the
// order typed, behind it what was typed meanwhile, with the wait said in the log.
TEST_F(RawFixture, CommandsTheHubsFullLineCannotTakeWaitAndAreHandedOnInOrder) {
    HeldCommands hub;
    output.attach(&hub);
    const int port = start();
    auto first = connect(port);
    auto second = connect(port);
    hub.close();
    first->write("*go10\n*go11\n");
    // Offered again while the line stays full, not given up after the first refusal.
    ASSERT_TRUE(eventually([&] { return hub.refusals() >= 3; }));
    EXPECT_TRUE(logs.waitFor("RAW: the hub's line of commands is full", GLOBAL::WARNING));
    second->write("*i\n");
    ASSERT_TRUE(eventually([&] { return hub.refusals() >= 6; }));
    EXPECT_EQ(hub.count(), 0u);
    EXPECT_EQ(commands.count(), 0u) << "no observer saw a command the hub did not take";

    hub.reopen();
    std::vector<std::string> done;
    while (done.size() < 3 && hub.carryOutNext(done)) {
    }
    output.detach(&hub);
    EXPECT_EQ(done, (std::vector<std::string>{"*go10", "*go11", "*i"}));
    // The other observers are offered a command once the hub took it: the last may still be
    // on its way to them when the hub has it.
    EXPECT_TRUE(eventually([&] { return commands.count() == 3u; })) << commands.count();
    EXPECT_TRUE(logs.waitFor("RAW: the waiting commands were handed on", GLOBAL::INFO));
}

}  // namespace
