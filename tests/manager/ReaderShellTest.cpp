// The reader-shell dispatcher against the fake reader shell, installed in a temporary root
// and started as a real program: the commands it runs, how it reads the answers, what it
// logs and sends, and what it refuses.

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CommandsRLLM.h"
#include "core/Logger.h"
#include "core/Process.h"
#include "core/Response.h"
#include "manager/RLLM_Dispatcher.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/FakeShell.h"
#include "tests/support/Waiting.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/TempFolder.h"

namespace {

using RLLM_Subsystem::getKeyValue;
using RLLM_Subsystem::parseShellStatus;
using Strings = std::vector<std::string>;

// ---- Reading the answers ----------------------------------------------------------------------

struct StatusCase {
    // Becomes part of the test's name through the lambda at the end of the instantiation.
    // GoogleTest accepts only letters, digits and underscores there and wants each name once,
    // hence forms like no_comma.
    const char* name;
    std::string output;
    int status;
    std::string message;  // "<unchanged>" when the message must stay as passed
};

class ShellStatusTest : public ::testing::TestWithParam<StatusCase> {};

// The message starts as a marker instead of an empty string. That way the table can tell a parser
// that left the message alone from one that set it to nothing, which callers rely on when they
// keep the text of an earlier answer.
TEST_P(ShellStatusTest, ReadsTheStatusNumberAndMessage) {
    const StatusCase& c = GetParam();
    std::string message = "<unchanged>";
    EXPECT_EQ(parseShellStatus(c.output, message), c.status);
    EXPECT_EQ(message, c.message);
}

// The message runs from the comma to the end of the output without its last newline, so the
// closing quote and later lines stay in it: "Status='14,Rebooting'\nA='b'\n" gives 14 and
// "Rebooting'\nA='b'". The key is found by plain text search, so an earlier
// UpgradeStatus='12,Busy' wins over the real Status line. Letters in the number's place read as 0,
// an empty number as -1. Without a comma the message is the text from the key onwards, and without
// a usable key the message is not touched.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellStatusTest,
    ::testing::Values(
        StatusCase{"success_last_line", "Status='0,Success'\n", 0, "Success'"},
        StatusCase{"more_lines_follow", "Status='14,Rebooting'\nA='b'\n", 14, "Rebooting'\nA='b'"},
        StatusCase{"inside_another_key", "UpgradeStatus='12,Busy'\nStatus='0,Success'\n", 12, "Busy'\nStatus='0,Success'"},
        StatusCase{"no_comma", "Status='3'\n", 3, "Status='3'"},
        StatusCase{"letter_first", "Status='x,Odd'\n", 0, "Odd'"},
        StatusCase{"empty_number", "Status=',Nothing'\n", -1, "Nothing'"},
        StatusCase{"negative", "Status='-1,Failed'\n", -1, "Failed'"},
        StatusCase{"no_status", "Hostname='reader'\n", -1, "<unchanged>"},
        StatusCase{"empty_output", "", -1, "<unchanged>"},
        StatusCase{"too_short_after_key", "Status=", -1, "<unchanged>"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

struct ValueCase {
    const char* name;
    std::string output;
    // Given with its equals sign. The search is for this exact text, not for a parsed name.
    std::string key;
    std::string value;
};

class ShellValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ShellValueTest, ReadsTheTextBetweenTheFirstTwoQuotesAfterTheKey) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(getKeyValue(c.output, c.key), c.value);
}

// A missing key, a missing closing quote and a truly empty value come back alike as an empty
// string, so a caller cannot tell them apart by the result. Line ends do not stop the search for
// the quotes: "K=\n\n'far'\n" still gives far. With a repeated key the first one counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellValueTest,
    ::testing::Values(ValueCase{"whole_value", "A='x'\nHostname='reader-1'\n", "Hostname=", "reader-1"},
                      ValueCase{"one_character", "Hostname='a'\n", "Hostname=", "a"},
                      ValueCase{"two_characters", "Hostname='ab'\n", "Hostname=", "ab"},
                      ValueCase{"empty_value", "Hostname=''\n", "Hostname=", ""},
                      ValueCase{"missing_key", "Hostname='a'\n", "ipAddress=", ""},
                      ValueCase{"missing_closing_quote", "Hostname='abc\n", "Hostname=", ""},
                      ValueCase{"first_occurrence", "K='one'\nK='two'\n", "K=", "one"},
                      ValueCase{"quotes_on_later_lines", "K=\n\n'far'\n", "K=", "far"},
                      ValueCase{"empty_key", "K='v'", "", ""},
                      ValueCase{"empty_output", "", "K=", ""}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// ---- The dispatcher against the fake shell ---------------------------------------------------

// Collects what the dispatcher sends to its observers.
class RecordingObserver : public INTERFACES::IObserver {
public:
    // Keeps the shared pointer itself, so a record stays readable after the dispatcher has dropped
    // its own. The lock lets a send from another thread overlap with a test that is reading.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(message);
    }
    // Picks the records of one type by dynamic cast, in the order they arrived. The result is a
    // snapshot: records sent later do not appear in it, so a test that runs a second command has
    // to call this again.
    template <typename T>
    std::vector<std::shared_ptr<T>> of() const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<T>> out;
        for (const auto& m : received) {
            if (auto typed = std::dynamic_pointer_cast<T>(m)) out.push_back(typed);
        }
        return out;
    }
    // Counts records of every type. Together with of() it shows that nothing besides the expected
    // record was sent.
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }

private:
    // Mutable because the const readers above have to lock it too.
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<GLOBAL::Object>> received;
};

class ReaderShell : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path.empty());
        ASSERT_TRUE(shell.installed()) << shell.error();
        dispatcher.attach(&observer);
        useReader(test_support::MODEL_STANDARD, "7.4.0");
    }
    void TearDown() override { dispatcher.detach(&observer); }

    // Replaces the reader the dispatcher believes it is working for. Capabilities go in through
    // the same update() as the context and the commands. Model and firmware matter to the host
    // name, DNS and network information tests, which call this again after SetUp has chosen the
    // standard model.
    void useReader(int model, const std::string& firmware) {
        auto caps = test_support::readerCapabilities();
        caps->setModelNumber(model);
        caps->setReaderFirmwareVersion(firmware);
        dispatcher.update(caps);
    }
    // The dispatcher was handed this same context, so a value set through here is what its next
    // command reads, and what a query stores can be read back here.
    INTERFACES::ISystemSettings& system() { return *context->getSystemSettings(); }
    INTERFACES::INetworkSettings& network() { return *context->getNetworkSettings(); }
    // Runs on the calling thread. The tests look at the recorded commands and the log straight
    // afterwards, so they count on update() returning when the operation has ended.
    void execute(const std::shared_ptr<GLOBAL::Object>& command) { dispatcher.update(command); }
    // The lines logged so far, once the logger has written them out.
    Strings lines(int level = -1) {
        // Has to come before the lines are read. Without it a line still on its way through the
        // logger could be missing, and a check for an empty log could pass too early.
        log.settle();
        Strings out;
        for (const auto& line : log.all()) {
            // A negative level, the default, takes lines of all levels in one sequence. Tests use
            // that to check the order across levels, or that nothing at all was logged.
            if (level < 0 || line.level == level) out.push_back(line.text);
        }
        return out;
    }

    // Declared first so that it is in place before the dispatcher and the context are built, and
    // is destroyed after them.
    LogRecorder log;
    test_support::TempFolder root{"tavelin-rshell"};
    test_support::FakeShell shell{root.path + "/usr/bin/rshell"};
    RLLM_Subsystem::RLLM_Dispatcher dispatcher{std::make_shared<GLOBAL::PosixProcessRunner>(std::chrono::seconds(20)),
                                               root.path + "/usr/bin/rshell"};
    RecordingObserver observer;
    // The initializer runs while the fixture is being constructed and passes the context to the
    // dispatcher, so this member must stay below the dispatcher. Moved above it, the lambda would
    // call an object that does not exist yet.
    std::shared_ptr<INTERFACES::IContext> context = [this] {
        auto c = GLOBAL::createContext(test_support::readerCapabilities(), GLOBAL::EXPERT);
        dispatcher.update(c);
        return c;
    }();
};

