/*
 * Turns settings values into XML text and back, and finds text that must not be stored. On the way
 * out, values are formatted and texts escaped; on the way in, an element's text is looked up under
 * the root and section, then parsed. The number parsers report failure as -1, so isStoredMinusOne
 * exists to tell a real stored -1 from unreadable text before a refusal is logged. The functions
 * keep no state between calls.
 */
#include "settings/SettingsXml.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <tinyxml2.h>

#include "core/Logger.h"
#include "core/TextRules.h"
#include "settings/LoadLog.h"

namespace GLOBAL {

// Both lookups below start from this name, so changing it makes every setting of an existing
// document read as absent.
const std::string CONFIG_ROOT_ELEMENT = "TavelinSettings";
const std::string CONFIG_MODE_ELEMENT = "current_operation_mode";
const std::string RFID_SETTINGS_NAME = "RFIDSettings";

namespace {

// Replaces every `from` by `to`, continuing after each inserted text so an entity is
// never rewritten by the same step.
void replaceAll(std::string& text, char from, const char* to) {
    const std::string replacement(to);
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, 1, replacement);
        // Skipping the inserted text also ends the loop: the replacement for an ampersand itself
        // begins with one and would otherwise be found again forever.
        pos += replacement.size();
    }
}

}  // namespace

std::string escapeXml(const std::string& text) {
    // A text kept before received texts were checked may hold what XML cannot; it is
    // written with U+FFFD there, so the file stays XML that any reader takes.
    std::string out = asXmlCharacters(text);
    // The ampersand goes first so the ampersands of the later entities stay as they are.
    replaceAll(out, '&', "&amp;");
    // Both kinds of quote are escaped, so the result also fits inside an attribute value. For
    // example, a<"b" becomes a&lt;&quot;b&quot;.
    replaceAll(out, '"', "&quot;");
    replaceAll(out, '\'', "&apos;");
    replaceAll(out, '<', "&lt;");
    replaceAll(out, '>', "&gt;");
    return out;
}

namespace {

bool isNameCharacter(char c) {
    // The cast matters: std::isalnum is undefined for negative values, which bytes above 0x7F give
    // where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// The name of the element whose start tag comes last before `position`.
std::string enclosingElement(const std::string& content, std::size_t position) {
    // Searches backwards and stops before index 0, since at - 1 would wrap there and restart the
    // search from the end. A tag at index 0 is handled after the loop.
    for (std::size_t at = content.rfind('<', position); at != std::string::npos && at > 0;
         at = content.rfind('<', at - 1)) {
        std::size_t end = at + 1;
        while (end < content.size() && isNameCharacter(content[end])) ++end;
        // A closing tag has a slash after the bracket, so its name is empty and the search goes
        // on. In <a><b>x</b> followed by a bad byte, the answer is b.
        if (end > at + 1) return content.substr(at + 1, end - at - 1);
    }
    if (!content.empty() && content[0] == '<') {
        std::size_t end = 1;
        while (end < content.size() && isNameCharacter(content[end])) ++end;
        if (end > 1) return content.substr(1, end - 1);
    }
    return "(document)";
}

// The code point of the character reference at `at` ("&#...;"); -1 when it is none. A
// reference beyond Unicode gives 0x110000 however many digits it has: the XML reader keeps
// its own number in an unsigned long, which on the reader's 32-bit core wraps (&#4294967297;
// would come back as U+0001), so no such reference may pass as a harmless one.
std::int32_t referencedCharacter(const std::string& content, std::size_t at) {
    constexpr std::uint32_t beyondUnicode = 0x110000;
    // Skips the two characters of "&#"; the caller has already matched them.
    std::size_t i = at + 2;
    const bool hex = i < content.size() && (content[i] == 'x' || content[i] == 'X');
    if (hex) ++i;
    const std::uint32_t base = hex ? 16 : 10;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; i < content.size() && content[i] != ';'; ++i, ++digits) {
        const char c = content[i];
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : hex && std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                              : -1;
        if (digit < 0) return -1;
        // Clamping at every digit keeps the product within 32 bits, as 0x110000 * 16 + 15 still
        // fits, and a clamped value cannot fall again. For &#x1F; the steps are 1, then 1 * 16 +
        // 15 = 31.
        value = std::min(beyondUnicode, value * base + static_cast<std::uint32_t>(digit));
    }
    // A reference without digits, or one that reaches the end of the text without a semicolon, is
    // none.
    return i < content.size() && digits > 0 ? static_cast<std::int32_t>(value) : -1;
}

}  // namespace

