/*
 * Turns two blocked signals into numbers that a caller polls for and takes one at a time. The
 * descriptor doubles as the mark of success: while it is negative, take() reports nothing and the
 * destructor leaves the mask alone.
 */
#include "app/ShutdownSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ShutdownSignals::ShutdownSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigemptyset(&previous);
    const int blocked = pthread_sigmask(SIG_BLOCK, &set, &previous);
    if (blocked != 0) {
        // pthread_sigmask() returns its error number and does not set errno.
        error = std::strerror(blocked);
        return;
    }
    fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        // The mask is put back here because the destructor skips that when there is no descriptor.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}

ShutdownSignals::~ShutdownSignals() {
    if (fd >= 0) {
        ::close(fd);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}

int ShutdownSignals::take() {
    if (fd < 0) {
        return 0;
    }
    signalfd_siginfo info{};
    for (;;) {
        const ssize_t n = ::read(fd, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info)) {
            return static_cast<int>(info.ssi_signo);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return 0;
    }
}

const char* ShutdownSignals::nameOf(int signalNumber) {
    switch (signalNumber) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        default: return "signal";
    }
}
