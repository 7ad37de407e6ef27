#pragma once

// The reader's own system as a configuration change meets it: the parts of it that the
// reader shell sets (NTP and the clock, DNS servers, host name, address, power source) and
// the reader-shell commands a change needs for them.

#include <memory>
#include <vector>

#include "core/CommandsRLLM.h"

namespace INTERFACES {
class IContext;
}

namespace GLOBAL {

class ContextCapabilities;

// The parts in the order a change sets them.
enum class ReaderSystemPart : unsigned { Ntp, Dns, HostName, Address, Power };
// A set of parts, one bit each (partBit).
using ReaderSystemParts = unsigned;
constexpr ReaderSystemParts partBit(ReaderSystemPart part) { return 1u << static_cast<unsigned>(part); }

// One reader-shell command of a change: the part it sets, and whether the change alters
// that part (otherwise it is set again because the reader's system may not hold it).
struct ReaderSystemStep {
    std::shared_ptr<CommandRShellSystemPart> command;
    ReaderSystemPart part;
    bool changed;
};

// A new command that sets `part` from the settings in force when it runs; with `setBack`,
// one that sets it back (after a refused change, at a start, a retry of a part not held),
// which never has the reader rebooted for a refused step. With `setsClock` (NTP only, the
// date route's change), the clock is set too; no other command sets it.
std::shared_ptr<CommandRShellSystemPart> commandFor(ReaderSystemPart part, bool setBack = false,
                                                    bool setsClock = false);
// Whether the reader `reader` has `part` to set (the power source is switched on one model
// only); false for the power source while the reader is not known.
bool readerHasPart(ReaderSystemPart part, const std::shared_ptr<ContextCapabilities>& reader);
// The field of the configuration document that `part`'s command sets first, for a step the
// reader shell never came to ("system.ntp_mode").
const char* partField(ReaderSystemPart part);
// Every part, in the order a change sets them.
const std::vector<ReaderSystemPart>& readerSystemParts();

// The steps that bring the reader's own system to `next` from `previous` (the context in
// force before it), in the order of ReaderSystemPart: a part's step when `next` changes it
// against `previous` (NTP: mode and servers, and always with `setsClock`, which sets the
// clock from the date and time in force; DNS: the two servers; the host name; the address:
// mode, address, netmask, broadcast, gateway; the power source, on the reader model with a
// switchable one only, known from `reader`), and also, unchanged, for every part in
// `unsettled`: those the reader's system may not hold as `previous` says. Empty when either
// context is empty.
std::vector<ReaderSystemStep> readerSystemSteps(const std::shared_ptr<INTERFACES::IContext>& next,
                                                const std::shared_ptr<INTERFACES::IContext>& previous,
                                                const std::shared_ptr<ContextCapabilities>& reader,
                                                bool setsClock = false, ReaderSystemParts unsettled = 0);

}  // namespace GLOBAL
