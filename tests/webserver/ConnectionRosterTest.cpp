// Which connection makes room for a newcomer when the web server is full: the rule alone, on
// a roster of four places and three per address, with connections named by number.

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "webserver/ConnectionRoster.h"

namespace {

using Roster = Web::ConnectionRoster<int>;

struct Open {
    std::string address;
    bool idle;
};

struct AdmissionCase {
    const char* name;
    std::vector<Open> open;  // in the order of the accepts; connection i is number i
    std::string newcomer;
    bool admitted;
    int givingWay;  // the number of the one that gives way, -1 for none
};

void PrintTo(const AdmissionCase& c, std::ostream* out) { *out << c.name; }

class RosterOf {
public:
    explicit RosterOf(const std::vector<Open>& open) : roster(4, 3) {
        for (std::size_t i = 0; i < open.size(); ++i) {
            roster.add(static_cast<int>(i), open[i].address);
            if (open[i].idle) idle.insert(static_cast<int>(i));
        }
    }
    Roster::Admission admit(const std::string& address) const {
        return roster.admit(address, [this](int key) { return idle.count(key) > 0; });
    }

    Roster roster;
    std::set<int> idle;
};

class Admission : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(Admission, TheRightConnectionMakesRoomOrTheNewcomerIsRefused) {
    const AdmissionCase& c = GetParam();
    RosterOf state(c.open);
    const Roster::Admission admission = state.admit(c.newcomer);
    EXPECT_EQ(admission.admitted, c.admitted);
    EXPECT_EQ(admission.givingWay.value_or(-1), c.givingWay);
    if (c.givingWay >= 0) {
        const Open& giving = c.open[static_cast<std::size_t>(c.givingWay)];
        EXPECT_EQ(admission.givingWayAddress, giving.address);
        EXPECT_EQ(admission.givingWayIdle, giving.idle);
        EXPECT_EQ(admission.givingWayHeld, state.roster.holds(giving.address));
    }
    // What the server then does: the one giving way leaves, the newcomer comes; the bounds hold.
    if (admission.givingWay) state.roster.remove(*admission.givingWay);
    if (admission.admitted) state.roster.add(100, c.newcomer);
    EXPECT_LE(state.roster.size(), 4u);
    EXPECT_LE(state.roster.holds(c.newcomer), 3u);
}

Open idleFrom(const std::string& address) { return {address, true}; }
Open busyFrom(const std::string& address) { return {address, false}; }

INSTANTIATE_TEST_SUITE_P(
    FullOrNot, Admission,
    ::testing::Values(
        AdmissionCase{"BelowTheBoundNobodyGivesWay", {busyFrom("a"), idleFrom("b")}, "c", true, -1},
        AdmissionCase{"AnAddressAtItsShareIsRefusedBelowTheBound",
                      {idleFrom("a"), idleFrom("a"), idleFrom("a")}, "a", false, -1},
        AdmissionCase{"OneEachTheOldestIdleGivesWay",
                      {busyFrom("a"), idleFrom("b"), idleFrom("c"), idleFrom("d")}, "e", true, 1},
        AdmissionCase{"OneEachNoneIdleRefused",
                      {busyFrom("a"), busyFrom("b"), busyFrom("c"), busyFrom("d")}, "e", false, -1},
        AdmissionCase{"OneEachANewcomerWithOneOfItsOwnTakesItsOwnOldestIdlePlace",
                      {idleFrom("a"), idleFrom("b"), busyFrom("c"), idleFrom("c2")}, "b", true, 1},
        AdmissionCase{"OneEachANewcomerWithOneBusyOfItsOwnIsRefused",
                      {idleFrom("a"), busyFrom("b"), idleFrom("c"), idleFrom("d")}, "b", false, -1},
        AdmissionCase{"TheMostCrowdedGivesUpItsOldestIdle",
                      {idleFrom("a"), busyFrom("b"), idleFrom("b"), idleFrom("b")}, "c", true, 2},
        AdmissionCase{"TheMostCrowdedWithNoneIdleGivesUpItsOldestBeforeAnyLoneIdle",
                      {idleFrom("a"), busyFrom("b"), busyFrom("b"), idleFrom("c")}, "d", true, 1},
        AdmissionCase{"AmongEquallyCrowdedTheOldestIdleOfAllGivesWay",
                      {busyFrom("a"), idleFrom("b"), idleFrom("a"), idleFrom("b")}, "c", true, 1},
        AdmissionCase{"ANewcomerLessCrowdedByOneStillGetsRoom",
                      {idleFrom("b"), busyFrom("b"), busyFrom("a"), idleFrom("c")}, "a", true, 0},
        AdmissionCase{"ANewcomerAsCrowdedAsAnyTakesItsOwnOldestIdlePlace",
                      {idleFrom("a"), idleFrom("c"), busyFrom("a"), idleFrom("c")}, "c", true, 1},
        AdmissionCase{"ANewcomerAsCrowdedAsAnyWithNoneIdleIsRefused",
                      {idleFrom("a"), idleFrom("a"), busyFrom("c"), busyFrom("c")}, "c", false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A crowd from ever new addresses, each with one connection that waits: every newcomer costs
// the oldest waiting one its place and no more, a busy connection outlasts them all, and the
// roster stays at its bound.
TEST(ConnectionRoster, NewAddressesOneAfterAnotherEachPushOutTheOldestIdleOnly) {
    RosterOf state({busyFrom("busy"), idleFrom("n0"), idleFrom("n1"), idleFrom("n2")});
    for (int i = 3; i < 40; ++i) {
        SCOPED_TRACE(i);
        const Roster::Admission admission = state.admit("n" + std::to_string(i));
        ASSERT_TRUE(admission.admitted);
        ASSERT_TRUE(admission.givingWay.has_value());
        EXPECT_EQ(admission.givingWayAddress, "n" + std::to_string(i - 3));
        state.roster.remove(*admission.givingWay);
        state.roster.add(i + 1, "n" + std::to_string(i));
        state.idle.insert(i + 1);
        EXPECT_EQ(state.roster.size(), 4u);
    }
    EXPECT_EQ(state.roster.keys(), (std::vector<int>{0, 38, 39, 40}));
    EXPECT_EQ(state.roster.holds("busy"), 1u);
}

// Connections leave in any order; an address is forgotten with its last one, a connection
// never listed or already gone changes nothing.
TEST(ConnectionRoster, CountsFollowTheConnectionsThatLeave) {
    Roster roster(4, 3);
    roster.add(1, "a");
    roster.add(2, "b");
    roster.add(3, "a");
    roster.remove(1);
    roster.remove(1);
    roster.remove(9);
    EXPECT_EQ(roster.size(), 2u);
    EXPECT_EQ(roster.holds("a"), 1u);
    EXPECT_EQ(roster.keys(), (std::vector<int>{2, 3}));
    roster.remove(3);
    roster.remove(2);
    EXPECT_TRUE(roster.empty());
    EXPECT_EQ(roster.holds("a"), 0u);
    EXPECT_EQ(roster.holds("b"), 0u);
    // Room again for a full share of one address.
    for (int key = 10; key < 13; ++key) {
        EXPECT_TRUE(roster.admit("a", [](int) { return true; }).admitted);
        roster.add(key, "a");
    }
    EXPECT_FALSE(roster.admit("a", [](int) { return true; }).admitted);
}

}  // namespace
