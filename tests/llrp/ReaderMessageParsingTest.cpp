// Reading the reader's messages: tag reports, event notifications, response statuses and
// the configuration answer; local time of the reads.

#include <gtest/gtest.h>

#include <date/date.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/ReadingWindow.h"
#include "core/ResponseEPC.h"
#include "llrp/LLRPProtocol.h"
#include "llrp/LocalTimeZone.h"
#include "modes/ContextFactory.h"
#include "settings/IRFIDSettings.h"
#include "settings/ISystemSettings.h"
#include "tests/llrp/ManagerTestSupport.h"

namespace {

using LLRP_Subsystem::LLRPProtocol;

// Builds the expected text from the hex of one byte, two digits a byte: repeated("ab", 16) is the
// 32 digits of a 128-bit EPC.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Bytes left out at the end stay zero, because the EPC starts out zeroed. The copy has no bound,
// so a list longer than the 12 bytes of an EPC-96 would write past the array.
LLRP::CTagReportData epc96(std::initializer_list<std::uint8_t> bytes) {
    LLRP::CTagReportData t;
    LLRP::EPC96 epc{};
    std::copy(bytes.begin(), bytes.end(), epc.begin());
    t.EPC_96 = epc;
    return t;
}

// The bit count is stored apart from the bytes and not checked against them, so a case can claim a
// length that ends inside a byte, such as 12 bits held in two bytes.
LLRP::CTagReportData epcData(std::uint16_t bits, std::vector<std::uint8_t> bytes) {
    LLRP::CTagReportData t;
    t.EPCData = LLRP::CEPCData{};
    t.EPCData->EPC.bitCount = bits;
    t.EPCData->EPC.bytes = std::move(bytes);
    return t;
}

// Uses a new protocol object for the report, and expects result 0. That check does not stop the
// test, so the reads are returned whatever the result was.
std::vector<std::shared_ptr<INTERFACES::IEPC>> parse(const LLRP::CRO_ACCESS_REPORT& report) {
    LLRPProtocol protocol(nullptr);
    std::vector<std::shared_ptr<INTERFACES::IEPC>> reads;
    EXPECT_EQ(protocol.parseROAccessReport(report, reads), 0);
    return reads;
}

TEST(TagReportParsing, EPCTextIsLowerCaseHexOfWholeBytes) {
    struct Case {
        const char* name;
        LLRP::CTagReportData tag;
        std::string epc;
    };
    // The text covers bitCount / 8 bytes, rounded down. 12 bits give one byte, "e2", and the 0x80
    // is dropped; 4 bits give none, so the text is empty. A tag without any EPC also gives empty
    // text, yet it still counts as a read.
    const std::vector<Case> cases = {
        {"EPC-96", epc96({0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0, 0, 0, 1}), "300833b2ddd9014000000001"},
        {"128 bits", epcData(128, std::vector<std::uint8_t>(16, 0xAB)), repeated("ab", 16)},
        {"256 bits", epcData(256, std::vector<std::uint8_t>(32, 0x5C)), repeated("5c", 32)},
        {"264 bits", epcData(264, std::vector<std::uint8_t>(33, 0x0F)), repeated("0f", 33)},
        {"496 bits", epcData(496, std::vector<std::uint8_t>(62, 0xE2)), repeated("e2", 62)},
        {"12 bits", epcData(12, {0xE2, 0x80}), "e2"},
        {"4 bits", epcData(4, {0xF0}), ""},
        {"no EPC", LLRP::CTagReportData{}, ""},
    };
    for (const auto& c : cases) {
        LLRP::CRO_ACCESS_REPORT report;
        report.TagReportData.push_back(c.tag);
        auto reads = parse(report);
        // Must end the test on failure, since the next line takes the first read without a further
        // check.
        ASSERT_EQ(reads.size(), 1u) << c.name;
        EXPECT_EQ(reads[0]->getEpc(), c.epc) << c.name;
    }
}

TEST(TagReportParsing, EveryReadKeepsItsOwnFieldsAndImpinjValuesOnlyWhereReported) {
    // The window counter is a global that the parser copies into the reads. 42 is set here so that
    // the value seen below cannot be a default.
    GLOBAL::readingWindowCounter.store(42);
    LLRP::CRO_ACCESS_REPORT report;
    for (int i = 0; i < 3; ++i) {
        // The loop index goes into the last EPC byte, the antenna, the signal strength and the
        // timestamp, so a field taken from the wrong read shows up as a mismatch.
        auto t = epc96({0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(i)});
        t.AntennaID = static_cast<std::uint16_t>(i + 1);
        t.PeakRSSI = static_cast<std::int8_t>(-50 - i);
        t.FirstSeenTimestampUTC = 1700000000500000ull + static_cast<std::uint64_t>(i);
        // Only the first read carries power and phase. If the parser let them carry over to the
        // next tag, reads 1 and 2 would not show 0 below.
        if (i == 0) {
            t.ImpinjTxPower = LLRP::CImpinjTxPower{3150};
            t.ImpinjRFPhaseAngle = LLRP::CImpinjRFPhaseAngle{2048};
        }
        report.TagReportData.push_back(t);
    }
    auto reads = parse(report);
    // Put back before the first ASSERT, which could leave the test early and let later tests in
    // this process start with 42.
    GLOBAL::readingWindowCounter.store(0);
    ASSERT_EQ(reads.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The index is a single digit, so its decimal text equals the last hex digit: byte 0x02
        // ends the EPC in "02".
        EXPECT_EQ(reads[i]->getEpc(), "e2000000000000000000000" + std::to_string(i));
        EXPECT_EQ(reads[i]->getAntenna(), i + 1);
        EXPECT_EQ(reads[i]->getPeakRssi(), -50 - i);
        EXPECT_EQ(reads[i]->getTimestamp(), 1700000000500000ull + static_cast<std::uint64_t>(i));
        EXPECT_EQ(reads[i]->getReadingWindow(), 42u);
        EXPECT_EQ(reads[i]->getType(), GLOBAL::RESPONSE_EPC);
        EXPECT_EQ(reads[i]->getTimeFormat(), GLOBAL::TIME_FORMAT_ISO);
    }
    EXPECT_EQ(reads[0]->getTxPower(), 3150);
    EXPECT_EQ(reads[0]->getPhase(), 2048);
    for (int i : {1, 2}) {
        EXPECT_EQ(reads[i]->getTxPower(), 0);
        EXPECT_EQ(reads[i]->getPhase(), 0);
    }
}

TEST(TagReportParsing, AnEmptyReportOrAnotherMessageGivesNoRead) {
    EXPECT_TRUE(parse(LLRP::CRO_ACCESS_REPORT{}).empty());
    LLRPProtocol protocol(nullptr);
    std::vector<std::shared_ptr<INTERFACES::IEPC>> reads;
    // The result is left unchecked here; what counts is that a message of another type adds
    // nothing to the list.
    protocol.parseROAccessReport(LLRP::CKEEPALIVE{}, reads);
    EXPECT_TRUE(reads.empty());
}

TEST(EventNotificationParsing, EachPartOfANotificationIsRecognised) {
    // In the two number columns -1 means nothing to act on. ROSpec event types 0 and 1 become 1
    // and 2, while preemption, type 2, stays -1. A GPI event becomes port * 10 + state, so port 3
    // high is 31 and port 1 low is 10; port 5 gives -1.
    struct Case {
        const char* name;
        std::function<void(LLRP::CReaderEventNotificationData&)> fill;
        int rospec;
        int gpi;
        bool warning;
        bool overflow;
    };
    const std::vector<Case> cases = {
        {"start", [](auto& d) { d.ROSpecEvent = LLRP::CROSpecEvent{0, 103, 0}; }, 1, -1, false, false},
        {"end", [](auto& d) { d.ROSpecEvent = LLRP::CROSpecEvent{1, 103, 0}; }, 2, -1, false, false},
        {"preemption", [](auto& d) { d.ROSpecEvent = LLRP::CROSpecEvent{2, 103, 0}; }, -1, -1, false, false},
        {"gpi 3 high", [](auto& d) { d.GPIEvent = LLRP::CGPIEvent{3, true}; }, -1, 31, false, false},
        {"gpi 1 low", [](auto& d) { d.GPIEvent = LLRP::CGPIEvent{1, false}; }, -1, 10, false, false},
        {"gpi 5", [](auto& d) { d.GPIEvent = LLRP::CGPIEvent{5, true}; }, -1, -1, false, false},
        {"buffer warning and end",
         [](auto& d) {
             // Two parts in one notification: the warning must not hide the end of the ROSpec, so
             // both results are expected.
             d.ReportBufferLevelWarningEvent = LLRP::CReportBufferLevelWarningEvent{90};
             d.ROSpecEvent = LLRP::CROSpecEvent{1, 103, 0};
         },
         2, -1, true, false},
        {"overflow", [](auto& d) { d.ReportBufferOverflowErrorEvent = LLRP::CReportBufferOverflowErrorEvent{}; }, -1,
         -1, false, true},
        {"antenna event only", [](auto& d) { d.AntennaEvent = LLRP::CAntennaEvent{0, 2}; }, -1, -1, false, false},
    };
    // One protocol object parses all cases, so a result left over from an earlier notification
    // would show in a later one.
    LLRPProtocol protocol(nullptr);
    for (const auto& c : cases) {
        LLRP::CREADER_EVENT_NOTIFICATION n;
        // The data part is optional and has to exist before a case can fill it. The check after
        // the loop covers a notification without it.
        n.ReaderEventNotificationData.emplace();
        c.fill(*n.ReaderEventNotificationData);
        const auto info = protocol.parseReaderEventNotification(n);
        EXPECT_EQ(info.rospecEvent, c.rospec) << c.name;
        EXPECT_EQ(info.gpiEvent, c.gpi) << c.name;
        EXPECT_EQ(info.bufferWarning, c.warning) << c.name;
        EXPECT_EQ(info.bufferOverflow, c.overflow) << c.name;
    }
    const auto none = protocol.parseReaderEventNotification(LLRP::CREADER_EVENT_NOTIFICATION{});
    EXPECT_EQ(none.rospecEvent, -1);
    EXPECT_EQ(none.gpiEvent, -1);
}

TEST(ResponseStatus, OnlyAddAndEnableAnswersAreRead) {
    LLRPProtocol protocol(nullptr);
    LLRP::CADD_ROSPEC_RESPONSE add;
    add.LLRPStatus.StatusCode = 100;
    LLRP::CENABLE_ROSPEC_RESPONSE enable;
    LLRP::CSTART_ROSPEC_RESPONSE start;
    // Same status as the add answer, so the -1 expected below comes from the message type and not
    // from the status.
    start.LLRPStatus.StatusCode = 100;
    EXPECT_EQ(protocol.getResponseStatus(add), 100);
    EXPECT_EQ(protocol.getResponseStatus(enable), 0);
    EXPECT_EQ(protocol.getResponseStatus(start), -1);
}

// GoogleTest builds a new fixture for each test, so antennas, hubs and region recorded by one test
// do not reach the next through these members.
class ReaderConfigParsing : public ::testing::Test {
protected:
    // Antenna IDs are the position in the list plus one: {true, false, true} describes antennas 1
    // to 3 with 2 unconnected. With no hubs and a negative region the answer has no custom
    // parameter at all.
    LLRP::CGET_READER_CONFIG_RESPONSE answer(std::vector<bool> connected, int hubs, int region = -1) {
        LLRP::CGET_READER_CONFIG_RESPONSE a;
        for (std::size_t i = 0; i < connected.size(); ++i) {
            LLRP::CAntennaProperties p;
            p.AntennaConnected = connected[i];
            p.AntennaID = static_cast<std::uint16_t>(i + 1);
            a.AntennaProperties.push_back(p);
        }
        for (int h = 1; h <= hubs; ++h) {
            a.Custom.push_back(LLRP::CImpinjHubConfiguration{static_cast<std::uint16_t>(h), 2, 0});
        }
        if (region >= 0) a.Custom.push_back(LLRP::CImpinjSubRegulatoryRegion{static_cast<std::uint16_t>(region)});
        return a;
    }

