// Every reading mode's ADD_ROSPEC and ENABLE_ROSPEC on the simulated reader: accepted,
// then started, reporting tags and ended as the ROSpec's own triggers say.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "llrp/LLRPControlMessages.h"
#include "llrp/ReaderConnection.h"
#include "sim/ReaderSimulator.h"
#include "tests/llrp/ROSpecTestSupport.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

using namespace LLRP;
using ROSpecTest::TestContext;

namespace {

const std::vector<std::uint8_t> EPC{0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x07};

// What the test must do, once ENABLE_ROSPEC has been answered, to get the ROSpec running: nothing,
// send START_ROSPEC, or drive GPI 1 from high to low.
enum class Start { OnEnable, Command, Gpi1Low };
// How the run is brought to its end. With ByItself the test sends nothing and just waits for the
// end event.
enum class Stop { ByItself, Command, Gpi2Low };

// `start` and `stop` must agree with the triggers the builder produces for `mode` after `setup`.
// If they don't, the state checks or the wait for a start or end event fail.
struct SimCase {
    const char* name;
    int mode;
    std::function<void(TestContext&)> setup;
    Start start;
    Stop stop;
};

void shortDuration(TestContext& ctx) {
    ctx.startStop().setStopCondition1(1);
    ctx.startStop().setStopDuration(300);
}

// The cases run in this order over one connection to one simulator, so each has to leave the
// reader without ROSpecs for the next.
const SimCase CASES[] = {
    {"Expert", GLOBAL::EXPERT, shortDuration, Start::Command, Stop::ByItself},
    {"UHF LiteCab", GLOBAL::UHF_LITE_CAB, [](TestContext&) {}, Start::Command, Stop::Gpi2Low},
    {"UHF Cab reading time", GLOBAL::UHF_CAB,
     [](TestContext& ctx) {
         ctx.uhf().setCabReadingTimeMode(1);
         ctx.uhf().setCabReadingTime(300);
     },
     Start::Command, Stop::ByItself},
    {"UHF Portal", GLOBAL::UHF_PORTAL, [](TestContext& ctx) { ctx.uhf().setPortalDuration(300); }, Start::Gpi1Low,
     Stop::ByItself},
    {"UHF Portal201", GLOBAL::UHF_PORTAL_201, shortDuration, Start::Command, Stop::ByItself},
    {"ZAV OdodazUvez", GLOBAL::UHF_PORTAL_PLUS, [](TestContext&) {}, Start::Command, Stop::ByItself},
    {"Tabletop", GLOBAL::TABLETOP, [](TestContext&) {}, Start::OnEnable, Stop::Command},
    {"UHF Arch", GLOBAL::UHF_ARCH, shortDuration, Start::Command, Stop::ByItself},
    {"ROF", GLOBAL::ROF, [](TestContext&) {}, Start::Command, Stop::Command},
    {"Tunnel2", GLOBAL::TUNNEL2, [](TestContext&) {}, Start::OnEnable, Stop::Command},
};

class ROSpecOnSimulator : public test_support::SimulatedReaderTest {
protected:
    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup;
        setup.tags = {SIM::SimTag{EPC, 0, -55, 512, 2800, 50}};
        return setup;
    }
    // The base fixture comes first because the link needs its reader. A fatal failure inside it
    // only returns from that function, hence the wrapper that stops here too.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SimulatedReaderTest::SetUp());
        link = linkToReader();
        ASSERT_EQ(link->connect(), 1);
    }

    // The next message of `type`; tag reports met on the way are kept. The waits only end a
    // hang: a loaded machine may hold the simulator's thread up for seconds.
    std::unique_ptr<CMessage> next(std::uint16_t type, int timeoutMs = test_support::kHangBoundMs) {
        // Messages passed over that are not tag reports are destroyed here, so an event arriving
        // ahead of an awaited response is lost. A message of the requested type is returned
        // instead of going through this callback.
        return receiveNext(type, timeoutMs, [this](std::unique_ptr<CMessage> m) {
            if (m->getType() == RO_ACCESS_REPORT) keepReport(*m);
        });
    }

    // A timeout yields 0xFFFF, so a missing response fails the callers' comparison with 0 instead
    // of dereferencing null.
    template <std::uint16_t Type>
    std::uint16_t status() {
        auto m = next(Type);
        return m ? static_cast<CStatusMessage<Type>&>(*m).LLRPStatus.StatusCode : 0xFFFF;
    }

    // The next ROSpec event of this kind, for this ROSpec.
    bool rospecEvent(std::uint8_t kind, std::uint32_t id, int timeoutMs = test_support::kHangBoundMs) {
        // The deadline bounds the whole search, while each wait inside takes at most 200 ms.
        // Events that don't match are consumed, so callers must ask for the start event before the
        // end event.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            auto m = next(READER_EVENT_NOTIFICATION, 200);
            if (!m) continue;
            const auto& d = *static_cast<CREADER_EVENT_NOTIFICATION&>(*m).ReaderEventNotificationData;
            if (d.ROSpecEvent && d.ROSpecEvent->EventType == kind && d.ROSpecEvent->ROSpecID == id) return true;
        }
        return false;
    }

    // The report is the requested type here, so next() doesn't store it and this must. A failed
    // assertion leaves only this helper, not the test that called it.
    void waitForReport() {
        auto report = next(RO_ACCESS_REPORT);
        ASSERT_NE(report, nullptr);
        keepReport(*report);
    }

    // Copies the entries out, so the message may be freed afterwards. The cast relies on the
    // caller having checked the type; a report without entries adds nothing.
    void keepReport(const CMessage& m) {
        for (const auto& t : static_cast<const CRO_ACCESS_REPORT&>(m).TagReportData) reads.push_back(t);
    }

    std::vector<CTagReportData> reads;
};

