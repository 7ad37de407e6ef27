#include "app/Startup.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

#include "core/Constants.h"
#include "core/Logger.h"
#include "core/StandardErrorLog.h"
#include "webserver/WebServer.h"

StartupOptions::StartupOptions()
    : readerAddress("127.0.0.1"),
      webPorts("8088, 8443s"),
      webRoot(GLOBAL::WEB_ROOT_PATH),
      webCertificate(GLOBAL::WEB_CERT_PATH) {}

int startSystem(const StartupOptions& options, std::unique_ptr<RORA_Subsystem::RORA_Dispatcher>& manager) {
    manager = std::make_unique<RORA_Subsystem::RORA_Dispatcher>(options.readerAddress, options.manager);
    // Before the reader link, so the web interface answers while the manager connects.
    auto web = WebServer::getInstance();
    web->start(options.webPorts, options.webRoot, options.webCertificate);
    if (!web->isRunning()) {
        // The reader still reads and delivers to its outputs; only the web interface is
        // missing. WebServer::start has printed the port's own reason.
        reportToOperator("Web server not listening on " + options.webPorts +
                             ": running without the web interface");
    }
    curl_global_init(CURL_GLOBAL_ALL);
    return manager->start();
}

// The program's stop order, written here once; it follows from who waits for whom and who
// calls whom.
//   1. The reader stops reading: its ROSpecs deleted and the link closed, before anything
//      that may wait on an outside peer, so the reader never reads on after the program
//      (RORA_Dispatcher::stopReader). The last reads still reach the outputs.
//   2. The web server: it calls into the web API's routes and into the websocket handlers
//      of the status socket, the websocket server output and the live-read stream until
//      its own stop has closed every connection and joined its threads (the websocket
//      handlers themselves are shared with it and outlive that).
//   3. The components, the outputs among them, each within its own bound whatever its
//      peer does (RORA_Dispatcher::stop): a name lookup or a connect under way ends at once,
//      a websocket server is given WebsocketClientBeast::kEndCloseTimeout to answer the
//      close, the drains say what they did not deliver.
//   4. The logger, which the cloud's log sink feeds, is drained and stopped last, by
//      endProcess.
void stopSystem(std::unique_ptr<RORA_Subsystem::RORA_Dispatcher>& manager) {
    const auto web = WebServer::getInstance();
    if (manager) {
        manager->stopReader();
        manager->stop([&web] { web->stop(); });
        manager.reset();
    }
    web->stop();
    // libcurl's global clean-up is left to the process's end, which follows at once: lookup
    // threads of transfers ended in their name lookup (the quick exit) may still be inside
    // libcurl, and its clean-up must not run under them.
}

std::string describeStartFailure(int code, const std::string& readerAddress, int llrpPort) {
    const std::string reader = "the reader's LLRP server at " + readerAddress + ":" + std::to_string(llrpPort);
    switch (code) {
        case -4:
            return reader + " cannot be reached";
        case -5:
            return reader + " gave no successful greeting on the connection";
        default:
            return "no connection to " + reader + " (code " + std::to_string(code) + ")";
    }
}

void reportStartupFailure(const std::string& reason) { reportToOperator("Start-up failed: " + reason); }

void reportToOperator(const std::string& text) {
    // Never waits for standard error: the stop says its own end through here, and a
    // standard error nobody reads must not keep the process alive.
    GLOBAL::StandardErrorLog::instance().say(text, GLOBAL::ERROR);
    GLOBAL::logShown(text, GLOBAL::ERROR);
}

int guardStartup(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        reportStartupFailure(e.what());
    } catch (...) {
        reportStartupFailure("unknown exception");
    }
    return 1;
}

void endProcess(int status, int waitMs) {
    // Whatever holds what follows (a standard output nobody reads, a sink that waits), the
    // process ends by this: the stop's bound is kept whatever any thread is doing.
    std::thread([status, waitMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs + END_GRACE_MS));
        std::_Exit(status);
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    GLOBAL::Logger* logger = GLOBAL::Logger::getInstance();
    while (logger->queuedLines() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    logger->stop();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
