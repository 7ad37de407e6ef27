#include "sim/ReaderSimulator.h"
#include "tests/support/ReaderSpecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPMessage.h"
#include "llrp/ReaderConnection.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

using namespace LLRP;
using LLRPM_Subsystem::ReaderConnection;

namespace {

const std::vector<std::uint8_t> EPC_A{0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x01};
const std::vector<std::uint8_t> EPC_LONG{0xE2, 0x80, 0x11, 0x60, 0x60, 0x00, 0x02, 0x05,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07};


class ReaderSimulatorTest : public test_support::SimulatedReaderTest {
protected:
    void SetUp() override { startWith(SIM::ReaderProfile()); }

    void startWith(const SIM::ReaderProfile& profile) {
        link.reset();
        test_support::SimulatorSetup setup;
        setup.profile = profile;
        ASSERT_NO_FATAL_FAILURE(startReader(setup));
        link = linkToReader();
        ASSERT_EQ(link->connect(), 1);
    }

    // The next message of `type`, skipping others (kept in `skipped`).
    std::unique_ptr<CMessage> next(std::uint16_t type, int timeoutMs = 2000) {
        return receiveNext(type, timeoutMs, [this](std::unique_ptr<CMessage> m) { skipped.push_back(std::move(m)); });
    }

    template <std::uint16_t Type>
    static std::uint16_t code(const CMessage& m) {
        return static_cast<const CStatusMessage<Type>&>(m).LLRPStatus.StatusCode;
    }

    std::uint16_t statusOf(std::uint16_t type) {
        auto m = next(type);
        if (!m) return 0xFFFF;
        switch (type) {
            case ADD_ROSPEC_RESPONSE: return code<ADD_ROSPEC_RESPONSE>(*m);
            case ENABLE_ROSPEC_RESPONSE: return code<ENABLE_ROSPEC_RESPONSE>(*m);
            case START_ROSPEC_RESPONSE: return code<START_ROSPEC_RESPONSE>(*m);
            case STOP_ROSPEC_RESPONSE: return code<STOP_ROSPEC_RESPONSE>(*m);
            case DISABLE_ROSPEC_RESPONSE: return code<DISABLE_ROSPEC_RESPONSE>(*m);
            case DELETE_ROSPEC_RESPONSE: return code<DELETE_ROSPEC_RESPONSE>(*m);
            case SET_READER_CONFIG_RESPONSE: return code<SET_READER_CONFIG_RESPONSE>(*m);
            default: ADD_FAILURE() << "no status reader for type " << type; return 0xFFFF;
        }
    }

    void addAndEnable(const CROSpec& spec) {
        auto add = new CADD_ROSPEC();
        add->ROSpec = spec;
        send(add);
        ASSERT_EQ(statusOf(ADD_ROSPEC_RESPONSE), 0);
        send(LLRP_Subsystem::makeEnableROSpec(spec.ROSpecID));
        ASSERT_EQ(statusOf(ENABLE_ROSPEC_RESPONSE), 0);
    }

    // A ROSpec that runs while GPI 1 is high, reporting its reads `n` at a time, added and
    // enabled (with GPI 1 configured to debounce, as the program does).
    void addGpiSpec(std::uint32_t id, std::uint16_t n) {
        send(LLRP_Subsystem::makeConfigureGPI(1, 80));
        ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
        CROSpec spec = test_support::immediateSpec(id, 0, n);
        spec.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType = StartTrigger_GPI;
        spec.ROBoundarySpec.ROSpecStartTrigger.GPITriggerValue = CGPITriggerValue{1, true, 0};
        spec.ROBoundarySpec.ROSpecStopTrigger.ROSpecStopTriggerType = StopTrigger_GPI_With_Timeout;
        spec.ROBoundarySpec.ROSpecStopTrigger.GPITriggerValue = CGPITriggerValue{1, false, 0};
        ASSERT_NO_FATAL_FAILURE(addAndEnable(spec));
        EXPECT_EQ(sim->rospecStates().at(id), 1);
    }

    // Adds and enables ROSpec `id`: a 300 ms run at 1,000 reads a second with one report at
    // its end, started by START_ROSPEC or, `byGpi`, by a rising edge on GPI 1.
    void addShortRun(std::uint32_t id, bool byGpi) {
        sim->setTags({SIM::SimTag{EPC_A, 1, -58, 0, 0, 1000}});
        send(LLRP_Subsystem::makeEnableROSpecEvents());
        ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
        CROSpec spec = test_support::immediateSpec(id, 300, 1000);
        spec.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType = byGpi ? StartTrigger_GPI : StartTrigger_Null;
        if (byGpi) {
            send(LLRP_Subsystem::makeConfigureGPI(1, 80));
            ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
            spec.ROBoundarySpec.ROSpecStartTrigger.GPITriggerValue = CGPITriggerValue{1, true, 0};
        }
        ASSERT_NO_FATAL_FAILURE(addAndEnable(spec));
    }

    // The reads reported until a run's end event (its report comes before it).
    void readsUntilEnd(std::size_t& reads) {
        reads = 0;
        bool ended = false;
        while (!ended) {
            std::unique_ptr<CMessage> m(link->receiveMessage(test_support::kHangBoundMs));
            ASSERT_NE(m, nullptr);
            if (m->getType() == RO_ACCESS_REPORT) {
                reads += static_cast<CRO_ACCESS_REPORT&>(*m).TagReportData.size();
            } else if (m->getType() == READER_EVENT_NOTIFICATION) {
                const auto& d = *static_cast<CREADER_EVENT_NOTIFICATION&>(*m).ReaderEventNotificationData;
                ended = d.ROSpecEvent && d.ROSpecEvent->EventType == End_Of_ROSpec;
            }
        }
    }

