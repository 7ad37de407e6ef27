#pragma once

#include <memory>
#include <string>

#include "settings/IAdvancedOutputSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// FTP report upload settings: protocol (FTP with optional TLS, or SFTP), server, account,
// file name and when the buffered reads are uploaded. Embedded in "DataOutputSettings":
// it writes no section tags of its own.
//
// Every int setter stores the field's default for a value out of its range, so the
// fields always hold usable values. The password is kept here and in the configuration
// file (readable by its owner only); it must never be logged.
// No locks: shared between threads only through the context that holds it.
class FTPOutputSettings : public INTERFACES::IAdvancedOutputSettings {
public:
    // FtpMode: 0 FTP, 1 SFTP. FtpEncryption (FTP only): 0 none, 1 implicit TLS,
    // 2 explicit TLS. FtpTransfercondition: 0 at the end of a reading, 1 every FtpTimeout
    // seconds, 2 after FtpNtagobservation buffered reads.
    static constexpr int DEFAULT_MODE = 0;
    static constexpr int DEFAULT_ENCRYPTION = 0;
    static constexpr int DEFAULT_SERVERPORT = 21;
    static constexpr int DEFAULT_TRANSFERCONDITION = 0;
    static constexpr int DEFAULT_TIMEOUT = 10;
    static constexpr int DEFAULT_NTAGOBSERVATION = 1000;

    FTPOutputSettings() = default;
    FTPOutputSettings(const FTPOutputSettings& other) = default;
    FTPOutputSettings& operator=(const FTPOutputSettings& other) = default;
    ~FTPOutputSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    // Only the elements, to be placed inside the data output section's element.
    std::string toXML() override;
    // Looks under "DataOutputSettings".
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IAdvancedOutputSettings> clone() override;

    bool getFtpEnabled() const override { return FtpEnabled; }
    void setFtpEnabled(bool value) override { FtpEnabled = value; }
    int getFtpMode() const override { return FtpMode; }
    void setFtpMode(int value) override;
    int getFtpEncryption() const override { return FtpEncryption; }
    void setFtpEncryption(int value) override;
    std::string getFtpServeraddress() const override { return FtpServeraddress; }
    void setFtpServeraddress(const std::string& value) override { FtpServeraddress = value; }
    int getFtpServerport() const override { return FtpServerport; }
    void setFtpServerport(int value) override;
    std::string getFtpFolderpath() const override { return FtpFolderpath; }
    void setFtpFolderpath(const std::string& value) override { FtpFolderpath = value; }
    std::string getFtpUsername() const override { return FtpUsername; }
    void setFtpUsername(const std::string& value) override { FtpUsername = value; }
    std::string getFtpPassword() const override { return FtpPassword; }
    void setFtpPassword(const std::string& value) override { FtpPassword = value; }
    std::string getFtpFilename() const override { return FtpFilename; }
    void setFtpFilename(const std::string& value) override { FtpFilename = value; }
    int getFtpTransfercondition() const override { return FtpTransfercondition; }
    void setFtpTransfercondition(int value) override;
    int getFtpTimeout() const override { return FtpTimeout; }
    void setFtpTimeout(int value) override;
    int getFtpNtagobservation() const override { return FtpNtagobservation; }
    void setFtpNtagobservation(int value) override;
    bool getFtpVerifyPeer() const override { return FtpVerifyPeer; }
    void setFtpVerifyPeer(bool value) override { FtpVerifyPeer = value; }
    bool getFtpVerifyHost() const override { return FtpVerifyHost; }
    void setFtpVerifyHost(bool value) override { FtpVerifyHost = value; }

    // Fails with an empty message when no capabilities are given, whatever the fields hold.
    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    // Tests reach values the setters never let in, to prove the check still catches them.
    friend class FTPOutputSettingsTestPeer;

    static const SettingsFields<FTPOutputSettings>& fields();

    bool FtpEnabled = false;
    int FtpMode = DEFAULT_MODE;
    int FtpEncryption = DEFAULT_ENCRYPTION;
    std::string FtpServeraddress;
    int FtpServerport = DEFAULT_SERVERPORT;
    std::string FtpFolderpath;
    std::string FtpUsername;
    std::string FtpPassword;
    std::string FtpFilename;
    int FtpTransfercondition = DEFAULT_TRANSFERCONDITION;
    int FtpTimeout = DEFAULT_TIMEOUT;
    int FtpNtagobservation = DEFAULT_NTAGOBSERVATION;
    bool FtpVerifyPeer = true;
    bool FtpVerifyHost = true;
};

}  // namespace GLOBAL
