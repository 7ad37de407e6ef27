/*
 * Reads, replaces and removes small files, using POSIX calls wherever a partial result or an
 * unflushed change would matter. The line writers go through writeLine, which holds the caller's
 * mutex and hands over to writeFileAtomically. That function fills a temporary file beside the
 * target and renames it into place. If the process dies in between, removeStaleTemporaryFiles
 * finds the leftover, because both build its name from the same prefix and suffix length.
 */
#include "core/FileUtils.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/Constants.h"

namespace GLOBAL {

bool fileExists(const std::string& path) {
    struct stat info;
    // A failed stat for whatever reason, such as a folder that may not be searched, counts as
    // absent. Links are followed, so a link to a missing file is absent too, while a folder
    // exists.
    return ::stat(path.c_str(), &info) == 0;
}

bool provisionedMarkerExists() { return fileExists(PROVISIONED_MARKER_PATH); }

int removeFile(const std::string& path) {
    if (!fileExists(path)) {
        // A missing file is a failure here, whereas removeFileDurably counts it as success.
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
    // Extraction skips leading whitespace and stops at the next: "  abc def" gives "abc". Going
    // through word keeps the caller's value when the file holds none.
    if (in >> word) {
        out = word;
    }
    return 0;
}

int readPostUrlFile(const std::string& path, std::string& out) { return readStringFromFile(path, out); }
int readBrokerUrlFile(const std::string& path, std::string& out) { return readStringFromFile(path, out); }

namespace {

// write may accept fewer bytes than asked, so the loop goes on from where it stopped: if 4 of 10
// bytes went out, data moves on by 4 and 6 remain. An interrupted call wrote nothing and is
// repeated.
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

struct PathParts {
    std::string dir;
    std::string base;
};

// Examples: "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b".
// The root needs its own case, as the text before its slash is empty.
PathParts splitPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// mkstemp replaces the six X of this prefix's template.
std::string temporaryPrefix(const std::string& base) { return "." + base + ".tmp"; }
constexpr std::size_t TEMPORARY_SUFFIX_LENGTH = 6;

// The line feed is added unconditionally, so text that already ends in one is stored with two.
// Callers writing the same file should pass the same mutex.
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
    const PathParts parts = splitPath(path);
    const std::string& dir = parts.dir;
    // The temporary file must share the target's folder, since rename cannot move a file across
    // file systems.
    std::string tmpl = dir + "/" + temporaryPrefix(parts.base) + std::string(TEMPORARY_SUFFIX_LENGTH, 'X');
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates 0600; the mode is set on the open descriptor before any content is
    // written, so a secret is never readable by others, not even briefly.
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && writeAll(fd, content.data(), content.size());
    // Flushed before the rename: otherwise a power cut could leave the new name on content that
    // never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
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

bool removeFileDurably(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // An absent file still goes on to the flush, so a repeated call can complete a removal whose
    // flush failed before.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    const int dirFd = ::open(splitPath(path).dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return false;
    }
    const bool synced = ::fsync(dirFd) == 0;
    ::close(dirFd);
    return synced;
}

// Must not run during a write to the same path: the temporary file in use matches as well, and
// without it the rename fails.
std::vector<std::string> removeStaleTemporaryFiles(const std::string& path) {
    std::vector<std::string> removed;
    if (path.empty()) {
        return removed;
    }
    const PathParts parts = splitPath(path);
    const std::string prefix = temporaryPrefix(parts.base);
    DIR* folder = ::opendir(parts.dir.c_str());
    if (folder == nullptr) {
        return removed;
    }
    // Names are gathered first and removed after the folder is closed, so it doesn't change while
    // being read.
    std::vector<std::string> candidates;
    while (const struct dirent* entry = ::readdir(folder)) {
        const std::string name(entry->d_name);
        // For "key.pem" the prefix ".key.pem.tmp" has 12 characters, so only names of exactly 18
        // match.
        if (name.size() == prefix.size() + TEMPORARY_SUFFIX_LENGTH && name.compare(0, prefix.size(), prefix) == 0) {
            candidates.push_back(parts.dir + "/" + name);
        }
    }
    ::closedir(folder);
    for (const std::string& candidate : candidates) {
        // Only plain files: a link or folder of that name is not one of ours.
        struct stat info;
        if (::lstat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::unlink(candidate.c_str()) == 0) {
            removed.push_back(candidate);
        }
    }
    return removed;
}

int writeLineToFile(std::mutex& lock, const std::string& path, const std::string& text) {
    return writeLine(lock, path, text, 0644);
}

// Only the marker's presence is tested by provisionedMarkerExists; the "1" is there because
// writeLine refuses empty text.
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
    // Plain reads, so that an I/O error in the middle counts as a failure; a stream would
    // report it as the end of the file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Collected apart from out, which is replaced only after the end of the file was reached
    // without an error.
    std::string content;
    char buffer[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (ok) {
        out = std::move(content);
    }
    return ok;
}

}  // namespace GLOBAL
