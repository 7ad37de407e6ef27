// The program as shipped: no arguments, the reader's LLRP server on 127.0.0.1:5084 (played
// by the simulator), its web server on 8088, its files under the build's root prefix.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "llrp/LLRPProtocol.h"
#include "settings/OperationMode.h"
#include "sim/ReaderSimulator.h"
#include "tests/app/StoredConfiguration.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/SystemLogCatcher.h"
#include "tests/support/Waiting.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::bindLoopback;
using test_support::eventually;
using test_support::httpGet;
using test_support::portFree;

namespace {

// How often `text` occurs in `output`.
std::size_t occurrences(const std::string& output, const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++count;
    return count;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!portFree(kReaderPort) || !portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        e2e::useDefaultConfiguration();
    }

    // Stores the program's first configuration with `edits`, then starts it on that file
    // against the simulated reader and stops it once its load is done (its raw TCP server
    // opens then); what it wrote on standard error.
    std::string runOnStoredEdits(const std::vector<std::pair<std::string, std::string>>& edits) {
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        std::string error;
        const auto reader = test_support::startSimulator(setup, error);
        EXPECT_TRUE(reader) << error;
        if (!reader) return std::string();
        e2e::storeConfiguration(TAVELIN_PROGRAM, edits);
        e2e::Program program(TAVELIN_PROGRAM, "", true);
        EXPECT_TRUE(program.isStarted());
        EXPECT_TRUE(e2e::connectRaw(20000)) << program.output() << program.errors();
        EXPECT_TRUE(program.signal(SIGTERM));
        EXPECT_EQ(program.waitForExit(15000), 0) << program.output() << program.errors();
        return program.errors();
    }
};

TEST_F(ProgramTest, WithoutAReaderItEndsWithStatusOneAfterStartingTheWebServer) {
    e2e::Program program(TAVELIN_PROGRAM);
    ASSERT_TRUE(program.isStarted());
    EXPECT_EQ(program.waitForExit(10000), 1);
    EXPECT_NE(program.output().find("Server listening on: https://0.0.0.0:8088"), std::string::npos) << program.output();
    EXPECT_EQ(program.output().find("Mac: "), std::string::npos);
    EXPECT_FALSE(GLOBAL::fileExists(GLOBAL::CONFIG_FILE_PATH));
}

TEST_F(ProgramTest, TheWebServerAnswersWhileTheReaderKeepsSilent) {
    // Accepts the connection but never greets, as a reader that hangs.
    const int silentReader = bindLoopback(kReaderPort, true);
    ASSERT_GE(silentReader, 0);
    e2e::Program program(TAVELIN_PROGRAM);
    ASSERT_TRUE(program.isStarted());
    EXPECT_TRUE(eventually([] { return httpGet(kWebPort, "/").rfind("HTTP/1.0 ", 0) == 0; }, 4000));
    EXPECT_EQ(program.waitForExit(15000), 1);
    ::close(silentReader);
}

TEST_F(ProgramTest, StartsAgainstTheReaderSavesItsConfigurationAndConfiguresTheReader) {
    test_support::SimulatorSetup setup;
    setup.port = kReaderPort;
    std::string error;
    const auto reader = test_support::startSimulator(setup, error);
    ASSERT_TRUE(reader) << error;
    e2e::Program program(TAVELIN_PROGRAM);
    ASSERT_TRUE(program.isStarted());
    // The address of the fake reader shell installed under the root prefix.
    EXPECT_TRUE(program.printed("Mac: 0A:1B:2C:3D:4E:5F", test_support::kHangBoundMs)) << program.output();
    ASSERT_TRUE(eventually([] { return GLOBAL::fileExists(GLOBAL::CONFIG_SHADOW_FILE_PATH); }, test_support::kHangBoundMs));
    std::string main;
    std::string shadow;
    GLOBAL::readWholeFile(GLOBAL::CONFIG_FILE_PATH, main);
    GLOBAL::readWholeFile(GLOBAL::CONFIG_SHADOW_FILE_PATH, shadow);
    EXPECT_NE(main.find("<current_operation_mode>1</current_operation_mode>"), std::string::npos);
    EXPECT_EQ(main, shadow);
    // The reader received the Expert mode's ROSpec.
    EXPECT_TRUE(eventually([&] { return !reader->rospecStates().empty(); }, test_support::kHangBoundMs));
    EXPECT_EQ(program.waitForExit(200), -1) << "the program ended: " << program.output();
    reader->stop();
}

// ---- start-up failures ------------------------------------------------------------------------