// ---- The runner ------------------------------------------------------------------------------

TEST_F(ReaderShell, RunsTheShellWithDashCAndCollectsALongAnswerWhole) {
    std::string message;
    std::string output;
    const int status = RLLM_Subsystem::executeShellCommand(*GLOBAL::defaultProcessRunner(), shell.path,
                                                           "show network summary", message, output);
    EXPECT_EQ(status, 0);
    // Everything after the comma counts as the message, over all lines and with the closing quote
    // of Success, minus the final newline. That is why the next check can rebuild the full output
    // by putting "Status='0," in front and a newline behind.
    EXPECT_EQ(message, "Success'\nipAddressMode='Dynamic'\nipAddress='192.168.1.50'\nipMask='255.255.255.0'\n"
                       "gatewayAddress='192.168.1.1'\nbroadcastAddress='192.168.1.255'\nHostname='reader-sim'");
    EXPECT_EQ(output, "Status='0," + message + "\n");
    EXPECT_EQ(shell.commands(), Strings{"show network summary"});
}

struct NoAnswerCase {
    const char* name;
    const char* fault;  // empty: the shell is not installed at all
    bool outputKept;    // the garbled answer comes back as the output
};

class ReaderShellNoAnswer : public ReaderShell, public ::testing::WithParamInterface<NoAnswerCase> {};

