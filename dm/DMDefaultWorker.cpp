/*
 * Ends the worker chain with a bounded queue between the delivering threads and the data thread,
 * and turns window changes into marker messages. push and pushAll first offer items to the
 * thread's direct handler, then apply the admission limit, waiting at most once per item before it
 * is counted as skipped. Window operations meet in onWindowEvent, which changes the state under
 * the mutex and sends the marker afterwards. After handOverTo, pushes and window operations are
 * passed to the successor. The data thread must have stopped before handOverTo or closeOut, since
 * both empty the queue themselves.
 */
#include "dm/DMDefaultWorker.h"

#include "core/Logger.h"
#include "core/Response.h"
#include "dm/DM_Dispatcher.h"
#include "modes/IContext.h"
#include "settings/IDataOutputSettings.h"

namespace DM_Subsystem {

namespace {

bool isQueuedKind(int kind) {
    return kind == GLOBAL::RESPONSE_EPC || kind == GLOBAL::RESPONSE_STATUS || kind == GLOBAL::RESPONSE_LOGGER ||
           kind == GLOBAL::RESPONSE_COMMUNICATION_STATUS;
}

// One pointer per thread, so a handler offered by one delivering thread is not seen by pushes on
// another.
thread_local DirectHandler* directHandler = nullptr;

}  // namespace

DirectHandler* DirectHandler::here() { return directHandler; }

// Remembers the handler set before, so scopes can nest: the destructor puts the outer one back.
DirectHandler::Scope::Scope(DirectHandler* handler) : saved(directHandler) { directHandler = handler; }

DirectHandler::Scope::~Scope() { directHandler = saved; }

// Must be called without `mutex`: a handler that asks mayBypassQueue locks it. A false result
// leaves the items to the caller.
bool DMDefaultWorker::handedDirectly(const std::shared_ptr<GLOBAL::Object>* items, std::size_t size) {
    DirectHandler* handler = directHandler;
    return handler != nullptr && size > 0 && handler->handleNow(*this, items, size);
}

// The answer is a snapshot; another thread's push may queue a record as soon as the lock is
// released.
bool DMDefaultWorker::mayBypassQueue() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !successor && !drops.inEpisode() && queue.empty();
}

DMDefaultWorker::DMDefaultWorker(unsigned admissionLimit, unsigned queueCapacity, std::chrono::milliseconds patience)
    : admissionLimit(admissionLimit), resumeLevel(admissionLimit / 4 * 3), patience(patience), queue(queueCapacity) {}

bool DMDefaultWorker::isRunning() {
    std::shared_ptr<DMDefaultWorker> next;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!successor) {
            return windowOpen;
        }
        next = successor;
    }
    return next->isRunning();
}

void DMDefaultWorker::setContext(std::shared_ptr<INTERFACES::IContext> value) {
    std::lock_guard<std::mutex> lock(mutex);
    context = std::move(value);
}

// Each pass of the loop tries admission under the lock. A second pass happens only after a wait,
// and it looks at `successor` again because a hand-over may have come in between.
void DMDefaultWorker::push(const std::shared_ptr<GLOBAL::Object>& message) {
    if (handedDirectly(&message, 1)) {
        return;
    }
    bool mayWait = true;
    for (;;) {
        std::shared_ptr<DMDefaultWorker> next;
        std::string logLine;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (successor) {
                next = successor;
            } else if (!message) {
                // The wake-up item skips the admission limit, so an overload cannot keep it out.
                queue.push(message);
                return;
            } else if (!isQueuedKind(message->getType())) {
                return;
            } else {
                unsigned waiting = 0;
                if (queue.pushIfAtMost(message, admissionLimit, waiting) || waiting <= admissionLimit) {
                    // Admitted (a full queue drops it silently, as push does).
                    if (!drops.inEpisode() || waiting > resumeLevel) {
                        return;
                    }
                    logLine = skippedLine(drops.end(GLOBAL::DropCount::Clock::now()));
                } else if (mayWait && !drops.inEpisode() && mayWaitForConsumer()) {
                    mayWait = false;  // wait below, with the lock released, then try once more
                } else {
                    logLine = noteSkipped(*message);
                    if (logLine.empty()) {
                        return;
                    }
                }
            }
        }
        if (next) {
            next->push(message);
            return;
        }
        // Logged with the mutex released. The item is already settled here, either queued or
        // counted as skipped, so it must not be tried again.
        if (!logLine.empty()) {
            GLOBAL::log(logLine, GLOBAL::ERROR);
            return;
        }
        queue.waitForRoom(resumeLevel, patience);
    }
}

