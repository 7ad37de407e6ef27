/*
 * Routes a single record to the formatter method for its kind and supplies the text helpers that
 * formatters share. The raw formatter takes each record's text through recordText, so its batch is
 * those texts joined in order. No state is kept between calls.
 */
#include "outputs/Formatter.h"

#include "core/Constants.h"
#include "core/ResponseEPC.h"

namespace Formatter_Subsystem {

std::string formatResponse(Formatter& formatter, const std::shared_ptr<GLOBAL::Response>& record) {
    if (!record) {
        return {};
    }
    switch (record->getType()) {
        case GLOBAL::RESPONSE_EPC:
            return formatter.formatResponseEPC(record);
        case GLOBAL::RESPONSE_LOGGER:
            return formatter.formatResponseLogger(record);
        case GLOBAL::RESPONSE_KEEPALIVE:
            return formatter.formatResponseKeepalive(record);
        // Other kinds, such as status texts, come out empty, which lets the form-encoded batch
        // skip them.
        default:
            return {};
    }
}

std::string timestampText(const INTERFACES::IEPC& read, int timestampFormat) {
    switch (timestampFormat) {
        case 0:
            return read.getLocalTimeText(GLOBAL::TIME_FORMAT_DISPLAY);
        case 1:
            return read.getLocalTimeText(GLOBAL::TIME_FORMAT_ISO);
        default:
            // Integer division drops the remainder: 1700000000123456 becomes "1700000000123".
            return std::to_string(read.getTimestamp() / 1000);
    }
}

std::string recordText(const std::shared_ptr<GLOBAL::Response>& record) {
    return record ? record->toString() : std::string();
}

std::string FormatterRaw::formatBatch(Batch batch) {
    std::string payload;
    for (const auto& record : batch) {
        // Nothing is put between records, so line breaks come only from the records' own texts; a
        // null record adds nothing.
        payload += recordText(record);
    }
    return payload;
}

std::string FormatterRaw::formatResponseEPC(std::shared_ptr<GLOBAL::Response> record) { return recordText(record); }
std::string FormatterRaw::formatResponseLogger(std::shared_ptr<GLOBAL::Response> record) {
    return recordText(record);
}
std::string FormatterRaw::formatResponseKeepalive(std::shared_ptr<GLOBAL::Response> record) {
    return recordText(record);
}

}  // namespace Formatter_Subsystem
