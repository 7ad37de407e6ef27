#include "core/FileUtils.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Constants.h"

namespace GLOBAL {

bool fileExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool provisionedMarkerExists() { return fileExists(PROVISIONED_MARKER_PATH); }

int removeFile(const std::string& path) {
    if (!fileExists(path)) {
        return -1;
    }
    return std::remove(path.c_str()) == 0 ? 0 : -1;
}

int removeProvisionedMarker() { return removeFile(PROVISIONED_MARKER_PATH); }

int readStringFromFile(const std::string& path, std::string& out) {
    if (path.empty() || !fileExists(path)) {
        return -1;
    }
    std::ifstream in(path);
    if (!in.is_open()) {
        return -1;
    }
    std::string word;
    if (in >> word) {
        out = word;
    }
    return 0;
}

int readPostUrlFile(const std::string& path, std::string& out) { return readStringFromFile(path, out); }
int readBrokerUrlFile(const std::string& path, std::string& out) { return readStringFromFile(path, out); }

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int writeLine(std::mutex& lock, const std::string& path, const std::string& text, mode_t mode) {
    if (path.empty() || text.empty()) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(lock);
    return writeFileAtomically(path, text + "\n", mode) ? 0 : -1;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode) {
    if (path.empty()) {
        return false;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmpl = dir + "/." + base + ".tmpXXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates 0600; the mode is set on the open descriptor before any content is
    // written, so a secret is never readable by others, not even briefly.
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && writeAll(fd, content.data(), content.size());
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

int writeLineToFile(std::mutex& lock, const std::string& path, const std::string& text) {
    return writeLine(lock, path, text, 0644);
}

int writeProvisionedMarker(std::mutex& lock) { return writeLineToFile(lock, PROVISIONED_MARKER_PATH, "1"); }

int writeCertificateFile(std::mutex& lock, const std::string& path, const std::string& pem) {
    return writeLine(lock, path, pem, 0644);
}

int writeKeyFile(std::mutex& lock, const std::string& path, const std::string& pem) {
    return writeLine(lock, path, pem, 0600);
}

int writeBrokerUrlFile(std::mutex& lock, const std::string& path, const std::string& url) {
    return writeLine(lock, path, url, 0644);
}

bool readWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        return false;
    }
    out = buffer.str();
    return true;
}

}  // namespace GLOBAL
