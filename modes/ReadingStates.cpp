#include "modes/ReadingStates.h"

#include <memory>

#include "core/CommandsLLRPM.h"
#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/Dispatcher.h"
#include "core/ReadingWindow.h"
#include "core/Receivers.h"
#include "core/Response.h"
#include "modes/IContext.h"
#include "modes/ModeCommands.h"
#include "modes/ModeTable.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

namespace {

// The context's dispatcher when it is the reader manager, null otherwise. start and
// configure only act with the reader manager behind them.
INTERFACES::Dispatcher* readerManagerOf(INTERFACES::IContext* context) {
    INTERFACES::Dispatcher* dispatcher = context->getDispatcher();
    if (dynamic_cast<INTERFACES::IRORACommands*>(dispatcher) == nullptr) {
        return nullptr;
    }
    return dispatcher;
}

void post(INTERFACES::Dispatcher* dispatcher, std::shared_ptr<Object> message, std::size_t target,
          bool directed) {
    if (dispatcher != nullptr && message) {
        dispatcher->send(message, target, directed);
    }
}

void postToReader(INTERFACES::Dispatcher* dispatcher, std::shared_ptr<Object> message) {
    post(dispatcher, std::move(message), INTERFACES::receiverHash(INTERFACES::Receiver::LLRPManager), true);
}

void postToReader(INTERFACES::Dispatcher* dispatcher, ModeCommands::Maker maker) {
    if (maker != nullptr) {
        postToReader(dispatcher, maker());
    }
}

// Leaving the configuration: the reading windows start counting afresh and the reader
// forgets its ROSpecs. A window handed on to the next configuration goes on, and so does the
// count its lock codes were made under.
void dropConfiguration(INTERFACES::IContext* context) {
    context->setStateConfigure();
    if (!context->handsReadingOn()) readingWindowCounter.store(0);
    postToReader(context->getDispatcher(), std::make_shared<CommandDeleteAllRospecs>());
}

using Held = INTERFACES::IContext::HeldRequest;

// Holds `request` in `holder` when it is still the current state; otherwise the context
// has moved on meanwhile and the request goes to the state now current.
void holdOrPassOn(INTERFACES::IContext* context, const INTERFACES::IState* holder, Held request) {
    bool held = false;
    context->exchangeHeldRequest(holder, request, held);
    if (held) {
        return;
    }
    if (request == Held::START) {
        context->startReading();
    } else {
        context->stopReading();
    }
}

// After a transition ended: what was asked for while the context waited for it, in
// whichever state it was asked.
void runHeld(INTERFACES::IContext* context) {
    switch (context->takeHeldRequest()) {
        case Held::START: context->startReading(); break;
        case Held::STOP: context->stopReading(); break;
        case Held::NONE: break;
    }
}

void postStart(INTERFACES::IContext* context) {
    const ModeRow* row = findModeRow(context->getOperationMode());
    if (row == nullptr || row->commands.start == nullptr) {
        return;
    }
    if (row->commands.startNeedsGpi2 && !context->getGpi2State()) {
        return;
    }
    postToReader(context->getDispatcher(), row->commands.start);
    context->noteTransitionAsked();
}

void postStop(INTERFACES::IContext* context) {
    const ModeRow* row = findModeRow(context->getOperationMode());
    if (row == nullptr || row->commands.stop == nullptr) {
        return;
    }
    postToReader(context->getDispatcher(), row->commands.stop);
    context->noteTransitionAsked();
}

}  // namespace

void StateInit::start() {
    INTERFACES::Dispatcher* manager = readerManagerOf(context);
    if (manager == nullptr) {
        return;
    }
    const ModeRow* row = findModeRow(context->getOperationMode());
    if (row != nullptr && row->startClearsReaderOnly) {
        postToReader(manager, std::make_shared<CommandDeleteAllRospecs>());
        // Everyone but the output hub: the LLRP manager executes it, the others ignore it.
        post(manager, std::make_shared<CommandEnableImpinjExtensions>(),
             INTERFACES::receiverHash(INTERFACES::Receiver::OutputHub), false);
        postToReader(manager, std::make_shared<CommandGetCapabilities>());
    } else {
        postToReader(manager, std::make_shared<CommandReconnectReader>());
    }
}

