#include "outputs/FTPRunner.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/Logger.h"

namespace FTP_Subsystem {

namespace {

// Streams the content of one file out of its request without copying it.
struct Cursor {
    const char* data;
    std::size_t left;
};

size_t readContent(char* buffer, size_t size, size_t count, void* userData) {
    auto* cursor = static_cast<Cursor*>(userData);
    const std::size_t wanted = size * count;
    if (wanted == 0 || cursor->left == 0) {
        return 0;
    }
    const std::size_t n = std::min(wanted, cursor->left);
    std::memcpy(buffer, cursor->data, n);
    cursor->data += n;
    cursor->left -= n;
    return n;
}

// The SFTP host-key check: the first key a server shows is recorded, a different one later
// is refused, so the password never goes to a server that took over the address.
int checkHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void* host) {
    const std::string& name = *static_cast<const std::string*>(host);
    switch (match) {
        case CURLKHMATCH_OK:
            return CURLKHSTAT_FINE;
        case CURLKHMATCH_MISSING:
            GLOBAL::log("FTP: recording the SFTP host key of " + name, GLOBAL::NOTICE);
            return CURLKHSTAT_FINE_ADD_TO_FILE;
        default:
            GLOBAL::log("FTP: the SFTP host key of " + name + " does not match the known one, connection refused",
                        GLOBAL::ERROR);
            return CURLKHSTAT_REJECT;
    }
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::string scheme(int mode, int encryption) {
    if (mode == 1) return "sftp://";
    if (mode != 0) return "";
    switch (encryption) {
        case 0: return "ftp://";
        case 1: return "ftps://";
        case 2: return "ftpes://";
        default: return "";
    }
}

}  // namespace

FTPRunner::FTPRunner(std::string caBundle, std::string knownHosts)
    : ReportRunner(std::move(caBundle), "FTPRunThread", "FTP",
                   "FTP: stopped while uploading, the file waits for the next start", "file"),
      knownHosts(std::move(knownHosts)) {}

FTPRunner::~FTPRunner() {
    const Unsent unsent = shutDown();
    if (unsent.reports > 0) {
        GLOBAL::log("FTP: " + std::to_string(unsent.reads) + " read(s) in " + std::to_string(unsent.reports) +
                        " file(s) not uploaded, dropped at shutdown",
                    GLOBAL::ERROR);
    }
}

void FTPRunner::configure(int mode, int encryption, const std::string& serverAddress, int port,
                          const std::string& folderPath) {
    FTPDestination to = currentDestination();
    to.mode = mode;
    to.encryption = encryption;
    to.serverAddress = serverAddress;
    to.port = port;
    to.folderPath = folderPath;
    setDestination(to);
}

void FTPRunner::addRequest(const std::string& content, const std::string& fileName, std::size_t reads) {
    if (content.empty()) {
        return;  // an empty report: there is nothing to upload
    }
    auto job = std::make_shared<FTPRequest>();
    job->content = content;
    job->fileName = fileName;
    job->reads = reads;
    enqueue(std::move(job));
}

std::string FTPRunner::escapeName(const std::string& name) {
    char* escaped = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

std::string FTPRunner::buildUrl(const FTPDestination& to) {
    // The folder as the user writes it: slashes at its ends do not change which folder it
    // is. Over FTP the URL's path is taken from the folder the server logs the user into
    // (libcurl changes into each segment in turn), so a leading slash changes nothing
    // there; over SFTP a folder that starts with a slash is the server's absolute path and
    // one without is relative to the user's home folder ("~"). Without the separating
    // slash after the port, "in" would make an address libcurl refuses.
    const std::size_t first = to.folderPath.find_first_not_of('/');
    const std::size_t last = to.folderPath.find_last_not_of('/');
    const std::string trimmed = first == std::string::npos ? "" : to.folderPath.substr(first, last - first + 1);
    // Each folder segment is escaped on its own, so the slashes keep separating folders
    // while a space, '#' or '?' in a name stays part of that name.
    std::string folder;
    std::size_t start = 0;
    while (!trimmed.empty()) {
        const std::size_t slash = trimmed.find('/', start);
        const std::size_t end = slash == std::string::npos ? trimmed.size() : slash;
        folder += "/" + escapeName(trimmed.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const bool sftpHome = to.mode == 1 && (to.folderPath.empty() || to.folderPath.front() != '/');
    return scheme(to.mode, to.encryption) + to.serverAddress + ":" + std::to_string(to.port) +
           (sftpHome ? "/~" : "") + folder;
}

FTPRunner::Try FTPRunner::attempt(const FTPRequest& job) {
    const std::string url = buildUrl(job.destination) + "/" + escapeName(job.fileName);
    const CURLcode rc = upload(url, job);
    if (rc == CURLE_OK) {
        return Try::Sent;
    }
    if (job.destination.mode == 1) {
        // SFTP has no reply codes: the refusals no later try mends without a change.
        switch (rc) {
            case CURLE_LOGIN_DENIED:
            case CURLE_REMOTE_ACCESS_DENIED:
            case CURLE_REMOTE_FILE_NOT_FOUND:
                refusal = curl_easy_strerror(rc);
                return Try::Refused;
            default:
                return Try::Failed;
        }
    }
    // The server's last reply says how lasting its refusal is: 5xx for good (a login
    // refused, a folder or a name it will not write), 4xx for now (a full disk, "try later").
    long reply = 0;
    if (handle) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply);
    if (rc != CURLE_ABORTED_BY_CALLBACK && reply >= 500 && reply <= 599) {
        refusal = "FTP " + std::to_string(reply);
        return Try::Refused;
    }
    return Try::Failed;
}

void FTPRunner::logGivenUp() {
    GLOBAL::log("FTP: Tried to send 5 times unsuccessfully, the file stays queued for the next try", GLOBAL::ERROR);
}

CURLcode FTPRunner::upload(const std::string& url, const FTPRequest& job) {
    const FTPDestination& to = job.destination;
    if (url.empty() || job.content.empty() || !handle) {
        return CURLE_FAILED_INIT;
    }
    // Options are set anew for every upload; the reset keeps the open connections and TLS
    // sessions but forgets the previous file's scheme, checks and credentials.
    curl_easy_reset(handle);
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    Cursor cursor{job.content.data(), job.content.size()};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTimeoutMs);
    // A report goes to a file server: no other protocol, whatever the address says.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp,ftps,sftp");
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &readContent);
    curl_easy_setopt(handle, CURLOPT_READDATA, &cursor);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(job.content.size()));
    // Separate fields, so that a ':' in the user name cannot move text into the password.
    curl_easy_setopt(handle, CURLOPT_USERNAME, to.username.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, to.password.c_str());

