#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Response.h"
#include "core/TextRules.h"
#include "settings/SettingsXml.h"

namespace tinyxml2 {
class XMLDocument;
}

namespace GLOBAL {

// One persisted single-valued field of a section: its element, the form it is written in,
// the member that holds it, the setter that loads it, and where the section's check has a
// plain rule for it, that rule and its message. A section lists its fields once, in element
// order, in a table of these (a function-local static vector of the section); loading,
// writing, copying and checking walk that table:
// - load hands every usable stored value to the field's setter, so it passes the same rule
//   as a direct call;
// - toXML writes every field in table order, nothing between the elements;
// - copy takes every member as it is, setter rules aside (a value a setter would refuse now
//   may have been let in earlier, under another prefix format for example);
// - check applies the rules in table order, and the first that fails gives the result.
//   Rules that depend on other fields or on the reader, or that a section checks in
//   another order than its elements, stay in the section's own check.
// Rows are built with one of the forms and the chained options below, e.g.
//   F::unsignedInt("epc_length", &S::EpcLength, &S::setEpcLength).range(0, 128, "EPC length error")
template <class S>
struct SettingsField {
    enum Format {
        UNSIGNED,  // int, its 32-bit pattern as an unsigned number
        SIGNED,    // int, with a minus sign when negative
        BOOL,      // 0/1
        FLOAT,     // six significant digits
        TEXT,      // escaped text
        FLAGS,     // flag list, one digit per flag
        DERIVED,   // escaped text made from other state by a function of the section
    };

    static SettingsField unsignedInt(const char* name, int S::*member, void (S::*set)(int)) {
        SettingsField f(UNSIGNED, name);
        f.intMember = member;
        f.setInt = set;
        return f;
    }
    static SettingsField signedInt(const char* name, int S::*member, void (S::*set)(int)) {
        SettingsField f(SIGNED, name);
        f.intMember = member;
        f.setInt = set;
        return f;
    }
    static SettingsField flag(const char* name, bool S::*member, void (S::*set)(bool)) {
        SettingsField f(BOOL, name);
        f.boolMember = member;
        f.setBool = set;
        return f;
    }
    // A flag whose setter takes the stored number itself and decides what counts as on.
    static SettingsField flag(const char* name, bool S::*member, void (S::*set)(int)) {
        SettingsField f(BOOL, name);
        f.boolMember = member;
        f.setInt = set;
        return f;
    }
    static SettingsField real(const char* name, float S::*member, void (S::*set)(float)) {
        SettingsField f(FLOAT, name);
        f.floatMember = member;
        f.setFloat = set;
        return f;
    }
    // A stored empty text counts as absent: it never clears the field.
    static SettingsField text(const char* name, std::string S::*member, void (S::*set)(const std::string&)) {
        SettingsField f(TEXT, name);
        f.textMember = member;
        f.setText = set;
        return f;
    }
    static SettingsField flags(const char* name, std::vector<bool> S::*member,
                               void (S::*set)(const std::vector<bool>&)) {
        SettingsField f(FLAGS, name);
        f.flagsMember = member;
        f.setFlags = set;
        return f;
    }
    // A text the section makes from state of another shape (a list, say): written as `get`
    // gives it, a stored non-empty text handed to `set`. The table neither copies nor checks
    // it; the section's own copy takes the state it is made from.
    static SettingsField derived(const char* name, std::string (S::*get)() const,
                                 void (S::*set)(const std::string&)) {
        SettingsField f(DERIVED, name);
        f.getDerived = get;
        f.setText = set;
        return f;
    }

    // Written but never loaded (values that come from elsewhere at run time).
    SettingsField writeOnly() const {
        SettingsField f(*this);
        f.loaded = false;
        return f;
    }
    // Loaded before every other field of the table, because other setters judge their
    // values by this one.
    SettingsField loadFirst() const {
        SettingsField f(*this);
        f.loadedFirst = true;
        return f;
    }
    // A flag that configurations written before it existed lack: a missing or unreadable
    // element loads as on, and only a stored 0 turns it off.
    SettingsField absentMeansOn() const {
        SettingsField f(*this);
        f.absentIsOn = true;
        return f;
    }

    // Check rules, for number and text fields. A number must lie in low..high (a
    // not-a-number float fails); a text's length must.
    SettingsField range(double low, double high, const char* message) const {
        SettingsField f(*this);
        f.ruleLow = low;
        f.ruleHigh = high;
        f.ruleMessage = message;
        return f;
    }
    SettingsField maxLength(std::size_t length, const char* message) const {
        return range(0, static_cast<double>(length), message);
    }
    SettingsField required(const char* message) const {
        return range(1, std::numeric_limits<double>::infinity(), message);
    }
    // A text that must carry no control characters (below 0x20, and DEL): such texts reach
    // line-based peers (the raw TCP welcome line, HTTP headers, the reader shell). Judged
    // whatever `onlyWhen` says, since a stored text is shown and sent even while unused.
    SettingsField noControlCharacters(const char* message) const {
        SettingsField f(*this);
        f.formMessage = message;
        return f;
    }
    // The rule applies only while the section's flag `condition` is on.
    SettingsField onlyWhen(bool S::*condition) const {
        SettingsField f(*this);
        f.ruleCondition = condition;
        return f;
    }

