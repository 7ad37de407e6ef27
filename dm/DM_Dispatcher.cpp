#include "dm/DM_Dispatcher.h"

#include <chrono>
#include <vector>

#include "core/CommandsLLRPM.h"
#include "core/ICommand.h"
#include "core/Logger.h"
#include "core/Receivers.h"
#include "core/ResponseEPC.h"
#include "dm/DMDefaultWorker.h"
#include "dm/DMROFBase.h"
#include "dm/TagOutputLine.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/IComboSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IGPOSettings.h"

namespace DM_Subsystem {

namespace {
// Lets components below this one address data processing by role (core/Receivers.h).
const INTERFACES::ReceiverClass<DM_Dispatcher> receiverClass(INTERFACES::Receiver::DataProcessing);
}  // namespace

DM_Dispatcher::DM_Dispatcher() : DM_Dispatcher(nullptr) {}

DM_Dispatcher::DM_Dispatcher(std::shared_ptr<WorkerChainFactory> chainFactory, PauseFunction pause)
    : factory(chainFactory ? std::move(chainFactory) : std::make_shared<WorkerChainFactory>()),
      pauseFunction(std::move(pause)) {
    // Until the first context a lone default worker collects what is delivered; it is
    // handed to the first real chain, so nothing sent early is lost.
    tail = std::make_shared<DMDefaultWorker>();
    head = tail;
    startDMThread();
}

DM_Dispatcher::~DM_Dispatcher() {
    stopThreads();
    stopDMKeepThread();
    stopDMKAckThread();
    stopDMStatusThread();
}

void DM_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
            if (auto newContext = std::dynamic_pointer_cast<INTERFACES::IContext>(message)) {
                applyContext(newContext);
            }
            break;
        case GLOBAL::CAPABILITIES:
            if (auto newCapabilities = std::dynamic_pointer_cast<GLOBAL::ContextCapabilities>(message)) {
                std::lock_guard<std::mutex> lock(chainMutex);
                capabilities = std::move(newCapabilities);
            }
            break;
        case GLOBAL::COMMAND_DM:
            // A message that claims the kind without being a command is ignored, not trusted.
            if (auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
                command->execute(this);
            }
            break;
        case GLOBAL::RESPONSE_EPC:
        case GLOBAL::RESPONSE_GPI:
        case GLOBAL::RESPONSE_STATUS:
        case GLOBAL::RESPONSE_LOGGER:
            pushIntoChain(message);
            break;
        case GLOBAL::RESPONSE_COMMUNICATION_STATUS:
            takeCommunicationStatus(message);
            break;
        case GLOBAL::RESPONSE_COMBO_EPC:
            comboRead(message);
            break;
        case GLOBAL::RESPONSE_INPUT_EPC:
            if (const auto* input = dynamic_cast<const GLOBAL::ResponseInputEPC*>(message.get())) {
                pushIntoChain(std::make_shared<GLOBAL::ResponseEPC>(*input));
            }
            break;
        default:
            break;
    }
}

namespace {

// Kinds update hands to the chain unchanged.
bool goesStraightIntoChain(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) return false;
    switch (message->getType()) {
        case GLOBAL::RESPONSE_EPC:
        case GLOBAL::RESPONSE_GPI:
        case GLOBAL::RESPONSE_STATUS:
        case GLOBAL::RESPONSE_LOGGER:
            return true;
        default:
            return false;
    }
}

}  // namespace

void DM_Dispatcher::updateAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) {
    for (const auto& message : batch) {
        if (!goesStraightIntoChain(message)) {
            // Rare (a command or a context among the reads): one at a time, in order.
            for (const auto& each : batch) update(each);
            return;
        }
    }
    std::shared_ptr<INTERFACES::IDMWorker> chain = getHead();
    if (chain) {
        // Tag reads that reach the chain's end with nothing waiting may be handled right here.
        DirectHandler::Scope direct(this);
        chain->pushAll(batch);
    }
}

void DM_Dispatcher::pushIntoChain(const std::shared_ptr<GLOBAL::Object>& message) {
    // The copy keeps the chain alive for this push even if a new context replaces it now.
    std::shared_ptr<INTERFACES::IDMWorker> chain = getHead();
    if (chain) {
        chain->push(message);
    }
}