    std::vector<std::unique_ptr<CMessage>> skipped;
};

TEST_F(ReaderSimulatorTest, ImmediateROSpecRunsForItsDurationAndReportsInGroupsOfN) {
    SIM::SimTag a{EPC_A, 1, -58, 1024, 3000, 300};
    SIM::SimTag b{EPC_LONG, 0, -70, 2048, 2500, 300};
    SIM::SimTag elsewhere{EPC_A, 3, -40, 0, 0, 300};  // antenna 3 is not in the AISpec
    sim->setTags({a, b, elsewhere});
    send(LLRP_Subsystem::makeEnableROSpecEvents());
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    auto add = new CADD_ROSPEC();
    add->ROSpec = test_support::immediateSpec(103, 300, 2);
    send(add);
    ASSERT_EQ(statusOf(ADD_ROSPEC_RESPONSE), 0);
    send(LLRP_Subsystem::makeEnableROSpec(103));
    ASSERT_EQ(statusOf(ENABLE_ROSPEC_RESPONSE), 0);

    auto start = next(READER_EVENT_NOTIFICATION);
    ASSERT_NE(start, nullptr);
    const auto& startData = *static_cast<CREADER_EVENT_NOTIFICATION&>(*start).ReaderEventNotificationData;
    ASSERT_TRUE(startData.ROSpecEvent);
    EXPECT_EQ(startData.ROSpecEvent->EventType, Start_Of_ROSpec);
    EXPECT_EQ(startData.ROSpecEvent->ROSpecID, 103u);

    int reads = 0;
    bool ended = false;
    while (!ended) {
        std::unique_ptr<CMessage> m(link->receiveMessage(2000));
        ASSERT_NE(m, nullptr) << "no end of ROSpec";
        if (m->getType() == READER_EVENT_NOTIFICATION) {
            const auto& d = *static_cast<CREADER_EVENT_NOTIFICATION&>(*m).ReaderEventNotificationData;
            ASSERT_TRUE(d.ROSpecEvent);
            EXPECT_EQ(d.ROSpecEvent->EventType, End_Of_ROSpec);
            ended = true;
            continue;
        }
        ASSERT_EQ(m->getType(), RO_ACCESS_REPORT);
        const auto& report = static_cast<CRO_ACCESS_REPORT&>(*m);
        ASSERT_GE(report.TagReportData.size(), 1u);
        ASSERT_LE(report.TagReportData.size(), 2u);
        for (const auto& t : report.TagReportData) {
            ++reads;
            ASSERT_TRUE(t.AntennaID && t.PeakRSSI && t.FirstSeenTimestampUTC && t.ImpinjRFPhaseAngle && t.ImpinjTxPower);
            EXPECT_EQ(*t.AntennaID, 1);
            if (t.EPC_96) {
                EXPECT_TRUE(std::equal(EPC_A.begin(), EPC_A.end(), t.EPC_96->begin()));
                EXPECT_EQ(*t.PeakRSSI, -58);
                EXPECT_EQ(t.ImpinjRFPhaseAngle->PhaseAngle, 1024);
                EXPECT_EQ(t.ImpinjTxPower->TxPower, 3000);
            } else {
                ASSERT_TRUE(t.EPCData);
                EXPECT_EQ(t.EPCData->EPC.bitCount, 128);
                EXPECT_EQ(t.EPCData->EPC.bytes, EPC_LONG);
                EXPECT_EQ(*t.PeakRSSI, -70);
            }
        }
    }
    // 0.3 s x 600 reads/s: the simulator owes reads for exactly the ROSpec's duration, however
    // late its engine thread runs, so only the rounding of the two tags' shares is open.
    EXPECT_GE(reads, 178);
    EXPECT_LE(reads, 180);
    EXPECT_EQ(sim->rospecStates().at(103), 1);
    // The count an end-to-end check compares with what arrived is exactly what was sent. A
    // batch's reads count once its send returned, which can be just after the client read it.
    EXPECT_TRUE(test_support::eventually([&] { return sim->readsReported() == static_cast<std::uint64_t>(reads); }))
        << sim->readsReported() << " reported, " << reads << " arrived";
    EXPECT_EQ(sim->executeCommand("reads"), "OK " + std::to_string(reads));
}

// A loaded machine may hold the engine's thread for longer than a tick makes up. A run
// that started meanwhile still reads for its whole duration: its clock pauses for the
// time not made up, rather than the run ending unread, without the report a client waits for.
TEST_F(ReaderSimulatorTest, ARunStartedWhileTheEngineWasHeldReadsForItsWholeDuration) {
    ASSERT_NO_FATAL_FAILURE(addShortRun(107, false));

    sim->holdEngine(true);
    send(LLRP_Subsystem::makeStartROSpec(107));
    ASSERT_EQ(statusOf(START_ROSPEC_RESPONSE), 0);
    // Not a wait for another thread: the engine is to be late by more than the second a
    // tick makes up plus the run's 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sim->holdEngine(false);

    std::size_t reads = 0;
    ASSERT_NO_FATAL_FAILURE(readsUntilEnd(reads));
    EXPECT_GE(reads, 299u);
    EXPECT_LE(reads, 300u);
    EXPECT_EQ(sim->rospecStates().at(107), 1);
}

// A late tick plays the time it owes in slices, letting requests and GPI edges in between
// them. A run started there begins at that moment: it owes no reads for the time still being
// played from before it (a debt that would be taken from its own reads).
TEST_F(ReaderSimulatorTest, ARunStartedAsALateTickPlaysOwesNothingForTheTimeBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(addShortRun(108, true));

    // The edge comes after the first slice of the tick that follows the hold: with a second
    // still to play from before it.
    // Shared with the call, which the engine may still make after the test has ended.
    struct Edge {
        std::atomic<bool> armed{false};
        std::atomic<bool> made{false};
    };
    const auto edge = std::make_shared<Edge>();
    SIM::ReaderSimulator* reader = sim.get();
    sim->setBetweenSlices([edge, reader] {
        if (edge->armed.load() && !edge->made.exchange(true)) reader->setGpi(1, true);
    });
    sim->holdEngine(true);
    // Not a wait for another thread: the engine is to owe more than the second a tick makes up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    edge->armed = true;
    sim->holdEngine(false);

    std::size_t reads = 0;
    ASSERT_NO_FATAL_FAILURE(readsUntilEnd(reads));
    EXPECT_TRUE(edge->made.load());
    EXPECT_GE(reads, 299u);
    EXPECT_LE(reads, 300u);
}

// What an end-to-end check waits on before it counts: reads made but not yet written are
// waiting; once written they are reported; a restart drops them, so they stop waiting
// without ever being reported.
TEST_F(ReaderSimulatorTest, ReadsWaitUntilWrittenAndAreDroppedByARestart) {
    sim->setTags({SIM::SimTag{EPC_A, 1, -50, 0, 0, 1000}});
    auto set = new CSET_READER_CONFIG();
    set->KeepaliveSpec = CKeepaliveSpec{1, 50};
    send(set);
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    send(LLRP_Subsystem::makeEnableROSpecEvents());
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    // One report at the end of each run, as the GPI ends it.
    ASSERT_NO_FATAL_FAILURE(addGpiSpec(106, 1000));

    // A run whose report is made while the reader hangs, so it waits.
    const auto runStalled = [&] {
        sim->setGpi(1, true);
        // Keep-alives come from the engine's ticks, in order with the run's start event: two
        // after it mean the run has been read for at least one period. (Those before it may
        // still wait to be read, and tell nothing.)
        bool started = false;
        while (!started) {
            auto m = next(READER_EVENT_NOTIFICATION, test_support::kHangBoundMs);
            ASSERT_NE(m, nullptr);
            const auto& d = *static_cast<CREADER_EVENT_NOTIFICATION&>(*m).ReaderEventNotificationData;
            started = d.ROSpecEvent && d.ROSpecEvent->EventType == Start_Of_ROSpec;
        }
        ASSERT_NE(next(KEEPALIVE, test_support::kHangBoundMs), nullptr);
        ASSERT_NE(next(KEEPALIVE, test_support::kHangBoundMs), nullptr);
        sim->setStalled(true);
        sim->setGpi(1, false);
        EXPECT_EQ(sim->rospecStates().at(106), 1);
        EXPECT_GT(sim->readsWaiting(), 0u);
        EXPECT_EQ(sim->readsReported() + sim->readsWaiting(), sim->readsMade());
    };
    ASSERT_NO_FATAL_FAILURE(runStalled());
    sim->setStalled(false);
    EXPECT_TRUE(test_support::eventually([&] { return sim->readsWaiting() == 0; }, test_support::kHangBoundMs));
    EXPECT_EQ(sim->readsReported(), sim->readsMade());

    ASSERT_NO_FATAL_FAILURE(runStalled());
    const auto reportedBefore = sim->readsReported();
    sim->restart();
    EXPECT_EQ(sim->readsWaiting(), 0u);
    EXPECT_EQ(sim->readsReported(), reportedBefore);
    EXPECT_GT(sim->readsMade(), reportedBefore);
}

TEST_F(ReaderSimulatorTest, GpiEdgesStartAndStopAGpiTriggeredROSpec) {
    sim->setTags({SIM::SimTag{EPC_A, 1, -50, 0, 0, 50}});
    send(LLRP_Subsystem::makeEnableROSpecEvents());
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    ASSERT_NO_FATAL_FAILURE(addGpiSpec(105, 1));

    struct Step {
        bool level;
        std::uint8_t rospecEvent;
        int stateAfter;
    };
    for (const Step& step : {Step{true, Start_Of_ROSpec, 2}, Step{false, End_Of_ROSpec, 1}}) {
        sim->setGpi(1, step.level);
        auto gpi = next(READER_EVENT_NOTIFICATION);
        ASSERT_NE(gpi, nullptr);
        const auto& g = *static_cast<CREADER_EVENT_NOTIFICATION&>(*gpi).ReaderEventNotificationData;
        ASSERT_TRUE(g.GPIEvent);
        EXPECT_EQ(g.GPIEvent->GPIPortNumber, 1);
        EXPECT_EQ(g.GPIEvent->GPIEvent, step.level);
        auto ev = next(READER_EVENT_NOTIFICATION);
        ASSERT_NE(ev, nullptr);
        const auto& e = *static_cast<CREADER_EVENT_NOTIFICATION&>(*ev).ReaderEventNotificationData;
        ASSERT_TRUE(e.ROSpecEvent);
        EXPECT_EQ(e.ROSpecEvent->EventType, step.rospecEvent);
        EXPECT_EQ(sim->rospecStates().at(105), step.stateAfter);
    }
}

TEST_F(ReaderSimulatorTest, ForcedStatusAnswersTheChosenRequestType) {
    sim->setResponseStatus(ADD_ROSPEC, M_ParameterError);
    auto add = new CADD_ROSPEC();
    add->ROSpec = test_support::immediateSpec(103, 100, 1);
    send(add);
    EXPECT_EQ(statusOf(ADD_ROSPEC_RESPONSE), M_ParameterError);
    EXPECT_TRUE(sim->rospecStates().empty());
    send(LLRP_Subsystem::makeDeleteAllROSpecs());
    EXPECT_EQ(statusOf(DELETE_ROSPEC_RESPONSE), 0);
    sim->setResponseStatus(ADD_ROSPEC, 0);
    add = new CADD_ROSPEC();
    add->ROSpec = test_support::immediateSpec(103, 100, 1);
    send(add);
    EXPECT_EQ(statusOf(ADD_ROSPEC_RESPONSE), 0);
}

TEST_F(ReaderSimulatorTest, ANamedProfileIsStrictAboutWhatItLacksAndChangesNothingOnARefusal) {
    SIM::ReaderProfile twoPorts;
    ASSERT_TRUE(SIM::namedProfile("2port", twoPorts));
    ASSERT_NO_FATAL_FAILURE(startWith(twoPorts));

    auto add = new CADD_ROSPEC();
    add->ROSpec = test_support::immediateSpec(103, 300, 1);
    add->ROSpec.AISpec[0].AntennaIDs = {1, 3};
    send(add);
    auto answer = next(ADD_ROSPEC_RESPONSE);
    ASSERT_NE(answer, nullptr);
    const CLLRPStatus& status = static_cast<CADD_ROSPEC_RESPONSE&>(*answer).LLRPStatus;
    EXPECT_EQ(status.StatusCode, M_ParameterError);
    EXPECT_NE(status.ErrorDescription.find("antenna 3"), std::string::npos) << status.ErrorDescription;
    ASSERT_TRUE(status.ParameterError);
    EXPECT_EQ(status.ParameterError->ParameterType, CROSpec::kType);
    ASSERT_EQ(status.ParameterError->ParameterError.size(), 1u);
    EXPECT_EQ(status.ParameterError->ParameterError[0].ParameterType, CAISpec::kType);
    EXPECT_TRUE(sim->rospecStates().empty());
    EXPECT_EQ(sim->refusedCount(), 1u);

    // A configuration that names antenna 3 is refused as well.
    auto set = new CSET_READER_CONFIG();
    set->GPOWriteData.push_back({1, true});
    CAntennaConfiguration antenna;
    antenna.AntennaID = 3;
    set->AntennaConfiguration.push_back(antenna);
    send(set);
    EXPECT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), M_ParameterError);
    EXPECT_EQ(sim->refusedCount(), 2u);

    // The same ROSpec on the ports it has is taken.
    add = new CADD_ROSPEC();
    add->ROSpec = test_support::immediateSpec(103, 300, 1);
    add->ROSpec.AISpec[0].AntennaIDs = {1, 2};
    send(add);
    EXPECT_EQ(statusOf(ADD_ROSPEC_RESPONSE), M_Success);
    EXPECT_EQ(sim->rospecStates(), (std::map<std::uint32_t, int>{{103, 0}}));
}