// Three different causes must give the same result, SHELL_NO_ANSWER, and leave the message alone.
// They differ in the output, which is replaced when something unreadable did arrive, and in the
// log line for a program that could not be started.
TEST_P(ReaderShellNoAnswer, CountsAsNoAnswer) {
    const NoAnswerCase& c = GetParam();
    std::string shellPath = shell.path;
    if (*c.fault) {
        shell.fault(c.fault, "");
    } else {
        shellPath = root.path + "/usr/bin/missing-rshell";
    }
    // Both are filled beforehand so that an untouched value can be told from one that was cleared.
    std::string message = "before";
    std::string output = "before";
    EXPECT_EQ(RLLM_Subsystem::executeShellCommand(*GLOBAL::defaultProcessRunner(), shellPath, "reboot", message, output),
              RLLM_Subsystem::SHELL_NO_ANSWER);
    EXPECT_EQ(message, "before");
    // Compares two booleans to check both directions at once: the output must have changed for the
    // garbled answer and must still be "before" for the other cases.
    EXPECT_EQ(output == "before", !c.outputKept) << output;
    if (!*c.fault) {
        EXPECT_EQ(lines(GLOBAL::ERROR), Strings{"RSHELL: the reader shell " + shellPath + " could not be started"});
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ReaderShellNoAnswer,
                         ::testing::Values(NoAnswerCase{"not_installed", "", false},
                                           NoAnswerCase{"silent", "silent", false},
                                           NoAnswerCase{"garbage", "garbage", true}),
                         [](const ::testing::TestParamInfo<NoAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(ReaderShell, AShellThatHangsIsKilledAfterTheTimeLimitAndCountsAsFailed) {
    // Hits just commands that begin with "reboot"; this test runs no other.
    shell.fault("hang", "reboot");
    // Long enough for the stand-in to start and record its call on a loaded machine (300 ms
    // was overrun beside builds), so that the check below finds the process it must reap.
    RLLM_Subsystem::RLLM_Dispatcher bounded(std::make_shared<GLOBAL::PosixProcessRunner>(std::chrono::milliseconds(2000)),
                                            shell.path);
    // This dispatcher never receives a context. A reboot reads no settings, so it still reaches
    // the shell.
    bounded.update(std::make_shared<GLOBAL::CommandRShellReboot>());
    // Two lines for one failure: the first tells why the command ended, the second which operation
    // failed. A command ended by the program's stop logs its reason as DEBUG instead, so the empty
    // DEBUG list below shows that it was the time limit that struck.
    EXPECT_EQ(lines(GLOBAL::ERROR),
              (Strings{"RSHELL: 'reboot' gave no answer in time and was stopped", "Error: Can not reboot!"}));
    EXPECT_EQ(lines(GLOBAL::DEBUG), Strings{});
    EXPECT_EQ(lines(GLOBAL::NOTICE), Strings{});
    const auto calls = shell.calls();
    // Fatal, because the process id is read from the first element below.
    ASSERT_EQ(calls.size(), 1u);
    // The shell was stopped and reaped, not left running.
    EXPECT_EQ(::kill(calls[0].pid, 0), -1);
    // Signal 0 delivers nothing and just asks whether the process exists. A killed child that
    // nobody has waited for would still be found, so ESRCH shows that it was reaped as well. errno
    // has to be read right after kill, before another call can change it.
    EXPECT_EQ(errno, ESRCH);
}

// The stand-in's "hold" fault, which tests use to keep a thread in a reader-shell command
// until they let it go: the command is recorded at once, changes nothing while held, and is
// carried out as without the fault once released.
TEST_F(ReaderShell, AHeldCommandIsRecordedAtOnceAndCarriedOutWhenReleased) {
    // The hold has to be in place before the worker starts, or the command could run through
    // before the test looks at it.
    ASSERT_TRUE(shell.hold("config network hostname"));
    context->getNetworkSettings()->setNetworkHostname("dock-3");
    // A thread of its own is needed because update() does not return while the command is held. On
    // the test's thread the release further down would not be reached.
    std::thread worker([&] { dispatcher.update(std::make_shared<GLOBAL::CommandRShellHostname>()); });
    const bool recorded = test_support::eventually(
        [&] { return shell.commands() == Strings{"config network hostname dock-3"}; }, test_support::kHangBoundMs);
    // Not a fatal check: leaving the test here would destroy a thread that is still joinable,
    // which ends the whole test program. The release and the join below must be reached even when
    // the wait failed.
    EXPECT_TRUE(recorded);
    // The command is already recorded, yet the reader still has its old name. Recording and
    // carrying out are two separate moments.
    EXPECT_EQ(shell.value("hostname"), "reader-sim");
    // Must come before the join, which would otherwise wait for a command that is still held.
    shell.release();
    worker.join();
    EXPECT_EQ(shell.value("hostname"), "dock-3");
    EXPECT_EQ(shell.commands(), Strings{"config network hostname dock-3"});
    EXPECT_EQ(lines(GLOBAL::DEBUG), Strings{"Hostname configured"});
}

// The program's stop: an operation under way gets a grace to end, a command that would hold
// the stop up to the time limit is ended when the grace is over, and no new operation is
// begun.
TEST_F(ReaderShell, StopCommandsEndsAHangingCommandAfterTheGraceAndBeginsNoNewOperation) {
    shell.fault("hang", "reboot");
    // Waits until the hanging reboot has been recorded before it stops the dispatcher. A stop that
    // came earlier would keep the command from starting, and there would be no process to check.
    std::thread stopper([&] {
        test_support::eventually([&] { return !shell.calls().empty(); }, test_support::kHangBoundMs);
        dispatcher.stopCommands();
    });
    // Blocks on the hanging command until the stopper's call ends it, well before the runner's 20
    // second limit would.
    dispatcher.update(std::make_shared<GLOBAL::CommandRShellReboot>());
    stopper.join();
    const auto calls = shell.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(::kill(calls[0].pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // The operation is reported as failed as usual, but the reason below is DEBUG: a command cut
    // off by the stop is expected and not an error of the reader. The line about a missing answer
    // in time must not appear.
    EXPECT_EQ(lines(GLOBAL::ERROR), Strings{"Error: Can not reboot!"});
    EXPECT_EQ(lines(GLOBAL::DEBUG), Strings{"RSHELL: 'reboot' ended or not run: the program is stopping"});

    log.clear();
    // Clears the first reboot from the record, so that the empty list below speaks for the second
    // one alone.
    shell.forgetCalls();
    dispatcher.update(std::make_shared<GLOBAL::CommandRShellReboot>());
    EXPECT_TRUE(shell.calls().empty());
    // A different line from the one above: here the operation is refused before a command is
    // tried, while the first was ended in the middle of one.
    EXPECT_EQ(lines(GLOBAL::DEBUG), Strings{"RSHELL: no new operation: the program is stopping"});
}

// The grace as the runner keeps it: within it commands run as ever, after it none starts,
// and a later cancel never lengthens it.
TEST_F(ReaderShell, ACancelledRunnerRunsCommandsWithinTheGraceAndNoneAfterIt) {
    GLOBAL::PosixProcessRunner runner(std::chrono::seconds(20));
    std::string message;
    std::string output;
    // Sets the end of the grace 60 seconds ahead, so the command that follows runs and answers 0
    // as without a cancel.
    runner.cancel(std::chrono::seconds(60));
    EXPECT_EQ(RLLM_Subsystem::executeShellCommand(runner, shell.path, "show network summary", message, output), 0);
    // Moves the end to now. The next command gets no answer because it is not started, as the
    // record at the end shows.
    runner.cancel(std::chrono::milliseconds(0));
    EXPECT_EQ(RLLM_Subsystem::executeShellCommand(runner, shell.path, "show network summary", message, output),
              RLLM_Subsystem::SHELL_NO_ANSWER);
    // Asks for another 60 seconds, but the earlier end stands: of the graces given, the one that
    // ends first holds. Otherwise a repeated stop could let commands run again.
    runner.cancel(std::chrono::seconds(60));
    EXPECT_EQ(RLLM_Subsystem::executeShellCommand(runner, shell.path, "show network summary", message, output),
              RLLM_Subsystem::SHELL_NO_ANSWER);
    // Three commands were asked for and one was recorded, so the two later results come from
    // commands that never reached the shell.
    EXPECT_EQ(shell.commands(), Strings{"show network summary"});
}

// ---- Reboot, power source, host name, MAC ------------------------------------------------------

TEST_F(ReaderShell, RebootRunsRebootAndLogsByItsStatus) {
    execute(std::make_shared<GLOBAL::CommandRShellReboot>());
    EXPECT_EQ(shell.commands(), Strings{"reboot"});
    EXPECT_EQ(shell.value("reboots"), "1");
    EXPECT_EQ(lines(GLOBAL::NOTICE), Strings{"Rebooting..."});

    log.clear();
    shell.fault("fail 3 Busy", "reboot");
    execute(std::make_shared<GLOBAL::CommandRShellReboot>());
    EXPECT_EQ(lines(GLOBAL::ERROR), Strings{"Error: Can not reboot!"});
}

struct PowerCase {
    // The settings value; the rows map 0 to auto, 1 to poe and 2 to poe+.
    int power;
    const char* word;
};

class ReaderShellPower : public ReaderShell, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(ReaderShellPower, SetsThePowerSourceAndRebootsOnlyOnStatus14) {
    system().setPower(GetParam().power);
    shell.set("power", "other");  // every source is a change: the reader answers 14
    execute(std::make_shared<GLOBAL::CommandRShellPowerConfig>());
    // Status 14 to the first command brings on the second. The outer parentheses are needed
    // because the preprocessor would otherwise split the macro's arguments at the comma inside the
    // braces.
    EXPECT_EQ(shell.commands(), (Strings{std::string("config system power source ") + GetParam().word, "reboot"}));
    EXPECT_EQ(lines(GLOBAL::NOTICE), (Strings{"Power level set. Rebooting...", "Rebooting..."}));
}

INSTANTIATE_TEST_SUITE_P(Words, ReaderShellPower,
                         ::testing::Values(PowerCase{0, "auto"}, PowerCase{1, "poe"}, PowerCase{2, "poe+"}));

// The counterpart to the test above: of the answers tried, just 14 leads to a reboot. Success
// without a change runs one command and logs nothing, and silence is an error that leaves the
// reader running.
TEST_F(ReaderShell, PowerSourceAnsweredWithSuccessOrNothingDoesNotReboot) {
    execute(std::make_shared<GLOBAL::CommandRShellPowerConfig>());  // already "auto": status 0
    EXPECT_EQ(shell.commands(), Strings{"config system power source auto"});
    EXPECT_EQ(lines(), Strings{});

    shell.forgetCalls();
    shell.fault("silent", "config system power");
    execute(std::make_shared<GLOBAL::CommandRShellPowerConfig>());
    EXPECT_EQ(shell.commands(), Strings{"config system power source auto"});
    EXPECT_EQ(lines(GLOBAL::ERROR), Strings{"Error: Can not set power level!"});
}

struct HostnameCase {
    const char* name;
    // Model and firmware decide together whether a reboot follows. 2001052 with 8.0.1 reboots, the
    // same model with 7.9 does not, and neither does 2001002 with 8.1.0.
    int model;
    const char* firmware;
    const char* fault;  // empty: success
    Strings commands;
    Strings logged;
};

class ReaderShellHostname : public ReaderShell, public ::testing::WithParamInterface<HostnameCase> {};

TEST_P(ReaderShellHostname, SetsTheHostNameAndRebootsOnlyTheReaderThatNeedsIt) {
    const HostnameCase& c = GetParam();
    useReader(c.model, c.firmware);
    // The fault covers the host name command alone, so a reboot sent by mistake would still be
    // carried out and show up in the list of commands.
    if (*c.fault) shell.fault(c.fault, "config network hostname");
    network().setNetworkHostname("dock-7");
    execute(std::make_shared<GLOBAL::CommandRShellHostname>());
    EXPECT_EQ(shell.commands(), c.commands);
    EXPECT_EQ(lines(), c.logged);
}

// The refused case uses the very reader that reboots after a success. Its list without a reboot
// shows that the reboot depends on the answer and not just on model and firmware.
INSTANTIATE_TEST_SUITE_P(
    Readers, ReaderShellHostname,
    ::testing::Values(
        HostnameCase{"standard", 2001002, "8.1.0", "", {"config network hostname dock-7"}, {"Hostname configured"}},
        HostnameCase{"usb_serial_fw8", 2001052, "8.0.1", "",
                     {"config network hostname dock-7", "reboot"}, {"Hostname configured", "Rebooting..."}},
        HostnameCase{"usb_serial_fw7", 2001052, "7.9", "", {"config network hostname dock-7"}, {"Hostname configured"}},
        // Only success counts: an error status is a failure, not "configured".
        HostnameCase{"refused_by_reader", 2001052, "8.0.1", "fail 1 Invalid",
                     {"config network hostname dock-7"}, {"Error: Can not configure hostname!"}},
        HostnameCase{"no_answer", 2001002, "8", "silent",
                     {"config network hostname dock-7"}, {"Error: Can not configure hostname!"}}),
    [](const ::testing::TestParamInfo<HostnameCase>& info) { return std::string(info.param.name); });

// The settings start without a host name. That counts as nothing to do and not as a mistake, so
// there is neither a command nor a log line.
TEST_F(ReaderShell, AnEmptyHostNameRunsNothing) {
    execute(std::make_shared<GLOBAL::CommandRShellHostname>());
    EXPECT_EQ(shell.commands(), Strings{});
    EXPECT_EQ(lines(), Strings{});
}

TEST_F(ReaderShell, TheMacAddressIsStoredInUpperCase) {
    execute(std::make_shared<GLOBAL::CommandRShellGetMAC>());
    EXPECT_EQ(shell.commands(), Strings{"show system platform"});
    EXPECT_EQ(network().getNetworkMacAddress(), "0A:1B:2C:3D:4E:5F");
}

struct MacFailureCase {
    const char* name;
    const char* fault;
    const char* mac;
    const char* line;
};

class ReaderShellMacFailure : public ReaderShell, public ::testing::WithParamInterface<MacFailureCase> {};

// An address known from before must survive a failed query as well as an answer that is no
// address. It is stored first so that clearing or overwriting it would be noticed.
TEST_P(ReaderShellMacFailure, IsReportedAndKeepsTheAddressKnownBefore) {
    const MacFailureCase& c = GetParam();
    network().setNetworkMacAddress("00:11:22:33:44:55");
    if (*c.fault) shell.fault(c.fault, "show system");
    shell.set("mac", c.mac);
    execute(std::make_shared<GLOBAL::CommandRShellGetMAC>());
    EXPECT_EQ(network().getNetworkMacAddress(), "00:11:22:33:44:55");
    EXPECT_EQ(lines(GLOBAL::ERROR), Strings{c.line});
}

// The two messages separate a query that failed from an answer that cannot be used. The first two
// rows give the reader a well-formed address, so the fault alone makes them fail. The last row has
// a space where a colon belongs; it is as long as a real address, so a check of the length would
// not be enough.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReaderShellMacFailure,
    ::testing::Values(MacFailureCase{"failed", "fail 2 No platform", "aa:bb:cc:dd:ee:ff", "Error: Can not read the MAC address!"},
                      MacFailureCase{"no_answer", "silent", "aa:bb:cc:dd:ee:ff", "Error: Can not read the MAC address!"},
                      MacFailureCase{"one_character", "", "a", "Error: the reader shell reported no valid MAC address!"},
                      MacFailureCase{"not_an_address", "", "aa:bb:cc dd:ee:ff",
                                     "Error: the reader shell reported no valid MAC address!"}),
    [](const ::testing::TestParamInfo<MacFailureCase>& info) { return std::string(info.param.name); });

TEST_F(ReaderShell, WithoutAShellTheMacAddressStaysEmptyAndTheFailureIsLogged) {
    RLLM_Subsystem::RLLM_Dispatcher absent(nullptr, root.path + "/nowhere/rshell");
    // Needed for the failure to be reached at all: without a context this command is dropped
    // before the shell is tried.
    absent.update(context);
    absent.update(std::make_shared<GLOBAL::CommandRShellGetMAC>());
    EXPECT_EQ(network().getNetworkMacAddress(), "");
    // Shows that a dispatcher built with a null runner still tries to start the shell at the given
    // path. The reason comes first, then the operation that failed.
    EXPECT_EQ(lines(GLOBAL::ERROR), (Strings{"RSHELL: the reader shell " + root.path + "/nowhere/rshell could not be started",
                                             "Error: Can not read the MAC address!"}));
}

// ---- Syslog ------------------------------------------------------------------------------------

struct SyslogCase {
    const char* name;
    bool enabled;
    // The rows tie the levels to the reader's words: 4 is Warning, 5 Notice, 6 Info and 7 Debug.
    // When syslog is disabled the level is not used and the reader is set to error.
    int level;             // settings level 3..7
    const char* address;   // settings server
    // This and the next field are what the reader has before the command runs. The settings are
    // compared with them, and just the differences lead to commands.
    const char* readerLevel;
    const char* readerServers;
    const char* fault;     // for "show logging summary"
    Strings commands;
};

class ReaderShellSyslog : public ReaderShell, public ::testing::WithParamInterface<SyslogCase> {};

TEST_P(ReaderShellSyslog, BringsTheReaderInLineWithTheSettings) {
    const SyslogCase& c = GetParam();
    system().setEnableSyslog(c.enabled);
    system().setSyslogLevel(c.level);
    system().setSyslogAddress(c.address);
    shell.set("syslog_level", c.readerLevel);
    shell.set("syslog_servers", c.readerServers);
    if (*c.fault) shell.fault(c.fault, "show logging summary");
    execute(std::make_shared<GLOBAL::CommandRShellSyslogConfig>());
    EXPECT_EQ(shell.commands(), c.commands);
}

// With syslog enabled the summary is read first, then level and server are handled separately. A
// level that differs in case alone is set again. A changed server means delall followed by add; in
// server_changed the level Debug already fits, so no level command appears. With no server in the
// settings the reader's server is deleted and none added. If the summary fails, nothing is known
// of the reader, so the level is set in any case, and the servers are replaced when the settings
// name one. Disabled skips the summary altogether.
INSTANTIATE_TEST_SUITE_P(
    Matrix, ReaderShellSyslog,
    ::testing::Values(
        SyslogCase{"disabled", false, 6, "10.0.0.9", "Info", "10.0.0.9", "",
                   {"config logging system error", "config logging delall"}},
        SyslogCase{"in_line", true, 6, "10.0.0.9", "Info", "10.0.0.9", "", {"show logging summary"}},
        SyslogCase{"level_in_other_case", true, 6, "10.0.0.9", "info", "10.0.0.9", "",
                   {"show logging summary", "config logging system Info"}},
        SyslogCase{"server_changed", true, 7, "logs.example.com", "Debug", "10.0.0.9", "",
                   {"show logging summary", "config logging delall", "config logging add logs.example.com"}},
        SyslogCase{"no_server_in_settings", true, 4, "", "Warning", "10.0.0.9", "",
                   {"show logging summary", "config logging delall"}},
        SyslogCase{"query_fails_with_server", true, 5, "10.0.0.9", "Notice", "10.0.0.9", "fail 2 Busy",
                   {"show logging summary", "config logging system Notice", "config logging delall",
                    "config logging add 10.0.0.9"}},
        SyslogCase{"query_fails_without_server", true, 5, "", "Notice", "", "silent",
                   {"show logging summary", "config logging system Notice"}}),
    [](const ::testing::TestParamInfo<SyslogCase>& info) { return std::string(info.param.name); });

// Each of the three steps reports for itself, and a failed step does not hold back the next.
// Failures here are DEBUG lines, unlike those of the other settings.
TEST_F(ReaderShell, SyslogOutcomesAreLogged) {
    system().setEnableSyslog(true);
    system().setSyslogLevel(7);
    system().setSyslogAddress("10.0.0.9");
    execute(std::make_shared<GLOBAL::CommandRShellSyslogConfig>());
    EXPECT_EQ(lines(GLOBAL::DEBUG), (Strings{"Syslog configured", "Syslog server deleted", "Syslog server added"}));
    EXPECT_EQ(shell.value("syslog_level"), "Debug");
    EXPECT_EQ(shell.value("syslog_servers"), "10.0.0.9");

    // Status 6 (already set) is silent; failures are logged.
    log.clear();
    shell.fault("fail 6 Already", "config logging system");
    shell.fault("fail 1 No", "config logging delall");
    shell.fault("fail 1 No", "config logging add");
    // Level and server are changed again so that all three commands are due. With the values from
    // above the reader would be in line and the faults would not be met.
    system().setSyslogLevel(3);
    system().setSyslogAddress("10.0.0.8");
    execute(std::make_shared<GLOBAL::CommandRShellSyslogConfig>());
    EXPECT_EQ(lines(GLOBAL::DEBUG), (Strings{"Can't delete Syslog server", "Can't add Syslog server"}));

    log.clear();
    // The faults from the second part would otherwise still make delall fail, and the last check
    // expects the deletion to succeed although the level command before it failed.
    shell.clearFaults();
    shell.fault("fail 1 No", "config logging system");
    system().setEnableSyslog(false);
    execute(std::make_shared<GLOBAL::CommandRShellSyslogConfig>());
    EXPECT_EQ(lines(GLOBAL::DEBUG), (Strings{"Can't configure Syslog", "Syslog server deleted"}));
}

// ---- Network and DNS ---------------------------------------------------------------------------

struct NetworkCase {
    const char* name;
    // 0 is a static address, 1 a dynamic one.
    int mode;
    const char* ip;
    const char* netmask;
    const char* gateway;
    const char* broadcast;
    // Without the reboot, which the test adds for every case that runs a command. An empty list
    // means that nothing may run, not even the reboot.
    Strings commands;
};

class ReaderShellNetwork : public ReaderShell, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(ReaderShellNetwork, BuildsTheAddressCommand) {
    const NetworkCase& c = GetParam();
    network().setNetworkAddressMode(c.mode);
    network().setNetworkIp(c.ip);
    network().setNetworkNetmask(c.netmask);
    network().setNetworkGateway(c.gateway);
    network().setNetworkBroadcastAddress(c.broadcast);
    execute(std::make_shared<GLOBAL::CommandRShellNetworkConfig>());
    Strings expected = c.commands;
    if (!expected.empty()) expected.push_back("reboot");  // every one is a change: status 14
    EXPECT_EQ(shell.commands(), expected);
    if (!expected.empty()) {
        EXPECT_EQ(lines(GLOBAL::INFO), Strings{"Network configuration changed"});
        EXPECT_EQ(lines(GLOBAL::NOTICE), Strings{"Rebooting..."});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReaderShellNetwork,
    ::testing::Values(
        NetworkCase{"static_full", 0, "10.1.2.3", "255.255.0.0", "10.1.0.1", "10.1.255.255",
                    {"config network ip static 10.1.2.3 255.255.0.0 10.1.0.1 10.1.255.255"}},
        NetworkCase{"static_address_only", 0, "10.1.2.3", "", "", "", {"config network ip static 10.1.2.3"}},
        NetworkCase{"static_without_broadcast", 0, "10.1.2.3", "255.255.0.0", "10.1.0.1", "",
                    {"config network ip static 10.1.2.3 255.255.0.0 10.1.0.1"}},
        NetworkCase{"static_without_address", 0, "", "255.255.0.0", "10.1.0.1", "", {}}),
    [](const ::testing::TestParamInfo<NetworkCase>& info) { return std::string(info.param.name); });

TEST_F(ReaderShell, DynamicModeSaysDynamic) {
    // Makes the switch to dynamic a real change, so the reader answers 14 and a reboot follows.
    // The address set below must not appear in the command.
    shell.set("ip_mode", "Static");
    network().setNetworkAddressMode(1);
    network().setNetworkIp("10.1.2.3");
    execute(std::make_shared<GLOBAL::CommandRShellNetworkConfig>());
    EXPECT_EQ(shell.commands(), (Strings{"config network ip dynamic", "reboot"}));
}

TEST_F(ReaderShell, AnAddressCommandAnsweredWithSuccessOrNothingDoesNotReboot) {
    network().setNetworkAddressMode(1);  // the reader is dynamic already: status 0
    execute(std::make_shared<GLOBAL::CommandRShellNetworkConfig>());
    EXPECT_EQ(shell.commands(), Strings{"config network ip dynamic"});
    EXPECT_EQ(lines(), Strings{});

    shell.forgetCalls();
    // An answer without a readable status counts as a failure: it is logged and brings no reboot,
    // since the reader has not confirmed a change.
    shell.fault("garbage", "config network ip");
    execute(std::make_shared<GLOBAL::CommandRShellNetworkConfig>());
    EXPECT_EQ(shell.commands(), Strings{"config network ip dynamic"});
    EXPECT_EQ(lines(), Strings{"Error: Can not configure network!"});
}

TEST_F(ReaderShell, AMissingValueBeforeALaterOneIsRefusedRatherThanShifted) {
    network().setNetworkAddressMode(0);
    network().setNetworkIp("10.1.2.3");
    network().setNetworkNetmask("255.255.0.0");
    network().setNetworkBroadcastAddress("10.1.255.255");
    execute(std::make_shared<GLOBAL::CommandRShellNetworkConfig>());
    EXPECT_EQ(shell.commands(), Strings{});
    EXPECT_EQ(lines(GLOBAL::ERROR),
              Strings{"Error: Can not configure network! A network broadcast address needs a network gateway"});

    log.clear();
    network().setNetworkNetmask("");
    network().setNetworkGateway("10.1.0.1");
    network().setNetworkBroadcastAddress("");
    execute(std::make_shared<GLOBAL::CommandRShellNetworkConfig>());
    EXPECT_EQ(shell.commands(), Strings{});
    EXPECT_EQ(lines(GLOBAL::ERROR), Strings{"Error: Can not configure network! A network gateway needs a network netmask"});
}

struct DnsCase {
    const char* name;
    // Matters when the deletion fails: the rows show 2001002 being rebooted then and 2001052 not.
    int model;
    const char* dns1;
    const char* dns2;
    const char* fault;
    const char* faultPrefix;
    Strings commands;
    Strings logged;
};

class ReaderShellDns : public ReaderShell, public ::testing::WithParamInterface<DnsCase> {};

TEST_P(ReaderShellDns, ReplacesTheStaticServers) {
    const DnsCase& c = GetParam();
    useReader(c.model, "7");
    network().setNetworkStaticDns1(c.dns1);
    network().setNetworkStaticDns2(c.dns2);
    if (*c.fault) shell.fault(c.fault, c.faultPrefix);
    execute(std::make_shared<GLOBAL::CommandRShellDNSConfig>());
    EXPECT_EQ(shell.commands(), c.commands);
    EXPECT_EQ(lines(), c.logged);
}

// The old servers are deleted before the new ones are added. A failed add is logged and the second
// server is still tried. A failed deletion ends the operation before any add, so new servers are
// not put beside old ones. With neither server set, the deletion is the whole operation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderShellDns,
    ::testing::Values(
        DnsCase{"both", 2001002, "10.0.0.53", "10.0.1.53", "", "",
                {"config network dns delall", "config network dns add 10.0.0.53", "config network dns add 10.0.1.53"},
                {"Static DNS1 and DNS2 deleted", "DNS1 configured", "DNS2 configured"}},
        DnsCase{"only_second", 2001002, "", "10.0.1.53", "", "",
                {"config network dns delall", "config network dns add 10.0.1.53"},
                {"Static DNS1 and DNS2 deleted", "DNS2 configured"}},
        DnsCase{"none", 2001002, "", "", "", "", {"config network dns delall"}, {"Static DNS1 and DNS2 deleted"}},
        DnsCase{"first_add_fails", 2001002, "10.0.0.53", "10.0.1.53", "fail 1 No", "config network dns add 10.0.0",
                {"config network dns delall", "config network dns add 10.0.0.53", "config network dns add 10.0.1.53"},
                {"Static DNS1 and DNS2 deleted", "Error: Can not configure DNS1!", "DNS2 configured"}},
        DnsCase{"delete_fails_reboots", 2001002, "10.0.0.53", "", "fail 1 No", "config network dns delall",
                {"config network dns delall", "reboot"}, {"Error: Can not delete Static DNS1 and DNS2!", "Rebooting..."}},
        DnsCase{"delete_fails_usb_serial", 2001052, "10.0.0.53", "", "silent", "config network dns delall",
                {"config network dns delall"}, {"Error: Can not delete Static DNS1 and DNS2!"}}),
    [](const ::testing::TestParamInfo<DnsCase>& info) { return std::string(info.param.name); });

// ---- NTP and time ------------------------------------------------------------------------------

struct NtpCase {
    const char* name;
    // 0 sets the clock by hand from date and time, 1 uses the servers given, 2 lets the reader
    // take its servers dynamically.
    int mode;
    const char* server1;
    const char* server2;
    const char* date;
    const char* time;
    const char* fault;
    const char* faultPrefix;
    // What follows the three commands that clear the old state; those are put in front by the
    // test.
    Strings commands;
    Strings logged;
};

class ReaderShellNtp : public ReaderShell, public ::testing::WithParamInterface<NtpCase> {};

TEST_P(ReaderShellNtp, StartsCleanAndSetsTheMode) {
    const NtpCase& c = GetParam();
    system().setSystemNtpMode(c.mode);
    system().setNtpServer1(c.server1);
    system().setNtpServer2(c.server2);
    system().setSystemDate(c.date);
    system().setSystemTime(c.time);
    if (*c.fault) shell.fault(c.fault, c.faultPrefix);
    execute(std::make_shared<GLOBAL::CommandRShellNTPConfig>());
    // Every mode begins with these three in this order, including the manual one, which leaves NTP
    // off. New servers are therefore added to an empty list while the service is disabled, and
    // enabling it comes last.
    Strings expected = {"config network ntp disable", "config network ntp dynamicservers disable",
                        "config network ntp delall"};
    expected.insert(expected.end(), c.commands.begin(), c.commands.end());
    EXPECT_EQ(shell.commands(), expected);
    EXPECT_EQ(lines(), c.logged);
}

// The first failure ends the operation: static_first_fails neither adds the second server nor
// enables the service, and dynamic_fails does not enable it either. Status 6 counts as success for
// the dynamic servers. The date 2025-03-03 and the time 14:05:09 become "2025.03.03-14:05:09",
// with the dashes of the date turned into dots and the time passed on as written; without a date
// no clock command is run. Messages keep the closing quote of the answer, as in Denied'.
INSTANTIATE_TEST_SUITE_P(
    Modes, ReaderShellNtp,
    ::testing::Values(
        NtpCase{"static_two", 1, "pool.example.org", "10.0.0.123", "", "", "", "",
                {"config network ntp add pool.example.org", "config network ntp add 10.0.0.123",
                 "config network ntp enable"},
                {"NTP server 1 added", "NTP server 2 added"}},
        NtpCase{"static_none", 1, "", "", "", "", "", "", {"config network ntp enable"}, Strings{}},
        NtpCase{"static_second_only", 1, "", "10.0.0.123", "", "", "", "",
                {"config network ntp add 10.0.0.123", "config network ntp enable"}, {"NTP server 2 added"}},
        NtpCase{"static_first_fails", 1, "pool.example.org", "10.0.0.123", "", "", "fail 1 Unreachable",
                "config network ntp add pool", {"config network ntp add pool.example.org"},
                {"Can not add NTP Server 1: Unreachable'"}},
        NtpCase{"dynamic", 2, "", "", "", "", "", "",
                {"config network ntp dynamicservers enable", "config network ntp enable"}, {"Dynamic NTP configured"}},
        NtpCase{"dynamic_answered_6", 2, "", "", "", "", "fail 6 Already", "config network ntp dynamicservers enable",
                {"config network ntp dynamicservers enable", "config network ntp enable"}, {"Dynamic NTP configured"}},
        NtpCase{"dynamic_fails", 2, "", "", "", "", "fail 3 Denied", "config network ntp dynamicservers enable",
                {"config network ntp dynamicservers enable"}, {"Can't enable dynamic NTP Server: Denied'"}},
        NtpCase{"manual_clock", 0, "", "", "2025-03-03", "14:05:09", "", "",
                {"config system time 2025.03.03-14:05:09"}, {"Date Time configured"}},
        NtpCase{"manual_without_date", 0, "", "", "", "14:05:09", "", "", Strings{}, Strings{}},
        NtpCase{"manual_fails", 0, "", "", "2025-03-03", "14:05", "fail 1 Bad time", "config system time",
                {"config system time 2025.03.03-14:05"}, {"Can not set Date/Time: Bad time'"}}),
    [](const ::testing::TestParamInfo<NtpCase>& info) { return std::string(info.param.name); });

TEST_F(ReaderShell, NtpEndsAtTheFirstFailureWithTheMessageOfTheLastAnswer) {
    system().setSystemNtpMode(2);
    shell.fault("silent", "config network ntp disable");
    execute(std::make_shared<GLOBAL::CommandRShellNTPConfig>());
    EXPECT_EQ(shell.commands(), Strings{"config network ntp disable"});
    // Nothing follows the colon because no command has answered yet, so there is no message to
    // show.
    EXPECT_EQ(lines(), Strings{"Can not disable NTP Service: "});

    // A command without an answer leaves the message of the one before it.
    log.clear();
    shell.forgetCalls();
    shell.clearFaults();
    // Status 0 with a message of its own: the command succeeds, and its text can be recognised
    // when it turns up in the next failure.
    shell.fault("fail 0 Disabled now", "config network ntp disable");
    shell.fault("silent", "config network ntp dynamicservers disable");
    execute(std::make_shared<GLOBAL::CommandRShellNTPConfig>());
    EXPECT_EQ(shell.commands(), (Strings{"config network ntp disable", "config network ntp dynamicservers disable"}));
    EXPECT_EQ(lines(), Strings{"Can not disable dynamic NTP Service: Disabled now'"});
}

// ---- Network information -------------------------------------------------------------------------

TEST_F(ReaderShell, NetworkInformationFillsTheSharedSettingsAndIsSent) {
    shell.set("ip_mode", "Static");
    shell.set("hostname", "a");  // one character
    shell.set("dns", "10.0.0.53,10.0.1.53");
    // The opposite of what the reader reports, so that the 0 expected below must come from its
    // answer "Static".
    network().setNetworkAddressMode(1);
    execute(std::make_shared<GLOBAL::CommandRShellGetNetworkConfig>());
    // Two queries make up one result: the summary gives the addresses and the host name, the
    // second gives the DNS servers.
    EXPECT_EQ(shell.commands(), (Strings{"show network summary", "show network dns"}));
    EXPECT_EQ(network().getNetworkAddressMode(), 0);
    EXPECT_EQ(network().getNetworkIp(), "192.168.1.50");
    EXPECT_EQ(network().getNetworkNetmask(), "255.255.255.0");
    EXPECT_EQ(network().getNetworkGateway(), "192.168.1.1");
    EXPECT_EQ(network().getNetworkBroadcastAddress(), "192.168.1.255");
    EXPECT_EQ(network().getNetworkHostname(), "a");
    EXPECT_EQ(network().getNetworkStaticDns1(), "10.0.0.53");
    EXPECT_EQ(network().getNetworkStaticDns2(), "10.0.1.53");
    const auto records = observer.of<GLOBAL::ResponseNetwork>();
    ASSERT_EQ(records.size(), 1u);
    // Just one record is sent after both queries, not one for each.
    EXPECT_EQ(observer.count(), 1u);
    EXPECT_FALSE(records[0]->isDynamic());
    EXPECT_EQ(records[0]->getIpAddress(), "192.168.1.50");
    EXPECT_EQ(records[0]->getNetmask(), "255.255.255.0");
    EXPECT_EQ(records[0]->getGateway(), "192.168.1.1");
    EXPECT_EQ(records[0]->getBroadcastAddress(), "192.168.1.255");
    EXPECT_EQ(records[0]->getHostname(), "a");
    EXPECT_EQ(records[0]->getDns1(), "10.0.0.53");
    EXPECT_EQ(records[0]->getDns2(), "10.0.1.53");
}

TEST_F(ReaderShell, TheUsbSerialReaderIsReadWithItsIp4Keys) {
    useReader(test_support::MODEL_USB_SERIAL, "8.0");
    shell.set("model", "2001052");
    shell.set("gateway", "");  // a key left empty clears the setting
    // An old value to be cleared. Without it an ignored empty key would look the same as one that
    // was taken in.
    network().setNetworkGateway("10.9.9.9");
    execute(std::make_shared<GLOBAL::CommandRShellGetNetworkConfig>());
    EXPECT_EQ(network().getNetworkIp(), "192.168.1.50");
    EXPECT_EQ(network().getNetworkNetmask(), "255.255.255.0");
    EXPECT_EQ(network().getNetworkBroadcastAddress(), "192.168.1.255");
    EXPECT_EQ(network().getNetworkGateway(), "");
    EXPECT_EQ(network().getNetworkHostname(), "reader-sim");
    EXPECT_EQ(network().getNetworkAddressMode(), 1);
    ASSERT_EQ(observer.of<GLOBAL::ResponseNetwork>().size(), 1u);
    EXPECT_TRUE(observer.of<GLOBAL::ResponseNetwork>()[0]->isDynamic());
}

TEST_F(ReaderShell, AFailedSummarySendsAFailedRecordAndAFailedDnsQuerySendsEmptyServers) {
    // Known values stored first, to show that a failed query does not wipe them.
    network().setNetworkIp("10.7.7.7");
    network().setNetworkStaticDns1("10.0.0.1");
    shell.fault("fail 1 No", "show network summary");
    execute(std::make_shared<GLOBAL::CommandRShellGetNetworkConfig>());
    // Whoever asked learns that no summary comes; the settings keep their addresses.
    auto records = observer.of<GLOBAL::ResponseNetwork>();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0]->isFailed());
    EXPECT_EQ(records[0]->getText(), "Network summary not available");
    // The failed record does not pass on the old address from the settings, so a receiver cannot
    // take it for a fresh answer.
    EXPECT_EQ(records[0]->getIpAddress(), "");
    EXPECT_EQ(network().getNetworkIp(), "10.7.7.7");
    EXPECT_EQ(lines(), Strings{});

    shell.clearFaults();
    shell.fault("silent", "show network dns");
    execute(std::make_shared<GLOBAL::CommandRShellGetNetworkConfig>());
    // Read again because the earlier list was a snapshot from before the second command.
    records = observer.of<GLOBAL::ResponseNetwork>();
    ASSERT_EQ(records.size(), 2u);
    // Drops the failed record of the first part, so that index 0 is the new one.
    records.erase(records.begin());
    EXPECT_FALSE(records[0]->isFailed());
    EXPECT_EQ(records[0]->getIpAddress(), "192.168.1.50");
    // The record and the settings part ways here: the record has no server because none was read,
    // while the settings keep the one known before.
    EXPECT_EQ(records[0]->getDns1(), "");
    EXPECT_EQ(network().getNetworkStaticDns1(), "10.0.0.1");
}

// Values are judged one by one. The malformed address and host name are left empty and logged,
// while the netmask of the same answer is taken in. Stored as it came, such a text could later
// return to the reader inside a command.
TEST_F(ReaderShell, MalformedValuesInTheReadersAnswerAreNotTakenIn) {
    shell.set("ip", "10.0.0.1;reboot");
    shell.set("hostname", "bad name");
    execute(std::make_shared<GLOBAL::CommandRShellGetNetworkConfig>());
    EXPECT_EQ(network().getNetworkIp(), "");
    EXPECT_EQ(network().getNetworkHostname(), "");
    EXPECT_EQ(network().getNetworkNetmask(), "255.255.255.0");
    EXPECT_EQ(lines(GLOBAL::ERROR), (Strings{"RSHELL: the reader reported a malformed IP address, left empty",
                                             "RSHELL: the reader reported a malformed host name, left empty"}));
}

// ---- Image upgrade -------------------------------------------------------------------------------

TEST_F(ReaderShell, AStartedUpgradeIsCheckedAtOnceAndReportedUntilReady) {
    const std::string image = root.file("fwImage.upg");
    std::ofstream(image) << "image";
    // One check still finds the upgrade running. The upgrade command uses it up with its own
    // check, so the separate check further down finds the image ready.
    shell.set("upgrade_checks", "1");
    execute(std::make_shared<GLOBAL::CommandRShellUpgradeImage>(image));
    // The second command belongs to the upgrade itself; no check was asked for here. It gives
    // observers a first status at once.
    EXPECT_EQ(shell.commands(), (Strings{"config image upgrade file://" + image, "show image summary"}));
    EXPECT_EQ(lines(), (Strings{"Upgrade process started", "Upgrade waiting for commit"}));
    auto records = observer.of<GLOBAL::ResponseImageStatus>();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->getStatus(), GLOBAL::UPGRADING);

    log.clear();
    execute(std::make_shared<GLOBAL::CommandRShellCheckImageStatus>());
    records = observer.of<GLOBAL::ResponseImageStatus>();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]->getStatus(), GLOBAL::READY_FOR_REBOOT);
    EXPECT_EQ(records[1]->toString(), "");
    EXPECT_EQ(lines(), Strings{"Upgrade ready for reboot"});
}

