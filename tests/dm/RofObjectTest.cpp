// ROF tag records: filing reads per antenna port, the time windows, leakage, the dominant
// antenna, the TX power selection and the zone states.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "dm/RofObject.h"
#include "tests/dm/RofTestSupport.h"

namespace {

using namespace roftest;
using GLOBAL::RofObject;

// The centre of the garment window with the default geometry: the main antenna is 1 m
// before the stop point at 1 m/s.
constexpr std::uint64_t C = T - 1000 * MS;

// Binds the record to the context's settings and to T, the stop time its windows are measured back
// from. The tests change settings before calling this, so that the record is built from the
// adjusted geometry.
std::shared_ptr<RofObject> record(const std::shared_ptr<INTERFACES::IContext>& context,
                                  const std::string& epc = "e1") {
    return std::make_shared<RofObject>(epc, context->getRFIDSettings(), T);
}

// The reads arrive on ports 3, 1, 2, 4, 1, 3, so the entries must stand as 3, 1, 2, 4 with 2, 2, 1
// and 1 reads. Port 3 is set up as a sniff port but disabled, and therefore has to count as main.
TEST(RofRecord, FilesEachPortOnceInTheOrderPortsFirstAppearAndFlagsOnlyEnabledSniffPortsAsSniff) {
    auto context = rofContext({{1, true, false}, {2, true, true}, {3, false, true}});
    auto r = record(context);
    for (int antenna : {3, 1, 2, 4, 1, 3}) r->addRead(read("e1", antenna, -50, C));
    // A null read must neither open an entry nor raise the count, which is why the total below
    // stays at 6.
    r->addRead(nullptr);
    const auto& entries = r->getAntennaEntries();
    ASSERT_EQ(entries.size(), 4u);
    struct Expected {
        int antenna;
        bool sniff;
        unsigned reads;
    };
    // 3: a disabled sniff port; 4: a port the settings do not list.
    const Expected expected[] = {{3, false, 2}, {1, false, 2}, {2, true, 1}, {4, false, 1}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]->getAntenna(), expected[i].antenna) << i;
        EXPECT_EQ(entries[i]->isSniff(), expected[i].sniff) << i;
        EXPECT_EQ(entries[i]->isMain(), !expected[i].sniff) << i;
        EXPECT_EQ(entries[i]->getReadCount(), expected[i].reads) << i;
    }
    EXPECT_EQ(r->getReadCount(), 6);
}

// One geometry and the four window edges it must produce. The edges are signed because they lie
// before the stop point and so come out negative.
struct WindowCase {
    const char* name;
    std::function<void(INTERFACES::IROFRFIDSettings&)> adjust;
    std::int64_t garmentStart, garmentEnd, safeStart, safeEnd;  // relative to T, microseconds
};

// GoogleTest finds this overload by argument lookup and shows the case name in a failure, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class RofRecordWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(RofRecordWindows, ArePlacedRelativeToTheReferenceTime) {
    const WindowCase& c = GetParam();
    auto context = rofContext();
    // The adjustment has to come before the record is built, because the expected edges depend on
    // it.
    c.adjust(rof(context));
    auto r = record(context);
    const auto t = static_cast<std::int64_t>(T);
    EXPECT_EQ(r->getGarmentStart() - t, c.garmentStart);
    EXPECT_EQ(r->getGarmentEnd() - t, c.garmentEnd);
    EXPECT_EQ(r->getSafeStart() - t, c.safeStart);
    EXPECT_EQ(r->getSafeEnd() - t, c.safeEnd);
}

// A window edge left at absolute 0 becomes 0 - T once the test subtracts the reference time, so
// this is the expected value for a window that was not placed.
const std::int64_t t0 = -static_cast<std::int64_t>(T);