TEST_F(ReaderSimulatorTest, InvalidROSpecRequestsAreRefusedLikeAReader) {
    struct Case {
        const char* name;
        std::function<CMessage*()> build;
        std::uint16_t responseType;
        std::uint16_t status;
    };
    const Case cases[] = {
        {"start an unknown ROSpec", [] { return LLRP_Subsystem::makeStartROSpec(999); }, START_ROSPEC_RESPONSE, A_Invalid},
        {"ROSpec id 0", [] {
             auto m = new CADD_ROSPEC();
             m->ROSpec = test_support::immediateSpec(0, 10, 1);
             return m;
         }, ADD_ROSPEC_RESPONSE, M_FieldError},
        {"ROSpec not added disabled", [] {
             auto m = new CADD_ROSPEC();
             m->ROSpec = test_support::immediateSpec(7, 10, 1);
             m->ROSpec.CurrentState = 1;
             return m;
         }, ADD_ROSPEC_RESPONSE, M_FieldError},
        {"GPO port beyond the reader's", [] { return LLRP_Subsystem::makeSetGPO(9, true); }, SET_READER_CONFIG_RESPONSE, A_OutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send(c.build());
        EXPECT_EQ(statusOf(c.responseType), c.status);
    }
}

TEST_F(ReaderSimulatorTest, SecondClientIsRefused) {
    ReaderConnection second("127.0.0.1", sim->getPort(), 1000);
    EXPECT_EQ(second.connect(), -5);
    EXPECT_TRUE(link->isConnected());
}

// The link is dropped from the test's thread while a client on a thread of its own comes
// straight back, as the LLRP manager does: the simulator replaces its session each time,
// under the drops of the controlling thread.
TEST_F(ReaderSimulatorTest, AClientComesBackAfterEveryDroppedLink) {
    std::atomic<int> reconnections{0};
    std::atomic<bool> done{false};
    std::thread client([&] {
        while (!done.load()) {
            std::unique_ptr<CMessage> ignored(link->receiveMessage(20));
            // A reader refuses the new client until it has noticed that the old one is gone.
            if (!link->isConnected() && link->connect() == 1) reconnections.fetch_add(1);
        }
    });
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        const int before = reconnections.load();
        sim->dropConnection();
        if (!test_support::eventually([&] { return reconnections.load() != before; }, 5000)) break;
    }
    done = true;
    client.join();
    EXPECT_EQ(reconnections.load(), rounds);
    EXPECT_TRUE(link->isConnected());
    send(LLRP_Subsystem::makeGetReaderCapabilities());
    std::unique_ptr<CMessage> answer(next(GET_READER_CAPABILITIES_RESPONSE));
    EXPECT_NE(answer, nullptr);
}

