/*
 * Builds XML reports from bus records. The public format methods answer a null settings pointer or
 * an empty input with an empty string; otherwise they build the report elements and wrapDocument
 * puts the declaration and the root element around them. The private builders dereference settings
 * without a check, so they may run only behind those guards.
 */
#include "outputs/FormatterXML.h"

#include <algorithm>

#include "core/ResponseEPC.h"
#include "settings/IDataOutputSettings.h"
#include "settings/SettingsXml.h"

namespace Formatter_Subsystem {

FormatterXML::FormatterXML(std::shared_ptr<INTERFACES::IDataOutputSettings> settings, std::string macAddress)
    : settings(std::move(settings)), macAddress(std::move(macAddress)) {}

std::string FormatterXML::formatTagReport(const GLOBAL::Response& record) const {
    // The type code alone does not give access to the read's fields. A record that fails this cast
    // adds nothing to the body, and its caller still wraps the empty result into a document.
    const auto* read = dynamic_cast<const INTERFACES::IEPC*>(&record);
    if (read == nullptr) {
        return {};
    }
    std::string xml = reportOpen + tagTypeOpen + "PASSIVE" + tagTypeClose;
    xml += tagIdOpen + GLOBAL::escapeXml(read->getEpc()) + tagIdClose;
    // An optional element whose setting is off is left out entirely, not written empty.
    if (settings->hasAntennaInOutputFormat()) {
        xml += antennaPortOpen + std::to_string(static_cast<unsigned>(read->getAntenna())) + antennaPortClose;
    }
    if (settings->hasRssiInOutputFormat()) {
        xml += peakRssiOpen + std::to_string(read->getPeakRssi()) + peakRssiClose;
    }
    if (settings->hasTimestampInOutputFormat()) {
        xml += timestampOpen + GLOBAL::escapeXml(timestampText(*read, settings->getTimestampFormat())) +
               timestampClose;
    }
    xml += passiveLocationOpen + GLOBAL::escapeXml(settings->getReaderName()) + passiveLocationClose;
    xml += prefixOpen + GLOBAL::escapeXml(settings->getPrefix()) + prefixClose;
    xml += suffixOpen + GLOBAL::escapeXml(settings->getSuffix()) + suffixClose;
    xml += macAddressOpen + GLOBAL::escapeXml(macAddress) + macAddressClose;
    xml += reportClose;
    return xml;
}

std::string FormatterXML::formatTextReport(const GLOBAL::Response& record) const {
    std::string text = record.toString();
    // Line breaks are removed with nothing put in their place, so "a\r\nb" becomes "ab" and the
    // status stays on one line.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return reportOpen + statusMessageOpen + GLOBAL::escapeXml(text) + statusMessageClose + passiveLocationOpen +
           GLOBAL::escapeXml(settings->getReaderName()) + passiveLocationClose + reportClose;
}

std::string FormatterXML::formatReport(const GLOBAL::Response& record) const {
    switch (record.getType()) {
        case GLOBAL::RESPONSE_EPC:
            return formatTagReport(record);
        case GLOBAL::RESPONSE_LOGGER:
        case GLOBAL::RESPONSE_KEEPALIVE:
            return formatTextReport(record);
        // An unlisted type yields no text, so in a batch it drops out without disturbing its
        // neighbours.
        default:
            return {};
    }
}

std::string FormatterXML::wrapDocument(const std::string& body) const {
    return xmlDeclaration + reportsOpen + body + reportsClose;
}

std::string FormatterXML::formatResponseEPC(std::shared_ptr<GLOBAL::Response> record) {
    if (!settings || !record) return {};
    return wrapDocument(formatReport(*record));
}

std::string FormatterXML::formatResponseLogger(std::shared_ptr<GLOBAL::Response> record) {
    if (!settings || !record) return {};
    // Goes straight to the text form without looking at the record's type, unlike
    // formatResponseEPC, which lets formatReport choose.
    return wrapDocument(formatTextReport(*record));
}

std::string FormatterXML::formatResponseKeepalive(std::shared_ptr<GLOBAL::Response> record) {
    if (!settings || !record) return {};
    return wrapDocument(formatTextReport(*record));
}

std::string FormatterXML::formatBatch(Batch batch) {
    if (!settings || batch.empty()) {
        return {};
    }
    std::string body;
    for (const auto& record : batch) {
        // Null entries are skipped. A batch of nothing but nulls still gives a document, with an
        // empty root element, while an empty batch gives no text.
        if (record) body += formatReport(*record);
    }
    return wrapDocument(body);
}

}  // namespace Formatter_Subsystem
