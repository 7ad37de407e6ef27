// The keyboard wedge against the fake keyboard tool, installed in a temporary folder: the
// tool is a real program started by the wedge and fed through a pipe.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Process.h"
#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "outputs/KWedgeOutput.h"
#include "outputs/KWedgeTranslation.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/FakeKeyboard.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempFolder.h"

namespace {

using CIM_Subsystem::KWedgeOutput;
using CIM_Subsystem::KWedgeTranslation;
using outputs_test::eventually;
using outputs_test::TestContext;

// ---- the layouts ---------------------------------------------------------------------

const std::string kAllKeys = " !\"%'()+,-./0123456789:;=?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

TEST(KWedgeTranslation, EachLayoutMapsEveryKeyAsItsTableSays) {
    const struct {
        int layout;
        std::string expected;
    } cases[] = {
        {1, " }@^-*(!,/.&0123456789><)_ABCDEFGHIJKLMNOPQRSTUVWXZY?abcdefghijklmnopqrstuvwxzy"},
        {2, " /3\"45-+m6<>)!@#$%^&*(.,=MQBCDEFGHIJKL:NOPARSTUVZXYW8qbcdefghijkl;noparstuvzxyw"},
        {3, " \":_|}]1,/.{)!@#$%^&*(>`-<ABCDEFGHIJKLMNOPQRSTUVWXZY?abcdefghijklmnopqrstuvwxzy"},
    };
    const KWedgeTranslation translation;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        EXPECT_EQ(translation.translate(kAllKeys, c.layout), c.expected);
    }
}

TEST(KWedgeTranslation, OtherCharactersBecomeTheUnderscoreKeyAndOtherLayoutsChangeNothing) {
    const KWedgeTranslation translation;
    const std::string outside = "#*\t\x80\xff";
    EXPECT_EQ(translation.translate(outside, 1), "?????");
    EXPECT_EQ(translation.translate(outside, 2), "88888");
    EXPECT_EQ(translation.translate(outside, 3), "?????");
    EXPECT_EQ(translation.translate("Yz", 1), "Zy");
    EXPECT_EQ(translation.translate("Yz", 3), "Zy");
    EXPECT_EQ(translation.translate("123az", 2), "!@#qw");
    for (int layout : {0, 4, -1, 1000}) {
        SCOPED_TRACE(layout);
        EXPECT_EQ(translation.translate(kAllKeys + outside, layout), kAllKeys + outside);
    }
    EXPECT_EQ(translation.translate("", 2), "");
}

// ---- the wedge and its tool ----------------------------------------------------------

std::shared_ptr<GLOBAL::ResponseEPC> tagLine(const std::string& text) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText(text);
    return read;
}

std::shared_ptr<TestContext> wedgeContext(int layout, int delay = 0) {
    auto c = std::make_shared<TestContext>();
    c->getDataOutputSettings()->setEnableKeyboardWedge(true);
    c->getDataOutputSettings()->setKeyboardWedgeLayout(layout);
    c->getDataOutputSettings()->setDelayBetweenTagCodes(delay);
    return c;
}

struct WedgeFixture : ::testing::Test {
    test_support::TempFolder folder{"tavelin-kwedge"};
    test_support::FakeKeyboard keyboard{folder.file("hidkey")};

    void SetUp() override { ASSERT_TRUE(keyboard.installed()) << keyboard.error(); }

    std::unique_ptr<KWedgeOutput> wedge(std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        return std::make_unique<KWedgeOutput>(keyboard.path, std::make_shared<GLOBAL::PosixProcessRunner>(), pause);
    }
    bool typed(std::size_t lineCount, int timeoutMs = 5000) {
        return eventually([&] { return keyboard.lines().size() >= lineCount; }, timeoutMs);
    }
};