TEST_F(ReaderSimulatorTest, SlowAnswerArrivesLate) {
    sim->setResponseDelay(300);
    send(LLRP_Subsystem::makeGetReaderCapabilities());
    EXPECT_EQ(link->receiveMessage(100), nullptr);
    std::unique_ptr<CMessage> answer(link->receiveMessage(2000));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->getType(), GET_READER_CAPABILITIES_RESPONSE);
}

TEST_F(ReaderSimulatorTest, CapabilitiesAndConfigurationComeFromTheProfile) {
    SIM::ReaderProfile profile;
    std::string error;
    ASSERT_TRUE(SIM::parseProfile("model_number = 2001052\nantennas = 2\nconnected_antennas = 1\nregion = 13\n"
                                  "country_code = 840\nhub = H1,1.0,A,2,0\nhub = H2,1.1,B,1,3\n",
                                  profile, error))
        << error;
    startWith(profile);

    send(LLRP_Subsystem::makeGetReaderCapabilities());
    auto caps = next(GET_READER_CAPABILITIES_RESPONSE);
    ASSERT_NE(caps, nullptr);
    const auto& c = static_cast<CGET_READER_CAPABILITIES_RESPONSE&>(*caps);
    ASSERT_TRUE(c.GeneralDeviceCapabilities && c.LLRPCapabilities && c.RegulatoryCapabilities && c.C1G2LLRPCapabilities);
    EXPECT_EQ(c.GeneralDeviceCapabilities->ModelName, 2001052u);
    EXPECT_EQ(c.GeneralDeviceCapabilities->MaxNumberOfAntennaSupported, 2);
    EXPECT_EQ(c.GeneralDeviceCapabilities->ReceiveSensitivityTableEntry.size(), 42u);
    EXPECT_EQ(c.RegulatoryCapabilities->CountryCode, 840);
    ASSERT_TRUE(c.RegulatoryCapabilities->UHFBandCapabilities);
    EXPECT_EQ(c.RegulatoryCapabilities->UHFBandCapabilities->TransmitPowerLevelTableEntry.size(), 87u);
    const auto* version = findCustom<CImpinjDetailedVersion>(c.Custom);
    ASSERT_NE(version, nullptr);
    ASSERT_TRUE(version->ImpinjHubVersions);
    EXPECT_EQ(version->ImpinjHubVersions->ImpinjArrayVersion.size(), 2u);

    send(LLRP_Subsystem::makeGetReaderConfig());
    auto config = next(GET_READER_CONFIG_RESPONSE);
    ASSERT_NE(config, nullptr);
    const auto& r = static_cast<CGET_READER_CONFIG_RESPONSE&>(*config);
    ASSERT_EQ(r.AntennaProperties.size(), 2u);
    EXPECT_TRUE(r.AntennaProperties[0].AntennaConnected);
    EXPECT_FALSE(r.AntennaProperties[1].AntennaConnected);
    const auto* region = findCustom<CImpinjSubRegulatoryRegion>(r.Custom);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->RegulatoryRegion, 13);
    int hubs = 0;
    for (const auto& p : r.Custom) hubs += std::holds_alternative<CImpinjHubConfiguration>(p) ? 1 : 0;
    EXPECT_EQ(hubs, 2);
}

