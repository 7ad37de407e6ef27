// The configuration changes of the web API: made on a copy of the configuration it shows,
// one at a time (ChangeTurns), submitted to the hub with how to make them again on the
// configuration in force, and answered with the hub's verdict.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "core/CommandsRORA.h"
#include "core/JsonInput.h"
#include "core/Logger.h"
#include "core/Object.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "modes/ModeTable.h"
#include "settings/ContextCapabilities.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"
#include "web/ConfigurationUpload.h"
#include "web/WEB_Dispatcher.h"
#include "web/json/ChangeMerge.h"
#include "web/json/ConfigurationMapping.h"
#include "web/json/DocumentChecks.h"
#include "web/json/FieldPaths.h"

namespace WEB_Subsystem {

GLOBAL::SubmissionClaim WEB_Dispatcher::claim(const std::shared_ptr<GLOBAL::Object>& submitted,
                                               GLOBAL::SubmittedChange* change) {
    std::lock_guard<std::mutex> lock(stateMutex);
    bool withdrawn = false;
    for (auto it = withdrawnSubmissions.begin(); it != withdrawnSubmissions.end();) {
        const auto gone = it->lock();
        if (!gone || gone == submitted) {
            withdrawn = withdrawn || (gone && gone == submitted);
            it = withdrawnSubmissions.erase(it);
        } else {
            ++it;
        }
    }
    if (withdrawn) {
        return GLOBAL::SubmissionClaim::Withdrawn;
    }
    bool found = false;
    for (auto it = pendingSubmissions.begin(); it != pendingSubmissions.end();) {
        const auto pending = it->submission.lock();
        if (!pending || pending == submitted) {
            if (pending && pending == submitted) {
                found = true;
                if (change) {
                    *change = std::move(it->change);
                }
            }
            it = pendingSubmissions.erase(it);
        } else {
            ++it;
        }
    }
    return found ? GLOBAL::SubmissionClaim::Claimed : GLOBAL::SubmissionClaim::NotOurs;
}

bool WEB_Dispatcher::claimSubmission(const std::shared_ptr<GLOBAL::Object>& submitted) {
    return claim(submitted) == GLOBAL::SubmissionClaim::Claimed;
}

namespace {
// The date and time are an instruction of the date route, never a setting a change carries.
void clearDateTime(const std::shared_ptr<INTERFACES::IContext>& context) {
    if (const auto system = context ? context->getSystemSettings() : nullptr) {
        system->setSystemDate("");
        system->setSystemTime("");
    }
}

// The configuration document with "stored": false first.
std::string withStoredFalse(const std::string& document) {
    // Read as every JSON text is, so its numbers are written back as they were shown.
    rapidjson::Document parsed;
    if (!GLOBAL::parseJson(parsed, document) || !parsed.IsObject()) {
        parsed.SetObject();
    }
    rapidjson::Document answer(rapidjson::kObjectType);
    auto& allocator = answer.GetAllocator();
    answer.AddMember("stored", false, allocator);
    for (auto& member : parsed.GetObject()) {
        answer.AddMember(rapidjson::Value(member.name, allocator), rapidjson::Value(member.value, allocator), allocator);
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    answer.Accept(writer);
    return std::string(text.GetString(), text.GetSize());
}

// A change that found the line of changes full, or waited too long for its turn.
const char* const kStoppingText = "the program is stopping: not applied";

const char* const CLOCK_KEPT_BY_NTP =
    "The clock is kept by NTP while the cloud connection is on; switch the cloud connection off to set the date";
}  // namespace

Handler::Answer WEB_Dispatcher::turnedAway() {
    if (changeTurns.isStopping()) {
        return refusal(503, "", kStoppingText);
    }
    return {429, Handler::refusalBody("", "Other changes are being applied; try again"), "Retry-After: 1\r\n"};
}

void WEB_Dispatcher::endWaitsForTheStop() {
    changeTurns.close();
    {
        std::lock_guard<std::mutex> lock(verdictMutex);
        waitsEnded.store(true);
    }
    verdictCondition.notify_all();
}

SubmissionVerdict WEB_Dispatcher::submitContext(const std::shared_ptr<INTERFACES::IContext>& next,
                                                const std::shared_ptr<INTERFACES::IContext>& previous,
                                                bool keepDateTime) {
    GLOBAL::SubmittedChange change;
    change.base = previous;
    return submit(next, std::move(change), keepDateTime);
}

SubmissionVerdict WEB_Dispatcher::submit(const std::shared_ptr<INTERFACES::IContext>& next,
                                         GLOBAL::SubmittedChange change, bool keepDateTime) {
    if (!keepDateTime) {
        clearDateTime(next);
        if (change.rebuild) {
            change.rebuild = [rebuild = std::move(change.rebuild)](const std::shared_ptr<INTERFACES::IContext>& inForce,
                                                                  const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
                GLOBAL::ChangeBuild built = rebuild(inForce, reader);
                clearDateTime(built.context);
                return built;
            };
        }
    }
    SubmissionVerdict result;
    if (!next) {
        result.outcome = SubmissionVerdict::Outcome::NotApplied;
        result.text = kNotReadyText;
        return result;
    }
    if (getObservers().empty()) {
        result.outcome = SubmissionVerdict::Outcome::NotApplied;
        result.text = kNotReadyText;
        return result;
    }
    next->setType(GLOBAL::CONTEXT_SUBMITTED);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Entries of submissions that are gone (never met by a hub) go with the next one.
        pendingSubmissions.erase(std::remove_if(pendingSubmissions.begin(), pendingSubmissions.end(),
                                                [](const PendingSubmission& p) { return p.submission.expired(); }),
                                 pendingSubmissions.end());
        pendingSubmissions.push_back({next, std::move(change)});
    }
    {
        std::lock_guard<std::mutex> lock(verdictMutex);
        awaited = next;
        verdict.reset();
    }
    send(next, 0, true);
    const std::function<bool()> answered = [this] { return verdict != nullptr; };
    const std::function<bool()> answeredOrStopping = [this] { return verdict != nullptr || waitsEnded.load(); };
    const auto waitFor = [&](std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait,
                             const std::function<bool()>& until) {
        if (changeLimits.verdictWait) {
            return changeLimits.verdictWait(verdictCondition, lock, wait, until);
        }
        return verdictCondition.wait_for(lock, wait, until);
    };
    const std::string waited = std::to_string(changeLimits.verdictTimeout.count()) + " ms";
    std::unique_lock<std::mutex> lock(verdictMutex);
    const bool inTime = waitFor(lock, changeLimits.verdictTimeout, answeredOrStopping);
    if (inTime && !verdict) {
        // The program is stopping: not taken by the hub yet, it never will be; taken, its
        // verdict comes at once, as no manager applies anything any more.
        lock.unlock();
        const bool withdrawn = withdraw(next);
        lock.lock();
        if (withdrawn) {
            result.outcome = SubmissionVerdict::Outcome::NotApplied;
            result.text = kStoppingText;
        } else {
            waitFor(lock, changeLimits.inHandTimeout, answered);
        }
    } else if (!inTime) {
        lock.unlock();
        const bool withdrawn = withdraw(next);
        if (withdrawn) {
            GLOBAL::log("WEB: No verdict on the change within " + waited + ": withdrawn, not applied",
                        GLOBAL::WARNING);
        } else {
            // The hub has it: it carries it out whole, its reader-shell commands included,
            // and gives its verdict once the manager has applied it.
            GLOBAL::log("WEB: No verdict on the change within " + waited + ": the reader is applying it",
                        GLOBAL::WARNING);
        }
        lock.lock();
        if (withdrawn) {
            result.outcome = SubmissionVerdict::Outcome::Withdrawn;
            result.text = "No verdict within " + waited + "; the change was withdrawn and not applied";
        } else if (!waitFor(lock, changeLimits.inHandTimeout, answered)) {
            result.outcome = SubmissionVerdict::Outcome::InHand;
            result.text = "No verdict within " +
                          std::to_string((changeLimits.verdictTimeout + changeLimits.inHandTimeout).count()) +
                          " ms; the reader is still applying the change and carries it out whole, its system "
                          "settings included, or refuses it whole; GET /api/v1/config shows it once in force";
        }
    }
    if (verdict) {
        result = *verdict;
    }
    awaited.reset();
    verdict.reset();
    return result;
}

bool WEB_Dispatcher::withdraw(const std::shared_ptr<GLOBAL::Object>& submitted) {
    std::lock_guard<std::mutex> lock(stateMutex);
    for (auto it = pendingSubmissions.begin(); it != pendingSubmissions.end(); ++it) {
        if (it->submission.lock() == submitted) {
            pendingSubmissions.erase(it);
            withdrawnSubmissions.emplace_back(submitted);
            return true;
        }
    }
    return false;
}

void WEB_Dispatcher::answerSubmission(const std::shared_ptr<GLOBAL::Object>& submitted,
                                      const SubmissionVerdict& answer) {
    {
        std::lock_guard<std::mutex> lock(verdictMutex);
        if (!awaited || awaited != submitted) {
            return;
        }
        verdict = std::make_unique<SubmissionVerdict>(answer);
    }
    verdictCondition.notify_all();
}

Handler::Answer WEB_Dispatcher::answerOf(const SubmissionVerdict& result, int accepted) {
    using Outcome = SubmissionVerdict::Outcome;
    switch (result.outcome) {
        case Outcome::Accepted:
            return showConfiguration(accepted);
        case Outcome::Refused:
            return refusal(400, result.field.empty() ? sectionPath(result.section) : result.field, result.text);
        case Outcome::Conflict:
            return refusal(409, result.field, result.text);
        case Outcome::SystemRefused:
            // Valid settings the reader's own system did not take: nothing of the change is in force.
            return refusal(502, result.field, "The reader's system did not take it: " + result.text);
        case Outcome::Unstored: {
            // In force, and the files keep what they held: the answer says so, alike on every
            // route, whatever status an accepted change of the route gets.
            const auto shown = readConfiguration();
            return {200, withStoredFalse(shown ? configurationText(*shown) : std::string("{}"))};
        }
        case Outcome::NotStored:
            return refusal(507, "", "Applied but not stored (" + result.text +
                                        "); the reader saves it again until it is stored");
        case Outcome::InHand:
            // Accepted for processing, not yet done: the reader carries it out whole or refuses it.
            return refusal(202, "", result.text);
        case Outcome::NotApplied:
        case Outcome::NoAnswer:
        case Outcome::Withdrawn:
        default:
            return refusal(503, "", result.text.empty() ? kNotReadyText : result.text);
    }
}

namespace {
// The configuration hash an If-Match names: its one entity tag, quoted or not. A weak tag or
// a list of tags names none of ours.
std::string namedHash(const std::string& value) {
    std::string tag = value;
    const auto first = tag.find_first_not_of(" \t");
    const auto last = tag.find_last_not_of(" \t");
    tag = first == std::string::npos ? std::string() : tag.substr(first, last - first + 1);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') {
        tag = tag.substr(1, tag.size() - 2);
    }
    return tag;
}

const char* const kUnknownBase =
    "If-Match names no configuration this reader showed recently; read the configuration again and repeat the change";

}  // namespace

