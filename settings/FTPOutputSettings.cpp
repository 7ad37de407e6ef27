#include "settings/FTPOutputSettings.h"

#include "core/Response.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

namespace {

// The part lives inside the data output section's element.
const std::string SECTION_NAME = "DataOutputSettings";

int inRangeOr(int value, int low, int high, int fallback) { return (value >= low && value <= high) ? value : fallback; }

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
    return 0;
}

std::string FTPOutputSettings::toXML() { return settingsFieldsToXML(*this, fields()); }

std::shared_ptr<ResponseError> FTPOutputSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // Without a connected reader no output configuration is accepted; the empty message
    // is what callers have always received here.
    if (!capabilities) {
        return std::make_shared<ResponseError>();
    }
    if (!FtpEnabled) {
        return nullptr;
    }
    return checkSettingsFields(*this, fields());
}

}  // namespace GLOBAL
