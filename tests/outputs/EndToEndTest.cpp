#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "llrp/LLRPFrame.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/IDataOutputSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The README's run, checked: the program reads from the simulated reader and a raw TCP
// client gets one line per read the reader reported, started and stopped by the client's
// own text commands.
TEST(EndToEnd, EveryReadTheReaderReportsReachesARawTcpClientAsALine) {
    e2e::useDefaultConfiguration();
    test_support::SimulatorSetup setup;
    setup.port = e2e::kReaderPort;
    setup.tags = e2e::population(5, 40);
    std::string error;
    const auto sim = test_support::startSimulator(setup, error);
    ASSERT_TRUE(sim) << "the reader port 5084 is taken: " << error;
    const auto& tags = setup.tags;
    std::set<std::string> epcs;
    for (const auto& tag : tags) epcs.insert(e2e::hex(tag.epc));

    const std::string logPath = std::string(TAVELIN_E2E_LOG_DIR) + "/end_to_end_program.log";
    e2e::Program program(TAVELIN_PROGRAM, logPath);
    ASSERT_TRUE(program.isRunning());
    auto client = e2e::connectRaw(20000);
    ASSERT_TRUE(client) << "no raw TCP server; the program said:\n" << fileText(logPath);

    e2e::LineCounter lines;
    // Nothing is read before the client asks.
    lines.add(client->readAll(500));
    EXPECT_EQ(lines.count(), 0u);
    EXPECT_EQ(sim->readsReported(), 0u);

    ASSERT_TRUE(e2e::startReading(*client, *sim)) << fileText(logPath);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) lines.add(client->readSome(100));
    EXPECT_GT(lines.count(), 0u) << fileText(logPath);

    client->write("*i\r\n");
    EXPECT_TRUE(test_support::eventually([&] { return e2e::readerDone(*sim); }, 5000));
    // The last lines are still on their way: the program writes them after the reader has
    // reported their reads, on a slow machine well after. Whatever follows them is taken in.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            lines.add(client->readSome(50));
            return lines.count() >= sim->readsReported();
        },
        test_support::kHangBoundMs))
        << lines.count() << " lines of " << sim->readsReported() << " reads\n" << fileText(logPath);
    for (std::string chunk = client->readAll(500); !chunk.empty(); chunk = client->readAll(500)) lines.add(chunk);

    EXPECT_EQ(lines.count(), sim->readsReported());
    RecordProperty("lines", static_cast<int>(lines.count()));
    for (const auto& line : lines.getLines()) {
        ASSERT_EQ(epcs.count(line), 1u) << "not a tag line: " << line;
    }

    // Stopped: no more reads, no more lines.
    const auto reported = sim->readsReported();
    lines.add(client->readAll(700));
    EXPECT_EQ(sim->readsReported(), reported);
    EXPECT_EQ(lines.count(), reported);
    EXPECT_TRUE(program.isRunning());
}

