/*
 * Keeps the system-wide settings of the reader: clock, network port, serial line, syslog, login,
 * power and reader information. One field table drives loading, XML output, copying and the
 * per-field rules, while check adds the rules that need several values, the time zone database or
 * the reader's capabilities. An optional cloud section hangs below this one, and load, toXML,
 * check and copying pass on to it when it is present. Date and time stay outside the table and so
 * need their own handling in the copy constructor.
 */
#include "settings/BasicSystemSettings.h"

#include <chrono>

#include <date/tz.h>

#include "settings/AddressForms.h"
#include "settings/ContextCapabilities.h"

namespace GLOBAL {

namespace {

// The reader's model, versions and codes are short words; a longer or multi-line answer
// from the reader shell is not stored as one of them.
constexpr std::size_t MAX_INFORMATION_TEXT = 128;

// The zone is valid when the date library finds it in the system zone database and can
// convert the current time into it.
bool isKnownTimeZone(const std::string& name) {
    // locate_zone reports an unknown name by throwing, so the exception is the normal path for a
    // bad name and must not escape to check.
    try {
        const date::time_zone* zone = date::locate_zone(name);
        if (zone == nullptr) {
            return false;
        }
        (void)zone->to_local(std::chrono::system_clock::now());
        // The converted time is thrown away; getting this far without an exception is the whole
        // test.
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Codes compared as unsigned numbers, so negative ones fail too.
bool above(int value, unsigned highest) { return static_cast<unsigned>(value) > highest; }

}  // namespace

// The cloud section is null after this, and the methods below skip it until one is set.
BasicSystemSettings::BasicSystemSettings() = default;

// The date and time are not in the field table (they are never persisted), so they are
// copied here.
BasicSystemSettings::BasicSystemSettings(const BasicSystemSettings& other)
    : INTERFACES::ISystemSettings(other),
      systemDate(other.systemDate),
      systemTime(other.systemTime),
      nimbaraSettings(other.nimbaraSettings ? other.nimbaraSettings->clone() : nullptr) {
    // Runs after the members have their default values and overwrites those with a table row. A
    // new member that is neither in the table nor in the initialiser list would keep its default
    // in every copy.
    copySettingsFields(*this, other, fields());
}

const SettingsFields<BasicSystemSettings>& BasicSystemSettings::fields() {
    using F = SettingsField<BasicSystemSettings>;
    using S = BasicSystemSettings;
    // Puts the same three rules on each information row, so that a new reader text needs only this
    // wrapper to be treated like the others.
    const auto information = [](const F& row) {
        return row.writeOnly()
            .maxLength(MAX_INFORMATION_TEXT, "System information length error")
            .noControlCharacters("System information format error");
    };
    // The rows hold member pointers, so this one list, built on the first call, serves all
    // objects.
    static const SettingsFields<S> list = {
        F::unsignedInt("system_ntp_mode", &S::systemNtpMode, &S::setSystemNtpMode),
        F::text("system_local_timezone", &S::systemLocalTimezone, &S::setSystemLocalTimezone),
        F::text("ntp_server_1", &S::ntpServer1, &S::setNtpServer1),
        F::text("ntp_server_2", &S::ntpServer2, &S::setNtpServer2),
        F::flag("enabled_raw_tcp_socket", &S::enabledRawTcpSocket, &S::setEnabledRawTcpSocket),
        F::unsignedInt("tcp_port", &S::tcpPort, &S::setTcpPort),
        F::flag("enabled_serial_port", &S::enabledSerialPort, &S::setEnabledSerialPort),
        F::unsignedInt("serial_baudrate", &S::serialBaudrate, &S::setSerialBaudrate),
        F::flag("enable_syslog", &S::enableSyslog, &S::setEnableSyslog),
        F::unsignedInt("syslog_level", &S::syslogLevel, &S::setSyslogLevel),
        F::text("syslog_address", &S::syslogAddress, &S::setSyslogAddress),
        // The reader information comes from the running reader, never from the file.
        information(F::text("information_model", &S::informationModel, &S::setInformationModel)),
        information(F::text("information_hw_version", &S::informationHwVersion, &S::setInformationHwVersion)),
        information(F::text("information_serial_number", &S::informationSerialNumber, &S::setInformationSerialNumber)),
        information(F::text("information_country_code", &S::informationCountryCode, &S::setInformationCountryCode)),
        information(F::text("information_fw_version", &S::informationFwVersion, &S::setInformationFwVersion)),
        information(F::text("information_mac_address", &S::informationMacAddress, &S::setInformationMacAddress)),
        information(F::text("information_region_code", &S::informationRegionCode, &S::setInformationRegionCode)),
        information(F::text("information_sw_version", &S::informationSwVersion, &S::setInformationSwVersion)),
        F::text("login_password", &S::loginPassword, &S::setLoginPassword),
        F::unsignedInt("power", &S::power, &S::setPower),
    };
    return list;
}

std::shared_ptr<INTERFACES::ISystemSettings> BasicSystemSettings::clone() {
    return std::make_shared<BasicSystemSettings>(*this);
}

std::string BasicSystemSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(sectionName, tag, doc);
}

void BasicSystemSettings::setSystemLocalTimezone(const std::string& value) {
    // The replacement happens on storing, so the getter, the XML and the zone lookup in check see
    // a real zone name and not an empty text.
    systemLocalTimezone = value.empty() ? "UTC" : value;
}

void BasicSystemSettings::setTcpPort(int value) {
    // Wider than the range check accepts: 80 is stored here and reported later, while 70000 is
    // ignored and leaves the old port.
    if (value >= 0 && value <= 65535) {
        tcpPort = value;
    }
}

void BasicSystemSettings::setSyslogLevel(int value) {
    // Levels outside the range are ignored without a signal, which keeps the value within the
    // cases that getSyslogLevelName distinguishes.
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
        // Level 3 ends up here; the default value and the setter's range leave no other level for
        // this branch.
        default:
            return "Error";
    }
}

void BasicSystemSettings::setNimbaraSettings(std::shared_ptr<INTERFACES::INimbaraSettings> value) {
    // The section shares the object with the caller and does not copy it. Null detaches the cloud
    // part, which then drops out of load, toXML and check.
    nimbaraSettings = std::move(value);
}

int BasicSystemSettings::load(const tinyxml2::XMLDocument* doc) {
    loadSettingsFields(*this, fields(), doc);
    // The cloud part reads from the same document, so it has to be attached before load is called
    // or its values are not picked up.
    if (nimbaraSettings) {
        nimbaraSettings->load(doc);
    }
    return 0;
}

std::string BasicSystemSettings::toXML() {
    std::string xml = sectionTag.open + settingsFieldsToXML(*this, fields());
    // Added before the closing tag, so the cloud part is nested inside the system section.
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
    // Mode -1 becomes 4294967295 as unsigned and fails together with 3 and above.
    if (above(systemNtpMode, 2)) {
        return std::make_shared<ResponseError>("NTP mode error (0 to 2)");
    }
    // One server is enough, in either position; the other modes need none.
    if (systemNtpMode == 1 && ntpServer1.empty() && ntpServer2.empty()) {
        return std::make_shared<ResponseError>("At least one NTP server needs to be set");
    }
    if (!isKnownTimeZone(systemLocalTimezone)) {
        return std::make_shared<ResponseError>("No valid time zone");
    }
    // The setter has already kept the value within 0 to 65535, so in practice this turns away the
    // ports from 0 to 1023.
    if (tcpPort < 1024 || tcpPort > 65535) {
        return std::make_shared<ResponseError>("TCP port error (1024 to 65535)");
    }
    if (above(serialBaudrate, 4)) {
        return std::make_shared<ResponseError>(
            "Baudrate error (0 to 4, an index: 9600, 19200, 38400, 57600, 115200 baud)");
    }
    // The port is enabled by default, so on a reader without one it must be switched off before
    // the section passes.
    if (enabledSerialPort && !capabilities->isSerialPortAvailable()) {
        return std::make_shared<ResponseError>("Serial is not available on this reader");
    }
    if (above(power, 2)) {
        return std::make_shared<ResponseError>("Wrong power level (0 to 2: 0 auto, 1 PoE, 2 PoE+)");
    }
    // The server texts reach the reader shell: only addresses and host names pass.
    if (!ntpServer1.empty() && !isServerAddress(ntpServer1)) {
        return std::make_shared<ResponseError>("NTP server 1 format error (an IPv4 address or a host name)");
    }
    // An empty text means no server and is skipped; mode 1 with both empty was turned away
    // earlier.
    if (!ntpServer2.empty() && !isServerAddress(ntpServer2)) {
        return std::make_shared<ResponseError>("NTP server 2 format error (an IPv4 address or a host name)");
    }
    if (!syslogAddress.empty() && !isServerAddress(syslogAddress)) {
        return std::make_shared<ResponseError>("Syslog address format error (an IPv4 address or a host name)");
    }
    // Applies the rules attached to the table rows, such as the length limit of 128 on the
    // information texts.
    if (auto error = checkSettingsFields(*this, fields())) {
        return error;
    }
    // Comes last, so an error in the cloud part is reported only once the system values themselves
    // have passed.
    if (nimbaraSettings) {
        return nimbaraSettings->check(capabilities);
    }
    return nullptr;
}

}  // namespace GLOBAL