struct StartFailureCase {
    const char* name;
    bool silentReader;  // a reader that accepts the connection and never greets
    const char* reason;
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class ProgramStartFailureTest : public ProgramTest, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(ProgramStartFailureTest, SaysWhyOnStandardErrorAndEndsWithStatusOne) {
    const StartFailureCase& c = GetParam();
    const int silentReader = c.silentReader ? bindLoopback(kReaderPort, true) : -1;
    if (c.silentReader) {
        ASSERT_GE(silentReader, 0);
    }
    e2e::Program program(TAVELIN_PROGRAM, "", true);
    ASSERT_TRUE(program.isStarted());
    EXPECT_EQ(program.waitForExit(20000), 1);
    const std::string errors = program.errors();
    // Once: without a system log the log reaches standard error too, but not with this line again.
    EXPECT_EQ(occurrences(errors, std::string("Start-up failed: the reader's LLRP server at 127.0.0.1:5084 ") + c.reason),
              1u)
        << "standard error: " << errors << "\nstandard output: " << program.output();
    if (silentReader >= 0) ::close(silentReader);
}

INSTANTIATE_TEST_SUITE_P(WithoutAWorkingReader, ProgramStartFailureTest,
                         ::testing::Values(StartFailureCase{"no_reader", false, "cannot be reached"},
                                           StartFailureCase{"silent_reader", true,
                                                            "gave no successful greeting on the connection"}),
                         [](const ::testing::TestParamInfo<StartFailureCase>& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, AWebPortInUseIsReportedOnStandardErrorAndTheReaderStillWorks) {
    const int taken = bindLoopback(kWebPort, true);
    ASSERT_GE(taken, 0);
    test_support::SimulatorSetup setup;
    setup.port = kReaderPort;
    std::string error;
    const auto reader = test_support::startSimulator(setup, error);
    ASSERT_TRUE(reader) << error;
    e2e::Program program(TAVELIN_PROGRAM, "", true);
    ASSERT_TRUE(program.isStarted());
    EXPECT_TRUE(program.printed("Mac: ", test_support::kHangBoundMs)) << program.output() << program.errors();
    EXPECT_EQ(occurrences(program.errors(), "Web server not listening on 8088, 8443s: running without the web interface"), 1u)
        << program.errors();
    EXPECT_EQ(program.output().find("Web server listening"), std::string::npos) << program.output();
    EXPECT_TRUE(eventually([&] { return !reader->rospecStates().empty(); }, test_support::kHangBoundMs));
    EXPECT_EQ(program.waitForExit(200), -1) << "the program ended: " << program.output() << program.errors();
    ::close(taken);
    reader->stop();
}

// ---- where the log is seen --------------------------------------------------------------------

struct LogPlaceCase {
    const char* name;
    bool systemLog;  // a system log listens at /dev/log
};

void PrintTo(const LogPlaceCase& c, std::ostream* out) { *out << c.name; }

class ProgramLogPlaceTest : public ProgramTest, public ::testing::WithParamInterface<LogPlaceCase> {};

// A stored configuration the program refuses is kept beside as ".rejected" and the defaults
// come in force; the log says so. Where a system log listens (the reader) the line goes
// there alone; where none does (a development machine, a container) it reaches standard
// error as well, so whoever started the program sees it.
TEST_P(ProgramLogPlaceTest, ARefusedConfigurationIsToldWhereTheLogIsSeen) {
    std::unique_ptr<test_support::SystemLogCatcher> systemLog;
    if (GetParam().systemLog) {
        systemLog = std::make_unique<test_support::SystemLogCatcher>();
        ASSERT_TRUE(systemLog->isListening()) << systemLog->error();
    }
    test_support::SimulatorSetup setup;
    setup.port = kReaderPort;
    std::string error;
    const auto reader = test_support::startSimulator(setup, error);
    ASSERT_TRUE(reader) << error;
    const std::string cut = "<TavelinSettings><current_operation_mode>4";
    for (const std::string* path : {&GLOBAL::CONFIG_FILE_PATH, &GLOBAL::CONFIG_SHADOW_FILE_PATH}) {
        ASSERT_TRUE(GLOBAL::writeFileAtomically(*path, cut, 0600)) << *path;
    }
    e2e::Program program(TAVELIN_PROGRAM, "", true);
    ASSERT_TRUE(program.isStarted());
    // The raw TCP server opens once the defaults are saved.
    ASSERT_TRUE(e2e::connectRaw(20000)) << program.output() << program.errors();
    // The log is written out at the stop.
    ASSERT_TRUE(program.signal(SIGTERM));
    ASSERT_EQ(program.waitForExit(15000), 0) << program.output() << program.errors();
    std::string kept;
    GLOBAL::readWholeFile(GLOBAL::CONFIG_FILE_PATH + ".rejected", kept);
    EXPECT_EQ(kept, cut);

    const std::string told = "config file " + GLOBAL::CONFIG_FILE_PATH + " failed to load; kept as " +
                             GLOBAL::CONFIG_FILE_PATH + ".rejected";
    if (systemLog) {
        const auto lines = systemLog->linesSentSoFar();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find("TN: " + told) != std::string::npos; }),
                  1)
            << ::testing::PrintToString(lines);
        EXPECT_EQ(program.errors(), "");
    } else {
        EXPECT_EQ(occurrences(program.errors(), "TN: error: " + told + "\n"), 1u) << program.errors();
        EXPECT_EQ(occurrences(program.errors(), "TN: error: default config is loaded\n"), 1u) << program.errors();
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutASystemLog, ProgramLogPlaceTest,
                         ::testing::Values(LogPlaceCase{"system_log", true}, LogPlaceCase{"no_system_log", false}),
                         [](const ::testing::TestParamInfo<LogPlaceCase>& info) { return std::string(info.param.name); });