// Since nothing was started, no summary is asked for. The observer gets a failed record with the
// same text as the log, so whoever waits for the upgrade is not left without an answer.
TEST_F(ReaderShell, AnUpgradeThatDoesNotStartSendsTheFailedStatus) {
    execute(std::make_shared<GLOBAL::CommandRShellUpgradeImage>(root.file("missing.upg")));
    EXPECT_EQ(shell.commands(), Strings{"config image upgrade file://" + root.file("missing.upg")});
    EXPECT_EQ(lines(GLOBAL::ERROR), Strings{"Upgrade process can not be started"});
    const auto records = observer.of<GLOBAL::ResponseImageStatus>();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->getStatus(), GLOBAL::FAILED);
    EXPECT_EQ(records[0]->toString(), "Upgrade process can not be started");
}

struct ImageStatusCase {
    const char* name;
    const char* stage;
    // Read together with the stage: a ready image is a success just when the last operation shows
    // that the reader is waiting for its reboot.
    const char* lastOperation;
    const char* fault;
    Strings logged;
    int status;  // of the record; 99 for none
    const char* text;
};

class ReaderShellImageStatus : public ReaderShell, public ::testing::WithParamInterface<ImageStatusCase> {};

TEST_P(ReaderShellImageStatus, ReportsTheStagesThatMatter) {
    const ImageStatusCase& c = GetParam();
    shell.set("upgrade_status", c.stage);
    shell.set("last_operation", c.lastOperation);
    if (*c.fault) shell.fault(c.fault, "show image summary");
    execute(std::make_shared<GLOBAL::CommandRShellCheckImageStatus>());
    EXPECT_EQ(lines(), c.logged);
    const auto records = observer.of<GLOBAL::ResponseImageStatus>();
    if (c.status == 99) {
        EXPECT_EQ(records.size(), 0u);
    } else {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->getStatus(), c.status);
        EXPECT_EQ(records[0]->toString(), c.text);
    }
}

