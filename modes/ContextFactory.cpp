#include "modes/ContextFactory.h"

#include <algorithm>
#include <vector>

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
#include "settings/ConfigurationChain.h"
#include "settings/ContextCapabilities.h"

namespace GLOBAL {

namespace {

using ContextPtr = std::shared_ptr<INTERFACES::IContext>;
using ServicePtr = std::shared_ptr<INTERFACES::IConfigurationService>;

// The two ways of making the context of one mode.
struct ContextMakers {
    ContextPtr (*withDefaults)(ServicePtr service);
    ContextPtr (*convertedFrom)(const INTERFACES::IContext& other);
};

template <class Context>
constexpr ContextMakers makersOf() {
    return {[](ServicePtr service) -> ContextPtr { return std::make_shared<Context>(std::move(service)); },
            [](const INTERFACES::IContext& other) -> ContextPtr { return std::make_shared<Context>(other); }};
}

// By operation-mode number.
constexpr ContextMakers MAKERS[] = {
    makersOf<ContextDisabled>(),       makersOf<ContextExpert>(),  makersOf<ContextUHFLiteCab>(),
    makersOf<ContextUHFCab>(),         makersOf<ContextUHFPortal>(), makersOf<ContextUHFPortalPlus>(),
    makersOf<ContextTabletop>(),       makersOf<ContextUHFArch>(), makersOf<ContextROF>(),
    makersOf<ContextTunnel2>(),        makersOf<ContextUHFPortal201>(),
};

static_assert(sizeof(MAKERS) / sizeof(MAKERS[0]) == UHF_PORTAL_201 + 1, "one context class per operation mode");

bool isOperationMode(int number) { return number >= DISABLED && number <= UHF_PORTAL_201; }

bool offers(const ContextCapabilities& capabilities, int operationMode) {
    const std::vector<int> modes = capabilities.getOperationModes();
    return std::find(modes.begin(), modes.end(), operationMode) != modes.end();
}

}  // namespace

ContextPtr createContext(const std::shared_ptr<ContextCapabilities>& capabilities, int operationMode) {
    const bool known = capabilities && isOperationMode(operationMode) && offers(*capabilities, operationMode);
    const int built = known ? operationMode : static_cast<int>(EXPERT);
    ServicePtr service = makeConfigurationChain(capabilities);
    return MAKERS[built].withDefaults(std::move(service));
}

ContextPtr changeOperatingMode(const ContextPtr& context, int operationMode) {
    if (!context || !isOperationMode(operationMode)) {
        return context;
    }
    int built = operationMode;
    if (operationMode == UHF_PORTAL_PLUS) {
        // Its transmit power depends on the reader's region, which only known capabilities tell.
        const auto service = context->getConfigurationService();
        if (!service || !service->getCapabilities()) {
            built = EXPERT;
        }
    }
    return MAKERS[built].convertedFrom(*context);
}

}  // namespace GLOBAL
