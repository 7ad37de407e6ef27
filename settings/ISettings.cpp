/*
 * Turns the text a section's getText finds into typed values, with -1 or an empty string as the
 * one mark for "nothing usable". The plain read helpers go through getInt, getFloat or getText and
 * give up silently on that mark. The OrWarn pair fetches the text itself, because it must tell a
 * missing element from a text that did not convert. All of them write to the caller's variable
 * only on success, so a field keeps its earlier value otherwise.
 */
#include "settings/ISettings.h"

namespace INTERFACES {

namespace {

// Drops every angle bracket, wherever it stands: "<safe_zone>" gives "safe_zone", and a tag
// without brackets comes back unchanged.
std::string elementName(const std::string& tag) {
    std::string name;
    for (char c : tag) {
        if (c != '<' && c != '>') name.push_back(c);
    }
    return name;
}

}  // namespace

bool ISettings::holdsSection(const tinyxml2::XMLDocument*) { return true; }

int ISettings::getInt(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    const std::string text = getText(tag, doc);
    return text.empty() ? -1 : toInt(text);
}

float ISettings::getFloat(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    const std::string text = getText(tag, doc);
    return text.empty() ? -1.0f : toFloat(text);
}

int ISettings::toInt(const std::string& text) { return GLOBAL::parseSettingsInt(text); }

float ISettings::toFloat(const std::string& text) { return GLOBAL::parseSettingsFloat(text); }

bool ISettings::readInt(const GLOBAL::SettingsTag& tag, const tinyxml2::XMLDocument* doc, int& out) {
    const int value = getInt(tag.open, doc);
    if (value == -1) {
        return false;
    }
    out = value;
    return true;
}

// Goes through an int, so a stored 2 gives true and 0 gives false, while -1 counts as absent and
// leaves out untouched.
bool ISettings::readBool(const GLOBAL::SettingsTag& tag, const tinyxml2::XMLDocument* doc, bool& out) {
    int value = 0;
    if (!readInt(tag, doc, value)) {
        return false;
    }
    out = value != 0;
    return true;
}

bool ISettings::readFloat(const GLOBAL::SettingsTag& tag, const tinyxml2::XMLDocument* doc, float& out) {
    const float value = getFloat(tag.open, doc);
    if (value == -1.0f) {
        return false;
    }
    out = value;
    return true;
}

// An element with empty text looks the same as a missing one, so a stored empty text cannot clear
// a field.
bool ISettings::readText(const GLOBAL::SettingsTag& tag, const tinyxml2::XMLDocument* doc, std::string& out) {
    std::string value = getText(tag.open, doc);
    if (value.empty()) {
        return false;
    }
    out = std::move(value);
    return true;
}

bool ISettings::readIntOrWarn(const std::string& tag, const tinyxml2::XMLDocument* doc, int& out,
                              const std::string& kept, const std::string& element) {
    const std::string stored = getText(tag, doc);
    if (stored.empty()) {
        return false;
    }
    const int value = toInt(stored);
    if (value == -1) {
        // -1 is ambiguous here: either the text really says -1, which passes silently, or the
        // conversion gave it for a text it refused, which is logged.
        if (!GLOBAL::isStoredMinusOne(stored)) {
            GLOBAL::logRefusedSettingsValue(element.empty() ? elementName(tag) : element, stored, kept, true);
        }
        return false;
    }
    out = value;
    return true;
}

bool ISettings::readFloatOrWarn(const std::string& tag, const tinyxml2::XMLDocument* doc, float& out,
                                const std::string& kept, const std::string& element) {
    const std::string stored = getText(tag, doc);
    if (stored.empty()) {
        return false;
    }
    const float value = toFloat(stored);
    if (value == -1.0f) {
        if (!GLOBAL::isStoredMinusOne(stored)) {
            GLOBAL::logRefusedSettingsValue(element.empty() ? elementName(tag) : element, stored, kept, true);
        }
        return false;
    }
    out = value;
    return true;
}

void ISettings::warnNotTaken(const std::string& tag, const std::string& stored, const std::string& kept) {
    GLOBAL::logRefusedSettingsValue(elementName(tag), stored, kept, false);
}

}  // namespace INTERFACES
