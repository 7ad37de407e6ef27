// The program as shipped with one seam set otherwise: the reader shell's time limit, short,
// so that a test shows a shell that answers after its limit without waiting the reader's own
// 10 s for every question. Everything else (paths, ports, the start, the stop) is the
// program's own.

#include <chrono>
#include <string>

#include "app/ProgramLife.h"
#include "app/ShutdownSignals.h"
#include "app/Startup.h"

int main() {
    ShutdownSignals signals;
    if (!signals.isValid()) {
        reportStartupFailure(std::string("cannot watch SIGTERM and SIGINT: ") + signals.getError());
        endProcess(1);
    }
    StartupOptions options;
    options.manager.readerShellTimeLimit = std::chrono::milliseconds(TAVELIN_SHORT_SHELL_LIMIT_MS);
    ProgramLife life(options);
    life.start();
    life.supervise(signals);
}
