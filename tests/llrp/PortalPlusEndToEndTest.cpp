// The program in ZAV OdodazUvez mode against the simulated reader, seen from a raw TCP
// client: keep-alives that go unanswered raise the communication error on the portal's
// outputs and an "<ack>" clears it; then a person crosses from side A to side B, driven by
// the reader's GPI edges, and every tag read the reader reported during the crossing
// arrives as a line. A crossing is a reading window, whose marker lines come only with the
// reading-activity setting on.

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"
#include "modes/ContextFactory.h"
#include "modes/DefaultSettingsService.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/IUHFSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

namespace {

using Texts = std::vector<std::string>;

// Keep-alives every `keepAlivePeriod` seconds, answered (none with 0); the reading-activity
// lines on, or off as a fresh configuration has them; with `reportUrl`, each window's lines
// posted there as one JSON report at its end.
void storePortalPlusConfiguration(int keepAlivePeriod, bool activityLines, const std::string& reportUrl = "") {
    e2e::useDefaultConfiguration();
    auto context = GLOBAL::createContext(test_support::readerCapabilities(), GLOBAL::UHF_PORTAL_PLUS);
    ASSERT_EQ(context->getOperationMode(), GLOBAL::UHF_PORTAL_PLUS);
    auto output = context->getDataOutputSettings();
    if (keepAlivePeriod > 0) {
        output->setKeepAlivePeriod(keepAlivePeriod);
        output->setKeepAliveAck(true);
    }
    ASSERT_FALSE(output->getEnableReadingActivityMessage()) << "on in a fresh configuration";
    if (activityLines) output->setEnableReadingActivityMessage(true);
    if (!reportUrl.empty()) {
        output->setEnableHttpPost(true);
        output->setHttpPostUrl(reportUrl);
        output->setHttpPostOutputType(1);
        output->setHttpPostTriggercondition(0);
    }
    context->getDataFilterSettings()->setLockCodeMode(0);  // every read is a line
    context->getRFIDSettings()->getUHFSettings()->setPortalplusPause(0);
    GLOBAL::DefaultSettingsService(GLOBAL::CONFIG_FILE_PATH).save(context);
    GLOBAL::DefaultSettingsService(GLOBAL::CONFIG_SHADOW_FILE_PATH).save(context);
}

// The GPO writes the reader received, in order: "1=0", "2=1", ...
Texts gpoWrites(const SIM::ReaderSimulator& sim) {
    Texts out;
    for (const auto& bytes : sim.receivedFrames()) {
        LLRP::DecodeResult d = LLRP::decodeFrame(bytes, false);
        if (!d || d.message->getType() != LLRP::SET_READER_CONFIG) continue;
        for (const auto& g : static_cast<const LLRP::CSET_READER_CONFIG&>(*d.message).GPOWriteData) {
            out.push_back(std::to_string(g.GPOPortNumber) + "=" + (g.GPOData ? "1" : "0"));
        }
    }
    return out;
}

bool endsWith(const Texts& all, const Texts& tail) {
    return all.size() >= tail.size() && Texts(all.end() - tail.size(), all.end()) == tail;
}

bool isEpc(const std::string& line) {
    return line.size() == 24 && line.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class PortalPlusEndToEnd : public ::testing::Test {
protected:
    void TearDown() override { e2e::useDefaultConfiguration(); }
};

TEST_F(PortalPlusEndToEnd, KeepalivesWatchTheLinkAndACrossingLosesNoRead) {
    ASSERT_NO_FATAL_FAILURE(storePortalPlusConfiguration(1, true));
    test_support::SimulatorSetup setup;
    setup.port = e2e::kReaderPort;
    std::string error;
    const auto sim = test_support::startSimulator(setup, error);
    ASSERT_TRUE(sim) << "the reader port 5084 is taken: " << error;
    const std::string logPath = std::string(TAVELIN_E2E_LOG_DIR) + "/portal_plus_end_to_end_program.log";
    e2e::Program program(TAVELIN_PROGRAM, logPath);
    ASSERT_TRUE(program.isRunning());
    auto client = e2e::connectRaw(20000);
    ASSERT_TRUE(client) << "no raw TCP server; the program said:\n" << program.output();

    e2e::LineCounter lines;
    std::size_t keepalivesAnswered = 0;
    bool answering = false;
    // Reads what came; answers the keep-alives once asked to.
    auto pump = [&] {
        lines.add(client->readSome(50));
        std::size_t keepalives = 0;
        for (const auto& line : lines.getLines()) keepalives += line == "<KEEPALIVE>" ? 1 : 0;
        for (; answering && keepalivesAnswered < keepalives; ++keepalivesAnswered) client->write("<ack>\r\n");
        if (!answering) keepalivesAnswered = keepalives;
    };
    // The verdict is the check that ended the wait: checked once more, the state could have
    // moved on meanwhile (the next keep-alive error right after a clearance).
    auto pumpUntil = [&](const std::function<bool()>& done, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pump();
        }
    };
    auto seen = [&](const std::string& text) {
        for (const auto& line : lines.getLines()) if (line == text) return true;
        return false;
    };

    const Texts errorPattern{"1=0", "2=1", "3=1"};
    const Texts clearPattern{"1=1", "2=0", "3=1"};
    // The factory reset of the configuration leaves the reader's inputs low, so the network
    // input counts as down. Once configured, both sides clear and the network comes up.
    ASSERT_TRUE(pumpUntil([&] { return sim->rospecStates().count(108) == 1; }, 20)) << program.output();
    sim->setGpi(1, true);
    sim->setGpi(2, true);
    sim->setGpi(4, true);
    // What was written up to the clearance: the error that follows comes after that.
    std::size_t writesBefore = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
            const Texts writes = gpoWrites(*sim);
            writesBefore = writes.size();
            return endsWith(writes, clearPattern);
        },
        10))
        << program.output();

    // An unanswered keep-alive: the portal shows the communication error.
    ASSERT_TRUE(pumpUntil(
        [&] {
            const Texts writes = gpoWrites(*sim);
            return writes.size() > writesBefore && endsWith(writes, errorPattern) && seen("<KEEPALIVE>");
        },
        10))
        << program.output();

    // "<ack>" typed on the raw TCP port clears it; from now on every keep-alive is answered.
    answering = true;
    client->write("<ack>\r\n");
    ASSERT_TRUE(pumpUntil([&] { return endsWith(gpoWrites(*sim), clearPattern); }, 10)) << program.output();

    // A person enters at side A with tags; the portal reads in short ROSpecs until the
    // crossing time is measured at side B and the active time has run out.
    std::vector<SIM::SimTag> tags = e2e::population(20, 40);
    for (auto& tag : tags) tag.antenna = 0;
    sim->setTags(tags);
    sim->setGpi(1, false);
    auto epcLines = [&] {
        std::size_t n = 0;
        for (const auto& line : lines.getLines()) n += isEpc(line) ? 1 : 0;
        return n;
    };
    // What the reader and the client saw, for a failure's message.
    auto story = [&] {
        std::string text = "reader received:";
        for (const auto& m : test_support::messagesReceivedBy(*sim)) text += " " + m;
        text += "\nGPO writes:";
        for (const auto& g : gpoWrites(*sim)) text += " " + g;
        text += "\nreader events:";
        for (const auto& frame : sim->conversation()) {
            if (frame.fromClient) continue;
            LLRP::DecodeResult d = LLRP::decodeFrame(frame.bytes, false);
            if (!d || d.message->getType() != LLRP::READER_EVENT_NOTIFICATION) continue;
            const auto& n = static_cast<const LLRP::CREADER_EVENT_NOTIFICATION&>(*d.message);
            if (n.ReaderEventNotificationData && n.ReaderEventNotificationData->GPIEvent) {
                text += " gpi" + std::to_string(n.ReaderEventNotificationData->GPIEvent->GPIPortNumber) + "=" +
                        std::to_string(n.ReaderEventNotificationData->GPIEvent->GPIEvent);
            }
        }
        text += "\nclient lines:";
        for (const auto& line : lines.getLines()) text += " " + line;
        return text + "\nprogram:\n" + program.output();
    };
    ASSERT_TRUE(pumpUntil([&] { return epcLines() >= 60; }, 10)) << story();
    sim->setGpi(1, true);
    sim->setGpi(2, false);
    ASSERT_TRUE(pumpUntil([&] { return seen("<STOP>"); }, 15)) << story();
    sim->setGpi(2, true);
    ASSERT_TRUE(e2e::readerIdle(*sim));

    EXPECT_TRUE(seen("<SIDE_A>"));
    EXPECT_TRUE(seen("<START>"));
    EXPECT_FALSE(seen("<ABORT>"));
    // The reads the reader reported all went out, before the window's "<STOP>".
    EXPECT_EQ(epcLines(), sim->readsReported()) << story();
    // The crossing ended with the far side still covered, then showed the portal ready.
    EXPECT_TRUE(pumpUntil([&] { return endsWith(gpoWrites(*sim), {"1=1", "2=0"}); }, 10));
    EXPECT_TRUE(program.isRunning());
}