Handler::Answer WEB_Dispatcher::applyConfiguration(const rapidjson::Value& sent, const char* ifMatch) {
    const DocumentFault kinds = checkConfigurationKinds(sent);
    if (kinds.found()) {
        return refusal(400, kinds.field, kinds.error);
    }
    // "*" matches whatever is in force: today's rule, as without If-Match.
    const std::string named = ifMatch ? namedHash(ifMatch) : std::string("*");
    const auto builtOn = named == "*" ? nullptr : shown->find(named);
    if (named != "*" && !builtOn) {
        return refusal(412, "", kUnknownBase);
    }
    // Made on a configuration of another mode than the one in force: another request
    // switched modes since. Its keys are that mode's, which says nothing about this one.
    const auto inForce = getContext();
    if (builtOn && inForce && builtOn->getOperationMode() != inForce->getOperationMode()) {
        return refusal(409, "operating_mode", GLOBAL::kModeChangedMeanwhile);
    }
    // A key the mode's document lacks would change nothing: the sender is told, not answered 201.
    const DocumentFault unknown = checkConfigurationKeys(sent, inForce, getCapabilities());
    if (unknown.found()) {
        return refusal(400, unknown.field, unknown.error);
    }
    ChangeTurns::Turn turn(changeTurns);
    if (!turn.isGranted()) {
        return turnedAway();
    }
    const auto current = getContext();
    const auto reader = getCapabilities();
    if (!current || !reader) {
        return refusal(503, "", kNotReadyText);
    }
    auto document = std::make_shared<rapidjson::Document>();
    document->CopyFrom(sent, document->GetAllocator());
    GLOBAL::SubmittedChange change;
    if (builtOn) {
        // Built on a configuration shown: the change is what the document altered there, a
        // list element by element, and the values it carried along as they were keep the
        // values in force when the hub comes to it.
        auto base = std::make_shared<rapidjson::Document>();
        FieldPaths::contextDocument(*base, builtOn, reader);
        const GLOBAL::ChangeBuild first = ChangeMerge::changeOnBase(sent, *base, builtOn->clone(), reader);
        if (first.fault.found() || !first.context) {
            return refusal(400, first.fault.field, first.fault.error);
        }
        change.base = builtOn;
        change.rebuild = [document, base](const std::shared_ptr<INTERFACES::IContext>& inForce,
                                          const std::shared_ptr<GLOBAL::ContextCapabilities>& known) {
            return ChangeMerge::changeOnBase(*document, *base, inForce, known);
        };
        return answerOf(submit(first.context, std::move(change), false), 201);
    }
    // Changed on a copy: the kept context is the one in force, which the outputs share,
    // and a change the hub may still refuse must not show there.
    const auto working = current->clone();
    const DocumentFault taken = applyCheckedConfiguration(sent, working, reader);
    if (taken.found()) {
        return refusal(400, taken.field, taken.error);
    }
    // The hub makes the same change on the configuration in force, should it have changed.
    change.base = current;
    change.rebuild = [document](const std::shared_ptr<INTERFACES::IContext>& inForce,
                                const std::shared_ptr<GLOBAL::ContextCapabilities>& known) {
        GLOBAL::ChangeBuild built;
        const DocumentFault fault = applyCheckedConfiguration(*document, inForce, known);
        if (fault.found()) {
            built.fault = {fault.field, fault.error};
        } else {
            built.context = inForce;
        }
        return built;
    };
    return answerOf(submit(working, std::move(change), false), 201);
}