TEST_F(WedgeFixture, TheToolIsStartedWithItsOptionsAndTheDelayBetweenTagCodes) {
    const struct {
        const char* name;
        std::shared_ptr<TestContext> context;
        const char* lastOption;
    } cases[] = {
        {"no context", nullptr, "KeyDelay=10,11"},
        {"delay 0", wedgeContext(0, 0), "KeyDelay=10,11"},
        {"delay 50", wedgeContext(0, 50), "KeyDelay=10,150"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = keyboard.starts().size();
        auto output = wedge();
        if (c.context) output->update(c.context);
        output->start();
        ASSERT_TRUE(output->isStarted());
        ASSERT_TRUE(eventually([&] { return keyboard.starts().size() == before + 1; }));
        const std::vector<std::string> expected{"SysLog=Debug", "ReportInterval=1", c.lastOption};
        EXPECT_EQ(keyboard.starts().back().arguments, expected);
        EXPECT_EQ(output->commandLine().front(), keyboard.path);
    }
}

TEST_F(WedgeFixture, EachTagLineReachesTheToolTranslatedWithExactlyOneLineFeed) {
    auto output = wedge();
    output->update(wedgeContext(2));
    output->start();
    output->update(tagLine("az12\r\n"));
    output->update(tagLine("a\rz\n1\n"));
    output->update(tagLine("a#*\n\r"));
    ASSERT_TRUE(typed(3));
    EXPECT_EQ(keyboard.typed(), "qw!@\nqw!\nq88\n");

    // A new layout counts from the next record, without a restart; other kinds are not typed.
    output->update(wedgeContext(1));
    output->update(std::make_shared<GLOBAL::ResponseStatus>("status\n"));
    output->update(tagLine("Yz\r\n"));
    // The layout is read when a line is typed.
    ASSERT_TRUE(typed(4));
    output->update(wedgeContext(0));
    output->update(tagLine("Yz#\r\n"));
    ASSERT_TRUE(typed(5));
    EXPECT_EQ(keyboard.lines(), (std::vector<std::string>{"qw!@", "qw!", "q88", "Zy", "Yz#"}));
    EXPECT_EQ(keyboard.starts().size(), 1u);
}

// Reads are lost beyond the limit: said at the default level when it starts, and counted
// once a record is queued again.
TEST_F(WedgeFixture, TagRecordsBeyondTheAdmissionLimitAreDroppedAndCounted) {
    LogRecorder log;
    auto output = wedge();
    for (unsigned i = 0; i < KWedgeOutput::kTagAdmissionLimit - 1; ++i) output->update(tagLine("t"));
    EXPECT_EQ(output->getQueuedCount(), 1999u);
    output->update(tagLine("the 2000th"));
    EXPECT_EQ(output->getQueuedCount(), 2000u);
    log.settle();
    EXPECT_EQ(log.count("KW QUEUE"), 0);
    output->update(tagLine("dropped"));
    output->update(tagLine("dropped too"));
    EXPECT_EQ(output->getQueuedCount(), 2000u);
    EXPECT_TRUE(log.waitFor("KW QUEUE: skipping EPCs", GLOBAL::ERROR));
    EXPECT_EQ(log.countExact("KW QUEUE: skipping EPCs", GLOBAL::ERROR), 1);

    // Started, the wedge types every record it admitted, oldest first; the next record
    // queued ends the episode and counts what it dropped.
    output->start();
    ASSERT_TRUE(typed(2000, 20000));
    const auto lines = keyboard.lines();
    EXPECT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines.back(), "the 2000th");
    output->update(tagLine("queued again"));
    EXPECT_TRUE(log.waitFor("KW QUEUE: 2 EPCs skipped", GLOBAL::ERROR));
}

// The pause the tool needs after its start runs on the send thread: start returns at once
// (a pause of an hour would otherwise hold this test), records wait in the queue, and a
// stop during the pause ends it.
TEST_F(WedgeFixture, TheStartUpPauseHoldsOnlyTheSendThreadAndAStopEndsIt) {
    auto output = wedge(std::chrono::hours(1));
    output->update(wedgeContext(0));
    output->start();
    ASSERT_TRUE(output->isStarted());
    output->update(tagLine("waits"));
    ASSERT_TRUE(eventually([&] { return keyboard.starts().size() == 1u; }));
    output->stop();
    EXPECT_FALSE(output->isStarted());
    // The tool has ended (stop waits for it) without a line; the record is still queued.
    EXPECT_EQ(keyboard.ends().size(), 1u);
    EXPECT_TRUE(keyboard.lines().empty());
    EXPECT_GE(output->getQueuedCount(), 1u);
}

