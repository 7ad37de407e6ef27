/*
 * Translates the manager's result into the outcome and text that a submission is answered with.
 * submissionVerdictOf() maps each result to one outcome, and a result it does not know counts as
 * not applied. refusalText() then words the field and text, or gives an empty string when
 * inForce() holds.
 */
#include "web/WEB_Dispatcher.h"
#include "web/json/DocumentChecks.h"

// The manager's verdict on a configuration, as every way in answers it.

namespace WEB_Subsystem {

SubmissionVerdict submissionVerdictOf(const GLOBAL::ConfigurationVerdict& said, const std::string& notApplied) {
    using Result = GLOBAL::ConfigurationVerdict::Result;
    using Outcome = SubmissionVerdict::Outcome;
    SubmissionVerdict verdict;
    verdict.text = said.text;
    switch (said.result) {
        case Result::Stored:
            verdict.outcome = Outcome::Accepted;
            break;
        case Result::NotStored:
            verdict.outcome = Outcome::NotStored;
            break;
        case Result::Unstored:
            verdict.outcome = Outcome::Unstored;
            break;
        case Result::Refused:
            // The reader's own system refused its part: nothing of it is in force.
            verdict.outcome = Outcome::SystemRefused;
            // Only a refusal carries the field over; the other results leave it as constructed.
            verdict.field = said.field;
            break;
        case Result::NotInForce:
        case Result::NotCarriedOut:
        default:
            verdict.outcome = Outcome::NotApplied;
            // NotApplied always ends up with a text. With notApplied "Not applied" and the
            // manager's "busy" it reads "Not applied: busy".
            if (notApplied.empty()) {
                if (verdict.text.empty()) verdict.text = "the reader manager did not carry it out";
            } else {
                verdict.text = said.text.empty() ? notApplied : notApplied + ": " + said.text;
            }
            break;
    }
    return verdict;
}

std::string SubmissionVerdict::refusalText() const {
    if (inForce()) {
        return std::string();
    }
    return describe({field, text});
}

}  // namespace WEB_Subsystem
