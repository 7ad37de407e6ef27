#include "outputs/CIM_Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <initializer_list>
#include <typeinfo>

#include "cloud/MQTTOutput.h"
#include "core/CommandString.h"
#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/Object.h"
#include "core/Receivers.h"
#include "core/Response.h"
#include "core/StopBounds.h"
#include "core/TextCommand.h"
#include "llrp/ReaderChecker.h"
#include "modes/IContext.h"
#include "outputs/FTP_Dispatcher.h"
#include "outputs/KWedgeOutput.h"
#include "outputs/Liveread.h"
#include "outputs/POST_Dispatcher.h"
#include "outputs/RawTCPOutput.h"
#include "outputs/SerialOutput.h"
#include "outputs/WSServer_Dispatcher.h"
#include "outputs/Websocket_Dispatcher.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"
#include "web/WEB_Dispatcher.h"
#include "web/json/DocumentChecks.h"
#include "web/json/FieldPaths.h"
#include "web/json/RefusedField.h"

namespace CIM_Subsystem {

namespace {
// Lets components below this one address the output hub by role (core/Receivers.h).
const INTERFACES::ReceiverClass<CIM_Dispatcher> receiverClass(INTERFACES::Receiver::OutputHub);

std::size_t managerHash() { return INTERFACES::receiverHash(INTERFACES::Receiver::ReaderManager); }
const std::size_t CLOUD = INTERFACES::typeHash<MQTTOutput>();

}  // namespace

CIM_Dispatcher::CIM_Dispatcher(const HubOptions& options) {
    createModules(options);
    if (!commandThread.isRunning()) {
        start();
    }
}

void CIM_Dispatcher::stopCommandThread() {
    commandThread.stop([this] { commandQueue.push(nullptr); });
}

CIM_Dispatcher::~CIM_Dispatcher() {
    stopCommandThread();
    stopModules();
    std::lock_guard<std::mutex> lock(stateMutex);
    context.reset();
}

void CIM_Dispatcher::stopModules() {
    detachAll();
    deliverCollections();
    checker.reset();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        capabilities.reset();
    }
    liveread.reset();
    ftpOutput.reset();
    wsServerOutput.reset();
    websocketOutput.reset();
    postOutput.reset();
    keyboardWedge.reset();
    webApi.reset();
    mqttOutput.reset();
    rawTCPOutput.reset();
    serialOutput.reset();
}

void CIM_Dispatcher::deliverCollections() {
    // Nothing reaches the outputs any more (detachAll): what HTTP POST and FTP collected goes
    // out as their last reports, and both servers take them at the same time, within the
    // stop's one bound for it. What is left when it ends, each output's runner counts as it goes.
    const auto deadline = std::chrono::steady_clock::now() + GLOBAL::STOP_REPORT_DELIVERY_BOUND;
    const std::initializer_list<Collecting_Subsystem::CollectingOutput*> collecting = {postOutput.get(),
                                                                                      ftpOutput.get()};
    for (auto* output : collecting) {
        if (output) output->closeForStop();
    }
    for (auto* output : collecting) {
        if (output) output->deliverBy(deadline);
    }
}