// `at` is the first item not yet settled; it moves only when an item is queued, ignored or counted
// as skipped, so order survives waits and a hand-over in mid-batch.
void DMDefaultWorker::pushAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) {
    if (handedDirectly(batch.data(), batch.size())) {
        return;
    }
    std::size_t at = 0;
    // End of the run of queued kinds that `at` lies in, found once per run: an overloaded
    // queue refuses the run item by item, and searching again for each would cost the
    // square of a report's size just when the data thread is behind.
    std::size_t runEnd = 0;
    // Whether the item at `at` may still wait for room, as each push may once.
    bool mayWait = true;
    // Lines gather here while the mutex is held and are written after the whole batch, in order.
    std::vector<std::string> logLines;
    while (at < batch.size()) {
        std::shared_ptr<DMDefaultWorker> next;
        bool waitForRoom = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (successor) {
                next = successor;
            }
            while (!next && !waitForRoom && at < batch.size()) {
                const std::shared_ptr<GLOBAL::Object>& message = batch[at];
                if (!message || !isQueuedKind(message->getType())) {
                    // Kinds that are not queued are passed over without a count, as in push.
                    if (!message) queue.push(message);
                    ++at;
                    mayWait = true;
                    continue;
                }
                if (runEnd <= at) {
                    runEnd = at + 1;
                    while (runEnd < batch.size() && batch[runEnd] && isQueuedKind(batch[runEnd]->getType())) ++runEnd;
                }
                unsigned firstWaiting = 0;
                unsigned waiting = 0;
                const std::size_t taken =
                    queue.pushEachIfAtMost(&batch[at], runEnd - at, admissionLimit, firstWaiting, waiting);
                if (taken > 0) {
                    // Later items of the run found more waiting than the first: only the
                    // first can end an overload.
                    if (drops.inEpisode() && firstWaiting <= resumeLevel) {
                        logLines.push_back(skippedLine(drops.end(GLOBAL::DropCount::Clock::now())));
                    }
                    at += taken;
                    mayWait = true;
                    continue;
                }
                // batch[at] found the queue over its limit.
                if (mayWait && !drops.inEpisode() && mayWaitForConsumer()) {
                    mayWait = false;
                    // Ends the inner loop, so the lock is released before the wait; the same item
                    // is then tried once more.
                    waitForRoom = true;
                    continue;
                }
                std::string line = noteSkipped(*message);
                if (!line.empty()) logLines.push_back(std::move(line));
                ++at;
                // The next item may wait again in principle, but not while the episode that this
                // skip belongs to is running.
                mayWait = true;
            }
        }
        if (next) {
            if (at == 0) {
                next->pushAll(batch);
            } else {
                // Only the unsettled rest goes on: items before `at` were in the queue that the
                // hand-over moved, and sending them again would duplicate them.
                next->pushAll(std::vector<std::shared_ptr<GLOBAL::Object>>(
                    batch.begin() + static_cast<std::ptrdiff_t>(at), batch.end()));
            }
            break;
        }
        if (waitForRoom) {
            queue.waitForRoom(resumeLevel, patience);
        }
    }
    for (const std::string& line : logLines) {
        GLOBAL::log(line, GLOBAL::ERROR);
    }
}

// An empty result means there is nothing to log now; the skipped record has still been counted.
std::string DMDefaultWorker::noteSkipped(const GLOBAL::Object& record) {
    const auto now = GLOBAL::DropCount::Clock::now();
    if (drops.add(record.getType() == GLOBAL::RESPONSE_EPC ? 1 : 0, now)) {
        return "DM QUEUE: skipping records";
    }
    const GLOBAL::DropCount::Unsaid unsaid = drops.takeIfDue(now);
    return unsaid ? skippedLine(unsaid) : std::string();
}

// 12 items with 10 tag reads among them give "DM QUEUE: 12 records skipped (10 read(s))".
std::string DMDefaultWorker::skippedLine(const GLOBAL::DropCount::Unsaid& unsaid) {
    return "DM QUEUE: " + std::to_string(unsaid.items) + " records skipped (" + std::to_string(unsaid.reads) +
           " read(s))";
}

bool DMDefaultWorker::mayWaitForConsumer() const {
    const std::thread::id taker = consumer.load(std::memory_order_relaxed);
    // A default id means no thread has come to take items yet. The taking thread must not wait
    // either, as it would be waiting for itself. Relaxed order is enough because only the id is
    // compared.
    return taker != std::thread::id() && taker != std::this_thread::get_id();
}

void DMDefaultWorker::startReading() { onWindowEvent(WindowEvent::START); }

// The window state here follows start, stop and abort only.
void DMDefaultWorker::rofStop(std::uint64_t) {}

void DMDefaultWorker::stopReading() { onWindowEvent(WindowEvent::STOP); }

void DMDefaultWorker::abortReading() { onWindowEvent(WindowEvent::ABORT); }

void DMDefaultWorker::stopAcquisition(std::uint64_t) {}

void DMDefaultWorker::noteConsumer() {
    const std::thread::id self = std::this_thread::get_id();
    if (consumer.load(std::memory_order_relaxed) != self) {
        consumer.store(self, std::memory_order_relaxed);
    }
}