    // The field's name in the JSON configuration document, for the mapping of the web API.
    SettingsField json(const char* name) const {
        SettingsField f(*this);
        f.jsonName = name;
        return f;
    }

    Format format;
    SettingsTag tag;
    int S::*intMember = nullptr;
    bool S::*boolMember = nullptr;
    float S::*floatMember = nullptr;
    std::string S::*textMember = nullptr;
    std::vector<bool> S::*flagsMember = nullptr;
    std::string (S::*getDerived)() const = nullptr;
    void (S::*setInt)(int) = nullptr;
    void (S::*setBool)(bool) = nullptr;
    void (S::*setFloat)(float) = nullptr;
    void (S::*setText)(const std::string&) = nullptr;
    void (S::*setFlags)(const std::vector<bool>&) = nullptr;
    bool loaded = true;
    bool loadedFirst = false;
    bool absentIsOn = false;
    const char* ruleMessage = nullptr;  // no rule when null
    double ruleLow = 0;
    double ruleHigh = 0;
    bool S::*ruleCondition = nullptr;
    const char* jsonName = nullptr;  // not in the JSON document when null
    const char* formMessage = nullptr;  // no control-character rule when null

private:
    SettingsField(Format format, const char* name) : format(format), tag(name) {}
};

template <class S>
using SettingsFields = std::vector<SettingsField<S>>;

namespace settings_field_detail {

template <class S>
std::string value(const S& section, const SettingsField<S>& f);

// A flag marked absentMeansOn whose element is missing or unreadable: on, when its section
// is in the document at all. A setter taking the number gets -1, as for any unreadable value.
template <class S>
void switchOnWhenAbsent(S& section, const SettingsField<S>& f, bool sectionPresent) {
    if (!f.absentIsOn || !sectionPresent) {
        return;
    }
    if (f.setBool != nullptr) {
        (section.*f.setBool)(true);
    } else {
        (section.*f.setInt)(-1);
    }
}

template <class S>
void load(S& section, const SettingsField<S>& f, const tinyxml2::XMLDocument* doc, bool sectionPresent) {
    using F = SettingsField<S>;
    const std::string stored = section.getText(f.tag.open, doc);
    if (stored.empty()) {
        if (f.format == F::BOOL) {
            switchOnWhenAbsent(section, f, sectionPresent);
        }
        return;
    }
    switch (f.format) {
        case F::UNSIGNED:
        case F::SIGNED: {
            const int number = section.toInt(stored);
            if (number == -1) {
                if (!isStoredMinusOne(stored)) {
                    logRefusedSettingsValue(f.tag.name, stored, value(section, f), true);
                }
                break;
            }
            (section.*f.setInt)(number);
            if (section.*f.intMember != number) {
                logRefusedSettingsValue(f.tag.name, stored, value(section, f), false);
            }
            break;
        }
        case F::BOOL: {
            const int number = section.toInt(stored);
            if (number == -1) {
                switchOnWhenAbsent(section, f, sectionPresent);
                if (!isStoredMinusOne(stored)) {
                    logRefusedSettingsValue(f.tag.name, stored, value(section, f), true);
                }
                break;
            }
            if (f.setBool != nullptr) {
                (section.*f.setBool)(number != 0);
            } else {
                (section.*f.setInt)(number);
            }
            break;
        }
        case F::FLOAT: {
            const float real = section.toFloat(stored);
            if (real == -1.0f) {
                if (!isStoredMinusOne(stored)) {
                    logRefusedSettingsValue(f.tag.name, stored, value(section, f), true);
                }
                break;
            }
            (section.*f.setFloat)(real);
            if (!(section.*f.floatMember == real)) {
                logRefusedSettingsValue(f.tag.name, stored, value(section, f), false);
            }
            break;
        }
        case F::TEXT:
            (section.*f.setText)(stored);
            if (section.*f.textMember != stored) {
                logRefusedSettingsValue(f.tag.name, std::string(), std::string(), false);
            }
            break;
        case F::DERIVED:
            (section.*f.setText)(stored);
            break;
        case F::FLAGS:
            (section.*f.setFlags)(parseFlagDigits(stored));
            break;
    }
}

template <class S>
std::string value(const S& section, const SettingsField<S>& f) {
    using F = SettingsField<S>;
    switch (f.format) {
        case F::UNSIGNED:
            return formatUnsigned(section.*f.intMember);
        case F::SIGNED:
            return formatSigned(section.*f.intMember);
        case F::BOOL:
            return formatBool(section.*f.boolMember);
        case F::FLOAT:
            return formatFloat(section.*f.floatMember);
        case F::TEXT:
            return escapeXml(section.*f.textMember);
        case F::FLAGS:
            return formatFlagDigits(section.*f.flagsMember);
        case F::DERIVED:
            return escapeXml((section.*f.getDerived)());
    }
    return std::string();
}

template <class S>
void copy(S& to, const S& from, const SettingsField<S>& f) {
    using F = SettingsField<S>;
    switch (f.format) {
        case F::UNSIGNED:
        case F::SIGNED:
            to.*f.intMember = from.*f.intMember;
            break;
        case F::BOOL:
            to.*f.boolMember = from.*f.boolMember;
            break;
        case F::FLOAT:
            to.*f.floatMember = from.*f.floatMember;
            break;
        case F::TEXT:
            to.*f.textMember = from.*f.textMember;
            break;
        case F::FLAGS:
            to.*f.flagsMember = from.*f.flagsMember;
            break;
        case F::DERIVED:
            break;
    }
}

inline bool hasControlCharacter(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

// A bound of a number rule as its refusal writes it: 5000, 0.75.
inline std::string boundText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The bound a rule holds its field to, as its refusal says it after the rule's message: a
// text's length " (at most 128 characters)", a number's range " (1 to 5000)".
template <class S>
std::string ruleBound(const SettingsField<S>& f) {
    using F = SettingsField<S>;
    if (f.format == F::UNSIGNED || f.format == F::SIGNED || f.format == F::FLOAT) {
        return " (" + boundText(f.ruleLow) + " to " + boundText(f.ruleHigh) + ")";
    }
    if (f.format != F::TEXT || !std::isfinite(f.ruleHigh)) {
        return std::string();
    }
    const std::string high = std::to_string(static_cast<long long>(f.ruleHigh));
    if (f.ruleLow > 0) {
        return " (" + std::to_string(static_cast<long long>(f.ruleLow)) + " to " + high + " characters)";
    }
    return " (at most " + high + " characters)";
}

// What a rule compares: a number's value, a text's length in characters.
template <class S>
double ruleQuantity(const S& section, const SettingsField<S>& f) {
    using F = SettingsField<S>;
    switch (f.format) {
        case F::UNSIGNED:
        case F::SIGNED:
            return section.*f.intMember;
        case F::FLOAT:
            return section.*f.floatMember;
        case F::TEXT:
            return static_cast<double>(characterCount(section.*f.textMember));
        default:
            return 0;
    }
}

}  // namespace settings_field_detail

// Reads every loaded field that the document holds with a usable value (a stored -1 reads
// as absent) and hands it to the field's setter; other fields keep their values. Fields
// marked loadFirst go first, the rest follow in table order. A stored value that cannot be
// read as its form, or that the setter does not take as it is, leaves a warning naming
// the element (texts are not quoted: some are secrets). A flag marked absentMeansOn turns
// on only when the section's element is in the document but that flag's is not.
template <class S>
void loadSettingsFields(S& section, const SettingsFields<S>& fields, const tinyxml2::XMLDocument* doc) {
    const bool sectionPresent = section.holdsSection(doc);
    for (const bool first : {true, false}) {
        for (const auto& f : fields) {
            if (f.loaded && f.loadedFirst == first) {
                settings_field_detail::load(section, f, doc, sectionPresent);
            }
        }
    }
}

// The fields as elements in table order, nothing between them.
template <class S>
std::string settingsFieldsToXML(const S& section, const SettingsFields<S>& fields) {
    std::string out;
    for (const auto& f : fields) {
        out += f.tag.wrap(settings_field_detail::value(section, f));
    }
    return out;
}

// Every field's member of `from` into `to`, without the setters.
template <class S>
void copySettingsFields(S& to, const S& from, const SettingsFields<S>& fields) {
    for (const auto& f : fields) {
        settings_field_detail::copy(to, from, f);
    }
}

// The message of the first rule, in table order, that the section's values break; empty
// when every rule holds.
template <class S>
std::shared_ptr<ResponseError> checkSettingsFields(const S& section, const SettingsFields<S>& fields) {
    for (const auto& f : fields) {
        if (f.formMessage != nullptr && f.textMember != nullptr &&
            settings_field_detail::hasControlCharacter(section.*f.textMember)) {
            return std::make_shared<ResponseError>(f.formMessage);
        }
        if (f.ruleMessage == nullptr || (f.ruleCondition != nullptr && !(section.*f.ruleCondition))) {
            continue;
        }
        const double quantity = settings_field_detail::ruleQuantity(section, f);
        if (!(quantity >= f.ruleLow && quantity <= f.ruleHigh)) {
            return std::make_shared<ResponseError>(f.ruleMessage + settings_field_detail::ruleBound(f));
        }
    }
    return nullptr;
}

}  // namespace GLOBAL