Handler::Answer WEB_Dispatcher::switchOperatingMode(int mode) {
    if (GLOBAL::findModeRow(mode) == nullptr) {
        return refusal(400, "param", "no such operating mode: " + std::to_string(mode));
    }
    ChangeTurns::Turn turn(changeTurns);
    if (!turn.isGranted()) {
        return turnedAway();
    }
    const auto current = getContext();
    const auto reader = getCapabilities();
    if (!current || !reader) {
        return refusal(503, "", kNotReadyText);
    }
    // The conversion reads the context in force and builds a new one.
    GLOBAL::SubmittedChange change;
    change.base = current;
    change.rebuild = [mode](const std::shared_ptr<INTERFACES::IContext>& inForce,
                            const std::shared_ptr<GLOBAL::ContextCapabilities>&) {
        GLOBAL::ChangeBuild built;
        built.context = GLOBAL::changeOperatingMode(inForce, mode);
        return built;
    };
    const auto next = GLOBAL::changeOperatingMode(current->clone(), mode);
    return answerOf(submit(next, std::move(change), false), 200);
}

Handler::Answer WEB_Dispatcher::setDate(const std::string& date, const std::string& time) {
    ChangeTurns::Turn turn(changeTurns);
    if (!turn.isGranted()) {
        return turnedAway();
    }
    const auto current = getContext();
    if (!current || !current->getSystemSettings()) {
        return refusal(503, "", kNotReadyText);
    }
    if (GLOBAL::cloudSwitchedOn(current)) {
        return refusal(409, "", CLOCK_KEPT_BY_NTP);
    }
    // NTP off, and the clock set from the date and time once it is: so too on the
    // configuration in force when the hub comes to it, unless the cloud keeps the clock by then.
    const auto manualClock = [date, time](const std::shared_ptr<INTERFACES::IContext>& context) {
        GLOBAL::ChangeBuild built;
        const auto system = context ? context->getSystemSettings() : nullptr;
        if (!system) {
            built.fault = {"", kNotReadyText};
            return built;
        }
        if (GLOBAL::cloudSwitchedOn(context)) {
            built.fault = {"", CLOCK_KEPT_BY_NTP, true};
            return built;
        }
        system->setSystemNtpMode(0);
        system->setSystemDate(date);
        system->setSystemTime(time);
        built.context = context;
        return built;
    };
    GLOBAL::ModelessChange made = GLOBAL::modelessChange(current, manualClock);
    made.change.setsClock = true;
    const SubmissionVerdict result = submit(made.firstMade.context, std::move(made.change), true);
    if (result.outcome == SubmissionVerdict::Outcome::Accepted) {
        return {201, "true"};
    }
    return answerOf(result, 201);
}

