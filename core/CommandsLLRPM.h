#pragma once

#include <cstdint>

#include "core/ICommand.h"

namespace GLOBAL {

// Who raised a communication error. Each owner raises and clears its own cause, and the
// error stands while any cause does, so one owner's clearance (an acknowledged keep-alive, a
// delivery) never hides another owner's error. `Reported` is a cause without a named owner.
enum class CommunicationCause : unsigned { Reported, KeepaliveWatch, HttpPost, Ftp };

}  // namespace GLOBAL

namespace INTERFACES {

// The operations that the commands of this family call on the LLRP manager
// (LLRPM_Subsystem::LLRPM_Dispatcher, which implements them). Declared beside the commands so that any
// subsystem can build and send them without seeing the receiving class.
class ILLRPMCommands {
public:
    virtual ~ILLRPMCommands() = default;
    virtual void reconnectReader() = 0;
    virtual int disconnectReader() = 0;
    virtual void enableImpinjExtensions() = 0;
    virtual void getCapabilities() = 0;
    virtual void getImpinjHubConfig() = 0;
    virtual void deleteAllRospecs() = 0;
    virtual void communicationError() = 0;
    virtual void communicationClearance() = 0;
    // The error and its clearance for one owner's cause (the commands carry it); an executor
    // that keeps no causes takes them as the two above.
    virtual void communicationErrorOf(GLOBAL::CommunicationCause) { communicationError(); }
    virtual void communicationClearanceOf(GLOBAL::CommunicationCause) { communicationClearance(); }
    virtual void setGPO(int antenna, int request) = 0;
    virtual void gpiSim(int eventCode, std::uint64_t timestamp) = 0;
    virtual void startReadingSim() = 0;
    virtual void stopReadingSim(std::uint64_t timestamp) = 0;
    virtual void configureExpert() = 0;
    virtual void configureLiteCab() = 0;
    virtual void configureCab() = 0;
    virtual void configurePortal() = 0;
    virtual void configurePortal201() = 0;
    virtual void configurePortalPlus() = 0;
    virtual void configureTabletop() = 0;
    virtual void configureArch() = 0;
    virtual void configureRof() = 0;
    virtual void configureTunnel2() = 0;
    virtual void startReadingExpert() = 0;
    virtual void stopReadingExpert() = 0;
    virtual void startReadingLiteCab() = 0;
    virtual void stopReadingLiteCab() = 0;
    virtual void startReadingCab() = 0;
    virtual void stopReadingCab() = 0;
    virtual void startReadingPortal() = 0;
    virtual void stopReadingPortal() = 0;
    virtual void startReadingPortal201() = 0;
    virtual void stopReadingPortal201() = 0;
    virtual void startReadingPortalPlus() = 0;
    virtual void stopReadingPortalPlus() = 0;
    virtual void startReadingTabletop() = 0;
    virtual void stopReadingTabletop() = 0;
    virtual void startReadingArch() = 0;
    virtual void stopReadingArch() = 0;
    virtual void startReadingRof() = 0;
    virtual void stopReadingRof() = 0;
    virtual void startReadingTunnel2() = 0;
    virtual void stopReadingTunnel2() = 0;
};

}  // namespace INTERFACES

namespace GLOBAL {

// Reader commands (kind 4), executed by the LLRP manager. Each calls the manager's operation
// of the same name without "Command" (CommandConfigureArch calls configureArch).
using CommandForLLRPM = CommandFor<INTERFACES::ILLRPMCommands, COMMAND_LLRPM>;
extern template class CommandFor<INTERFACES::ILLRPMCommands, COMMAND_LLRPM>;

// Operation-mode commands: the reading states send the configure, start-reading and
// stop-reading command of their context's operation mode.

class CommandConfigureExpert final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStartReadingExpert final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStopReadingExpert final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandConfigureLiteCab final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStartReadingLiteCab final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStopReadingLiteCab final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandConfigureCab final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStartReadingCab final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStopReadingCab final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandConfigurePortal final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStartReadingPortal final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStopReadingPortal final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandConfigurePortal201 final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStartReadingPortal201 final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStopReadingPortal201 final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandConfigurePortalPlus final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStartReadingPortalPlus final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStopReadingPortalPlus final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandConfigureTabletop final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStartReadingTabletop final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStopReadingTabletop final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandConfigureArch final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStartReadingArch final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStopReadingArch final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandConfigureRof final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStartReadingRof final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStopReadingRof final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandConfigureTunnel2 final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStartReadingTunnel2 final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStopReadingTunnel2 final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

// Link, reader set-up and communication state.

// The clearance and the error of one owner's cause (CommunicationCause).
class CommandCommunicationClearance final : public CommandForLLRPM {
public:
    explicit CommandCommunicationClearance(CommunicationCause cause = CommunicationCause::Reported) : cause(cause) {}
    CommunicationCause getCause() const { return cause; }

private:
    int perform(Executor& executor) const override;

    const CommunicationCause cause;
};

class CommandCommunicationError final : public CommandForLLRPM {
public:
    explicit CommandCommunicationError(CommunicationCause cause = CommunicationCause::Reported) : cause(cause) {}
    CommunicationCause getCause() const { return cause; }

private:
    int perform(Executor& executor) const override;

    const CommunicationCause cause;
};

class CommandDeleteAllRospecs final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandDisconnectReader final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandEnableImpinjExtensions final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandGetCapabilities final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandGetImpinjHubConfig final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandReconnectReader final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

class CommandStartReadingSim final : public CommandForLLRPM {
    int perform(Executor& executor) const override;
};

// Drives the GPO items of the current GPO settings; both values go to setGPO unchanged.
class CommandSetGPO final : public CommandForLLRPM {
public:
    CommandSetGPO(int first, int second) : first(first), second(second) {}
    int getFirst() const { return first; }
    int getSecond() const { return second; }

private:
    int perform(Executor& executor) const override;

    const int first;
    const int second;
};

// A GPI event handled as if the reader had reported it. The code is port * 10 + state;
// the LLRP manager ignores codes it does not know.
class CommandGPISim final : public CommandForLLRPM {
public:
    CommandGPISim(int eventCode, std::uint64_t timestamp) : eventCode(eventCode), timestamp(timestamp) {}
    int getEventCode() const { return eventCode; }
    std::uint64_t getTimestamp() const { return timestamp; }

private:
    int perform(Executor& executor) const override;

    const int eventCode;
    const std::uint64_t timestamp;
};

// An end of reading at `timestamp`, handled as if the reader had reported it.
class CommandStopReadingSim final : public CommandForLLRPM {
public:
    explicit CommandStopReadingSim(std::uint64_t timestamp) : timestamp(timestamp) {}
    std::uint64_t getTimestamp() const { return timestamp; }

private:
    int perform(Executor& executor) const override;

    const std::uint64_t timestamp;
};

}  // namespace GLOBAL