void DM_Dispatcher::takeCommunicationStatus(const std::shared_ptr<GLOBAL::Object>& message) {
    const auto* status = dynamic_cast<const GLOBAL::ResponseCommunicationStatus*>(message.get());
    std::lock_guard<std::mutex> lock(communicationStatusMutex);
    if (status != nullptr && status->isOfEveryCause()) {
        communicationErrorFlag = status->toString() == "NOK";
    } else if (communicationErrorFlag.load()) {
        return;  // a configure step's "OK" while an error stands: no clearance happened
    }
    pushIntoChain(message);
}

void DM_Dispatcher::comboRead(const std::shared_ptr<GLOBAL::Object>& message) {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    std::shared_ptr<INTERFACES::IComboSettings> combo = current ? current->getComboSettings() : nullptr;
    if (combo && combo->getComboStopUhf()) {
        // A combo code ends the RFID reading: it counts only while reading is on, and in
        // every case reading is asked to stop.
        if (current->isStateReading()) {
            pushIntoChain(message);
        }
        current->stopReading();
        return;
    }
    pushIntoChain(message);
}

void DM_Dispatcher::applyContext(const std::shared_ptr<INTERFACES::IContext>& newContext) {
    std::lock_guard<std::mutex> rebuilding(rebuildMutex);
    endAcquisitionLeftBehind(newContext);
    const std::shared_ptr<INTERFACES::IContext> old = getContext();
    {
        std::lock_guard<std::mutex> lock(chainMutex);
        context = newContext;
    }
    // The window under way, and all its stages hold of it, goes on in the new chain when the
    // old configuration handed its reading on.
    rebuildChainLocked(old && old->handsReadingOn());
    configureKeepalive();
    configureStatus();
    gpoOnReadArmed = true;
}

void DM_Dispatcher::startReading() {
    if (auto chain = getHead()) {
        chain->startReading();
    }
}

void DM_Dispatcher::stopReading() {
    if (auto chain = getHead()) {
        chain->stopReading();
    }
}

void DM_Dispatcher::abortReading() {
    if (auto chain = getHead()) {
        chain->abortReading();
    }
}

void DM_Dispatcher::rofStop(std::uint64_t time) {
    if (auto chain = getHead()) {
        chain->rofStop(time);
    }
}

void DM_Dispatcher::rofEnd(std::uint64_t time) {
    if (DMROFBase* rof = rofStageOf(getHead())) {
        rof->closeAcquisition(time);
    }
}

void DM_Dispatcher::communicationError() { communicationErrorFlag = true; }

void DM_Dispatcher::communicationClearance() { communicationErrorFlag = false; }

std::string DM_Dispatcher::buildOutputLine(const std::shared_ptr<INTERFACES::IEPC>& tag) {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (!current || !current->getDataOutputSettings() || !tag) {
        return std::string();
    }
    return buildTagOutputLine(current, tag);
}

std::shared_ptr<INTERFACES::IContext> DM_Dispatcher::getContext() const {
    std::lock_guard<std::mutex> lock(chainMutex);
    return context;
}

std::shared_ptr<GLOBAL::ContextCapabilities> DM_Dispatcher::getCapabilities() const {
    std::lock_guard<std::mutex> lock(chainMutex);
    return capabilities;
}

std::shared_ptr<INTERFACES::IDMWorker> DM_Dispatcher::getHead() const {
    std::lock_guard<std::mutex> lock(chainMutex);
    return head;
}

void DM_Dispatcher::startDMThread() {
    finishing.store(false);
    {
        std::lock_guard<std::mutex> lock(chainMutex);
        finished = false;
    }
    dmThread.start([this] { runDMThread(); });
}

void DM_Dispatcher::stopThreads() {
    dmThread.stop([this] {
        // Taking each mutex once orders the cleared flag before the thread's next test.
        { std::lock_guard<std::mutex> lock(chainMutex); }
        chainCondition.notify_all();
        { std::lock_guard<std::mutex> lock(pauseMutex); }
        pauseCondition.notify_all();
        pushIntoChain(nullptr);
    });
}

