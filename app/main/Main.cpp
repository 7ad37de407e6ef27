#include <malloc.h>

#include <string>

#include "app/ProgramLife.h"
#include "app/ShutdownSignals.h"
#include "app/Startup.h"

// The program takes no arguments and reads no environment: the reader's LLRP server is
// on the same machine, and every path and port is fixed.
int main() {
    // The tag path allocates and frees a report's records on different threads, and a
    // large report's list at once. With glibc's sliding thresholds the heap is grown and
    // given back to the system around every such report; fixed ones keep a few megabytes
    // of freed memory for the next report instead (idle memory does not grow by them).
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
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