// ---- the load's own warnings ------------------------------------------------------------------

struct LoadLevelCase {
    const char* name;
    const char* storedLevel;
    bool warningSeen;
};

void PrintTo(const LoadLevelCase& c, std::ostream* out) { *out << c.name; }

class ProgramLoadWarningsTest : public ProgramTest, public ::testing::WithParamInterface<LoadLevelCase> {};

// The program logs at level 3 until its configuration is loaded, yet the load's own warnings
// (a stored value it cannot take) are the stored level's to show or not, as every later
// warning is.
TEST_P(ProgramLoadWarningsTest, TheStoredLevelDecidesOnTheWarningsOfTheLoadItself) {
    // The default port stands in for the stored text.
    const std::string errors =
        runOnStoredEdits({{"syslog_level", GetParam().storedLevel}, {"enable_syslog", "1"}, {"tcp_port", "port"}});
    const std::string warning = "TN: warning: Settings: value 'port' of tcp_port is not a number, default";
    EXPECT_EQ(occurrences(errors, warning), GetParam().warningSeen ? 1u : 0u) << errors;
}

INSTANTIATE_TEST_SUITE_P(StoredLevels, ProgramLoadWarningsTest,
                         ::testing::Values(LoadLevelCase{"errors_only", "3", false},
                                           LoadLevelCase{"warnings", "4", true}),
                         [](const ::testing::TestParamInfo<LoadLevelCase>& info) { return std::string(info.param.name); });

// A file stored before the HTTP POST URL's scheme was checked, with the output on and an
// ftp:// URL it could never post to, still loads (the web API and the cloud refuse such a URL):
// the URL is dropped and the output switched off, and the load says so as a warning of its
// own. The rest of the file is taken, not set aside for the defaults.
TEST_F(ProgramTest, AStoredHttpPostUrlOfAnotherSchemeLoadsWithTheOutputOff) {
    const std::string errors =
        runOnStoredEdits({{"syslog_level", "4"}, {"enable_syslog", "1"}, {"enable_http_post", "1"},
                          {"http_post_url", "ftp://192.0.2.10/reads"}, {"reader_name", "stored-name"}});
    EXPECT_FALSE(GLOBAL::fileExists(GLOBAL::CONFIG_FILE_PATH + ".rejected"));
    EXPECT_EQ(occurrences(errors, "TN: warning: Settings: value of http_post_url is no http:// or https:// URL: it is "
                                  "dropped, and HTTP POST is off until a URL is set\n"),
              1u)
        << errors;
    std::string stored;
    GLOBAL::readWholeFile(GLOBAL::CONFIG_FILE_PATH, stored);
    EXPECT_NE(stored.find("<enable_http_post>0</enable_http_post>"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("ftp://"), std::string::npos) << stored;
    EXPECT_NE(stored.find("<reader_name>stored-name</reader_name>"), std::string::npos) << stored;
}

// ---- stop ------------------------------------------------------------------------------------

struct FileIdentity {
    std::string content;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const { return content == other.content && inode == other.inode; }
};

// A rewrite through a temporary file and a rename keeps the content but not the inode.
FileIdentity identityOf(const std::string& path) {
    FileIdentity identity;
    GLOBAL::readWholeFile(path, identity.content);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) identity.inode = info.st_ino;
    return identity;
}

