#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace GLOBAL {

// The one way a long-running loop is owned: start() sets the running flag and starts a
// named thread on the body; stop() clears the flag, calls the waker (push an empty item,
// notify a condition variable, shut a socket) and joins. The body loops while
// isRunning(). The destructor stops a thread that is still running, so an owner never
// leaves one behind; owners whose body touches their own members call stop() in their
// own destructor first.
class WorkerThread {
public:
    explicit WorkerThread(std::string name) : name(std::move(name)) {}
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { stop(); }

    // false when already running.
    bool start(std::function<void()> body);
    // Safe to call when not running and from the thread itself (then it does not join).
    void stop(const std::function<void()>& waker = {});

    bool isRunning() const { return running.load(std::memory_order_acquire); }
    bool joinable() const { return thread.joinable(); }
    const std::string& getName() const { return name; }

private:
    std::string name;
    std::atomic<bool> running{false};
    std::thread thread;
};

// Names the calling thread (at most 15 characters are kept by the platform).
void setCurrentThreadName(const std::string& name);

}  // namespace GLOBAL