TEST_F(ReaderSimulatorTest, GpiStateRequestReportsCurrentLevels) {
    sim->setGpi(2, true);
    sim->setGpi(4, true);
    LLRP::CMessage* query = LLRP_Subsystem::makeGetGPIStates();
    const std::uint32_t queryId = query->getMessageID();
    send(query);
    auto answer = next(GET_READER_CONFIG_RESPONSE);
    ASSERT_NE(answer, nullptr);
    // Under the query's own MessageID, by which the program matches it.
    EXPECT_EQ(answer->getMessageID(), queryId);
    const auto& r = static_cast<CGET_READER_CONFIG_RESPONSE&>(*answer);
    ASSERT_EQ(r.GPIPortCurrentState.size(), 4u);
    const std::uint8_t expected[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.GPIPortCurrentState[i].GPIPortNum, i + 1);
        EXPECT_EQ(r.GPIPortCurrentState[i].State, expected[i]);
    }
    EXPECT_TRUE(r.AntennaProperties.empty());
}

TEST_F(ReaderSimulatorTest, PeriodicKeepalivesAfterAKeepaliveSpec) {
    auto set = new CSET_READER_CONFIG();
    set->KeepaliveSpec = CKeepaliveSpec{1, 100};
    send(set);
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    EXPECT_NE(next(KEEPALIVE, 1000), nullptr);
    EXPECT_NE(next(KEEPALIVE, 1000), nullptr);
}

TEST_F(ReaderSimulatorTest, TagObservationEndsTheROSpecOnceEnoughTagsWereSeen) {
    sim->setTags({SIM::SimTag{EPC_A, 1, -50, 0, 0, 100}, SIM::SimTag{EPC_LONG, 1, -50, 0, 0, 100}});
    send(LLRP_Subsystem::makeEnableROSpecEvents());
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    CROSpec spec = test_support::immediateSpec(110, 0, 0);
    spec.ROBoundarySpec.ROSpecStopTrigger.ROSpecStopTriggerType = StopTrigger_Null;
    spec.AISpec[0].AISpecStopTrigger.AISpecStopTriggerType = AIStop_Tag_Observation;
    spec.AISpec[0].AISpecStopTrigger.TagObservationTrigger = CTagObservationTrigger{0, 2, 0, 0, 5000};
    auto add = new CADD_ROSPEC();
    add->ROSpec = spec;
    send(add);
    ASSERT_EQ(statusOf(ADD_ROSPEC_RESPONSE), 0);
    send(LLRP_Subsystem::makeEnableROSpec(110));
    ASSERT_EQ(statusOf(ENABLE_ROSPEC_RESPONSE), 0);
    ASSERT_NE(next(READER_EVENT_NOTIFICATION), nullptr);  // start
    // N = 0: every read of the window in one report, sent when the ROSpec ends.
    auto report = next(RO_ACCESS_REPORT, 3000);
    ASSERT_NE(report, nullptr);
    EXPECT_GE(static_cast<CRO_ACCESS_REPORT&>(*report).TagReportData.size(), 2u);
    auto end = next(READER_EVENT_NOTIFICATION);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(static_cast<CREADER_EVENT_NOTIFICATION&>(*end).ReaderEventNotificationData->ROSpecEvent->EventType,
              End_Of_ROSpec);
}

