// The reader manager's image upgrade: downloading and checking the images, handing them
// to the reader shell and following the installation.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/CommandsRLLM.h"
#include "core/Constants.h"
#include "core/HTTPClient.h"
#include "core/Logger.h"
#include "core/Response.h"
#include "core/Sha256.h"
#include "core/Thread.h"
#include "manager/RLLM_Dispatcher.h"
#include "manager/RORA_Dispatcher.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/ContextCapabilities.h"

namespace RORA_Subsystem {

namespace {

// An upgrade runs on two background threads that share a few flags. prepareUpgradeImage replaces a
// running download with a new one, whose thread fetches and hash-checks the given images, sends
// the install command to RLLM_Dispatcher and, if no final answer came back during that call,
// starts a polling thread. handleImageStatus takes the answers, passes progress and outcome on to
// CIM_Dispatcher and ends the polling on a final one. dlImageRunning and checkImRunning tell the
// two threads when to stop, and imageOutcomeKnown carries the outcome back to the download thread.
const char* const FW_DOWNLOAD_FAILED = "Firmware image download failed";
const char* const FW_HASH_FAILED = "Firmware image hash failed";
const char* const UPG_DOWNLOAD_FAILED = "UPG image download failed";
const char* const UPG_HASH_FAILED = "UPG image hash failed";
const char* const NO_IMAGE_GIVEN = "No upgrade image given";

// The unsigned char parameter matters: std::toupper is undefined for negative values, which a
// plain char can hold.
std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

std::string sha256OfFile(const std::string& path) {
    return GLOBAL::sha256HexOfFile(path);
}

// Keeps the file name and swaps the folder when seams.upgradeDir is set: with "/tmp/up",
// "/a/b/fw.bin" becomes "/tmp/up/fw.bin".
std::string RORA_Dispatcher::imagePath(const std::string& readerPath) const {
    if (seams.upgradeDir.empty()) {
        return readerPath;
    }
    return seams.upgradeDir + "/" + std::filesystem::path(readerPath).filename().string();
}

void RORA_Dispatcher::prepareUpgradeImage(const std::string& fwUrl, const std::string& fwHash,
                                          const std::string& upgUrl, const std::string& upgHash) {
    if (const auto current = getContext()) {
        current->stopReading();
    }
    // A download still running is stopped, not waited for: the newer request wins.
    stopDlImageThread();
    // Must follow the stop, since startDlImageThread drops a request while dlImageRunning is set,
    // and runDlImageThread does not clear that flag when it returns.
    startDlImageThread(fwUrl, fwHash, upgUrl, upgHash);
}

void RORA_Dispatcher::startDlImageThread(const std::string& fwUrl, const std::string& fwHash,
                                         const std::string& upgUrl, const std::string& upgHash) {
    std::lock_guard<std::mutex> lock(dlImageThreadMutex);
    if (dlImageRunning.load()) {
        return;
    }
    // Assigning to a std::thread that is still joinable terminates the process, so an ended thread
    // is joined first. After the join nothing else on that thread reads imageInformation, which is
    // overwritten next.
    if (dlImageThread.joinable()) {
        dlImageThread.join();
    }
    imageInformation = ImageInformation{fwUrl, fwHash, upgUrl, upgHash};
    imageTransfer.resume();
    // Set before the thread exists; otherwise fetchImage could read false and take the new
    // download for a stopped one.
    dlImageRunning.store(true);
    dlImageThread = std::thread([this] {
        GLOBAL::setCurrentThreadName("DlImageThread");
        runDlImageThread(imageInformation);
    });
}

void RORA_Dispatcher::endImageDownload() {
    // The flag is cleared before the transfer is ended, so a download that breaks off because of
    // it is seen by fetchImage as stopped and not reported as failed.
    dlImageRunning.store(false);
    imageTransfer.end();
}

// Returns once the download thread has ended, including an install command it is in the middle of
// sending. Not to be called from that thread, which would be joining itself.
void RORA_Dispatcher::stopDlImageThread() {
    std::lock_guard<std::mutex> lock(dlImageThreadMutex);
    endImageDownload();
    if (dlImageThread.joinable()) {
        dlImageThread.join();
    }
}

void RORA_Dispatcher::failUpgrade(const std::string& text) {
    GLOBAL::log(text, GLOBAL::ERROR);
    sendTo<CIM_Subsystem::CIM_Dispatcher>(std::make_shared<GLOBAL::ResponseImageStatus>(GLOBAL::FAILED, text));
}

// Returns an empty string on success, otherwise the failure text to report. stopped is written
// when the download fails, so the caller has to initialise it to false.
std::string RORA_Dispatcher::fetchImage(const std::string& url, const std::string& expectedHash,
                                        const std::string& path, const std::string& downloadFailure,
                                        const std::string& hashFailure, bool& stopped) {
    HTTPClient client(url, path);
    client.setCaBundle(seams.caBundlePath.empty() ? GLOBAL::CA_BUNDLE_PATH : seams.caBundlePath);
    client.setStopRequest([this] { return !dlImageRunning.load(); });
    client.setTransfer(&imageTransfer);
    if (client.download() != 1) {
        stopped = !dlImageRunning.load();
        return downloadFailure;
    }
    // Exactly the same 64 characters; an unreadable file gives an empty digest and fails.
    if (sha256OfFile(path) != upperCase(expectedHash)) {
        return hashFailure;
    }
    return {};
}

void RORA_Dispatcher::runDlImageThread(ImageInformation& information) {
    const auto readerCapabilities = getCapabilities();
    // Without known capabilities the ordinary image paths are used, not the X ones.
    const bool xImages = readerCapabilities && readerCapabilities->getModelNumber() == MODEL_WITH_SERIAL_DEVICE;
    const std::string fwPath = imagePath(xImages ? GLOBAL::FW_IMAGE_X_PATH : GLOBAL::FW_IMAGE_PATH);
    const std::string upgPath = imagePath(xImages ? GLOBAL::CL_IMAGE_X_PATH : GLOBAL::CL_IMAGE_PATH);
    std::string pathToInstall;

    sendTo<CIM_Subsystem::CIM_Dispatcher>(std::make_shared<GLOBAL::ResponseImageStatus>());
    // The folder may be missing on a fresh reader; without it every download fails silently.
    std::error_code ignored;
    // The error_code overload reports failure without throwing; an exception leaving the thread
    // function would terminate the process.
    std::filesystem::create_directories(std::filesystem::path(fwPath).parent_path(), ignored);

    const struct {
        const std::string& url;
        const std::string& hash;
        const std::string& path;
        const char* downloadFailure;
        const char* hashFailure;
    } images[] = {
        {information.fwUrl, information.fwHash, fwPath, FW_DOWNLOAD_FAILED, FW_HASH_FAILED},
        {information.upgUrl, information.upgHash, upgPath, UPG_DOWNLOAD_FAILED, UPG_HASH_FAILED},
    };
    for (const auto& image : images) {
        if (image.url.empty()) {
            continue;
        }
        bool stopped = false;
        const std::string failure =
            fetchImage(image.url, image.hash, image.path, image.downloadFailure, image.hashFailure, stopped);
        // The second test catches a stop that arrives after the download itself succeeded, when
        // stopped is still false.
        if (stopped || !dlImageRunning.load()) {
            // Superseded by a newer request or the manager's end: nothing is installed.
            GLOBAL::log("Image download stopped", GLOBAL::INFO);
            return;
        }
        // One bad image ends the whole upgrade: if the firmware passes but the UPG hash differs,
        // the firmware is not installed either.
        if (!failure.empty()) {
            failUpgrade(failure);
            return;
        }
        // With both images given, the firmware is the one installed.
        if (pathToInstall.empty()) {
            pathToInstall = image.path;
        }
    }
    if (pathToInstall.empty()) {
        // An installation command with no file would only make the reader fail it.
        failUpgrade(NO_IMAGE_GIVEN);
        return;
    }

    // Reset before the command is sent, because the answer arrives during that call and a later
    // reset would erase it.
    imageOutcomeKnown.store(false);
    // The reader shell installs at once, on this thread, and asks for the status once
    // when the installation started; that answer reaches handleImageStatus here.
    sendTo<RLLM_Subsystem::RLLM_Dispatcher>(std::make_shared<GLOBAL::CommandRShellUpgradeImage>(pathToInstall));
    // An answer of ready or failed already ended the upgrade: nothing left to poll for.
    if (!imageOutcomeKnown.load()) {
        startCheckImThread();
    }
}

void RORA_Dispatcher::startCheckImThread() {
    std::lock_guard<std::mutex> lock(checkImThreadMutex);
    if (checkImRunning.load()) {
        return;
    }
    if (checkImThread.joinable()) {
        checkImThread.join();
    }
    checkImRunning.store(true);
    checkImThread = std::thread([this] {
        GLOBAL::setCurrentThreadName("CheckImThread");
        runCheckImThread();
    });
}

void RORA_Dispatcher::stopCheckImThread() {
    {
        // The flag changes under checkImMutex so that the polling thread cannot test it, miss the
        // notification and then sleep a full period. The lock is released before the join, as that
        // thread needs it to leave its wait.
        std::lock_guard<std::mutex> wait(checkImMutex);
        checkImRunning.store(false);
    }
    checkImCondition.notify_all();
    std::lock_guard<std::mutex> lock(checkImThreadMutex);
    // A thread cannot join itself. If called from the polling thread, the handle stays joinable
    // and the next startCheckImThread joins it.
    if (checkImThread.joinable() && checkImThread.get_id() != std::this_thread::get_id()) {
        checkImThread.join();
    }
}

void RORA_Dispatcher::runCheckImThread() {
    while (checkImRunning.load()) {
        // Sent before checkImMutex is taken: a final answer handled during this call locks the
        // same mutex in handleImageStatus. The wait below then finds the flag cleared and returns
        // at once.
        sendTo<RLLM_Subsystem::RLLM_Dispatcher>(std::make_shared<GLOBAL::CommandRShellCheckImageStatus>());
        std::unique_lock<std::mutex> lock(checkImMutex);
        checkImCondition.wait_for(lock, statusPollPeriod, [this] { return !checkImRunning.load(); });
    }
}

void RORA_Dispatcher::handleImageStatus(const std::shared_ptr<GLOBAL::Object>& message) {
    const auto status = std::dynamic_pointer_cast<GLOBAL::ResponseImageStatus>(message);
    if (!status) {
        return;
    }
    // Signals the polling thread without joining it, since this may be running on that very
    // thread. imageOutcomeKnown also keeps runDlImageThread from starting a poll after a final
    // answer.
    const auto endPoll = [this] {
        imageOutcomeKnown.store(true);
        {
            std::lock_guard<std::mutex> lock(checkImMutex);
            checkImRunning.store(false);
        }
        checkImCondition.notify_all();
    };
    switch (status->getStatus()) {
        case GLOBAL::UPGRADING:
            sendTo<CIM_Subsystem::CIM_Dispatcher>(message);
            return;
        case GLOBAL::READY_FOR_REBOOT:
            endPoll();
            // The status goes out ahead of the reboot command, so the ready message is sent before
            // the reboot is asked for.
            sendTo<CIM_Subsystem::CIM_Dispatcher>(message);
            sendTo<CIM_Subsystem::CIM_Dispatcher>(std::make_shared<GLOBAL::CommandRShellReboot>());
            return;
        case GLOBAL::FAILED:
            endPoll();
            sendTo<CIM_Subsystem::CIM_Dispatcher>(message);
            return;
        default:
            return;
    }
}

}  // namespace RORA_Subsystem