// The centre lies distance / speed before T and the half width is width / 2 / speed: 1 m and 0.6 m
// at 1 m/s give -1.0 s and 0.3 s, so -1300000 to -700000. The safe zone scales the half width
// around the same centre, so 50 % leaves 150 ms, or -1150000 to -850000.
INSTANTIATE_TEST_SUITE_P(
    Geometry, RofRecordWindows,
    ::testing::Values(
        WindowCase{"distance defaults", [](INTERFACES::IROFRFIDSettings&) {}, -1300000, -700000, -1300000, -700000},
        WindowCase{"distance, half safe zone",
                   [](INTERFACES::IROFRFIDSettings& s) { s.setSafeZone(50); }, -1300000, -700000, -1150000,
                   -850000},
        WindowCase{"speed 0 takes distances as seconds",
                   [](INTERFACES::IROFRFIDSettings& s) {
                       // With no speed to divide by, 2.0 is taken as 2 s and the width of 0.6 as
                       // 0.6 s, which gives -2.3 s to -1.7 s.
                       s.setConveyorSpeed(0.0f);
                       s.setMainAntennaDistance(2.0f);
                   },
                   -2300000, -1700000, -2300000, -1700000},
        WindowCase{"speed NaN takes distances as seconds",
                   [](INTERFACES::IROFRFIDSettings& s) { s.setConveyorSpeed(std::nanf("")); }, -1300000, -700000,
                   -1300000, -700000},
        WindowCase{"time based",
                   [](INTERFACES::IROFRFIDSettings& s) {
                       // Mode 0 takes the interval and the window in milliseconds: a centre at
                       // -1000 ms with 500 ms to each side, of which the 50 % safe zone keeps 250
                       // ms.
                       s.setConveyorMode(0);
                       s.setMainAntennaInterval(1000);
                       s.setGarmentWindow(1000);
                       s.setSafeZone(50);
                   },
                   -1500000, -500000, -1250000, -750000},
        WindowCase{"another conveyor mode leaves every window at 0",
                   [](INTERFACES::IROFRFIDSettings& s) { s.setConveyorMode(7); }, t0, t0, t0, t0}));

// A sniff read inside the garment window sets a time limit, and main reads up to and including
// that time are erased. Of the five reads two go, so three remain, and the sniff reads stay in the
// count.
TEST(RofRecord, LeakageRemovesMainReadsUpToTheSniffAntennasFirstReadInTheGarmentWindow) {
    auto context = rofContext({{1, true, false}, {2, true, true}});
    auto r = record(context);
    std::ostringstream trace;
    r->setTrace(trace);
    // This is 1.1 s before the stop, inside the garment window of 1.3 s to 0.7 s, so a sniff read
    // at this time sets the limit.
    const std::uint64_t leak = C - 100 * MS;
    // Before the garment window the sniff read does not count.
    r->addRead(read("e1", 2, -70, T - 1400 * MS));
    r->addRead(read("e1", 2, -70, leak));
    // The three main reads straddle the limit by one microsecond. The two erased ones are the
    // strongest, so a wrong comparison would show up as a different output read.
    r->addRead(read("e1", 1, -40, leak - 1));
    r->addRead(read("e1", 1, -41, leak));
    r->addRead(read("e1", 1, -60, leak + 1));
    r->evaluate();
    // The trace holds one block for each erased read, not one for each pass, and the text is
    // compared exactly, line ends included.
    EXPECT_EQ(trace.str(),
              "---------ClearLeakage----------\nErase Epc: e1\n---------ClearLeakage----------\nErase Epc: e1\n");
    ASSERT_TRUE(r->getOutputRead());
    // The weakest main read, at -60, becomes the output read because the stronger ones were erased
    // before the peak was chosen.
    EXPECT_EQ(r->getOutputRead()->getTimestamp(), leak + 1);
    EXPECT_EQ(r->getReadCount(), 3);

    // No sniff read inside the garment window: nothing is erased, nothing written.
    auto quiet = record(context);
    std::ostringstream none;
    quiet->setTrace(none);
    quiet->addRead(read("e1", 2, -70, T - 1400 * MS));
    quiet->addRead(read("e1", 1, -40, C));
    quiet->evaluate();
    EXPECT_EQ(none.str(), "");
    EXPECT_EQ(quiet->getReadCount(), 2);
}

