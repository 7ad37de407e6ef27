#pragma once

#include <memory>

#include "modes/CheckerDefault.h"

namespace LLRP_Subsystem {

// The check a configuration must pass before it is applied or stored: every section's own
// check (GLOBAL::CheckerDefault), then whether the mode's ROSpec can be built for this
// reader. A configuration whose ROSpec the builder would refuse is refused here, in the
// RFID section, with the builder's reason (which names the setting), instead of being
// applied and then never read. No state: one object serves any number of threads at once.
class ReaderChecker : public GLOBAL::CheckerDefault {
public:
    std::shared_ptr<GLOBAL::ResponseError> check(const std::shared_ptr<INTERFACES::IContext>& context,
                                                 const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;
};

}  // namespace LLRP_Subsystem
