#pragma once

#include <string>

#include "settings/SettingsXml.h"

namespace tinyxml2 {
class XMLDocument;
}

namespace INTERFACES {

// Persistence side of a settings section: reads its fields from the parsed configuration
// document and writes them back as XML text. getText is the only lookup a section
// supplies (it knows its own section element name); the number conversions are shared.
class ISettings {
public:
    virtual ~ISettings() = default;

    // Sets each field whose element is present and readable; others keep their values.
    virtual int load(const tinyxml2::XMLDocument* doc) = 0;
    virtual std::string toXML() = 0;
    // Text of one element of this section; `tag` may carry angle brackets.
    virtual std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) = 0;
    // True when the document holds this section's element. Only sections with flags that
    // a missing element turns on need to tell; the others count as present.
    virtual bool holdsSection(const tinyxml2::XMLDocument* doc);
    // -1 when the element gives no text, else toInt of it.
    virtual int getInt(const std::string& tag, const tinyxml2::XMLDocument* doc);
    // -1.0 when the element gives no text, else toFloat of it.
    virtual float getFloat(const std::string& tag, const tinyxml2::XMLDocument* doc);
    virtual int toInt(const std::string& text);
    virtual float toFloat(const std::string& text);

    // Loading helpers (the field tables of settings/SettingsField.h load through them):
    // each answers true and sets `out` only when the element holds a usable value. A
    // stored -1 reads as absent, so such a field keeps its value.
    bool readInt(const GLOBAL::SettingsTag& tag, const tinyxml2::XMLDocument* doc, int& out);
    bool readBool(const GLOBAL::SettingsTag& tag, const tinyxml2::XMLDocument* doc, bool& out);
    bool readFloat(const GLOBAL::SettingsTag& tag, const tinyxml2::XMLDocument* doc, float& out);
    bool readText(const GLOBAL::SettingsTag& tag, const tinyxml2::XMLDocument* doc, std::string& out);

    // For elements loaded outside a field table (the antenna and GPO lists): like getInt and
    // getFloat, true and `out` set only for a usable number. A text there that is not a
    // number leaves a warning naming `element` (the tag without brackets when empty) and
    // the value `kept`; a missing element or a stored -1 gives false without a word.
    bool readIntOrWarn(const std::string& tag, const tinyxml2::XMLDocument* doc, int& out, const std::string& kept,
                       const std::string& element = std::string());
    bool readFloatOrWarn(const std::string& tag, const tinyxml2::XMLDocument* doc, float& out,
                         const std::string& kept, const std::string& element = std::string());
    // The warning for a stored number that a setter did not take as it is.
    static void warnNotTaken(const std::string& tag, const std::string& stored, const std::string& kept);
};

}  // namespace INTERFACES