// Sniff entries cannot supply the output read. HIGH_RSSI and antenna 0 are then what the record
// reports without a judgement, so a caller has to check getOutputRead() before relying on the zone
// state.
TEST(RofRecord, OnlySniffReadsLeaveTheRecordUnevaluated) {
    auto context = rofContext({{2, true, true}});
    auto r = record(context);
    r->addRead(read("e1", 2, -50, C));
    r->evaluate();
    EXPECT_FALSE(r->getOutputRead());
    EXPECT_EQ(r->getZoneState(), GLOBAL::HIGH_RSSI);
    EXPECT_EQ(r->getOutputAntenna(), 0);
}

// Three ports share the maximum of -50. The first tie replaces the opening entry even with fewer
// reads, 3 against 10, while a later tie must beat the read count of the entry now chosen.
TEST(RofRecord, ATiedMaximumGoesToTheFirstTieThenToALaterTieWithMoreReads) {
    auto context = rofContext({{1, true, false}, {2, true, false}, {3, true, false}});
    // A threshold of -10 keeps the peaks of -50 below the high-RSSI limit.
    rof(context).setRssiThreshold(-10);
    auto r = record(context);
    for (int i = 0; i < 10; ++i) r->addRead(read("e1", 1, i == 0 ? -50 : -58, C));
    for (int i = 0; i < 3; ++i) r->addRead(read("e1", 2, i == 0 ? -50 : -52, C));
    r->evaluate();
    ASSERT_TRUE(r->getOutputRead());
    EXPECT_EQ(r->getOutputAntenna(), 2);
    EXPECT_EQ(r->getMaxRssi(), -50);
    EXPECT_EQ(r->getMinRssi(), -58) << "the minimum stays that of the first entry";

    // Port 3 wins with 5 reads because it is compared with the 3 reads of port 2, not with the 10
    // of port 1. The second evaluate() also shows that a record can be judged again after more
    // reads have come in.
    for (int i = 0; i < 5; ++i) r->addRead(read("e1", 3, i == 0 ? -50 : -53, C));
    r->evaluate();
    EXPECT_EQ(r->getOutputAntenna(), 3);
    EXPECT_EQ(r->getDominantReadCount(), 5);
}

// Read counts for each TX power, listed in ascending order, and the power whose reads the
// evaluation should keep.
struct PowerCase {
    const char* name;
    std::vector<std::pair<int, int>> powers;  // power, count
    int selected;
};

void PrintTo(const PowerCase& c, std::ostream* out) { *out << c.name; }

class RofRecordPower : public ::testing::TestWithParam<PowerCase> {};

// Power 200 wins over 100 because 100 has only 4 reads, one short of the five needed. Without such
// a run the highest power is taken.
TEST_P(RofRecordPower, TrustsTheLowestNonZeroPowerReadFiveTimesElseTheHighest) {
    const PowerCase& c = GetParam();
    auto context = rofContext();
    auto r = record(context);
    // Listed highest power first, so that the sort has work to do.
    for (auto it = c.powers.rbegin(); it != c.powers.rend(); ++it) {
        for (int i = 0; i < it->second; ++i) r->addRead(read("e1", 1, -50, C + i, it->first));
    }
    r->evaluate();
    ASSERT_TRUE(r->getOutputRead());
    ASSERT_FALSE(r->getPowerReads().empty());
    // Once a power is selected, the reads at the other powers must be gone from this list, so each
    // remaining read is checked.
    for (const auto& p : r->getPowerReads()) EXPECT_EQ(p->getTxPower(), c.selected);
}

