// The connection state machine, cell by cell: each operation in each of the seven states,
// against an output that records what it is asked to do and in which state.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/cloud/MQTTRecordingOutput.h"

namespace {

using Calls = std::vector<std::string>;

// A verdict on a pending request, as the output hands it to the state.
CIM_Subsystem::CloudAnswer verdict(bool success, const std::string& error) {
    // The message id is the same for all verdicts and does not show in the recorded entries, so
    // tests tell verdicts apart by success and error alone.
    CIM_Subsystem::CloudAnswer answer;
    answer.request.messageId = "pending";
    answer.success = success;
    answer.error = error;
    return answer;
}

// What one operation must lead to in one state. The calls are compared as a whole, so their order
// and number count, and the state in brackets shows whether a call came before or after a switch.
struct Outcome {
    Calls calls;
    std::string endState;  // empty: unchanged
};

// One operation with its expected outcomes by state name. The call takes the state interface, so
// the same lambda runs on all the states, and the operation text serves only as a label in failure
// messages.
struct Row {
    std::string operation;
    std::function<void(INTERFACES::AMQTTState&)> call;
    std::map<std::string, Outcome> cells;  // a state missing here: nothing happens
};

// The table test runs its rows against exactly these names. They must match what enter accepts and
// what stateName returns, and a state left out here is not tested, even if a row has a cell for
// it.
const std::vector<std::string> kStates{"init",  "tryConnect",       "connected", "provision",
                                       "ready", "command received", "leaving"};

// Every state posts the same for these.
std::map<std::string, Outcome> everyState(const std::string& call) {
    std::map<std::string, Outcome> cells;
    // For "post 21" the cell of init becomes "post 21[init]" with an empty end state, so the
    // operation must not switch.
    for (const auto& state : kStates) cells[state] = {{call + "[" + state + "]"}, ""};
    return cells;
}

// The brackets fix the order of steps within an operation. In ready, deleteDevice records
// "deprovision[ready]" and then "post 24[leaving]": the device is deprovisioned first, then the
// state switches, and the message is posted from the new state. The two answer rows call the same
// operation with different verdicts.
std::vector<Row> table() {
    return {
        // Leaving: switched on again, judged once the close posted before it is done.
        {"connect",
         [](auto& s) { s.connect(); },
         {{"init", {{"connect[tryConnect]"}, "tryConnect"}}, {"leaving", {{"post 21[leaving]"}, ""}}}},
        {"onDisconnected",
         [](auto& s) { s.onDisconnected(); },
         {{"init", {{"post 23[init]"}, ""}},
          {"tryConnect", {{"post 23[init]"}, "init"}},
          {"connected", {{"post 23[init]"}, "init"}},
          {"provision", {{"post 23[init]"}, "init"}},
          {"ready", {{"post 23[ready]"}, ""}},
          {"command received", {{"post 23[init]"}, "init"}}}},  // leaving: the posted Disconnect closes it
        {"onConnected", [](auto& s) { s.onConnected(); }, {{"tryConnect", {{"post 22[connected]"}, "connected"}}}},
        {"provision accepted",
         [](auto& s) { s.provision("token-1"); },
         {{"init", {{"provision token-1[init]", "connect[tryConnect]"}, "tryConnect"}}}},
        {"onProvisioned",
         [](auto& s) { s.onProvisioned(); },
         {{"connected",
           {{"subscribeStart[provision]", "reportStatus Provisioned[provision]", "clearProvisioningToken[provision]"},
            "provision"}},
          {"provision",
           {{"subscribeStart[provision]", "reportStatus Provisioned[provision]", "clearProvisioningToken[provision]"},
            ""}}}},
        {"onSettingsChanged", [](auto& s) { s.onSettingsChanged(); }, everyState("post 21")},
        {"onStart",
         [](auto& s) { s.onStart(); },
         {{"connected",
           {{"subscribeAll[ready]", "startLThread[ready]", "reportStatus Connected[ready]",
             "finishCertificateRenewal 1[ready]", "publishCapConfig[ready]"},
            "ready"}},
          {"provision",
           {{"unsubscribe tavelin//command/start[ready]", "subscribeAll[ready]", "startLThread[ready]",
             "reportStatus Connected[ready]", "publishCapConfig[ready]"},
            "ready"}}}},
        {"disable",
         [](auto& s) { s.disable(); },
         {{"tryConnect", {{}, "init"}},
          {"connected", {{"post 24[leaving]"}, "leaving"}},
          {"provision", {{"post 24[leaving]"}, "leaving"}},
          {"ready", {{"post 24[leaving]"}, "leaving"}},
          // Waits for the verdict (MQTTStateMachine.ADisableInCommandReceivedLeavesAfterTheVerdict).
          {"command received", {{}, ""}}}},
        {"publish",
         [](auto& s) { s.publish("t", "p"); },
         {{"ready", {{"publish t p[ready]"}, ""}}, {"leaving", {{"dropPublication t[leaving]"}, ""}}}},
        {"publishEvent",
         [](auto& s) { s.publishEvent("t", "ACTIVE"); },
         {{"ready", {{"publishEvent t ACTIVE[ready]"}, ""}}, {"leaving", {{"dropPublication t[leaving]"}, ""}}}},
        {"publishEmptyEvent",
         [](auto& s) { s.publishEmptyEvent("t"); },
         {{"ready", {{"publishEvent t [ready]"}, ""}}, {"leaving", {{"dropPublication t[leaving]"}, ""}}}},
        {"publishGoodbye",
         [](auto& s) { s.publishGoodbye(); },
         {{"leaving", {{"publishEvent nimbara/events/disconnect/ [leaving]"}, ""}}}},
        {"publishConfiguration",
         [](auto& s) { s.publishConfiguration(); },
         {{"ready", {{"publishConfiguration[ready]"}, ""}}}},
        {"publishCapabilities",
         [](auto& s) { s.publishCapabilities(); },
         {{"ready", {{"publishCapabilities[ready]"}, ""}},
          {"command received", {{"publishCapabilities[command received]"}, ""}}}},
        {"publishLiveRead",
         [](auto& s) { s.publishLiveRead(); },
         {{"ready", {{"publishLiveRead[ready]"}, ""}}, {"leaving", {{"dropLiveRead[leaving]"}, ""}}}},
        {"publishLog",
         [](auto& s) { s.publishLog("t", "p"); },
         {{"ready", {{"publish t p[ready]"}, ""}}, {"leaving", {{"dropPublication t[leaving]"}, ""}}}},
        {"publishAck",
         [](auto& s) { s.publishAck("t", true, nullptr, "e"); },
         {{"ready", {{"publishAck t 1 e[ready]"}, ""}},
          {"command received", {{"publishAck t 1 e[command received]"}, ""}},
          {"leaving", {{"dropPublication t[leaving]"}, ""}}}},
        {"onConfigurationReceived",
         [](auto& s) { s.onConfigurationReceived(); },
         {{"ready", {{}, "command received"}}}},
        // A verdict is answered where the link serves, and kept where it is down or closing.
        {"answer refused",
         [](auto& s) { s.answer(verdict(false, "bad value")); },
         {{"init", {{"holdAnswer 0 bad value[init]"}, ""}},
          {"tryConnect", {{"holdAnswer 0 bad value[tryConnect]"}, ""}},
          {"connected", {{"holdAnswer 0 bad value[connected]"}, ""}},
          {"provision", {{"holdAnswer 0 bad value[provision]"}, ""}},
          {"ready", {{"publishAnswer 0 bad value[ready]"}, ""}},
          {"command received", {{"publishAnswer 0 bad value[command received]"}, "ready"}},
          {"leaving", {{"holdAnswer 0 bad value[leaving]"}, ""}}}},
        {"answer applied",
         [](auto& s) { s.answer(verdict(true, "")); },
         {{"init", {{"holdAnswer 1 [init]"}, ""}},
          {"tryConnect", {{"holdAnswer 1 [tryConnect]"}, ""}},
          {"connected", {{"holdAnswer 1 [connected]"}, ""}},
          {"provision", {{"holdAnswer 1 [provision]"}, ""}},
          {"ready", {{"publishAnswer 1 [ready]"}, ""}},
          {"command received", {{"publishAnswer 1 [command received]"}, "ready"}},
          {"leaving", {{"holdAnswer 1 [leaving]"}, ""}}}},
        {"deleteDevice",
         [](auto& s) { s.deleteDevice(); },
         {{"init", {{"deprovision[init]"}, ""}},
          {"tryConnect", {{"publishDeleteDeviceEvent[tryConnect]", "deprovision[tryConnect]", "post 24[tryConnect]"}, ""}},
          {"connected", {{"deprovision[connected]", "post 24[leaving]"}, "leaving"}},
          {"provision", {{"deprovision[provision]", "post 24[leaving]"}, "leaving"}},
          {"ready", {{"publishDeleteDeviceEvent[ready]", "deprovision[ready]", "post 24[leaving]"}, "leaving"}},
          // Leaves once the request being applied has its verdict.
          {"command received", {{"publishDeleteDeviceEvent[command received]", "deprovision[command received]"}, ""}},
          {"leaving", {{"publishDeleteDeviceEvent[leaving]", "deprovision[leaving]"}, ""}}}},
    };
}

TEST(MQTTStateMachine, EveryOperationInEveryStateDoesWhatItsCellSays) {
    // One output goes through all the cells, so whatever an operation leaves behind meets the
    // later ones. The disable row leaves a disable waiting in command received, and the later
    // answer rows expect ready there, which holds only if the switches in between have forgotten
    // it.
    RecordingOutput output;
    for (const auto& row : table()) {
        for (const auto& state : kStates) {
            SCOPED_TRACE(row.operation + " in " + state);
            output.enter(state);
            // Stops the test if the switch did not happen, since the outcomes that follow would be
            // judged in the wrong state.
            ASSERT_EQ(output.stateName(), state);
            // Drops what entering the state may have recorded, so that only the operation's own
            // calls are compared.
            output.clear();
            row.call(*output.getState());
            const auto cell = row.cells.find(state);
            // A missing cell is still run and checked: the default Outcome demands no calls and no
            // switch. So onConnected in ready must record nothing and stay in ready.
            const Outcome expected = cell == row.cells.end() ? Outcome{} : cell->second;
            EXPECT_EQ(output.calls(), expected.calls);
            // An empty end state stands for the state entered. For onDisconnected, ready expects
            // "ready" again, while connected names "init".
            EXPECT_EQ(output.stateName(), expected.endState.empty() ? state : expected.endState);
        }
    }
}

// A disable in CommandReceived waits for the verdict of the request being applied: its
// acknowledgement goes out first, then the device leaves. A switch in between (a lost link)
// forgets the disable, whose connection is gone.
TEST(MQTTStateMachine, ADisableInCommandReceivedLeavesAfterTheVerdict) {
    struct Case {
        const char* name;
        // Takes the output, not a state, so the current state is looked up when the verdict is
        // given, after the disable.
        std::function<void(RecordingOutput&)> verdict;
        Calls calls;
    };
    const std::vector<Case> cases{
        {"applied",
         [](RecordingOutput& o) { o.getState()->answer(verdict(true, "")); },
         {"publishAnswer 1 [command received]", "post 24[leaving]"}},
        {"refused",
         [](RecordingOutput& o) { o.getState()->answer(verdict(false, "bad value")); },
         {"publishAnswer 0 bad value[command received]", "post 24[leaving]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new output for each case, so neither a waiting disable nor the final leaving state
        // carries over.
        RecordingOutput output;
        output.enter("command received");
        output.getState()->disable();
        // A deletion on top of the waiting disable must not switch either. Both then wait for the
        // same verdict, and the expected calls hold a single "post 24", so the device leaves once.
        output.getState()->deleteDevice();
        EXPECT_EQ(output.stateName(), "command received");
        // Removes the entries of deleteDevice, which are recorded at once and not held back until
        // the verdict.
        output.clear();
        c.verdict(output);
        // The answer bears [command received] and the post bears [leaving], which proves that the
        // acknowledgement goes out before the switch.
        EXPECT_EQ(output.calls(), c.calls);
        EXPECT_EQ(output.stateName(), "leaving");
    }

    RecordingOutput output;
    output.enter("command received");
    output.getState()->disable();
    // The lost link switches to init, as in the table, and with that the disable made just before
    // is dropped.
    output.getState()->onDisconnected();
    output.enter("command received");
    output.clear();
    // The state is entered afresh, so this verdict must end in ready with the answer as its one
    // call. A disable that had survived would add "post 24[leaving]" and end in leaving.
    output.getState()->answer(verdict(true, ""));
    EXPECT_EQ(output.calls(), Calls{"publishAnswer 1 [command received]"});
    EXPECT_EQ(output.stateName(), "ready");
}

// What a thread does with the state it read, after another thread has switched to Leaving
// meanwhile: Leaving stands, and no connection is started or request taken on it.
TEST(MQTTStateMachine, AStateReadBeforeTheSwitchToLeavingCannotSwitchBackToPublishing) {
    struct Case {
        const char* state;
        const char* operation;
        std::function<void(INTERFACES::AMQTTState&)> call;
        // The answers are published although the output is already leaving, because the operation
        // runs on the old state object and the bracket shows the current state. Called on the
        // leaving state itself, the same verdict would be recorded as "holdAnswer".
        Calls calls;
    };
    // Made on a state that is still current, the first three operations switch: onStart in
    // connected records five calls and ends in ready. Here the same call must record nothing.
    const std::vector<Case> cases{
        {"connected", "onStart", [](auto& s) { s.onStart(); }, {}},
        {"provision", "onStart", [](auto& s) { s.onStart(); }, {}},
        {"ready", "onConfigurationReceived", [](auto& s) { s.onConfigurationReceived(); }, {}},
        {"command received", "answer applied", [](auto& s) { s.answer(verdict(true, "")); },
         {"publishAnswer 1 [leaving]"}},
        {"command received", "answer refused", [](auto& s) { s.answer(verdict(false, "e")); },
         {"publishAnswer 0 e[leaving]"}},
        {"command received", "disable", [](auto& s) { s.disable(); }, {}},
    };
    RecordingOutput output;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " of " + c.state);
        output.enter(c.state);
        // Keeps hold of the old state across the switch. This plays the part of the second thread
        // in a fixed order, so the test needs no real threads and gives the same result on each
        // run.
        const auto read = output.getState();
        output.setStateLeaving();
        output.clear();
        // Goes to the state read earlier; a new getState here would return the leaving state and
        // test something else.
        c.call(*read);
        EXPECT_EQ(output.calls(), c.calls);
        EXPECT_EQ(output.stateName(), "leaving");
    }
}

// The counterpart of the "provision accepted" row: with a refusal there is no
// "connect[tryConnect]" entry, and the state does not change. It needs no enter, because a new
// output starts in init.
TEST(MQTTStateMachine, RefusedProvisioningReportsNotProvisionedAndStaysInit) {
    RecordingOutput output;
    output.provisionAnswer = false;
    output.getState()->provision("token-2");
    // The extra parentheses keep the comma between the two entries from splitting the macro's
    // arguments.
    EXPECT_EQ(output.calls(), (Calls{"provision token-2[init]", "reportStatus Not provisioned[init]"}));
    EXPECT_EQ(output.stateName(), "init");
}

// The table test enters its states explicitly and would not notice another starting state, so it
// is checked here, together with the fact that nothing is recorded before the first operation.
TEST(MQTTStateMachine, TheOutputStartsInInit) {
    RecordingOutput output;
    EXPECT_EQ(output.stateName(), "init");
    EXPECT_TRUE(output.calls().empty());
}

}  // namespace
