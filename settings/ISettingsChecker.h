#pragma once

#include <memory>

#include "core/Response.h"

namespace GLOBAL {
class ContextCapabilities;
}

namespace INTERFACES {

// Validation side of a settings section. An empty result means valid; otherwise the
// error carries the message of the first rule that failed. The settings checker sets
// the section number afterwards. Sections never log.
class ISettingsChecker {
public:
    virtual ~ISettingsChecker() = default;
    virtual std::shared_ptr<GLOBAL::ResponseError> check(
        const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
};

}  // namespace INTERFACES
