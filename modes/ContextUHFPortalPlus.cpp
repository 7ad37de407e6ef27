/*
 * Copies the crossing state along with the base context, loading and storing each value separately
 * because std::atomic cannot be copied; the pair is not taken as one snapshot.
 */
#include "modes/ContextUHFPortalPlus.h"

namespace GLOBAL {

ContextUHFPortalPlus::ContextUHFPortalPlus(const ContextUHFPortalPlus& other)
    : ContextClass(other), crossingDone(other.crossingDone.load()), portalSide(other.portalSide.load()) {}

ContextUHFPortalPlus& ContextUHFPortalPlus::operator=(const ContextUHFPortalPlus& other) {
    if (this == &other) {
        return *this;
    }
    ContextClass::operator=(other);
    crossingDone.store(other.crossingDone.load());
    portalSide.store(other.portalSide.load());
    return *this;
}

}  // namespace GLOBAL