void CIM_Dispatcher::createModules(const HubOptions& options) {
    checker = std::make_unique<LLRP_Subsystem::ReaderChecker>();
    rawTCPOutput = std::make_unique<RawTCPOutput>();
    // One history of the configurations shown, so that a change from either way in may name
    // what the other showed as its base.
    const auto shown = std::make_shared<WEB_Subsystem::ShownConfigurations>();
    mqttOutput = std::make_unique<MQTTOutput>(options.cloud, shown);
    serialOutput = std::make_unique<SerialOutput>();
    keyboardWedge = std::make_unique<KWedgeOutput>();
    webApi = std::make_unique<WEB_Subsystem::WEB_Dispatcher>([] { return std::time(nullptr); },
                                                             WEB_Subsystem::WebPaths::reader(),
                                                             WEB_Subsystem::WebUploadLimits(), options.webChanges,
                                                             shown);
    postOutput = std::make_unique<POST_Subsystem::POST_Dispatcher>();
    websocketOutput = std::make_unique<Websocket_Subsystem::Websocket_Dispatcher>();
    wsServerOutput = std::make_unique<WSServer_Subsystem::WSServer_Dispatcher>();
    ftpOutput = std::make_unique<FTP_Subsystem::FTP_Dispatcher>();
    // Created after the outputs; it has no settings and stays attached for good.
    liveread = std::make_unique<Liveread_Subsystem::Liveread>();

    postOutput->attach(this);
    websocketOutput->attach(this);
    wsServerOutput->attach(this);
    ftpOutput->attach(this);
    liveread->attach(this);
    mqttOutput->attach(this);
    attach(liveread.get());
    // The web API hears everything the hub passes on and sends its submissions and
    // commands to the hub.
    webApi->attach(this);
    attach(webApi.get());
    // The web API holds copies of the contexts; the one in force, which reads, is here.
    webApi->setReadingSource([this] {
        std::shared_ptr<INTERFACES::IContext> saying;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            saying = inHand && !inHandApplied && beforeInHand ? beforeInHand : context;
        }
        return saying && saying->isReadingAsSaid();
    });
    serialOutput->attach(this);
    rawTCPOutput->attach(this);

    switchableOutputs = {
        // Not on readers with antenna hubs, except model 2001052 (its port is a USB adapter).
        {serialOutput.get(),
         [](const CIM_Dispatcher& hub, INTERFACES::IDataOutputSettings&, INTERFACES::ISystemSettings*) {
             const auto reader = hub.getCapabilities();
             return reader && (reader->getModelNumber() == SerialOutput::kUsbModelNumber || !reader->hasAntennaHubs());
         },
         [](INTERFACES::IDataOutputSettings* output, INTERFACES::ISystemSettings* system) {
             return system && system->getEnabledSerialPort() && output && output->getEnableSerialEpcPrint();
         }},
        {rawTCPOutput.get(),
         [](const CIM_Dispatcher&, INTERFACES::IDataOutputSettings&, INTERFACES::ISystemSettings*) { return true; },
         [](INTERFACES::IDataOutputSettings* output, INTERFACES::ISystemSettings* system) {
             return system && system->getEnabledRawTcpSocket() && output && output->getEnableRawTcpEpcPrint();
         }},
        // Never observes the hub: it types tag lines and has nothing to say.
        {keyboardWedge.get(),
         [](const CIM_Dispatcher&, INTERFACES::IDataOutputSettings&, INTERFACES::ISystemSettings*) { return true; },
         [](INTERFACES::IDataOutputSettings* output, INTERFACES::ISystemSettings*) {
             return output && output->getEnableKeyboardWedge();
         }},
        {postOutput.get(),
         [](const CIM_Dispatcher&, INTERFACES::IDataOutputSettings&, INTERFACES::ISystemSettings*) { return true; },
         [](INTERFACES::IDataOutputSettings* output, INTERFACES::ISystemSettings*) {
             return output && output->getEnableHttpPost();
         }},
        {websocketOutput.get(),
         [](const CIM_Dispatcher&, INTERFACES::IDataOutputSettings&, INTERFACES::ISystemSettings*) { return true; },
         [](INTERFACES::IDataOutputSettings* output, INTERFACES::ISystemSettings*) {
             return output && output->getWebSocketEnabled();
         }},
        {wsServerOutput.get(),
         [](const CIM_Dispatcher&, INTERFACES::IDataOutputSettings&, INTERFACES::ISystemSettings*) { return true; },
         [](INTERFACES::IDataOutputSettings* output, INTERFACES::ISystemSettings*) {
             return output && output->getWebSocketServerEnabled();
         }},
        // Only configurations with an FTP part reach the FTP output at all.
        {ftpOutput.get(),
         [](const CIM_Dispatcher&, INTERFACES::IDataOutputSettings& output, INTERFACES::ISystemSettings*) {
             return output.getAdvancedOutputSettings() != nullptr;
         },
         [](INTERFACES::IDataOutputSettings* output, INTERFACES::ISystemSettings*) {
             const auto ftp = output ? output->getAdvancedOutputSettings() : nullptr;
             return ftp && ftp->getFtpEnabled();
         }},
        {mqttOutput.get(),
         [](const CIM_Dispatcher&, INTERFACES::IDataOutputSettings&, INTERFACES::ISystemSettings* system) {
             return system && system->getNimbaraSettings();
         },
         [](INTERFACES::IDataOutputSettings*, INTERFACES::ISystemSettings* system) {
             const auto cloud = system ? system->getNimbaraSettings() : nullptr;
             return cloud && cloud->getEnableNimbara();
         }},
    };
}

void CIM_Dispatcher::start() {
    commandThread.start([this] { run(); });
}

std::shared_ptr<INTERFACES::IContext> CIM_Dispatcher::getContext() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return context;
}

std::shared_ptr<GLOBAL::ContextCapabilities> CIM_Dispatcher::getCapabilities() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return capabilities;
}

