#pragma once

#include <memory>

#include "modes/IChecker.h"

namespace GLOBAL {

// Runs each section's check in a fixed order (RFID, data filter, data output, combo, GPO,
// network, system) and stops at the first error. A section the context does not hold
// counts as valid. The network section is checked although it is never stored in the
// configuration file. A missing context is refused with section 1. No state: one object serves any number of threads at once.
class CheckerDefault : public INTERFACES::IChecker {
public:
    std::shared_ptr<ResponseError> check(const std::shared_ptr<INTERFACES::IContext>& context,
                                         const std::shared_ptr<ContextCapabilities>& capabilities) override;
};

}  // namespace GLOBAL
