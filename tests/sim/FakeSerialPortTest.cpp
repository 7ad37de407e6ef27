// The run command's stand-in for the reader's serial port, with the program's own serial
// output on it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/FileUtils.h"
#include "core/ResponseEPC.h"
#include "outputs/SerialOutput.h"
#include "sim/FakeSerialPort.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace {

std::shared_ptr<outputs_test::TestContext> serialPortOn(bool enabled) {
    auto context = std::make_shared<outputs_test::TestContext>();
    context->getSystemSettings()->setEnabledSerialPort(enabled);
    return context;
}

std::shared_ptr<GLOBAL::ResponseEPC> tagLine(const std::string& text) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText(text);
    return read;
}

std::string recorded(const std::string& path) {
    std::string text;
    GLOBAL::readWholeFile(path, text);
    return text;
}

// The output opens the stand-in's port without a word in the log, and what it writes reaches
// the stand-in's record; so again once a configuration has closed the port and the next one
// opens it. When the stand-in ends, its link goes with it.
TEST(FakeSerialPort, TheSerialOutputOpensItAndWhatItWritesIsRecordedAcrossReopening) {
    LogRecorder log;
    test_support::TempFolder folder;
    const std::string port = folder.file("dev/ttyS1");
    const std::string record = folder.file("serial/received");
    std::string error;
    {
        SIM::FakeSerialPort standIn;
        ASSERT_TRUE(standIn.open(port, error)) << error;
        EXPECT_EQ(std::filesystem::read_symlink(port).string(), standIn.getTerminalPath());
        std::atomic<bool> stop{false};
        bool recordWritten = false;
        std::thread recorder([&] { recordWritten = standIn.record(record, stop, error); });

        CIM_Subsystem::SerialOutput serial{port, folder.file("dev/ttyUSB0")};
        outputs_test::MessageRecorder posted;
        serial.attach(&posted);
        std::string expected;
        for (const std::string line : {"300833b2ddd9014000000001\n\r", "e28011606000020500000000000000a7\n\r"}) {
            serial.update(serialPortOn(true));
            EXPECT_TRUE(serial.isPortOpen()) << line;
            serial.update(tagLine(line));
            expected += line;
            EXPECT_TRUE(test_support::eventually([&] { return recorded(record) == expected; }))
                << "recorded: " << recorded(record);
            serial.update(serialPortOn(false));
            EXPECT_FALSE(serial.isPortOpen());
        }
        serial.detach(&posted);
        stop.store(true);
        recorder.join();
        EXPECT_TRUE(recordWritten) << error;
    }
    log.settle();
    EXPECT_EQ(log.count("SO: "), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(port));
}

TEST(FakeSerialPort, APortPathThatCannotBeLinkedIsRefusedWithItsReason) {
    test_support::TempFolder folder;
    // A file where the port's folder would be.
    ASSERT_TRUE(GLOBAL::writeFileAtomically(folder.file("dev"), "", 0600));
    SIM::FakeSerialPort standIn;
    std::string error;
    EXPECT_FALSE(standIn.open(folder.file("dev/ttyS1"), error));
    EXPECT_NE(error.find("cannot link " + folder.file("dev/ttyS1")), std::string::npos) << error;
}

}  // namespace
