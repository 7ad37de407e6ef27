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
#include "web/WebServer.h"

StartupOptions::StartupOptions()
    : readerAddress("127.0.0.1"),
      webPorts("8088, 8443s"),
      webRoot(GLOBAL::WEB_ROOT_PATH),
      webCertificate(GLOBAL::WEB_CERT_PATH) {}

int startSystem(const StartupOptions& options, std::unique_ptr<RORA_Subsystem::RORA_Dispatcher>& manager) {
    manager = std::make_unique<RORA_Subsystem::RORA_Dispatcher>(options.readerAddress, options.manager);
    // Before the reader link, so the web interface answers while the manager connects.
    WebServer::getInstance()->start(options.webPorts, options.webRoot, options.webCertificate);
    curl_global_init(CURL_GLOBAL_ALL);
    return manager->start();
}

int guardStartup(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        GLOBAL::log(std::string("Start-up failed: ") + e.what(), GLOBAL::ERROR);
    } catch (...) {
        GLOBAL::log("Start-up failed: unknown exception", GLOBAL::ERROR);
    }
    return 1;
}

void endProcess(int status, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (GLOBAL::Logger::getInstance()->queuedLines() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

void runRORAThread(const std::string& readerAddress) {
    std::unique_ptr<RORA_Subsystem::RORA_Dispatcher> manager;
    const int started = guardStartup([&] {
        StartupOptions options;
        options.readerAddress = readerAddress;
        const int result = startSystem(options, manager);
        return result == 1 ? 0 : 1;
    });
    if (started != 0) {
        // The LLRP manager has logged why the link is down; an exception was logged above.
        endProcess(1);
    }
    // The manager lives for the rest of the process; everything now runs on its
    // components' threads.
    manager.release();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(24));
    }
}
