#include "modes/ContextFactory.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "core/Logger.h"

#include "modes/ContextDisabled.h"
#include "modes/ContextExpert.h"
#include "modes/ContextROF.h"
#include "modes/ContextTabletop.h"
#include "modes/ContextTunnel2.h"
#include "modes/ContextUHFArch.h"
#include "modes/ContextUHFCab.h"
#include "modes/ContextUHFLiteCab.h"
#include "modes/ContextUHFPortal.h"
#include "modes/ContextUHFPortal201.h"
#include "modes/ContextUHFPortalPlus.h"
#include "modes/DefaultSettingsService.h"
#include "modes/ModeSwitchFit.h"
#include "modes/ModeTable.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ConfigurationChain.h"
#include "settings/ContextCapabilities.h"
#include "settings/OperationMode.h"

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
    auto converted = row->makers.convertedFrom(*context);
    return row->mode == DISABLED ? converted : asStored(converted);
}

ContextPtr asStored(const ContextPtr& converted) {
    const auto service = converted ? converted->getConfigurationService() : nullptr;
    const auto reader = service ? service->getCapabilities() : nullptr;
    if (!reader) {
        return converted;
    }
    const int mode = converted->getOperationMode();
    const auto view = makeCapabilitiesForMode(reader, mode);
    auto stored = createContext(view, mode);
    if (stored->getOperationMode() != mode) {
        // The reader does not offer the mode: nothing a start would make of it to go by.
        return converted;
    }
    try {
        // Read as a start reads it: a value a setter gives its default here is one the
        // conversion had no business keeping, and the fit below says what it drops.
        const LogSilence quiet;
        DefaultSettingsService::loadText(converted->toXML(), stored);
    } catch (const std::exception&) {
        return converted;
    }
    stored->keepReaderStateOf(*converted);
    stored->setDispatcher(converted->getDispatcher());
    stored->setStateConfigure();
    stored->setSwitchNotes(fitToModeView(*stored, *view));
    return stored;
}

}  // namespace GLOBAL
