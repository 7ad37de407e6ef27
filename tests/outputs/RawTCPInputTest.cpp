/*
 * Checks how lines of text become simulated tag reads, GPI events and start or stop commands,
 * first by calling the parser directly and then over real loopback connections. The parser tests
 * build one line, often by replacing a single field, and look at the object returned or at the
 * logged reason for a refusal. The socket tests attach a recorder, send a context to start the
 * server, connect a client and compare what is posted. A Start line typed last marks the end of
 * each batch, so a test can also prove that nothing was posted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/CommandsLLRPM.h"
#include "core/ResponseEPC.h"
#include "outputs/RawTCPInput.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using CIM_Subsystem::RawTCPInput;
using outputs_test::eventually;
using outputs_test::rawContext;
using outputs_test::TcpClient;

const std::string kEpc = "300833b2ddd9014000000001";  // 24 characters

// A control line: the first field, the time, the GPI port and state, three empty fields
// and a last one that keeps the count at eight.
std::string control(const std::string& first, const std::string& time, const std::string& port = "",
                    const std::string& state = "") {
    // Seven commas give eight fields. The closing 0 matters because an empty last field isn't
    // counted: without it the line would have seven fields and be refused for that before its
    // keyword or time was tested.
    return first + "," + time + "," + port + "," + state + ",,,,0";
}

// "tag line" fields, with field `index` (0-based) replaced when given.
std::string tagLineText(int index = -1, const std::string& value = "") {
    // The default line is 63 characters long with the EPC in the first 24, and tests below rely on
    // both when they cut it with substr(24) or pad it to an exact length.
    std::vector<std::string> fields = {kEpc, "1700000000123456", "2", "3000", "7", "1024", "9", "-6550"};
    if (index >= 0) fields[static_cast<std::size_t>(index)] = value;
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + fields[i];
    return text;
}

TEST(SimulationInputLine, ATagLineBecomesASimulatedReadWithTheRssiInWholeDbm) {
    const RawTCPInput input;
    // The last field is in hundredths of a dBm and is cut toward zero, not rounded: -6550 and
    // -6599 both give -65, and -10 gives 0. In the last case a trailing comma adds an empty ninth
    // field, which is dropped, so the count stays at eight.
    const struct {
        std::string line;
        int rssi;
    } cases[] = {{tagLineText(), -65}, {tagLineText(7, "-6599"), -65}, {tagLineText(7, "-10"), 0},
                 {tagLineText(7, "-7000"), -70}, {tagLineText() + ",", -65}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto record = std::dynamic_pointer_cast<GLOBAL::ResponseInputEPC>(input.parseInputLine(c.line));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->getType(), GLOBAL::RESPONSE_INPUT_EPC);
        EXPECT_EQ(record->getEpc(), kEpc);
        EXPECT_EQ(record->toString(), kEpc);
        EXPECT_EQ(record->getTimestamp(), 1700000000123456u);
        EXPECT_EQ(record->getAntenna(), 2);
        EXPECT_EQ(record->getTxPower(), 3000);
        EXPECT_EQ(record->getAuxValue1(), 7);
        EXPECT_EQ(record->getPhase(), 1024);
        EXPECT_EQ(record->getAuxValue2(), 9);
        EXPECT_EQ(record->getPeakRssi(), c.rssi);
        EXPECT_EQ(record->getTimeFormat(), "%FT%T");
    }
}

TEST(SimulationInputLine, ControlLinesBecomeTheSimulationCommands) {
    const RawTCPInput input;
    auto gpi = std::dynamic_pointer_cast<GLOBAL::CommandGPISim>(input.parseInputLine(control("-----GPI", "1234", "1", "0")));
    ASSERT_TRUE(gpi);
    // The code is the port digit followed by the state digit, so port 1 with state 0 gives 10.
    EXPECT_EQ(gpi->getEventCode(), 10);
    EXPECT_EQ(gpi->getTimestamp(), 1234u);
    // Text before the dashes is allowed, and the four fields after the state are not read as
    // numbers, so letters there do no harm.
    gpi = std::dynamic_pointer_cast<GLOBAL::CommandGPISim>(input.parseInputLine("sim-----GPI,5,3,1,a,b,c,d"));
    ASSERT_TRUE(gpi);
    EXPECT_EQ(gpi->getEventCode(), 31);

    const auto start = input.parseInputLine(control("x-----Start", "99"));
    ASSERT_TRUE(start);
    // Comparing typeid demands exactly this class, where a dynamic cast would also accept one
    // derived from it.
    EXPECT_EQ(typeid(*start), typeid(GLOBAL::CommandStartReadingSim));
    EXPECT_EQ(start->getType(), GLOBAL::COMMAND_LLRPM);

    const auto stop = std::dynamic_pointer_cast<GLOBAL::CommandStopReadingSim>(input.parseInputLine(control("-----Stop", "777")));
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->getTimestamp(), 777u);

    // GPI is looked for before Start, and Start before Stop.
    EXPECT_TRUE(std::dynamic_pointer_cast<GLOBAL::CommandGPISim>(input.parseInputLine(control("-----GPIStartStop", "1", "2", "1"))));
    // Where the words stand in the text doesn't count: Stop is written first here, yet Start is
    // chosen.
    const auto startStop = input.parseInputLine(control("-----StopStart", "1"));
    ASSERT_TRUE(startStop);
    EXPECT_EQ(typeid(*startStop), typeid(GLOBAL::CommandStartReadingSim));
}

TEST(SimulationInputLine, LinesThatMeanNothingAreRefusedWithALogLine) {
    LogRecorder logs;
    const RawTCPInput input;
    // Each line breaks one rule, and the reason names the field counted from 1, while tagLineText
    // counts from 0: replacing index 2 is reported as field 3. An emptied RSSI shows up as a wrong
    // count, because an empty last field is dropped, whereas an empty field in the middle is
    // reported as no number.
    const struct {
        const char* name;
        std::string line;
        const char* reason;
    } cases[] = {
        {"EPC of 23 characters", tagLineText(0, kEpc.substr(1)), "EPC shorter than 24 characters"},
        {"seven fields", kEpc + ",1,2,3,4,5,6", "7 fields instead of 8"},
        {"nine fields", tagLineText() + ",1", "9 fields instead of 8"},
        {"a lone word", "hello", "1 fields instead of 8"},
        {"antenna not a number", tagLineText(2, "two"), "field 3 is no number"},
        {"empty second auxiliary value", tagLineText(6, ""), "field 7 is no number"},
        {"empty RSSI", tagLineText(7, ""), "7 fields instead of 8"},
        {"power beyond an int", tagLineText(3, "99999999999"), "field 4 is no number"},
        {"time not a number", tagLineText(1, "soon"), "field 2 is no time"},
        {"negative time", tagLineText(1, "-5"), "field 2 is no time"},
        {"time beyond 64 bits", tagLineText(1, "99999999999999999999"), "field 2 is no time"},
        {"GPI without a port", control("-----GPI", "1234", "", "0"), "GPI line without a port and a state"},
        {"GPI port not a number", control("-----GPI", "1234", "x", "0"), "GPI line without a port and a state"},
        {"control line time not a number", control("-----Stop", "later"), "field 2 is no time"},
        {"no keyword", control("-----Pause", "1"), "control line without GPI, Start or Stop"},
        {"keyword before the dashes", control("Stop-----", "1"), "control line without GPI, Start or Stop"},
    };
    // Several cases share a reason; "field 2 is no time" comes up four times. Counting the
    // refusals per text lets each case ask for one more occurrence than before, so a line logged
    // by an earlier case can't satisfy a later one.
    std::map<std::string, int> refusals;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(input.parseInputLine(c.line));
        const std::string line = std::string("RAW INPUT: line ignored: ") + c.reason;
        EXPECT_TRUE(logs.waitFor(line, GLOBAL::WARNING, 3000, ++refusals[line]));
    }
    // An empty line (half of CR LF) is no fault.
    logs.clear();
    EXPECT_FALSE(input.parseInputLine(""));
    // A missing log line can't be waited for, so the recorder is settled before the count is
    // taken.
    logs.settle();
    EXPECT_EQ(logs.count("RAW INPUT:"), 0);
}

// Here " 42us" gives 42, " +2" gives 2 and "3000dBm" gives 3000. A field is refused as no number
// only when no digits can be read at its start, as with "two", or when the value doesn't fit.
TEST(SimulationInputLine, NumbersSkipLeadingBlanksAndIgnoreWhatFollowsTheDigits) {
    const RawTCPInput input;
    const auto record = std::dynamic_pointer_cast<GLOBAL::ResponseInputEPC>(
        input.parseInputLine(kEpc + ", 42us, +2,3000dBm,7,1024,9,-6550"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getTimestamp(), 42u);
    EXPECT_EQ(record->getAntenna(), 2);
    EXPECT_EQ(record->getTxPower(), 3000);
}

TEST(GpiEventCode, JoinsPortAndStateAsDigits) {
    // An empty or non-numeric port and an empty state give -1, which no valid pair can produce.
    const struct {
        std::string port, state;
        int code;
    } cases[] = {{"1", "1", 11}, {"3", "0", 30}, {"4", "1", 41}, {"", "1", -1}, {"1", "", -1}, {"x", "1", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(CIM_Subsystem::gpiEventCode(c.port, c.state), c.code) << c.port << "," << c.state;
    }
}

// How many epoll instances this process holds.
int epollInstances() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code overload returns an empty path instead of throwing, so a descriptor that
        // closes between being listed and being read is simply not counted.
        if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[eventpoll]") ++count;
    }
    return count;
}

// The input on a free loopback port, with a recorder of what it posts.
struct InputFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the message recorder goes before the input. That
    // is why TearDown detaches it first: the input must not keep a pointer to a recorder that is
    // gone.
    LogRecorder logs;
    // Port 0 lets the system pick a free port, so tests must ask getBoundPort for the real one.
    RawTCPInput input{0, "127.0.0.1"};
    outputs_test::MessageRecorder posted;

    void SetUp() override { input.attach(&posted); }
    void TearDown() override { input.detach(&posted); }

    int start(bool welcome = false) {
        input.update(rawContext(false, 0, welcome, 3, "Sim"));
        // Only the EXPECT forms work in these helpers, since gtest's ASSERT forms need a function
        // that returns void.
        EXPECT_TRUE(input.isServerRunning());
        return input.getBoundPort();
    }
    std::unique_ptr<TcpClient> connect(int port) {
        auto client = std::make_unique<TcpClient>(port);
        EXPECT_TRUE(client->isConnected());
        // Being connected on the client side doesn't mean the server has taken the client on yet,
        // hence the wait. It proves something only if no other client is being served, because
        // hasClient would otherwise be true already.
        EXPECT_TRUE(eventually([&] { return input.hasClient(); }));
        return client;
    }
    // Everything a client's `typed` text yields, up to a Start line typed after it.
    std::vector<std::shared_ptr<GLOBAL::Object>> yields(TcpClient& client, const std::string& typed) {
        // The typed text must be empty or end with a line ending, or the marker would be glued to
        // its last line. It must also hold no Start line of its own, as collecting would stop
        // there.
        client.write(typed + control("-----Start", "0") + "\n");
        auto got = posted.takeThrough(
            [](const GLOBAL::Object& o) { return typeid(o) == typeid(GLOBAL::CommandStartReadingSim); });
        EXPECT_FALSE(got.empty()) << "the marker never came";
        if (!got.empty()) got.pop_back();
        return got;
    }
};

TEST_F(InputFixture, NothingListensBeforeTheFirstContextAndALaterOneKeepsTheServerAndItsClient) {
    EXPECT_FALSE(input.isServerRunning());
    // An object that isn't a context must leave the server down.
    input.update(std::make_shared<GLOBAL::ResponseEPC>());
    EXPECT_FALSE(input.isServerRunning());

    const int port = start();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(logs.waitFor("RAW INPUT: configuring", GLOBAL::DEBUG));
    auto client = connect(port);
    EXPECT_TRUE(logs.waitFor("RAW: socket incomming connection", GLOBAL::INFO));

    // Even a context that disables the raw TCP output changes nothing here.
    input.update(rawContext(false, 14150));
    EXPECT_EQ(input.getBoundPort(), port);
    EXPECT_TRUE(input.hasClient());
    // The marker arriving over the old connection shows that this client is still being read, not
    // merely still counted.
    EXPECT_EQ(yields(*client, "").size(), 0u);
}

TEST_F(InputFixture, LinesFromTheClientArePostedInOrder) {
    auto client = connect(start());
    // Five lines yield three objects, as "garbage" and the line of odd bytes are refused without
    // costing the client its connection. The odd line ends in a bare CR, so the Stop line arrives
    // intact only if CR alone ends a line.
    const auto got = yields(*client, tagLineText() + "\r\n" + control("-----GPI", "5", "2", "1") + "\n" + "garbage\n" +
                                         std::string("\x01\xff,,,,,,,\r") + control("-----Stop", "6") + "\n");
    ASSERT_EQ(got.size(), 3u);
    const auto read = std::dynamic_pointer_cast<GLOBAL::ResponseInputEPC>(got[0]);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getPeakRssi(), -65);
    const auto gpi = std::dynamic_pointer_cast<GLOBAL::CommandGPISim>(got[1]);
    ASSERT_TRUE(gpi);
    EXPECT_EQ(gpi->getEventCode(), 21);
    const auto stop = std::dynamic_pointer_cast<GLOBAL::CommandStopReadingSim>(got[2]);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->getTimestamp(), 6u);
    EXPECT_TRUE(input.hasClient());
}

TEST_F(InputFixture, ALineLongerThanNinetyNineCharactersIsDiscardedWhole) {
    auto client = connect(start());
    // 99 characters are still a line; the tail of a longer one never becomes one.
    const std::string ninetyNine = kEpc + std::string(99 - tagLineText().size(), '0') + tagLineText().substr(24);
    // The EPC is padded with 99 - 63 = 36 zeros to 60 characters, which also shows that 24 is a
    // minimum length and not a fixed one.
    ASSERT_EQ(ninetyNine.size(), 99u);
    // These 124 characters hold a complete tag line after the first comma, so a second read would
    // appear if the tail were taken as a line of its own.
    const std::string tooLong = std::string(60, 'x') + "," + tagLineText();
    const auto got = yields(*client, ninetyNine + "\n" + tooLong + "\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<GLOBAL::ResponseInputEPC>(got[0])->getEpc().size(), 24u + 99 - tagLineText().size());
    EXPECT_TRUE(logs.waitFor("RAW INPUT: line ignored: longer than 99 characters", GLOBAL::WARNING));
}

TEST_F(InputFixture, OneClientAtATimeWithTheWelcomeTextAndNoEpollInstanceLeftPerClient) {
    const int port = start(true);
    // The baseline is taken with the server up and no client, so whatever the server itself holds
    // is already in it.
    const int instances = epollInstances();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto first = connect(port);
        EXPECT_EQ(first->read(7), "<Sim>\r\n");
        TcpClient second(port);
        ASSERT_TRUE(second.isConnected());
        EXPECT_TRUE(second.closedByServer());
        EXPECT_TRUE(input.hasClient());
        EXPECT_EQ(yields(*first, "").size(), 0u);  // the first one is still served

        first->close();
        // The next round must not begin before the slot is free, or its first client would be the
        // one turned away.
        ASSERT_TRUE(eventually([&] { return !input.hasClient(); }));
    }
    EXPECT_EQ(epollInstances(), instances);
}

TEST_F(InputFixture, AClientThatLeavesMidLineLeavesNothingForTheNext) {
    const int port = start();
    auto first = connect(port);
    first->write(kEpc.substr(0, 10));
    first->reset();
    ASSERT_TRUE(eventually([&] { return !input.hasClient(); }));
    auto second = connect(port);
    // The two pieces together would make a valid tag line. Alone, the second starts with an EPC of
    // 14 characters and is refused, so any read here means the first client's 10 characters were
    // kept.
    const auto got = yields(*second, kEpc.substr(10) + tagLineText().substr(24) + "\n");
    EXPECT_EQ(got.size(), 0u);
}

TEST_F(InputFixture, StoppingClosesTheClientAndTheServer) {
    const int port = start();
    auto client = connect(port);
    input.stopServer();
    // These are checked at once, without waiting: both must already be down when stopServer
    // returns.
    EXPECT_FALSE(input.isServerRunning());
    EXPECT_FALSE(input.hasClient());
    EXPECT_TRUE(client->closedByServer());
    EXPECT_FALSE(TcpClient(port).isConnected());
}

}  // namespace
