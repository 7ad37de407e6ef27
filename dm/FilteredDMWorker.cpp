/*
 * Forwards each call to `next` without a null check, so a stage needs a worker behind it. pushAll
 * and handOver are not forwarded here: the inherited pushAll calls the stage's own push once per
 * message, and the inherited handOver does nothing.
 */
#include "dm/FilteredDMWorker.h"

#include "modes/IContext.h"

namespace DM_Subsystem {

bool FilteredDMWorker::isRunning() { return next->isRunning(); }

void FilteredDMWorker::setContext(std::shared_ptr<INTERFACES::IContext> context) {
    next->setContext(std::move(context));
}

void FilteredDMWorker::push(const std::shared_ptr<GLOBAL::Object>& message) { next->push(message); }

void FilteredDMWorker::startReading() { next->startReading(); }

void FilteredDMWorker::rofStop(std::uint64_t timestamp) { next->rofStop(timestamp); }

void FilteredDMWorker::stopReading() { next->stopReading(); }

void FilteredDMWorker::abortReading() { next->abortReading(); }

void FilteredDMWorker::stopAcquisition(std::uint64_t timestamp) { next->stopAcquisition(timestamp); }

std::shared_ptr<GLOBAL::Object> FilteredDMWorker::pop() { return next->pop(); }

}  // namespace DM_Subsystem
