// The LLRP manager's end of the link when the program stops: what the reader is told, in
// which order, and that a reader that does not answer holds the stop only briefly.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "llrp/LLRPProtocol.h"
#include "settings/IStartStopSettings.h"
#include "settings/OperationMode.h"
#include "tests/llrp/ManagerTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using namespace ManagerTest;
using Texts = std::vector<std::string>;

// The frames that matter to the end of a link, in the order the reader received them,
// from the `from`th frame on (configuring removes the ROSpec before adding it, too).
Texts closingFramesReceivedBy(const SIM::ReaderSimulator& reader, std::size_t from) {
    Texts out;
    const Texts texts = textsReceivedBy(reader);
    for (std::size_t i = from; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        if (text.rfind("STOP_ROSPEC", 0) == 0 || text.rfind("DELETE_ROSPEC", 0) == 0 || text == "CLOSE_CONNECTION") {
            out.push_back(text);
        }
    }
    return out;
}

struct ShutdownCase {
    const char* name;
    bool reading;
    Texts expected;
};

void PrintTo(const ShutdownCase& c, std::ostream* out) { *out << c.name; }

std::string expertRospec() { return std::to_string(LLRP_Subsystem::rospecIdOf(GLOBAL::EXPERT)); }

// The manager in Expert mode with one tag in the field.
class OneTagManager : public LinkedManager {
protected:
    // Configured and idle; with `reading`, reading until the first read came in.
    void configureOneTag(bool reading) {
        sim->setTags({SIM::SimTag{{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, -50, 0, 3000, 50}});
        auto context = useContext(GLOBAL::EXPERT, [](INTERFACES::IContext& ctx) {
            auto startStop = ctx.getRFIDSettings()->getStartStopSettings();
            startStop->setStartCondition(0);
            startStop->setStopCondition1(0);
        });
        manager->configureExpert();
        ASSERT_TRUE(eventually([&] { return context->isStateIdle(); }));
        if (reading) {
            context->startReading();
            ASSERT_TRUE(eventually([&] { return !manager->reads().empty(); }));
        }
    }
};

class LLRPManagerShutdown : public OneTagManager, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(LLRPManagerShutdown, TellsTheReaderToStopDeleteAndCloseInThatOrder) {
    const ShutdownCase& c = GetParam();
    LogRecorder log;
    ASSERT_NO_FATAL_FAILURE(configureOneTag(c.reading));
    const std::size_t beforeShutdown = textsReceivedBy(*sim).size();

    EXPECT_EQ(manager->shutdown(), 1);

