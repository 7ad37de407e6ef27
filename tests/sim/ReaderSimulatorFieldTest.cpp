// The field the simulated reader reads may change while a ROSpec runs, as tags leave an
// antenna on a real reader: what was read of a tag that left is still reported, when the
// ROSpec's report trigger says.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPMessage.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/ReaderSpecs.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

namespace {

using namespace LLRP;

// Twelve bytes, 96 bits, so reads of these tags arrive in the report's EPC_96 field; the two
// differ in the last byte only.
const std::vector<std::uint8_t> EPC_A{0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x0A};
const std::vector<std::uint8_t> EPC_B{0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x0B};

class ReaderSimulatorField : public test_support::SimulatedReaderTest {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp returns only from that function; without this check
        // the lines below would go on with no reader.
        ASSERT_NO_FATAL_FAILURE(test_support::SimulatedReaderTest::SetUp());
        link = linkToReader();
        ASSERT_EQ(link->connect(), 1);
        sim->setTags({SIM::SimTag{EPC_A, 1, -40, 0, 0, 100}, SIM::SimTag{EPC_B, 1, -50, 0, 0, 100}});
        // reportedUntilEnd stops at the End_Of_ROSpec event, so ROSpec events must be on before
        // the run.
        send(LLRP_Subsystem::makeEnableROSpecEvents());
        ASSERT_NE(receiveNext(SET_READER_CONFIG_RESPONSE, test_support::kHangBoundMs), nullptr);
        // One report, at the run's end.
        auto add = new CADD_ROSPEC();
        // A 600 ms run at 100 reads a second gives about 60 reads of a tag that stays. The ROSpec
        // is only added here; the test enables it, which starts the run.
        add->ROSpec = test_support::immediateSpec(103, 600, 0);
        send(add);
        ASSERT_NE(receiveNext(ADD_ROSPEC_RESPONSE, test_support::kHangBoundMs), nullptr);
    }

    // The reads of each EPC reported up to the run's end.
    std::map<std::vector<std::uint8_t>, int> reportedUntilEnd() {
        std::map<std::vector<std::uint8_t>, int> reads;
        for (;;) {
            std::unique_ptr<CMessage> m(link->receiveMessage(test_support::kHangBoundMs));
            if (!m) {
                // ASSERT macros need a void function, so the failure is added by hand and the
                // partial counts are returned.
                ADD_FAILURE() << "the run did not end";
                return reads;
            }
            if (m->getType() == RO_ACCESS_REPORT) {
                for (const auto& read : static_cast<CRO_ACCESS_REPORT&>(*m).TagReportData) {
                    if (read.EPC_96) ++reads[{read.EPC_96->begin(), read.EPC_96->end()}];
                }
            } else if (m->getType() == READER_EVENT_NOTIFICATION) {
                const auto& data = static_cast<CREADER_EVENT_NOTIFICATION&>(*m).ReaderEventNotificationData;
                // The run's report is sent before its end event, so no reads are missed by
                // returning here.
                if (data && data->ROSpecEvent && data->ROSpecEvent->EventType == End_Of_ROSpec) return reads;
            }
        }
    }
};

TEST_F(ReaderSimulatorField, WhatWasReadOfATagThatLeftIsReportedAtTheRunsEnd) {
    send(LLRP_Subsystem::makeEnableROSpec(103));
    // Tag A must have been read before it leaves, or there would be nothing to report of it.
    ASSERT_TRUE(test_support::eventually([&] { return sim->readsMadeOf(EPC_A) > 0; }, test_support::kHangBoundMs));
    // Taken before the change, since the count for a tag outside the field is 0. A may be read
    // again in between, hence "at least" below.
    const std::uint64_t readOfA = sim->readsMadeOf(EPC_A);
    // The new list replaces the whole field, so B is named again to stay in it.
    sim->changeField({SIM::SimTag{EPC_B, 1, -50, 0, 0, 100}});
    EXPECT_EQ(sim->readsMadeOf(EPC_A), 0u) << "a tag that left is not read";
    const auto reads = reportedUntilEnd();
    EXPECT_GE(reads.count(EPC_A) ? static_cast<std::uint64_t>(reads.at(EPC_A)) : 0u, readOfA);
    EXPECT_GT(reads.count(EPC_B) ? reads.at(EPC_B) : 0, 0);
}

}  // namespace
