#include <mutex>

#include "cloud/MQTTOutput.h"
#include "core/CommandsRORA.h"
#include "core/Object.h"
#include "core/Receivers.h"
#include "llrp/ReaderChecker.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "web/WEB_Dispatcher.h"
#include "web/json/FieldPaths.h"
#include "web/json/RefusedField.h"

// The configurations the web API and the cloud submit: taken, checked, applied by the reader
// manager and answered to their sender.

namespace CIM_Subsystem {

namespace {
// The verdict on a cloud submission taken in before the reader has reported.
const std::string kReaderNotConnected = "Reader not connected";

using Outcome = WEB_Subsystem::SubmissionVerdict::Outcome;

WEB_Subsystem::SubmissionVerdict verdictOf(Outcome outcome, const std::string& field, const std::string& text) {
    WEB_Subsystem::SubmissionVerdict verdict;
    verdict.outcome = outcome;
    verdict.field = field;
    verdict.text = text;
    return verdict;
}
}  // namespace

CIM_Dispatcher::Sender CIM_Dispatcher::claimSubmission(const std::shared_ptr<GLOBAL::Object>& message,
                                                       GLOBAL::SubmittedChange& change) {
    // A sender that gave up waiting before the hub came to its submission withdrew it, and
    // has said it was not applied: applying it now would contradict that.
    const auto webClaim = webApi ? webApi->claim(message, &change) : GLOBAL::SubmissionClaim::NotOurs;
    if (webClaim == GLOBAL::SubmissionClaim::Withdrawn) {
        return Sender::Withdrawn;
    }
    if (webClaim == GLOBAL::SubmissionClaim::Claimed) {
        return Sender::WebApi;
    }
    const auto cloudClaim = mqttOutput ? mqttOutput->claim(message, &change) : MQTTOutput::Claim::NotOurs;
    if (cloudClaim == MQTTOutput::Claim::Withdrawn) {
        return Sender::Withdrawn;
    }
    return cloudClaim == MQTTOutput::Claim::Claimed ? Sender::Cloud : Sender::Nobody;
}

void CIM_Dispatcher::answerSender(const std::shared_ptr<GLOBAL::Object>& message, Sender sender,
                                  const WEB_Subsystem::SubmissionVerdict& verdict) {
    if (sender == Sender::WebApi) {
        webApi->answerSubmission(message, verdict);
    } else if (sender == Sender::Cloud) {
        // An applied change that could not be stored is in force, and saved again until it is.
        mqttOutput->answerSubmission(message, verdict.inForce(), verdict.refusalText());
    }
}

std::shared_ptr<INTERFACES::IContext> CIM_Dispatcher::takeSubmission(
    const std::shared_ptr<GLOBAL::Object>& message, Sender sender, const GLOBAL::SubmittedChange& change,
    const std::shared_ptr<INTERFACES::IContext>& current, const std::shared_ptr<GLOBAL::ContextCapabilities>& known) {
    const auto submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(message);
    // Nothing to check against before the reader has reported and a context is in force:
    // a request is answered at once rather than left waiting for a verdict that no later
    // event would give.
    if (!submitted || !current || !known) {
        answerSender(message, sender,
                     verdictOf(Outcome::NotApplied, "",
                               sender == Sender::WebApi ? "Reader not ready" : kReaderNotConnected));
        return nullptr;
    }
    // Made again on the configuration in force, which may have changed since its sender saw it.
    // Its fields, and so the names of its conflicts, are the paths of the configuration document.
    const GLOBAL::ChangeBuild taken =
        GLOBAL::takeChange(change, submitted, current, known, [&known](const std::shared_ptr<INTERFACES::IContext>& c) {
            return FieldPaths::contextFields(c, known);
        });
    if (taken.fault.found() || !taken.context) {
        answerSender(message, sender,
                     verdictOf(taken.fault.conflict ? Outcome::Conflict : Outcome::Refused, taken.fault.field,
                               taken.fault.error.empty() ? "Not applied" : taken.fault.error));
        return nullptr;
    }
    const auto forMode = GLOBAL::makeCapabilitiesForMode(known, taken.context->getOperationMode());
    if (const auto error = checker->check(taken.context, forMode)) {
        // Named by the value the check refuses: the one that, set alone on the configuration
        // in force, is refused so.
        const std::string field = RefusedField::blame(
            taken.context, current, known, error->getSection(), [&](const std::shared_ptr<INTERFACES::IContext>& c) {
                const auto again = checker->check(c, forMode);
                return again && again->getSection() == error->getSection() && again->getText() == error->getText();
            });
        if (sender == Sender::WebApi) {
            sendToWebApi(error);
            sendToWebApi(current->clone());
        }
        auto refused = verdictOf(Outcome::Refused, field, error->getText());
        refused.section = error->getSection();
        answerSender(message, sender, refused);
        return nullptr;
    }
    return taken.context;
}

void CIM_Dispatcher::onSubmittedContext(const std::shared_ptr<GLOBAL::Object>& message) {
    // The verdict goes to the sender of the submission only: the web API, or else the
    // cloud connection, so a refused browser change never fails a waiting cloud request.
    GLOBAL::SubmittedChange change;
    const Sender sender = claimSubmission(message, change);
    if (sender == Sender::Withdrawn) {
        return;
    }
    const auto current = getContext();
    const auto taken = takeSubmission(message, sender, change, current, getCapabilities());
    if (!taken) {
        return;
    }
    const auto accepted = taken->clone();
    accepted->setType(GLOBAL::CONTEXT);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        context = accepted;
        inHand = accepted;
        inHandApplied = false;
        beforeInHand = current;
    }
    if (change.deletesDevice) {
        // Deleted as the cloud switched off comes into force, before the link hears of it.
        mqttOutput->expectDeletion(sender == Sender::Cloud ? message : nullptr);
    }
    // The outputs stay attached while the manager applies it: the reads the reader reports
    // meanwhile reach every output once, as they reach the live read.
    // The manager applies it whole (its reader-shell part included) and answers with the
    // context in force, which re-attaches the outputs its settings enable, and with whether
    // it could store it. It does so on this thread, before send returns; a manager that
    // dropped the change answers with the context from before, and one that is not there
    // does not answer at all.
    const auto apply = std::make_shared<GLOBAL::CommandApplyChange>(accepted, change.setsClock);
    send(apply, INTERFACES::receiverHash(INTERFACES::Receiver::ReaderManager), true);
    const GLOBAL::ConfigurationVerdict managerSaid = apply->getVerdict();
    bool applied = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        applied = inHandApplied;
        // Not applied, and no manager said what is in force: it is still the one before.
        if (!applied && context == accepted) {
            context = current;
        }
        inHand.reset();
        inHandApplied = false;
        beforeInHand.reset();
    }
    if (change.deletesDevice) {
        mqttOutput->finishDeletion(applied);
    }
    // Answered from the manager's word on it, as every configuration it puts in force is.
    answerSender(message, sender,
                 WEB_Subsystem::submissionVerdictOf(managerSaid, "The reader manager did not apply the configuration"));
}

}  // namespace CIM_Subsystem
