#pragma once

#include <string>

#include "core/Constants.h"
#include "outputs/ReportRunner.h"

namespace FTP_Subsystem {

// Where one file goes and how the server is checked. Each request takes its own copy when
// it is queued, so a new context never changes a file that is already on its way.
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
};

// One file to upload. A request with an empty `content` (or none at all) is never
// uploaded: the empty pointer is the wake-up of a stopping runner.
struct FTPRequest {
    std::string content;
    std::string fileName;
    std::size_t reads = 0;  // tag reads in the file, for the count of what a stop drops
    FTPDestination destination;
};

// Uploads the FTP output's report and keep-alive files, one at a time, on "FTPRunThread"
// (the queue, callbacks, stop and start are ReportRunner's): plain FTP, FTPS with implicit
// or explicit TLS, or SFTP, up to five tries one second apart. A file uploaded calls the
// success callback; a file given up the failure callback (once per file), and it stays at
// the head of the queue for the next round of tries: a server that is down for a while
// loses nothing the queue's bound keeps.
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

    // The destination of the files queued from now on.
    void configure(int mode, int encryption, const std::string& serverAddress, int port,
                   const std::string& folderPath);
    // Queues a file of `reads` tag reads for the current destination; works whether or not
    // the thread runs.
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
    Outcome send(const FTPRequest& job) override;
    bool keepsGivenUp() const override { return true; }
    // One transfer; true when the file arrived. Failures are logged.
    bool upload(const std::string& url, const FTPRequest& job);

    const std::string knownHosts;
};

}  // namespace FTP_Subsystem
