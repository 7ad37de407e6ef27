#include "llrp/ReaderChecker.h"

#include "llrp/LLRPProtocol.h"
#include "modes/IContext.h"

namespace LLRP_Subsystem {

std::shared_ptr<GLOBAL::ResponseError> ReaderChecker::check(
    const std::shared_ptr<INTERFACES::IContext>& context, const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    if (auto error = GLOBAL::CheckerDefault::check(context, capabilities)) {
        return error;
    }
    // Without capabilities there is no reader to build for; the sections have said what
    // they can.
    if (!capabilities) {
        return nullptr;
    }
    if (auto error = checkROSpec(context->getOperationMode(), context, capabilities)) {
        error->setSection(GLOBAL::SECTION_RFID);
        return error;
    }
    return nullptr;
}

}  // namespace LLRP_Subsystem
