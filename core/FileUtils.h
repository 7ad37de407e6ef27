#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

// Small file functions used for the provisioning data (URLs, certificates, keys, the
// provisioned marker) and for files that must never be left half-written.
// Results: 0 success, -1 failure, unless stated otherwise. None logs or throws.
namespace GLOBAL {

bool fileExists(const std::string& path);
bool provisionedMarkerExists();
int removeFile(const std::string& path);
int removeProvisionedMarker();

// Reads the first whitespace-delimited word. -1 for an empty path or a file that is
// missing or cannot be opened (out untouched); 0 otherwise, also when the file holds no
// word (then out is untouched too).
int readStringFromFile(const std::string& path, std::string& out);
int readPostUrlFile(const std::string& path, std::string& out);
int readBrokerUrlFile(const std::string& path, std::string& out);

// Writes `content` to `path` through a temporary file in the same folder, flushed to disk
// and renamed over the target, so a crash leaves either the old file or the new one.
// The file is created with `mode` (before the umask). Returns true only when every
// step succeeded; on failure the temporary file is removed and the target is untouched.
bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode = 0644);
// Removes `path` and flushes its folder, so the removal outlives a power cut as a write by
// writeFileAtomically does. True when the file is gone (or was not there) and the folder
// was flushed.
bool removeFileDurably(const std::string& path);

// The temporary files that writeFileAtomically leaves beside `path` only when the process
// dies during a write (same folder, named after the file). Removes those that are plain
// files and returns their paths; nothing when there are none or the folder cannot be read.
std::vector<std::string> removeStaleTemporaryFiles(const std::string& path);

// -1 for an empty path or text; otherwise, holding `lock`, replaces the file with `text`
// and a line feed. A failed write or close is a failure, not a success.
int writeLineToFile(std::mutex& lock, const std::string& path, const std::string& text);
int writeProvisionedMarker(std::mutex& lock);
int writeCertificateFile(std::mutex& lock, const std::string& path, const std::string& pem);
// The private key is readable by its owner only.
int writeKeyFile(std::mutex& lock, const std::string& path, const std::string& pem);
int writeBrokerUrlFile(std::mutex& lock, const std::string& path, const std::string& url);

// Whole-file read; false when the file cannot be opened or a read fails (an I/O error
// included), and `out` is then untouched.
bool readWholeFile(const std::string& path, std::string& out);

}  // namespace GLOBAL
