/*
 * Declares the section that holds the reader's system settings together with an optional,
 * separately stored cloud part. Values arrive through the setters or load, are judged by check
 * against the reader's capabilities, and leave through toXML. Most setters store what they are
 * given, so check has to run before the values are used. Copies are made through clone, which
 * gives a section that can be edited and discarded without touching the original.
 */
#pragma once

#include <memory>
#include <string>

#include "settings/ISystemSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// Digest of the factory web login password "tavelin" under the default salt, in the form
// the web login compares (WEB_Subsystem::passwordDigest).
inline constexpr char FACTORY_LOGIN_DIGEST[] = "1be426da1c82938205af9f59c146732a5b207871abf2406da75f27db82f55167";

// NTP mode 0 off (clock set from date and time), 1 the two servers, 2 servers from the
// network. Baud-rate code 0..4 is 9600..115200. Power 0 auto, 1 poe, 2 poe+.
// The date and time are a one-time request to set the clock and are not persisted; the
// reader information fields are written but never read back.
class BasicSystemSettings : public INTERFACES::ISystemSettings {
public:
    BasicSystemSettings();
    // A copy gets its own copy of the cloud part, so changing or rejecting a copy never
    // reaches the section it was made from.
    BasicSystemSettings(const BasicSystemSettings& other);
    // Memberwise assignment would leave two sections pointing at the same cloud object, so copying
    // is limited to construction, where that object is cloned.
    BasicSystemSettings& operator=(const BasicSystemSettings&) = delete;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::ISystemSettings> clone() override;
    int getSystemNtpMode() override { return systemNtpMode; }
    // Any number is stored; check refuses modes outside 0 to 2, and mode 1 without a server, so
    // mode and servers can be set in any order.
    void setSystemNtpMode(int value) override { systemNtpMode = value; }
    std::string getSystemLocalTimezone() override { return systemLocalTimezone; }
    // An empty zone means UTC.
    void setSystemLocalTimezone(const std::string& value) override;
    std::string getSystemDate() override { return systemDate; }
    // The text is kept as given; check does not look at the date or the time.
    void setSystemDate(const std::string& value) override { systemDate = value; }
    std::string getSystemTime() override { return systemTime; }
    void setSystemTime(const std::string& value) override { systemTime = value; }
    std::string getNtpServer1() override { return ntpServer1; }
    // The format is not tested here but in check, which must pass before the text is handed on.
    void setNtpServer1(const std::string& value) override { ntpServer1 = value; }
    std::string getNtpServer2() override { return ntpServer2; }
    void setNtpServer2(const std::string& value) override { ntpServer2 = value; }
    bool getEnabledRawTcpSocket() override { return enabledRawTcpSocket; }
    void setEnabledRawTcpSocket(bool value) override { enabledRawTcpSocket = value; }
    int getTcpPort() override { return tcpPort; }
    // 0 to 65535 only; the check narrows it further.
    void setTcpPort(int value) override;
    bool getEnabledSerialPort() override { return enabledSerialPort; }
    void setEnabledSerialPort(bool value) override { enabledSerialPort = value; }
    int getSerialBaudrate() override { return serialBaudrate; }
    // Takes the code and not the rate: 4 stands for 115200, and passing 115200 itself would be
    // stored and then fail the check.
    void setSerialBaudrate(int value) override { serialBaudrate = value; }
    bool getEnableSyslog() override { return enableSyslog; }
    void setEnableSyslog(bool value) override { enableSyslog = value; }
    int getSyslogLevel() override { return syslogLevel; }
    // 3 (error) to 7 (debug) only.
    void setSyslogLevel(int value) override;
    std::string getSyslogLevelName() override;
    std::string getSyslogAddress() override { return syslogAddress; }
    void setSyslogAddress(const std::string& value) override { syslogAddress = value; }
    std::string getInformationModel() override { return informationModel; }
    void setInformationModel(const std::string& value) override { informationModel = value; }
    std::string getInformationHwVersion() override { return informationHwVersion; }
    void setInformationHwVersion(const std::string& value) override { informationHwVersion = value; }
    std::string getInformationSerialNumber() override { return informationSerialNumber; }
    void setInformationSerialNumber(const std::string& value) override { informationSerialNumber = value; }
    std::string getInformationCountryCode() override { return informationCountryCode; }
    void setInformationCountryCode(const std::string& value) override { informationCountryCode = value; }
    std::string getInformationFwVersion() override { return informationFwVersion; }
    void setInformationFwVersion(const std::string& value) override { informationFwVersion = value; }
    std::string getInformationMacAddress() override { return informationMacAddress; }
    void setInformationMacAddress(const std::string& value) override { informationMacAddress = value; }
    std::string getInformationRegionCode() override { return informationRegionCode; }
    void setInformationRegionCode(const std::string& value) override { informationRegionCode = value; }
    std::string getInformationSwVersion() override { return informationSwVersion; }
    void setInformationSwVersion(const std::string& value) override { informationSwVersion = value; }
    std::string getLoginPassword() override { return loginPassword; }
    // Stores the text unchanged, with no hashing step; the default value is already a digest.
    void setLoginPassword(const std::string& value) override { loginPassword = value; }
    int getPower() override { return power; }
    void setPower(int value) override { power = value; }
    // Returns the section's own object, so changes made through the pointer take effect here;
    // clone the section first to edit freely.
    std::shared_ptr<INTERFACES::INimbaraSettings> getNimbaraSettings() override { return nimbaraSettings; }
    void setNimbaraSettings(std::shared_ptr<INTERFACES::INimbaraSettings> value) override;

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    // Rows carry the tag, the member and its setter. A new persisted setting needs a row here, or
    // it is left out of loading, output and copying.
    static const SettingsFields<BasicSystemSettings>& fields();

    int systemNtpMode = 0;
    std::string systemLocalTimezone = "UTC";
    // Empty unless a caller sets it, and not restored by load, because it has no table row.
    std::string systemDate;
    std::string systemTime;
    std::string ntpServer1;
    std::string ntpServer2;
    bool enabledRawTcpSocket = true;
    // Initialisers bypass the setter, so a default must itself lie within the 1024 to 65535 that
    // check accepts.
    int tcpPort = 14150;
    bool enabledSerialPort = true;
    int serialBaudrate = 4;
    bool enableSyslog = true;
    int syslogLevel = 3;
    std::string syslogAddress;
    // This and the other information texts stay empty until the setters fill them.
    std::string informationModel;
    std::string informationHwVersion;
    std::string informationSerialNumber;
    std::string informationCountryCode;
    std::string informationFwVersion;
    std::string informationMacAddress;
    std::string informationRegionCode;
    std::string informationSwVersion;
    std::string loginPassword = FACTORY_LOGIN_DIGEST;
    int power = 0;
    // Null means there is no cloud part; code that uses it here tests for that first.
    std::shared_ptr<INTERFACES::INimbaraSettings> nimbaraSettings;

    // Used by getText to find the section, while the tag below is used by toXML to write it. The
    // two names must match, or getText would search a section that toXML does not produce.
    std::string sectionName = "SystemSettings";
    SettingsTag sectionTag{"SystemSettings"};
};

}  // namespace GLOBAL
