/*
 * Builds the nested configuration services around one capabilities object and hands the caller the
 * outermost, which owns the rest.
 */
#include "settings/ConfigurationChain.h"

#include "settings/AdvancedConfigurationService.h"
#include "settings/BasicConfigurationService.h"
#include "settings/DualConfigurationService.h"
#include "settings/NimbaraConfigurationService.h"
#include "settings/Tunnel2ConfigurationService.h"

namespace GLOBAL {

std::unique_ptr<INTERFACES::IConfigurationService> makeConfigurationChain(
    const std::shared_ptr<ContextCapabilities>& capabilities) {
    std::unique_ptr<INTERFACES::IConfigurationService> service =
        std::make_unique<BasicConfigurationService>(capabilities);
    // Each wrapper takes ownership of the service built so far, so the order of these lines is the
    // nesting order; moving one changes which wrapper handles a call first.
    service = std::make_unique<DualConfigurationService>(std::move(service));
    service = std::make_unique<AdvancedConfigurationService>(std::move(service));
    service = std::make_unique<Tunnel2ConfigurationService>(std::move(service));
    return std::make_unique<NimbaraConfigurationService>(std::move(service));
}

}  // namespace GLOBAL
