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
// forgets its ROSpecs.
void dropConfiguration(INTERFACES::IContext* context) {
    context->setStateConfigure();
    readingWindowCounter.store(0);
    postToReader(context->getDispatcher(), std::make_shared<CommandDeleteAllRospecs>());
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

void StateConfigure::configured() { context->setStateIdle(); }

void StateConfigure::deleteConfiguration() { dropConfiguration(context); }

void StateIdle::startReading() {
    context->setStateRequestReading();
    context->startReading();
}

void StateIdle::readingStarted() { context->setStateReading(); }

void StateIdle::deleteConfiguration() { dropConfiguration(context); }

void StateRequestReading::startReading() {
    const ModeRow* row = findModeRow(context->getOperationMode());
    if (row == nullptr || row->commands.start == nullptr) {
        return;
    }
    if (row->commands.startNeedsGpi2 && !context->getGpi2State()) {
        return;
    }
    postToReader(context->getDispatcher(), row->commands.start);
}

void StateRequestReading::readingStarted() { context->setStateReading(); }

void StateRequestReading::deleteConfiguration() { dropConfiguration(context); }

void StateReading::stopReading() {
    context->setStateRequestStopReading();
    context->stopReading();
}

void StateReading::readingStopped() { context->setStateIdle(); }

void StateReading::deleteConfiguration() { dropConfiguration(context); }

void StateRequestStopReading::stopReading() {
    if (const ModeRow* row = findModeRow(context->getOperationMode())) {
        postToReader(context->getDispatcher(), row->commands.stop);
    }
}

void StateRequestStopReading::readingStopped() { context->setStateIdle(); }

void StateRequestStopReading::deleteConfiguration() { dropConfiguration(context); }

}  // namespace GLOBAL
