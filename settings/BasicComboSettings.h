/*
 * Holds the combo settings with their defaults and gives access to them one by one. Most setters
 * store what they are given, while the timeout and the length filter refuse values out of range.
 * Loading, XML output and checking go through a private table of fields instead of naming each
 * member again.
 */
#pragma once

#include <memory>
#include <string>

#include "settings/IComboSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// Combo mode 0 none, 1 UHF combo mixer, 2 combo; collision policy 0..4; codes timeout in
// milliseconds; prefix format 0 characters, 1 hexadecimal digits.
class BasicComboSettings : public INTERFACES::IComboSettings {
public:
    BasicComboSettings() = default;
    // Copies member by member; clone() relies on this, so a member added later is copied without
    // further code.
    BasicComboSettings(const BasicComboSettings&) = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IComboSettings> clone() override;
    int getComboMode() override { return comboMode; }
    // Stored as given, without the range test that the timeout and length filter setters make.
    void setComboMode(int value) override { comboMode = value; }
    int getCollisionPolicy() override { return collisionPolicy; }
    void setCollisionPolicy(int value) override { collisionPolicy = value; }
    int getComboCodesTimeout() override { return comboCodesTimeout; }
    // 0 to 9999 ms only.
    void setComboCodesTimeout(int value) override;
    int getComboLengthFilter() override { return comboLengthFilter; }
    // 0 to 164 only.
    void setComboLengthFilter(int value) override;
    bool getComboStopUhf() override { return comboStopUhf; }
    void setComboStopUhf(bool value) override { comboStopUhf = value; }
    bool getComboGothrough() override { return comboGothrough; }
    void setComboGothrough(bool value) override { comboGothrough = value; }
    std::string getComboPrefix() override { return comboPrefix; }
    // The length is not tested here, since the limit depends on the format, which may be set after
    // the prefix; check() looks at both together.
    void setComboPrefix(const std::string& value) override { comboPrefix = value; }
    int getComboPrefixFormat() override { return comboPrefixFormat; }
    void setComboPrefixFormat(int value) override { comboPrefixFormat = value; }
    bool getComboDiscardOutsideWindow() override { return comboDiscardOutsideWindow; }
    void setComboDiscardOutsideWindow(bool value) override { comboDiscardOutsideWindow = value; }

    // Valid without capabilities and for the mode-specific capabilities; otherwise the
    // prefix must fit its format (12 characters, or 24 hexadecimal digits).
    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    // A member function, so that the table can name the private fields; static, because it holds
    // no values of an object.
    static const SettingsFields<BasicComboSettings>& fields();

    int comboMode = 0;
    int collisionPolicy = 0;
    // Initializers bypass the setters, so a changed default has to be kept within 0 to 9999 by
    // hand.
    int comboCodesTimeout = 50;
    int comboPrefixFormat = 0;
    int comboLengthFilter = 0;
    bool comboStopUhf = false;
    bool comboGothrough = false;
    bool comboDiscardOutsideWindow = false;
    std::string comboPrefix;

    // Used to look up texts, while sectionTag supplies the opening and closing tags for writing.
    // Both have to name the same section, or getText would search elsewhere than toXML writes.
    std::string sectionName = "ComboSettings";
    SettingsTag sectionTag{"ComboSettings"};
};

}  // namespace GLOBAL