// In the second case the 10 reads at power 0 do not count as a run, so 250 is selected with only 2
// reads. Power 0 is the result only when nothing else was read.
INSTANTIATE_TEST_SUITE_P(Powers, RofRecordPower,
                         ::testing::Values(PowerCase{"run of five", {{100, 4}, {200, 5}, {300, 1}}, 200},
                                           PowerCase{"no run of five", {{0, 10}, {250, 2}}, 250},
                                           PowerCase{"all zero", {{0, 7}}, 0}));

// One peak time, an optional change of settings, and the zone state that must follow.
struct ZoneCase {
    const char* name;
    std::int64_t peak;  // relative to the garment centre
    std::function<void(INTERFACES::IROFRFIDSettings&)> adjust;
    int state;
};

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.name; }

class RofRecordZones : public ::testing::TestWithParam<ZoneCase> {};

// Half safe zone: garment window C +- 300 ms, safe window C +- 150 ms.
TEST_P(RofRecordZones, ClassifyThePeakWithBothEndsOfEachWindowInside) {
    const ZoneCase& c = GetParam();
    auto context = rofContext();
    rof(context).setSafeZone(50);
    // The threshold of -30 keeps the single read of -50 from being classed as high RSSI, and the
    // poor level of 0 lets one read be enough. Without these two settings the position of the peak
    // would not decide the state.
    rof(context).setRssiThreshold(-30);
    rof(context).setFiltPoorLevel(0);
    // Calling an empty std::function throws, so the cases that pass none skip the adjustment.
    if (c.adjust) c.adjust(rof(context));
    auto r = record(context);
    r->addRead(read("e1", 1, -50, static_cast<std::uint64_t>(static_cast<std::int64_t>(C) + c.peak)));
    r->evaluate();
    ASSERT_TRUE(r->getOutputRead());
    EXPECT_EQ(r->getZoneState(), c.state) << r->getZoneStateText();
    EXPECT_TRUE(std::isfinite(r->getScore()));
    // A tag in the safe window whose reads are too poor keeps its state but scores 0, so it ranks
    // below tags with a positive score.
    if (c.state == GLOBAL::SAFE_POOR) {
        EXPECT_EQ(r->getScore(), 0.0f);
    }
}

// An empty function, standing for no change to the settings made in the test body.
const auto none = std::function<void(INTERFACES::IROFRFIDSettings&)>();

// The edges belong to the inner zone: 150000 is still SAFE and 150001 is OVL, 300000 is still OVL
// and 300001 is OUT. The read count must exceed the poor level, so one read against a level of 1
// is poor. A level of -1 gives SAFE_POOR as well and therefore cannot be used to switch the check
// off.
INSTANTIATE_TEST_SUITE_P(
    Peaks, RofRecordZones,
    ::testing::Values(ZoneCase{"centre", 0, none, GLOBAL::SAFE},
                      ZoneCase{"safe start", -150000, none, GLOBAL::SAFE},
                      ZoneCase{"safe end", 150000, none, GLOBAL::SAFE},
                      ZoneCase{"before safe start", -150001, none, GLOBAL::OVL},
                      ZoneCase{"after safe end", 150001, none, GLOBAL::OVL},
                      ZoneCase{"garment start", -300000, none, GLOBAL::OVL},
                      ZoneCase{"garment end", 300000, none, GLOBAL::OVL},
                      ZoneCase{"before garment start", -300001, none, GLOBAL::OUT},
                      ZoneCase{"after garment end", 300001, none, GLOBAL::OUT},
                      ZoneCase{"too few reads", 0, [](INTERFACES::IROFRFIDSettings& s) { s.setFiltPoorLevel(1); },
                               GLOBAL::SAFE_POOR},
                      ZoneCase{"negative poor level never has enough reads", 0,
                               [](INTERFACES::IROFRFIDSettings& s) { s.setFiltPoorLevel(-1); }, GLOBAL::SAFE_POOR},
                      ZoneCase{"negative rssi delta", 0,
                               [](INTERFACES::IROFRFIDSettings& s) { s.setFiltRssiDelta(-1); }, GLOBAL::SAFE_POOR}));

