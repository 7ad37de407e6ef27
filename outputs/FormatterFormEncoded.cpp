#include "outputs/FormatterFormEncoded.h"

#include "settings/IDataOutputSettings.h"

namespace Formatter_Subsystem {

FormatterFormEncoded::FormatterFormEncoded(std::shared_ptr<INTERFACES::IDataOutputSettings> settings,
                                           std::string macAddress)
    : settings(std::move(settings)), macAddress(std::move(macAddress)) {}

std::string FormatterFormEncoded::fieldNames() const {
    std::string names;
    if (!settings->getPrefix().empty()) names += "prefix,";
    for (char code : settings->getOutputStringFormat()) {
        switch (code) {
            case '0': names += "epc,"; break;
            case '1': names += "antenna_port,"; break;
            case '2': names += "peak_rssi,"; break;
            case '3': names += "timestamp,"; break;
            default: break;
        }
    }
    if (!settings->getSuffix().empty()) names += "suffix,";
    if (!names.empty()) names.pop_back();
    return names;
}

std::string FormatterFormEncoded::formatBatch(Batch batch) {
    if (!settings || batch.empty()) {
        return {};
    }
    const std::string lineEnd = settings->getNewLineString(settings->getNewLine());
    std::string values;
    for (const auto& record : batch) {
        values += formatResponse(*this, record);
        values += lineEnd;
    }
    std::string body;
    body += "reader_name=\"" + settings->getHttpPostReaderName() + "\"&";
    body += "mac_address=\"" + macAddress + "\"";
    body += "&line_ending=" + lineEnd;
    body += "&field_delim=" + settings->getSeparatorString(settings->getSeparator());
    body += "&field_names=" + fieldNames();
    body += "&field_values=" + values;
    return body;
}

}  // namespace Formatter_Subsystem