// A benchmark times the program from the moment each frame is written: the observer gets
// every frame as it went out, in order, stamped before the client could have had it.
TEST_F(ReaderSimulatorTest, TheFrameObserverSeesEveryWrittenFrameWithTheTimeItsWritingBegan) {
    auto sentFrames = [this] {
        std::vector<std::vector<std::uint8_t>> sent;
        for (const auto& frame : sim->conversation()) {
            if (!frame.fromClient) sent.push_back(frame.bytes);
        }
        return sent;
    };
    auto typeOf = [](const std::vector<std::uint8_t>& frame) { return ((frame[0] & 0x03) << 8) | frame[1]; };
    // The greeting is in: connecting waited for it.
    const std::size_t before = sentFrames().size();
    std::mutex mutex;
    std::condition_variable written;
    std::vector<std::pair<std::vector<std::uint8_t>, std::chrono::steady_clock::time_point>> observed;
    sim->setFrameWrittenObserver([&](const std::vector<std::uint8_t>& frame, std::chrono::steady_clock::time_point at) {
        std::lock_guard<std::mutex> lock(mutex);
        observed.emplace_back(frame, at);
        written.notify_all();
    });
    send(LLRP_Subsystem::makeEnableROSpecEvents());
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    const auto received = std::chrono::steady_clock::now();

    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(written.wait_for(lock, std::chrono::seconds(2), [&] {
        return std::any_of(observed.begin(), observed.end(),
                           [&](const auto& o) { return typeOf(o.first) == SET_READER_CONFIG_RESPONSE; });
    }));
    const auto sent = sentFrames();
    ASSERT_GE(sent.size(), before + observed.size());
    for (std::size_t i = 0; i < observed.size(); ++i) {
        EXPECT_EQ(observed[i].first, sent[before + i]) << "frame " << i;
        if (typeOf(observed[i].first) == SET_READER_CONFIG_RESPONSE) {
            EXPECT_LE(observed[i].second, received);
        }
    }
}

// Like a reader: a client that goes and comes back finds the ROSpecs and the
// configuration as it left them; a restart ends the link and forgets both.
TEST_F(ReaderSimulatorTest, ROSpecsAndConfigurationOutliveAClientsLinkButNotARestart) {
    auto set = new CSET_READER_CONFIG();
    set->KeepaliveSpec = CKeepaliveSpec{1, 100};
    send(set);
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    send(LLRP_Subsystem::makeEnableROSpecEvents());
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    CROSpec spec = test_support::immediateSpec(110, 0, 1);
    spec.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType = StartTrigger_Null;
    auto add = new CADD_ROSPEC();
    add->ROSpec = spec;
    send(add);
    ASSERT_EQ(statusOf(ADD_ROSPEC_RESPONSE), 0);
    send(LLRP_Subsystem::makeEnableROSpec(110));
    ASSERT_EQ(statusOf(ENABLE_ROSPEC_RESPONSE), 0);

    const auto configuration = [&] {
        auto get = new CGET_READER_CONFIG();
        get->RequestedData = 0;
        send(get);
        return next(GET_READER_CONFIG_RESPONSE);
    };
    const auto keepalivePeriod = [](const CMessage& m) {
        const auto& r = static_cast<const CGET_READER_CONFIG_RESPONSE&>(m);
        return r.KeepaliveSpec ? r.KeepaliveSpec->PeriodicTriggerValue : 0xFFFFFFFFu;
    };
    const auto rospecEventsOn = [](const CMessage& m) {
        const auto& r = static_cast<const CGET_READER_CONFIG_RESPONSE&>(m);
        for (const auto& e : r.ReaderEventNotificationSpec->EventNotificationState) {
            if (e.EventType == ROSpec_Event) return e.NotificationState;
        }
        return false;
    };

    link->disconnect();
    ASSERT_TRUE(test_support::eventually([&] { return !sim->isClientConnected(); }));
    ASSERT_EQ(link->connect(), 1);
    EXPECT_EQ(sim->rospecStates(), (std::map<std::uint32_t, int>{{110, 1}}));
    auto kept = configuration();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(keepalivePeriod(*kept), 100u);
    EXPECT_TRUE(rospecEventsOn(*kept));
    EXPECT_NE(next(KEEPALIVE, 1000), nullptr);

    sim->restart();
    // Keep-alives sent before the restart may still wait in the link's buffer (one every
    // 100 ms, however long this thread was held up); after them the link ends, with nothing
    // else on it. A simulator that kept its keep-alives would keep this loop going to its end.
    std::unique_ptr<CMessage> afterRestart;
    const auto drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::kHangBoundMs);
    do {
        afterRestart.reset(link->receiveMessage(2000));
    } while (afterRestart && afterRestart->getType() == KEEPALIVE && std::chrono::steady_clock::now() < drainUntil);
    EXPECT_EQ(afterRestart.get(), nullptr) << "message type " << afterRestart->getType();
    EXPECT_TRUE(test_support::eventually([&] { return !link->isConnected() && !sim->isClientConnected(); }));
    EXPECT_TRUE(sim->rospecStates().empty());
    ASSERT_EQ(link->connect(), 1);
    auto forgotten = configuration();
    ASSERT_NE(forgotten, nullptr);
    EXPECT_EQ(keepalivePeriod(*forgotten), 0u);
    EXPECT_FALSE(rospecEventsOn(*forgotten));
    send(LLRP_Subsystem::makeStartROSpec(110));
    EXPECT_EQ(statusOf(START_ROSPEC_RESPONSE), A_Invalid);
}

