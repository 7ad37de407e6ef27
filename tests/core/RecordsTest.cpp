#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Constants.h"
#include "core/ResponseEPC.h"
#include "core/ResponseGPI.h"

namespace {

using GLOBAL::ResponseComboEPC;
using GLOBAL::ResponseEPC;
using GLOBAL::ResponseInputEPC;

struct TimeCase {
    std::uint64_t micros;
    std::string pattern;
    std::string expected;
};

TEST(RecordsTest, TimestampTextTruncatesToWholeSecondsInUtc) {
    const std::vector<TimeCase> cases = {
        {0, GLOBAL::TIME_FORMAT_ISO, "1970-01-01T00:00:00"},
        {1999999, GLOBAL::TIME_FORMAT_ISO, "1970-01-01T00:00:01"},
        {1709647629123456ull, GLOBAL::TIME_FORMAT_ISO, "2024-03-05T14:07:09"},
        {1709647629123456ull, GLOBAL::TIME_FORMAT_DISPLAY, "05.03.2024 14:07:09"},
        {1709647629000000ull, "%Y/%m/%d %H-%M", "2024/03/05 14-07"},
        {4102444799000000ull, GLOBAL::TIME_FORMAT_ISO, "2099-12-31T23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " " + std::to_string(c.micros));
        ResponseEPC read;
        read.setTimestamp(c.micros);
        read.setTimeFormat(c.pattern);
        EXPECT_EQ(read.getTimestampText(), c.expected);
        // A consumer's own pattern gives the same text without touching the record.
        ResponseEPC other;
        other.setTimestamp(c.micros);
        EXPECT_EQ(other.getTimestampText(c.pattern), c.expected);
        EXPECT_EQ(other.getTimeFormat(), GLOBAL::TIME_FORMAT_ISO);
    }
}

TEST(RecordsTest, LocalTimeTextUsesTheShiftedSecondsAsIs) {
    ResponseEPC read;
    read.setTimestamp(1709647629000000ull);
    EXPECT_EQ(read.getLocalTimeText(), "1970-01-01T00:00:00");
    read.setLocalTime(1709647629 + 3600);  // shifted by a +01:00 zone
    EXPECT_EQ(read.getLocalTimeText(), "2024-03-05T15:07:09");
    read.setLocalTime(-1);
    EXPECT_EQ(read.getLocalTimeText(), "1969-12-31T23:59:59");
}

void fill(INTERFACES::IEPC& r) {
    r.setText("line");
    r.setEpc("e2801160");
    r.setPeakRssi(-55);
    r.setTimestamp(123456789);
    r.setLocalTime(999);
    r.setAntenna(3);
    r.setReadingWindow(42);
    r.setTxPower(3000);
    r.setAuxValue1(7);
    r.setPhase(1024);
    r.setAuxValue2(9);
    r.setTimeFormat(GLOBAL::TIME_FORMAT_DISPLAY);
}

TEST(RecordsTest, ConvertingCopiesTakeEverythingButTheLocalTime) {
    ResponseInputEPC input;
    fill(input);
    ResponseEPC fromInput(input);
    ResponseEPC fromInterface(static_cast<const INTERFACES::IEPC&>(input));
    for (const ResponseEPC* copy : {&fromInput, &fromInterface}) {
        EXPECT_EQ(copy->getType(), GLOBAL::RESPONSE_EPC);
        EXPECT_EQ(copy->toString(), "line");
        EXPECT_EQ(copy->getEpc(), "e2801160");
        EXPECT_EQ(copy->getPeakRssi(), -55);
        EXPECT_EQ(copy->getTimestamp(), 123456789u);
        EXPECT_EQ(copy->getLocalTime(), 0);
        EXPECT_EQ(copy->getAntenna(), 3);
        EXPECT_EQ(copy->getReadingWindow(), 42u);
        EXPECT_EQ(copy->getTxPower(), 3000);
        EXPECT_EQ(copy->getAuxValue1(), 7);
        EXPECT_EQ(copy->getPhase(), 1024);
        EXPECT_EQ(copy->getAuxValue2(), 9);
        EXPECT_EQ(copy->getTimeFormat(), GLOBAL::TIME_FORMAT_DISPLAY);
        EXPECT_FALSE(copy->isCombo());
    }
}

// A record holds short texts in place and long ones on the heap; one record set again and
// again with texts of every length (as a reused one is) and its copies give each text back
// whole.
TEST(RecordsTest, TextsOfAnyLengthAreKeptWholeWhenSetAgainAndCopied) {
    std::string lengths;
    ResponseEPC read;
    for (std::size_t length : {0u, 15u, 300u, 24u, 64u, 65u, 96u, 97u, 1u, 130u, 0u, 23u}) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + (i * 7 + length) % 26));
        const std::string epc = text.substr(0, length / 2);
        const std::string format = text.substr(0, length % 30);
        read.setText(text);
        read.setEpc(epc);
        read.setTimeFormat(format);
        EXPECT_EQ(read.toString(), text);
        std::string appended = "<";
        read.appendTo(appended);
        EXPECT_EQ(appended, "<" + text);
        EXPECT_EQ(read.getEpc(), epc);
        std::string epcAppended = ">";
        read.appendEpc(epcAppended);
        EXPECT_EQ(epcAppended, ">" + epc);
        EXPECT_EQ(read.getTimeFormat(), format);