Handler::Answer WEB_Dispatcher::applyUploadedConfiguration(const std::string& content) {
    ChangeTurns::Turn turn(changeTurns);
    if (!turn.isGranted()) {
        return turnedAway();
    }
    const auto current = getContext();
    const auto reader = getCapabilities();
    if (!current || !reader) {
        return refusal(503, "", kNotReadyText);
    }
    const GLOBAL::ChangeBuild first = uploadedConfiguration(content, current->clone(), reader);
    if (first.fault.found() || !first.context) {
        return refusal(409, first.fault.field, first.fault.error);
    }
    // Made again on the configuration in force when the hub comes to it, whatever changed
    // meanwhile: the file takes its place whole.
    GLOBAL::SubmittedChange change;
    change.replacesWhole = true;
    change.modeBound = false;
    change.rebuild = [file = std::make_shared<const std::string>(content)](
                         const std::shared_ptr<INTERFACES::IContext>& inForce,
                         const std::shared_ptr<GLOBAL::ContextCapabilities>& known) {
        return uploadedConfiguration(*file, inForce, known);
    };
    return answerOf(submit(first.context, std::move(change), false), 201);
}

SubmissionVerdict WEB_Dispatcher::carryOutInTurn(const std::shared_ptr<GLOBAL::CommandForConfiguration>& command) {
    SubmissionVerdict result;
    result.outcome = SubmissionVerdict::Outcome::NotApplied;
    ChangeTurns::Turn turn(changeTurns);
    if (!turn.isGranted()) {
        result.text = changeTurns.isStopping() ? kStoppingText : "Other changes are being applied; try again";
        return result;
    }
    {
        std::lock_guard<std::mutex> lock(commandMutex);
        awaitedCommand = command;
        awaitedCarriedOut = false;
    }
    bool done = sendCommand(command);
    {
        std::unique_lock<std::mutex> lock(commandMutex);
        done = done && commandCondition.wait_for(lock, changeLimits.verdictTimeout + changeLimits.inHandTimeout,
                                                 [this] { return awaitedCarriedOut; });
        awaitedCommand.reset();
        awaitedCarriedOut = false;
    }
    if (!done) {
        result.text = "not carried out in time";
        return result;
    }
    // Answered from what the manager made of it, which it said before the hub had it done.
    return submissionVerdictOf(command->getVerdict(), "");
}

void WEB_Dispatcher::carriedOut(const std::shared_ptr<GLOBAL::Object>& command) {
    {
        std::lock_guard<std::mutex> lock(commandMutex);
        if (!awaitedCommand || awaitedCommand != command) {
            return;
        }
        awaitedCarriedOut = true;
    }
    commandCondition.notify_all();
}

bool WEB_Dispatcher::deleteDevice() {
    ChangeTurns::Turn turn(changeTurns);
    if (!turn.isGranted()) {
        return false;
    }
    const auto current = getContext();
    if (!current || !current->getSystemSettings()) {
        return false;
    }
    // Whole or not at all: the hub deletes the cloud identity as the cloud switched off comes
    // into force, and not at all when it does not.
    GLOBAL::ModelessChange made = GLOBAL::modelessChange(current, GLOBAL::cloudSwitchedOff);
    made.change.deletesDevice = true;
    const SubmissionVerdict result = submit(made.firstMade.context, std::move(made.change), true);
    return result.inForce() || result.outcome == SubmissionVerdict::Outcome::InHand;
}

}  // namespace WEB_Subsystem
