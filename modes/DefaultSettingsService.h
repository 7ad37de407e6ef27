#pragma once

#include <memory>
#include <string>
#include <vector>

#include "modes/ISettingsService.h"

namespace GLOBAL {

// The configuration document in one file. save replaces the file atomically (temporary
// file in the same folder, flushed, renamed), readable by the owner only because it
// holds the login digest and the cloud token; when the file already holds exactly that
// document, save writes nothing. load refuses a file that does not parse ("XML loading
// error") and well-formed XML without the configuration's root element ("XML root element
// error"). No locks: the reader manager makes all its calls under its settings mutex.
class DefaultSettingsService : public INTERFACES::ISettingsService {
public:
    explicit DefaultSettingsService(std::string path);

    int readOperationMode() override;
    bool exists() override;
    void load(std::shared_ptr<INTERFACES::IContext> context) override;
    void save(const std::shared_ptr<INTERFACES::IContext>& context) override;
    int remove() override;

    // True when the file exists and all its bytes can be read: a file that exists but is
    // not readable (permissions, I/O error, a folder) must not be written over.
    bool readable();
    // The stored operation mode's element text as it is; empty when there is none.
    std::string readOperationModeText();
    // Copies the file as it is to the path plus REJECTED_SUFFIX (owner-only, replacing an
    // older copy), so a file that failed can be written over without being lost. The
    // copy's path, or empty when it could not be made.
    std::string keepRejected();
    std::string rejectedPath() const;
    // Removes the temporary files that an interrupted save of this file or of its
    // rejected copy left behind; their paths.
    std::vector<std::string> removeStaleTemporaryFiles();

    const std::string& getPath() const { return path; }

    // readOperationMode and load for a configuration document held as text (`content`, the
    // bytes a file would hold), so a document can be judged before it is in a file.
    static int operationModeOf(const std::string& content);
    static void loadText(const std::string& content, const std::shared_ptr<INTERFACES::IContext>& context);

    static const char* const REJECTED_SUFFIX;  // ".rejected"

private:
    const std::string path;
};

}  // namespace GLOBAL
