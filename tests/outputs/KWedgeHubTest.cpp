// The output hub starting and stopping its keyboard wedge, with the fake keyboard tool at
// the reader's keyboard-tool path (under the build's root prefix). The path is shared with
// the program's end-to-end tests, so these tests run alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "core/ResponseEPC.h"
#include "outputs/CIM_Dispatcher.h"
#include "outputs/KWedgeOutput.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/FakeKeyboard.h"

namespace {

using outputs_test::eventually;
using outputs_test::TestContext;

class Hub : public CIM_Subsystem::CIM_Dispatcher {
public:
    // The command thread may be in a virtual call: it ends before this part goes.
    ~Hub() override { stopCommandThread(); }
    bool observes(INTERFACES::IObserver* observer) const {
        const auto list = getObservers();
        return std::find(list.begin(), list.end(), observer) != list.end();
    }
};

std::shared_ptr<TestContext> context(int mode, bool wedge, int delay = 0) {
    auto c = std::make_shared<TestContext>(mode);
    c->getSystemSettings()->setEnabledRawTcpSocket(false);
    c->getSystemSettings()->setTcpPort(0);
    c->getSystemSettings()->setEnabledSerialPort(false);
    c->getDataOutputSettings()->setEnableKeyboardWedge(wedge);
    c->getDataOutputSettings()->setDelayBetweenTagCodes(delay);
    return c;
}

std::shared_ptr<GLOBAL::ResponseEPC> tagLine() {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText("tag\r\n");
    return read;
}

struct KWedgeHubFixture : ::testing::Test {
    test_support::FakeKeyboard keyboard{GLOBAL::HIDKEY_PATH};
    void SetUp() override { ASSERT_TRUE(keyboard.installed()) << keyboard.error(); }
};

TEST_F(KWedgeHubFixture, AContextStartsTheWedgeOnlyInAModeOtherThanDisabledWithTheWedgeEnabled) {
    const struct {
        const char* name;
        int mode;
        bool enabled;
        bool started, attached;
    } cases[] = {
        {"enabled", 1, true, true, true},
        {"disabled", 1, false, false, false},
        // Mode 0 keeps it stopped, yet it is attached by its own switch.
        {"enabled in mode 0", 0, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = keyboard.starts().size();
        {
            Hub hub;
            auto* wedge = hub.getKWedgeOutput();
            hub.update(context(c.mode, c.enabled));
            EXPECT_EQ(wedge->isStarted(), c.started);
            EXPECT_EQ(hub.observes(wedge), c.attached);
            EXPECT_TRUE(eventually([&] { return keyboard.starts().size() == before + (c.started ? 1 : 0); }));
            // Tag reads reach it only while attached; it never observes the hub.
            hub.update(tagLine());
            EXPECT_EQ(wedge->getQueuedCount(), c.attached ? 1u : 0u);
            EXPECT_TRUE(wedge->getObservers().empty());
        }
        // The hub's end stops the wedge and lets the tool go.
        EXPECT_EQ(keyboard.ends().size(), keyboard.starts().size());
    }
}

TEST_F(KWedgeHubFixture, ContextsStartAndStopTheWedgeAsTheyComeAndGo) {
    Hub hub;
    auto* wedge = hub.getKWedgeOutput();
    const struct {
        const char* name;
        std::shared_ptr<TestContext> context;
        bool started;
        std::size_t starts, ends;  // of the tool so far
    } steps[] = {
        {"enabled", context(1, true), true, 1, 0},
        {"enabled again: no second tool", context(1, true), true, 1, 0},
        {"mode 0", context(0, true), false, 1, 1},
        {"enabled again", context(2, true), true, 2, 1},
        {"disabled", context(2, false), false, 2, 2},
        {"disabled again", context(2, false), false, 2, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        hub.update(step.context);
        EXPECT_EQ(wedge->isStarted(), step.started);
        EXPECT_TRUE(eventually([&] { return keyboard.starts().size() == step.starts; }));
        // A stop returns once the tool has ended.
        EXPECT_EQ(keyboard.ends().size(), step.ends);
    }
}

// The wedge starts its tool with the delay of the very context that starts it, the first
// one included (it has not been passed on to the outputs yet when the wedge starts).
TEST_F(KWedgeHubFixture, TheToolRunsWithTheDelayOfTheContextThatStartsIt) {
    Hub hub;
    hub.update(context(1, true, 50));
    ASSERT_TRUE(eventually([&] { return keyboard.starts().size() == 1u; }));
    EXPECT_EQ(keyboard.starts()[0].arguments,
              (std::vector<std::string>{"SysLog=Debug", "ReportInterval=1", "KeyDelay=10,150"}));

    hub.update(context(1, false));
    hub.update(context(1, true, 0));
    ASSERT_TRUE(eventually([&] { return keyboard.starts().size() == 2u; }));
    EXPECT_EQ(keyboard.starts()[1].arguments.back(), "KeyDelay=10,11");
}

TEST_F(KWedgeHubFixture, AnAcceptedSubmissionLeavesTheWedgeTypingWhileItIsApplied) {
    Hub hub;
    auto* wedge = hub.getKWedgeOutput();
    auto capabilities = GLOBAL::makeCapabilities();
    capabilities->setSimulatedDefaults();
    hub.update(capabilities);
    hub.update(context(1, true));
    ASSERT_TRUE(hub.observes(wedge));

    auto submitted = context(1, true);
    submitted->getSystemSettings()->setTcpPort(14150);  // one the settings check accepts
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    // Before, while or after the hub takes the submission: the tag read reaches the wedge.
    hub.update(tagLine());
    EXPECT_TRUE(hub.observes(wedge));
    EXPECT_TRUE(wedge->isStarted());
    EXPECT_EQ(wedge->getQueuedCount(), 1u);

    hub.update(context(1, true));
    EXPECT_TRUE(hub.observes(wedge));
    // The tool it had all along: started once, never ended.
    EXPECT_TRUE(eventually([&] { return keyboard.starts().size() == 1u; }));
    EXPECT_TRUE(keyboard.ends().empty());
}

}  // namespace
