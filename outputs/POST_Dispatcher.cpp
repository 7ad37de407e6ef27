#include "outputs/POST_Dispatcher.h"

#include <chrono>

#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/Logger.h"
#include "modes/IContext.h"
#include "outputs/FormatterFormEncoded.h"
#include "outputs/FormatterJson.h"
#include "outputs/FormatterXML.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INetworkSettings.h"

namespace POST_Subsystem {

namespace {

std::shared_ptr<Formatter_Subsystem::Formatter> makeFormatter(
    int outputType, const std::shared_ptr<INTERFACES::IDataOutputSettings>& settings, const std::string& mac) {
    switch (outputType) {
        case 0: return std::make_shared<Formatter_Subsystem::FormatterFormEncoded>(settings, mac);
        case 1: return std::make_shared<Formatter_Subsystem::FormatterJson>(settings, mac);
        case 2: return std::make_shared<Formatter_Subsystem::FormatterXML>(settings, mac);
        default: return std::make_shared<Formatter_Subsystem::FormatterDummy>();
    }
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

POST_Dispatcher::POST_Dispatcher(std::string caBundle) : runner(std::move(caBundle)) {
    runner.setCallbacks([this] { reportClearance(); }, [this] { reportError(); });
}

POST_Dispatcher::~POST_Dispatcher() {
    stopPeriodThread();
    {
        // What was collected is counted among the reports the runner drops.
        std::lock_guard<std::mutex> lock(stateMutex);
        if (formatter && !ring.empty()) {
            forwardMessageToRunner();
        }
    }
    runner.stop();
}

void POST_Dispatcher::reportClearance() {
    send(std::make_shared<GLOBAL::CommandCommunicationClearance>(), 0, true);
    send(std::make_shared<GLOBAL::CommandCommunicationClearanceDM>(), 0, true);
}

void POST_Dispatcher::reportError() {
    send(std::make_shared<GLOBAL::CommandCommunicationError>(), 0, true);
    send(std::make_shared<GLOBAL::CommandCommunicationErrorDM>(), 0, true);
}

void POST_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
        case GLOBAL::CONTEXT_SUBMITTED: {
            auto received = std::dynamic_pointer_cast<INTERFACES::IContext>(message);
            if (!received) {
                return;
            }
            {
                std::lock_guard<std::mutex> lock(applyMutex);
                std::lock_guard<std::mutex> state(stateMutex);
                context = std::move(received);
            }
            applySettings();
            break;
        }
        case GLOBAL::RESPONSE_EPC:
            if (ring.size() > kTagAdmissionLimit) {
                GLOBAL::log("POST QUEUE: skipping EPCs", GLOBAL::DEBUG);
                return;
            }
            addRecord(std::static_pointer_cast<GLOBAL::Response>(message), true);
            break;
        case GLOBAL::RESPONSE_STATUS:
            handleStatus(std::static_pointer_cast<GLOBAL::Response>(message));
            break;
        case GLOBAL::RESPONSE_LOGGER:
            addRecord(std::static_pointer_cast<GLOBAL::Response>(message), false);
            break;
        case GLOBAL::RESPONSE_KEEPALIVE:
            postKeepalive(std::static_pointer_cast<GLOBAL::Response>(message));
            break;
        default:
            break;
    }
}

void POST_Dispatcher::applySettings() {
    std::lock_guard<std::mutex> apply(applyMutex);
    stopPeriodThread();
    bool collecting = false;
    bool hasOutputSettings = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Sent with the settings it was collected under, before they change.
        if (formatter && !ring.empty()) {
            forwardMessageToRunner();
        }
        recordCounter = 0;
        config.collecting = false;
        const auto output = context ? context->getDataOutputSettings() : nullptr;
        hasOutputSettings = output != nullptr;
        if (output && output->getEnableHttpPost()) {
            if (output->getHttpPostUrl().empty()) {
                GLOBAL::log("POST: HTTP POST is enabled without a URL, no reports are sent", GLOBAL::ERROR);
            } else {
                const auto network = context->getNetworkSettings();
                formatter = makeFormatter(output->getHttpPostOutputType(), output,
                                          network ? network->getNetworkMacAddress() : std::string());
                config.collecting = true;
                config.transferCondition = output->getHttpPostTriggercondition();
                config.tagCount = output->getHttpPostNtagobservation();
                config.periodSeconds = output->getHttpPostPeriod();
                runner.setUrl(output->getHttpPostUrl());
                if (output->getHttpPostAuthentication() == 1) {
                    runner.setCredentials(output->getHttpPostUsername(), output->getHttpPostPassword());
                } else {
                    runner.setCredentials("", "");
                }
                runner.setVerification(output->getHttpPostVerifyPeer(), output->getHttpPostVerifyHost());
                if (!output->getHttpPostVerifyPeer() || !output->getHttpPostVerifyHost()) {
                    GLOBAL::log("POST: server certificate checks are off", GLOBAL::WARNING);
                }
            }
        }
        collecting = config.collecting;
    }
    reportClearance();
    if (!hasOutputSettings) {
        return;  // nothing to follow: a started runner keeps its settings
    }
    if (!collecting) {
        runner.stop();
        reportClearance();
        return;
    }
    runner.start();
    if (config.transferCondition == 1) {
        startThread();
    }
}

