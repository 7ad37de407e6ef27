#pragma once

#include <memory>

namespace INTERFACES {

class IContext;

// Persistence of the whole configuration document (one object per file).
// load and save report failures by throwing EXCEPTION::SettingsException.
class ISettingsService {
public:
    virtual ~ISettingsService() = default;
    // The operation-mode number stored in the file: -1 without a path, 1 (Expert) when
    // the file or its mode element cannot be read.
    virtual int readOperationMode() = 0;
    virtual bool exists() = 0;
    virtual void load(std::shared_ptr<IContext> context) = 0;
    virtual void save(const std::shared_ptr<IContext>& context) = 0;
    // 0 when the file was deleted, -1 when it did not exist or could not be deleted.
    virtual int remove() = 0;
};

}  // namespace INTERFACES
