#pragma once

#include <signal.h>

// SIGTERM and SIGINT as events to read rather than handlers to run: the constructor blocks
// them in the calling thread and opens a signalfd on them. Made on the entry's thread
// before any other thread starts, every thread inherits the blocked mask, so the signals
// wait in the descriptor until the entry's thread reads them and no work ever runs inside
// a signal handler.
//
// Threads: one thread (the one that made it) polls and reads; nothing is shared.
class ShutdownSignals {
public:
    ShutdownSignals();
    // Closes the descriptor and restores the previous mask; a signal still pending then
    // takes its default action.
    ~ShutdownSignals();
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    // False when the signals could not be blocked or the descriptor not opened; `error`
    // says why.
    bool isValid() const { return fd >= 0; }
    const char* getError() const { return error; }
    // Readable while a signal waits; for poll.
    int getFd() const { return fd; }
    // The number of the next waiting signal, or 0 when none waits.
    int take();

    // "SIGTERM", "SIGINT", or "signal" for any other.
    static const char* nameOf(int signalNumber);

private:
    sigset_t previous;
    int fd = -1;
    const char* error = "";
};
