#pragma once

#include <memory>

#include "core/Response.h"

namespace GLOBAL {
class ContextCapabilities;
}

namespace INTERFACES {

class IContext;

// Validates a whole configuration against the connected reader before it is used.
class IChecker {
public:
    virtual ~IChecker() = default;
    // An empty result when every section passes; otherwise the first section's error,
    // marked with that section's number (GLOBAL::SettingsSection, 2 to 8).
    virtual std::shared_ptr<GLOBAL::ResponseError> check(
        const std::shared_ptr<IContext>& context, const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
};

}  // namespace INTERFACES
