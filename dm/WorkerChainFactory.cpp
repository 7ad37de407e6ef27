/*
 * Makes each stage of a worker chain as a shared object that holds the stage after it. Since
 * `next` must exist first, a chain is built from its last stage back to its first. Every operation
 * here does return a stage, so an empty pointer can only come from an override. The lock-code
 * stages also take a strategy chosen by side and the list of locked tags they share.
 */
#include "dm/WorkerChainFactory.h"

#include <algorithm>
#include <cstdint>

#include "dm/DMCombo.h"
#include "dm/DMEPCLength.h"
#include "dm/DMROFBase.h"
#include "dm/DMTunnelML.h"
#include "dm/DMUHFComboMixer.h"
#include "dm/DataFilterCodemask.h"
#include "dm/DataFilterLockCode.h"
#include "dm/DataFilterPeak.h"
#include "dm/DataFilterStrategies.h"

namespace DM_Subsystem {

// A stage without an implementation answers "not available" so the chain is built
// without it.

WorkerChainFactory::Worker WorkerChainFactory::makeComboMixer(const Worker& next) {
    return std::make_shared<DMUHFComboMixer>(next);
}

WorkerChainFactory::Worker WorkerChainFactory::makeCombo(const Worker& next) {
    return std::make_shared<DMCombo>(next);
}

namespace {

// Clamps rather than casts: on a 64-bit platform a plain cast would turn 4294967296 into 0, which
// means no limit, and 4294967301 into 5. A limit of 0 passes through unchanged.
std::uint32_t strategyLimit(std::size_t listLimit) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(listLimit, UINT32_MAX));
}

}  // namespace

// Both sides get the same filter class; only the strategy tells them apart. `listLimit` reaches
// the post strategy alone and is ignored for PRE. The pre and post stage of one chain must be
// given the same `locked`, or neither would see the tags the other has locked.
WorkerChainFactory::Worker WorkerChainFactory::makeLockCodeTime(const Worker& next, LockSide side,
                                                                const std::shared_ptr<LockedList>& locked,
                                                                std::size_t listLimit, int seconds) {
    std::shared_ptr<INTERFACES::IDataFilterStrategy> strategy;
    if (side == LockSide::PRE) {
        strategy = std::make_shared<DataFilterTimePreStrategy>();
    } else {
        strategy = std::make_shared<DataFilterTimePostStrategy>(strategyLimit(listLimit));
    }
    // The settings keep the duration at 1 s or more; a negative one must not wrap round.
    const std::uint64_t duration = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0u;
    // Zero and negative seconds both arrive here as 0; cast directly, -1 would become
    // 18446744073709551615 seconds, a lock that practically never ends.
    return std::make_shared<DataFilterLockCodeTime>(next, strategy, locked, duration);
}

// Built like makeLockCodeTime, with the strategies that count reading windows. `windows` is handed
// to the filter unchanged, as a signed number.
WorkerChainFactory::Worker WorkerChainFactory::makeLockCodeWindow(const Worker& next, LockSide side,
                                                                  const std::shared_ptr<LockedList>& locked,
                                                                  std::size_t listLimit, int windows) {
    std::shared_ptr<INTERFACES::IDataFilterStrategy> strategy;
    if (side == LockSide::PRE) {
        strategy = std::make_shared<DataFilterWindowPreStrategy>();
    } else {
        strategy = std::make_shared<DataFilterWindowPostStrategy>(strategyLimit(listLimit));
    }
    return std::make_shared<DataFilterLockCodeWindow>(next, strategy, locked, windows);
}

WorkerChainFactory::Worker WorkerChainFactory::makeRof(const Worker& next,
                                                       const std::shared_ptr<INTERFACES::IContext>& context) {
    return std::make_shared<DMROFBase>(next, context);
}

WorkerChainFactory::Worker WorkerChainFactory::makeTunnel2(
    const Worker& next, const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    return std::make_shared<DMTunnelML>(next, capabilities);
}

WorkerChainFactory::Worker WorkerChainFactory::makePeak(const Worker& next) {
    return std::make_shared<DataFilterPeak>(next);
}

// Only `next` is passed, so the new stage has no masks from here; it must get its context through
// setContext before it can apply them. The same holds for the length settings of makeEpcLength.
WorkerChainFactory::Worker WorkerChainFactory::makeCodemask(const Worker& next) {
    return std::make_shared<DataFilterCodemask>(next);
}

WorkerChainFactory::Worker WorkerChainFactory::makeEpcLength(const Worker& next) {
    return std::make_shared<DMEPCLength>(next);
}

}  // namespace DM_Subsystem