        ResponseEPC copy(static_cast<const INTERFACES::IEPC&>(read));
        ResponseEPC assigned;
        assigned = read;
        read.setText("changed after the copy");
        read.setEpc(std::string(80, 'x'));
        for (const ResponseEPC* each : {&copy, &assigned}) {
            EXPECT_EQ(each->toString(), text);
            EXPECT_EQ(each->getEpc(), epc);
            EXPECT_EQ(each->getTimeFormat(), format);
        }
    }
}

TEST(RecordsTest, ComboRecordHasNoRssiOrWindowAndStaysComboWhenConverted) {
    ResponseComboEPC combo;
    fill(combo);
    EXPECT_EQ(combo.getType(), GLOBAL::RESPONSE_COMBO_EPC);
    EXPECT_TRUE(combo.isCombo());
    EXPECT_EQ(combo.getPeakRssi(), 0);
    EXPECT_EQ(combo.getReadingWindow(), 0u);
    ResponseEPC converted(combo);
    EXPECT_TRUE(converted.isCombo());
    EXPECT_EQ(converted.getPeakRssi(), 0);
    EXPECT_EQ(converted.getReadingWindow(), 0u);
    EXPECT_EQ(converted.getEpc(), "e2801160");
    EXPECT_EQ(converted.getAntenna(), 3);
}

TEST(RecordsTest, GpiEventsPrintChannelAndLevel) {
    GLOBAL::ResponseGPI trigger(3, 4, 1, 0);
    EXPECT_EQ(trigger.getType(), GLOBAL::RESPONSE_GPI);
    EXPECT_EQ(trigger.getPort(), 3);
    EXPECT_EQ(trigger.getStartPort(), 3);
    EXPECT_EQ(trigger.getStopPort(), 4);
    EXPECT_EQ(trigger.getStartLevel(), 1);
    EXPECT_EQ(trigger.getStopLevel(), 0);
    EXPECT_FALSE(trigger.getState());
    EXPECT_EQ(trigger.getTimestamp(), 0u);
    EXPECT_EQ(trigger.toString(), "channel 3 low");

    GLOBAL::ResponseGPI edge(1709647629999999ull, 1, true);
    EXPECT_EQ(edge.toString(), "channel 1 high");
    EXPECT_EQ(edge.getTimestampText(), "05.03.2024 14:07:09");
    EXPECT_EQ(edge.getStartPort(), 0);
}

TEST(RecordsTest, TextRecordsCarryTheirKindAndText) {
    GLOBAL::ResponseError error;
    EXPECT_EQ(error.getSection(), 1);
    EXPECT_EQ(error.toString(), "");
    error.setText("Reader mode error");
    error.setSection(GLOBAL::SECTION_RFID);
    EXPECT_EQ(error.toString(), "Reader mode error");
    EXPECT_EQ(error.getSection(), 2);

    const std::vector<std::pair<std::shared_ptr<GLOBAL::Response>, int>> kinds = {
        {std::make_shared<GLOBAL::ResponseStatus>("<START>"), 12},
        {std::make_shared<GLOBAL::ResponseLogger>("<START>"), 13},
        {std::make_shared<GLOBAL::ResponseError>("x"), 14},
        {std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"), 15},
        {std::make_shared<GLOBAL::ResponseNetwork>(), 16},
        {std::make_shared<GLOBAL::ResponseCommunicationStatus>("NOK"), 17},
        {std::make_shared<GLOBAL::ResponseImageStatus>(GLOBAL::FAILED, "bad image"), 18},
        {std::make_shared<GLOBAL::ResponseMQTTStatus>("Connected"), 19},
    };
    for (const auto& [record, kind] : kinds) EXPECT_EQ(record->getType(), kind);
    EXPECT_EQ(kinds[6].first->toString(), "bad image");
}

}  // namespace