XmlTextFault findUnstorableXmlText(const std::string& content) {
    // Found once for the whole text; the loop still reports whichever fault comes first, so a
    // control character ahead of the invalid byte wins.
    const std::size_t invalid = firstInvalidUtf8(content.data(), content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (i == invalid) {
            return {enclosingElement(content, i), "not valid UTF-8", i};
        }
        const auto c = static_cast<unsigned char>(content[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            return {enclosingElement(content, i), "control characters are not allowed", i};
        }
        if (c == '&' && i + 1 < content.size() && content[i + 1] == '#') {
            const std::int32_t value = referencedCharacter(content, i);
            // References are held to a stricter rule than raw bytes: a raw tab passes above, but
            // &#9; gives 9, which is below 0x20, and is refused.
            if (value >= 0 && (value < 0x20 || value == 0x7F || !isXmlCharacter(static_cast<std::uint32_t>(value)))) {
                return {enclosingElement(content, i), "control characters are not allowed", i};
            }
        }
    }
    return {};
}

// Writes the 32-bit pattern, so -1 comes out as 4294967295; isStoredMinusOne accepts that form as
// well.
std::string formatUnsigned(int value) { return std::to_string(static_cast<std::uint32_t>(value)); }

std::string formatSigned(int value) { return std::to_string(value); }

std::string formatBool(bool value) { return value ? "1" : "0"; }

std::string formatFloat(float value) {
    std::ostringstream out;
    // The stream's default precision is six significant digits: 0.6f gives 0.6, and 1234567 gives
    // 1.23457e+06.
    out << static_cast<double>(value);
    return out.str();
}

std::string formatFlagDigits(const std::vector<bool>& flags) {
    std::string digits;
    digits.reserve(flags.size());
    for (bool flag : flags) {
        digits.push_back(flag ? '1' : '0');
    }
    return digits;
}

std::vector<bool> parseFlagDigits(const std::string& digits) {
    std::vector<bool> flags;
    flags.reserve(digits.size());
    for (char c : digits) {
        // Whatever is not '1' counts as off, and the result has one flag per character: "101"
        // gives on, off, on.
        flags.push_back(c == '1');
    }
    return flags;
}

std::string findSettingsText(const std::string& section, const std::string& tag, const tinyxml2::XMLDocument* doc) {
    if (doc == nullptr) {
        return std::string();
    }
    // Callers may pass the tag with its angle brackets, as the field table does with its opening
    // tag; <stop_condition> is looked up as stop_condition.
    std::string name;
    name.reserve(tag.size());
    for (char c : tag) {
        if (c != '<' && c != '>') {
            name.push_back(c);
        }
    }
    const tinyxml2::XMLElement* root = doc->FirstChildElement(CONFIG_ROOT_ELEMENT.c_str());
    if (root == nullptr) {
        return std::string();
    }
    const tinyxml2::XMLElement* sectionElement = root->FirstChildElement(section.c_str());
    if (sectionElement == nullptr) {
        return std::string();
    }
    // Takes the first match, so a repeated element further on has no effect.
    const tinyxml2::XMLElement* element = sectionElement->FirstChildElement(name.c_str());
    if (element == nullptr) {
        return std::string();
    }
    const char* text = element->GetText();
    // An element without text looks the same to the caller as a missing one; both give an empty
    // string.
    return text == nullptr ? std::string() : std::string(text);
}

bool hasSettingsSection(const std::string& section, const tinyxml2::XMLDocument* doc) {
    const tinyxml2::XMLElement* root = doc == nullptr ? nullptr : doc->FirstChildElement(CONFIG_ROOT_ELEMENT.c_str());
    // Tells a document that lacks the section from one that just lacks an element, which
    // findSettingsText cannot show.
    return root != nullptr && root->FirstChildElement(section.c_str()) != nullptr;
}

std::string quoteStoredValue(const std::string& text) {
    constexpr std::size_t MAX_SHOWN = 32;
    return "'" + peerTextForLog(text, MAX_SHOWN) + "'";
}

void logRefusedSettingsValue(const std::string& element, const std::string& stored, const std::string& kept,
                             bool notANumber) {
    std::string line = "Settings: value ";
    // The field table passes empty strings for a refused text, which keeps its content out of the
    // log. The line then reads "value of" the element, "refused, default kept".
    if (!stored.empty()) {
        line += quoteStoredValue(stored) + " ";
    }
    line += "of " + element + (notANumber ? " is not a number" : " refused");
    line += kept.empty() ? ", default kept" : ", default " + kept + " kept";
    LoadLog::line(line, WARNING);
}

bool isStoredMinusOne(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an older error would be mistaken
    // for one from this call.
    errno = 0;
    // long long holds 4294967295 even where long has 32 bits. Parsing stops at the first
    // non-digit, so "-1.0" from a float field also counts as -1.
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) {
        return false;
    }
    return value == -1 || value == static_cast<long long>(UINT32_MAX);
}

int parseSettingsInt(const std::string& text) {
    try {
        // Text after the number is ignored, so "12abc" gives 12. Text without a number and values
        // beyond int both throw and end up as -1.
        return std::stoi(text, nullptr, 10);
    } catch (const std::exception&) {
        return -1;
    }
}

float parseSettingsFloat(const std::string& text) {
    try {
        // Reads the longest leading number, as in "1.5m" giving 1.5. A stored -1 cannot be told
        // from a failure by this result alone.
        return std::stof(text);
    } catch (const std::exception&) {
        return -1.0f;
    }
}

}  // namespace GLOBAL