// The same with the serial output: a pseudo-terminal at the serial device gets one line per
// read, and reading is started and stopped by text commands typed on it.
TEST(EndToEnd, EveryReadTheReaderReportsReachesTheSerialPortAsALine) {
    e2e::useDefaultConfiguration();
    const auto stored = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
    stored->getSystemSettings()->setEnabledSerialPort(true);
    stored->getSystemSettings()->setSerialBaudrate(0);
    stored->getDataOutputSettings()->setEnableSerialEpcPrint(true);
    std::ofstream(GLOBAL::CONFIG_FILE_PATH) << stored->toXML();
    test_support::PseudoTerminal serial(GLOBAL::SERIAL_DEVICE_PATH);
    ASSERT_TRUE(serial.isOpen());

    test_support::SimulatorSetup setup;
    setup.port = e2e::kReaderPort;
    setup.tags = e2e::population(5, 40);
    std::string error;
    const auto sim = test_support::startSimulator(setup, error);
    ASSERT_TRUE(sim) << "the reader port 5084 is taken: " << error;
    std::set<std::string> epcs;
    for (const auto& tag : setup.tags) epcs.insert(e2e::hex(tag.epc));

    const std::string logPath = std::string(TAVELIN_E2E_LOG_DIR) + "/end_to_end_serial.log";
    e2e::Program program(TAVELIN_PROGRAM, logPath);
    ASSERT_TRUE(program.isRunning());
    // Configured (the ROSpec enabled) comes after every component has its context, so the
    // port is open by then.
    ASSERT_TRUE(test_support::eventually(
        [&] {
            const auto states = sim->rospecStates();
            const auto expert = states.find(103);
            return expert != states.end() && expert->second == 1;
        },
        20000))
        << fileText(logPath);
    termios line{};
    ASSERT_TRUE(serial.settings(line));
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B9600));

    e2e::LineCounter lines;
    serial.write("*d\r");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) lines.add(serial.readSome(100));
    EXPECT_GT(lines.count(), 0u) << fileText(logPath);

    serial.write("*i\r");
    EXPECT_TRUE(test_support::eventually([&] { return e2e::readerDone(*sim); }, 5000)) << fileText(logPath);
    // The program writes the last lines after the reader has reported their reads.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            lines.add(serial.readSome(50));
            return lines.count() >= sim->readsReported();
        },
        test_support::kHangBoundMs))
        << lines.count() << " lines of " << sim->readsReported() << " reads\n" << fileText(logPath);
    for (std::string chunk = serial.readAll(500); !chunk.empty(); chunk = serial.readAll(500)) lines.add(chunk);

    EXPECT_EQ(lines.count(), sim->readsReported());
    for (const auto& tagLine : lines.getLines()) {
        ASSERT_EQ(epcs.count(tagLine), 1u) << "not a tag line: " << tagLine;
    }
    EXPECT_TRUE(program.isRunning());
}

// ---- the reader link fails ------------------------------------------------------------------

