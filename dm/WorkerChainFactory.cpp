#include "dm/WorkerChainFactory.h"

#include "dm/DMROFBase.h"

namespace DM_Subsystem {

// The stages below have no implementation yet; each answers "not available" so the chain
// is built without it.

WorkerChainFactory::Worker WorkerChainFactory::makeComboMixer(const Worker&) { return nullptr; }

WorkerChainFactory::Worker WorkerChainFactory::makeCombo(const Worker&) { return nullptr; }

WorkerChainFactory::Worker WorkerChainFactory::makeLockCodeTime(const Worker&, LockSide,
                                                                const std::shared_ptr<LockedList>&, std::size_t,
                                                                int) {
    return nullptr;
}

WorkerChainFactory::Worker WorkerChainFactory::makeLockCodeWindow(const Worker&, LockSide,
                                                                  const std::shared_ptr<LockedList>&, std::size_t,
                                                                  int) {
    return nullptr;
}

WorkerChainFactory::Worker WorkerChainFactory::makeRof(const Worker& next,
                                                       const std::shared_ptr<INTERFACES::IContext>& context) {
    return std::make_shared<DMROFBase>(next, context);
}

WorkerChainFactory::Worker WorkerChainFactory::makeTunnel2(const Worker&,
                                                           const std::shared_ptr<GLOBAL::ContextCapabilities>&) {
    return nullptr;
}

WorkerChainFactory::Worker WorkerChainFactory::makePeak(const Worker&) { return nullptr; }

WorkerChainFactory::Worker WorkerChainFactory::makeCodemask(const Worker&) { return nullptr; }

WorkerChainFactory::Worker WorkerChainFactory::makeEpcLength(const Worker&) { return nullptr; }

}  // namespace DM_Subsystem