void CIM_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
            onContext(message);
            break;
        case GLOBAL::CAPABILITIES:
            onCapabilities(message);
            break;
        case GLOBAL::COMMAND_RLLM:
            if (isShellQuestion(message)) {
                // A question waits for the reader shell, which nothing on the line of
                // commands needs: the manager asks it on a thread of its own.
                send(message, managerHash(), true);
                break;
            }
            [[fallthrough]];
        case GLOBAL::COMMAND_STRING:
        case GLOBAL::COMMAND_LLRPM:
        case GLOBAL::COMMAND_RORA:
        case GLOBAL::COMMAND_DM:
        case GLOBAL::MQTT_COMMAND:
            // Sent, not offered: one of the program's own (a keep-alive's clearance, a
            // communication error), which a flood from outside never drops.
            commandQueue.push(message);
            break;
        case GLOBAL::CONTEXT_SUBMITTED:
        case GLOBAL::RESPONSE_MQTT_STATUS:
            // Bounded where they come from (the web API's and the cloud's lines of changes,
            // the cloud link's states): never dropped here.
            commandQueue.push(message);
            break;
        case GLOBAL::RESPONSE_EPC:
        case GLOBAL::RESPONSE_STATUS:
        case GLOBAL::RESPONSE_LOGGER:
        case GLOBAL::RESPONSE_ERROR:
        case GLOBAL::RESPONSE_KEEPALIVE:
        case GLOBAL::RESPONSE_NETWORK:
        case GLOBAL::RESPONSE_COMMUNICATION_STATUS:
            send(message, managerHash(), false);
            break;
        case GLOBAL::RESPONSE_STORE_STATUS:
            onStoreStatus(message);
            break;
        case GLOBAL::RESPONSE_READER_SYSTEM:
            // The web API shows it in its status.
            sendToWebApi(message);
            break;
        case GLOBAL::RESPONSE_COMBO_EPC:
        case GLOBAL::RESPONSE_INPUT_EPC:
            send(message, managerHash(), true);
            break;
        case GLOBAL::RESPONSE_IMAGE_STATUS:
        case GLOBAL::MQTT_STATUS:
        case GLOBAL::MQTT_LOG:
            // Only the cloud connection publishes these; no other output may see them.
            send(message, CLOUD, true);
            break;
        default:
            break;
    }
}

bool CIM_Dispatcher::isShellQuestion(const std::shared_ptr<GLOBAL::Object>& message) {
    const auto question = std::dynamic_pointer_cast<GLOBAL::CommandRShellGetNetworkConfig>(message);
    return question && question->getQuestion() != 0;
}

bool CIM_Dispatcher::offer(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return true;
    }
    switch (message->getType()) {
        case GLOBAL::COMMAND_RLLM:
            if (isShellQuestion(message)) {
                // Nobody to ask once the manager has let go of the hub (the stop).
                const auto observers = getObservers();
                if (std::none_of(observers.begin(), observers.end(), [](const INTERFACES::IObserver* o) {
                        return typeid(*o).hash_code() == managerHash();
                    })) {
                    return false;
                }
                send(message, managerHash(), true);
                return true;
            }
            [[fallthrough]];
        case GLOBAL::COMMAND_STRING:
        case GLOBAL::COMMAND_LLRPM:
        case GLOBAL::COMMAND_RORA:
        case GLOBAL::COMMAND_DM:
        case GLOBAL::MQTT_COMMAND:
            return commandQueue.offer(message);
        default:
            update(message);
            return true;
    }
}

void CIM_Dispatcher::updateAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) {
    for (const auto& message : batch) {
        const int kind = message ? message->getType() : -1;
        const bool everyOutput = kind == GLOBAL::RESPONSE_EPC || kind == GLOBAL::RESPONSE_STATUS ||
                                 kind == GLOBAL::RESPONSE_LOGGER || kind == GLOBAL::RESPONSE_ERROR ||
                                 kind == GLOBAL::RESPONSE_KEEPALIVE || kind == GLOBAL::RESPONSE_NETWORK ||
                                 kind == GLOBAL::RESPONSE_COMMUNICATION_STATUS;
        if (!everyOutput) {
            for (const auto& each : batch) update(each);
            return;
        }
    }
    sendAll(batch, managerHash(), false);
}

void CIM_Dispatcher::run() {
    while (commandThread.isRunning()) {
        const auto message = commandQueue.pop();
        if (!message) {
            continue;  // the stop token
        }
        switch (message->getType()) {
            case GLOBAL::CONTEXT_SUBMITTED:
                onSubmittedContext(message);
                break;
            case GLOBAL::COMMAND_STRING:
                onTextCommand(message);
                break;
            case GLOBAL::COMMAND_LLRPM:
            case GLOBAL::COMMAND_RORA:
            case GLOBAL::COMMAND_DM:
            case GLOBAL::COMMAND_RLLM:
                // The manager executes its own commands and routes the others.
                send(message, managerHash(), true);
                // Carried out when send returns: a web route may wait for it (a factory reset).
                if (webApi) webApi->carriedOut(message);
                break;
            case GLOBAL::RESPONSE_MQTT_STATUS:
                sendToWebApi(message);
                break;
            case GLOBAL::MQTT_COMMAND:
                send(message, CLOUD, true);
                break;
            default:
                break;
        }
    }
}

