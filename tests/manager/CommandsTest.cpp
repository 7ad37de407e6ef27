/*
 * Runs the command classes of one table against recording executors and checks that a command
 * calls a single operation, on the executor of its own kind, with its own data. A row holds a
 * factory, the expected kind, the expected call as text and the expected result; the parameterised
 * tests build the command from it, pass it to the executors directly or as a message, and compare
 * their call logs. Separate tests cover messages that only claim a command's kind, the getters of
 * commands that carry data, and the mapping from receiver roles to classes.
 */
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/CommandsMQTT.h"
#include "core/Response.h"
#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/Receivers.h"
#include "outputs/CIM_Dispatcher.h"
#include "tests/manager/RecordingExecutors.h"

namespace {

using tavelin_test::Executors;
using tavelin_test::RecordingLLRPM;
using CommandPtr = std::shared_ptr<INTERFACES::ICommand>;

// A time stamp above 32 bits, so a narrowing anywhere on the way shows.
constexpr std::uint64_t LATE = 0x0123456789ABCDEFull;

// The expectations for one command; the tests below run once for each row, so a new command needs
// a row and no new test code.
struct CommandCase {
    std::string name;
    // A factory and not a finished command: rows are copied and shared between tests, and a
    // command object kept in them would carry its state from one test to the next.
    std::function<CommandPtr()> make;
    // Serves twice: as the value getType must return, and to pick the one executor on which the
    // command may act.
    int kind;
    std::string call;  // the one operation the executor of `kind` must see, with its arguments
    // What execute must return on the matching executor. The default fits all rows but
    // CommandDisconnectReader, which expects the recorder's own DISCONNECT_RESULT and so proves
    // that the operation's result is handed back and not replaced by a fixed value.
    int result = GLOBAL::COMMAND_PERFORMED;
};

// Test names show the class, not the bytes of the row.
void PrintTo(const CommandCase& row, std::ostream* out) { *out << row.name; }

// Writes the row of a command that is built without arguments. #Class turns the class name into
// the row's name, so PLAIN(CommandStopReading, DM, "stopReading") gives a row named
// "CommandStopReading" whose factory makes a GLOBAL::CommandStopReading. Commands with arguments,
// or with a result other than the default, need their row written out.
#define PLAIN(Class, kind, call) \
    CommandCase { #Class, [] { return CommandPtr(std::make_shared<GLOBAL::Class>()); }, kind, call }

const int LLRPM = GLOBAL::COMMAND_LLRPM;
const int RORA = GLOBAL::COMMAND_RORA;
const int DM = GLOBAL::COMMAND_DM;
const int RLLM = GLOBAL::COMMAND_RLLM;
const int MQTT = GLOBAL::MQTT_COMMAND;

// The row names end up in the test names, where GoogleTest accepts only letters, digits and
// underscores and no duplicates; hence "CommandSetupGPO_off" for the second row of that class. The
// call texts must match what the recorders write, character for character. CommandRofStopCli and
// CommandRofStopGPI both lead to rofStop, and LATE against LATE + 1 keeps their calls apart.
std::vector<CommandCase> allCommands() {
    return {
        PLAIN(CommandConfigureExpert, LLRPM, "configureExpert"),
        PLAIN(CommandStartReadingExpert, LLRPM, "startReadingExpert"),
        PLAIN(CommandStopReadingExpert, LLRPM, "stopReadingExpert"),
        PLAIN(CommandConfigureLiteCab, LLRPM, "configureLiteCab"),
        PLAIN(CommandStartReadingLiteCab, LLRPM, "startReadingLiteCab"),
        PLAIN(CommandStopReadingLiteCab, LLRPM, "stopReadingLiteCab"),
        PLAIN(CommandConfigureCab, LLRPM, "configureCab"),
        PLAIN(CommandStartReadingCab, LLRPM, "startReadingCab"),
        PLAIN(CommandStopReadingCab, LLRPM, "stopReadingCab"),
        PLAIN(CommandConfigurePortal, LLRPM, "configurePortal"),
        PLAIN(CommandStartReadingPortal, LLRPM, "startReadingPortal"),
        PLAIN(CommandStopReadingPortal, LLRPM, "stopReadingPortal"),
        PLAIN(CommandConfigurePortalPlus, LLRPM, "configurePortalPlus"),
        PLAIN(CommandStartReadingPortalPlus, LLRPM, "startReadingPortalPlus"),
        PLAIN(CommandStopReadingPortalPlus, LLRPM, "stopReadingPortalPlus"),
        PLAIN(CommandConfigureTabletop, LLRPM, "configureTabletop"),
        PLAIN(CommandStartReadingTabletop, LLRPM, "startReadingTabletop"),
        PLAIN(CommandStopReadingTabletop, LLRPM, "stopReadingTabletop"),
        PLAIN(CommandConfigureArch, LLRPM, "configureArch"),
        PLAIN(CommandStartReadingArch, LLRPM, "startReadingArch"),
        PLAIN(CommandStopReadingArch, LLRPM, "stopReadingArch"),
        PLAIN(CommandConfigureRof, LLRPM, "configureRof"),
        PLAIN(CommandStartReadingRof, LLRPM, "startReadingRof"),
        PLAIN(CommandStopReadingRof, LLRPM, "stopReadingRof"),
        PLAIN(CommandConfigureTunnel2, LLRPM, "configureTunnel2"),
        PLAIN(CommandStartReadingTunnel2, LLRPM, "startReadingTunnel2"),
        PLAIN(CommandStopReadingTunnel2, LLRPM, "stopReadingTunnel2"),
        PLAIN(CommandConfigurePortal201, LLRPM, "configurePortal201"),
        PLAIN(CommandStartReadingPortal201, LLRPM, "startReadingPortal201"),
        PLAIN(CommandStopReadingPortal201, LLRPM, "stopReadingPortal201"),
        PLAIN(CommandCommunicationClearance, LLRPM, "communicationClearance"),
        PLAIN(CommandCommunicationError, LLRPM, "communicationError"),
        PLAIN(CommandDeleteAllRospecs, LLRPM, "deleteAllRospecs"),
        {"CommandDisconnectReader", [] { return CommandPtr(std::make_shared<GLOBAL::CommandDisconnectReader>()); },
         LLRPM, "disconnectReader", RecordingLLRPM::DISCONNECT_RESULT},
        PLAIN(CommandEnableImpinjExtensions, LLRPM, "enableImpinjExtensions"),
        PLAIN(CommandGetCapabilities, LLRPM, "getCapabilities"),
        PLAIN(CommandGetImpinjHubConfig, LLRPM, "getImpinjHubConfig"),
        PLAIN(CommandReconnectReader, LLRPM, "reconnectReader"),
        PLAIN(CommandStartReadingSim, LLRPM, "startReadingSim"),
        {"CommandSetGPO", [] { return CommandPtr(std::make_shared<GLOBAL::CommandSetGPO>(3, -2)); }, LLRPM,
         "setGPO(3,-2)"},
        {"CommandGPISim", [] { return CommandPtr(std::make_shared<GLOBAL::CommandGPISim>(41, LATE)); }, LLRPM,
         "gpiSim(41," + std::to_string(LATE) + ")"},
        {"CommandStopReadingSim", [] { return CommandPtr(std::make_shared<GLOBAL::CommandStopReadingSim>(LATE)); },
         LLRPM, "stopReadingSim(" + std::to_string(LATE) + ")"},

        PLAIN(CommandStartReadingEPC, RORA, "startReadingEPC"),
        PLAIN(CommandStopReadingEPC, RORA, "stopReadingEPC"),
        PLAIN(CommandReadConfigFile, RORA, "readConfigFile"),
        PLAIN(CommandResetConfigToDefault, RORA, "resetConfigToDefault"),
        PLAIN(CommandDeleteConfiguration, RORA, "deleteConfiguration"),
        {"CommandSetupGPO", [] { return CommandPtr(std::make_shared<GLOBAL::CommandSetupGPO>(2, true)); }, RORA,
         "setupGPO(2,true)"},
        {"CommandSetupGPO_off", [] { return CommandPtr(std::make_shared<GLOBAL::CommandSetupGPO>(4, false)); },
         RORA, "setupGPO(4,false)"},
        {"CommandPrepareUpgradeImage",
         [] {
             // Four different texts, one hash in capitals and one in small letters: swapped
             // arguments or a changed case would alter the recorded call.
             return CommandPtr(std::make_shared<GLOBAL::CommandPrepareUpgradeImage>(
                 "https://h/fw.upg", "ab12", "https://h/app.upg", "CD34"));
         },
         RORA, "prepareUpgradeImage(https://h/fw.upg,ab12,https://h/app.upg,CD34)"},
        {"CommandApplyChange",
         [] {
             // The response given here is an error and not a context. The expected call names its
             // kind, RESPONSE_ERROR, so the command has to pass the object on as it is and leave
             // the judgement to the executor.
             return CommandPtr(std::make_shared<GLOBAL::CommandApplyChange>(
                 std::make_shared<GLOBAL::ResponseError>("not a context"), true));
         },
         RORA, "applyChange(" + std::to_string(GLOBAL::RESPONSE_ERROR) + ",true)"},

        PLAIN(CommandStartReading, DM, "startReading"),
        PLAIN(CommandStopReading, DM, "stopReading"),
        PLAIN(CommandAbortReading, DM, "abortReading"),
        PLAIN(CommandKeepaliveAckClearance, DM, "keepaliveAckClearance"),
        PLAIN(CommandCommunicationErrorDM, DM, "communicationError"),
        PLAIN(CommandCommunicationClearanceDM, DM, "communicationClearance"),
        {"CommandRofStopCli", [] { return CommandPtr(std::make_shared<GLOBAL::CommandRofStopCli>(LATE)); }, DM,
         "rofStop(" + std::to_string(LATE) + ")"},
        {"CommandRofEnd", [] { return CommandPtr(std::make_shared<GLOBAL::CommandRofEnd>(LATE + 2)); }, DM,
         "rofEnd(" + std::to_string(LATE + 2) + ")"},
        {"CommandRofStopGPI", [] { return CommandPtr(std::make_shared<GLOBAL::CommandRofStopGPI>(LATE + 1)); }, DM,
         "rofStop(" + std::to_string(LATE + 1) + ")"},

        PLAIN(CommandRShellReboot, RLLM, "reboot"),
        PLAIN(CommandRShellSyslogConfig, RLLM, "syslogConfig"),
        PLAIN(CommandRShellPowerConfig, RLLM, "powerConfig"),
        PLAIN(CommandRShellHostname, RLLM, "hostname"),
        PLAIN(CommandRShellGetMAC, RLLM, "getMAC"),
        PLAIN(CommandRShellNetworkConfig, RLLM, "networkConfig"),
        PLAIN(CommandRShellDNSConfig, RLLM, "dnsConfig"),
        PLAIN(CommandRShellNTPConfig, RLLM, "ntpConfig"),
        PLAIN(CommandRShellGetNetworkConfig, RLLM, "getNetworkConfig"),
        PLAIN(CommandRShellCheckImageStatus, RLLM, "checkImageStatus"),
        {"CommandRShellUpgradeImage",
         [] { return CommandPtr(std::make_shared<GLOBAL::CommandRShellUpgradeImage>("/cust/upgrade/fwImage.upg")); },
         RLLM, "upgradeImage(/cust/upgrade/fwImage.upg)"},

        PLAIN(CommandMQTTDeleteDevice, MQTT, "deleteDevice"),
    };
}

#undef PLAIN

class EveryCommand : public ::testing::TestWithParam<CommandCase> {
protected:
    // GoogleTest creates a new fixture object for each test, so the call logs start empty and hold
    // only what the running test caused.
    Executors executors;
};

// The kind decides which executor takes up a delivered command; with a wrong one it would be
// ignored by the executor that can perform it.
TEST_P(EveryCommand, HasTheKindOfItsExecutor) {
    EXPECT_EQ(GetParam().make()->getType(), GetParam().kind);
}

TEST_P(EveryCommand, DoesNothingOnNull) {
    // Without an executor the answer is 0, the same as from an executor of another kind, and
    // nothing may be dereferenced on the way.
    EXPECT_EQ(GetParam().make()->execute(nullptr), 0);
}

// On its executor the command calls exactly its operation with its data; on every other
// executor it returns 0 and calls nothing.
TEST_P(EveryCommand, ExecutesOnlyOnItsExecutor) {
    const CommandCase& row = GetParam();
    // One command object visits all the executors, so being turned away by one must not keep it
    // from working on the next.
    const CommandPtr command = row.make();
    for (const auto& executor : executors.all()) {
        // The loop runs the same checks for several executors; the trace adds to a failure which
        // of them it was.
        SCOPED_TRACE("executor of kind " + std::to_string(executor.kind));
        const int result = command->execute(executor.dispatcher);
        if (executor.kind == row.kind) {
            EXPECT_EQ(result, row.result);
            // The whole log is compared, so a second call or a wrong argument fails as well. For
            // CommandSetGPO(3, -2) the LLRPM log must be exactly "setGPO(3,-2)" and the other logs
            // must stay empty.
            EXPECT_EQ(executor.log->calls, std::vector<std::string>{row.call});
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(executor.log->calls.empty());
        }
    }
}

// What the bus delivers: each executor runs the commands of its own kind that reach its
// update, and ignores the others.
TEST_P(EveryCommand, IsExecutedWhenDeliveredToItsExecutor) {
    const CommandCase& row = GetParam();
    // Held as a plain Object, so the executor gets no hint from the static type and has to find
    // out for itself that the message is a command.
    const std::shared_ptr<GLOBAL::Object> message = row.make();
    for (const auto& executor : executors.all()) {
        SCOPED_TRACE("executor of kind " + std::to_string(executor.kind));
        // Only the log is examined after a delivery; the result of the operation is checked where
        // execute is called directly.
        executor.observer->update(message);
        if (executor.kind == row.kind) {
            EXPECT_EQ(executor.log->calls, std::vector<std::string>{row.call});
        } else {
            EXPECT_TRUE(executor.log->calls.empty());
        }
    }
}

TEST_P(EveryCommand, CanBeExecutedAgainWithTheSameEffect) {
    const CommandCase& row = GetParam();
    const CommandPtr command = row.make();
    // Starts out empty, so its dispatcher stays null if no executor has the row's kind.
    Executors::Entry target{};
    for (const auto& executor : executors.all()) {
        if (executor.kind == row.kind) {
            target = executor;
        }
    }
    // Catches a row whose kind no executor has. Without this stop the command would run on null
    // and the log pointer below would be followed although it was never set.
    ASSERT_NE(target.dispatcher, nullptr);
    command->execute(target.dispatcher);
    command->execute(target.dispatcher);
    // Two equal entries show that executing neither uses the command up nor changes the data it
    // carries.
    EXPECT_EQ(target.log->calls, (std::vector<std::string>{row.call, row.call}));
}

// The last argument names the tests after their rows in place of a running number, as in
// Commands/EveryCommand.DoesNothingOnNull/CommandSetGPO, so a single command can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Commands, EveryCommand, ::testing::ValuesIn(allCommands()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// A message that carries a command kind without being a command (the cloud's received
// commands share kind 29) must be ignored, not cast blindly.
class Impostor : public GLOBAL::Object {
public:
    explicit Impostor(int kind) : kind(kind) {}
    // Reports whatever kind it was built with, so a comparison of kinds lets it through and only
    // the object's real type gives it away.
    int getType() const override { return kind; }

private:
    int kind;
};

TEST(CommandExecutors, IgnoreMessagesOfTheirKindThatAreNoCommands) {
    Executors executors;
    for (const auto& executor : executors.all()) {
        SCOPED_TRACE("executor of kind " + std::to_string(executor.kind));
        // Each executor gets an impostor of its own kind, since one of another kind would be
        // ignored for that reason alone. The null message after it must leave the log empty too.
        executor.observer->update(std::make_shared<Impostor>(executor.kind));
        executor.observer->update(nullptr);
        EXPECT_TRUE(executor.log->calls.empty());
    }
}

TEST(CommandData, IsKeptAsGiven) {
    // Each of the four fields gets a different text, so getters that return each other's value
    // cannot pass.
    const GLOBAL::CommandPrepareUpgradeImage upgrade("fw-url", "fw-hash", "upg-url", "upg-hash");
    EXPECT_EQ(upgrade.getFwUrl(), "fw-url");
    EXPECT_EQ(upgrade.getFwHash(), "fw-hash");
    EXPECT_EQ(upgrade.getUpgUrl(), "upg-url");
    EXPECT_EQ(upgrade.getUpgHash(), "upg-hash");

    const GLOBAL::CommandGPISim gpi(20, LATE);
    EXPECT_EQ(gpi.getEventCode(), 20);
    EXPECT_EQ(gpi.getTimestamp(), LATE);

    const GLOBAL::CommandSetupGPO gpo(3, true);
    EXPECT_EQ(gpo.getPort(), 3);
    EXPECT_TRUE(gpo.getState());

    EXPECT_EQ(GLOBAL::CommandRofStopGPI(LATE).getTime(), LATE);
    EXPECT_EQ(GLOBAL::CommandRShellUpgradeImage("/x").getPath(), "/x");
}

}  // namespace

// Components below a receiver address it by role; each role must name exactly the class
// that receives, or directed messages would silently reach nobody.
TEST(ReceiverRoles, NameTheReceivingClasses) {
    // Pairs a role with the hash taken from the class that is to receive its messages.
    struct Row {
        INTERFACES::Receiver role;
        std::size_t classHash;
    };
    // ReaderManager stands for RORA_Dispatcher, for example. The hub and the cloud output come
    // from the same subsystem but are separate receivers, so they need different classes. A new
    // role has to be added here by hand to be checked.
    const Row rows[] = {
        {INTERFACES::Receiver::ReaderManager, INTERFACES::typeHash<RORA_Subsystem::RORA_Dispatcher>()},
        {INTERFACES::Receiver::LLRPManager, INTERFACES::typeHash<LLRPM_Subsystem::LLRPM_Dispatcher>()},
        {INTERFACES::Receiver::DataProcessing, INTERFACES::typeHash<DM_Subsystem::DM_Dispatcher>()},
        {INTERFACES::Receiver::ReaderShell, INTERFACES::typeHash<RLLM_Subsystem::RLLM_Dispatcher>()},
        {INTERFACES::Receiver::OutputHub, INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>()},
        {INTERFACES::Receiver::CloudOutput, INTERFACES::typeHash<CIM_Subsystem::MQTTOutput>()},
    };
    for (const Row& row : rows) {
        // Shows the role as its number, which tells the failing row among the six.
        SCOPED_TRACE(static_cast<int>(row.role));
        // The left side knows only the role, the right side is computed from the class itself; if
        // a receiver is replaced by another class and the mapping is not, the two differ here.
        EXPECT_EQ(INTERFACES::receiverHash(row.role), row.classHash);
    }
}
