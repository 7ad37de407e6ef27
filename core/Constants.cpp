/*
 * Builds the path constants during static initialisation by putting the build's root prefix before
 * absolute reader paths. Definition order matters here, because rootPath() reads ROOT_PREFIX.
 * Static initialisers in other source files cannot count on these strings being built yet.
 */
#include "core/Constants.h"

#ifndef TAVELIN_ROOT_PREFIX
// Applies only when the build defines no prefix; a build that does must give a string literal.
#define TAVELIN_ROOT_PREFIX ""
#endif

namespace GLOBAL {

// Must stay above every constant made with rootPath(), since objects in one source file are
// initialised from top to bottom.
const std::string ROOT_PREFIX = TAVELIN_ROOT_PREFIX;

// Plain joining with no separator added: prefix "/sim" and "/cust" give "/sim/cust", while "/sim/"
// would give "/sim//cust".
std::string rootPath(const std::string& path) { return ROOT_PREFIX + path; }

// In strftime notation, %F is year-month-day and %T is hours:minutes:seconds, as in
// 2031-03-05T14:07:09; no zone offset is written.
const std::string TIME_FORMAT_ISO = "%FT%T";
const std::string TIME_FORMAT_DISPLAY = "%d.%m.%Y %H:%M:%S";

// The paths below spell this directory out again, so changing it here alone does not move them.
const std::string CUST_DIR = rootPath("/cust");
const std::string CONFIG_FILE_PATH = rootPath("/cust/TavelinConfig.xml");
const std::string CONFIG_SHADOW_FILE_PATH = rootPath("/cust/.TavelinConfigShadow.xml");
const std::string READER_SYSTEM_PATH = rootPath("/cust/.TavelinReaderSystem");
const std::string CERTS_DIR = rootPath("/cust/certs");
const std::string TEMP_CLIENT_CERT_PATH = rootPath("/cust/certs/tempClientCert.crt");
const std::string MAIN_CLIENT_CERT_PATH = rootPath("/cust/certs/mainClientCert.crt");
const std::string TEMP_CLIENT_KEY_PATH = rootPath("/cust/certs/tempClientKey.key");
const std::string MAIN_CLIENT_KEY_PATH = rootPath("/cust/certs/mainClientKey.key");
const std::string MAIN_CA_CERT_PATH = rootPath("/cust/certs/mainCaCert.crt");
const std::string POST_URL_PATH = rootPath("/cust/postUrl.txt");
const std::string BROKER_URL_PATH = rootPath("/cust/certs/brokerUrl.txt");
const std::string PROVISIONED_MARKER_PATH = rootPath("/cust/certs/.prov");
const std::string CA_BUNDLE_PATH = rootPath("/cust/ca-bundle.pem");
const std::string SFTP_KNOWN_HOSTS_PATH = rootPath("/cust/sftp_known_hosts");
// Ends in a slash, unlike CUST_DIR, CERTS_DIR and TEMP_DIR, so a file name can be appended
// directly.
const std::string UPGRADE_DIR = rootPath("/cust/upgrade/");
const std::string FW_IMAGE_PATH = rootPath("/cust/upgrade/fwImage.upg");
const std::string CL_IMAGE_PATH = rootPath("/cust/upgrade/clImage.upg");
const std::string FW_IMAGE_X_PATH = rootPath("/cust/upgrade/fwImage.upgx");
const std::string CL_IMAGE_X_PATH = rootPath("/cust/upgrade/clImage.upgx");
const std::string ETSI_CLASSIFIER_PATH = rootPath("/cust/ETSI/MLclassifier.bin");
const std::string FCC_CLASSIFIER_PATH = rootPath("/cust/FCC/MLclassifier.bin");
const std::string WEB_ROOT_PATH = rootPath("/cust/tavelin-ui");
const std::string WEB_INDEX_PATH = rootPath("/cust/tavelin-ui/index.html");
const std::string WEB_LOGO_PATH = rootPath("/cust/tavelin-ui/integrator_logo.png");
const std::string WEB_CERT_PATH = rootPath("/cust/selfsigned.pem");
const std::string API_DOCS_PATH = rootPath("/cust/docs.json");
const std::string UPLOAD_TEMP_PATH = rootPath("/cust/tempUploadFile");
const std::string TZDATA_DIR = rootPath("/cust/tzdata");
const std::string SYSLOG_APP_LOG_PATH = rootPath("/mnt/daz/log/syslog-app.log");
const std::string SYSLOG_APP_LOG_OLD_PATH = rootPath("/mnt/daz/log/syslog-app.log.1");
const std::string TEMP_LOG_PATH = rootPath("/tmp/tavelin.log");
const std::string RSHELL_PATH = rootPath("/usr/bin/rshell");
const std::string HIDKEY_PATH = rootPath("/opt/ys/usb/hidkey");
const std::string SERIAL_DEVICE_PATH = rootPath("/dev/ttyS1");
const std::string SERIAL_USB_DEVICE_PATH = rootPath("/dev/ttyUSB0");
// Has no trailing slash, so code appending a file name must add one.
const std::string TEMP_DIR = rootPath("/tmp");

}  // namespace GLOBAL
