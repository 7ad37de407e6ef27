/*
 * Joins the persistence and validation sides of a settings section with accessors for the
 * device-level values, and carries the cloud part as a nested section of its own. Everything is
 * pure virtual, so storage, defaults and rules belong to the implementing class. The cloud part is
 * attached from outside through its setter, which lets a configuration service add it after the
 * section has been created.
 */
#pragma once

#include <memory>
#include <string>

#include "settings/INimbaraSettings.h"
#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// Device-level configuration: time keeping, raw TCP and serial outputs, syslog, the
// reader's identity, the login digest, the power source and the optional cloud part.
class ISystemSettings : public ISettings, public ISettingsChecker {
public:
    virtual std::shared_ptr<ISystemSettings> clone() = 0;
    // The getters of this interface are not const, so reading even one value needs a non-const
    // section; a const reference or a pointer to const will not do.
    virtual int getSystemNtpMode() = 0;
    virtual void setSystemNtpMode(int value) = 0;
    virtual std::string getSystemLocalTimezone() = 0;
    virtual void setSystemLocalTimezone(const std::string& value) = 0;
    // Date and time are exchanged as separate texts; the interface fixes no format for either.
    virtual std::string getSystemDate() = 0;
    virtual void setSystemDate(const std::string& value) = 0;
    virtual std::string getSystemTime() = 0;
    virtual void setSystemTime(const std::string& value) = 0;
    virtual std::string getNtpServer1() = 0;
    virtual void setNtpServer1(const std::string& value) = 0;
    virtual std::string getNtpServer2() = 0;
    virtual void setNtpServer2(const std::string& value) = 0;
    virtual bool getEnabledRawTcpSocket() = 0;
    virtual void setEnabledRawTcpSocket(bool value) = 0;
    virtual int getTcpPort() = 0;
    virtual void setTcpPort(int value) = 0;
    virtual bool getEnabledSerialPort() = 0;
    virtual void setEnabledSerialPort(bool value) = 0;
    virtual int getSerialBaudrate() = 0;
    virtual void setSerialBaudrate(int value) = 0;
    virtual bool getEnableSyslog() = 0;
    virtual void setEnableSyslog(bool value) = 0;
    virtual int getSyslogLevel() = 0;
    virtual void setSyslogLevel(int value) = 0;
    // Has no setter beside it, unlike the numeric level, which is the value to change.
    virtual std::string getSyslogLevelName() = 0;
    virtual std::string getSyslogAddress() = 0;
    virtual void setSyslogAddress(const std::string& value) = 0;
    virtual std::string getInformationModel() = 0;
    virtual void setInformationModel(const std::string& value) = 0;
    virtual std::string getInformationHwVersion() = 0;
    virtual void setInformationHwVersion(const std::string& value) = 0;
    virtual std::string getInformationSerialNumber() = 0;
    virtual void setInformationSerialNumber(const std::string& value) = 0;
    virtual std::string getInformationCountryCode() = 0;
    virtual void setInformationCountryCode(const std::string& value) = 0;
    virtual std::string getInformationFwVersion() = 0;
    virtual void setInformationFwVersion(const std::string& value) = 0;
    virtual std::string getInformationMacAddress() = 0;
    virtual void setInformationMacAddress(const std::string& value) = 0;
    virtual std::string getInformationRegionCode() = 0;
    virtual void setInformationRegionCode(const std::string& value) = 0;
    virtual std::string getInformationSwVersion() = 0;
    virtual void setInformationSwVersion(const std::string& value) = 0;
    // Carries the login digest, not the password in clear, so a caller must not compare it with
    // typed text directly.
    virtual std::string getLoginPassword() = 0;
    virtual void setLoginPassword(const std::string& value) = 0;
    virtual int getPower() = 0;
    virtual void setPower(int value) = 0;
    // The cloud part is optional, so test the pointer before use. It is shared: changes made
    // through it reach every other holder of the same object.
    virtual std::shared_ptr<INimbaraSettings> getNimbaraSettings() = 0;
    virtual void setNimbaraSettings(std::shared_ptr<INimbaraSettings> value) = 0;
};

}  // namespace INTERFACES
