/*
 * Turns records into JSON: each format method checks its input, has the build helpers fill a
 * document, and serializes that with toJson. Helpers that read the settings dereference them
 * unchecked, so they must be reached only after the format methods' null check. A batch collects
 * its reads under one report that names the reader once.
 */
#include "outputs/FormatterJson.h"

#include "core/ResponseEPC.h"
#include "settings/IDataOutputSettings.h"

namespace Formatter_Subsystem {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

FormatterJson::FormatterJson(std::shared_ptr<INTERFACES::IDataOutputSettings> settings, std::string macAddress)
    : settings(std::move(settings)), macAddress(std::move(macAddress)) {}

std::string FormatterJson::stripLineEnd(const std::string& text) {
    const std::size_t n = text.size();
    // Both characters must be line ends before two are cut: "AB\r\n" and "AB\n" both give "AB",
    // while "AB\n\n\n" keeps one line end.
    if (n >= 2 && isLineEnd(text[n - 2]) && isLineEnd(text[n - 1])) {
        return text.substr(0, n - 2);
    }
    if (n >= 1 && isLineEnd(text[n - 1])) {
        return text.substr(0, n - 1);
    }
    return text;
}

ResponseEPC FormatterJson::buildTagRead(const GLOBAL::Response& record) const {
    ResponseEPC document;
    // The pointer form of the cast gives null instead of throwing, so a record without the tag
    // interface yields a document with its defaults.
    const auto* read = dynamic_cast<const INTERFACES::IEPC*>(&record);
    if (read == nullptr) {
        return document;
    }
    if (settings->hasAntennaInOutputFormat()) document.antennaPort = read->getAntenna();
    if (settings->hasEpcInOutputFormat()) document.epc = read->getEpc();
    if (settings->hasTimestampInOutputFormat()) {
        document.timestamp = timestampText(*read, settings->getTimestampFormat());
    }
    if (settings->hasRssiInOutputFormat()) document.peakRssi = read->getPeakRssi();
    return document;
}

ResponseEPC FormatterJson::buildTextRead(const GLOBAL::Response& record) const {
    ResponseEPC document;
    // The text travels in the same document type as a tag read, so both fit in one report's list;
    // the tag fields stay unset.
    document.statusMessage = stripLineEnd(record.toString());
    return document;
}

ResponseKeepalive FormatterJson::buildKeepalive(const GLOBAL::Response& record) const {
    ResponseKeepalive document;
    document.statusMessage = stripLineEnd(record.toString());
    // This name comes from a different setting than the one formatBatch puts in its report.
    document.reader_name = settings->getReaderName();
    document.mac_address = macAddress;
    return document;
}

std::shared_ptr<ResponseEPC> FormatterJson::buildRead(const GLOBAL::Response& record) const {
    switch (record.getType()) {
        case GLOBAL::RESPONSE_EPC:
            return std::make_shared<ResponseEPC>(buildTagRead(record));
        case GLOBAL::RESPONSE_LOGGER:
        // Inside a batch a keep-alive becomes a plain text read, because the report already
        // carries the reader name and MAC address; buildKeepalive serves only the single-record
        // path.
        case GLOBAL::RESPONSE_KEEPALIVE:
            return std::make_shared<ResponseEPC>(buildTextRead(record));
        default:
            return nullptr;
    }
}

std::string FormatterJson::formatResponseEPC(std::shared_ptr<GLOBAL::Response> record) {
    if (!settings || !record) return {};
    return buildTagRead(*record).toJson();
}

std::string FormatterJson::formatResponseLogger(std::shared_ptr<GLOBAL::Response> record) {
    if (!settings || !record) return {};
    return buildTextRead(*record).toJson();
}

std::string FormatterJson::formatResponseKeepalive(std::shared_ptr<GLOBAL::Response> record) {
    if (!settings || !record) return {};
    return buildKeepalive(*record).toJson();
}

std::string FormatterJson::formatBatch(Batch batch) {
    if (!settings || batch.empty()) {
        return {};
    }
    TagReport report;
    report.reader_name = settings->getHttpPostReaderName();
    report.mac_address = macAddress;
    report.prefix = settings->getPrefix();
    report.suffix = settings->getSuffix();
    for (const auto& record : batch) {
        // Records no report can show (status texts, GPI events) are left out.
        if (!record) continue;
        if (auto read = buildRead(*record)) {
            report.tag_reads.push_back(std::move(read));
        }
    }
    // If every record was left out, this still returns a report with no reads, not the empty text
    // that an empty batch gives.
    return report.toJson();
}

}  // namespace Formatter_Subsystem
