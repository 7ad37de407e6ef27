/*
 * Drives a SerialOutput through its update calls and checks the result from the far end of a
 * pseudo-terminal, in the messages it posts and in the log. Tests pass a context to open, retune,
 * move or close the port, then tag lines and other responses to be written out. In the other
 * direction they type bytes into the pseudo-terminal and collect the command strings or combo
 * records posted to a recorder. Input is handled outside the test's own thread, so tests wait for
 * a marker message, a condition or a log line before they judge.
 */
#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CommandString.h"
#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "outputs/SerialOutput.h"
#include "settings/BasicComboSettings.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempFolder.h"

namespace {

using CIM_Subsystem::SerialOutput;
using outputs_test::eventually;
using outputs_test::TestContext;
using test_support::PseudoTerminal;

// The cases below fill this by position, so the order of the fields matters: {true, 4, 2, 6} is an
// enabled port at baud index 4, combo mode 2 and a length filter of 6. Fields left out keep the
// defaults, which describe an enabled port at 115200 baud with combo mode off.
struct SerialSetting {
    bool enabled = true;
    int baud = 4;
    int comboMode = 0;
    int lengthFilter = 0;
    bool gothrough = false;
};

// Builds a fresh context on each call, so a test can send the same settings twice as two separate
// updates.
std::shared_ptr<TestContext> serialContext(const SerialSetting& s = {}) {
    auto context = std::make_shared<TestContext>();
    context->getSystemSettings()->setEnabledSerialPort(s.enabled);
    context->getSystemSettings()->setSerialBaudrate(s.baud);
    auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
    combo->setComboMode(s.comboMode);
    combo->setComboLengthFilter(s.lengthFilter);
    combo->setComboGothrough(s.gothrough);
    context->setComboSettings(combo);
    return context;
}

std::shared_ptr<GLOBAL::ContextCapabilities> reader(int model) {
    auto capabilities = GLOBAL::makeCapabilities();
    capabilities->setSimulatedDefaults();
    capabilities->setModelNumber(model);
    return capabilities;
}

std::shared_ptr<GLOBAL::ResponseEPC> tagLine(const std::string& text) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText(text);
    return read;
}

// True while a descriptor of this process is open on `path`.
bool processHoldsOpen(const std::string& path) {
    // Each entry is a link to what the descriptor has open, with device links already followed.
    // Callers must therefore pass the terminal's own path and not the link in the temporary
    // folder. A descriptor may vanish during the walk; the error code turns that into an empty
    // path that doesn't match, where the other overload would throw.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
    }
    return false;
}

// Puts settings into the terminal that the output would never choose, so a test sees
// whether the output set the line up again.
void scramble(const PseudoTerminal& pty) {
    termios settings{};
    pty.settings(settings);
    ::cfsetospeed(&settings, B1200);
    ::cfsetispeed(&settings, B1200);
    // Parity, a second stop bit and line-wise input are each the opposite of what the opening test
    // expects.
    settings.c_cflag |= PARENB | CSTOPB;
    settings.c_lflag |= ICANON;
    // A fatal assertion in a helper leaves just the helper: the test is marked as failed, but its
    // body goes on.
    ASSERT_TRUE(pty.setSettings(settings));
}

bool isCommand(const GLOBAL::Object& o, const std::string& text) {
    const auto* command = dynamic_cast<const GLOBAL::CommandString*>(&o);
    return command && command->getString() == text;
}