// An immediate start runs a ROSpec once per enabling: stopped, it stays inactive until it is
// disabled and enabled again. Another ROSpec enabled after the stop starts at the engine's
// next tick, in which the stopped one would start again if it were to.
TEST_F(ReaderSimulatorTest, AnImmediateROSpecStoppedStaysInactiveUntilEnabledAgain) {
    sim->setTags({SIM::SimTag{EPC_A, 1, -50, 0, 0, 100}});
    const auto untilStopped = [](std::uint32_t id) {
        CROSpec spec = test_support::immediateSpec(id, 0, 1);
        spec.ROBoundarySpec.ROSpecStopTrigger.ROSpecStopTriggerType = StopTrigger_Null;
        return spec;
    };
    ASSERT_NO_FATAL_FAILURE(addAndEnable(untilStopped(120)));
    ASSERT_TRUE(test_support::eventually([&] { return sim->rospecStates()[120] == 2; }));
    send(LLRP_Subsystem::makeStopROSpec(120));
    ASSERT_EQ(statusOf(STOP_ROSPEC_RESPONSE), 0);

    const std::uint64_t starts = sim->rospecStarts();
    ASSERT_NO_FATAL_FAILURE(addAndEnable(untilStopped(121)));
    ASSERT_TRUE(test_support::eventually([&] { return sim->rospecStarts() > starts; }));
    EXPECT_EQ(sim->rospecStates()[120], 1) << "the stopped ROSpec started again by itself";
    EXPECT_EQ(sim->rospecStarts(), starts + 1);

    send(LLRP_Subsystem::makeDisableROSpec(120));
    ASSERT_EQ(statusOf(DISABLE_ROSPEC_RESPONSE), 0);
    send(LLRP_Subsystem::makeEnableROSpec(120));
    ASSERT_EQ(statusOf(ENABLE_ROSPEC_RESPONSE), 0);
    EXPECT_TRUE(test_support::eventually([&] { return sim->rospecStates()[120] == 2; }))
        << "enabled again, it did not start";
}

// The inputs' levels are what is wired to them: a factory reset (which the program sends
// with most changes) and a restart set the inputs' configuration back, never their levels,
// which the reader goes on reporting as they are.
TEST_F(ReaderSimulatorTest, GpiLevelsStayThroughAFactoryResetAndARestart) {
    // Port -> (enabled, level) as the reader reports them; empty when it does not answer.
    const auto reported = [&] {
        std::map<std::uint16_t, std::pair<bool, int>> ports;
        auto get = new CGET_READER_CONFIG();
        get->RequestedData = 9;
        send(get);
        const auto answer = next(GET_READER_CONFIG_RESPONSE);
        if (!answer) return ports;
        for (const auto& gpi : static_cast<const CGET_READER_CONFIG_RESPONSE&>(*answer).GPIPortCurrentState) {
            ports[gpi.GPIPortNum] = {gpi.Config, gpi.State};
        }
        return ports;
    };
    auto enable = new CSET_READER_CONFIG();
    enable->GPIPortCurrentState.push_back(CGPIPortCurrentState{2, true, 0});
    send(enable);
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    sim->setGpi(2, true);
    ASSERT_EQ(reported()[2], std::make_pair(true, 1));

    send(LLRP_Subsystem::makeResetToFactoryDefault());
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    auto afterReset = reported();
    EXPECT_EQ(afterReset[2], std::make_pair(false, 1)) << "input 2 after the factory reset (enabled, level)";
    EXPECT_EQ(afterReset[1], std::make_pair(false, 0));
    EXPECT_TRUE(sim->gpiLevel(2));

    sim->restart();
    ASSERT_TRUE(test_support::eventually([&] { return !sim->isClientConnected(); }, test_support::kHangBoundMs));
    ASSERT_EQ(link->connect(), 1);
    EXPECT_EQ(reported()[2], std::make_pair(false, 1)) << "input 2 after the restart (enabled, level)";
}

// A client that comes back while the reader restarts, as the program does 250 ms after its
// link ended, meets the restarted reader: what it sets up is kept, and its reads and
// keep-alives come. The restart is held between its steps while the client tries.
TEST_F(ReaderSimulatorTest, AClientThatComesBackDuringARestartKeepsWhatItSetsUp) {
    sim->setTags({SIM::SimTag{EPC_A, 1, -50, 0, 0, 100}});
    // As the program sets a reader up, whatever it kept: its ROSpec deleted and added again.
    const auto setUp = [&] {
        send(LLRP_Subsystem::makeDeleteROSpec(0));
        ASSERT_EQ(statusOf(DELETE_ROSPEC_RESPONSE), 0);
        auto set = new CSET_READER_CONFIG();
        set->KeepaliveSpec = CKeepaliveSpec{1, 50};
        send(set);
        ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
        CROSpec spec = test_support::immediateSpec(111, 0, 1);
        spec.ROBoundarySpec.ROSpecStopTrigger.ROSpecStopTriggerType = StopTrigger_Null;
        ASSERT_NO_FATAL_FAILURE(addAndEnable(spec));
    };
    ASSERT_NO_FATAL_FAILURE(setUp());
    ASSERT_NE(next(RO_ACCESS_REPORT, test_support::kHangBoundMs), nullptr);

    bool takenDuringRestart = false;
    std::string refusal;
    sim->setDuringRestart([&] {
        // The client leaves its link and comes straight back, before the restart is over.
        link->disconnect();
        ASSERT_TRUE(test_support::eventually([&] { return !sim->isClientConnected(); }, test_support::kHangBoundMs));
        takenDuringRestart = link->connect() == 1;
        if (takenDuringRestart) {
            ASSERT_NO_FATAL_FAILURE(setUp());
        } else {
            refusal = link->getLastFailure();
        }
    });
    sim->restart();
    sim->setDuringRestart({});
    EXPECT_FALSE(takenDuringRestart) << "a client was taken while the reader was still restarting";
    EXPECT_NE(refusal.find("status 3"), std::string::npos) << refusal;
    if (!takenDuringRestart) {
        ASSERT_EQ(link->connect(), 1);
        ASSERT_NO_FATAL_FAILURE(setUp());
    }

    // The engine starts the ROSpec at its next tick; that it is there at all is known now.
    EXPECT_EQ(sim->rospecStates().count(111), 1u) << "the ROSpec set up was forgotten";
    EXPECT_NE(next(RO_ACCESS_REPORT, test_support::kHangBoundMs), nullptr) << "no reads after the restart";
    EXPECT_NE(next(KEEPALIVE, test_support::kHangBoundMs), nullptr) << "no keep-alives after the restart";
}

