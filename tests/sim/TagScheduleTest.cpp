// The simulator's scripted tag schedule: its file format, and its playback: reads at the
// time of their step on the antennas of the running AISpec, with that AISpec's transmit
// power, and GPI edges with the time of theirs.

#include "sim/TagSchedule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPMessage.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

using namespace LLRP;

namespace {

struct BadLine {
    const char* text;
    const char* error;
};

// GoogleTest finds this by argument lookup and prints the bad line itself in a failure, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const BadLine& c, std::ostream* out) { *out << c.text; }

class TagScheduleFile : public ::testing::TestWithParam<BadLine> {};

TEST_P(TagScheduleFile, RefusesABadLineByNumberAndKeepsTheScheduleItHad) {
    SIM::TagSchedule schedule;
    std::string error;
    // The schedule to be kept: 25 ms steps and one read at step 3. Both values differ from what
    // the refused text would give.
    ASSERT_TRUE(SIM::parseSchedule("step_ms = 25\n3 1 aabb:-60\n", schedule, error)) << error;
    // The bad line comes third, after a comment and a valid read, so the expected number also
    // shows that comment lines are counted.
    const std::string text = std::string("# a conveyor\n0 1 aabb:-50\n") + GetParam().text + "\n";
    EXPECT_FALSE(SIM::parseSchedule(text, schedule, error));
    EXPECT_EQ(error, std::string("line 3: ") + GetParam().error);
    EXPECT_EQ(schedule.stepMs, 25u);
    ASSERT_EQ(schedule.reads.size(), 1u);
    // Step 3 is the old read. A 0 here would mean that the valid second line had got into the
    // schedule before the third was refused.
    EXPECT_EQ(schedule.reads[0].step, 3u);
}

// The cases cover settings (a range, a flag, an unknown key), the number ranges of step, antenna
// and RSSI, the tag syntax, and GPI lines, where the level 2 is neither 0 nor 1.
INSTANTIATE_TEST_SUITE_P(
    Lines, TagScheduleFile,
    ::testing::Values(BadLine{"step_ms = 0", "step_ms must be 1 to 60000"},
                      BadLine{"repeat = yes", "repeat must be 0 or 1"},
                      BadLine{"speed = 3", "unknown key 'speed'"},
                      BadLine{"-1 1 aabb:-50", "the step must be 0 to 10000000"},
                      BadLine{"1 0 aabb:-50", "the antenna must be 1 to 65535"},
                      BadLine{"1 1", "no tag after the antenna"},
                      BadLine{"1 1 aabb", "'aabb' is not <EPC>:<rssi>"},
                      BadLine{"1 1 aabb:-200", "bad RSSI in 'aabb:-200' (-128 to 127)"},
                      BadLine{"1 1 aabx:-50", "EPC must be hex digits"},
                      BadLine{"1 gpi 1 2", "expected <step> gpi <port> <0|1>"}));

TEST(TagScheduleFileTest, ReadsEveryLineInStepOrder) {
    SIM::TagSchedule schedule;
    std::string error;
    ASSERT_TRUE(SIM::parseSchedule("step_ms = 20\nrepeat = 1\n4 gpi 2 1\n2 3 aabb:-61 ccdd:-70  # two tags\n0 1 aabb:-50\n",
                                   schedule, error))
        << error;
    EXPECT_EQ(schedule.stepMs, 20u);
    EXPECT_TRUE(schedule.repeat);
    ASSERT_EQ(schedule.reads.size(), 3u);
    // The read of step 0 stands last in the text but comes first here, so playback can go through
    // the reads in order.
    EXPECT_EQ(schedule.reads[0].step, 0u);
    EXPECT_EQ(schedule.reads[1].antenna, 3);
    // One line may name several tags: "2 3 aabb:-61 ccdd:-70" gives two reads with the same step
    // and antenna, in the order written.
    EXPECT_EQ(schedule.reads[2].tag.rssi, -70);
    EXPECT_EQ(schedule.reads[2].tag.epc, (std::vector<std::uint8_t>{0xcc, 0xdd}));
    ASSERT_EQ(schedule.gpis.size(), 1u);
    EXPECT_EQ(schedule.gpis[0].port, 2);
    EXPECT_TRUE(schedule.gpis[0].high);
    // The period is the last step plus one, counting GPI edges as well: the last read is at step
    // 2, but the edge at step 4 makes it 5 steps.
    EXPECT_EQ(schedule.period(), 5u);
}

// Power table of the default profile: index i is 1000 + 25 (i - 1) hundredths of a dBm.
constexpr std::uint16_t INDEX_10 = 1225;
// By that formula index 10 gives 1000 + 25 * 9 = 1225, and index 30 gives 1000 + 25 * 29 = 1725.
constexpr std::uint16_t INDEX_30 = 1725;

// The configuration carries a table index, while the reads report the power it stands for. Tests
// therefore pass 10 or 30 here and expect INDEX_10 or INDEX_30 back.
CAntennaConfiguration antennaAt(std::uint16_t antenna, std::uint16_t powerIndex) {
    CAntennaConfiguration config;
    config.AntennaID = antenna;
    config.RFTransmitter = CRFTransmitter{0, 1, powerIndex};
    return config;
}

// With ms 0 the AISpec has no end of its own and stays the running one; any other value ends it
// after that many milliseconds, so the next one gets its turn.
CAISpec aiSpec(std::vector<std::uint16_t> antennas, std::vector<CAntennaConfiguration> configs, std::uint32_t ms) {
    CAISpec ai;
    ai.AntennaIDs = std::move(antennas);
    ai.AISpecStopTrigger.AISpecStopTriggerType = ms == 0 ? 0 : 1;  // Null, or Duration
    ai.AISpecStopTrigger.DurationTrigger = ms;
    CInventoryParameterSpec inventory;
    inventory.InventoryParameterSpecID = 1;
    inventory.ProtocolID = 1;
    inventory.AntennaConfiguration = std::move(configs);
    ai.InventoryParameterSpec.push_back(inventory);
    return ai;
}

CROSpec runningSpec(std::vector<CAISpec> aiSpecs) {
    CROSpec spec;
    spec.ROSpecID = 111;
    spec.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType = StartTrigger_Immediate;
    spec.AISpec = std::move(aiSpecs);
    spec.Custom.push_back(CImpinjLoopSpec{0});
    CROReportSpec report;
    report.ROReportTrigger = 2;
    report.N = 1;
    // receive() dereferences antenna, RSSI, first seen time and Impinj power without checking
    // them, so all four must stay enabled here.
    report.TagReportContentSelector.EnableAntennaID = true;
    report.TagReportContentSelector.EnablePeakRSSI = true;
    report.TagReportContentSelector.EnableFirstSeenTimestamp = true;
    CImpinjTagReportContentSelector impinj;
    impinj.ImpinjEnableTxPower.emplace();
    impinj.ImpinjEnableTxPower->Mode = 1;
    report.Custom.push_back(impinj);
    spec.ROReportSpec = report;
    return spec;
}

// Plays scripts against a connected reader simulator. A test calls run() first, so that an AISpec
// is active, then play(), then collects what arrives with receive().
class TagSchedulePlayback : public test_support::SimulatedReaderTest {
protected:
    void SetUp() override {
        test_support::SimulatedReaderTest::SetUp();
        link = linkToReader();
        ASSERT_EQ(link->connect(), 1);
        // Port 1 is the input that the script of the first playback test raises.
        send(LLRP_Subsystem::makeConfigureGPI(1, 0));
        send(LLRP_Subsystem::makeEnableROSpecEvents());
    }
    void run(const CROSpec& spec) {
        auto add = new CADD_ROSPEC();
        add->ROSpec = spec;
        send(add);
        send(LLRP_Subsystem::makeEnableROSpec(spec.ROSpecID));
        // State 2 is Active. Waiting for it matters because reads are made only on antennas of the
        // running AISpec, so a script started earlier could lose its first steps. A failed ASSERT
        // in this helper ends the helper, not the calling test.
        ASSERT_TRUE(test_support::eventually([&] { return sim->rospecStates()[spec.ROSpecID] == 2; }));
    }
    void play(const std::string& text) {
        SIM::TagSchedule schedule;
        std::string error;
        ASSERT_TRUE(SIM::parseSchedule(text, schedule, error)) << error;
        ASSERT_TRUE(sim->setSchedule(schedule, error)) << error;
    }
    // What arrives, in order: "read <antenna> <rssi> <power>" with its time, or "gpi <port>".
    struct Seen {
        std::string what;
        std::uint64_t time;
    };
    // Returns once at least count entries are there, or after five seconds with fewer, so callers
    // check the size themselves. A report with several tags adds all of them, which can exceed
    // count.
    std::vector<Seen> receive(std::size_t count) {
        std::vector<Seen> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
            // The short wait lets the loop look at the deadline again when nothing arrives.
            std::unique_ptr<CMessage> m(link->receiveMessage(50));
            if (!m) continue;
            if (m->getType() == RO_ACCESS_REPORT) {
                for (const auto& t : static_cast<CRO_ACCESS_REPORT&>(*m).TagReportData) {
                    seen.push_back({"read " + std::to_string(*t.AntennaID) + " " + std::to_string(*t.PeakRSSI) + " " +
                                        std::to_string(t.ImpinjTxPower->TxPower),
                                    *t.FirstSeenTimestampUTC});
                }
            } else if (m->getType() == READER_EVENT_NOTIFICATION) {
                const auto& d = *static_cast<CREADER_EVENT_NOTIFICATION&>(*m).ReaderEventNotificationData;
                // Other reader events, such as those about ROSpecs, come through the same message
                // and are passed over.
                if (d.GPIEvent) {
                    seen.push_back({"gpi " + std::to_string(d.GPIEvent->GPIPortNumber), d.UTCTimestamp->Microseconds});
                }
            }
        }
        return seen;
    }
};

