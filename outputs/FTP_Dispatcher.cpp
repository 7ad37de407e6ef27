#include "outputs/FTP_Dispatcher.h"

#include <cstdint>
#include <ctime>
#include <exception>

#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/Logger.h"
#include "modes/IContext.h"
#include "settings/IAdvancedOutputSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/ISystemSettings.h"

namespace FTP_Subsystem {

FTP_Dispatcher::FTP_Dispatcher(std::string caBundle, std::string knownHosts)
    : CollectingOutput("FTPThread", "FTP QUEUE: skipping EPCs", {false, 0, 1000, 10}), runner(std::move(caBundle), std::move(knownHosts)) {
    runner.setCallbacks([this] { errorReport.delivered(); }, [this] { errorReport.failed(); });
    // A name the server already holds gives way to a fresh one of the same start.
    runner.setNameSource([this](const std::string& prefix) { return prefix + "_" + makeTimestamp() + ".csv"; });
}

FTP_Dispatcher::~FTP_Dispatcher() {
    stopPeriodThread();
    {
        // What was collected is counted among the files the runner drops.
        std::lock_guard<std::mutex> lock(stateMutex);
        forwardCollected();
    }
    runner.stop();
}

std::shared_ptr<Formatter_Subsystem::Formatter> FTP_Dispatcher::createFormatter() {
    return std::make_shared<Formatter_Subsystem::FormatterRaw>();
}

void FTP_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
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
        closeCollection();
        const auto output = context ? context->getDataOutputSettings() : nullptr;
        const auto ftp = output ? output->getAdvancedOutputSettings() : nullptr;
        if (ftp && ftp->getFtpEnabled()) {
            config.collecting = true;
            keepAliveEnabled = output->getKeepAlivePeriod() != 0;
            config.transferCondition = ftp->getFtpTransfercondition();
            config.tagCount = ftp->getFtpNtagobservation();
            config.periodSeconds = ftp->getFtpTimeout();
            fileName = ftp->getFtpFilename();
            {
                // The names' stamps in the zone the tag lines are stamped in.
                const auto system = context->getSystemSettings();
                std::lock_guard<std::mutex> stamps(stampMutex);
                zone.select(system ? system->getSystemLocalTimezone() : std::string("UTC"));
            }
            formatter = createFormatter();
            // All at once: the file under way and those queued go to the new settings, never
            // to a mix of the old and the new.
            FTPDestination to;
            to.mode = ftp->getFtpMode();
            to.encryption = ftp->getFtpEncryption();
            to.serverAddress = ftp->getFtpServeraddress();
            to.port = ftp->getFtpServerport();
            to.folderPath = ftp->getFtpFolderpath();
            to.username = ftp->getFtpUsername();
            to.password = ftp->getFtpPassword();
            to.verifyPeer = ftp->getFtpVerifyPeer();
            to.verifyHost = ftp->getFtpVerifyHost();
            runner.setDestination(to);
            if (ftp->getFtpMode() == 0 && ftp->getFtpEncryption() != 0 &&
                (!ftp->getFtpVerifyPeer() || !ftp->getFtpVerifyHost())) {
                GLOBAL::log("FTP: server certificate checks are off", GLOBAL::WARNING);
            }
        }
        collecting = config.collecting;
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

void FTP_Dispatcher::stop() {
    std::lock_guard<std::mutex> apply(applyMutex);
    stopCollecting();
    errorReport.withdraw();
}

bool FTP_Dispatcher::deliverBy(std::chrono::steady_clock::time_point deadline) {
    return runner.waitUntilDelivered(deadline);
}

void FTP_Dispatcher::uploadKeepalive() {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!config.collecting || !keepAliveEnabled) {
        return;
    }
    // The stamp alone: the counter tells apart file names of one second, and the keep-alive
    // has a single name, so it neither carries a counter nor uses one up.
    runner.addKeepalive(currentStamp());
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
    const std::size_t reads = countReads(batch);
    try {
        std::string content = formatter->formatBatch(std::move(batch));
        runner.addRequest(content, makeFileName(), reads, fileName);
    } catch (const std::exception& error) {
        GLOBAL::log("FTP: report of " + std::to_string(records) + " record(s) could not be made: " + error.what(),
                    GLOBAL::ERROR);
        errorReport.failed();
    }
}

std::string FTP_Dispatcher::formatStamp() {
    char buffer[100] = {0};
    const std::time_t local = static_cast<std::time_t>(zone.toLocal(static_cast<std::int64_t>(std::time(nullptr))));
    std::tm fields{};
    gmtime_r(&local, &fields);
    std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &fields);
    return buffer;
}

std::string FTP_Dispatcher::currentStamp() {
    std::lock_guard<std::mutex> lock(stampMutex);
    return formatStamp();
}

std::string FTP_Dispatcher::makeTimestamp() {
    std::lock_guard<std::mutex> lock(stampMutex);
    const std::string stamp = formatStamp();
    // The same second again, or local time gone back (the end of summer time, an NTP step,
    // a zone further west): the names go on from the last one handed out, so none is
    // handed out twice and they keep their order. Stamps of equal length compare as times.
    if (!lastTimestamp.empty() && stamp <= lastTimestamp) {
        ++timestampCounter;
        return lastTimestamp + "_" + std::to_string(timestampCounter);
    }
    lastTimestamp = stamp;
    timestampCounter = 0;
    return stamp;
}

std::string FTP_Dispatcher::makeFileName() { return fileName + "_" + makeTimestamp() + ".csv"; }

}  // namespace FTP_Subsystem