// The program reading from the simulator on a raw TCP client's "*d".
class ReadingProgramTest : public ProgramTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
        if (IsSkipped()) return;
        ASSERT_TRUE(systemLog.isListening()) << systemLog.error();
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        setup.tags = tags();
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        if (!storedChanges().empty()) {
            ASSERT_NO_FATAL_FAILURE(e2e::storeConfiguration(TAVELIN_PROGRAM, storedChanges()));
        }
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM, "", true);
        ASSERT_TRUE(program->isStarted());
        client = e2e::connectRaw(20000);
        ASSERT_TRUE(client) << "no raw TCP server; the program said:\n" << program->output() << program->errors();
        // The raw TCP server opens after the start-up configuration was saved.
        ASSERT_TRUE(GLOBAL::fileExists(GLOBAL::CONFIG_SHADOW_FILE_PATH));
        ASSERT_TRUE(e2e::startReading(*client, *reader)) << program->output();
        main = identityOf(GLOBAL::CONFIG_FILE_PATH);
        shadow = identityOf(GLOBAL::CONFIG_SHADOW_FILE_PATH);
        ASSERT_FALSE(main.content.empty());
        messagesBefore = test_support::messagesReceivedBy(*reader).size();
    }
    void TearDown() override {
        program.reset();
        if (reader) reader->stop();
    }

    // The field the reader reads: three tags, sixty reads a second.
    virtual std::vector<SIM::SimTag> tags() const { return e2e::population(3, 20); }
    // Elements of the configuration the program starts with that differ from the default.
    virtual std::vector<std::pair<std::string, std::string>> storedChanges() const { return {}; }

    // What the reader received since reading began.
    std::vector<std::string> messagesSinceReading() const {
        auto all = test_support::messagesReceivedBy(*reader);
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(messagesBefore, all.size())));
        return all;
    }

    // Constructed before the program starts, so it hears all of the program's log, which
    // therefore stays off the program's standard error.
    test_support::SystemLogCatcher systemLog;
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    std::unique_ptr<test_support::TcpClient> client;
    FileIdentity main;
    FileIdentity shadow;
    std::size_t messagesBefore = 0;
};

struct StopSignalCase {
    const char* name;
    int signal;
};

void PrintTo(const StopSignalCase& c, std::ostream* out) { *out << c.name; }

class ProgramStopTest : public ReadingProgramTest, public ::testing::WithParamInterface<StopSignalCase> {};

TEST_P(ProgramStopTest, EndsTheReadersWorkAndLinkInOrderAndExitsWithStatusZero) {
    ASSERT_TRUE(program->signal(GetParam().signal));
    EXPECT_EQ(program->waitForExit(15000), 0) << program->output() << program->errors();

    const auto after = messagesSinceReading();
    const std::string expert = std::to_string(LLRP_Subsystem::rospecIdOf(GLOBAL::EXPERT));
    EXPECT_EQ(test_support::closingMessages(after),
              (std::vector<std::string>{"STOP_ROSPEC " + expert, "DELETE_ROSPEC 0", "CLOSE_CONNECTION"}))
        << ::testing::PrintToString(after);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "CLOSE_CONNECTION");
    EXPECT_TRUE(reader->rospecStates().empty());
    EXPECT_TRUE(eventually([&] { return !reader->isClientConnected(); }));
    EXPECT_TRUE(identityOf(GLOBAL::CONFIG_FILE_PATH) == main);
    EXPECT_TRUE(identityOf(GLOBAL::CONFIG_SHADOW_FILE_PATH) == shadow);
    // Nothing went wrong on the way out.
    EXPECT_EQ(program->errors(), "");
}

INSTANTIATE_TEST_SUITE_P(OnSignal, ProgramStopTest,
                         ::testing::Values(StopSignalCase{"SIGTERM", SIGTERM}, StopSignalCase{"SIGINT", SIGINT}),
                         [](const ::testing::TestParamInfo<StopSignalCase>& info) { return std::string(info.param.name); });

TEST_F(ReadingProgramTest, ASecondSignalDuringTheStopEndsItAtOnce) {
    // The reader holds back every answer far longer than the stop would wait for it, so the
    // stop is still waiting when the second signal comes.
    reader->setResponseDelay(5000);
    ASSERT_TRUE(program->signal(SIGTERM));
    ASSERT_TRUE(eventually(
        [&] { return !test_support::closingMessages(messagesSinceReading()).empty(); }, 10000));
    ASSERT_TRUE(program->signal(SIGINT));
    EXPECT_EQ(program->waitForExit(15000), 128 + SIGINT) << program->output() << program->errors();
    EXPECT_NE(program->errors().find("SIGINT during the stop: ending at once"), std::string::npos)
        << program->errors();
    EXPECT_TRUE(identityOf(GLOBAL::CONFIG_FILE_PATH) == main);
    reader->setResponseDelay(0);
}

