#pragma once

// What a context submitted to the output hub brings besides its settings: the reader-shell
// commands that carry out what it changes in the reader's own system, and what its
// submitter answers when the hub comes to it.

#include <memory>
#include <vector>

#include "core/ICommand.h"

namespace INTERFACES {
class IContext;
}

namespace GLOBAL {

class ContextCapabilities;

using ReaderShellCommands = std::vector<std::shared_ptr<INTERFACES::ICommand>>;

// The reader-shell commands for what `next` changes against `previous` (the context in
// force when the change was made) in the settings the reader's own system keeps, in this
// order: NTP (mode, servers), DNS servers, host name, IP configuration (address mode,
// address, netmask, broadcast, gateway) and, on the reader model with a switchable power
// source only (known from `reader`; none without it), the power source. The commands carry
// no data: each reads the settings in force when it runs, so they run once `next` is
// applied, and never for a change that was not. Empty when either context is empty.
ReaderShellCommands readerShellChanges(const std::shared_ptr<INTERFACES::IContext>& next,
                                       const std::shared_ptr<INTERFACES::IContext>& previous,
                                       const std::shared_ptr<ContextCapabilities>& reader);

// What a submitter (the web API, the cloud connection) answers when the hub comes to a
// context submitted to it: not one of its own; claimed, so the verdict goes to it and the
// change's reader-shell commands come with the claim; or withdrawn, because its sender gave
// up waiting and was told the change was not applied, so the hub must drop it unapplied.
// Each submission is claimed or withdrawn once, under the submitter's lock, so a claim and
// a withdrawal never both succeed.
enum class SubmissionClaim { NotOurs, Claimed, Withdrawn };

}  // namespace GLOBAL