void DM_Dispatcher::runDMThread() {
    std::shared_ptr<INTERFACES::IContext> current;
    std::shared_ptr<DMDefaultWorker> last;
    {
        // Nothing is taken from the chain before a context is there.
        std::unique_lock<std::mutex> lock(chainMutex);
        chainCondition.wait(lock,
                            [this] { return !dmThread.isRunning() || finishing.load() || (context && head); });
        if (head) {
            current = context;
            last = tail;
        }
    }
    if (current && last) {
        // The context and the chain change only while this thread is stopped, so what the
        // lines need of the settings holds for the whole run: taken once here, not looked up
        // for every read.
        LineSettings settings;
        settings.dataOutput = current->getDataOutputSettings();
        if (settings.dataOutput) {
            settings.format = TagLineFormat::of(*current);
            settings.delayFirstTag = settings.dataOutput->getDelayFirstTag();
            settings.antennaOffset = settings.dataOutput->getAntennaOffset();
            settings.delayBetweenTagCodes = settings.dataOutput->getDelayBetweenTagCodes();
        }
        std::lock_guard<std::mutex> turn(turnMutex);
        handling.current = current;
        handling.last = last;
        handling.settings = std::move(settings);
        handling.line.reserve(256);
        handling.outgoing.reserve(BATCH_SIZE);
        handling.active = true;
    }
    // Everything waiting is taken in one go, with the turn held from before the take to the
    // end of the send, and what it hands on leaves in one go too, in the order it was taken.
    std::vector<std::shared_ptr<GLOBAL::Object>> batch;
    batch.reserve(BATCH_SIZE);
    while (dmThread.isRunning() && current && last) {
        last->waitForItem();
        {
            std::lock_guard<std::mutex> turn(turnMutex);
            batch.clear();
            last->takeWaiting(batch, BATCH_SIZE);
            std::size_t handled = 0;
            while (handled < batch.size() && dmThread.isRunning()) {
                handleItems(&batch[handled], 1);
                ++handled;
            }
            if (handled < batch.size()) {
                // Stopped for a new context: what was taken and not handled waits for the
                // next chain, as it would have had it not been taken yet.
                last->giveBack(batch, handled);
            }
            sendOutgoing(handling.outgoing);
        }
        // Everything queued before finish() was called has been taken and handed on.
        if (finishing.load() && last->queued() == 0) {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> turn(turnMutex);
        handling.active = false;
        handling.current.reset();
        handling.last.reset();
        handling.settings = LineSettings{};
    }
    if (finishing.load()) {
        {
            std::lock_guard<std::mutex> lock(chainMutex);
            finished = true;
        }
        chainCondition.notify_all();
    }
}

void DM_Dispatcher::handleItems(const std::shared_ptr<GLOBAL::Object>* items, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::shared_ptr<GLOBAL::Object>& item = items[i];
        if (!item) {
            continue;
        }
        switch (item->getType()) {
            case GLOBAL::RESPONSE_LOGGER:
            case GLOBAL::RESPONSE_STATUS:
            case GLOBAL::RESPONSE_COMMUNICATION_STATUS:
                handling.outgoing.push_back(item);
                break;
            case GLOBAL::RESPONSE_EPC:
                sendTag(handling.current, handling.settings, item, handling.line, handling.outgoing);
                break;
            default:
                break;
        }
    }
}

namespace {
// Set while this thread handles records directly: what it sends may come back here (a
// marker through the reader manager), and that goes the queued way.
thread_local bool handlingDirectly = false;
}  // namespace

bool DM_Dispatcher::handleNow(DMDefaultWorker& from, const std::shared_ptr<GLOBAL::Object>* items,
                              std::size_t size) {
    if (handlingDirectly) {
        return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
        // Only tag reads: a wake-up item must reach the data thread, and other records keep
        // the order the queue gives them.
        if (!items[i] || items[i]->getType() != GLOBAL::RESPONSE_EPC) {
            return false;
        }
    }
    std::unique_lock<std::mutex> turn(turnMutex, std::try_to_lock);
    if (!turn.owns_lock() || !handling.active || handling.last.get() != &from || !dmThread.isRunning() ||
        finishing.load()) {
        return false;
    }
    // A pause between lines and a GPO command per read wait: they stay on the data thread.
    if ((handling.settings.dataOutput && handling.settings.delayBetweenTagCodes > 0) || gpoOnReadArmed.load()) {
        return false;
    }
    if (!from.mayBypassQueue()) {
        return false;
    }
    struct Mark {
        Mark() { handlingDirectly = true; }
        ~Mark() { handlingDirectly = false; }
    } handlingHere;
    handleItems(items, size);
    sendOutgoing(handling.outgoing);
    return true;
}