void StateInit::initialize() {
    context->setStateConfigure();
    context->configure();
}

void StateConfigure::configure() {
    INTERFACES::Dispatcher* manager = readerManagerOf(context);
    if (manager == nullptr) {
        return;
    }
    post(manager, std::make_shared<CommandRShellSyslogConfig>(),
         INTERFACES::receiverHash(INTERFACES::Receiver::ReaderShell), true);
    post(manager, std::make_shared<ResponseCommunicationStatus>("OK"),
         INTERFACES::receiverHash(INTERFACES::Receiver::DataProcessing), true);
    if (const ModeRow* row = findModeRow(context->getOperationMode())) {
        postToReader(manager, row->commands.configure);
    }
}

void StateConfigure::configured() {
    if (context->pendingSelfStart() == INTERFACES::IContext::SelfStart::AT_ENABLING) {
        // The reader starts the ROSpec by itself once it is enabled: that start is under way,
        // and a stop asked for meanwhile follows it.
        context->setStateRequestReading();
        context->noteTransitionAsked();
    } else {
        context->setStateIdle();
    }
    runHeld(context);
}

// The reader is not ready to read before its configuration is in: a start waits for it (a
// stop then only withdraws the start, there being nothing to stop).
void StateConfigure::startReading() { holdOrPassOn(context, this, Held::START); }

void StateConfigure::stopReading() { holdOrPassOn(context, this, Held::STOP); }

void StateConfigure::deleteConfiguration() { dropConfiguration(context); }

void StateIdle::startReading() {
    context->setStateRequestReading();
    postStart(context);
}

// The reader started by itself (a trigger, an immediate start): the context follows.
void StateIdle::readingStarted() {
    context->setStateReading();
    runHeld(context);
}

// Nothing to stop on the reader; a start the program was to make at the first enabling is
// withdrawn.
void StateIdle::stopReading() { context->withdrawFirstEnablingStart(); }

void StateIdle::deleteConfiguration() { dropConfiguration(context); }

// Asked again while the start is under way: a stop held meanwhile is withdrawn, and the
// start that went out stands; otherwise the start is asked for again, which is also how a
// start that waited for its door input goes out.
void StateRequestReading::startReading() {
    bool held = false;
    const Held previous = context->exchangeHeldRequest(this, Held::NONE, held);
    if (!held) {
        context->startReading();
        return;
    }
    if (previous == Held::STOP && context->isTransitionAsked()) {
        return;
    }
    // The reader starts this ROSpec by itself: a START_ROSPEC would find it running.
    if (context->pendingSelfStart() == INTERFACES::IContext::SelfStart::AT_ENABLING) {
        return;
    }
    postStart(context);
}

// The reader cannot stop what it has not started yet: the stop waits for the start.
void StateRequestReading::stopReading() { holdOrPassOn(context, this, Held::STOP); }

void StateRequestReading::readingStarted() {
    context->setStateReading();
    runHeld(context);
}

void StateRequestReading::deleteConfiguration() { dropConfiguration(context); }

void StateReading::stopReading() {
    context->setStateRequestStopReading();
    postStop(context);
}

// The reader stopped by itself (a stop trigger): the context follows.
void StateReading::readingStopped() {
    context->setStateIdle();
    runHeld(context);
}

void StateReading::deleteConfiguration() { dropConfiguration(context); }

// A start while the stop is under way waits for the reader to end the ROSpec; starting it
// again before would be refused, and the start lost.
void StateRequestStopReading::startReading() { holdOrPassOn(context, this, Held::START); }

// Asked again while the stop is under way: a start held meanwhile is withdrawn, and the
// stop that went out stands; otherwise the stop is asked for again.
void StateRequestStopReading::stopReading() {
    bool held = false;
    const Held previous = context->exchangeHeldRequest(this, Held::NONE, held);
    if (!held) {
        context->stopReading();
        return;
    }
    if (previous == Held::START && context->isTransitionAsked()) {
        return;
    }
    postStop(context);
}

void StateRequestStopReading::readingStopped() {
    context->setStateIdle();
    runHeld(context);
}

void StateRequestStopReading::deleteConfiguration() { dropConfiguration(context); }

}  // namespace GLOBAL
