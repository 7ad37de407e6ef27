#include <string>

#include "app/ProgramLife.h"
#include "app/ShutdownSignals.h"
#include "app/Startup.h"

// The program takes no arguments and reads no environment: the reader's LLRP server is
// on the same machine, and every path and port is fixed.
int main() {
    // First, while this is the only thread: every thread started later inherits the
    // blocked signals, so SIGTERM and SIGINT reach only the loop of supervise().
    ShutdownSignals signals;
    if (!signals.isValid()) {
        reportStartupFailure(std::string("cannot watch SIGTERM and SIGINT: ") + signals.getError());
        endProcess(1);
    }
    ProgramLife life;
    life.start();
    life.supervise(signals);
}