// The comparison with the threshold includes equality. The read lies 5 s before the stop, far
// outside the garment window, which shows that a strong peak is accepted without regard to its
// position.
TEST(RofRecord, AMaximumAtTheThresholdIsHighRssiWithScore1000) {
    auto context = rofContext();
    rof(context).setRssiThreshold(-50);
    auto r = record(context);
    r->addRead(read("e1", 1, -50, T - 5000 * MS));
    r->evaluate();
    EXPECT_EQ(r->getZoneState(), GLOBAL::HIGH_RSSI);
    EXPECT_EQ(r->getScore(), 1000.0f);
}

TEST(RofRecord, ScoreOfASafeTagFollowsItsSpreads) {
    auto context = rofContext();
    rof(context).setRssiThreshold(-30);
    rof(context).setFiltPoorLevel(0);
    auto r = record(context);
    // Both reads carry the same time, so their time spread is zero and the score rests on the 0.01
    // s used in its place. That gives 1 / (0.01 / 0.3) = 30, and the difference of 6 between the
    // two RSSI values is added to reach 36.
    r->addRead(read("e1", 1, -60, C));
    r->addRead(read("e1", 1, -66, C));
    r->evaluate();
    EXPECT_EQ(r->getZoneState(), GLOBAL::SAFE);
    // rssi spread 6/6 over time spread 0.01/0.3, plus the dynamic (−60 − −66)/1.
    EXPECT_NEAR(r->getScore(), 30.0f + 6.0f, 0.01f);
}

// A zero filt_rssi_pos or safe width would divide by zero; a negative filt_rssi_stray leaves
// no power read. The record then ends as when no entry qualifies: no output read.
struct UncomputableCase {
    const char* name;
    std::function<void(INTERFACES::IROFRFIDSettings&)> adjust;
    int rssi;
    bool reported;
};

void PrintTo(const UncomputableCase& c, std::ostream* out) { *out << c.name; }

class RofRecordUncomputable : public ::testing::TestWithParam<UncomputableCase> {};

TEST_P(RofRecordUncomputable, ScoresThatCannotBeComputedLeaveNoOutputRead) {
    const UncomputableCase& c = GetParam();
    auto context = rofContext();
    rof(context).setRssiThreshold(-30);
    rof(context).setFiltPoorLevel(0);
    // Runs after the common settings, so that a case can override them.
    c.adjust(rof(context));
    auto r = record(context);
    r->addRead(read("e1", 1, c.rssi, C));
    r->addRead(read("e1", 1, c.rssi, C + 10 * MS));
    r->evaluate();
    EXPECT_EQ(static_cast<bool>(r->getOutputRead()), c.reported);
    // The score must be finite even when no output read exists, since an infinity or NaN would
    // upset a later sort or comparison by score.
    EXPECT_TRUE(std::isfinite(r->getScore()));
}

// A garment width of 0 fails in the same way as a safe zone of 0, because the safe width is a
// share of the garment width. In the last case -20 is above the threshold of -30, so the tag is
// reported despite the zero width.
INSTANTIATE_TEST_SUITE_P(
    Faults, RofRecordUncomputable,
    ::testing::Values(
        UncomputableCase{"filt_rssi_pos 0", [](INTERFACES::IROFRFIDSettings& s) { s.setFiltRssiPos(0); }, -50, false},
        UncomputableCase{"safe zone 0", [](INTERFACES::IROFRFIDSettings& s) { s.setSafeZone(0); }, -50, false},
        UncomputableCase{"garment width 0", [](INTERFACES::IROFRFIDSettings& s) { s.setGarmentWidth(0.0f); }, -50,
                         false},
        UncomputableCase{"negative filt_rssi_stray", [](INTERFACES::IROFRFIDSettings& s) { s.setFiltRssiStray(-1); },
                         -50, false},
        // Every window stays at 0, so the safe width is 0 too.
        UncomputableCase{"another conveyor mode", [](INTERFACES::IROFRFIDSettings& s) { s.setConveyorMode(7); }, -50,
                         false},
        // A high-RSSI tag's score does not use the spreads.
        UncomputableCase{"safe zone 0, high RSSI", [](INTERFACES::IROFRFIDSettings& s) { s.setSafeZone(0); }, -20,
                         true}));

