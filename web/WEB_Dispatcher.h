#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CommandsRORA.h"
#include "core/Dispatcher.h"
#include "modes/SubmittedChange.h"
#include "web/AttemptLimit.h"
#include "web/ChangeTurns.h"
#include "web/Handlers.h"
#include "web/ShownConfigurations.h"
#include "web/WebSession.h"
#include "web/json/StatusDocuments.h"

class LoginHandler;

namespace GLOBAL {
class CommandForConfiguration;
class ContextCapabilities;
class ResponseNetwork;
}  // namespace GLOBAL

namespace INTERFACES {
class ICommand;
class IContext;
}  // namespace INTERFACES

namespace Handler {
class WebsocketHandler;
}

namespace WEB_Subsystem {

class LoginValidator;

// Builds the status pushes of the status websocket: one `Status` document per push, with one
// member set. A push is dropped while no client is connected or after the client's last
// write failed (until a client becomes ready again).
//
// Threads: the send operations run on whichever thread delivers to the web API; the
// websocket handler guards its connections; `mutex` guards `capabilities`.
class WebFeedback {
public:
    explicit WebFeedback(Handler::WebsocketHandler* handler) : handler(handler) {}
    virtual ~WebFeedback() = default;

    void setCapabilities(const std::shared_ptr<GLOBAL::ContextCapabilities>& value);
    void sendStatus(const std::string& text);
    void sendError(const std::string& text);
    void sendCommunicationStatus(const std::string& text);
    void sendMqttStatus(const std::string& text);
    void sendNetwork(const GLOBAL::ResponseNetwork& record);
    // Nothing while no capabilities are kept.
    void sendConfiguration(const std::shared_ptr<INTERFACES::IContext>& context);

private:
    void push(const Status& status);

    Handler::WebsocketHandler* const handler;
    std::mutex mutex;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
};

// Where the web API finds its files; the defaults are the reader's paths.
struct WebPaths {
    std::string configFile;
    std::string docsFile;
    std::string logoFile;
    std::string fccClassifier;
    std::string etsiClassifier;
    std::string syslogApp;
    std::string syslogAppOld;
    // Recovery codes are given only while this file holds the installer's salt.
    std::string loginSalt;

    static WebPaths reader();
};

// The upper bounds of the uploads.
struct WebUploadLimits {
    std::size_t configuration = 4u << 20;
    std::size_t classifier = 8u << 20;
    std::size_t logo = 1u << 20;
};

// The hub's answer to a submitted context.
struct SubmissionVerdict {
    enum class Outcome {
        Accepted,    // checked, applied and stored
        Refused,     // refused: `field`, or else `section` (GLOBAL::SettingsSection), and `text` say why
        Conflict,    // the configuration in force changed `field` since the change was made (`text`)
        NotStored,   // applied, but the configuration files could not be written (`text`)
        Unstored,    // applied and in force, and by its nature never stored (Disabled)
        SystemRefused,  // the reader's own system refused its part (`field`, `text`): nothing of it is in force
        NotApplied,  // checked, but the manager did not apply it (`text`)
        NoAnswer,    // no verdict
        Withdrawn,   // no verdict in time, and withdrawn before the hub came to it: not applied
        InHand,      // no verdict in time, but the hub has it in hand: it is carried out whole
    };
    Outcome outcome = Outcome::NoAnswer;
    int section = 0;
    std::string field;
    std::string text;

    // In force, stored or not.
    bool inForce() const {
        return outcome == Outcome::Accepted || outcome == Outcome::NotStored || outcome == Outcome::Unstored;
    }
    // Why it is not in force, in the one text of a way in that answers with a text (the
    // cloud's "error_message"): "field: text" as every refusal of a configuration names its
    // field, the text alone when none is named; empty when it is in force.
    std::string refusalText() const;
};

// What the reader manager's verdict on a configuration it was to put in force (a change, a
// re-read, the factory reset) answers: the one mapping that the hub's answers to the web API
// and the cloud and the web API's own commands use. `notApplied` heads the text of one that
// did not come into force for a reason of the manager's (the stop, the reader turning the
// program away), which follows it, so every way in says the same why.
SubmissionVerdict submissionVerdictOf(const GLOBAL::ConfigurationVerdict& said, const std::string& notApplied);

// The web API on the message bus: keeps what the hub passes on (context, capabilities,
// reading state, cloud connection text), pushes each change over "/api/v1/ws/status", and
// sends what the routes produce (submitted contexts, commands) to the hub. It owns the
// routes, the session and the login check.
//
// It shows the configuration the hub last handed on (the one in force): a view of its own,
// never the base of what is applied. A change is made on a copy of that view, one change at
// a time in the order they came (ChangeTurns), and submitted to the hub with how to make it
// again (GLOBAL::SubmittedChange): the hub takes the changes of every way in in order, each
// on the configuration in force when it comes to it, and the route answers with its verdict.
// Nothing of a change is kept here until the hub hands the applied context on.
//
// Threads: update runs on the threads that deliver to it (the hub's command thread for the
// cloud status, the notifying thread otherwise); the route callbacks and submitContext run
// on the web server's handler threads; claim and answerSubmission on the hub's command
// thread, as is carriedOut. `stateMutex` guards `context`, `capabilities`, `cloudText`, `readingState`,
// `pendingSubmissions` and `withdrawnSubmissions` (held only to copy or replace them, never
// across a send), so a claim and a withdrawal of one submission never both succeed.
// `verdictMutex` guards `awaited` and `verdict`. The session and the validator guard
// themselves.
class WEB_Dispatcher : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    static constexpr const char* kStatusSocketUri = "/api/v1/ws/status";