TEST_F(TagSchedulePlayback, ReadsCarryTheTimeOfTheirStepAndThePowerOfTheirAntennaInTheRunningAISpec) {
    run(runningSpec({aiSpec({1, 2}, {antennaAt(1, 10), antennaAt(2, 30)}, 0)}));
    // Antenna 3 is not in the AISpec: that read is not made.
    play("step_ms = 20\n0 1 aabb:-60\n2 2 aabb:-55\n5 3 ccdd:-40\n6 gpi 1 1\n7 1 ccdd:-66\n");
    // Five script lines leave four entries, since the read on antenna 3 is dropped.
    const std::vector<Seen> seen = receive(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].what, "read 1 -60 " + std::to_string(INDEX_10));
    EXPECT_EQ(seen[1].what, "read 2 -55 " + std::to_string(INDEX_30));
    EXPECT_EQ(seen[2].what, "gpi 1");
    EXPECT_EQ(seen[3].what, "read 1 -66 " + std::to_string(INDEX_10));
    // Times are in microseconds and follow the step numbers exactly: 2 steps of 20 ms are 40000, 6
    // are 120000 and 7 are 140000. The dropped read at step 5 does not shift the later ones.
    EXPECT_EQ(seen[1].time - seen[0].time, 40000u);
    EXPECT_EQ(seen[2].time - seen[0].time, 120000u);
    EXPECT_EQ(seen[3].time - seen[0].time, 140000u);
    EXPECT_TRUE(sim->gpiLevel(1));
    // Without repeat, playback is over after its last step, here step 7.
    EXPECT_FALSE(sim->schedulePlaying());
}

