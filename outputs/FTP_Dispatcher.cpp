#include "outputs/FTP_Dispatcher.h"

#include <chrono>
#include <ctime>
#include <exception>

#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/Logger.h"
#include "modes/IContext.h"
#include "settings/IAdvancedOutputSettings.h"
#include "settings/IDataOutputSettings.h"

namespace FTP_Subsystem {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

FTP_Dispatcher::FTP_Dispatcher(std::string caBundle, std::string knownHosts)
    : runner(std::move(caBundle), std::move(knownHosts)) {
    runner.setCallbacks([this] { reportClearance(); }, [this] { reportError(); });
}

FTP_Dispatcher::~FTP_Dispatcher() {
    stopPeriodThread();
    {
        // What was collected is counted among the files the runner drops.
        std::lock_guard<std::mutex> lock(stateMutex);
        if (formatter && !ring.empty()) {
            forwardMessageToRunner();
        }
    }
    runner.stop();
}

std::shared_ptr<Formatter_Subsystem::Formatter> FTP_Dispatcher::createFormatter() {
    return std::make_shared<Formatter_Subsystem::FormatterRaw>();
}

void FTP_Dispatcher::reportClearance() {
    send(std::make_shared<GLOBAL::CommandCommunicationClearance>(), 0, true);
    send(std::make_shared<GLOBAL::CommandCommunicationClearanceDM>(), 0, true);
}

void FTP_Dispatcher::reportError() {
    send(std::make_shared<GLOBAL::CommandCommunicationError>(), 0, true);
    send(std::make_shared<GLOBAL::CommandCommunicationErrorDM>(), 0, true);
}

void FTP_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT: {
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
                GLOBAL::log("FTP QUEUE: skipping EPCs", GLOBAL::DEBUG);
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
            uploadKeepalive();
            break;
        default:
            break;
    }
}

void FTP_Dispatcher::applySettings() {
    std::lock_guard<std::mutex> apply(applyMutex);
    stopPeriodThread();
    bool collecting = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Queued with the settings it was collected under, before they change.
        if (formatter && !ring.empty()) {
            forwardMessageToRunner();
        }
        recordCounter = 0;
        config.collecting = false;
        const auto output = context ? context->getDataOutputSettings() : nullptr;
        const auto ftp = output ? output->getAdvancedOutputSettings() : nullptr;
        if (ftp && ftp->getFtpEnabled()) {
            config.collecting = true;
            config.keepAliveEnabled = output->getKeepAlivePeriod() != 0;
            config.transferCondition = ftp->getFtpTransfercondition();
            config.tagCount = ftp->getFtpNtagobservation();
            config.periodSeconds = ftp->getFtpTimeout();
            config.fileName = ftp->getFtpFilename();
            formatter = createFormatter();
            runner.configure(ftp->getFtpMode(), ftp->getFtpEncryption(), ftp->getFtpServeraddress(),
                             ftp->getFtpServerport(), ftp->getFtpFolderpath());
            runner.setCredentials(ftp->getFtpUsername(), ftp->getFtpPassword());
            runner.setVerification(ftp->getFtpVerifyPeer(), ftp->getFtpVerifyHost());
            if (ftp->getFtpMode() == 0 && ftp->getFtpEncryption() != 0 &&
                (!ftp->getFtpVerifyPeer() || !ftp->getFtpVerifyHost())) {
                GLOBAL::log("FTP: server certificate checks are off", GLOBAL::WARNING);
            }
        }
        collecting = config.collecting;
    }
    reportClearance();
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

void FTP_Dispatcher::stop() {
    std::lock_guard<std::mutex> apply(applyMutex);
    stopPeriodThread();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        recordCounter = 0;
    }
    reportClearance();
}

void FTP_Dispatcher::stopPeriodThread() {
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

void FTP_Dispatcher::startThread() {
    // A flag left set by the last stop only costs one look at the ring.
    periodThread.start([this] { run(); });
}

void FTP_Dispatcher::addRecord(const std::shared_ptr<GLOBAL::Response>& record, bool isTag) {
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

void FTP_Dispatcher::handleStatus(const std::shared_ptr<GLOBAL::Response>& record) {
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

void FTP_Dispatcher::uploadKeepalive() {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!config.collecting || !config.keepAliveEnabled) {
        return;
    }
    runner.addRequest(makeTimestamp(), ".keepalive");
}

void FTP_Dispatcher::forwardMessageToRunner() {
    ring.setMark();
    Formatter_Subsystem::Batch batch;
    while (auto record = ring.popUntilMark()) {
        batch.push_back(std::move(record));
    }
    if (batch.empty()) {
        return;  // an empty report: nothing is uploaded, and no stamp is used up
    }
    const std::size_t records = batch.size();
    try {
        std::string content = formatter->formatBatch(std::move(batch));
        runner.addRequest(content, makeFileName());
    } catch (const std::exception& error) {
        GLOBAL::log("FTP: report of " + std::to_string(records) + " record(s) could not be made: " + error.what(),
                    GLOBAL::ERROR);
        reportError();
    }
}

std::string FTP_Dispatcher::makeTimestamp() {
    char buffer[100] = {0};
    std::lock_guard<std::mutex> lock(stampMutex);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
    const std::string stamp = buffer;
    if (!lastTimestamp.empty() && lastTimestamp == stamp) {
        ++timestampCounter;
        return stamp + "_" + std::to_string(timestampCounter);
    }
    lastTimestamp = stamp;
    timestampCounter = 0;
    return stamp;
}

std::string FTP_Dispatcher::makeFileName() { return config.fileName + "_" + makeTimestamp() + ".csv"; }

void FTP_Dispatcher::run() {
    while (periodThread.isRunning()) {
        {
            std::unique_lock<std::mutex> lock(dataMutex);
            dataCondition.wait(lock, [this] { return dataFlag; });
            dataFlag = false;
        }
        // The data mutex is not held while forwarding and sleeping: collecting never waits.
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

}  // namespace FTP_Subsystem