    // `shown`: the history of configurations shown that a change names its base in, the
    // one the hub also hands the cloud connection; one of its own when none is given.
    explicit WEB_Dispatcher(WebSession::Clock clock = [] { return std::time(nullptr); },
                            WebPaths paths = WebPaths::reader(), WebUploadLimits limits = WebUploadLimits(),
                            WebChangeLimits changeLimits = WebChangeLimits(),
                            std::shared_ptr<ShownConfigurations> shown = nullptr);
    ~WEB_Dispatcher() override;

    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    // Submits `context` (a changed copy of `previous`, which the hub takes as it is when
    // `previous` is still in force, and refuses as a conflict otherwise) and waits for the
    // verdict (see WebChangeLimits): the hub's verdict; Withdrawn when it had not come to the
    // change within verdictTimeout; InHand when it took the change but gave no verdict within
    // inHandTimeout more.
    SubmissionVerdict submitContext(const std::shared_ptr<INTERFACES::IContext>& context,
                                    const std::shared_ptr<INTERFACES::IContext>& previous, bool keepDateTime);
    // The hub's verdict on `submitted`; one for a submission no longer awaited is dropped.
    void answerSubmission(const std::shared_ptr<GLOBAL::Object>& submitted, const SubmissionVerdict& verdict);

    // Asked by the hub for every submission it comes to (GLOBAL::SubmissionClaim): Claimed
    // (once) when `context` is a submission of this dispatcher, so that the answer reaches
    // its sender only; how to make the change again is then moved into `change` (when
    // given). Withdrawn when its handler gave up waiting before the hub came to it.
    GLOBAL::SubmissionClaim claim(const std::shared_ptr<GLOBAL::Object>& context,
                                  GLOBAL::SubmittedChange* change = nullptr);
    // claim() == Claimed.
    bool claimSubmission(const std::shared_ptr<GLOBAL::Object>& context);
    // Told by the hub of every command it has had carried out, on its command thread: one
    // that a route waits for (a factory reset, the classifier's re-read) is answered then.
    void carriedOut(const std::shared_ptr<GLOBAL::Object>& command);
    // The program is stopping: every change and command waiting for its turn, and every change
    // the hub has not taken yet, is answered at once (503: the program is stopping), and so is
    // every later one; one the hub has taken is answered by its verdict, which comes at once
    // once no manager applies anything.
    void endWaitsForTheStop();

    std::shared_ptr<INTERFACES::IContext> getContext() const;
    // How many changes (an upload among them) hold or wait for their turn: lets a test see
    // one waiting behind another.
    std::size_t changesInLine() { return changeTurns.queued(); }
    CommunicationStatus getReadingState() const;
    // Where the status learns whether the reader reads: the reading state of the context in
    // force, which only the bus's owner of it (the output hub) holds; this web API keeps a
    // copy. Set once, before the routes are used. Without it the status follows the
    // reading window's "<START>" and "<STOP>" texts.
    void setReadingSource(std::function<bool()> source);
    Handler::WebsocketHandler& getStatusSocket() { return *statusSocket; }
    // The route that answers `uri` (its own path, a trailing slash aside), null for none: lets a
    // fuzz target hand requests to the handlers without a server.
    Web::RouteHandler* routeFor(const std::string& uri) const;

private:
    static const char* const kNotReadyText;
    static Handler::Answer refusal(int status, const std::string& field, const std::string& error);

    void addHandlers();
    void removeHandlers();
    void keepContext(const std::shared_ptr<INTERFACES::IContext>& value);
    std::shared_ptr<GLOBAL::ContextCapabilities> getCapabilities() const;
    std::string stripLineEnding(const std::string& text, const std::shared_ptr<INTERFACES::IContext>& current) const;
    bool sendCommand(const std::shared_ptr<GLOBAL::Object>& command);

