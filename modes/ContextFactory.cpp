#include "modes/ContextFactory.h"

#include <algorithm>
#include <vector>

#include "modes/ContextCapabilities.h"
#include "modes/ModeTable.h"
#include "modes/OperationMode.h"
#include "settings/ConfigurationChain.h"

namespace GLOBAL {

namespace {

using ContextPtr = std::shared_ptr<INTERFACES::IContext>;
using ServicePtr = std::shared_ptr<INTERFACES::IConfigurationService>;

bool offers(const ContextCapabilities& capabilities, int operationMode) {
    const std::vector<int> modes = capabilities.getOperationModes();
    return std::find(modes.begin(), modes.end(), operationMode) != modes.end();
}

}  // namespace

ContextPtr createContext(const std::shared_ptr<ContextCapabilities>& capabilities, int operationMode) {
    const ModeRow* row = findModeRow(operationMode);
    const bool known = capabilities && row != nullptr && offers(*capabilities, operationMode);
    ServicePtr service = makeConfigurationChain(capabilities);
    return (known ? *row : modeRowOrExpert(EXPERT)).makers.withDefaults(std::move(service));
}

ContextPtr changeOperatingMode(const ContextPtr& context, int operationMode) {
    const ModeRow* row = context ? findModeRow(operationMode) : nullptr;
    if (row == nullptr) {
        return context;
    }
    if (row->context.regionPortalPlusPower) {
        // Its transmit power depends on the reader's region, which only known capabilities tell.
        const auto service = context->getConfigurationService();
        if (!service || !service->getCapabilities()) {
            row = &modeRowOrExpert(EXPERT);
        }
    }
    return row->makers.convertedFrom(*context);
}

}  // namespace GLOBAL
