// The chain builder of the data-processing dispatcher: which stages a context gets, and in
// which order a message passes them.

#include <algorithm>
#include <chrono>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/Logger.h"
#include "dm/DMDefaultWorker.h"
#include "dm/DMROFBase.h"
#include "dm/DM_Dispatcher.h"
#include "modes/IContext.h"
#include "modes/ModeTable.h"
#include "settings/IComboSettings.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"

namespace DM_Subsystem {

namespace {

// The data-processing facts of the context's mode; a number that is no mode has none.
GLOBAL::DataProcessingFacts factsOf(const INTERFACES::IContext& context) {
    const GLOBAL::ModeRow* row = GLOBAL::findModeRow(context.getOperationMode());
    return row != nullptr ? row->dataProcessing : GLOBAL::DataProcessingFacts{};
}

}  // namespace

DMROFBase* DM_Dispatcher::rofStageOf(const std::shared_ptr<INTERFACES::IDMWorker>& chain) {
    DMROFBase* rof = nullptr;
    for (INTERFACES::IDMWorker* stage = chain.get(); stage != nullptr && rof == nullptr;) {
        rof = dynamic_cast<DMROFBase*>(stage);
        const auto* filtered = dynamic_cast<FilteredDMWorker*>(stage);
        stage = filtered != nullptr ? filtered->getNext().get() : nullptr;
    }
    return rof;
}

// A configuration that does not hand reading on ends ROF's acquisition under way, as the stop
// command does, but for good: its analysis runs once, its window's "<STOP>" is said in the
// chain that holds it before the chain is rebuilt, and no acquisition opens after it (the
// new configuration opens its own when it starts reading). The LLRP manager's end of the
// acquisition (CommandRofEnd) usually came first; this one finds it ended.
void DM_Dispatcher::endAcquisitionLeftBehind(const std::shared_ptr<INTERFACES::IContext>& newContext) {
    const std::shared_ptr<INTERFACES::IContext> old = getContext();
    if (!old || old == newContext || old->handsReadingOn() || factsOf(*old).stage != GLOBAL::ModeStage::ROF) {
        return;
    }
    DMROFBase* rof = rofStageOf(getHead());
    if (rof == nullptr) {
        return;
    }
    rof->closeAcquisition(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    // Every analysis asked for (this one, or one under way) has said its window's end. It
    // runs on the stage's own thread; a walk of a full ring takes milliseconds.
    const auto bound = std::chrono::steady_clock::now() + ACQUISITION_END_BOUND;
    const auto ended = [rof] { return rof->getAnalysesEnded() >= rof->getAnalysisCount(); };
    while (!ended() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended()) {
        GLOBAL::log("DM: the ROF analysis did not end before the new configuration", GLOBAL::WARNING);
    }
}

void DM_Dispatcher::rebuildIfContext() {
    if (getContext()) {
        rebuildWorkerChain();
    }
}

void DM_Dispatcher::rebuildWorkerChain() {
    std::lock_guard<std::mutex> rebuilding(rebuildMutex);
    rebuildChainLocked();
}

void DM_Dispatcher::rebuildChainLocked(bool handsOn) {
    ChainDraft draft;
    std::shared_ptr<WorkerChainFactory::LockedList> lockedBefore;
    {
        std::lock_guard<std::mutex> lock(chainMutex);
        draft.context = context;
        draft.capabilities = capabilities;
        lockedBefore = lockedList;
    }
    if (!draft.context) {
        return;
    }
    stopThreads();

    // The new chain is made complete beside the old one. A message passes the stages in the
    // reverse order of these calls, each of which puts its stage in front.
    draft.tail = std::make_shared<DMDefaultWorker>();
    draft.head = draft.tail;
    // A new configuration starts with no tag locked, unless the window goes on: then its
    // tags stay locked as they would without the change.
    const auto filter = draft.context->getDataFilterSettings();
    const bool locks = filter && filter->getLockCodeMode() != 0;
    draft.lockedList = handsOn && locks && lockedBefore ? lockedBefore
                                                        : std::make_shared<WorkerChainFactory::LockedList>();
    addComboStage(draft);
    addPostFilterStage(draft);
    addModeStage(draft);
    addCodemaskStage(draft);
    addPreFilterStage(draft);
    addEPCLengthStage(draft);
    draft.head->setContext(draft.context);

    std::shared_ptr<DMDefaultWorker> oldTail;
    std::shared_ptr<INTERFACES::IDMWorker> oldChain;
    {
        std::lock_guard<std::mutex> lock(chainMutex);
        oldTail = tail;
        oldChain = head;
    }
    // Reads still waiting, pushes still under way on the old chain and an open reading
    // window all continue in the new one; first, so that what a stage passes on as it hands
    // over reaches the new chain.
    if (oldTail) {
        oldTail->handOverTo(draft.tail);
    }
    if (handsOn && oldChain) {
        handStagesOver(oldChain, draft.head);
    }
    oldChain.reset();
    std::shared_ptr<INTERFACES::IDMWorker> oldHead;
    {
        std::lock_guard<std::mutex> lock(chainMutex);
        oldHead = std::move(head);
        head = draft.head;
        tail = draft.tail;
        lockedList = draft.lockedList;
    }
    // Stages with threads of their own stop them when the old chain goes, which must not
    // happen under chainMutex: those threads may deliver to this dispatcher.
    oldHead.reset();
    oldTail.reset();
    startDMThread();
}

namespace {

// The stages of a chain in the order a message passes them, the default worker left out.
std::vector<std::shared_ptr<INTERFACES::IDMWorker>> stagesOf(const std::shared_ptr<INTERFACES::IDMWorker>& head) {
    std::vector<std::shared_ptr<INTERFACES::IDMWorker>> stages;
    for (std::shared_ptr<INTERFACES::IDMWorker> stage = head; stage;) {
        const auto* filtered = dynamic_cast<const FilteredDMWorker*>(stage.get());
        if (filtered == nullptr) break;
        stages.push_back(stage);
        stage = filtered->getNext();
    }
    return stages;
}

}  // namespace

void DM_Dispatcher::handStagesOver(const std::shared_ptr<INTERFACES::IDMWorker>& from,
                                   const std::shared_ptr<INTERFACES::IDMWorker>& to) {
    std::vector<std::shared_ptr<INTERFACES::IDMWorker>> fresh = stagesOf(to);
    for (const std::shared_ptr<INTERFACES::IDMWorker>& stage : stagesOf(from)) {
        INTERFACES::IDMWorker& old = *stage;
        // The first stage of the same kind not yet taken (the two lock-code stages are one
        // kind, and hold nothing of their own).
        const auto peer = std::find_if(fresh.begin(), fresh.end(), [&](const auto& candidate) {
            return candidate && typeid(*candidate) == typeid(old);
        });
        if (peer == fresh.end()) {
            stage->handOver(nullptr);
            continue;
        }
        stage->handOver(*peer);
        peer->reset();
    }
}

void DM_Dispatcher::wrap(ChainDraft& draft, const std::shared_ptr<INTERFACES::IDMWorker>& stage) {
    if (stage) {
        draft.head = stage;
    }
}

void DM_Dispatcher::addComboStage(ChainDraft& draft) {
    std::shared_ptr<INTERFACES::IComboSettings> combo = draft.context->getComboSettings();
    if (!combo) {
        return;
    }
    switch (combo->getComboMode()) {
        case 1:
            wrap(draft, factory->makeComboMixer(draft.head));
            break;
        case 2:
            wrap(draft, factory->makeCombo(draft.head));
            break;
        default:
            break;
    }
}

void DM_Dispatcher::addPostFilterStage(ChainDraft& draft) {
    std::shared_ptr<INTERFACES::IDataFilterSettings> filter = draft.context->getDataFilterSettings();
    if (!filter) {
        return;
    }
    using Side = WorkerChainFactory::LockSide;
    switch (filter->getLockCodeMode()) {
        case 1:
            wrap(draft, factory->makeLockCodeTime(draft.head, Side::POST, draft.lockedList, POST_LOCKED_LIST_LIMIT,
                                                  filter->getTimeWindowDuration()));
            break;
        case 2:
            wrap(draft, factory->makeLockCodeWindow(draft.head, Side::POST, draft.lockedList, POST_LOCKED_LIST_LIMIT,
                                                    filter->getNumberOfReadingWindows()));
            break;
        default:
            break;
    }
}

void DM_Dispatcher::addModeStage(ChainDraft& draft) {
    switch (factsOf(*draft.context).stage) {
        case GLOBAL::ModeStage::ROF:
            wrap(draft, factory->makeRof(draft.head, draft.context));
            break;
        case GLOBAL::ModeStage::TUNNEL2:
            wrap(draft, factory->makeTunnel2(draft.head, draft.capabilities));
            break;
        case GLOBAL::ModeStage::PEAK_FILTER: {
            std::shared_ptr<INTERFACES::IDataFilterSettings> filter = draft.context->getDataFilterSettings();
            if (filter && filter->getPeakFilter() != 0) {
                wrap(draft, factory->makePeak(draft.head));
            }
            break;
        }
        case GLOBAL::ModeStage::NONE:
            break;
    }
}

void DM_Dispatcher::addCodemaskStage(ChainDraft& draft) {
    std::shared_ptr<INTERFACES::IDataFilterSettings> filter = draft.context->getDataFilterSettings();
    if (!filter) {
        return;
    }
    std::vector<GLOBAL::SwCodemask> rules = filter->getSwCodemasks();
    const std::size_t flags = factsOf(*draft.context).fixedCodemaskAntennas;
    bool anyEnabled = false;
    bool adapted = false;
    for (GLOBAL::SwCodemask& rule : rules) {
        if (!rule.enable) {
            continue;
        }
        anyEnabled = true;
        if (flags != 0 && rule.antennas != std::vector<bool>(flags, true)) {
            rule.antennas.assign(flags, true);
            adapted = true;
        }
    }
    // The whole list goes back, in order, disabled rules included, so that no rule is lost;
    // and only when a rule changed, so an unchanged section is left alone. It goes into the
    // chain's own copy of the context: the one it was given is the configuration in force,
    // which every way in reads and makes its changes on, and which the adapted rules would
    // otherwise change behind their backs (and on this thread, while they read it).
    if (adapted) {
        draft.context = draft.context->clone();
        filter = draft.context->getDataFilterSettings();
        filter->clearSwCodemasks();
        for (const GLOBAL::SwCodemask& rule : rules) {
            filter->addSwCodemask(rule);
        }
    }
    if (anyEnabled) {
        wrap(draft, factory->makeCodemask(draft.head));
    }
}

void DM_Dispatcher::addPreFilterStage(ChainDraft& draft) {
    std::shared_ptr<INTERFACES::IDataFilterSettings> filter = draft.context->getDataFilterSettings();
    if (!filter) {
        return;
    }
    using Side = WorkerChainFactory::LockSide;
    switch (filter->getLockCodeMode()) {
        case 1:
            wrap(draft, factory->makeLockCodeTime(draft.head, Side::PRE, draft.lockedList, 0,
                                                  filter->getTimeWindowDuration()));
            break;
        case 2:
            wrap(draft, factory->makeLockCodeWindow(draft.head, Side::PRE, draft.lockedList, 0,
                                                    filter->getNumberOfReadingWindows()));
            break;
        default:
            break;
    }
}

void DM_Dispatcher::addEPCLengthStage(ChainDraft& draft) {
    std::shared_ptr<INTERFACES::IDataOutputSettings> dataOutput = draft.context->getDataOutputSettings();
    if (dataOutput && dataOutput->getEpcLength() != 0) {
        wrap(draft, factory->makeEpcLength(draft.head));
    }
}

}  // namespace DM_Subsystem