// Compares the end of the code, because the marker "9 MARK" comes back as "MARK" when the antenna
// is split off and as "9 MARK" when the line is kept whole. A message of another kind counts as an
// empty code, which is too short to match.
bool isComboCode(const GLOBAL::Object& o, const std::string& suffix) {
    const auto* record = dynamic_cast<const GLOBAL::ResponseComboEPC*>(&o);
    const std::string epc = record ? record->getEpc() : "";
    return epc.size() >= suffix.size() && epc.compare(epc.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A serial output whose two devices are links in a temporary folder; the default one
// leads to a pseudo-terminal.
struct SerialFixture : ::testing::Test {
    LogRecorder logs;
    test_support::TempFolder folder;
    // Members are built in the order they are declared: the folder must exist before the paths,
    // and the paths before the terminal and the output that use them.
    const std::string defaultPath = folder.file("ttyS1");
    const std::string usbPath = folder.file("ttyUSB0");
    PseudoTerminal pty{defaultPath};
    SerialOutput serial{defaultPath, usbPath};
    outputs_test::MessageRecorder posted;

    void SetUp() override {
        ASSERT_TRUE(pty.isOpen());
        serial.attach(&posted);
    }
    // The recorder is declared last and so destroyed first; detaching here keeps the output from
    // posting to it after it is gone.
    void TearDown() override { serial.detach(&posted); }

    void open(const SerialSetting& setting = {}) {
        serial.update(serialContext(setting));
        ASSERT_TRUE(serial.isPortOpen());
    }
    // The messages that `typed` yields: a marker typed after it is the last thing posted.
    std::vector<std::shared_ptr<GLOBAL::Object>> yields(const std::string& typed, const std::string& marker,
                                                         const std::function<bool(const GLOBAL::Object&)>& isMarker) {
        // Typed text and marker go down the same line in order, so once the marker is posted,
        // whatever the text yields has been posted too. That lets a test show that nothing came
        // without waiting for a timeout.
        pty.write(typed + marker);
        auto got = posted.takeThrough(isMarker);
        EXPECT_FALSE(got.empty()) << "the marker never came";
        // The marker is the last message taken. For "*i\r\n" followed by "*m\n" the recorder hands
        // over "*i" and "*m", and "*i" is left.
        if (!got.empty()) got.pop_back();
        return got;
    }
};

TEST_F(SerialFixture, OpensAtTheSpeedOfTheBaudIndexWithEightDataBitsNoParityAndNoFlowControl) {
    const struct {
        int index;
        // Indexes outside the table, here 7 and -1, fall back to 115200.
        speed_t speed;
    } cases[] = {{0, B9600}, {1, B19200}, {2, B38400}, {3, B57600}, {4, B115200}, {7, B115200}, {-1, B115200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // The port must be closed first, because a context with an unchanged baud index leaves an
        // open port as it is.
        serial.update(serialContext({false}));
        ASSERT_FALSE(serial.isPortOpen());
        scramble(pty);

        open({true, c.index});
        // The index is reported as it was given, even when the speed is the fallback: 7 stays 7.
        EXPECT_EQ(serial.getBaudrateIndex(), c.index);
        termios line{};
        ASSERT_TRUE(pty.settings(line));
        EXPECT_EQ(::cfgetospeed(&line), c.speed);
        EXPECT_EQ(::cfgetispeed(&line), c.speed);
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
        // The exact comparison also rules out software flow control. ICRNL turns a typed CR into
        // LF, which is why the command tests may end their lines with either.
        EXPECT_EQ(line.c_iflag, static_cast<tcflag_t>(IGNPAR | ICRNL));
        EXPECT_EQ(line.c_lflag, 0u);
        EXPECT_EQ(line.c_oflag, 0u);
        // With line-wise input off, a read returns once two bytes are there, or a tenth of a
        // second after the last byte if just one has come.
        EXPECT_EQ(line.c_cc[VMIN], 2);
        EXPECT_EQ(line.c_cc[VTIME], 1);
    }
}

TEST_F(SerialFixture, AnotherBaudIndexReopensThePortAndTheSameOneLeavesItAlone) {
    open({true, 2});
    // The scrambled 1200 baud serves as a trace: it survives if the port is left alone and is
    // overwritten if it is set up again.
    scramble(pty);
    serial.update(serialContext({true, 2}));
    termios line{};
    ASSERT_TRUE(pty.settings(line));
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B1200)) << "the port was set up again";

    serial.update(serialContext({true, 0}));
    ASSERT_TRUE(serial.isPortOpen());
    ASSERT_TRUE(pty.settings(line));
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B9600));
    serial.update(tagLine("after the change\n"));
    EXPECT_EQ(pty.read(17), "after the change\n");
}