// The reading-activity setting on, or off as a fresh configuration has it.
class PortalPlusWindowLines : public PortalPlusEndToEnd, public ::testing::WithParamInterface<bool> {};

// A crossing is a reading window, framed by its marker lines only with the setting on; its
// tags arrive either way. Seen in the HTTP POST report that the window's end sends: it holds
// every line the window gave, whatever came before.
TEST_P(PortalPlusWindowLines, ACrossingIsAWindowFramedByMarkerLinesOnlyWithTheSetting) {
    const bool activityLines = GetParam();
    test_support::RecordingHttpServer server;
    ASSERT_TRUE(server.isListening());
    ASSERT_NO_FATAL_FAILURE(storePortalPlusConfiguration(0, activityLines, server.url()));
    test_support::SimulatorSetup setup;
    setup.port = e2e::kReaderPort;
    std::string error;
    const auto sim = test_support::startSimulator(setup, error);
    ASSERT_TRUE(sim) << "the reader port 5084 is taken: " << error;
    e2e::Program program(TAVELIN_PROGRAM);
    ASSERT_TRUE(program.isRunning());

    std::vector<SIM::SimTag> tags = e2e::population(5, 40);
    for (auto& tag : tags) tag.antenna = 0;
    const auto story = [&] {
        std::string text = "GPO writes:";
        for (const auto& g : gpoWrites(*sim)) text += " " + g;
        return text + "\nprogram:\n" + program.output();
    };
    // Configured, both sides clear and the network input up: the portal shows ready.
    ASSERT_TRUE(test_support::eventually([&] { return sim->rospecStates().count(108) == 1; },
                                         test_support::kHangBoundMs))
        << story();
    sim->setGpi(1, true);
    sim->setGpi(2, true);
    sim->setGpi(4, true);
    ASSERT_TRUE(test_support::eventually([&] { return endsWith(gpoWrites(*sim), {"1=1", "2=0", "3=1"}); },
                                         test_support::kHangBoundMs))
        << story();

    // From side A with the tags to side B, once the reader reported some.
    sim->setTags(tags);
    sim->setGpi(1, false);
    ASSERT_TRUE(test_support::eventually([&] { return sim->readsReported() > 0; }, test_support::kHangBoundMs))
        << story();
    sim->setGpi(1, true);
    sim->setGpi(2, false);
    ASSERT_TRUE(server.waitForRequests(1, test_support::kHangBoundMs)) << story();

    // The report's lines, a marker as it is and a run of tags as "tags".
    const auto report = server.all().front();
    rapidjson::Document body;
    body.Parse(report.body.c_str());
    ASSERT_TRUE(!body.HasParseError() && body.IsObject() && body.HasMember("tag_reads") && body["tag_reads"].IsArray())
        << report.body;
    std::vector<std::string> seen;
    for (const auto& read : body["tag_reads"].GetArray()) {
        const std::string marker = read.HasMember("statusMessage") && read["statusMessage"].IsString()
                                       ? read["statusMessage"].GetString()
                                       : "";
        const std::string token = marker.empty() ? "tags" : marker;
        if (seen.empty() || seen.back() != token || token != "tags") seen.push_back(token);
    }
    const std::vector<std::string> expected = activityLines
                                                  ? std::vector<std::string>{"<START>", "<SIDE_A>", "tags", "<STOP>"}
                                                  : std::vector<std::string>{"tags"};
    EXPECT_EQ(seen, expected) << report.body;
    EXPECT_TRUE(program.isRunning());
}

INSTANTIATE_TEST_SUITE_P(ReadingActivityLines, PortalPlusWindowLines, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "on" : "off"); });

}  // namespace