    // Expert lists hubs; other modes answer an empty list.
    std::shared_ptr<INTERFACES::IContext> context = GLOBAL::createContext(ManagerTest::readerCapabilities(), 1);
    // Passed to the parser next to the context, because the region is recorded in the capabilities
    // and not in the context.
    std::shared_ptr<GLOBAL::ContextCapabilities> caps = ManagerTest::readerCapabilities();
    LLRPProtocol protocol{nullptr};
};

TEST_F(ReaderConfigParsing, ConnectedAntennasHubsAndRegionAreRecorded) {
    EXPECT_EQ(protocol.parseReaderConfig(answer({true, false, true}, 2, 4), context, caps), 1);
    EXPECT_EQ(context->getConnectedAntennas(), (std::vector<int>{1, 3}));
    EXPECT_EQ(context->getRFIDSettings()->getHubs().size(), 2u);
    EXPECT_EQ(caps->getRegion(), 4);
}

TEST_F(ReaderConfigParsing, WithoutCustomParametersNoHubIsAddedAndTheResultIsMinusOne) {
    // The -1 does not mean that the answer was ignored: the connected antennas are still recorded.
    EXPECT_EQ(protocol.parseReaderConfig(answer({true, true}, 0), context, caps), -1);
    EXPECT_EQ(context->getConnectedAntennas(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(context->getRFIDSettings()->getHubs().empty());
}

// Hubs and antennas are lists, so parsing the same answer twice would give four hubs and antennas
// 1, 3, 1, 3 if the parser only appended.
TEST_F(ReaderConfigParsing, ARepeatedAnswerReplacesAntennasAndHubsInsteadOfAddingThem) {
    protocol.parseReaderConfig(answer({true, false, true}, 2), context, caps);
    protocol.parseReaderConfig(answer({true, false, true}, 2), context, caps);
    EXPECT_EQ(context->getConnectedAntennas(), (std::vector<int>{1, 3}));
    EXPECT_EQ(context->getRFIDSettings()->getHubs().size(), 2u);
    // An antenna that went away is gone from the list.
    protocol.parseReaderConfig(answer({true, false, false}, 1), context, caps);
    EXPECT_EQ(context->getConnectedAntennas(), (std::vector<int>{1}));
    EXPECT_EQ(context->getRFIDSettings()->getHubs().size(), 1u);
}

TEST_F(ReaderConfigParsing, AGPIStateAnswerLeavesAntennasAndHubsAlone) {
    protocol.parseReaderConfig(answer({true, true}, 2), context, caps);
    // This answer has neither antenna properties nor custom parameters. Their absence must not be
    // read as no antenna connected or no hub present, or a GPI query would wipe both lists.
    LLRP::CGET_READER_CONFIG_RESPONSE gpiOnly;
    gpiOnly.GPIPortCurrentState.push_back(LLRP::CGPIPortCurrentState{1, true, 1});
    protocol.parseReaderConfig(gpiOnly, context, caps);
    EXPECT_EQ(context->getConnectedAntennas(), (std::vector<int>{1, 2}));
    EXPECT_EQ(context->getRFIDSettings()->getHubs().size(), 2u);
}

// Whole seconds since 1970 of a UTC calendar instant.
std::int64_t utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    using namespace std::chrono;
    // The date library gives the days since 1970, which become seconds before the time of day is
    // added: 2 January 1970 at 00:00:01 is 86400 + 1 = 86401. The fields are not range-checked.
    const auto day = date::sys_days{date::year{y} / date::month{m} / date::day{d}};
    return duration_cast<seconds>(day.time_since_epoch()).count() + hh * 3600 + mm * 60 + ss;
}

TEST(LocalTime, ZoneOffsetsFollowSummerTime) {
    struct Case {
        const char* zone;
        std::int64_t instant;
        std::int64_t offset;
    };
    // Offsets are seconds east of UTC, so New York in winter is -5 * 3600 = -18000. The two March
    // cases are one second apart and differ by a full hour in offset. An unknown zone name counts
    // as UTC.
    const std::vector<Case> cases = {
        {"Europe/Berlin", utc(2023, 11, 14, 12, 0, 0), 3600},
        {"Europe/Berlin", utc(2023, 7, 14, 12, 0, 0), 7200},
        // Either side of the spring change at 01:00 UTC.
        {"Europe/Berlin", utc(2024, 3, 31, 0, 59, 59), 3600},
        {"Europe/Berlin", utc(2024, 3, 31, 1, 0, 0), 7200},
        {"America/New_York", utc(2023, 1, 10, 12, 0, 0), -18000},
        {"UTC", utc(2023, 7, 14, 12, 0, 0), 0},
        {"Not/AZone", utc(2023, 7, 14, 12, 0, 0), 0},
    };
    // Shared by all cases, so a select must replace the zone chosen before it, including any
    // offset kept for that zone.
    LLRPM_Subsystem::LocalTimeZone zone;
    for (const auto& c : cases) {
        zone.select(c.zone);
        EXPECT_EQ(zone.toLocal(c.instant), c.instant + c.offset) << c.zone << " " << c.instant;
    }
}

// The receive side as a whole: a report becomes one record per read, sent to data
// processing in report order, with its local time in the configured zone.
TEST(ReportDelivery, EveryReadGoesToDataProcessingWithItsLocalTime) {
    ManagerTest::RecordingManager manager(1);
    auto context = GLOBAL::createContext(ManagerTest::readerCapabilities(), 1);
    context->getSystemSettings()->setSystemLocalTimezone("Europe/Berlin");
    manager.update(context);

    const std::int64_t november = utc(2023, 11, 14, 12, 0, 0);
    const std::int64_t july = utc(2023, 7, 14, 12, 0, 0);
    LLRP::CRO_ACCESS_REPORT report;
    // July stands between two November reads so that an offset worked out for one read and reused
    // for the next would give a wrong hour: the offsets must run 3600, 7200, 3600.
    for (std::int64_t seconds : {november, july, november}) {
        // The report's size before the push serves as the index, so the EPCs end in 00, 01 and 02
        // and show the order of delivery.
        auto t = epc96({0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(report.TagReportData.size())});
        // Timestamps are in microseconds. The extra half second must vanish, as the local time
        // expected below is in whole seconds.
        t.FirstSeenTimestampUTC = static_cast<std::uint64_t>(seconds) * 1000000u + 500000u;
        report.TagReportData.push_back(t);
    }
    manager.processMessage(report);
    // An empty report must send nothing; the count of three below covers both calls.
    manager.processMessage(LLRP::CRO_ACCESS_REPORT{});

    const auto sent = manager.all();
    ASSERT_EQ(sent.size(), 3u);
    const std::vector<std::int64_t> expected = {november + 3600, july + 7200, november + 3600};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(ManagerTest::targetName(sent[i].target), "DM");
        EXPECT_TRUE(sent[i].directed);
        // Messages are recorded through a base pointer. The cast gives null for another type,
        // which the next line catches before the read is used.
        auto read = std::dynamic_pointer_cast<GLOBAL::ResponseEPC>(sent[i].message);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->getEpc(), "aa000000000000000000000" + std::to_string(i));
        EXPECT_EQ(read->getLocalTime(), expected[i]);
    }

    // The zone changes in the context the manager already holds, with no second update, so the
    // manager has to pick up the new zone when it processes the next report.
    context->getSystemSettings()->setSystemLocalTimezone("UTC");
    // Drops the three reads recorded earlier, so that the count and the first read below belong to
    // the second pass.
    manager.clear();
    manager.processMessage(report);
    ASSERT_EQ(manager.reads().size(), 3u);
    EXPECT_EQ(manager.reads()[0]->getLocalTime(), november);
}

}  // namespace
