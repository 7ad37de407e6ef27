#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
}

// Shared rules of the configuration document: element names, how values are written and
// read, and how element text is escaped. Every settings section uses these, so the file
// has one format whatever section wrote it.
namespace GLOBAL {

// Root element of the configuration document; every lookup starts there.
extern const std::string CONFIG_ROOT_ELEMENT;     // "TavelinSettings"
// Element under the root that holds the operation-mode number.
extern const std::string CONFIG_MODE_ELEMENT;     // "current_operation_mode"
// Section element of the RFID aggregate and of the parts embedded in it.
extern const std::string RFID_SETTINGS_NAME;      // "RFIDSettings"

// Opening and closing tag texts of one element, built once per section object.
struct SettingsTag {
    SettingsTag() = default;
    explicit SettingsTag(const std::string& name) : name(name), open("<" + name + ">"), close("</" + name + ">") {}
    // The element holding `value` (already formatted), without anything around it.
    std::string wrap(const std::string& value) const { return open + value + close; }

    std::string name;
    std::string open;
    std::string close;
};

// The XML-escaped copy of `text`: & " ' < > become &amp; &quot; &apos; &lt; &gt;.
// What XML 1.0 cannot hold (invalid UTF-8, control characters but TAB and the line ends)
// becomes U+FFFD; everything else, multi-byte characters included, is kept.
std::string escapeXml(const std::string& text);

// Where a configuration file's text holds what no setting's text may: a byte that is not
// valid UTF-8, a control character other than the white space between elements (TAB and
// the line ends), or a character reference to a control character or to a character XML
// cannot hold (NUL included, which would cut the text short when read). `element` names
// the element it lies in and `position` is the offset of its first byte in `content`;
// nothing found when `error` is empty.
struct XmlTextFault {
    std::string element;
    std::string error;
    std::size_t position = 0;
};
XmlTextFault findUnstorableXmlText(const std::string& content);

// Value formats of the configuration document.
// unsigned: the 32-bit pattern as an unsigned decimal (-1 is written as 4294967295).
std::string formatUnsigned(int value);
// signed: plain decimal with a minus sign for negative values.
std::string formatSigned(int value);
// 0/1 for flags.
std::string formatBool(bool value);
// float: default stream notation, 6 significant digits (as printf %g).
std::string formatFloat(float value);
// flag list (antenna selections): one digit per flag, "1" for a set flag, "0" otherwise.
std::string formatFlagDigits(const std::vector<bool>& flags);
// One flag per character of `digits`; only '1' sets it.
std::vector<bool> parseFlagDigits(const std::string& digits);

// Text of the element `tag` (angle brackets allowed and ignored) found as
// root / `section` / `tag`, direct children only, first match at each step. Empty when
// any step is missing or the element has no text.
std::string findSettingsText(const std::string& section, const std::string& tag, const tinyxml2::XMLDocument* doc);

// True when the document's root holds the element `section`.
bool hasSettingsSection(const std::string& section, const tinyxml2::XMLDocument* doc);

// A stored value as a log line may show it: in single quotes, at most 32 bytes of it, escaped
// as any text from outside (GLOBAL::peerTextForLog).
std::string quoteStoredValue(const std::string& text);

// Logs at warning level that the stored value of `element` was not taken and the field
// keeps `kept`. `stored` is quoted when given; texts (which may be secrets) pass none.
void logRefusedSettingsValue(const std::string& element, const std::string& stored, const std::string& kept,
                             bool notANumber);

// True when `text` is how a -1 is written (signed or as the unsigned pattern): the
// document's way of saying "no value", which loading skips without a word.
bool isStoredMinusOne(const std::string& text);

// Number conversions of the document: never throw.
// The base-10 integer at the start of `text` (leading blanks skipped, sign allowed, the
// rest ignored); -1 when no digit is read or the number is outside the int range.
int parseSettingsInt(const std::string& text);
// The floating-point number at the start of `text`; -1.0 when nothing is read or the
// value lies outside the float range.
float parseSettingsFloat(const std::string& text);

}  // namespace GLOBAL
