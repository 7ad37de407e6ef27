#pragma once

#include <atomic>

#include "modes/ContextOfMode.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

// ZAV OdodazUvez: a portal with two sides, A on GPI 1 and B on GPI 2, crossed either way.
// Besides its row in the mode table, it carries the state of the current crossing for
// the LLRP manager: the side at which it began and whether its crossing time was taken.
// A new or converted context starts at side A with no crossing time; a clone or an
// assignment takes both from its source.
//
// Threads: the crossing state is read and written only by the LLRP manager's threads;
// each value is atomic, so no lock is needed.
class ContextUHFPortalPlus final : public ContextClass<ContextUHFPortalPlus, UHF_PORTAL_PLUS> {
public:
    using ContextClass::ContextClass;
    ContextUHFPortalPlus(const ContextUHFPortalPlus& other);
    ContextUHFPortalPlus& operator=(const ContextUHFPortalPlus& other);

    bool isCrossingDone() const { return crossingDone.load(); }
    void setCrossingDone(bool done) { crossingDone.store(done); }
    // 1 side A, 2 side B; stored as given (the LLRP manager takes any other value as B).
    int getPortalSide() const { return portalSide.load(); }
    void setPortalSide(int side) { portalSide.store(side); }

private:
    std::atomic<bool> crossingDone{false};
    std::atomic<int> portalSide{1};
};

}  // namespace GLOBAL
