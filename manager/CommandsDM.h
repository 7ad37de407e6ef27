#pragma once

#include <cstdint>

#include "manager/ICommand.h"

namespace DM_Subsystem {
class DM_Dispatcher;
}

namespace GLOBAL {

// Data-processing commands (kind 6), executed by the data-processing dispatcher. Each calls
// the operation of the same name without "Command" and without a trailing "DM".
using CommandForDM = CommandFor<DM_Subsystem::DM_Dispatcher, COMMAND_DM>;
extern template class CommandFor<DM_Subsystem::DM_Dispatcher, COMMAND_DM>;

class CommandStartReading final : public CommandForDM {
    int perform(Executor& executor) const override;
};

class CommandStopReading final : public CommandForDM {
    int perform(Executor& executor) const override;
};

class CommandAbortReading final : public CommandForDM {
    int perform(Executor& executor) const override;
};

class CommandKeepaliveAckClearance final : public CommandForDM {
    int perform(Executor& executor) const override;
};

class CommandCommunicationErrorDM final : public CommandForDM {
    int perform(Executor& executor) const override;
};

class CommandCommunicationClearanceDM final : public CommandForDM {
    int perform(Executor& executor) const override;
};

// A ROF stop requested by command; the time is in microseconds.
class CommandRofStopCli final : public CommandForDM {
public:
    explicit CommandRofStopCli(std::uint64_t time) : time(time) {}
    std::uint64_t getTime() const { return time; }

private:
    int perform(Executor& executor) const override;

    const std::uint64_t time;
};

// A ROF stop by a GPI edge; the time is that of the edge, in microseconds.
class CommandRofStopGPI final : public CommandForDM {
public:
    explicit CommandRofStopGPI(std::uint64_t time) : time(time) {}
    std::uint64_t getTime() const { return time; }

private:
    int perform(Executor& executor) const override;

    const std::uint64_t time;
};

}  // namespace GLOBAL