TEST_F(SerialFixture, WritesTagLinesMarkersAndKeepAlivesByteForByteButNoStatusTexts) {
    open();
    // Sent first, so that its text, if it were written, would stand in front of the expected bytes
    // and spoil the comparison.
    serial.update(std::make_shared<GLOBAL::ResponseStatus>("<START>"));
    serial.update(tagLine("300833b2ddd9014000000001\n\r"));
    serial.update(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>\r\n"));
    serial.update(std::make_shared<GLOBAL::ResponseLogger>("marker\n"));
    const std::string expected = "300833b2ddd9014000000001\n\r<KEEPALIVE>\r\nmarker\n";
    EXPECT_EQ(pty.read(expected.size()), expected);
}

TEST_F(SerialFixture, TagRecordsAreDroppedOnceTwoThousandWaitButKeepAlivesStillPass) {
    // Closed, nothing takes records off the queue.
    for (unsigned i = 0; i < SerialOutput::kTagAdmissionLimit; ++i) serial.update(tagLine("t\n"));
    EXPECT_EQ(serial.getQueuedCount(), SerialOutput::kTagAdmissionLimit);
    serial.update(tagLine("dropped\n"));
    EXPECT_TRUE(logs.waitFor("SO QUEUE: skipping EPCs", GLOBAL::DEBUG));
    EXPECT_EQ(serial.getQueuedCount(), SerialOutput::kTagAdmissionLimit);
    // The limit holds back tag records but not keep-alives, so the count goes one past it.
    serial.update(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>\n"));
    EXPECT_EQ(serial.getQueuedCount(), SerialOutput::kTagAdmissionLimit + 1);
}

TEST_F(SerialFixture, TheDeviceFollowsTheReaderModelAtTheNextContext) {
    PseudoTerminal usb{usbPath};
    ASSERT_TRUE(usb.isOpen());
    open();
    EXPECT_EQ(serial.getOpenedPath(), defaultPath);

    // Capabilities alone change nothing; the next context moves to the USB device.
    serial.update(reader(2001052));
    serial.update(tagLine("still on ttyS1\n"));
    EXPECT_EQ(pty.read(15), "still on ttyS1\n");
    serial.update(serialContext());
    ASSERT_TRUE(serial.isPortOpen());
    EXPECT_EQ(serial.getOpenedPath(), usbPath);
    // The path alone would not show a leaked descriptor, so the process's open files are checked
    // as well.
    EXPECT_FALSE(processHoldsOpen(pty.getTerminalPath()));
    serial.update(tagLine("on ttyUSB0\n"));
    EXPECT_EQ(usb.read(11), "on ttyUSB0\n");

    // Any other model uses the default device.
    serial.update(reader(2001002));
    serial.update(serialContext());
    EXPECT_EQ(serial.getOpenedPath(), defaultPath);
    EXPECT_FALSE(processHoldsOpen(usb.getTerminalPath()));
    serial.update(tagLine("back\n"));
    EXPECT_EQ(pty.read(5), "back\n");
}

TEST_F(SerialFixture, AContextThatDisablesThePortOrHasNoSystemSettingsClosesIt) {
    auto withoutSystem = serialContext();
    withoutSystem->setSystemSettings(nullptr);
    for (const auto& closing : {serialContext({false}), withoutSystem}) {
        open();
        // Makes sure the check can see the open port; otherwise its negative answer after closing
        // would prove nothing.
        ASSERT_TRUE(processHoldsOpen(pty.getTerminalPath()));
        serial.update(closing);
        EXPECT_FALSE(serial.isPortOpen());
        EXPECT_FALSE(processHoldsOpen(pty.getTerminalPath()));
    }
}

TEST_F(SerialFixture, CommandLinesBecomeCommandStrings) {
    open();
    // A star and 18 letters make 19 bytes; with "yz" the command has 21 and must still arrive in
    // one piece.
    const std::string nineteen = "*" + std::string(18, 'x');
    const struct {
        const char* name;
        std::string typed;
        std::vector<std::string> commands;
    } cases[] = {
        {"CR arrives as LF", "*d\r", {"*d"}},
        {"LF", "<ack>\n", {"<ack>"}},
        {"CR LF gives one command", "*i\r\n", {"*i"}},
        {"plain text is no command", "hello\r", {}},
        {"a command after a plain letter", "x*i\n", {"*i"}},
        {"a command line ends at its line end, however long", nineteen + "yz\r", {nineteen + "yz"}},
        {"stray bytes before the command on its line", std::string(18, 'a') + "*d\r", {"*d"}},
        {"a stray line before the command", "reader-client-01\r\n*d\r\n", {"*d"}},
        {"an over-long line is dropped whole, the next command runs",
         std::string(SerialOutput::kMaxCommandLineBytes + 1, 'z') + "*d\n*i\n", {"*i"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // CR LF arrives as two line ends, and the empty line between them must yield nothing. In
        // the over-long case "*d" belongs to the dropped line, so just "*i" from the next line is
        // expected.
        const auto got = yields(c.typed, "*m\n", [](const GLOBAL::Object& o) { return isCommand(o, "*m"); });
        std::vector<std::string> texts;
        for (const auto& message : got) {
            const auto command = std::dynamic_pointer_cast<GLOBAL::CommandString>(message);
            ASSERT_TRUE(command);
            texts.push_back(command->getString());
        }
        EXPECT_EQ(texts, c.commands);
    }
    // Said once while the port stays open, however many lines are too long.
    EXPECT_TRUE(yields(std::string(300, 'w') + "\n", "*m\n", [](const GLOBAL::Object& o) { return isCommand(o, "*m"); })
                    .empty());
    // Lets late log lines arrive, so that a second warning would be counted.
    logs.settle();
    EXPECT_EQ(logs.count("SO: a line of more than", GLOBAL::WARNING), 1);
}

TEST_F(SerialFixture, InComboModeEachLineIsAComboCode) {
    struct Expected {
        int antenna;
        std::string epc;
        bool stamped;
    };
    // The length filter counts the whole line, antenna and blank included: "3 1234" is six bytes
    // and passes a filter of 6, while "3 123" has five and "3 12345" seven. A first part that is
    // no number gives antenna 0, and a line starting with a blank is kept whole.
    const struct {
        const char* name;
        SerialSetting setting;
        std::string typed;
        std::vector<Expected> records;
    } cases[] = {
        {"antenna and code", {true, 4, 2}, "3 1234\n", {{3, "1234", true}}},
        {"go-through keeps the line", {true, 4, 2, 0, true}, "3 1234\n", {{0, "3 1234", false}}},
        {"code alone", {true, 4, 1}, "ABC123\r", {{0, "ABC123", true}}},
        {"no number in front", {true, 4, 2}, "x ABC\n", {{0, "ABC", true}}},
        {"blank in front", {true, 4, 2}, " ABC\n", {{0, " ABC", true}}},
        {"an empty line", {true, 4, 2}, "\n", {}},
        {"length filter, six bytes", {true, 4, 2, 6}, "3 1234\n", {{3, "1234", true}}},
        {"length filter, five bytes", {true, 4, 2, 6}, "3 123\n", {}},
        {"length filter, seven bytes", {true, 4, 2, 6}, "3 12345\n", {}},
        {"longest line kept", {true, 4, 2}, std::string(SerialOutput::kMaxComboLineBytes, 'C') + "\n",
         {{0, std::string(SerialOutput::kMaxComboLineBytes, 'C'), true}}},
        {"longer lines discarded whole", {true, 4, 2},
         std::string(SerialOutput::kMaxComboLineBytes + 1, 'C') + std::string(5000, 'D') + "\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use baud index 4, so the port stays open and the new combo settings take
        // effect on the running line.
        open(c.setting);
        // Taken before anything is typed, in microseconds since the epoch like the record's
        // timestamp, so a stamped record can't be older.
        const auto start = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        // Six bytes, so that it passes the length filter too.
        const auto got = yields(c.typed, "9 MARK\n", [](const GLOBAL::Object& o) { return isComboCode(o, "MARK"); });
        // Must be fatal, since the loop below uses the same index for both lists.
        ASSERT_EQ(got.size(), c.records.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto record = std::dynamic_pointer_cast<GLOBAL::ResponseComboEPC>(got[i]);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->getType(), GLOBAL::RESPONSE_COMBO_EPC);
            EXPECT_TRUE(record->isCombo());
            EXPECT_EQ(record->getAntenna(), c.records[i].antenna);
            EXPECT_EQ(record->getEpc(), c.records[i].epc);
            EXPECT_EQ(record->toString(), c.records[i].epc);
            if (c.records[i].stamped) {
                EXPECT_GE(record->getTimestamp(), static_cast<std::uint64_t>(start));
            } else {
                EXPECT_EQ(record->getTimestamp(), 0u);
            }
        }
    }
    EXPECT_TRUE(logs.waitFor("SO: combo line longer than 256 bytes discarded", GLOBAL::WARNING));
}

TEST_F(SerialFixture, ADeviceThatCannotBeOpenedIsLoggedLeftClosedAndTriedAgainAtTheNextContext) {
    const struct {
        const char* name;
        // The two breaks stop the output at different steps: without the link the open fails,
        // while a plain file opens but refuses terminal settings. Each has its own log line.
        std::function<void()> breakDevice;
        const char* line;
    } cases[] = {
        {"missing", [&] { pty.unlink(); }, "SO: Can not open serial port "},
        {"not a terminal", [&] { pty.unlink(); std::ofstream(defaultPath) << "plain file"; },
         "SO: Can not set up serial port "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        c.breakDevice();
        serial.update(serialContext());
        EXPECT_FALSE(serial.isPortOpen());
        EXPECT_TRUE(logs.waitFor(c.line + defaultPath, GLOBAL::ERROR));
        // The read after the reopening expects "written" first, which shows that this record was
        // not kept for later.
        serial.update(tagLine("goes nowhere\n"));

        ASSERT_TRUE(pty.link(defaultPath));
        serial.update(serialContext());
        ASSERT_TRUE(serial.isPortOpen());
        serial.update(tagLine("written\n"));
        EXPECT_EQ(pty.read(8), "written\n");
        // Closes the port so that the next case's context has to open the device again; an open
        // port with the same settings would be left alone and the break would go unnoticed.
        serial.update(serialContext({false}));
    }
}

TEST_F(SerialFixture, ADeviceThatGoesAwayIsClosedAndOpenedAgainAtTheNextContext) {
    open();
    // Saved now because the descriptor check needs the path after the terminal has been closed.
    const std::string lostTerminal = pty.getTerminalPath();
    pty.close();  // the terminal side hangs up, as an unplugged adapter does
    ASSERT_TRUE(eventually([&] { return !serial.isPortOpen(); }));
    EXPECT_TRUE(logs.waitFor("SO: serial port " + defaultPath + " lost", GLOBAL::ERROR));
    // Closed, so epoll has nothing left to report and the read thread waits.
    EXPECT_TRUE(eventually([&] { return !processHoldsOpen(lostTerminal); }));
    serial.update(tagLine("goes nowhere\n"));
    logs.settle();
    // The prefix matches the message about the lost port; the count of one shows that the tag line
    // sent since then logged no further error of this kind.
    EXPECT_EQ(logs.count("SO: serial port "), 1);

    PseudoTerminal replugged{defaultPath};
    ASSERT_TRUE(replugged.isOpen());
    serial.update(serialContext());
    ASSERT_TRUE(serial.isPortOpen());
    serial.update(tagLine("back again\n"));
    EXPECT_EQ(replugged.read(11), "back again\n");
    // Typing a command checks that input, and not just output, works again on the reopened port.
    replugged.write("*d\n");
    EXPECT_FALSE(posted.takeThrough([](const GLOBAL::Object& o) { return isCommand(o, "*d"); }).empty());
}

}  // namespace
