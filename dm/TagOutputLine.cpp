/*
 * Builds the text line for one tag read in two steps. TagLineFormat::of reads the settings once
 * and converts the affixes and the combo prefix to bytes; appendTagOutputLine then walks the field
 * codes and appends to the caller's buffer without touching the settings. The overloads that take
 * a context do both steps on each call, so a caller with many reads keeps a TagLineFormat instead.
 * Nothing here clears the buffer: a caller that reuses it must empty it between reads.
 */
#include "dm/TagOutputLine.h"

#include <charconv>
#include <cstdint>

#include "core/Constants.h"
#include "core/ResponseEPC.h"
#include "core/TimeFormat.h"
#include "modes/IContext.h"
#include "settings/IComboSettings.h"
#include "settings/IDataOutputSettings.h"

namespace DM_Subsystem {

namespace {

// Gives 0 to 15, or -1 for any other character; appendConverted relies on the negative value to
// recognise a bad pair.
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
            // Both digits need the check: for "4G" the sum alone would be 4 * 16 - 1 = 63, a
            // valid-looking '?' byte instead of a skipped pair.
            value = (value < 0 || low < 0) ? -1 : value * 16 + low;
        }
        if (value >= 0) {
            out.push_back(static_cast<char>(static_cast<unsigned char>(value & 0xFF)));
        }
    }
}

template <typename Number>
void appendNumber(Number value, std::string& out) {
    // A 64-bit integer takes at most 20 characters in decimal, sign included, so 24 are enough.
    // std::to_chars writes no terminating NUL, hence the append up to result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendEpc(const INTERFACES::IEPC& tag, std::string& out) { tag.appendEpc(out); }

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
    appendTagOutputLine(TagLineFormat::of(*context), *tag, line);
}

TagLineFormat TagLineFormat::of(INTERFACES::IContext& context) {
    const std::shared_ptr<INTERFACES::IDataOutputSettings> output = context.getDataOutputSettings();
    TagLineFormat format;
    format.separator = output->getSeparatorString(output->getSeparator());
    format.timestampFormat = output->getTimestampFormat();
    // The combo section is optional. Without it the defaults stay, pass-through off and an empty
    // prefix, and a combo read is written like any other.
    if (const std::shared_ptr<INTERFACES::IComboSettings> combo = context.getComboSettings()) {
        format.comboPassThrough = combo->getComboGothrough();
        appendConverted(combo->getComboPrefix(), combo->getComboPrefixFormat(), format.comboPrefix);
    }
    format.fields = output->getOutputStringFormat();
    const int affixFormat = output->getPrefixSuffixFormat();
    const std::string prefix = output->getPrefix();
    const std::string suffix = output->getSuffix();
    // Taken from the raw text, before conversion: a prefix "ZZ" in format 1 converts to nothing,
    // yet the line still begins with the separator.
    format.hasPrefix = !prefix.empty();
    format.hasSuffix = !suffix.empty();
    appendConverted(prefix, affixFormat, format.prefix);
    appendConverted(suffix, affixFormat, format.suffix);
    format.lineEnd = output->getNewLineString(output->getNewLine());
    return format;
}

// With prefix "P", suffix "S", separator ";" and the fields EPC and antenna, a read on antenna 2
// gives "P;", the EPC, ";2", ";S" and the line end.
void appendTagOutputLine(const TagLineFormat& format, INTERFACES::IEPC& tag, std::string& line) {
    if (format.comboPassThrough && tag.isCombo()) {
        appendEpc(tag, line);
        line += format.lineEnd;
        return;
    }
    // An affix counts when its text is set, even when its conversion gives no byte.
    if (format.hasPrefix) {
        line += format.prefix;
        line += format.separator;
    }
    const std::string& fields = format.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        switch (static_cast<GLOBAL::OutputFieldCode>(fields[i])) {
            case GLOBAL::OutputFieldCode::EPC:
                // The combo prefix belongs to the EPC field: it stands directly before the EPC
                // with no separator, and comes again if the format lists the EPC twice.
                if (tag.isCombo()) {
                    line += format.comboPrefix;
                }
                appendEpc(tag, line);
                break;
            case GLOBAL::OutputFieldCode::ANTENNA:
                appendNumber(static_cast<std::uint32_t>(tag.getAntenna()), line);
                break;
            case GLOBAL::OutputFieldCode::RSSI:
                appendNumber(tag.getPeakRssi(), line);
                break;
            case GLOBAL::OutputFieldCode::TIMESTAMP:
                if (format.timestampFormat == 0 || format.timestampFormat == 1) {
                    const std::string& pattern =
                        format.timestampFormat == 0 ? GLOBAL::TIME_FORMAT_DISPLAY : GLOBAL::TIME_FORMAT_ISO;
                    tag.setTimeFormat(pattern);
                    GLOBAL::appendEpochSeconds(tag.getLocalTime(), pattern, line);
                } else {
                    // Integer division drops the remainder, so 1999 is written as 1.
                    appendNumber(tag.getTimestamp() / 1000u, line);
                }
                break;
            default:
                continue;  // not a field: neither text nor separator
        }
        // `break` in the switch leads here, while `continue` in the default case skips it. Of
        // three known codes, the first two are followed by a separator and the last is not.
        if (i + 1 < fields.size()) {
            line += format.separator;
        }
    }
    // The loop leaves no separator after a known last field, so the suffix brings its own.
    if (format.hasSuffix) {
        line += format.separator;
        line += format.suffix;
    }
    line += format.lineEnd;
}

}  // namespace DM_Subsystem
