#include "outputs/POST_Dispatcher.h"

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

}  // namespace

POST_Dispatcher::POST_Dispatcher(std::string caBundle)
    : CollectingOutput("POSTThread", "POST QUEUE: skipping EPCs", {false, 1, 1000, 5}), runner(std::move(caBundle)) {
    runner.setCallbacks([this] { errorReport.delivered(); }, [this] { errorReport.failed(); });
}

POST_Dispatcher::~POST_Dispatcher() {
    stopPeriodThread();
    {
        // What was collected is counted among the reports the runner drops.
        std::lock_guard<std::mutex> lock(stateMutex);
        forwardCollected();
    }
    runner.stop();
}

void POST_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
        case GLOBAL::CONTEXT_SUBMITTED:
            if (adoptContext(message)) {
                applySettings();
            }
            break;
        case GLOBAL::RESPONSE_EPC:
        case GLOBAL::RESPONSE_STATUS:
        case GLOBAL::RESPONSE_LOGGER:
            collect(message);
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
        closeCollection();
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
                // All at once: the report under way and those queued go to the new settings,
                // never to a mix of the old and the new.
                POSTDestination to;
                to.url = output->getHttpPostUrl();
                if (output->getHttpPostAuthentication() == 1) {
                    to.username = output->getHttpPostUsername();
                    to.password = output->getHttpPostPassword();
                }
                to.verifyPeer = output->getHttpPostVerifyPeer();
                to.verifyHost = output->getHttpPostVerifyHost();
                runner.setDestination(to);
                if (!output->getHttpPostVerifyPeer() || !output->getHttpPostVerifyHost()) {
                    GLOBAL::log("POST: server certificate checks are off", GLOBAL::WARNING);
                }
            }
        }
        collecting = config.collecting;
    }
    if (!hasOutputSettings) {
        return;  // nothing to follow: a started runner keeps its settings
    }
    if (!collecting) {
        // Off: an error this output raised goes with it. On, the error stays until the
        // output delivers again, whatever else the new configuration changed.
        runner.stop();
        errorReport.withdraw();
        return;
    }
    runner.start();
    if (config.transferCondition == 1) {
        startThread();
    }
}

void POST_Dispatcher::stop() {
    std::lock_guard<std::mutex> apply(applyMutex);
    stopCollecting();
    errorReport.withdraw();
}

bool POST_Dispatcher::deliverBy(std::chrono::steady_clock::time_point deadline) {
    return runner.waitUntilDelivered(deadline);
}

void POST_Dispatcher::postKeepalive(const std::shared_ptr<GLOBAL::Response>& record) {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Before the first enabled context there is no format to write it in.
    if (!config.collecting || !formatter) {
        return;
    }
    runner.addKeepalive(Formatter_Subsystem::formatResponse(*formatter, record), formatter->contentType(),
                        formatter->needsUrlEncoding());
}

void POST_Dispatcher::forwardMessageToRunner() {
    ring.setMark();
    Formatter_Subsystem::Batch batch;
    while (auto record = ring.popUntilMark()) {
        batch.push_back(std::move(record));
    }
    const std::size_t reads = countReads(batch);
    // An empty batch gives an empty body, which the runner does not send.
    runner.addRequest(formatter->formatBatch(std::move(batch)), formatter->contentType(),
                      formatter->needsUrlEncoding(), reads);
}

}  // namespace POST_Subsystem
