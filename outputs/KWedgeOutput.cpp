#include "outputs/KWedgeOutput.h"

#include <algorithm>

#include "core/Logger.h"
#include "core/Response.h"
#include "modes/IContext.h"
#include "settings/IDataOutputSettings.h"

namespace CIM_Subsystem {

const char* const KWedgeOutput::kToolOptions[3] = {"SysLog=Debug", "ReportInterval=1", "KeyDelay=10,1"};

KWedgeOutput::KWedgeOutput(std::string toolPath, std::shared_ptr<GLOBAL::IProcessRunner> runner,
                           std::chrono::milliseconds startupPause, StopLimits limits)
    : toolPath(std::move(toolPath)), runner(std::move(runner)), startupPause(startupPause), limits(limits) {}

KWedgeOutput::~KWedgeOutput() {
    queue.clear();
    stop();
}

void KWedgeOutput::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
            if (auto received = std::dynamic_pointer_cast<INTERFACES::IContext>(message)) {
                std::lock_guard<std::mutex> lock(stateMutex);
                context = std::move(received);
            }
            break;
        case GLOBAL::RESPONSE_EPC:
            if (queue.size() >= kTagAdmissionLimit) {
                GLOBAL::log("KW QUEUE: skipping EPCs", GLOBAL::DEBUG);
            } else {
                queue.push(message);
            }
            break;
        default:
            break;
    }
}

std::shared_ptr<INTERFACES::IContext> KWedgeOutput::currentContext() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return context;
}

std::vector<std::string> KWedgeOutput::commandLine() const {
    const auto current = currentContext();
    const auto output = current ? current->getDataOutputSettings() : nullptr;
    const int delay = output && output->getDelayBetweenTagCodes() != 0 ? output->getDelayBetweenTagCodes() : 1;
    std::vector<std::string> argv{toolPath};
    argv.insert(argv.end(), std::begin(kToolOptions), std::end(kToolOptions));
    argv.back() += std::to_string(delay);
    return argv;
}

void KWedgeOutput::start() {
    if (started.load()) {
        return;
    }
    const auto starter = runner ? runner : GLOBAL::defaultProcessRunner();
    tool = starter->start(commandLine());
    if (!tool) {
        if (!missingReported) {
            GLOBAL::log("KW: keyboard tool " + toolPath + " cannot be started, keyboard wedge idle", GLOBAL::WARNING);
            missingReported = true;
        }
        return;
    }
    missingReported = false;
    started.store(true);
    sendThread.start([this] { run(); });
}

void KWedgeOutput::stop() {
    started.store(false);
    // The send thread ends first: it may be writing to the tool right now.
    sendThread.stop([this] {
        {
            // A send thread about to wait out its pause sees the cleared flag, or is
            // already waiting and gets the notification.
            std::lock_guard<std::mutex> lock(stateMutex);
        }
        pauseEnded.notify_all();
        queue.push(nullptr);
    });
    if (tool) {
        bool killed = false;
        tool->stop(limits.exit, killed);
        tool.reset();
        if (killed) {
            GLOBAL::log("KW: keyboard tool did not end when its input closed, ended", GLOBAL::WARNING);
        }
    }
}

bool KWedgeOutput::waitOutStartupPause() {
    std::unique_lock<std::mutex> lock(stateMutex);
    pauseEnded.wait_for(lock, startupPause, [this] { return !sendThread.isRunning(); });
    return sendThread.isRunning();
}

void KWedgeOutput::run() {
    if (!waitOutStartupPause()) {
        return;
    }
    while (sendThread.isRunning()) {
        const auto message = queue.pop();
        if (message) {
            type(*message);
        }
    }
}

void KWedgeOutput::type(const GLOBAL::Object& record) {
    const auto* response = dynamic_cast<const GLOBAL::Response*>(&record);
    if (!response) {
        return;
    }
    std::string text = response->toString();
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }), text.end());
    const auto current = currentContext();
    const auto output = current ? current->getDataOutputSettings() : nullptr;
    std::string line = translation.translate(text, output ? output->getKeyboardWedgeLayout() : 0);
    line += '\n';
    // A line the tool does not take (in time) is lost; the next one is tried all the same.
    tool->writeWithin(line, limits.write);
}

}  // namespace CIM_Subsystem
