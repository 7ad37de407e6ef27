#pragma once

#include <string>

// Every file and device path of the reader, built once from the root prefix that the
// build sets (empty in the shipped build, so the program uses exactly these paths).
namespace GLOBAL {

extern const std::string ROOT_PREFIX;

extern const std::string TIME_FORMAT_ISO;      // "%FT%T"
extern const std::string TIME_FORMAT_DISPLAY;  // "%d.%m.%Y %H:%M:%S"

extern const std::string CUST_DIR;  // "/cust"
extern const std::string CONFIG_FILE_PATH;
extern const std::string CONFIG_SHADOW_FILE_PATH;
// The parts of the reader's own system still to be set again, kept across a stop.
extern const std::string READER_SYSTEM_PATH;
extern const std::string CERTS_DIR;
extern const std::string TEMP_CLIENT_CERT_PATH;
extern const std::string MAIN_CLIENT_CERT_PATH;
extern const std::string TEMP_CLIENT_KEY_PATH;
extern const std::string MAIN_CLIENT_KEY_PATH;
extern const std::string MAIN_CA_CERT_PATH;
extern const std::string POST_URL_PATH;
extern const std::string BROKER_URL_PATH;
extern const std::string PROVISIONED_MARKER_PATH;
extern const std::string CA_BUNDLE_PATH;
extern const std::string SFTP_KNOWN_HOSTS_PATH;  // SFTP host keys seen by the FTP output
extern const std::string UPGRADE_DIR;
extern const std::string FW_IMAGE_PATH;
extern const std::string CL_IMAGE_PATH;
extern const std::string FW_IMAGE_X_PATH;
extern const std::string CL_IMAGE_X_PATH;
extern const std::string ETSI_CLASSIFIER_PATH;
extern const std::string FCC_CLASSIFIER_PATH;
extern const std::string WEB_ROOT_PATH;
extern const std::string WEB_INDEX_PATH;
extern const std::string WEB_LOGO_PATH;
extern const std::string WEB_CERT_PATH;
extern const std::string API_DOCS_PATH;
extern const std::string UPLOAD_TEMP_PATH;
extern const std::string TZDATA_DIR;
extern const std::string SYSLOG_APP_LOG_PATH;
extern const std::string SYSLOG_APP_LOG_OLD_PATH;
extern const std::string TEMP_LOG_PATH;
extern const std::string RSHELL_PATH;
extern const std::string HIDKEY_PATH;
extern const std::string SERIAL_DEVICE_PATH;
extern const std::string SERIAL_USB_DEVICE_PATH;
extern const std::string TEMP_DIR;

// Prefixes an absolute reader path with the build's root prefix.
std::string rootPath(const std::string& path);

}  // namespace GLOBAL