    EXPECT_EQ(closingFramesReceivedBy(*sim, beforeShutdown), c.expected);
    // Nothing follows the close on the wire.
    EXPECT_EQ(textsReceivedBy(*sim).back(), "CLOSE_CONNECTION");
    EXPECT_FALSE(manager->isConnected());
    EXPECT_TRUE(eventually([&] { return !sim->isClientConnected(); }));
    for (const auto& state : sim->rospecStates()) ADD_FAILURE() << "ROSpec " << state.first << " left on the reader";
    log.settle();
    // The reader's end of the link after its answer is not a loss: no reconnection, no
    // communication error, no waiting out a time-out.
    EXPECT_EQ(log.count("LLRP connection to the reader lost"), 0);
    EXPECT_EQ(log.count("LLRP: no "), 0);
    EXPECT_EQ(manager->count("DM comm NOK"), 0);
    EXPECT_EQ(log.count("CLOSE_CONNECTION_RESPONSE successful", GLOBAL::DEBUG), 1);
}

INSTANTIATE_TEST_SUITE_P(
    ReadingOrIdle, LLRPManagerShutdown,
    ::testing::Values(ShutdownCase{"reading", true, {"STOP_ROSPEC " + expertRospec(), "DELETE_ROSPEC 0", "CLOSE_CONNECTION"}},
                      ShutdownCase{"idle", false, {"DELETE_ROSPEC 0", "CLOSE_CONNECTION"}}),
    [](const ::testing::TestParamInfo<ShutdownCase>& info) { return std::string(info.param.name); });

TEST_F(LinkedManager, ShutdownClosesTheLinkAnywayWhenTheReaderDoesNotAnswer) {
    LogRecorder log;
    manager->setShutdownWaitMs(200);
    sim->setResponseDelay(2000);  // far behind the waits: the reader never answers in time
    EXPECT_EQ(manager->shutdown(), -1);
    EXPECT_FALSE(manager->isConnected());
    EXPECT_TRUE(log.waitFor("LLRP: no DELETE_ROSPEC_RESPONSE within 200 ms", GLOBAL::WARNING));
    EXPECT_TRUE(log.waitFor("LLRP: no CLOSE_CONNECTION_RESPONSE within 200 ms", GLOBAL::WARNING));
    sim->setResponseDelay(0);
}

// A reader that is slow to answer keeps reading until it takes the stop: the reports it
// sends while the link waits for the close answer carry reads made before the stop, and
// they reach data processing like every other.
TEST_F(OneTagManager, ShutdownDeliversTheReportsThatArriveWhileItWaitsForTheClose) {
    LogRecorder log;
    ASSERT_NO_FATAL_FAILURE(configureOneTag(true));
    // The deletion answer comes after the shutdown stopped waiting for it (the receive
    // thread is gone then), and the stop is taken half a second into the wait for the
    // close answer: the reads of that half second come in while only the shutdown reads.
    manager->setShutdownWaitMs(2000);
    sim->setResponseDelay(2500);
    EXPECT_EQ(manager->shutdown(), -1);
    EXPECT_TRUE(log.waitFor("LLRP: no DELETE_ROSPEC_RESPONSE within 2000 ms", GLOBAL::WARNING));
    EXPECT_EQ(manager->reads().size(), sim->readsReported());
    sim->setResponseDelay(0);
}

// A link that carries less than the reader sends is still behind it when the waits run
// out. The reads in what it still holds were made before the reader took the stop: the log
// counts them, so that with the reads handed on they make every read the reader sent.
TEST_F(OneTagManager, ShutdownCountsTheReadsStillInALinkBehindTheReader) {
    LogRecorder log;
    ASSERT_NO_FATAL_FAILURE(configureOneTag(true));
    // From here the reader's reports and answers wait on its side of the link; the reader
    // takes the stop and the close meanwhile, and all it sent goes once the shutdown has
    // given up waiting for the close answer.
    sim->holdLink(true);
    ASSERT_TRUE(eventually([&] { return sim->readsWaiting() > 0; }));
    manager->setShutdownWaitMs(2000);
    int result = 0;
    std::thread stopping([&] { result = manager->shutdown(); });
    const bool gaveUp = log.waitFor("LLRP: no CLOSE_CONNECTION_RESPONSE within 2000 ms", GLOBAL::WARNING, 15000);
    sim->holdLink(false);
    stopping.join();
    ASSERT_TRUE(gaveUp);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(manager->isConnected());
    log.settle();
    std::uint64_t counted = 0;
    const std::regex told("^LLRP: stopping: ([0-9]+) records not handed on");
    for (const auto& line : log.all()) {
        std::smatch found;
        if (std::regex_search(line.text, found, told)) counted += std::stoull(found[1].str());
    }
    EXPECT_GT(counted, 0u);
    EXPECT_EQ(manager->reads().size() + counted, sim->readsReported());
    EXPECT_EQ(log.count("LLRP: stopping: the end of the link not reached"), 0);
}

TEST_F(LinkedManager, ShutdownWaitsForTheAnswerToItsOwnDeletion) {
    LogRecorder log;
    // An earlier deletion's answer is already in; the shutdown's own must still come.
    manager->deleteAllRospecs();
    ASSERT_TRUE(log.waitFor("DELETE_ROSPEC_RESPONSE successful"));
    manager->setShutdownWaitMs(200);
    sim->setResponseDelay(2000);
    EXPECT_EQ(manager->shutdown(), -1);
    EXPECT_TRUE(log.waitFor("LLRP: no DELETE_ROSPEC_RESPONSE within 200 ms", GLOBAL::WARNING));
    sim->setResponseDelay(0);
}

TEST_F(LinkedManager, AShutdownAfterItEndsNothingMore) {
    EXPECT_EQ(manager->shutdown(), 1);
    const auto frames = sim->receivedFrames().size();
    EXPECT_EQ(manager->shutdown(), 0);
    EXPECT_EQ(manager->stop(), 0);
    EXPECT_EQ(sim->receivedFrames().size(), frames);
}

TEST(LLRPManagerLifeCycle, ShutdownWithoutALinkReturnsZero) {
    RecordingManager manager(1);
    EXPECT_EQ(manager.shutdown(), 0);
}

}  // namespace
