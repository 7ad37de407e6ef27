#include "settings/FTPOutputSettings.h"

#include <cstdint>

#include "core/Response.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

namespace {

// The part lives inside the data output section's element.
const std::string SECTION_NAME = "DataOutputSettings";

const SettingsTag FTP_ENABLED("ftp_enabled");
const SettingsTag FTP_MODE("ftp_mode");
const SettingsTag FTP_ENCRYPTION("ftp_encryption");
const SettingsTag FTP_SERVERADDRESS("ftp_serveraddress");
const SettingsTag FTP_SERVERPORT("ftp_serverport");
const SettingsTag FTP_FOLDERPATH("ftp_folderpath");
const SettingsTag FTP_USERNAME("ftp_username");
const SettingsTag FTP_PASSWORD("ftp_password");
const SettingsTag FTP_FILENAME("ftp_filename");
const SettingsTag FTP_TRANSFERCONDITION("ftp_transfercondition");
const SettingsTag FTP_TIMEOUT("ftp_timeout");
const SettingsTag FTP_NTAGOBSERVATION("ftp_ntagobservation");
const SettingsTag FTP_VERIFY_PEER("ftp_verify_peer");
const SettingsTag FTP_VERIFY_HOST("ftp_verify_host");

int inRangeOr(int value, int low, int high, int fallback) { return (value >= low && value <= high) ? value : fallback; }

bool isAbove(int value, std::uint32_t limit) { return static_cast<std::uint32_t>(value) > limit; }

std::shared_ptr<ResponseError> failure(const char* message) { return std::make_shared<ResponseError>(message); }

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

int FTPOutputSettings::load(const tinyxml2::XMLDocument* doc) {
    int number = 0;
    readBool(FTP_ENABLED, doc, FtpEnabled);
    if (readInt(FTP_MODE, doc, number)) {
        setFtpMode(number);
    }
    if (readInt(FTP_ENCRYPTION, doc, number)) {
        setFtpEncryption(number);
    }
    readText(FTP_SERVERADDRESS, doc, FtpServeraddress);
    if (readInt(FTP_SERVERPORT, doc, number)) {
        setFtpServerport(number);
    }
    readText(FTP_FOLDERPATH, doc, FtpFolderpath);
    readText(FTP_USERNAME, doc, FtpUsername);
    readText(FTP_PASSWORD, doc, FtpPassword);
    readText(FTP_FILENAME, doc, FtpFilename);
    if (readInt(FTP_TRANSFERCONDITION, doc, number)) {
        setFtpTransfercondition(number);
    }
    if (readInt(FTP_TIMEOUT, doc, number)) {
        setFtpTimeout(number);
    }
    if (readInt(FTP_NTAGOBSERVATION, doc, number)) {
        setFtpNtagobservation(number);
    }
    readBool(FTP_VERIFY_PEER, doc, FtpVerifyPeer);
    readBool(FTP_VERIFY_HOST, doc, FtpVerifyHost);
    return 0;
}

std::string FTPOutputSettings::toXML() {
    std::string xml;
    xml += FTP_ENABLED.wrap(formatBool(FtpEnabled));
    xml += FTP_MODE.wrap(formatUnsigned(FtpMode));
    xml += FTP_ENCRYPTION.wrap(formatUnsigned(FtpEncryption));
    xml += FTP_SERVERADDRESS.wrap(escapeXml(FtpServeraddress));
    xml += FTP_SERVERPORT.wrap(formatUnsigned(FtpServerport));
    xml += FTP_FOLDERPATH.wrap(escapeXml(FtpFolderpath));
    xml += FTP_USERNAME.wrap(escapeXml(FtpUsername));
    xml += FTP_PASSWORD.wrap(escapeXml(FtpPassword));
    xml += FTP_FILENAME.wrap(escapeXml(FtpFilename));
    xml += FTP_TRANSFERCONDITION.wrap(formatUnsigned(FtpTransfercondition));
    xml += FTP_TIMEOUT.wrap(formatUnsigned(FtpTimeout));
    xml += FTP_NTAGOBSERVATION.wrap(formatUnsigned(FtpNtagobservation));
    xml += FTP_VERIFY_PEER.wrap(formatBool(FtpVerifyPeer));
    xml += FTP_VERIFY_HOST.wrap(formatBool(FtpVerifyHost));
    return xml;
}

std::shared_ptr<ResponseError> FTPOutputSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // Without a connected reader no output configuration is accepted; the empty message
    // is what callers have always received here.
    if (!capabilities) {
        return std::make_shared<ResponseError>();
    }
    if (!FtpEnabled) {
        return nullptr;
    }
    if (isAbove(FtpMode, 1)) {
        return failure("FTP mode error");
    }
    if (isAbove(FtpEncryption, 2)) {
        return failure("FTP encryption error");
    }
    if (FtpServeraddress.empty()) {
        return failure("FTP server address error");
    }
    if (FtpServerport == 0 || isAbove(FtpServerport, 65535)) {
        // Peers and the web interface match this text as it is spelled.
        return failure("FTP server port errror");
    }
    if (FtpUsername.empty()) {
        return failure("FTP username error");
    }
    if (FtpPassword.empty()) {
        return failure("FTP password error");
    }
    if (FtpFilename.empty()) {
        return failure("FTP filename error");
    }
    return nullptr;
}

}  // namespace GLOBAL
