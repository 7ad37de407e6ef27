#include "outputs/FTPRunner.h"

#include <algorithm>
#include <cctype>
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

size_t discardData(char*, size_t size, size_t count, void*) { return size * count; }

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

// The server's replies, as libcurl hands them to the header callback: the code of the last
// one that answered a command of the transfer. A reply's last line is its code and a blank;
// "221" answers the QUIT with which libcurl closes a connection it keeps for no other file
// (every FTPS file's), and would hide the reply that refused the file.
size_t noteReply(char* buffer, size_t size, size_t count, void* userData) {
    const std::size_t length = size * count;
    if (length >= 4 && std::isdigit(static_cast<unsigned char>(buffer[0])) &&
        std::isdigit(static_cast<unsigned char>(buffer[1])) && std::isdigit(static_cast<unsigned char>(buffer[2])) &&
        buffer[3] == ' ') {
        const long code = (buffer[0] - '0') * 100 + (buffer[1] - '0') * 10 + (buffer[2] - '0');
        if (code != 221) *static_cast<long*>(userData) = code;
    }
    return length;
}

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
    shutDown("uploaded whole but not confirmed", "not uploaded");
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

void FTPRunner::addRequest(const std::string& content, const std::string& fileName, std::size_t reads,
                           const std::string& namePrefix) {
    queueFile(content, fileName, reads, namePrefix, false);
}

void FTPRunner::addKeepalive(const std::string& stamp) { queueFile(stamp, ".keepalive", 0, std::string(), true); }

void FTPRunner::queueFile(const std::string& content, const std::string& fileName, std::size_t reads,
                          const std::string& namePrefix, bool keepalive) {
    if (content.empty()) {
        return;  // an empty report: there is nothing to upload
    }
    auto job = std::make_shared<FTPRequest>();
    job->content = content;
    job->fileName = fileName;
    job->namePrefix = namePrefix;
    job->reads = reads;
    job->keepalive = keepalive;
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

FTPRunner::Try FTPRunner::attempt(FTPRequest& job) {
    const std::string folder = buildUrl(job.destination) + "/";
    bool checked = false;
    if (!job.namePrefix.empty() && !(job.nameFree && job.nameFreeAt == job.destination)) {
        const Try looked = findFreeName(folder, job);
        if (looked != Try::Sent) {
            return looked;
        }
        checked = true;
    }
    const CURLcode rc = transfer(folder + escapeName(job.fileName), job, checked ? Step::UploadAfterLookUp : Step::Upload);
    return rc == CURLE_OK ? Try::Sent : judge(rc, job.destination.mode);
}

FTPRunner::Try FTPRunner::findFreeName(const std::string& folder, FTPRequest& job) {
    for (int names = 0; names < kMaxNames; ++names) {
        const CURLcode rc = transfer(folder + escapeName(job.fileName), job, Step::LookUp);
        const bool sftp = job.destination.mode == 1;
        if (rc == CURLE_REMOTE_FILE_NOT_FOUND) {
            job.nameFree = true;
            job.nameFreeAt = job.destination;
            return Try::Sent;
        }
        // Over SFTP the look-up reads the file's first byte: a file it may not read, or an
        // empty one, is there all the same.
        const bool taken = rc == CURLE_OK || (sftp && (rc == CURLE_REMOTE_ACCESS_DENIED ||
                                                       rc == CURLE_BAD_DOWNLOAD_RESUME || rc == CURLE_RANGE_ERROR));
        if (!taken) {
            return judge(rc, job.destination.mode);
        }
        const std::string fresh = nameSource ? nameSource(job.namePrefix) : std::string();
        if (fresh.empty() || fresh == job.fileName) {
            break;
        }
        GLOBAL::log("FTP: the server already holds a file " + job.fileName + ", the file goes as " + fresh +
                        " instead",
                    GLOBAL::WARNING);
        job.fileName = fresh;
    }
    refusal = "no free file name";
    return Try::Refused;
}

FTPRunner::Try FTPRunner::judge(CURLcode rc, int mode) {
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        return Try::Failed;
    }
    if (mode == 1) {
        // SFTP has no reply codes: libcurl's result names the refusals no later try mends
        // without a change. A login refused meets every file; a folder or file it may not
        // write or cannot find may be this file's alone (ReportRunner).
        switch (rc) {
            case CURLE_LOGIN_DENIED:
                refusal = curl_easy_strerror(rc);
                return Try::RefusedEvery;
            case CURLE_REMOTE_ACCESS_DENIED:
            case CURLE_REMOTE_FILE_NOT_FOUND:
                refusal = curl_easy_strerror(rc);
                return Try::Refused;
            default:
                return Try::Failed;
        }
    }
    // The reply to the command that failed says how lasting the refusal is: 5xx for good,
    // 4xx for now (a full disk, "try later"). A login refused (530) meets every file; any
    // other refusal (a folder or a name it will not write) may be this file's alone.
    if (lastReply == 530 || (rc == CURLE_LOGIN_DENIED && lastReply < 400)) {
        refusal = "FTP 530";
        return Try::RefusedEvery;
    }
    if (lastReply >= 500 && lastReply <= 599) {
        refusal = "FTP " + std::to_string(lastReply);
        return Try::Refused;
    }
    return Try::Failed;
}

void FTPRunner::logGivenUp() {
    GLOBAL::log("FTP: Tried to send 5 times unsuccessfully, the file stays queued for the next try", GLOBAL::ERROR);
}

CURLcode FTPRunner::transfer(const std::string& url, const FTPRequest& job, Step step) {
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
    const bool sftp = startsWith(url, "sftp");
    if (step != Step::LookUp) {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &readContent);
        curl_easy_setopt(handle, CURLOPT_READDATA, &cursor);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(job.content.size()));
    } else if (sftp) {
        // Whether the server holds the name: its first byte (SFTP asks no size without it).
        curl_easy_setopt(handle, CURLOPT_RANGE, "0-0");
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discardData);
    } else {
        // SIZE: refused (550) when no file of that name is there; no data connection.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    }
    // Separate fields, so that a ':' in the user name cannot move text into the password.
    curl_easy_setopt(handle, CURLOPT_USERNAME, to.username.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, to.password.c_str());
    lastReply = 0;
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &noteReply);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &lastReply);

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
        // fresh tickets its one data connection resumes. The look-up of its name opens no
        // data connection: the upload right after it goes over the look-up's connection.
        curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 1L);
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, step == Step::UploadAfterLookUp ? 0L : 1L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, step == Step::LookUp ? 0L : 1L);
    }
    const std::string host = "[" + to.serverAddress + "]:" + std::to_string(to.port);
    if (sftp) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(knownHosts).parent_path(), ignored);
        curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        curl_easy_setopt(handle, CURLOPT_SSH_KNOWNHOSTS, knownHosts.c_str());
        curl_easy_setopt(handle, CURLOPT_SSH_KEYFUNCTION, &checkHostKey);
        curl_easy_setopt(handle, CURLOPT_SSH_KEYDATA, &host);
    }

    // A stop ends it at once (ReportRunner::perform).
    const CURLcode rc = perform();
    // A name the look-up does not find is what it hopes for.
    const bool lookedUpFree = step == Step::LookUp && rc == CURLE_REMOTE_FILE_NOT_FOUND;
    if (rc != CURLE_OK && rc != CURLE_ABORTED_BY_CALLBACK && !lookedUpFree) {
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
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    return rc;
}

}  // namespace FTP_Subsystem
