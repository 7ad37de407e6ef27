/*
 * Gives the combo stage's settings a storage-free interface of getter and setter pairs. The
 * getters are not const, unlike those of IDataOutputSettings, so code holding a pointer or
 * reference to const cannot read them. IConfigurationService creates the section and may answer an
 * empty pointer, which callers must test for.
 */
#pragma once

#include <memory>
#include <string>

#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// Configuration of the combo stage: pairing the tag reads of a reading window with codes
// from another input.
class IComboSettings : public ISettings, public ISettingsChecker {
public:
    virtual std::shared_ptr<IComboSettings> clone() = 0;
    virtual int getComboMode() = 0;
    virtual void setComboMode(int value) = 0;
    virtual int getCollisionPolicy() = 0;
    virtual void setCollisionPolicy(int value) = 0;
    virtual int getComboCodesTimeout() = 0;
    virtual void setComboCodesTimeout(int value) = 0;
    virtual int getComboLengthFilter() = 0;
    virtual void setComboLengthFilter(int value) = 0;
    virtual bool getComboStopUhf() = 0;
    virtual void setComboStopUhf(bool value) = 0;
    virtual bool getComboGothrough() = 0;
    virtual void setComboGothrough(bool value) = 0;
    virtual std::string getComboPrefix() = 0;
    virtual void setComboPrefix(const std::string& value) = 0;
    // This format code belongs to the prefix alone, whereas the data output section shares one
    // code between prefix and suffix. Code that copies the prefix text must carry this value
    // along.
    virtual int getComboPrefixFormat() = 0;
    virtual void setComboPrefixFormat(int value) = 0;
    virtual bool getComboDiscardOutsideWindow() = 0;
    virtual void setComboDiscardOutsideWindow(bool value) = 0;
};

}  // namespace INTERFACES
