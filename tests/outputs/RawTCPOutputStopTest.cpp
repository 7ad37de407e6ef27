// The raw TCP output's stop: what was queued and what waits in a client's backlog reaches
// the client, handed to its socket before the server closes, whatever its window.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "core/ResponseEPC.h"
#include "outputs/RawTCPOutput.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogRecorder.h"

namespace {

using CIM_Subsystem::RawTCPOutput;
using outputs_test::eventually;
using outputs_test::rawContext;
using outputs_test::tagLine;
using outputs_test::TcpClient;

// The kernel's view of one end of a TCP connection.
std::string tcpState(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return "no TCP_INFO";
    return "state " + std::to_string(info.tcpi_state) + ", rcv_space " + std::to_string(info.tcpi_rcv_space) +
           ", rcv_mss " + std::to_string(info.tcpi_rcv_mss) + ", last data in " +
           std::to_string(info.tcpi_last_data_recv) + " ms ago, ato " + std::to_string(info.tcpi_ato) + " us";
}

// Every socket on the port, with its timers, queues, memory and TCP state (ss, iproute2).
std::string socketsOn(int port) {
    const std::string p = std::to_string(port);
    test_support::ChildProcess ss({"ss", "-tanoeim", "( sport = :" + p + " or dport = :" + p + " )"});
    std::string all;
    ss.finish(all);
    return all;
}

// What the reader reported before the stop reaches a connected client, also what waited in
// the queue and in the client's backlog when the output ended.
TEST(RawTCPOutputStop, QueuedRecordsReachTheClientsBeforeTheServerCloses) {
    LogRecorder logs;
    auto output = std::make_unique<RawTCPOutput>("127.0.0.1", std::chrono::milliseconds(2000));
    output->update(rawContext(true, 0));
    ASSERT_TRUE(output->isServerRunning());
    // A small receive buffer that is not read yet: the records pile up on the server side.
    const int port = output->getBoundPort();
    TcpClient client(port, 4096);
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(eventually([&] { return output->hasClients(); }));
    constexpr int kRecords = 1900;
    std::string expected;
    for (int i = 0; i < kRecords; ++i) {
        const std::string line = "3008" + std::string(100, 'a') + std::to_string(100000 + i) + "\n";
        expected += line;
        output->update(tagLine(line));
    }
    std::thread stopping([&] { output.reset(); });
    const std::string got = client.read(expected.size(), 10000);
    stopping.join();
    const bool closed = client.closedByServer();
    logs.settle();
    // Should lines go missing, what the output said of skipping or dropping them tells where.
    std::string said;
    for (const auto& line : logs.all()) {
        if (line.text.compare(0, 3, "RAW") == 0) said += "\n  " + line.text;
    }
    EXPECT_EQ(got.size(), expected.size()) << "the output logged:" << said;
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(closed);
    if (got != expected || !closed) {
        // Twice, in loaded runs, the client stopped getting data and the end with the whole
        // backlog already handed to the kernel. What TCP says of both ends tells whether the
        // data waits in the closed server socket's timers or was never sent.
        ADD_FAILURE() << "the client's end: " << tcpState(client.descriptor()) << "\nss:\n" << socketsOn(port);
    }
    EXPECT_EQ(logs.count("RAW: stopping:"), 0);
}

// A client that takes nothing is handed what waits for it whatever its window, and gets it
// when it reads after the output has ended: every record but those beyond its backlog, which
// the log counts as skipped, and those its socket could not hold (where the process may not
// grow its send buffer past the system's bound), which it counts as not delivered.
TEST(RawTCPOutputStop, WhatAClientThatTakesNothingLeftIsHandedToItsSocket) {
    LogRecorder logs;
    RawTCPOutput output("127.0.0.1", std::chrono::milliseconds(2000));
    output.update(rawContext(true, 0));
    TcpClient client(output.getBoundPort(), 4096);
    ASSERT_TRUE(eventually([&] { return output.hasClients(); }));
    // Far more than its backlog holds. Pushed in steps the send thread keeps up with, so
    // none is dropped at the queue.
    int pushed = 0;
    const std::string record = std::string(999, 'b') + "\n";
    while (pushed < 8000) {
        for (int i = 0; i < 100; ++i, ++pushed) output.update(tagLine(record));
        ASSERT_TRUE(eventually([&] { return output.getQueuedCount() == 0; }));
    }
    output.drainAndStop(std::chrono::milliseconds(300));
    EXPECT_FALSE(output.isServerStarted());
    // It reads only now, to the end of the connection.
    EXPECT_TRUE(client.closedByServer(30000));
    const std::string got = client.readSome(0);
    logs.settle();
    const auto counted = [&](const std::regex& count) {
        long sum = 0;
        for (const auto& logged : logs.all()) {
            std::smatch found;
            if (std::regex_search(logged.text, found, count)) sum += std::stol(found[1].str());
        }
        return sum;
    };
    const long records = static_cast<long>(std::count(got.begin(), got.end(), '\n'));
    const long skipped = counted(std::regex("^RAW: ([0-9]+) lines skipped for "));
    const long undelivered = counted(std::regex("^RAW: stopping: ([0-9]+) records not delivered"));
    EXPECT_GT(records, 0);
    EXPECT_GT(skipped, 0);
    EXPECT_EQ(records + skipped + undelivered, pushed)
        << records << " records got, " << skipped << " counted as skipped, " << undelivered << " as not delivered";
}

}  // namespace