std::shared_ptr<GLOBAL::Object> DMDefaultWorker::pop() {
    // Registered before the take, so producers may wait for this thread even while it still blocks
    // on an empty queue.
    noteConsumer();
    return queue.pop();
}

// Touches this queue only and does not look at `successor`, so it has to run before handOverTo for
// the items to move along.
void DMDefaultWorker::giveBack(std::vector<std::shared_ptr<GLOBAL::Object>>& batch, std::size_t from) {
    queue.putBack(batch, from);
}

void DMDefaultWorker::waitForItem() {
    noteConsumer();
    queue.waitForItem();
}

// Does not register the consumer; waitForItem, called before it, has done that.
std::size_t DMDefaultWorker::takeWaiting(std::vector<std::shared_ptr<GLOBAL::Object>>& out, std::size_t most) {
    return queue.takeWaiting(out, most);
}

DMDefaultWorker::Leftovers DMDefaultWorker::closeOut() {
    Leftovers left;
    std::lock_guard<std::mutex> lock(mutex);
    // Nothing but this call takes items now, so size() items are there to pop.
    for (unsigned waiting = queue.size(); waiting > 0; --waiting) {
        if (auto record = queue.pop()) {
            ++left.waiting;
            if (record->getType() == GLOBAL::RESPONSE_EPC) ++left.waitingReads;
        }
    }
    if (drops.inEpisode()) {
        const GLOBAL::DropCount::Unsaid unsaid = drops.end(GLOBAL::DropCount::Clock::now());
        left.skipped = unsaid.items;
        left.skippedReads = unsaid.reads;
    }
    return left;
}

void DMDefaultWorker::handOverTo(const std::shared_ptr<DMDefaultWorker>& next) {
    if (!next || next.get() == this) {
        return;
    }
    // Both locks are held until `successor` is set, so no push can slip a record into the old
    // queue after it was emptied or into the new one ahead of the moved records.
    std::scoped_lock lock(mutex, next->mutex);
    // Nothing but this call can take items now, so size() items are there to pop.
    for (unsigned waiting = queue.size(); waiting > 0; --waiting) {
        std::shared_ptr<GLOBAL::Object> item = queue.pop();
        if (item) {
            // A plain push, so the admission limit does not refuse records that were admitted
            // once.
            next->queue.push(item);
        }
    }
    next->windowOpen = windowOpen;
    // A running overload episode goes on in the successor with the counts not yet logged.
    next->drops = drops;
    successor = next;
}

void DMDefaultWorker::onWindowEvent(WindowEvent event) {
    std::shared_ptr<DMDefaultWorker> next;
    std::shared_ptr<INTERFACES::IContext> target;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (successor) {
            next = successor;
        } else {
            const bool opening = event == WindowEvent::START;
            // An event that changes nothing sends no marker: a stop after an abort finds the
            // window already closed and ends here.
            if (windowOpen == opening) {
                return;
            }
            windowOpen = opening;
            // Copied together with the state change, so the marker goes to the context that was
            // current at that moment.
            target = context;
        }
    }
    if (next) {
        next->onWindowEvent(event);
        return;
    }
    // The marker goes out with the lock released: it comes back into push on this thread.
    switch (event) {
        case WindowEvent::START:
            sendMarker("<START>", target);
            GLOBAL::log("Reading window started", GLOBAL::INFO);
            break;
        case WindowEvent::STOP:
            sendMarker("<STOP>", target);
            GLOBAL::log("Reading window stopped", GLOBAL::INFO);
            break;
        case WindowEvent::ABORT:
            sendMarker("<ABORT>", target);
            GLOBAL::log("Reading window aborted", GLOBAL::INFO);
            break;
    }
}

// Without a context, data output settings or bus no marker is sent, but the window state has
// already changed and the caller still logs it.
void DMDefaultWorker::sendMarker(const std::string& marker,
                                 const std::shared_ptr<INTERFACES::IContext>& target) const {
    if (!target) {
        return;
    }
    std::shared_ptr<INTERFACES::IDataOutputSettings> dataOutput = target->getDataOutputSettings();
    if (!dataOutput) {
        return;
    }
    INTERFACES::Dispatcher* bus = target->getDispatcher();
    if (bus == nullptr) {
        return;
    }
    const std::string text = marker + dataOutput->getNewLineString(dataOutput->getNewLine());
    const std::size_t dataProcessing = INTERFACES::typeHash<DM_Dispatcher>();
    // The setting governs only the log record, which goes out ahead of the status; the status
    // marker is sent either way.
    if (dataOutput->getEnableReadingActivityMessage()) {
        bus->send(std::make_shared<GLOBAL::ResponseLogger>(text), dataProcessing, true);
    }
    bus->send(std::make_shared<GLOBAL::ResponseStatus>(text), dataProcessing, true);
}

}  // namespace DM_Subsystem