TEST_F(TagSchedulePlayback, EachAISpecOfALoopReadsAtItsOwnPower) {
    // The AISpecs take turns: antenna 1 at index 10, then antenna 2 at index 30.
    run(runningSpec({aiSpec({1}, {antennaAt(1, 10)}, 15), aiSpec({2}, {antennaAt(2, 30)}, 15)}));
    // The script is a single 5 ms step that repeats and names both antennas, so whichever AISpec
    // has its 15 ms turn finds a read for its own antenna.
    play("step_ms = 5\nrepeat = 1\n0 1 aabb:-60\n0 2 aabb:-61\n");
    std::map<std::string, int> counts;
    ASSERT_TRUE(test_support::eventually([&] {
        for (const auto& s : receive(1)) ++counts[s.what];
        return counts.size() >= 2;
    }, 10000));
    // A read with the other AISpec's power, such as "read 1 -60 1725", would also count as a
    // second kind above, and it fails here.
    for (const auto& c : counts) {
        EXPECT_TRUE(c.first == "read 1 -60 " + std::to_string(INDEX_10) ||
                    c.first == "read 2 -61 " + std::to_string(INDEX_30))
            << c.first;
    }
}

TEST(TagScheduleControlTest, TheScheduleCommandLoadsAFileAndRefusesABadOne) {
    test_support::SimulatorSetup setup;
    std::string error;
    auto sim = test_support::startSimulator(setup, error);
    ASSERT_TRUE(sim) << error;
    test_support::TempFolder folder;
    const std::string good = folder.file("good.txt");
    const std::string bad = folder.file("bad.txt");
    const std::string farPort = folder.file("far.txt");
    // The only step is 100 seconds away, so this schedule is still playing at each later check.
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // command reads it.
    std::ofstream(good) << "step_ms = 1000\n100 1 aabb:-50\n";
    std::ofstream(bad) << "0 1 aabb:-50\n1 1 aabb\n";
    std::ofstream(farPort) << "0 gpi 9 1\n";
    EXPECT_EQ(sim->executeCommand("schedule " + good), "OK");
    EXPECT_TRUE(sim->schedulePlaying());
    EXPECT_EQ(sim->executeCommand("schedule " + bad), "ERR line 2: 'aabb' is not <EPC>:<rssi>");
    // This file has no syntax error. It is refused because the simulated reader has four GPI
    // ports, so the message carries no line number.
    EXPECT_EQ(sim->executeCommand("schedule " + farPort), "ERR GPI port 9 beyond the reader's 4");
    EXPECT_EQ(sim->executeCommand("schedule " + folder.file("missing.txt")),
              "ERR cannot open " + folder.file("missing.txt"));
    EXPECT_TRUE(sim->schedulePlaying()) << "a refused schedule leaves the one playing";
    EXPECT_EQ(sim->executeCommand("schedule off"), "OK");
    EXPECT_FALSE(sim->schedulePlaying());
}

}  // namespace