void POST_Dispatcher::stop() {
    std::lock_guard<std::mutex> apply(applyMutex);
    stopPeriodThread();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        recordCounter = 0;
    }
    reportClearance();
}

void POST_Dispatcher::stopPeriodThread() {
    periodThread.stop([this] {
        {
            std::lock_guard<std::mutex> lock(dataMutex);
            dataFlag = true;
        }
        dataCondition.notify_all();
        std::lock_guard<std::mutex> lock(periodMutex);
        periodCondition.notify_all();
    });
}

void POST_Dispatcher::startThread() {
    // A flag left set by the last stop only costs one look at the ring.
    periodThread.start([this] { run(); });
}

void POST_Dispatcher::addRecord(const std::shared_ptr<GLOBAL::Response>& record, bool isTag) {
    if (!record) {
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!config.collecting) {
            return;
        }
        ring.push(record);
        switch (config.transferCondition) {
            case 2:
                if (isTag && ++recordCounter == config.tagCount) {
                    forwardMessageToRunner();
                    recordCounter = 0;
                }
                break;
            case 1:
                wake = true;
                break;
            default:
                break;
        }
    }
    if (wake) {
        {
            std::lock_guard<std::mutex> lock(dataMutex);
            dataFlag = true;
        }
        dataCondition.notify_one();
    }
}

void POST_Dispatcher::handleStatus(const std::shared_ptr<GLOBAL::Response>& record) {
    if (!record) {
        return;
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!config.collecting || config.transferCondition != 0) {
        return;
    }
    const std::string text = record->toString();
    if (startsWith(text, "<STOP>") || startsWith(text, "<ABORT>")) {
        forwardMessageToRunner();
    }
}

void POST_Dispatcher::postKeepalive(const std::shared_ptr<GLOBAL::Response>& record) {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Before the first enabled context there is no format to write it in.
    if (!config.collecting || !formatter) {
        return;
    }
    runner.addRequest(Formatter_Subsystem::formatResponse(*formatter, record), formatter->contentType(),
                      formatter->needsUrlEncoding());
}

void POST_Dispatcher::forwardMessageToRunner() {
    ring.setMark();
    Formatter_Subsystem::Batch batch;
    while (auto record = ring.popUntilMark()) {
        batch.push_back(std::move(record));
    }
    // An empty batch gives an empty body, which the runner does not send.
    runner.addRequest(formatter->formatBatch(std::move(batch)), formatter->contentType(),
                      formatter->needsUrlEncoding());
}

void POST_Dispatcher::run() {
    while (periodThread.isRunning()) {
        {
            std::unique_lock<std::mutex> lock(dataMutex);
            dataCondition.wait(lock, [this] { return dataFlag; });
            dataFlag = false;
        }
        // The data mutex is not held while sending and sleeping: collecting never waits.
        while (periodThread.isRunning() && !ring.empty()) {
            int period;
            {
                std::lock_guard<std::mutex> lock(stateMutex);
                forwardMessageToRunner();
                period = config.periodSeconds;
            }
            std::unique_lock<std::mutex> lock(periodMutex);
            periodCondition.wait_for(lock, std::chrono::seconds(period), [this] { return !periodThread.isRunning(); });
        }
    }
}

}  // namespace POST_Subsystem
