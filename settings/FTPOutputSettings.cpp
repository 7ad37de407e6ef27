#include "settings/FTPOutputSettings.h"

#include "core/Logger.h"
#include "core/Response.h"
#include "core/TextRules.h"
#include "settings/AddressForms.h"
#include "settings/LoadLog.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

namespace {

// The part lives inside the data output section's element.
const std::string SECTION_NAME = "DataOutputSettings";

int inRangeOr(int value, int low, int high, int fallback) { return (value >= low && value <= high) ? value : fallback; }

// The server address takes a host; the login has fields of its own, and a password there
// would be shown and sent as an address is, to anyone who reads the configuration.
const char* const USER_INFO_ERROR =
    "FTP server address error: a host name or address only; the user name and password go in "
    "data_output.ftp.username and data_output.ftp.password";

}  // namespace

std::shared_ptr<INTERFACES::IAdvancedOutputSettings> FTPOutputSettings::clone() {
    return std::make_shared<FTPOutputSettings>(*this);
}

std::string FTPOutputSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(SECTION_NAME, tag, doc);
}

void FTPOutputSettings::setFtpMode(int value) { FtpMode = inRangeOr(value, 0, 1, DEFAULT_MODE); }

void FTPOutputSettings::setFtpEncryption(int value) { FtpEncryption = inRangeOr(value, 0, 2, DEFAULT_ENCRYPTION); }

void FTPOutputSettings::setFtpServerport(int value) { FtpServerport = inRangeOr(value, 1, 65535, DEFAULT_SERVERPORT); }

void FTPOutputSettings::setFtpTransfercondition(int value) {
    FtpTransfercondition = inRangeOr(value, 0, 2, DEFAULT_TRANSFERCONDITION);
}

void FTPOutputSettings::setFtpTimeout(int value) { FtpTimeout = inRangeOr(value, 10, 3600, DEFAULT_TIMEOUT); }

void FTPOutputSettings::setFtpNtagobservation(int value) {
    FtpNtagobservation = inRangeOr(value, 1, 5000, DEFAULT_NTAGOBSERVATION);
}

const SettingsFields<FTPOutputSettings>& FTPOutputSettings::fields() {
    using F = SettingsField<FTPOutputSettings>;
    using S = FTPOutputSettings;
    static const SettingsFields<S> list = {
        F::flag("ftp_enabled", &S::FtpEnabled, &S::setFtpEnabled),
        F::unsignedInt("ftp_mode", &S::FtpMode, &S::setFtpMode).range(0, 1, "FTP mode error"),
        F::unsignedInt("ftp_encryption", &S::FtpEncryption, &S::setFtpEncryption).range(0, 2, "FTP encryption error"),
        // A host name is at most 253 characters; the address goes into the transfer URL.
        F::text("ftp_serveraddress", &S::FtpServeraddress, &S::setFtpServeraddress)
            .range(1, 253, "FTP server address error")
            .noControlCharacters("FTP server address error"),
        // Peers and the web interface match this message as it is spelled.
        F::unsignedInt("ftp_serverport", &S::FtpServerport, &S::setFtpServerport)
            .range(1, 65535, "FTP server port errror"),
        F::text("ftp_folderpath", &S::FtpFolderpath, &S::setFtpFolderpath),
        F::text("ftp_username", &S::FtpUsername, &S::setFtpUsername).required("FTP username error"),
        F::text("ftp_password", &S::FtpPassword, &S::setFtpPassword).required("FTP password error"),
        F::text("ftp_filename", &S::FtpFilename, &S::setFtpFilename).required("FTP filename error"),
        F::unsignedInt("ftp_transfercondition", &S::FtpTransfercondition, &S::setFtpTransfercondition),
        F::unsignedInt("ftp_timeout", &S::FtpTimeout, &S::setFtpTimeout),
        F::unsignedInt("ftp_ntagobservation", &S::FtpNtagobservation, &S::setFtpNtagobservation),
        F::flag("ftp_verify_peer", &S::FtpVerifyPeer, &S::setFtpVerifyPeer),
        F::flag("ftp_verify_host", &S::FtpVerifyHost, &S::setFtpVerifyHost),
    };
    return list;
}

int FTPOutputSettings::load(const tinyxml2::XMLDocument* doc) {
    loadSettingsFields(*this, fields(), doc);
    // A file stored before the address was checked for a login still loads: the uploads log
    // in with ftp_username and ftp_password, so only the address is kept.
    if (hasUserInfo(FtpServeraddress)) {
        FtpServeraddress = withoutUserInfo(FtpServeraddress);
        LoadLog::line("Settings: value of ftp_serveraddress held a user name or password, which is dropped; "
                      "the address " + peerTextForLog(FtpServeraddress) +
                          " is kept (the login is ftp_username and ftp_password)",
                      WARNING);
    }
    return 0;
}

std::string FTPOutputSettings::toXML() { return settingsFieldsToXML(*this, fields()); }

std::shared_ptr<ResponseError> FTPOutputSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // Without a connected reader no output configuration is accepted; the empty message
    // is what callers have always received here.
    if (!capabilities) {
        return std::make_shared<ResponseError>();
    }
    // Whether the output is on or not: the address is shown and stored all the same.
    if (hasUserInfo(FtpServeraddress)) {
        return std::make_shared<ResponseError>(USER_INFO_ERROR);
    }
    if (!FtpEnabled) {
        return nullptr;
    }
    return checkSettingsFields(*this, fields());
}

}  // namespace GLOBAL
