/*
 * Obtains, replaces and removes the device's TLS identity and the stored broker address for the
 * MQTT connection. Provisioning posts the device's data, checks the whole answer and only then
 * writes the files, with the marker last. A renewal moves the current pair to backup files,
 * downloads a new pair and triggers a reconnect; its outcome is acknowledged later, depending on
 * how that connection goes. The two backup files are themselves the record that a renewal is open,
 * while the attempt counter and the refused flag live in memory. A renewal that does not work out
 * ends with the backups moved back into place.
 */
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "cloud/BrokerAddress.h"
#include "cloud/MQTTOutput.h"
#include "cloud/Topics.h"
#include "core/Constants.h"
#include "core/FileUtils.h"
#include "core/HTTPClient.h"
#include "core/Logger.h"
#include "core/ProvisioningRecords.h"
#include "core/TextRules.h"
#include "modes/IContext.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"

namespace CIM_Subsystem {

namespace {

// Texts for the negative renewal acknowledgement. The first covers every failure before a new pair
// is in place, including missing parameters or a backup that could not be made; the second is for
// a new pair that was given up after connection attempts.
const std::string kRenewalFailed = "Downloading new certificate failed";
const std::string kRenewalRefused = "Connecting with new certificate failed";

// The broker's address as it is stored: the provisioning answer's URL without its scheme,
// host and port as given ("host", "host:8883", "[2001:db8::1]:8883"). The URL is read whole
// first, so that an address that can never be connected to is refused here.
bool brokerAddressOf(const std::string& url, std::string& stored, std::string& error) {
    // The parsed address is only a validity check and is dropped afterwards; 8883 is passed along
    // for it but never added to the stored text.
    BrokerAddress address;
    if (!parseBrokerAddress(url, 8883, address, error)) {
        return false;
    }
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        error = "the URL has no scheme (mqtts:// or ssl://)";
        return false;
    }
    stored = url.substr(schemeEnd + 3);
    while (!stored.empty() && (stored.back() == '/' || std::isspace(static_cast<unsigned char>(stored.back())))) {
        stored.pop_back();
    }
    return true;
}

// The folders of the identity files, made owner-only when they are not there: a device
// that was never provisioned may have no "/cust/certs" at all.
bool ensureFolderOf(const std::string& file) {
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    std::error_code error;
    // A bare file name has no parent folder and needs none. A folder that already exists keeps the
    // permissions it has.
    if (folder.empty() || std::filesystem::is_directory(folder, error)) {
        return true;
    }
    if (!std::filesystem::create_directories(folder, error)) {
        GLOBAL::log("MQTT: Can not create " + folder.string() + ": " + error.message(), GLOBAL::ERROR);
        return false;
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    return !error;
}

// A rename replaces the name in one step but does not copy across filesystems, so a backup path
// must be on the same filesystem as the file it protects.
bool moveFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

// A missing file counts as done. A failed removal is only logged, so callers carry on with their
// remaining files.
void removeIfPresent(const std::string& path) {
    if (GLOBAL::fileExists(path) && GLOBAL::removeFile(path) != 0) {
        GLOBAL::log("MQTT: Can not remove " + path, GLOBAL::ERROR);
    }
}

}  // namespace

// Defaults to the main client pair and the CA bundle; a caller with other paths overwrites the
// fields, as MQTTOutput::renewCert does with its endpoints.
RenewalFiles::RenewalFiles()
    : clientCertFile(GLOBAL::MAIN_CLIENT_CERT_PATH),
      clientKeyFile(GLOBAL::MAIN_CLIENT_KEY_PATH),
      caBundleFile(GLOBAL::CA_BUNDLE_PATH) {}

bool renewCertificate(const std::string& token, const std::string& url) {
    return renewCertificate(token, url, RenewalFiles());
}

// Overwrites the certificate and then the key in place, without a backup of its own. False can
// therefore also mean that the certificate is already new while the key is not, so the caller must
// have saved the old pair beforehand and put it back.
bool renewCertificate(const std::string& token, const std::string& url, const RenewalFiles& files) {
    GLOBAL::RenewCertRequest request;
    request.authToken = token;
    request.deviceUuid = deviceUid();
    GLOBAL::RenewCertResponse response;
    HTTPClient client(url);
    client.setCaBundle(files.caBundleFile);
    if (!client.postRenewCert(request, response)) {
        GLOBAL::log("MQTT: Error downloading certificate files", GLOBAL::ERROR);
        return false;
    }
    // Both halves are checked before the first write, so an incomplete answer leaves the existing
    // files untouched.
    if (response.clientCertificate.empty() || response.clientPrivateKey.empty()) {
        GLOBAL::log("MQTT: Renewal answer without certificate or key", GLOBAL::ERROR);
        return false;
    }
    std::mutex lock;
    if (GLOBAL::writeCertificateFile(lock, files.clientCertFile, response.clientCertificate) != 0 ||
        GLOBAL::writeKeyFile(lock, files.clientKeyFile, response.clientPrivateKey) != 0) {
        GLOBAL::log("MQTT: Can not write certificate files", GLOBAL::ERROR);
        return false;
    }
    return true;
}

bool MQTTOutput::provision(const std::string& token) {
    GLOBAL::ProvisioningRequest request;
    request.authToken = token;
    request.deviceUuid = getDeviceUid();
    // Context and settings are each optional: whatever is absent leaves its request fields at
    // their defaults, and provisioning goes on with the token and device UID.
    if (const auto current = getContext()) {
        if (const auto network = current->getNetworkSettings()) {
            request.macAddress = network->getNetworkMacAddress();
            request.currentIPAddress = network->getNetworkIp();
        }
        if (const auto system = current->getSystemSettings()) {
            request.deviceModel = system->getInformationModel();
            request.serialNumber = system->getInformationSerialNumber();
        }
        if (const auto output = current->getDataOutputSettings()) {
            request.readerName = output->getReaderName();
        }
    }

    std::string url;
    if (GLOBAL::readPostUrlFile(endpoints.postUrlFile, url) != 0 || url.empty()) {
        GLOBAL::log("MQTT: Can not read post url file", GLOBAL::ERROR);
        return false;
    }
    HTTPClient client(url);
    client.setCaBundle(endpoints.caBundleFile);
    // The control thread runs it: the stop ends it within a second, in its name lookup too.
    client.setStopRequest([this] { return stopping.load(); });
    GLOBAL::ProvisioningResponse response;
    if (!client.postProvisioning(request, response)) {
        GLOBAL::log("MQTT: Error downloading provisioning files", GLOBAL::ERROR);
        return false;
    }
    // Checked before anything is written, so that a refused answer leaves the files as
    // they were.
    if (response.caCertificate.empty() || response.clientCertificate.empty() || response.clientPrivateKey.empty()) {
        GLOBAL::log("MQTT: Provisioning answer without certificate or key", GLOBAL::ERROR);
        return false;
    }
    std::string host;
    std::string refusal;
    if (!brokerAddressOf(response.brokerUrl, host, refusal)) {
        GLOBAL::log("MQTT: Broker URL refused: " + GLOBAL::peerTextForLog(refusal), GLOBAL::ERROR);
        return false;
    }
    // All folders are prepared before the first file is written, so a folder that can not be made
    // ends the attempt with the old files unchanged.
    for (const std::string* path : {&endpoints.caCertFile, &endpoints.clientCertFile, &endpoints.clientKeyFile,
                                    &endpoints.brokerUrlFile, &endpoints.provisionedMarkerFile}) {
        if (!ensureFolderOf(*path)) {
            GLOBAL::log("MQTT: Can not write provisioning files", GLOBAL::ERROR);
            return false;
        }
    }

    std::mutex lock;
    std::vector<std::string> written;
    // Passes on whether a write succeeded and remembers the path if it did, which gives the
    // cleanup below its list.
    const auto keep = [&written](int result, const std::string& path) {
        if (result == 0) written.push_back(path);
        return result == 0;
    };
    // The && chain stops at the first failure, so the marker is written only after the other four
    // files. If the broker URL write fails, for example, the list holds the CA certificate, client
    // certificate and key; these three are removed and the marker is never attempted.
    const bool complete =
        keep(GLOBAL::writeCertificateFile(lock, endpoints.caCertFile, response.caCertificate), endpoints.caCertFile) &&
        keep(GLOBAL::writeCertificateFile(lock, endpoints.clientCertFile, response.clientCertificate),
             endpoints.clientCertFile) &&
        keep(GLOBAL::writeKeyFile(lock, endpoints.clientKeyFile, response.clientPrivateKey), endpoints.clientKeyFile) &&
        keep(GLOBAL::writeBrokerUrlFile(lock, endpoints.brokerUrlFile, host), endpoints.brokerUrlFile) &&
        keep(GLOBAL::writeLineToFile(lock, endpoints.provisionedMarkerFile, "1"), endpoints.provisionedMarkerFile);
    if (!complete) {
        // A partial set would look provisioned to the next start, and must not leave the
        // private key behind.
        for (const std::string& path : written) removeIfPresent(path);
        GLOBAL::log("MQTT: Can not write provisioning files", GLOBAL::ERROR);
        return false;
    }
    return true;
}

void MQTTOutput::deprovision() {
    // Each file goes on its own: one that is missing must not keep the private key (or its
    // backup from a renewal) on disk.
    for (const std::string* path : {&endpoints.clientCertFile, &endpoints.clientKeyFile, &endpoints.caCertFile,
                                    &endpoints.brokerUrlFile, &endpoints.backupClientCertFile,
                                    &endpoints.backupClientKeyFile, &endpoints.provisionedMarkerFile}) {
        removeIfPresent(*path);
    }
    reportStatus("Not provisioned");
}

// True only with both backups on disk. Because the state is in the files, an open renewal is still
// recognised after a restart.
bool MQTTOutput::renewalUnderWay() const {
    return GLOBAL::fileExists(endpoints.backupClientCertFile) && GLOBAL::fileExists(endpoints.backupClientKeyFile);
}

// Puts the backup pair back in place of the current one. The current pair is deleted only once
// both backups are known to exist; without them nothing is touched. Success uses up the backups,
// which also closes the renewal.
bool MQTTOutput::restorePreviousPair() {
    if (!renewalUnderWay()) {
        return false;
    }
    removeIfPresent(endpoints.clientCertFile);
    removeIfPresent(endpoints.clientKeyFile);
    const bool certificate = moveFile(endpoints.backupClientCertFile, endpoints.clientCertFile);
    const bool key = moveFile(endpoints.backupClientKeyFile, endpoints.clientKeyFile);
    if (!certificate || !key) {
        GLOBAL::log("MQTT: Can not restore the previous certificate", GLOBAL::ERROR);
        return false;
    }
    return true;
}

// Counts one attempt per call while a renewal is open; otherwise the short circuit leaves the
// counter alone. With renewalAttempts at 3, the first three calls return false and the fourth
// restores the old pair and returns true.
bool MQTTOutput::renewedPairGivenUp() {
    if (!renewalUnderWay() || ++renewalAttemptCount <= endpoints.renewalAttempts) {
        return false;
    }
    renewalAttemptCount = 0;
    GLOBAL::log("MQTT: New certificate refused, the previous one is restored", GLOBAL::ERROR);
    restorePreviousPair();
    // The backups are gone after a restore, so this flag is what lets finishCertificateRenewal
    // still report the refusal.
    renewalRefused = true;
    return true;
}

// Runs the renewal up to the reconnect. Every failure on the way, null parameters included, falls
// through to the negative acknowledgement at the end; only a successful download returns early.
void MQTTOutput::renewCert(const std::shared_ptr<INTERFACES::IMQTTCommandParams>& params) {
    renewalAttemptCount = 0;
    renewalRefused = false;
    bool failed = !params;
    if (!failed && certificatesPresent()) {
        // Leftover backups go first: if the moves below failed while an old set was still there,
        // renewalUnderWay would take it for the current renewal.
        removeIfPresent(endpoints.backupClientCertFile);
        removeIfPresent(endpoints.backupClientKeyFile);
        const bool certificate = moveFile(endpoints.clientCertFile, endpoints.backupClientCertFile);
        // The key is moved only if the certificate was, so at most one file has to be moved back.
        const bool key = certificate && moveFile(endpoints.clientKeyFile, endpoints.backupClientKeyFile);
        if (!key) {
            // Without both backups the pair in use could be lost: keep it and give up.
            if (certificate) moveFile(endpoints.backupClientCertFile, endpoints.clientCertFile);
            GLOBAL::log("MQTT: Can not keep the current certificate as a backup", GLOBAL::ERROR);
            failed = true;
        }
    }
    if (!failed) {
        RenewalFiles files;
        files.clientCertFile = endpoints.clientCertFile;
        files.clientKeyFile = endpoints.clientKeyFile;
        files.caBundleFile = endpoints.caBundleFile;
        if (renewCertificate(params->getToken(), params->getRenewCertUrl(), files)) {
            // Reconnects with the new pair; the renewal is acknowledged once that connection
            // is Ready.
            getState()->onDisconnected();
            return;
        }
        // The download may have replaced one file before failing; restoring discards whatever was
        // written and brings the saved pair back.
        restorePreviousPair();
    }
    ackRenewCert(false, kRenewalFailed);
    GLOBAL::log("MQTT: Downloading new certificate failed", GLOBAL::ERROR);
}

// Settles an open renewal. Existing backups mean the new pair is still in use: they are deleted,
// which makes that pair final, and the result is acknowledged. With neither backups nor a pending
// refusal the call does nothing.
void MQTTOutput::finishCertificateRenewal(bool success) {
    if (renewalUnderWay()) {
        removeIfPresent(endpoints.backupClientCertFile);
        removeIfPresent(endpoints.backupClientKeyFile);
        renewalAttemptCount = 0;
        ackRenewCert(success, "");
        GLOBAL::log("MQTT: New certificate downloaded successfully", GLOBAL::INFO);
    } else if (renewalRefused) {
        // Back on the previous pair after the broker refused the new one.
        renewalRefused = false;
        ackRenewCert(false, kRenewalRefused);
    }
}

}  // namespace CIM_Subsystem
