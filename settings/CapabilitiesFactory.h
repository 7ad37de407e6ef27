#pragma once

#include <memory>

#include "settings/ContextCapabilities.h"

namespace GLOBAL {

// An empty capabilities object with a fresh capabilities service, to be filled from one
// answer of the reader.
std::shared_ptr<ContextCapabilities> makeCapabilities();

// A copy of `base` as the variant class of `operationMode`, with a fresh capabilities
// service of its own; later changes to `base` (a new region) do not reach it. Empty when
// `base` is.
std::shared_ptr<ContextCapabilities> makeCapabilitiesForMode(const std::shared_ptr<ContextCapabilities>& base,
                                                             int operationMode);

}  // namespace GLOBAL
