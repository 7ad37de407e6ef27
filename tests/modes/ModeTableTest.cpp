/*
 * Checks the mode table against the operation mode numbers: each number finds its own row, whose
 * two makers must build a context of that mode, and numbers outside the range fall back to Expert.
 * The last test compares the columns of a row with each other.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "modes/IContext.h"
#include "modes/ModeTable.h"
#include "settings/OperationMode.h"

namespace {

using GLOBAL::ModeRow;

TEST(ModeTable, EveryOperationModeHasItsOwnRowNameAndContextClass) {
    // Modes count from 0, so the last number plus one is the row count; a mode added after
    // UHF_PORTAL_201 moves this bound.
    ASSERT_EQ(GLOBAL::modeTable().size(), static_cast<std::size_t>(GLOBAL::UHF_PORTAL_201 + 1));
    std::set<std::string> names;
    for (int mode = GLOBAL::DISABLED; mode <= GLOBAL::UHF_PORTAL_201; ++mode) {
        const ModeRow* row = GLOBAL::findModeRow(mode);
        ASSERT_NE(row, nullptr) << mode;
        EXPECT_EQ(row->mode, mode);
        // Compares addresses, so a copy of the row or a wrong fallback to Expert fails.
        EXPECT_EQ(&GLOBAL::modeRowOrExpert(mode), row) << mode;
        ASSERT_NE(row->name, nullptr) << mode;
        EXPECT_NE(std::string(row->name), "") << mode;
        EXPECT_TRUE(names.insert(row->name).second) << "name used twice: " << row->name;
        ASSERT_NE(row->makers.withDefaults, nullptr) << mode;
        ASSERT_NE(row->makers.convertedFrom, nullptr) << mode;
        const auto made = row->makers.withDefaults(nullptr);
        ASSERT_NE(made, nullptr) << mode;
        EXPECT_EQ(made->getOperationMode(), mode) << row->name;
        EXPECT_EQ(row->makers.convertedFrom(*made)->getOperationMode(), mode) << row->name;
    }
}

TEST(ModeTable, ANumberThatIsNoModeHasNoRowAndFallsBackToExpert) {
    for (int number : {-1, GLOBAL::UHF_PORTAL_201 + 1, 1000}) {
        EXPECT_EQ(GLOBAL::findModeRow(number), nullptr) << number;
        EXPECT_EQ(GLOBAL::modeRowOrExpert(number).mode, GLOBAL::EXPERT) << number;
    }
}

// A mode that reads has a ROSpec of its own, a reader set-up and a configure and a stop
// command; Disabled has none of them but its configure (the disconnection).
TEST(ModeTable, ReadingFactsOfARowAgree) {
    std::set<GLOBAL::RospecKind> rospecs;
    for (const ModeRow& row : GLOBAL::modeTable()) {
        EXPECT_NE(row.commands.configure, nullptr) << row.name;
        // The ROSpec kind decides whether a row reads; the equalities below hold both ways, so a
        // stop command on Disabled fails just like a missing one elsewhere.
        const bool reads = row.rospec != GLOBAL::RospecKind::NONE;
        EXPECT_EQ(reads, row.mode != GLOBAL::DISABLED) << row.name;
        EXPECT_EQ(reads, row.setUp.kind != GLOBAL::ReaderSetUpKind::NONE) << row.name;
        EXPECT_EQ(reads, row.commands.stop != nullptr) << row.name;
        EXPECT_EQ(row.startClearsReaderOnly, !reads) << row.name;
        if (reads) {
            // insert reports false for a kind an earlier row already used.
            EXPECT_TRUE(rospecs.insert(row.rospec).second) << "ROSpec shared by " << row.name;
        }
    }
}

}  // namespace
