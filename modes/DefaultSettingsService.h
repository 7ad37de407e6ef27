#pragma once

#include <memory>
#include <string>

#include "modes/ISettingsService.h"

namespace GLOBAL {

// The configuration document in one file. save replaces the file atomically (temporary
// file in the same folder, flushed, renamed), readable by the owner only because it
// holds the login digest and the cloud token. No locks: the reader manager makes all
// its calls from one thread.
class DefaultSettingsService : public INTERFACES::ISettingsService {
public:
    explicit DefaultSettingsService(std::string path);

    int readOperationMode() override;
    bool exists() override;
    void load(std::shared_ptr<INTERFACES::IContext> context) override;
    void save(const std::shared_ptr<INTERFACES::IContext>& context) override;
    int remove() override;

    const std::string& getPath() const { return path; }

private:
    const std::string path;
};

}  // namespace GLOBAL
