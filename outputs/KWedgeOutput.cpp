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
            admit(message);
            break;
        default:
            break;
    }
}

void KWedgeOutput::admit(const std::shared_ptr<GLOBAL::Object>& record) {
    std::string line;
    {
        std::lock_guard<std::mutex> lock(dropMutex);
        const auto now = GLOBAL::DropCount::Clock::now();
        if (queue.size() >= kTagAdmissionLimit) {
            // Reads are lost: said at the default level, with their count.
            if (drops.add(1, now)) {
                line = "KW QUEUE: skipping EPCs";
            } else if (const auto unsaid = drops.takeIfDue(now)) {
                line = "KW QUEUE: " + std::to_string(unsaid.reads) + " EPCs skipped";
            }
        } else {
            queue.push(record);
            if (drops.inEpisode()) {
                const auto unsaid = drops.end(now);
                if (unsaid) line = "KW QUEUE: " + std::to_string(unsaid.reads) + " EPCs skipped";
            }
        }
    }
    if (!line.empty()) GLOBAL::log(line, GLOBAL::ERROR);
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

bool KWedgeOutput::pauseFor(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(stateMutex);
    pauseEnded.wait_for(lock, pause, [this] { return !sendThread.isRunning(); });
    return sendThread.isRunning();
}

void KWedgeOutput::run() {
    if (!pauseFor(startupPause)) {
        return;
    }
    while (sendThread.isRunning()) {
        std::shared_ptr<GLOBAL::Object> message = untaken ? std::move(untaken) : queue.pop();
        if (!message) {
            continue;
        }
        if (!tool && !restartTool()) {
            untaken = std::move(message);  // stopped meanwhile, or tried again after a pause
            continue;
        }
        const Typed typed = type(*message);
        if (typed != Typed::Taken) {
            // The tool ended or stopped reading. A line it could not be given, or that is still
            // in its pipe, was never read: it is typed again. One it read and did not act on
            // cannot be told from one it typed; it is said.
            if (typed == Typed::NotWritten || tool->unread() > 0) {
                untaken = std::move(message);
            } else {
                GLOBAL::log("KW: the keyboard tool ended after reading a line, which it may not have typed",
                            GLOBAL::ERROR);
            }
            toolEnded();
        }
    }
}

void KWedgeOutput::toolEnded() {
    bool killed = false;
    const int status = tool->stop(limits.exit, killed);
    tool.reset();
    GLOBAL::log("KW: the keyboard tool " + std::string(killed ? "stopped taking lines and was ended" :
                                                                 "ended (exit status " + std::to_string(status) + ")") +
                    "; it is started again, and the lines wait for it (at most " +
                    std::to_string(kTagAdmissionLimit) + ")",
                GLOBAL::ERROR);
}

bool KWedgeOutput::restartTool() {
    const auto starter = runner ? runner : GLOBAL::defaultProcessRunner();
    tool = starter->start(commandLine());
    if (!tool) {
        if (!restartFailureSaid) {
            GLOBAL::log("KW: keyboard tool " + toolPath + " cannot be started again, tried again every " +
                            std::to_string(kRestartPause.count()) + " s",
                        GLOBAL::ERROR);
            restartFailureSaid = true;
        }
        pauseFor(kRestartPause);
        return false;
    }
    restartFailureSaid = false;
    // The new tool sets the keyboard up before it can type, as at the start.
    return pauseFor(startupPause);
}

KWedgeOutput::Typed KWedgeOutput::type(const GLOBAL::Object& record) {
    const auto* response = dynamic_cast<const GLOBAL::Response*>(&record);
    if (!response) {
        return Typed::Taken;
    }
    std::string text = response->toString();
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }), text.end());
    const auto current = currentContext();
    const auto output = current ? current->getDataOutputSettings() : nullptr;
    std::string line = translation.translate(text, output ? output->getKeyboardWedgeLayout() : 0);
    line += '\n';
    // A line is shorter than the pipe writes at once: it goes whole or not at all.
    if (!tool->writeWithin(line, limits.write)) {
        return Typed::NotWritten;
    }
    // The next line goes only once the tool has taken this one, so a tool that ends leaves
    // no more than this line untyped; one that takes nothing for the limit holds nobody.
    return tool->waitTaken(limits.write) ? Typed::Taken : Typed::Untaken;
}

}  // namespace CIM_Subsystem
