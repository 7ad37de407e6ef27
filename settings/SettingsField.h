#pragma once

#include <string>
#include <vector>

#include "settings/SettingsXml.h"

namespace tinyxml2 {
class XMLDocument;
}

namespace GLOBAL {

// One persisted single-valued field of a section: its element, the form it is written in
// and the section's own getter and setter. Sections whose fields are plain numbers and
// flags list them once in a table of these, so loading and writing go through one piece
// of code and every loaded value passes the same setter rule as a direct call.
template <class S>
struct SettingsField {
    enum Format { UNSIGNED, SIGNED, BOOL, FLOAT };

    static SettingsField unsignedInt(const char* name, int (S::*get)() const, void (S::*set)(int)) {
        SettingsField f(UNSIGNED, name);
        f.getInt = get;
        f.setInt = set;
        return f;
    }
    static SettingsField signedInt(const char* name, int (S::*get)() const, void (S::*set)(int)) {
        SettingsField f(SIGNED, name);
        f.getInt = get;
        f.setInt = set;
        return f;
    }
    static SettingsField flag(const char* name, bool (S::*get)() const, void (S::*set)(bool)) {
        SettingsField f(BOOL, name);
        f.getBool = get;
        f.setBool = set;
        return f;
    }
    static SettingsField real(const char* name, float (S::*get)() const, void (S::*set)(float)) {
        SettingsField f(FLOAT, name);
        f.getFloat = get;
        f.setFloat = set;
        return f;
    }

    Format format;
    SettingsTag tag;
    int (S::*getInt)() const = nullptr;
    void (S::*setInt)(int) = nullptr;
    bool (S::*getBool)() const = nullptr;
    void (S::*setBool)(bool) = nullptr;
    float (S::*getFloat)() const = nullptr;
    void (S::*setFloat)(float) = nullptr;

private:
    SettingsField(Format format, const char* name) : format(format), tag(name) {}
};

// Reads every listed field that the document holds with a usable value (a stored -1 reads
// as absent) and hands it to the field's setter; other fields keep their values.
template <class S>
void loadSettingsFields(S& section, const std::vector<SettingsField<S>>& fields, const tinyxml2::XMLDocument* doc) {
    for (const auto& f : fields) {
        if (f.format == SettingsField<S>::FLOAT) {
            const float value = section.getFloat(f.tag.open, doc);
            if (value != -1.0f) {
                (section.*f.setFloat)(value);
            }
            continue;
        }
        const int value = section.getInt(f.tag.open, doc);
        if (value == -1) {
            continue;
        }
        if (f.format == SettingsField<S>::BOOL) {
            (section.*f.setBool)(value != 0);
        } else {
            (section.*f.setInt)(value);
        }
    }
}

// The listed fields as elements in list order, nothing between them.
template <class S>
std::string settingsFieldsToXML(const S& section, const std::vector<SettingsField<S>>& fields) {
    std::string out;
    for (const auto& f : fields) {
        switch (f.format) {
            case SettingsField<S>::UNSIGNED:
                out += f.tag.wrap(formatUnsigned((section.*f.getInt)()));
                break;
            case SettingsField<S>::SIGNED:
                out += f.tag.wrap(formatSigned((section.*f.getInt)()));
                break;
            case SettingsField<S>::BOOL:
                out += f.tag.wrap(formatBool((section.*f.getBool)()));
                break;
            case SettingsField<S>::FLOAT:
                out += f.tag.wrap(formatFloat((section.*f.getFloat)()));
                break;
        }
    }
    return out;
}

}  // namespace GLOBAL
