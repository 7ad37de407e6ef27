#pragma once

#include <string>
#include <utility>

#include "core/LoggerItem.h"

// Puts a writer of the caller's in place of syslog(3) for the life of the object, so that
// nothing a test logs reaches the host's system log, and the test decides whether a system
// log hears it (one that does not leaves the lines to standard error).
class SystemLogStandIn {
public:
    explicit SystemLogStandIn(GLOBAL::SystemLogWriter writer)
        : previous(GLOBAL::setSystemLogWriter(std::move(writer))) {}
    ~SystemLogStandIn() { GLOBAL::setSystemLogWriter(previous); }
    SystemLogStandIn(const SystemLogStandIn&) = delete;
    SystemLogStandIn& operator=(const SystemLogStandIn&) = delete;

private:
    GLOBAL::SystemLogWriter previous;
};