// ---- stop at a high read rate ---------------------------------------------------------------

// A hundred tags read a thousand times a second each: 100,000 reads a second. At the stop
// reads are in flight at every stage: in the reader link (behind the reader when the
// machine is busy), in data processing's queue and in the raw TCP queue.
class BusyProgramStopTest : public ReadingProgramTest, public ::testing::WithParamInterface<int> {
protected:
    std::vector<SIM::SimTag> tags() const override { return e2e::population(100, 1000); }
    // Warnings reach the system log, where the stop counts what it could not deliver, and
    // so does the line that tells the stop's end (level 6), which shows the log was heard.
    std::vector<std::pair<std::string, std::string>> storedChanges() const override {
        return {{"syslog_level", "6"}, {"enable_syslog", "1"}};
    }

    // The reads the program counted in its log as skipped or not delivered, each line that
    // counts them in `told`.
    static std::size_t countedLosses(const std::vector<std::string>& lines, std::string& told) {
        static const std::regex loss(
            "(LLRP: stopping: |DM QUEUE: |DM: stopping: |RAW QUEUE: |RAW: stopping: |RAW: )([0-9]+) "
            "(records skipped|records not handed on|EPCs skipped|records not delivered|lines skipped for )");
        std::size_t counted = 0;
        for (const auto& line : lines) {
            std::smatch found;
            if (std::regex_search(line, found, loss)) {
                counted += std::stoul(found[2].str());
                told += line + "\n";
            }
        }
        return counted;
    }
};

// Every read the reader reported before the stop reaches the raw TCP client before the
// program closes the connection, or is counted in the log: the stop is bounded, and on a
// machine whose every core is busy the reads in flight can take longer to hand on than it
// allows. None is lost without a word. (With no time at all to hand on, the count is there
// and this holds; with the count's line taken out, it fails.)
TEST_P(BusyProgramStopTest, DeliversEveryReadReportedBeforeTheStop) {
    const std::string tagLine = "300833b2ddd90140";
    std::size_t delivered = 0;
    std::string partial;
    const auto take = [&](const std::string& chunk) {
        partial += chunk;
        std::size_t start = 0;
        for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
            // The configured line ending may be "\n\r": a line may begin with the CR.
            const std::size_t from = partial.compare(start, 1, "\r") == 0 ? start + 1 : start;
            if (partial.compare(from, tagLine.size(), tagLine) == 0) ++delivered;
        }
        partial.erase(0, start);
    };
    // Reading for a while, at full rate, before the stop.
    ASSERT_TRUE(eventually(
        [&] {
            take(client->readSome(100));
            return delivered >= 100000;
        },
        20000))
        << delivered << " reads so far; last bytes: " << ::testing::PrintToString(partial.substr(0, 200));
    ASSERT_TRUE(program->signal(SIGTERM));
    // Until the program closes the connection, however long its stop takes to hand on what
    // it holds: a pause in the lines is no end of them.
    const bool closed = client->closedByServer(test_support::kHangBoundMs);
    take(client->readSome(0));
    EXPECT_TRUE(closed) << "the program kept the connection open; " << delivered << " reads delivered";
    EXPECT_EQ(program->waitForExit(15000), 0) << program->output() << program->errors();
    const auto logged = systemLog.linesSentSoFar();
    ASSERT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [](const std::string& line) { return line.find("Reader manager stopped") != std::string::npos; }))
        << "the program's log did not reach the test: " << ::testing::PrintToString(logged);
    std::string told;
    const std::size_t counted = countedLosses(logged, told);
    // A count of records may include the stop's own events (the link's end), so it may
    // exceed the reads missing by those; it never falls short of them.
    EXPECT_LE(delivered, reader->readsReported());
    EXPECT_GE(delivered + counted, reader->readsReported())
        << delivered << " delivered, " << counted << " counted as not delivered:\n"
        << told << "the program's log:\n"
        << ::testing::PrintToString(logged) << "\n"
        << program->output() << program->errors();
    EXPECT_EQ(program->errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Repeated, BusyProgramStopTest, ::testing::Range(0, 20));

}  // namespace
