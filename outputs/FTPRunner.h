#pragma once

#include <functional>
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
    // The start of the name, before its stamp: a report's, whose name must be free on the
    // server (empty for ".keepalive", which replaces its predecessor).
    std::string namePrefix;
    std::size_t reads = 0;  // the tag reads it carries, for the count of what is dropped
    bool keepalive = false;  // ".keepalive": takes no place in the queue
    bool sentWhole = false;  // the runner's thread: a try uploaded it whole, unconfirmed
    FTPDestination destination;  // set by the runner before each try
    // The runner's thread only: `fileName` was found free at `nameFreeAt`.
    bool nameFree = false;
    FTPDestination nameFreeAt;
};

// Uploads the FTP output's report and keep-alive files, one at a time, on "FTPRunThread"
// (the queue, callbacks, stop and start are ReportRunner's): plain FTP, FTPS with implicit
// or explicit TLS, or SFTP, five tries one second apart at a time. A file uploaded calls the
// success callback. What a failed try means is read from the server's reply to the command
// that failed (ReportRunner says what each means): a server that cannot be reached, times
// out or answers with a transient FTP reply (4xx: "try later", a full disk) fails for now; a
// login refused (530, or over SFTP libcurl's "login denied") is a refusal every file meets;
// any other permanent reply (5xx: a folder or a name the server will not write) or, over
// SFTP, an access or missing folder refusal refuses this file for good, perhaps alone.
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
    // Queues a file carrying `reads` tag reads; works whether or not the thread runs. A file
    // with a `namePrefix` never replaces one the server holds: its name is looked up before
    // its first upload to a destination, and a name taken is replaced by the name source's.
    void addRequest(const std::string& content, const std::string& fileName, std::size_t reads = 0,
                    const std::string& namePrefix = std::string());
    // Queues ".keepalive" holding `stamp`, in the place of one still waiting.
    void addKeepalive(const std::string& stamp);
    // Where a fresh name comes from, given the name's start; before start. It runs on the
    // runner's thread.
    void setNameSource(std::function<std::string(const std::string& prefix)> source) {
        nameSource = std::move(source);
    }

    // The folder URL of a destination: scheme, address, ":", port and "/" before each of
    // the folder's segments, escaped (slashes at the folder's ends do not count). FTP
    // folders are the login folder's; an SFTP folder without a leading slash is put under
    // the home folder ("/~"), one with it is the server's absolute path. The scheme follows
    // the mode and encryption ("ftp://", "ftps://", "ftpes://", "sftp://"; none for values
    // that name no protocol).
    static std::string buildUrl(const FTPDestination& to);
    // A file name escaped for a URL.
    static std::string escapeName(const std::string& name);

    // Names looked up for one file before it is refused ("no free file name").
    static constexpr int kMaxNames = 20;

private:
    enum class Step { Upload, LookUp, UploadAfterLookUp };
    void queueFile(const std::string& content, const std::string& fileName, std::size_t reads,
                   const std::string& namePrefix, bool keepalive);
    Try attempt(FTPRequest& job) override;
    // Looks the file's name up until it is free on the server, taking fresh names; Sent when
    // it is, else what the failed look-up means.
    Try findFreeName(const std::string& folder, FTPRequest& job);
    // What a failed transfer means, from libcurl's result and the server's last reply.
    Try judge(CURLcode rc, int mode);
    void logGivenUp() override;
    std::string lastRefusal() const override { return refusal; }
    std::string describe(const FTPRequest& job) const override { return "file " + job.fileName; }
    // One transfer, the upload or the look-up of its name; CURLE_OK when the file arrived or
    // the name is taken. Failures are logged.
    CURLcode transfer(const std::string& url, const FTPRequest& job, Step step);

    const std::string knownHosts;
    std::function<std::string(const std::string&)> nameSource;
    std::string refusal;  // "FTPRunThread" only: what the last refusal was
    long lastReply = 0;   // "FTPRunThread" only: the server's reply to the last command of a try
};

}  // namespace FTP_Subsystem
