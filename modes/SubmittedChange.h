#pragma once

// How a configuration change travels from a way in (the web API, the cloud connection) to
// the output hub, and how the hub carries it onto the configuration in force.
//
// Every way in makes its change on the configuration it last saw (its base). Others may
// have changed the configuration since: the change is not applied as the whole
// configuration its sender built, which would put back what they changed, but made again on
// the configuration in force when the hub takes it. What the change alters relative to its
// base that the configuration in force has since altered to another value is a conflict,
// and the change is refused whole, naming the field. takeChange is the one place that
// decides this, for every way in.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ICommand.h"

namespace INTERFACES {
class IContext;
}

namespace GLOBAL {

class ContextCapabilities;

using ReaderShellCommands = std::vector<std::shared_ptr<INTERFACES::ICommand>>;

// The reader-shell commands for what `next` changes against `previous` (the context in
// force before it) in the settings the reader's own system keeps, in this order: NTP (mode,
// servers), DNS servers, host name, IP configuration (address mode, address, netmask,
// broadcast, gateway) and, on the reader model with a switchable power source only (known
// from `reader`; none without it), the power source. With `setsClock` the NTP command is
// there even when NTP did not change: it sets the clock from the date and time in force.
// The commands carry no data: each reads the settings in force when it runs, so they run
// once `next` is applied, and never for a change that was not. Empty when either context is
// empty.
ReaderShellCommands readerShellChanges(const std::shared_ptr<INTERFACES::IContext>& next,
                                       const std::shared_ptr<INTERFACES::IContext>& previous,
                                       const std::shared_ptr<ContextCapabilities>& reader, bool setsClock = false);

// Why a change cannot be taken: the field, as the web API's configuration document names it
// ("data_output.reader_name", "network.hostname", "operating_mode"), and the reason.
struct ChangeFault {
    std::string field;
    std::string error;
    // The configuration in force changed the field since the change was made (the web API
    // answers 409); otherwise the change itself is refused (400).
    bool conflict = false;

    bool found() const { return !error.empty(); }
};

// A change made again on the configuration in force: the context, or why it cannot be.
struct ChangeBuild {
    std::shared_ptr<INTERFACES::IContext> context;
    ChangeFault fault;
};

// What a way in hands the hub beside the context it submits.
struct SubmittedChange {
    using Rebuild = std::function<ChangeBuild(const std::shared_ptr<INTERFACES::IContext>& inForce,
                                              const std::shared_ptr<ContextCapabilities>& reader)>;

    // The configuration in force that the change was made on; empty: the submission is
    // taken as it is.
    std::shared_ptr<INTERFACES::IContext> base;
    // Makes the change again on `inForce`, a copy of the configuration in force that it may
    // change and return. Needed whenever the configuration changed since `base`.
    Rebuild rebuild;
    // Made for one operation mode (a configuration, a mode change, a preset): a conflict
    // when another mode is in force by now. A change that only switches something off (the
    // cloud) or sets the clock is not.
    bool modeBound = true;
    // The date route: the clock is set from the change's date and time once it is applied.
    bool setsClock = false;
    // Delete-device: once applied, the device's cloud identity is deleted with it.
    bool deletesDevice = false;
    // A whole configuration (an uploaded file): it takes the place of whatever is in force,
    // so nothing the configuration in force changed since can conflict with it. `rebuild`
    // makes it on the configuration in force every time, carrying over what no file holds
    // (the network section, the antennas the reader reported).
    bool replacesWhole = false;
};

// A change that does not depend on the operation mode (it switches something off, clears a
// token, sets the clock): `make` changes the context it is given (a copy) and returns it, or
// why it cannot. The returned change is made on `base` by `make` again whenever the
// configuration in force has changed since; `firstMade` is the submission made on a copy of
// `base`.
struct ModelessChange {
    SubmittedChange change;
    ChangeBuild firstMade;
};
ModelessChange modelessChange(const std::shared_ptr<INTERFACES::IContext>& base,
                              std::function<ChangeBuild(const std::shared_ptr<INTERFACES::IContext>&)> make);

// `context` with the cloud connection switched off (when it has the cloud's settings).
ChangeBuild cloudSwitchedOff(const std::shared_ptr<INTERFACES::IContext>& context);
// Whether `context` has the cloud connection switched on.
bool cloudSwitchedOn(const std::shared_ptr<INTERFACES::IContext>& context);

// What a submitter answers when the hub comes to a context submitted to it: not one of its
// own; claimed, so the verdict goes to it and the change's SubmittedChange comes with the
// claim; or withdrawn, because its sender gave up waiting and was told the change was not
// applied, so the hub must drop it unapplied. Each submission is claimed or withdrawn once,
// under the submitter's lock, so a claim and a withdrawal never both succeed.
enum class SubmissionClaim { NotOurs, Claimed, Withdrawn };

// The configuration of a context as fields: each value under its name, a change and a
// conflict being named by the field. A way in's document names them (see ChangeFault):
// every value under its path in the document, each element of a list a field of its own, so
// that a change to one element is that element's change, and the list's own path a field
// too ("gpo" beside "gpo[1].pulse_width"). An element of a list whose elements are their own
// keys is named by the list's path and the element in braces ("gpo[0].antennas{3}"), so that
// such a list changes as a set; a conflict on it names the list. An element of a list the
// change keeps that it lacks is one it dropped, and compared as changed.
using ConfigurationFields = std::map<std::string, std::string>;
using FieldsOf = std::function<ConfigurationFields(const std::shared_ptr<INTERFACES::IContext>&)>;

// The context to apply for `submitted`, made on `inForce`: for a change that replaces the
// configuration whole, `change.rebuild` on a copy of `inForce`; otherwise `submitted`
// itself when nothing changed since its base (or it has none); otherwise `change.rebuild` on a copy of
// `inForce`, unless a field the change alters was altered since to another value (a
// conflict naming it), or the operation mode it was made for is no longer in force. A
// rebuilt change never undoes what the configuration in force changed and it did not name:
// should it, that field is a conflict too. The fields are those `fieldsOf` gives, which
// must include "operating_mode"; whether anything changed since the base is judged on the
// whole configuration (its file's text and its network settings), values no document shows
// included.
ChangeBuild takeChange(const SubmittedChange& change, const std::shared_ptr<INTERFACES::IContext>& submitted,
                       const std::shared_ptr<INTERFACES::IContext>& inForce,
                       const std::shared_ptr<ContextCapabilities>& reader, const FieldsOf& fieldsOf);

// The texts of the conflicts.
extern const char* const kChangedMeanwhile;
extern const char* const kModeChangedMeanwhile;

}  // namespace GLOBAL
