#include "llrp/ReaderChecker.h"

#include "llrp/LLRPProtocol.h"
#include "modes/IContext.h"
#include "settings/IRFIDSettings.h"

namespace LLRP_Subsystem {

std::shared_ptr<GLOBAL::ResponseError> ReaderChecker::check(
    const std::shared_ptr<INTERFACES::IContext>& context, const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    if (auto error = GLOBAL::CheckerDefault::check(context, capabilities)) {
        return error;
    }
    // Without capabilities there is no reader to build for, and without an RFID section
    // nothing to build (a section the context does not hold counts as valid); the sections
    // have said what they can.
    if (!capabilities || !context->getRFIDSettings()) {
        return nullptr;
    }
    if (auto error = checkROSpec(context->getOperationMode(), context, capabilities)) {
        error->setSection(GLOBAL::SECTION_RFID);
        return error;
    }
    return nullptr;
}

}  // namespace LLRP_Subsystem
