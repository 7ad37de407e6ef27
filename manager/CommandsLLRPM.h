/*
 * Wraps the reader operations as command objects, so a sender needs a command and not the
 * manager's definition. The base type LLRPMCommand fixes the executor and the kind; each class
 * adds a perform override, which gets the manager by reference when the command is executed.
 * Classes without fields stand for the operation alone. CommandSetGPO, CommandGPISim and
 * CommandStopReadingSim also carry arguments, which are set in the constructor and const from then
 * on.
 */
#pragma once

#include <cstdint>

#include "manager/ICommand.h"

namespace LLRPM_Subsystem {
// The declaration is enough here, because the manager appears just as a template argument. A
// source file whose perform bodies call its operations needs the full definition.
class LLRPM_Dispatcher;
}

namespace GLOBAL {

// Reader commands (kind 4), executed by the LLRP manager. Each calls the manager's operation
// of the same name without "Command" (CommandConfigureArch calls configureArch).
using LLRPMCommand = CommandFor<LLRPM_Subsystem::LLRPM_Dispatcher, COMMAND_LLRPM>;
// Keeps the files that include this header from instantiating the base class's non-inline members
// themselves. One source file has to hold the matching explicit instantiation, or the program does
// not link.
extern template class CommandFor<LLRPM_Subsystem::LLRPM_Dispatcher, COMMAND_LLRPM>;

// Operation-mode commands: the reading states send the configure, start-reading and
// stop-reading command of their context's operation mode.

class CommandConfigureExpert final : public LLRPMCommand {
    // Private like the other overrides here: code that holds a command starts it through the base
    // class. It is const, so performing a command cannot change the command's own fields.
    int perform(Executor& executor) const override;
};

class CommandStartReadingExpert final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStopReadingExpert final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

// Each operation mode has the same three classes: configure, start reading and stop reading. A new
// mode needs all three, since the reading states send one of each.
class CommandConfigureLiteCab final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStartReadingLiteCab final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStopReadingLiteCab final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandConfigureCab final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStartReadingCab final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStopReadingCab final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandConfigurePortal final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStartReadingPortal final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStopReadingPortal final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandConfigurePortal201 final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStartReadingPortal201 final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStopReadingPortal201 final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandConfigurePortalPlus final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStartReadingPortalPlus final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStopReadingPortalPlus final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandConfigureTabletop final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStartReadingTabletop final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStopReadingTabletop final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandConfigureArch final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStartReadingArch final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStopReadingArch final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandConfigureRof final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStartReadingRof final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStopReadingRof final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandConfigureTunnel2 final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStartReadingTunnel2 final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStopReadingTunnel2 final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

// Link, reader set-up and communication state.

class CommandCommunicationClearance final : public LLRPMCommand {
    // Not to be mixed up with CommandCommunicationClearanceDM: that one is of another kind and
    // goes to the data-processing dispatcher, this one to the LLRP manager. The same holds for the
    // two communication error commands.
    int perform(Executor& executor) const override;
};

class CommandCommunicationError final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandDeleteAllRospecs final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandDisconnectReader final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandEnableImpinjExtensions final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandGetCapabilities final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandGetImpinjHubConfig final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandReconnectReader final : public LLRPMCommand {
    int perform(Executor& executor) const override;
};

class CommandStartReadingSim final : public LLRPMCommand {
    // Stands outside the operation-mode triples and, unlike CommandStopReadingSim, carries no
    // timestamp.
    int perform(Executor& executor) const override;
};

// Drives the GPO items of the current GPO settings; both values go to setGPO unchanged.
class CommandSetGPO final : public LLRPMCommand {
public:
    // Both parameters are plain ints, so swapped arguments compile without a word; keep the order
    // that setGPO takes. No range is checked here.
    CommandSetGPO(int first, int second) : first(first), second(second) {}
    int getFirst() const { return first; }
    int getSecond() const { return second; }

private:
    int perform(Executor& executor) const override;

    // The const fields also rule out assigning one command to another: other values need a new
    // object.
    const int first;
    const int second;
};

// A GPI event handled as if the reader had reported it. The code is port * 10 + state;
// the LLRP manager ignores codes it does not know.
class CommandGPISim final : public LLRPMCommand {
public:
    // The code is stored unchecked. 31 means port 3 with state 1, a code that isGPIEventCode
    // accepts; 52 can be constructed just as well, though port 5 and state 2 are both outside its
    // ranges.
    CommandGPISim(int eventCode, std::uint64_t timestamp) : eventCode(eventCode), timestamp(timestamp) {}
    int getEventCode() const { return eventCode; }
    std::uint64_t getTimestamp() const { return timestamp; }

private:
    int perform(Executor& executor) const override;

    const int eventCode;
    const std::uint64_t timestamp;
};

// An end of reading at `timestamp`, handled as if the reader had reported it.
class CommandStopReadingSim final : public LLRPMCommand {
public:
    // Explicit, so that a bare integer does not turn into a stop command by implicit conversion.
    explicit CommandStopReadingSim(std::uint64_t timestamp) : timestamp(timestamp) {}
    std::uint64_t getTimestamp() const { return timestamp; }

private:
    int perform(Executor& executor) const override;

    const std::uint64_t timestamp;
};

}  // namespace GLOBAL
