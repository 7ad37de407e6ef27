#pragma once

#include <functional>
#include <memory>
#include <string>

#include "manager/RORA_Dispatcher.h"

// Program start-up and stop: the steps that "RORAThread" runs (app/ProgramLife.h).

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

// In this order: constructs the reader manager, starts the web server, initialises
// libcurl for the process and starts the manager. A web server that does not listen is
// reported (reportToOperator) and start-up goes on without the web interface. Returns
// the manager's start result (1 when the reader link is up and the components run, else
// the negative connect code); `manager` holds the manager in every case.
int startSystem(const StartupOptions& options, std::unique_ptr<RORA_Subsystem::RORA_Dispatcher>& manager);

// Undoes startSystem: the manager stops reading and closes the reader link, the web server
// stops (so it calls no handler any more), the manager's components are deleted,
// libcurl is released. Saves nothing.
void stopSystem(std::unique_ptr<RORA_Subsystem::RORA_Dispatcher>& manager);

// Why the manager did not start, for its start result `code`, in words for the operator.
std::string describeStartFailure(int code, const std::string& readerAddress, int llrpPort);

// A start-up failure the operator must see, where a terminal and the log both show it:
// "Start-up failed: " and `reason` on standard error and in the log at level 3.
void reportStartupFailure(const std::string& reason);
// `text` as it is, on standard error and in the log at level 3: for a problem that the
// program survives, or that ends it outside start-up. Never waits for standard error: a
// line it cannot take at once is dropped and counted (GLOBAL::StandardErrorLog).
void reportToOperator(const std::string& text);

// Runs `body` and returns its result. An exception escaping it is reported
// (reportStartupFailure with its reason) and gives 1, so the process ends with a word and
// an exit status rather than through std::terminate.
int guardStartup(const std::function<int()>& body);

// Lets the queued log lines out (for at most `waitMs`), stops the logger so the line it is
// writing is finished, flushes standard output and error and ends the process with
// `status` at once. Static destructors are not run: they belong to singletons that
// threads of a failed start-up may still use. Whatever holds any of these steps (a
// standard output that nobody reads), the process ends END_GRACE_MS after `waitMs`.
constexpr int END_GRACE_MS = 250;
[[noreturn]] void endProcess(int status, int waitMs = 1000);