    const bool tls = startsWith(url, "ftps") || startsWith(url, "ftpes");
    if (startsWith(url, "ftpes")) {
        // The library knows explicit TLS as plain FTP that must upgrade before the login.
        const std::string plain = "ftp" + url.substr(5);
        curl_easy_setopt(handle, CURLOPT_URL, plain.c_str());
        curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    } else {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    }
    if (tls) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str());
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, to.verifyPeer ? 1L : 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, to.verifyHost ? 2L : 0L);
        // Servers that require it (vsftpd by default) refuse a data connection that does not
        // resume the control connection's TLS session. The library resumes it from its
        // session cache. Under TLS 1.3 a session ticket serves one data connection only, so a
        // control connection kept for the next file would offer a spent ticket and the upload
        // would be refused (522): every file gets a control connection of its own, whose
        // fresh tickets its one data connection resumes.
        curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 1L);
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    }
    const std::string host = "[" + to.serverAddress + "]:" + std::to_string(to.port);
    if (startsWith(url, "sftp")) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(knownHosts).parent_path(), ignored);
        curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        curl_easy_setopt(handle, CURLOPT_SSH_KNOWNHOSTS, knownHosts.c_str());
        curl_easy_setopt(handle, CURLOPT_SSH_KEYFUNCTION, &checkHostKey);
        curl_easy_setopt(handle, CURLOPT_SSH_KEYDATA, &host);
    }

    // A stop ends it at once (ReportRunner::perform).
    const CURLcode rc = perform();
    if (rc != CURLE_OK && rc != CURLE_ABORTED_BY_CALLBACK) {
        const std::string message = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        // Where it went, never with the credentials (they are not part of the address).
        GLOBAL::log("FTP error: " + message + " (folder \"" + to.folderPath + "\" on " + to.serverAddress + ":" +
                        std::to_string(to.port) + ")",
                    GLOBAL::ERROR);
    }
    // The buffer and the cursor live on this stack frame: never leave them on the handle.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSH_KEYDATA, nullptr);
    return rc;
}

}  // namespace FTP_Subsystem
