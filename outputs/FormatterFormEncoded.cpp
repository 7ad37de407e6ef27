#include "outputs/FormatterFormEncoded.h"

#include "settings/IDataOutputSettings.h"

namespace Formatter_Subsystem {

namespace {
// Form values travel percent-escaped: everything but letters, digits and "-._~" becomes
// %XX, so a line ending, a delimiter or an '&' inside a value never splits the form.
std::string formValue(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// A record's text without its own line end (a two-character CR/LF pair, or one CR or LF),
// so that the form's line ending alone separates the reads.
std::string withoutLineEnd(std::string text) {
    const std::size_t n = text.size();
    if (n >= 2 && (text[n - 2] == '\r' || text[n - 2] == '\n')) {
        text.resize(n - 2);
    } else if (n >= 1 && (text[n - 1] == '\r' || text[n - 1] == '\n')) {
        text.resize(n - 1);
    }
    return text;
}
}  // namespace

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
    // One entry per record, the form's line ending between them: a receiver that splits
    // the values on that ending gets each read once, with no empty entries. A record with
    // nothing to carry (a kind the form has no text for) leaves no entry.
    std::string values;
    for (const auto& record : batch) {
        const std::string text = withoutLineEnd(formatResponse(*this, record));
        if (text.empty()) {
            continue;
        }
        if (!values.empty()) {
            values += lineEnd;
        }
        values += text;
    }
    // Each value is escaped on its own; the '&' and '=' that separate the fields stay.
    std::string body;
    body += "reader_name=" + formValue("\"" + settings->getHttpPostReaderName() + "\"");
    body += "&mac_address=" + formValue("\"" + macAddress + "\"");
    body += "&line_ending=" + formValue(lineEnd);
    body += "&field_delim=" + formValue(settings->getSeparatorString(settings->getSeparator()));
    body += "&field_names=" + formValue(fieldNames());
    body += "&field_values=" + formValue(values);
    return body;
}

}  // namespace Formatter_Subsystem
