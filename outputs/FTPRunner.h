#pragma once

#include <string>

#include "core/Constants.h"
#include "outputs/ReportRunner.h"

namespace FTP_Subsystem {

// Where files go and how the server is checked: the settings in force when a file is tried
// (ReportRunner).
struct FTPDestination {
    int mode = 0;        // 0 the FTP family, 1 SFTP
    int encryption = 0;  // FTP only: 0 none, 1 implicit TLS, 2 explicit TLS
    std::string serverAddress;
    int port = 21;
    std::string folderPath = "/";
    std::string username;
    std::string password;
    bool verifyPeer = true;
    bool verifyHost = true;

    bool operator==(const FTPDestination& other) const {
        return mode == other.mode && encryption == other.encryption && serverAddress == other.serverAddress &&
               port == other.port && folderPath == other.folderPath && username == other.username &&
               password == other.password && verifyPeer == other.verifyPeer && verifyHost == other.verifyHost;
    }
};

// One file to upload. A request with an empty `content` (or none at all) is never
// uploaded: the empty pointer is the wake-up of a stopping runner.
struct FTPRequest {
    std::string content;
    std::string fileName;
    std::size_t reads = 0;  // the tag reads it carries, for the count of what is dropped
    FTPDestination destination;  // set by the runner before each try
};

// Uploads the FTP output's report and keep-alive files, one at a time, on "FTPRunThread"
// (the queue, callbacks, stop and start are ReportRunner's): plain FTP, FTPS with implicit
// or explicit TLS, or SFTP, five tries one second apart at a time. A file uploaded calls the
// success callback. A server that cannot be reached, times out or answers with a transient
// FTP reply (4xx: "try later", a full disk) fails for now: the file stays at the head of
// the queue for the next round of tries, so a server that is down for a while loses nothing
// the queue's bound keeps. A permanent FTP reply (5xx: a login refused, a folder or a name
// the server will not write) or, over SFTP, a login, access or missing folder refusal
// refuses it for good: after five tries it is set aside. Both call the failure callback.
//
// TLS servers are checked against the CA bundle unless the settings switch the checks
// off. Each FTPS file goes over a control connection of its own, and its data connection
// resumes that connection's TLS session, as servers that require session reuse expect. SFTP servers are checked against the known-hosts file: the first key seen for a
// host and port is recorded there, a different key later is refused.
class FTPRunner : public Collecting_Subsystem::ReportRunner<FTPRequest> {
public:
    static constexpr long kTimeoutMs = 10000;

    explicit FTPRunner(std::string caBundle = GLOBAL::CA_BUNDLE_PATH,
                       std::string knownHosts = GLOBAL::SFTP_KNOWN_HOSTS_PATH);
    ~FTPRunner() override;

    // The server and folder of every file from now on (ReportRunner::setDestination sets
    // them with the credentials at once).
    void configure(int mode, int encryption, const std::string& serverAddress, int port,
                   const std::string& folderPath);
    // Queues a file carrying `reads` tag reads; works whether or not the thread runs.
    void addRequest(const std::string& content, const std::string& fileName, std::size_t reads = 0);

    // The folder URL of a destination: scheme, address, ":", port and "/" before each of
    // the folder's segments, escaped (slashes at the folder's ends do not count). FTP
    // folders are the login folder's; an SFTP folder without a leading slash is put under
    // the home folder ("/~"), one with it is the server's absolute path. The scheme follows
    // the mode and encryption ("ftp://", "ftps://", "ftpes://", "sftp://"; none for values
    // that name no protocol).
    static std::string buildUrl(const FTPDestination& to);
    // A file name escaped for a URL.
    static std::string escapeName(const std::string& name);

private:
    Try attempt(const FTPRequest& job) override;
    void logGivenUp() override;
    std::string lastRefusal() const override { return refusal; }
    std::string describe(const FTPRequest& job) const override { return "file " + job.fileName; }
    // One transfer; CURLE_OK when the file arrived. Failures are logged.
    CURLcode upload(const std::string& url, const FTPRequest& job);

    const std::string knownHosts;
    std::string refusal;  // "FTPRunThread" only: what the last refusal was
};

}  // namespace FTP_Subsystem
