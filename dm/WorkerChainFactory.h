#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "dm/IDMWorker.h"
#include "dm/LockedList.h"

namespace GLOBAL {
class ContextCapabilities;
}

namespace DM_Subsystem {

// Makes the stages of a worker chain; the chain builder of the data-processing dispatcher
// decides which stages a context gets and in which order, this class only how one is made.
// Each operation returns the new stage wrapped around `next`, or an empty pointer when
// that kind of stage is not available, in which case the builder leaves it out and the
// chain stays correct without it. Tests derive from it to put recognisable stages in.
class WorkerChainFactory {
public:
    using Worker = std::shared_ptr<INTERFACES::IDMWorker>;
    // Tags locked by the lock-code filters; the pre and post stage of one chain share it,
    // from different threads, so it guards itself.
    using LockedList = DM_Subsystem::LockedList;
    enum class LockSide { PRE, POST };

    virtual ~WorkerChainFactory() = default;

    // combo_mode 1 and 2.
    virtual Worker makeComboMixer(const Worker& next);
    virtual Worker makeCombo(const Worker& next);
    // lock_code_mode 1 (seconds) and 2 (reading windows); the stage decides under the
    // guard of `locked`. listLimit 0 means no limit.
    virtual Worker makeLockCodeTime(const Worker& next, LockSide side, const std::shared_ptr<LockedList>& locked,
                                    std::size_t listLimit, int seconds);
    virtual Worker makeLockCodeWindow(const Worker& next, LockSide side, const std::shared_ptr<LockedList>& locked,
                                      std::size_t listLimit, int windows);
    // The mode stages: ROF (mode 8), Tunnel2 (mode 9), the Expert peak filter (mode 1).
    virtual Worker makeRof(const Worker& next, const std::shared_ptr<INTERFACES::IContext>& context);
    virtual Worker makeTunnel2(const Worker& next, const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
    virtual Worker makePeak(const Worker& next);
    // Software code masks and EPC length; both read their settings in setContext.
    virtual Worker makeCodemask(const Worker& next);
    virtual Worker makeEpcLength(const Worker& next);
};

}  // namespace DM_Subsystem
