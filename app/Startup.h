#pragma once

#include <functional>
#include <memory>
#include <string>

#include "manager/RORA_Dispatcher.h"

// Program start-up: the body of "RORAThread" and the steps it is made of.

// What the start-up thread starts. The defaults are the program's fixed values; only tests
// that run the start-up in-process give others.
struct StartupOptions {
    StartupOptions();

    std::string readerAddress;
    RORA_Subsystem::ManagerOptions manager;
    std::string webPorts;
    std::string webRoot;
    std::string webCertificate;
};

// In this order: constructs the reader manager, starts the web server (its failure is
// printed and ignored), initialises libcurl for the process and starts the manager.
// Returns the manager's start result (1 when the reader link is up and the components
// run); `manager` holds the manager in every case.
int startSystem(const StartupOptions& options, std::unique_ptr<RORA_Subsystem::RORA_Dispatcher>& manager);

// Runs `body` and returns its result. An exception escaping it is logged at level 3
// ("Start-up failed: " and its reason) and gives 1, so the process ends with a word and
// an exit status rather than through std::terminate.
int guardStartup(const std::function<int()>& body);

// Lets the queued log lines out (for at most `waitMs`), flushes standard output and error
// and ends the process with `status` at once. Static destructors are not run: the
// components' threads are still running and must not meet half-destroyed singletons.
[[noreturn]] void endProcess(int status, int waitMs = 1000);

// The body of "RORAThread": starts the system for the reader at `readerAddress` and then
// keeps the process alive for ever; ends the process with status 1 when the manager does
// not start. Never returns.
[[noreturn]] void runRORAThread(const std::string& readerAddress);
