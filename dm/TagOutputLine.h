#pragma once

#include <memory>
#include <string>

namespace INTERFACES {
class IContext;
class IEPC;
}  // namespace INTERFACES

namespace DM_Subsystem {

// The tag output line of one read under the data-output and combo sections of `context`,
// line end included: [prefix sep] field (sep field)* [sep suffix] line-end, or, for a combo
// read with combo pass-through on, the EPC and the line end alone. The context must have a
// data-output section. For timestamp_format 0 or 1, when the format holds the timestamp
// field, the record's time format is set to the display or ISO format; nothing else of the
// record or the settings changes.
std::string buildTagOutputLine(const std::shared_ptr<INTERFACES::IContext>& context,
                               const std::shared_ptr<INTERFACES::IEPC>& tag);

// The same line appended to `line`, which the data thread reuses from read to read so that
// building a line costs no allocation once the buffer has grown.
void appendTagOutputLine(const std::shared_ptr<INTERFACES::IContext>& context,
                         const std::shared_ptr<INTERFACES::IEPC>& tag, std::string& line);

// What the line of a read depends on, taken from a context's settings once: the data
// thread takes it when a context is applied (settings change only by a new context), so a
// read costs no settings lookup and no copy of the texts. Affixes are already converted.
struct TagLineFormat {
    std::string separator;
    std::string fields;  // the output string format, one field code per character
    bool hasPrefix = false;
    bool hasSuffix = false;
    std::string prefix;  // converted
    std::string suffix;  // converted
    std::string lineEnd;
    int timestampFormat = 0;
    bool comboPassThrough = false;
    std::string comboPrefix;

    // The format of `context`, which must have a data-output section.
    static TagLineFormat of(INTERFACES::IContext& context);
};

void appendTagOutputLine(const TagLineFormat& format, INTERFACES::IEPC& tag, std::string& line);

// Format 1: the text read as pairs of hexadecimal digits (a last single digit is a pair of
// its own), each pair giving one byte, 0 included ("0D0A" gives CR LF, "ABC" gives 0xAB
// 0x0C). A pair that is not hexadecimal gives no byte: the settings only check the length
// of these texts, and a stray character must neither stop the line nor inject a byte the
// user never asked for. Any other format: the text unchanged.
std::string convertPrefixText(const std::string& text, int format);

}  // namespace DM_Subsystem
