#pragma once

#include <memory>

#include "settings/IConfigurationService.h"

namespace GLOBAL {

// The chain a context is built on: basic, wrapped by dual, advanced, Tunnel2 and cloud,
// innermost first.
std::unique_ptr<INTERFACES::IConfigurationService> makeConfigurationChain(
    const std::shared_ptr<ContextCapabilities>& capabilities);

}  // namespace GLOBAL
