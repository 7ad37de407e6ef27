#pragma once

#include <cstdint>

#include "core/ICommand.h"

namespace INTERFACES {

// The operations that the commands of this family call on data processing
// (DM_Subsystem::DM_Dispatcher, which implements them). Declared beside the commands so that any
// subsystem can build and send them without seeing the receiving class.
class IDMCommands {
public:
    virtual ~IDMCommands() = default;
    virtual void startReading() = 0;
    virtual void stopReading() = 0;
    virtual void abortReading() = 0;
    virtual void rofStop(std::uint64_t time) = 0;
    // The end of ROF's acquisition with the end of its configuration: no acquisition opens
    // after its analysis.
    virtual void rofEnd(std::uint64_t time) = 0;
    virtual void keepaliveAckClearance() = 0;
    virtual void communicationError() = 0;
    virtual void communicationClearance() = 0;
};

}  // namespace INTERFACES

namespace GLOBAL {

// Data-processing commands (kind 6), executed by the data-processing dispatcher. Each calls
// the operation of the same name without "Command" and without a trailing "DM".
using CommandForDM = CommandFor<INTERFACES::IDMCommands, COMMAND_DM>;
extern template class CommandFor<INTERFACES::IDMCommands, COMMAND_DM>;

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

// The end of ROF's acquisition as its configuration ends; the time is in microseconds.
class CommandRofEnd final : public CommandForDM {
public:
    explicit CommandRofEnd(std::uint64_t time) : time(time) {}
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