void CIM_Dispatcher::onTextCommand(const std::shared_ptr<GLOBAL::Object>& message) {
    const auto text = std::dynamic_pointer_cast<GLOBAL::CommandString>(message);
    if (!text) {
        return;
    }
    for (const auto& command : GLOBAL::parseTextCommand(text->getString())) {
        send(command, managerHash(), true);
    }
}

void CIM_Dispatcher::onStoreStatus(const std::shared_ptr<GLOBAL::Object>& message) {
    const auto report = std::dynamic_pointer_cast<GLOBAL::ResponseStoreStatus>(message);
    if (!report) {
        return;
    }
    // The web API shows it in its status.
    sendToWebApi(message);
}

void CIM_Dispatcher::onCapabilities(const std::shared_ptr<GLOBAL::Object>& message) {
    auto received = std::dynamic_pointer_cast<GLOBAL::ContextCapabilities>(message);
    if (!received) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        capabilities = received;
    }
    // The serial output (whose device depends on the reader model) and the cloud output
    // always learn the reader, whatever the settings; afterwards they wait detached for
    // the next context.
    attach(serialOutput.get());
    attach(mqttOutput.get());
    send(message, managerHash(), false);
    detach(serialOutput.get());
    detach(mqttOutput.get());
}

void CIM_Dispatcher::onContext(const std::shared_ptr<GLOBAL::Object>& message) {
    auto received = std::dynamic_pointer_cast<INTERFACES::IContext>(message);
    if (!received) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        context = received;
        // The manager answers with the very context it was given, or, when it dropped it,
        // with the one that was in force before.
        if (inHand && inHand == received) {
            inHandApplied = true;
        }
    }
    updateKeyboardWedge();
    attachOutputs();
    // Every attached output gets the settings, also those about to be detached, so that
    // they can close or reopen their connections.
    send(received->clone(), managerHash(), false);
    detachDisabledOutputs();
}

void CIM_Dispatcher::updateKeyboardWedge() {
    const auto current = getContext();
    if (!current) {
        return;
    }
    const auto output = current->getDataOutputSettings();
    if (current->getOperationMode() == 0 || !output || !output->getEnableKeyboardWedge()) {
        if (keyboardWedge->isStarted()) {
            keyboardWedge->stop();
        }
        return;
    }
    if (!keyboardWedge->isStarted()) {
        // The wedge starts its tool with the delay of the context it holds, and types by its
        // layout: it must hold this context already, not the one before (or none at all,
        // on the first context), although the hub passes the context on only afterwards.
        keyboardWedge->update(current);
        keyboardWedge->start();
    }
}

void CIM_Dispatcher::attachOutputs() {
    const auto current = getContext();
    const auto output = current ? current->getDataOutputSettings() : nullptr;
    if (!output) {
        return;
    }
    const auto system = current->getSystemSettings();
    for (const auto& entry : switchableOutputs) {
        if (entry.attachWhen(*this, *output, system.get())) {
            attach(entry.module);
        }
    }
}

void CIM_Dispatcher::detachDisabledOutputs() {
    const auto current = getContext();
    if (!current) {
        return;
    }
    const auto output = current->getDataOutputSettings();
    const auto system = current->getSystemSettings();
    for (const auto& entry : switchableOutputs) {
        if (!entry.enabled(output.get(), system.get())) {
            detach(entry.module);
        }
    }
}

void CIM_Dispatcher::detachAll() {
    commandQueue.clear();
    if (serialOutput) {
        serialOutput->detach(this);
        detach(serialOutput.get());
    }
    if (rawTCPOutput) {
        rawTCPOutput->detach(this);
        detach(rawTCPOutput.get());
    }
    if (mqttOutput) {
        mqttOutput->detach(this);
        detach(mqttOutput.get());
    }
    if (keyboardWedge) {
        keyboardWedge->detach(this);
        detach(keyboardWedge.get());
    }
    if (postOutput) {
        postOutput->detach(this);
        detach(postOutput.get());
    }
    if (websocketOutput) {
        websocketOutput->detach(this);
        detach(websocketOutput.get());
    }
    if (wsServerOutput) {
        wsServerOutput->detach(this);
        detach(wsServerOutput.get());
    }
    if (liveread) {
        liveread->detach(this);
        detach(liveread.get());
    }
    if (ftpOutput) {
        ftpOutput->detach(this);
        detach(ftpOutput.get());
    }
    if (webApi) {
        webApi->detach(this);
        detach(webApi.get());
    }
}

void CIM_Dispatcher::sendToWebApi(const std::shared_ptr<GLOBAL::Object>& message) {
    send(message, INTERFACES::typeHash<WEB_Subsystem::WEB_Dispatcher>(), true);
}

}  // namespace CIM_Subsystem