    // The route callbacks.
    std::shared_ptr<Configuration> readConfiguration();
    // The document's text as it is shown: the network values the reader has not reported
    // yet as null (withValuesNotRead).
    std::string configurationText(const Configuration& document) const;
    // The configuration in force as `status` with its ETag (its configuration hash), which
    // is remembered among those shown; 503 before there is one.
    Handler::Answer showConfiguration(int status);
    // A configuration document sent; with `ifMatch` (an ETag this web API or the cloud was
    // shown) a change from that configuration, 412 when it is not known.
    Handler::Answer applyConfiguration(const rapidjson::Value& document, const char* ifMatch);
    Handler::Answer switchOperatingMode(int mode);
    // The answer to a change the hub judged; `accepted` is the status of an accepted one.
    Handler::Answer answerOf(const SubmissionVerdict& verdict, int accepted);
    // The answer to a change that got no turn: 429, or 503 once the program is stopping.
    Handler::Answer turnedAway();
    Handler::Answer setDate(const std::string& date, const std::string& time);
    // An uploaded configuration file (checked already) as a change that replaces the
    // configuration in force: 201 and the configuration once in force and stored, else as
    // the change routes answer.
    Handler::Answer applyUploadedConfiguration(const std::string& content);
    // Submits `next` with how to make it again on the configuration in force, and waits for
    // the verdict (submitContext). Without `keepDateTime` the date and time, which only the
    // date route sets, are cleared from it and from what is made again.
    SubmissionVerdict submit(const std::shared_ptr<INTERFACES::IContext>& next, GLOBAL::SubmittedChange change,
                             bool keepDateTime);
    // Takes `submitted` out of the pending submissions unless the hub has claimed it; then
    // the hub drops it when it comes to it. False when the hub has it already.
    bool withdraw(const std::shared_ptr<GLOBAL::Object>& submitted);
    bool deleteDevice();
    // Hands a whole-file command (the configuration read again, the factory reset) to the
    // hub in its turn among the changes, waits until the hub has had it carried out
    // (verdictTimeout and inHandTimeout together), and answers with the manager's verdict
    // on it: NotApplied when it was not handed over or not carried out within that.
    SubmissionVerdict carryOutInTurn(const std::shared_ptr<GLOBAL::CommandForConfiguration>& command);
    std::string capabilitiesText();
    // Asks the reader shell for the network summary and waits (shellTimeout) for an answer
    // the shell gave after this call began.
    Handler::Answer queryNetwork();

    const WebPaths paths;
    const WebUploadLimits uploadLimits;
    std::unique_ptr<LoginValidator> validator;
    std::unique_ptr<WebSession> session;
    // Shared with the web server, which keeps it while it may still call it.
    std::shared_ptr<Handler::WebsocketHandler> statusSocket;
    std::unique_ptr<WebFeedback> feedback;
    const WebChangeLimits changeLimits;
    ChangeTurns changeTurns;
    // The configurations shown, which a change names as its base by its If-Match: the
    // hub's one history, so that either way in may name what the other showed.
    const std::shared_ptr<ShownConfigurations> shown;
    // Set by endWaitsForTheStop: the waits for a verdict end.
    std::atomic<bool> waitsEnded{false};

    std::mutex verdictMutex;
    std::condition_variable verdictCondition;
    std::shared_ptr<GLOBAL::Object> awaited;
    std::unique_ptr<SubmissionVerdict> verdict;

    // The command a route waits for and whether the hub has had it carried out; guarded
    // by `commandMutex`.
    std::mutex commandMutex;
    std::condition_variable commandCondition;
    std::shared_ptr<GLOBAL::Object> awaitedCommand;
    bool awaitedCarriedOut = false;

    // The network query's questions to the reader shell: at most one asked at a time (the
    // asked one), and the one that those who came while it was under way share (the next,
    // asked once the asked one is answered). Each is held by its waiters alone: once all
    // of them have given up, the manager drops it unasked. Guarded by `networkMutex`.
    struct NetworkQuestion {
        std::uint64_t number;
        bool answered = false;
        bool failed = false;   // the shell gave no summary
        bool unasked = false;  // it could not be handed to the hub
    };
    // Hands `question` to the hub, with `lock` (on networkMutex) released meanwhile.
    void askShell(const std::shared_ptr<NetworkQuestion>& question, std::unique_lock<std::mutex>& lock);
    // A summary from the reader shell: the answer to the asked question when it carries its number.
    void takeNetworkAnswer(const std::shared_ptr<GLOBAL::ResponseNetwork>& record);
    std::mutex networkMutex;
    std::condition_variable networkCondition;
    std::uint64_t networkQuestions = 0;
    std::weak_ptr<NetworkQuestion> askedQuestion;
    std::weak_ptr<NetworkQuestion> nextQuestion;

    // Recovery codes: three per address every ten minutes.
    WindowAttemptLimit recoveryLimiter{3, std::chrono::minutes(10)};

    mutable std::mutex stateMutex;
    CommunicationStatus readingState;
    std::function<bool()> readingSource;  // guarded by stateMutex; called without it
    std::string cloudText;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    // Submissions sent to the hub and not yet claimed, with how to make each again.
    struct PendingSubmission {
        std::weak_ptr<GLOBAL::Object> submission;
        GLOBAL::SubmittedChange change;
    };
    std::vector<PendingSubmission> pendingSubmissions;
    // Submissions withdrawn before the hub came to them, until it does.
    std::vector<std::weak_ptr<GLOBAL::Object>> withdrawnSubmissions;

    // URI and handler, in registration order.
    std::vector<std::pair<std::string, std::unique_ptr<Web::RouteHandler>>> routes;
};

}  // namespace WEB_Subsystem
