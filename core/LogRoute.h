#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "core/Dispatcher.h"

namespace GLOBAL {

// The way a log sink reaches a bus that it does not own. The owner of the bus makes one,
// hands shared copies to the sinks, and detaches it before the bus goes away; detach()
// takes the same mutex as send(), so it returns only once no send is under way, and every
// later send finds nothing and drops its message. `mutex` guards `target`.
class LogRoute {
public:
    explicit LogRoute(INTERFACES::Dispatcher* target) : target(target) {}
    LogRoute(const LogRoute&) = delete;
    LogRoute& operator=(const LogRoute&) = delete;

    // False when the route is detached (the message is dropped).
    bool send(const std::shared_ptr<Object>& message, std::size_t targetTypeHash, bool directed) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!target) {
            return false;
        }
        target->send(message, targetTypeHash, directed);
        return true;
    }

    void detach() {
        std::lock_guard<std::mutex> lock(mutex);
        target = nullptr;
    }

    bool isAttached() const {
        std::lock_guard<std::mutex> lock(mutex);
        return target != nullptr;
    }

private:
    mutable std::mutex mutex;
    INTERFACES::Dispatcher* target;
};

}  // namespace GLOBAL
