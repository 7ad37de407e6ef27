#include "settings/BasicSystemSettings.h"

#include <chrono>

#include <date/tz.h>

#include "settings/AddressForms.h"
#include "settings/ContextCapabilities.h"

namespace GLOBAL {

namespace {

// The zone is valid when the date library finds it in the system zone database and can
// convert the current time into it.
bool isKnownTimeZone(const std::string& name) {
    try {
        const date::time_zone* zone = date::locate_zone(name);
        if (zone == nullptr) {
            return false;
        }
        (void)zone->to_local(std::chrono::system_clock::now());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Codes compared as unsigned numbers, so negative ones fail too.
bool above(int value, unsigned highest) { return static_cast<unsigned>(value) > highest; }

}  // namespace

BasicSystemSettings::BasicSystemSettings() = default;

BasicSystemSettings::BasicSystemSettings(const BasicSystemSettings& other)
    : INTERFACES::ISystemSettings(other),
      systemNtpMode(other.systemNtpMode),
      systemLocalTimezone(other.systemLocalTimezone),
      systemDate(other.systemDate),
      systemTime(other.systemTime),
      ntpServer1(other.ntpServer1),
      ntpServer2(other.ntpServer2),
      enabledRawTcpSocket(other.enabledRawTcpSocket),
      tcpPort(other.tcpPort),
      enabledSerialPort(other.enabledSerialPort),
      serialBaudrate(other.serialBaudrate),
      enableSyslog(other.enableSyslog),
      syslogLevel(other.syslogLevel),
      syslogAddress(other.syslogAddress),
      informationModel(other.informationModel),
      informationHwVersion(other.informationHwVersion),
      informationSerialNumber(other.informationSerialNumber),
      informationCountryCode(other.informationCountryCode),
      informationFwVersion(other.informationFwVersion),
      informationMacAddress(other.informationMacAddress),
      informationRegionCode(other.informationRegionCode),
      informationSwVersion(other.informationSwVersion),
      loginPassword(other.loginPassword),
      power(other.power),
      nimbaraSettings(other.nimbaraSettings ? other.nimbaraSettings->clone() : nullptr) {}

std::shared_ptr<INTERFACES::ISystemSettings> BasicSystemSettings::clone() {
    return std::make_shared<BasicSystemSettings>(*this);
}

std::string BasicSystemSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(sectionName, tag, doc);
}

void BasicSystemSettings::setSystemLocalTimezone(const std::string& value) {
    systemLocalTimezone = value.empty() ? "UTC" : value;
}

void BasicSystemSettings::setTcpPort(int value) {
    if (value >= 0 && value <= 65535) {
        tcpPort = value;
    }
}

void BasicSystemSettings::setSyslogLevel(int value) {
    if (value >= 3 && value <= 7) {
        syslogLevel = value;
    }
}

std::string BasicSystemSettings::getSyslogLevelName() {
    switch (syslogLevel) {
        case 4:
            return "Warning";
        case 5:
            return "Notice";
        case 6:
            return "Info";
        case 7:
            return "Debug";
        default:
            return "Error";
    }
}

void BasicSystemSettings::setNimbaraSettings(std::shared_ptr<INTERFACES::INimbaraSettings> value) {
    nimbaraSettings = std::move(value);
}

int BasicSystemSettings::load(const tinyxml2::XMLDocument* doc) {
    int number = 0;
    std::string text;
    readInt(ntpModeTag, doc, systemNtpMode);
    if (readText(timezoneTag, doc, text)) setSystemLocalTimezone(text);
    readText(ntpServer1Tag, doc, ntpServer1);
    readText(ntpServer2Tag, doc, ntpServer2);
    readBool(rawTcpTag, doc, enabledRawTcpSocket);
    if (readInt(tcpPortTag, doc, number)) setTcpPort(number);
    readBool(serialTag, doc, enabledSerialPort);
    readInt(baudrateTag, doc, serialBaudrate);
    readBool(syslogTag, doc, enableSyslog);
    if (readInt(syslogLevelTag, doc, number)) setSyslogLevel(number);
    readText(syslogAddressTag, doc, syslogAddress);
    readText(loginPasswordTag, doc, loginPassword);
    readInt(powerTag, doc, power);
    // The reader information comes from the running reader, never from the file.
    if (nimbaraSettings) {
        nimbaraSettings->load(doc);
    }
    return 0;
}

std::string BasicSystemSettings::toXML() {
    // Every text is escaped, also the ones that normally hold no markup characters, so
    // no value can break the file.
    std::string xml = sectionTag.open;
    xml += ntpModeTag.wrap(formatUnsigned(systemNtpMode));
    xml += timezoneTag.wrap(escapeXml(systemLocalTimezone));
    xml += ntpServer1Tag.wrap(escapeXml(ntpServer1));
    xml += ntpServer2Tag.wrap(escapeXml(ntpServer2));
    xml += rawTcpTag.wrap(formatBool(enabledRawTcpSocket));
    xml += tcpPortTag.wrap(formatUnsigned(tcpPort));
    xml += serialTag.wrap(formatBool(enabledSerialPort));
    xml += baudrateTag.wrap(formatUnsigned(serialBaudrate));
    xml += syslogTag.wrap(formatBool(enableSyslog));
    xml += syslogLevelTag.wrap(formatUnsigned(syslogLevel));
    xml += syslogAddressTag.wrap(escapeXml(syslogAddress));
    xml += modelTag.wrap(escapeXml(informationModel));
    xml += hwVersionTag.wrap(escapeXml(informationHwVersion));
    xml += serialNumberTag.wrap(escapeXml(informationSerialNumber));
    xml += countryCodeTag.wrap(escapeXml(informationCountryCode));
    xml += fwVersionTag.wrap(escapeXml(informationFwVersion));
    xml += macAddressTag.wrap(escapeXml(informationMacAddress));
    xml += regionCodeTag.wrap(escapeXml(informationRegionCode));
    xml += swVersionTag.wrap(escapeXml(informationSwVersion));
    xml += loginPasswordTag.wrap(escapeXml(loginPassword));
    xml += powerTag.wrap(formatUnsigned(power));
    if (nimbaraSettings) {
        xml += nimbaraSettings->toXML();
    }
    xml += sectionTag.close;
    return xml;
}

std::shared_ptr<ResponseError> BasicSystemSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (!capabilities) {
        return std::make_shared<ResponseError>();
    }
    if (above(systemNtpMode, 2)) {
        return std::make_shared<ResponseError>("NTP mode error");
    }
    if (systemNtpMode == 1 && ntpServer1.empty() && ntpServer2.empty()) {
        return std::make_shared<ResponseError>("At least one NTP server needs to be set");
    }
    if (!isKnownTimeZone(systemLocalTimezone)) {
        return std::make_shared<ResponseError>("No valid time zone");
    }
    if (tcpPort < 1024 || tcpPort > 65535) {
        return std::make_shared<ResponseError>("TCP port error");
    }
    if (above(serialBaudrate, 4)) {
        return std::make_shared<ResponseError>("Baudrate error");
    }
    if (enabledSerialPort && !capabilities->isSerialPortAvailable()) {
        return std::make_shared<ResponseError>("Serial is not available on this reader");
    }
    if (above(power, 2)) {
        return std::make_shared<ResponseError>("Wrong power level");
    }
    // The server texts reach the reader shell: only addresses and host names pass.
    if (!ntpServer1.empty() && !isServerAddress(ntpServer1)) {
        return std::make_shared<ResponseError>("NTP server 1 format error");
    }
    if (!ntpServer2.empty() && !isServerAddress(ntpServer2)) {
        return std::make_shared<ResponseError>("NTP server 2 format error");
    }
    if (!syslogAddress.empty() && !isServerAddress(syslogAddress)) {
        return std::make_shared<ResponseError>("Syslog address format error");
    }
    if (nimbaraSettings) {
        return nimbaraSettings->check(capabilities);
    }
    return nullptr;
}

}  // namespace GLOBAL
