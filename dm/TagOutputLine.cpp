#include "dm/TagOutputLine.h"

#include <charconv>
#include <cstdint>

#include "core/Constants.h"
#include "core/ResponseEPC.h"
#include "modes/IContext.h"
#include "settings/IComboSettings.h"
#include "settings/IDataOutputSettings.h"

namespace DM_Subsystem {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void appendConverted(const std::string& text, int format, std::string& out) {
    if (format != 1) {
        out += text;
        return;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int value = hexDigit(text[i]);
        if (i + 1 < text.size()) {
            const int low = hexDigit(text[i + 1]);
            value = (value < 0 || low < 0) ? -1 : value * 16 + low;
        }
        if (value >= 0) {
            out.push_back(static_cast<char>(static_cast<unsigned char>(value & 0xFF)));
        }
    }
}

template <typename Number>
void appendNumber(Number value, std::string& out) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The EPC text without a copy when the record is one of ours.
void appendEpc(const INTERFACES::IEPC& tag, std::string& out) {
    if (const auto* read = dynamic_cast<const GLOBAL::ResponseEPC*>(&tag)) {
        out += read->epcRef();
    } else {
        out += tag.getEpc();
    }
}

}  // namespace

std::string convertPrefixText(const std::string& text, int format) {
    std::string out;
    appendConverted(text, format, out);
    return out;
}

std::string buildTagOutputLine(const std::shared_ptr<INTERFACES::IContext>& context,
                               const std::shared_ptr<INTERFACES::IEPC>& tag) {
    std::string line;
    appendTagOutputLine(context, tag, line);
    return line;
}

void appendTagOutputLine(const std::shared_ptr<INTERFACES::IContext>& context,
                         const std::shared_ptr<INTERFACES::IEPC>& tag, std::string& line) {
    const std::shared_ptr<INTERFACES::IDataOutputSettings> output = context->getDataOutputSettings();
    const std::string separator = output->getSeparatorString(output->getSeparator());
    const int timestampFormat = output->getTimestampFormat();

    bool passThrough = false;
    std::string comboPrefix;
    int comboPrefixFormat = 0;
    if (const std::shared_ptr<INTERFACES::IComboSettings> combo = context->getComboSettings()) {
        passThrough = combo->getComboGothrough();
        comboPrefix = combo->getComboPrefix();
        comboPrefixFormat = combo->getComboPrefixFormat();
    }

    if (passThrough && tag->isCombo()) {
        appendEpc(*tag, line);
        line += output->getNewLineString(output->getNewLine());
        return;
    }

    const std::string format = output->getOutputStringFormat();
    const std::string prefix = output->getPrefix();
    const std::string suffix = output->getSuffix();
    const int affixFormat = output->getPrefixSuffixFormat();

    if (!prefix.empty()) {
        appendConverted(prefix, affixFormat, line);
        line += separator;
    }
    for (std::size_t i = 0; i < format.size(); ++i) {
        switch (static_cast<GLOBAL::OutputFieldCode>(format[i])) {
            case GLOBAL::OutputFieldCode::EPC:
                if (tag->isCombo() && !comboPrefix.empty()) {
                    appendConverted(comboPrefix, comboPrefixFormat, line);
                }
                appendEpc(*tag, line);
                break;
            case GLOBAL::OutputFieldCode::ANTENNA:
                appendNumber(static_cast<std::uint32_t>(tag->getAntenna()), line);
                break;
            case GLOBAL::OutputFieldCode::RSSI:
                appendNumber(tag->getPeakRssi(), line);
                break;
            case GLOBAL::OutputFieldCode::TIMESTAMP:
                if (timestampFormat == 0 || timestampFormat == 1) {
                    tag->setTimeFormat(timestampFormat == 0 ? GLOBAL::TIME_FORMAT_DISPLAY : GLOBAL::TIME_FORMAT_ISO);
                    line += tag->getLocalTimeText();
                } else {
                    appendNumber(tag->getTimestamp() / 1000u, line);
                }
                break;
            default:
                continue;  // not a field: neither text nor separator
        }
        if (i + 1 < format.size()) {
            line += separator;
        }
    }
    if (!suffix.empty()) {
        line += separator;
        appendConverted(suffix, affixFormat, line);
    }
    line += output->getNewLineString(output->getNewLine());
}

}  // namespace DM_Subsystem