// Both rows with the stage Ready log the same line, so the record alone tells them apart: 2 with
// an empty text, or -1 with "Image installation failed". Waiting for the file is logged without a
// record, an unknown stage gives neither, and a missing answer is logged but not sent as a
// failure, so the upgrade's outcome stays open.
INSTANTIATE_TEST_SUITE_P(
    Stages, ReaderShellImageStatus,
    ::testing::Values(
        ImageStatusCase{"waiting_for_file", "WaitingForImageFileTransfer", "None", "",
                        {"Upgrade waiting for file transfer"}, 99, ""},
        ImageStatusCase{"ready", "Ready", "Waiting for manual reboot", "", {"Upgrade ready for reboot"}, 2, ""},
        ImageStatusCase{"ready_but_failed", "Ready", "", "", {"Upgrade ready for reboot"}, -1, "Image installation failed"},
        ImageStatusCase{"other_stage", "Busy", "None", "", {}, 99, ""},
        ImageStatusCase{"no_answer", "Ready", "None", "silent", {"Error getting upgrade status information"}, 99, ""}),
    [](const ::testing::TestParamInfo<ImageStatusCase>& info) { return std::string(info.param.name); });

// ---- Values that are not of their kind ------------------------------------------------------

// Every value that reaches a reader-shell command carries a shell injection; none of them
// may run anything, and no command may carry it.
TEST_F(ReaderShell, AValueHoldingShellSyntaxIsRefusedEverywhere) {
    const std::string marker = root.file("X");
    // The leading quote would close a quoted argument, and touch would then create the marker file
    // if a shell ever interpreted the text. The file is thus visible proof that something ran.
    const std::string evil = "'; touch " + marker + "; '";
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"host name", [&] { network().setNetworkHostname(evil); execute(std::make_shared<GLOBAL::CommandRShellHostname>()); }},
        {"IP address",
         [&] {
             network().setNetworkAddressMode(0);
             network().setNetworkIp(evil);
             execute(std::make_shared<GLOBAL::CommandRShellNetworkConfig>());
         }},
        {"netmask",
         [&] {
             network().setNetworkIp("10.0.0.2");
             network().setNetworkNetmask(evil);
             execute(std::make_shared<GLOBAL::CommandRShellNetworkConfig>());
         }},
        {"gateway",
         [&] {
             network().setNetworkNetmask("255.0.0.0");
             network().setNetworkGateway(evil);
             execute(std::make_shared<GLOBAL::CommandRShellNetworkConfig>());
         }},
        {"broadcast",
         [&] {
             network().setNetworkGateway("10.0.0.1");
             network().setNetworkBroadcastAddress(evil);
             execute(std::make_shared<GLOBAL::CommandRShellNetworkConfig>());
         }},
        {"DNS 1", [&] { network().setNetworkStaticDns1(evil); execute(std::make_shared<GLOBAL::CommandRShellDNSConfig>()); }},
        {"DNS 2",
         [&] {
             network().setNetworkStaticDns1("");
             network().setNetworkStaticDns2(evil);
             execute(std::make_shared<GLOBAL::CommandRShellDNSConfig>());
         }},
        {"NTP server 1",
         [&] {
             system().setSystemNtpMode(1);
             system().setNtpServer1(evil);
             execute(std::make_shared<GLOBAL::CommandRShellNTPConfig>());
         }},
        {"NTP server 2",
         [&] {
             system().setNtpServer1("");
             system().setNtpServer2(evil);
             execute(std::make_shared<GLOBAL::CommandRShellNTPConfig>());
         }},
        {"date",
         [&] {
             // Back to the manual mode, the one that reads date and time. The bad server left from
             // the case before plays no part in it.
             system().setSystemNtpMode(0);
             system().setSystemDate(evil);
             system().setSystemTime("12:00:00");
             execute(std::make_shared<GLOBAL::CommandRShellNTPConfig>());
         }},
        {"time",
         [&] {
             system().setSystemDate("2025-03-03");
             system().setSystemTime(evil);
             execute(std::make_shared<GLOBAL::CommandRShellNTPConfig>());
         }},
        {"syslog server",
         [&] {
             system().setEnableSyslog(true);
             system().setSyslogAddress(evil);
             execute(std::make_shared<GLOBAL::CommandRShellSyslogConfig>());
         }},
        {"image path", [&] { execute(std::make_shared<GLOBAL::CommandRShellUpgradeImage>(evil)); }},
    };
    for (const auto& c : cases) {
        log.clear();
        c.second();
        log.settle();
        // Exactly one refusal for each case. The log is cleared before each, so a case that passes
        // unnoticed cannot hide behind the line of an earlier one.
        EXPECT_EQ(log.count("RSHELL: ", GLOBAL::ERROR), 1) << c.first;
        for (const std::string& command : shell.commands()) {
            EXPECT_EQ(command.find("touch"), std::string::npos) << c.first << ": " << command;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Stricter than the check in the loop: not even harmless commands ran. DNS, NTP and syslog
    // normally begin by deleting, disabling or querying, so the values must be checked before the
    // first command, and a refused setting leaves the reader as it was.
    EXPECT_EQ(shell.commands(), Strings{});
}

TEST_F(ReaderShell, WithoutAContextOperationsThatReadSettingsRunNothing) {
    RLLM_Subsystem::RLLM_Dispatcher fresh(nullptr, shell.path);
    for (const auto& command : std::vector<std::shared_ptr<GLOBAL::Object>>{
             std::make_shared<GLOBAL::CommandRShellSyslogConfig>(), std::make_shared<GLOBAL::CommandRShellPowerConfig>(),
             std::make_shared<GLOBAL::CommandRShellHostname>(), std::make_shared<GLOBAL::CommandRShellGetMAC>(),
             std::make_shared<GLOBAL::CommandRShellNetworkConfig>(), std::make_shared<GLOBAL::CommandRShellDNSConfig>(),
             std::make_shared<GLOBAL::CommandRShellNTPConfig>(), std::make_shared<GLOBAL::CommandRShellGetNetworkConfig>()}) {
        fresh.update(command);
    }
    EXPECT_EQ(shell.commands(), Strings{});
}

}  // namespace
