/*
 * Defines the contract between the FTP upload settings and the code that uses them, with no
 * storage or logic of its own. An implementation supplies the values and also whatever the two
 * base interfaces demand. IDataOutputSettings hands the part out and takes it back as a shared
 * pointer. Strings are returned by value, so a result stays valid after a later setter call.
 */
#pragma once

#include <memory>
#include <string>

#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// The advanced output part of the data output section: the FTP report upload. Its
// elements stand inside "DataOutputSettings", and the data output section loads, writes
// and checks it together with its own fields.
class IAdvancedOutputSettings : public ISettings, public ISettingsChecker {
public:
    // The override compiles only because a base destructor is virtual, so deleting through this
    // type also runs the implementation's destructor.
    ~IAdvancedOutputSettings() override = default;

    // Returns the interface type, so a caller can duplicate the part without naming its concrete
    // class.
    virtual std::shared_ptr<IAdvancedOutputSettings> clone() = 0;

    virtual bool getFtpEnabled() const = 0;
    virtual void setFtpEnabled(bool value) = 0;
    virtual int getFtpMode() const = 0;
    virtual void setFtpMode(int value) = 0;
    virtual int getFtpEncryption() const = 0;
    // Takes a plain int and returns nothing, so the signature itself neither limits the code nor
    // reports a refused one.
    virtual void setFtpEncryption(int value) = 0;
    virtual std::string getFtpServeraddress() const = 0;
    virtual void setFtpServeraddress(const std::string& value) = 0;
    virtual int getFtpServerport() const = 0;
    virtual void setFtpServerport(int value) = 0;
    virtual std::string getFtpFolderpath() const = 0;
    virtual void setFtpFolderpath(const std::string& value) = 0;
    virtual std::string getFtpUsername() const = 0;
    virtual void setFtpUsername(const std::string& value) = 0;
    // Yields the password as an ordinary string; code that prints settings field by field must
    // leave it out.
    virtual std::string getFtpPassword() const = 0;
    virtual void setFtpPassword(const std::string& value) = 0;
    virtual std::string getFtpFilename() const = 0;
    virtual void setFtpFilename(const std::string& value) = 0;
    virtual int getFtpTransfercondition() const = 0;
    virtual void setFtpTransfercondition(int value) = 0;
    virtual int getFtpTimeout() const = 0;
    virtual void setFtpTimeout(int value) = 0;
    virtual int getFtpNtagobservation() const = 0;
    virtual void setFtpNtagobservation(int value) = 0;
    virtual bool getFtpVerifyPeer() const = 0;
    virtual void setFtpVerifyPeer(bool value) = 0;
    virtual bool getFtpVerifyHost() const = 0;
    virtual void setFtpVerifyHost(bool value) = 0;
};

}  // namespace INTERFACES
