#pragma once

// What the raw TCP output's two source files share: the command credit of its clients and
// two helpers. Internal to RawTCPOutput.cpp and RawTCPOutputClients.cpp.

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/CommandString.h"
#include "core/Logger.h"
#include "core/StandardErrorLog.h"
#include "outputs/RawTCPOutput.h"

namespace CIM_Subsystem {

namespace raw_tcp_detail {

// After a failure that would repeat at once (out of descriptors, a broken epoll), so that a
// loop does not spin.
inline void pauseAfterFailure() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// What the operator must see even at the default log level: without the port the
// integrators' clients cannot reach the reader. Said on standard error without waiting for
// it (a configuration's thread says it), and logged as shown, so that where the log goes
// to standard error too the line is not there twice.
inline void tellOperator(const std::string& text) {
    GLOBAL::StandardErrorLog::instance().say(text, GLOBAL::WARNING);
    GLOBAL::logShown(text, GLOBAL::WARNING);
}

}  // namespace raw_tcp_detail

struct RawTCPOutput::DoneSignal {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    DoneSignal() = default;
    DoneSignal(const DoneSignal&) = delete;
    DoneSignal& operator=(const DoneSignal&) = delete;
    ~DoneSignal() {
        if (fd >= 0) ::close(fd);
    }
    void raise() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
    void clear() const {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
    }
};

struct RawTCPOutput::CommandCredit {
    explicit CommandCredit(std::shared_ptr<DoneSignal> done) : done(std::move(done)) {}
    bool available() const { return pending.load() < kMaxPendingCommands; }
    void take() { pending.fetch_add(1); }
    void giveBack() {
        // Only a client that ran out can be waiting for this.
        if (pending.fetch_sub(1) == kMaxPendingCommands && done) done->raise();
    }

    std::atomic<unsigned> pending{0};
    const std::shared_ptr<DoneSignal> done;
};

// A client's command as the hub receives it: its credit comes back when the command has
// been carried out and the message is let go.
class RawTCPOutput::ClientCommand : public GLOBAL::CommandString {
public:
    ClientCommand(std::string&& text, std::shared_ptr<CommandCredit> credit)
        : GLOBAL::CommandString(std::move(text)), credit(std::move(credit)) {
        this->credit->take();
    }
    ClientCommand(const ClientCommand&) = delete;
    ClientCommand& operator=(const ClientCommand&) = delete;
    ~ClientCommand() override { credit->giveBack(); }

private:
    const std::shared_ptr<CommandCredit> credit;
};

}  // namespace CIM_Subsystem