TEST_F(WedgeFixture, StopEndsTheToolAndAStartAgainTypesWhatWasQueuedMeanwhileOldestFirst) {
    auto output = wedge();
    output->update(wedgeContext(0, 50));
    output->start();
    output->update(tagLine("first"));
    ASSERT_TRUE(typed(1));
    output->stop();
    EXPECT_FALSE(output->isStarted());
    ASSERT_EQ(keyboard.ends().size(), 1u);
    EXPECT_EQ(keyboard.ends()[0], keyboard.starts()[0].pid);

    output->update(tagLine("second"));
    output->update(tagLine("third"));
    output->update(wedgeContext(0, 7));  // a new delay counts from the next start
    output->start();
    ASSERT_TRUE(typed(3));
    EXPECT_EQ(keyboard.lines(), (std::vector<std::string>{"first", "second", "third"}));
    const auto starts = keyboard.starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[0].pid, starts[1].pid);
    EXPECT_EQ(starts[0].arguments.back(), "KeyDelay=10,150");
    EXPECT_EQ(starts[1].arguments.back(), "KeyDelay=10,17");
    // The destructor stops a started wedge and lets the tool go.
    output.reset();
    EXPECT_EQ(keyboard.ends().size(), 2u);
}

// A missing tool is told once at warning, not at every context that tries again, and once
// more after a start has worked in between.
TEST_F(WedgeFixture, AToolThatCannotBeStartedLeavesTheWedgeIdleUntilTheNextStart) {
    LogRecorder log;
    const std::string missing = folder.file("missing");
    KWedgeOutput output(missing, std::make_shared<GLOBAL::PosixProcessRunner>(), std::chrono::milliseconds(0));
    output.update(wedgeContext(0));
    output.update(tagLine("kept"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        output.start();
        EXPECT_FALSE(output.isStarted());
        output.stop();  // harmless while idle
    }
    EXPECT_EQ(output.getQueuedCount(), 1u);
    log.settle();
    const std::string warning = "KW: keyboard tool " + missing + " cannot be started, keyboard wedge idle";
    EXPECT_EQ(log.countExact(warning, GLOBAL::WARNING), 1);
    EXPECT_EQ(log.count("KW"), 1) << "one line in all";

    // Installed meanwhile: the next start types what waited, and a later loss is told again.
    test_support::FakeKeyboard late(missing);
    ASSERT_TRUE(late.installed()) << late.error();
    output.start();
    ASSERT_TRUE(output.isStarted());
    ASSERT_TRUE(eventually([&] { return late.lines() == std::vector<std::string>{"kept"}; }));
    output.stop();
    std::filesystem::remove(missing);
    output.start();
    output.start();
    EXPECT_FALSE(output.isStarted());
    log.settle();
    EXPECT_EQ(log.countExact(warning, GLOBAL::WARNING), 2);
}

// A tool that hangs (reads nothing, ignores SIGTERM) cannot hold the hub that stops the
// wedge: the write it never takes gives up, the tool is asked to end and then killed (by the
// send thread, which starts another, or by the stop), and the stop returns with every tool
// gone.
TEST_F(WedgeFixture, AStopEndsAHungToolWithinItsLimits) {
    keyboard.hang();
    LogRecorder log;
    const KWedgeOutput::StopLimits limits{std::chrono::milliseconds(200), std::chrono::milliseconds(200)};
    auto output = std::make_unique<KWedgeOutput>(keyboard.path, std::make_shared<GLOBAL::PosixProcessRunner>(),
                                                 std::chrono::milliseconds(0), limits);
    output->update(wedgeContext(0));
    output->start();
    ASSERT_TRUE(output->isStarted());
    ASSERT_TRUE(eventually([&] { return keyboard.starts().size() == 1u; }));
    const pid_t pid = keyboard.starts()[0].pid;
    // A line longer than a pipe holds: its write cannot end while the tool reads nothing.
    output->update(tagLine(std::string(1024 * 1024, 'a')));
    ASSERT_TRUE(eventually([&] { return output->getQueuedCount() == 0u; }));

    std::atomic<bool> stopped{false};
    const auto begin = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        output->stop();
        stopped.store(true);
    });
    // The limits add up to 600 ms; far more means the stop waited on the tool.
    const bool inTime = eventually([&] { return stopped.load(); }, 10000);
    if (!inTime) ::kill(pid, SIGKILL);  // frees the stop, so the test can end
    stopper.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    ASSERT_TRUE(inTime) << "the stop waited on the hung tool";
    std::cout << "stop with a hung tool took " << took.count() << " ms\n";
    EXPECT_FALSE(output->isStarted());
    // Ended and reaped: there is no such process any more, of the first tool nor of any
    // started after it.
    for (const auto& start : keyboard.starts()) {
        errno = 0;
        EXPECT_EQ(::kill(start.pid, 0), -1) << start.pid;
        EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_GE(log.count("KW: the keyboard tool stopped taking lines and was ended", GLOBAL::ERROR) +
                  log.count("KW: keyboard tool did not end when its input closed, ended", GLOBAL::WARNING),
              1);
    (void)pid;
}