// A request the reader took but had not answered when it restarted goes unanswered and
// leaves the restarted reader as the factory left it.
TEST_F(ReaderSimulatorTest, ARequestTakenBeforeARestartChangesNothingAfterIt) {
    sim->setResponseDelay(test_support::kHangBoundMs);
    const std::size_t before = sim->receivedFrames().size();
    auto add = new CADD_ROSPEC();
    add->ROSpec = test_support::immediateSpec(112, 0, 1);
    send(add);
    ASSERT_TRUE(sim->waitForFrames(before + 1, test_support::kHangBoundMs));

    sim->restart();
    // The link ends without an answer; the session is over once the simulator says so.
    EXPECT_EQ(std::unique_ptr<CMessage>(link->receiveMessage(test_support::kHangBoundMs)), nullptr);
    ASSERT_TRUE(test_support::eventually([&] { return !sim->isClientConnected(); }, test_support::kHangBoundMs));
    EXPECT_TRUE(sim->rospecStates().empty());
}

TEST_F(ReaderSimulatorTest, OnlyAcknowledgementsWithTheKeepalivesOwnIdAreCounted) {
    auto set = new CSET_READER_CONFIG();
    set->KeepaliveSpec = CKeepaliveSpec{1, 50};
    send(set);
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    auto keepalive = next(KEEPALIVE, 1000);
    ASSERT_NE(keepalive, nullptr);
    const std::uint32_t id = keepalive->getMessageID();

    send(LLRP_Subsystem::makeKeepaliveAck(id));
    ASSERT_TRUE(test_support::eventually([&] { return sim->keepaliveAcks() == 1; }));
    // The same id again, and one no KEEPALIVE had; the answer to the request behind them
    // shows that the simulator has taken both.
    send(LLRP_Subsystem::makeKeepaliveAck(id));
    send(LLRP_Subsystem::makeKeepaliveAck(0xABCDEF));
    send(LLRP_Subsystem::makeGetReaderCapabilities());
    ASSERT_NE(next(GET_READER_CAPABILITIES_RESPONSE), nullptr);
    EXPECT_EQ(sim->keepaliveAcks(), 1u);
    EXPECT_GE(sim->keepalivesSent(), 1u);
}

TEST_F(ReaderSimulatorTest, AStalledReaderKeepsTheLinkButAnswersNothingUntilItRunsAgain) {
    auto set = new CSET_READER_CONFIG();
    set->KeepaliveSpec = CKeepaliveSpec{1, 50};
    send(set);
    ASSERT_EQ(statusOf(SET_READER_CONFIG_RESPONSE), 0);
    ASSERT_NE(next(KEEPALIVE, 1000), nullptr);

    sim->setStalled(true);
    // What was on its way before the stall still arrives.
    while (std::unique_ptr<CMessage>(link->receiveMessage(100))) {
    }
    const auto sentBefore = sim->keepalivesSent();
    send(LLRP_Subsystem::makeGetReaderCapabilities());
    EXPECT_EQ(link->receiveMessage(400), nullptr);
    EXPECT_EQ(sim->keepalivesSent(), sentBefore);
    EXPECT_TRUE(link->isConnected());
    EXPECT_TRUE(sim->isClientConnected());

    sim->setStalled(false);
    EXPECT_NE(next(GET_READER_CAPABILITIES_RESPONSE), nullptr);
    EXPECT_NE(next(KEEPALIVE, 1000), nullptr);
}

TEST(ReaderSimulatorControlTest, RestartStallAndKeepaliveCountCommands) {
    SIM::SimulatorOptions options;
    options.port = 0;
    SIM::ReaderSimulator sim(options);
    EXPECT_EQ(sim.executeCommand("keepalives"), "OK sent=0 acked=0");
    EXPECT_EQ(sim.executeCommand("stall on"), "OK");
    EXPECT_EQ(sim.executeCommand("stall"), "ERR usage: stall on|off");
    EXPECT_EQ(sim.executeCommand("stall off"), "OK");
    EXPECT_EQ(sim.executeCommand("restart"), "OK");
    EXPECT_EQ(sim.executeCommand("state"), "OK client=0");
}

TEST(ReaderSimulatorControlTest, CommandsAreCheckedAndApplied) {
    SIM::SimulatorOptions options;
    options.port = 0;
    SIM::ReaderSimulator sim(options);
    struct Case {
        const char* line;
        const char* replyStart;
    };
    const Case cases[] = {
        {"gpi 2 1", "OK"},
        {"gpi 0 1", "ERR"},
        {"gpi 5 1", "ERR"},
        {"gpi 1 high", "ERR"},
        {"tag 300833B2DDD9014000000001 antenna=2 rssi=-60 phase=100 power=2800 rate=5", "OK"},
        {"tag 3008Z3", "ERR"},
        {"tag 300833 rssi=-200", "ERR"},
        {"tag 300833 colour=red", "ERR"},
        {"tags-clear", "OK"},
        {"greeting none", "OK"},
        {"greeting status 2", "OK"},
        {"greeting status x", "ERR"},
        {"greeting success", "OK"},
        {"status 20 100", "OK"},
        {"status 20", "ERR"},
        {"delay 50", "OK"},
        {"delay -1", "ERR"},
        {"delay 0", "OK"},
        {"keepalive", "ERR"},
        {"drop", "OK"},
        {"state", "OK client=0"},
        {"reads", "OK 0"},
        {"reboot", "ERR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string reply = sim.executeCommand(c.line);
        EXPECT_EQ(reply.compare(0, std::strlen(c.replyStart), c.replyStart), 0) << reply;
    }
    EXPECT_TRUE(sim.gpiLevel(2));
    EXPECT_FALSE(sim.gpiLevel(1));
}

}  // namespace
