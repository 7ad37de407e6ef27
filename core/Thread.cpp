/*
 * Runs a loop on its own named thread, with `running` as the signal shared between start(), stop()
 * and the body.
 */
#include "core/Thread.h"

#include <pthread.h>

namespace GLOBAL {

void setCurrentThreadName(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

bool WorkerThread::start(std::function<void()> body) {
    // A body that returns by itself leaves the flag set, so start() refuses until stop() has run.
    if (running.exchange(true)) {
        return false;
    }
    if (thread.joinable()) {
        thread.join();
    }
    thread = std::thread([this, body = std::move(body)]() {
        setCurrentThreadName(name);
        body();
    });
    return true;
}

void WorkerThread::stop(const std::function<void()>& waker) {
    running.store(false, std::memory_order_release);
    if (!thread.joinable()) {
        return;
    }
    if (waker) {
        waker();
    }
    // A thread cannot join itself.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return;
    }
    thread.join();
}

}  // namespace GLOBAL