// A tool that ends by itself (as one whose USB host is gone) is noticed at the next line,
// said at the default level and started again, and no line is lost: the line it did not
// take is typed by the next tool, then the rest, in order. A write to a pipe nobody reads
// raises no SIGPIPE, and the wedge still stops cleanly.
TEST_F(WedgeFixture, AToolThatEndsIsStartedAgainAndNoLineIsLost) {
    LogRecorder log;
    keyboard.exitAfter(3);
    auto output = wedge();
    output->update(wedgeContext(0));
    output->start();
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) {
        lines.push_back("line " + std::to_string(i));
        output->update(tagLine(lines.back()));
    }
    ASSERT_TRUE(typed(lines.size(), 20000)) << keyboard.lines().size() << " lines typed";
    EXPECT_EQ(keyboard.lines(), lines);
    EXPECT_GE(keyboard.starts().size(), 4u);
    EXPECT_TRUE(log.waitFor("KW: the keyboard tool ended (exit status 0); it is started again", GLOBAL::ERROR));
    output->stop();
}

// ---- stop never writes to a closed tool ----------------------------------------------

// A tool handle that records whether anything touched it in the wrong order: a write after
// its input was closed, or a close while a write was under way.
class CheckedTool : public GLOBAL::IChildProcess {
public:
    explicit CheckedTool(std::atomic<int>& faults, std::atomic<int>& written) : faults(faults), written(written) {}
    bool write(const std::string&) override {
        if (closed.load()) ++faults;
        writing.store(true);
        std::this_thread::yield();
        writing.store(false);
        ++written;
        return true;
    }
    void closeInput() override {
        if (writing.load()) ++faults;
        closed.store(true);
    }
    int wait() override {
        closeInput();
        return 0;
    }

private:
    std::atomic<int>& faults;
    std::atomic<int>& written;
    std::atomic<bool> closed{false};
    std::atomic<bool> writing{false};
};

class CheckedRunner : public GLOBAL::IProcessRunner {
public:
    GLOBAL::ProcessResult run(const std::vector<std::string>&, const std::string&, bool) override { return {}; }
    std::unique_ptr<GLOBAL::IChildProcess> start(const std::vector<std::string>&) override {
        return std::make_unique<CheckedTool>(faults, written);
    }
    std::atomic<int> faults{0};
    std::atomic<int> written{0};
};

// Records keep arriving while the wedge is stopped and started again and again: no line is
// ever written to a tool whose input has been closed.
TEST(KWedgeStop, EndsTheSendThreadBeforeItClosesTheTool) {
    const auto runner = std::make_shared<CheckedRunner>();
    KWedgeOutput output("/opt/ys/usb/hidkey", runner, std::chrono::milliseconds(0));
    output.update(wedgeContext(1));
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        while (producing.load()) {
            output.update(tagLine("abc\r\n"));
            if (output.getQueuedCount() > 100) std::this_thread::yield();
        }
    });
    for (int cycle = 0; cycle < 50; ++cycle) {
        output.start();
        const int before = runner->written.load();
        ASSERT_TRUE(eventually([&] { return runner->written.load() > before; }));
        output.stop();
    }
    producing.store(false);
    producer.join();
    EXPECT_EQ(runner->faults.load(), 0);
}

// The same against the real tool: a stop in the middle of the typing leaves every line the
// tool got whole.
TEST_F(WedgeFixture, AStopWhileTypingLeavesOnlyWholeLines) {
    auto output = wedge();
    output->update(wedgeContext(0));
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        while (producing.load()) {
            output->update(tagLine("0123456789abcdef0123456789abcdef\r\n"));
            if (output->getQueuedCount() > 100) std::this_thread::yield();
        }
    });
    for (int cycle = 0; cycle < 5; ++cycle) {
        const auto before = keyboard.lines().size();
        output->start();
        ASSERT_TRUE(typed(before + 1));
        output->stop();
    }
    producing.store(false);
    producer.join();
    EXPECT_EQ(keyboard.ends().size(), 5u);
    for (const auto& line : keyboard.lines()) {
        ASSERT_EQ(line, "0123456789abcdef0123456789abcdef");
    }
}

}  // namespace