TEST(RofRecord, ASniffRecheckWithoutSniffReadsChangesNothing) {
    auto context = rofContext({{1, true, false}, {2, true, true}});
    rof(context).setRssiThreshold(-30);
    rof(context).setSafeZone(50);
    auto r = record(context);
    // 200 ms past the centre lies outside the safe half width of 150 ms but inside the garment
    // half width of 300 ms, hence OVL.
    r->addRead(read("e1", 1, -50, C + 200 * MS));
    r->evaluate();
    ASSERT_EQ(r->getZoneState(), GLOBAL::OVL);
    const float score = r->getScore();
    r->reevaluate();
    // The mode reads 1 when there was no sniff read to judge, against 2 in the next test, where
    // the sniff peak decides.
    EXPECT_EQ(r->getEvaluationMode(), 1);
    EXPECT_EQ(r->getZoneState(), GLOBAL::OVL);
    EXPECT_EQ(r->getScore(), score);
}

// The sniff distance adds to the main distance: (1 + 0.5) m at 1 m/s puts the centre 1.5 s before
// the stop. The order matters: evaluate() judges the main reads, then the sniff reads are added,
// and reevaluate() judges those.
TEST(RofRecord, ASniffRecheckMovesTheWindowsEarlierAndJudgesTheSniffPeak) {
    auto context = rofContext({{1, true, false}, {2, true, true}});
    rof(context).setRssiThreshold(-30);
    rof(context).setSafeZone(50);
    rof(context).setFiltPoorLevel(0);
    rof(context).setSniffAntennaDistance(0.5f);
    // Sniff centre: 1.5 s before the stop.
    const std::uint64_t sniffCentre = T - 1500 * MS;
    auto inside = record(context);
    inside->addRead(read("e1", 1, -50, C + 200 * MS));
    inside->evaluate();
    inside->addSniffRead(read("e1", 2, -55, sniffCentre));
    inside->reevaluate();
    EXPECT_EQ(inside->getEvaluationMode(), 2);
    EXPECT_EQ(inside->getZoneState(), GLOBAL::SAFE);
    // The recheck also replaces the output antenna, so the record now names the sniff port and no
    // longer the main port that first saw the tag.
    EXPECT_EQ(inside->getOutputAntenna(), 2);
    EXPECT_EQ(inside->getGarmentStart(), static_cast<std::int64_t>(sniffCentre) - 300000);

    auto outside = record(context);
    outside->addRead(read("e1", 1, -50, C + 200 * MS));
    outside->evaluate();
    // C would be the very centre of the main window, but it is 500 ms after the sniff centre and
    // so beyond the half width of 300 ms. OUT proves that the moved window is the one applied.
    outside->addSniffRead(read("e1", 2, -55, C));
    outside->reevaluate();
    EXPECT_EQ(outside->getZoneState(), GLOBAL::OUT);
}

TEST(RofRecord, ReleaseDropsEveryRead) {
    auto context = rofContext();
    auto r = record(context);
    auto kept = read("e1", 1, -50, C);
    r->addRead(kept);
    r->addSniffRead(read("e1", 2, -50, C));
    r->evaluate();
    // Released after an evaluation on purpose, so that the dominant reads chosen there have to be
    // dropped along with the filed ones.
    r->release();
    EXPECT_EQ(r->getReadCount(), 0);
    EXPECT_EQ(r->getDominantReadCount(), 0);
    EXPECT_TRUE(r->getAntennaEntries().empty());
}

}  // namespace