bool DM_Dispatcher::finish(std::chrono::milliseconds limit) {
    // No context change restarts the thread meanwhile.
    std::lock_guard<std::mutex> rebuilding(rebuildMutex);
    if (dmThread.isRunning()) {
        finishing.store(true);
        { std::lock_guard<std::mutex> lock(chainMutex); }
        chainCondition.notify_all();
        // Wakes a data thread that waits for an item, so it sees the request.
        pushIntoChain(nullptr);
        std::unique_lock<std::mutex> lock(chainMutex);
        chainCondition.wait_for(lock, limit, [this] { return finished; });
    }
    stopThreads();
    std::shared_ptr<DMDefaultWorker> last;
    {
        std::lock_guard<std::mutex> lock(chainMutex);
        last = tail;
    }
    const DMDefaultWorker::Leftovers left = last ? last->closeOut() : DMDefaultWorker::Leftovers{};
    if (left.skipped > 0) {
        GLOBAL::log("DM QUEUE: " + std::to_string(left.skipped) + " records skipped (" +
                        std::to_string(left.skippedReads) + " read(s))",
                    GLOBAL::ERROR);
    }
    if (left.waiting > 0) {
        GLOBAL::log("DM: stopping: " + std::to_string(left.waiting) + " records not handed on (" +
                        std::to_string(left.waitingReads) + " read(s))",
                    GLOBAL::ERROR);
    }
    return left.waiting == 0;
}

void DM_Dispatcher::sendOutgoing(std::vector<std::shared_ptr<GLOBAL::Object>>& outgoing) {
    sendAll(outgoing, 0, true);
    outgoing.clear();
}

void DM_Dispatcher::sendTag(const std::shared_ptr<INTERFACES::IContext>& current, const LineSettings& settings,
                            const std::shared_ptr<GLOBAL::Object>& item, std::string& line,
                            std::vector<std::shared_ptr<GLOBAL::Object>>& outgoing) {
    INTERFACES::IEPC* tag = item->asTagRead();
    if (tag == nullptr) {
        return;
    }
    const std::shared_ptr<INTERFACES::IDataOutputSettings>& dataOutput = settings.dataOutput;
    if (dataOutput) {
        if (settings.delayFirstTag) {
            applyOutputDelay(settings.delayBetweenTagCodes, outgoing);
        }
        if (gpoOnReadArmed) {
            // The output command goes after the lines before it.
            sendOutgoing(outgoing);
            setGPOOnRead(current, tag->getAntenna());
        }
        const int offset = settings.antennaOffset;
        if (offset != 0) {
            // Wrapping addition: any offset is allowed, and an overflow must not be undefined.
            tag->setAntenna(static_cast<int>(static_cast<std::uint32_t>(tag->getAntenna()) +
                                             static_cast<std::uint32_t>(offset)));
        }
        line.clear();
        appendTagOutputLine(settings.format, *tag, line);
        tag->setText(line);
    }
    countRead();
    outgoing.push_back(item);
    if (dataOutput && !settings.delayFirstTag) {
        applyOutputDelay(settings.delayBetweenTagCodes, outgoing);
    }
}

void DM_Dispatcher::countRead() {
    const int count = readCount.load(std::memory_order_relaxed);
    readCount.store(count == READ_COUNT_MAX ? 0 : count + 1, std::memory_order_relaxed);
}

void DM_Dispatcher::applyOutputDelay(int delay, std::vector<std::shared_ptr<GLOBAL::Object>>& outgoing) {
    const std::uint32_t wanted = delay > 0 ? static_cast<std::uint32_t>(delay) : 0u;
    if (outputDelay.load(std::memory_order_relaxed) != wanted) {
        outputDelay = wanted;
    }
    if (wanted != 0) {
        // The pause is between lines as they leave.
        sendOutgoing(outgoing);
        pause(wanted);
    }
}

void DM_Dispatcher::pause(std::uint32_t milliseconds) {
    if (pauseFunction) {
        pauseFunction(milliseconds);
        return;
    }
    // A wake-up before the time is up sleeps on for the rest; only a stop ends it early, so
    // a new context never waits out a long pause.
    std::unique_lock<std::mutex> lock(pauseMutex);
    pauseCondition.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !dmThread.isRunning(); });
}

void DM_Dispatcher::setGPOOnRead(const std::shared_ptr<INTERFACES::IContext>& current, int antenna) {
    std::shared_ptr<INTERFACES::IGPOSettings> gpo = current ? current->getGPOSettingsInUse() : nullptr;
    if (!gpo) {
        gpoOnReadArmed = false;
        return;
    }
    bool sent = false;
    for (const std::shared_ptr<INTERFACES::IGPOItem>& item : gpo->getGPOItems()) {
        if (item && (item->getMode() == 1 || item->getMode() == 2)) {
            send(std::make_shared<GLOBAL::CommandSetGPO>(antenna, 1), 0, true);
            sent = true;
        }
    }
    gpoOnReadArmed = sent;
}

}  // namespace DM_Subsystem