// The program against the simulated reader, with a raw TCP client, for the faults of the
// reader link.
class ReaderLinkFaults : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::useDefaultConfiguration();
        test_support::SimulatorSetup setup;
        setup.port = e2e::kReaderPort;
        setup.tags = e2e::population(5, 40);
        for (const auto& tag : setup.tags) epcs.insert(e2e::hex(tag.epc));
        std::string error;
        sim = test_support::startSimulator(setup, error);
        ASSERT_TRUE(sim) << "the reader port 5084 is taken: " << error;
        ASSERT_NO_FATAL_FAILURE(startProgram());
    }

    void startProgram() {
        client.reset();
        program.reset();
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM, logPath);
        ASSERT_TRUE(program->isRunning());
        client = e2e::connectRaw(20000);
        ASSERT_TRUE(client) << "no raw TCP server; the program said:\n" << fileText(logPath);
        // Configured: the reader has been given the ROSpec and enabled it.
        ASSERT_TRUE(test_support::eventually([&] { return rospecState() == 1; }, test_support::kHangBoundMs)) << fileText(logPath);
    }

    int rospecState() const {
        const auto states = sim->rospecStates();
        const auto it = states.find(kExpertROSpec);
        return it == states.end() ? -1 : it->second;
    }

    // True once the program has sent a message of `type` after its first `from` frames.
    bool programSends(std::uint16_t type, std::size_t from, int timeoutMs = 10000) const {
        return test_support::eventually(
            [&] {
                const auto frames = sim->receivedFrames();
                for (std::size_t i = from; i < frames.size(); ++i) {
                    LLRP::FrameHeader header;
                    if (LLRP::FrameHeader::parse(frames[i].data(), frames[i].size(), header) && header.type == type) {
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }

    void readFor(int milliseconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until) lines.add(client->readSome(100));
    }

    void drain() {
        for (std::string chunk = client->readAll(500); !chunk.empty(); chunk = client->readAll(500)) lines.add(chunk);
    }

    // "*i": the reader stops, and the lines that come within a pause are taken in.
    void stopReading() {
        client->write("*i\r\n");
        ASSERT_TRUE(test_support::eventually([&] { return e2e::readerDone(*sim); }, 5000)) << fileText(logPath);
        drain();
    }

    // "*d", a while of reading, "*i": every read the reader reported in between reaches the
    // client as one tag line.
    void everyReadOfARoundArrives() {
        const auto linesBefore = lines.count();
        const auto readsBefore = sim->readsReported();
        client->write("*d\r\n");
        readFor(1500);
        ASSERT_NO_FATAL_FAILURE(stopReading());
        const auto reads = sim->readsReported() - readsBefore;
        EXPECT_GT(reads, 0u) << fileText(logPath);
        // The program writes the last lines after the reader has reported their reads, on a
        // slow machine well after the drain's pause; whatever follows them is taken in too.
        EXPECT_TRUE(test_support::eventually(
            [&] {
                lines.add(client->readSome(50));
                return lines.count() - linesBefore >= reads;
            },
            test_support::kHangBoundMs))
            << lines.count() - linesBefore << " lines of " << reads << " reads\n" << fileText(logPath);
        drain();
        EXPECT_EQ(lines.count() - linesBefore, reads);
        for (std::size_t i = linesBefore; i < lines.count(); ++i) {
            ASSERT_EQ(epcs.count(lines.getLines()[i]), 1u) << "not a tag line: " << lines.getLines()[i];
        }
    }

    static constexpr std::uint32_t kExpertROSpec = 103;
    const std::string logPath = std::string(TAVELIN_E2E_LOG_DIR) + "/end_to_end_reader_link.log";
    std::set<std::string> epcs;
    std::unique_ptr<SIM::ReaderSimulator> sim;
    std::unique_ptr<e2e::Program> program;
    std::unique_ptr<test_support::TcpClient> client;
    e2e::LineCounter lines;
};

// The link drops or the reader restarts, while reading and while idle, one after the other
// on the same run: each time the program configures the reader again, reads again if it
// did, and "*d" and "*i" work as before.
TEST_F(ReaderLinkFaults, ReadingComesBackAfterTheLinkDropsOrTheReaderRestarts) {
    struct Case {
        const char* name;
        bool reading;
        std::function<void(SIM::ReaderSimulator&)> fault;
    };
    const std::vector<Case> cases = {
        {"link dropped while reading", true, [](SIM::ReaderSimulator& s) { s.dropConnection(); }},
        {"reader restarted while idle", false, [](SIM::ReaderSimulator& s) { s.restart(); }},
        {"reader restarted while reading", true, [](SIM::ReaderSimulator& s) { s.restart(); }},
        {"link dropped while idle", false, [](SIM::ReaderSimulator& s) { s.dropConnection(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reading) {
            client->write("*d\r\n");
            ASSERT_TRUE(test_support::eventually([&] { return rospecState() == 2; }, 5000));
            readFor(500);
        }
        const std::size_t from = sim->receivedFrames().size();
        c.fault(*sim);
        ASSERT_TRUE(programSends(LLRP::ADD_ROSPEC, from)) << fileText(logPath);
        ASSERT_TRUE(programSends(LLRP::ENABLE_ROSPEC, from));
        if (c.reading) {
            // Reading again without being asked: new lines arrive.
            ASSERT_TRUE(programSends(LLRP::START_ROSPEC, from));
            const auto linesBefore = lines.count();
            ASSERT_TRUE(test_support::eventually(
                [&] {
                    lines.add(client->readSome(100));
                    return lines.count() > linesBefore + 10;
                },
                10000));
            ASSERT_NO_FATAL_FAILURE(stopReading());
        } else {
            ASSERT_TRUE(test_support::eventually([&] { return rospecState() == 1; }, test_support::kHangBoundMs));
        }
        ASSERT_NO_FATAL_FAILURE(everyReadOfARoundArrives());
    }
    EXPECT_TRUE(program->isRunning());
    // The program acknowledged the reader's keep-alives all along.
    EXPECT_GT(sim->keepaliveAcks(), 0u);
}

// The program is killed while reading and started again: the reader still holds (and runs)
// the ROSpec of the last run, and the new run takes it over.
TEST_F(ReaderLinkFaults, AProgramStartedAgainTakesOverTheROSpecTheLastRunLeft) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("restart " + std::to_string(run + 1));
        client->write("*d\r\n");
        ASSERT_TRUE(test_support::eventually([&] { return rospecState() == 2; }, 5000));
        program->stop();
        ASSERT_TRUE(test_support::eventually([&] { return !sim->isClientConnected(); }, 5000));
        ASSERT_EQ(rospecState(), 2);
        ASSERT_NO_FATAL_FAILURE(startProgram());
        // Until the takeover replaced it, the old ROSpec went on reading for the new run:
        // those lines are taken in before the round counts its own.
        drain();
        ASSERT_NO_FATAL_FAILURE(everyReadOfARoundArrives());
    }
}

}  // namespace
