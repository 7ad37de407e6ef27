#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "outputs/RawTCPOutput.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace raw_tcp_test {

using CIM_Subsystem::RawTCPOutput;
using outputs_test::CommandRecorder;
using outputs_test::rawContext;
using outputs_test::TcpClient;
using outputs_test::eventually;
using outputs_test::tagLine;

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

}  // namespace raw_tcp_test
