/*
 * Picks the capabilities class that matches an operation mode and copies a reader's data into it.
 * The variant then answers its own predicates, while the base object stays unchanged for further
 * copies.
 */
#include "settings/CapabilitiesFactory.h"

#include "settings/CapabilitiesServices.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

namespace {

// Only the plain part of `base` is copied, so a variant passed in loses its old class: a
// CabCapabilities given a mode without a case comes back as a ContextCapabilities that answers
// isBasic.
std::shared_ptr<ContextCapabilities> copyAsVariant(const ContextCapabilities& base, int operationMode) {
    switch (operationMode) {
        case UHF_LITE_CAB: return std::make_shared<LiteCabCapabilities>(base);
        case UHF_CAB: return std::make_shared<CabCapabilities>(base);
        case UHF_PORTAL: return std::make_shared<PortalCapabilities>(base);
        case UHF_PORTAL_PLUS: return std::make_shared<PortalPlusCapabilities>(base);
        case UHF_ARCH: return std::make_shared<ArchCapabilities>(base);
        case TUNNEL2: return std::make_shared<Tunnel2Capabilities>(base);
        case UHF_PORTAL_201: return std::make_shared<Portal201Capabilities>(base);
        default: return std::make_shared<ContextCapabilities>(base);
    }
}

}  // namespace

std::shared_ptr<ContextCapabilities> makeCapabilities() {
    return std::make_shared<ContextCapabilities>(makeCapabilitiesService());
}

std::shared_ptr<ContextCapabilities> makeCapabilitiesForMode(const std::shared_ptr<ContextCapabilities>& base,
                                                             int operationMode) {
    if (!base) {
        return nullptr;
    }
    std::shared_ptr<ContextCapabilities> variant = copyAsVariant(*base, operationMode);
    // Copying shares the service pointer with `base`, so it is replaced here.
    variant->setCapabilitiesService(makeCapabilitiesService());
    return variant;
}

}  // namespace GLOBAL