TEST_F(ROSpecOnSimulator, EveryModesROSpecIsAcceptedAndRunsAsItsTriggersSay) {
    // Has to precede the cases, since rospecEvent() can only see starts and ends that the reader
    // notifies.
    send(LLRP_Subsystem::makeEnableROSpecEvents());
    ASSERT_EQ(status<SET_READER_CONFIG_RESPONSE>(), 0);
    for (int port : {1, 2}) {
        send(LLRP_Subsystem::makeConfigureGPI(port, 20));
        ASSERT_EQ(status<SET_READER_CONFIG_RESPONSE>(), 0);
    }
    for (const SimCase& c : CASES) {
        SCOPED_TRACE(c.name);
        reads.clear();
        auto caps = ROSpecTest::forMode(c.mode, *ROSpecTest::readerCapabilities());
        auto context = ROSpecTest::contextFor(c.mode, caps);
        c.setup(*context);
        auto add = LLRP_Subsystem::makeROSpecBuilder(c.mode, context, caps)->build();
        ASSERT_NE(add, nullptr);
        // Read now, because `add` is null once release() has handed the message to send().
        const std::uint32_t id = add->ROSpec.ROSpecID;
        // Both inputs go high before the ROSpec exists, so that a later change to low is a real
        // edge. An earlier case may have left one low: UHF LiteCab ends with GPI 2 low, UHF Portal
        // with GPI 1.
        sim->setGpi(1, true);
        sim->setGpi(2, true);

        send(add.release());
        ASSERT_EQ(status<ADD_ROSPEC_RESPONSE>(), 0);
        send(LLRP_Subsystem::makeEnableROSpec(id));
        ASSERT_EQ(status<ENABLE_ROSPEC_RESPONSE>(), 0);

        switch (c.start) {
            case Start::OnEnable:
                break;
            case Start::Command:
                // State 1 is Inactive: enabled but not running.
                EXPECT_EQ(sim->rospecStates().at(id), 1) << "started before it was asked to";
                send(LLRP_Subsystem::makeStartROSpec(id));
                break;
            case Start::Gpi1Low:
                EXPECT_EQ(sim->rospecStates().at(id), 1) << "started before the GPI edge";
                sim->setGpi(1, false);
                break;
        }
        ASSERT_TRUE(rospecEvent(Start_Of_ROSpec, id));

        switch (c.stop) {
            case Stop::ByItself:
                break;
            case Stop::Command:
                // Wait for tags first: nothing ends this ROSpec but the command.
                waitForReport();
                // State 2 is Active: reporting tags has not ended the run.
                EXPECT_EQ(sim->rospecStates().at(id), 2);
                send(LLRP_Subsystem::makeStopROSpec(id));
                break;
            case Stop::Gpi2Low:
                // Tags must arrive before the edge, which proves that the ROSpec was reading until
                // GPI 2 ended it.
                waitForReport();
                sim->setGpi(2, false);
                break;
        }
        ASSERT_TRUE(rospecEvent(End_Of_ROSpec, id));
        // Reports that end the run follow the end event: the first of them is waited for as
        // long as a hang allows, and whatever follows it within 300 ms is kept too.
        if (reads.empty()) waitForReport();
        ASSERT_FALSE(reads.empty());
        // Each receive may block for 50 ms, so one begun at 299 ms can stretch the drain to about
        // 350 ms. Messages other than reports are dropped.
        const auto drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < drainUntil) {
            std::unique_ptr<CMessage> m(link->receiveMessage(50));
            if (m && m->getType() == RO_ACCESS_REPORT) keepReport(*m);
        }
        for (const CTagReportData& t : reads) {
            EXPECT_TRUE(t.AntennaID && t.PeakRSSI && t.FirstSeenTimestampUTC);
            // Checked in both directions: the Impinj fields must be present in their own mode and
            // absent in the rest, so a field requested by the wrong mode fails too.
            EXPECT_EQ(t.ImpinjTxPower.has_value(), c.mode == GLOBAL::ROF);
            EXPECT_EQ(t.ImpinjRFPhaseAngle.has_value(), c.mode == GLOBAL::TUNNEL2);
        }
        if (c.start != Start::OnEnable) {
            // Back to Inactive: enabled, waiting for its next start.
            EXPECT_EQ(sim->rospecStates().at(id), 1);
        }
        // Clears the reader for the next case, including the ROSpecs that start on enable. Any
        // late report met while waiting for the response goes into `reads`, which the next case
        // empties first.
        send(LLRP_Subsystem::makeDeleteAllROSpecs());
        ASSERT_EQ(status<DELETE_ROSPEC_RESPONSE>(), 0);
    }
}

}  // namespace
