#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Dispatcher.h"
#include "web/AttemptLimit.h"
#include "web/ChangeTurns.h"
#include "web/Handlers.h"
#include "web/WebSession.h"
#include "web/json/StatusDocuments.h"

class LoginHandler;

namespace GLOBAL {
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

// How configuration changes wait: for their turn behind others, and for the hub's verdict.
// Applying a change stops reading (which may run the combo analysis for up to its time-out),
// reconfigures the reader over LLRP, restarts the outputs and writes both files to flash: a
// slow reader can take seconds, and an answer that only says "may still be applied" leaves
// the user guessing. So both waits are as long as the cloud's for its verdict; they only
// run out when the hub is stuck.
struct WebChangeLimits {
    std::size_t maxWaiting = 8;
    std::chrono::milliseconds turnPatience{30000};
    std::chrono::milliseconds verdictTimeout{30000};
    // The reader shell's answer to a question (the network summary), which applies nothing.
    std::chrono::milliseconds shellTimeout{5000};
};

// The hub's answer to a submitted context.
struct SubmissionVerdict {
    enum class Outcome {
        Accepted,    // checked, applied and stored
        Refused,     // the checker refused it: `section` (GLOBAL::SettingsSection) and `text` say why
        NotStored,   // applied, but the configuration files could not be written (`text`)
        NotApplied,  // checked, but the manager did not apply it (`text`)
        NoAnswer,    // no verdict in time
    };
    Outcome outcome = Outcome::NoAnswer;
    int section = 0;
    std::string text;
};

// The web API on the message bus: keeps what the hub passes on (context, capabilities,
// reading state, cloud connection text), pushes each change over "/api/v1/ws/status", and
// sends what the routes produce (submitted contexts, commands) to the hub. It owns the
// routes, the session and the login check.
//
// It owns the configuration the routes show and change: GET shows the context the hub
// last handed on (the one in force). A change is made on a copy of it, one change at a
// time in the order they came (ChangeTurns), submitted to the hub, and answered with the
// hub's verdict; nothing of it is kept here until the hub hands the applied context on.
// The reader-shell commands of a change follow the verdict, for what changed only.
//
// Threads: update runs on the threads that deliver to it (the hub's command thread for the
// cloud status, the notifying thread otherwise); the route callbacks and submitContext run
// on the web server's handler threads. `stateMutex` guards `context`, `capabilities`, `cloudText`,
// `readingState` and `pendingSubmissions` (held only to copy or replace them, never across
// a send). `verdictMutex` guards `awaited` and `verdict` (answerSubmission runs on the hub's
// command thread). The session and the validator guard themselves.
class WEB_Dispatcher : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    static constexpr const char* kStatusSocketUri = "/api/v1/ws/status";

    explicit WEB_Dispatcher(WebSession::Clock clock = [] { return std::time(nullptr); },
                            WebPaths paths = WebPaths::reader(), WebUploadLimits limits = WebUploadLimits(),
                            WebChangeLimits changeLimits = WebChangeLimits());
    ~WEB_Dispatcher() override;

    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    // Submits `context` (a changed copy of `previous`) and waits for the verdict, at most
    // verdictTimeout; a change that was applied is followed by its reader-shell commands.
    SubmissionVerdict submitContext(const std::shared_ptr<INTERFACES::IContext>& context,
                                    const std::shared_ptr<INTERFACES::IContext>& previous, bool keepDateTime);
    // The hub's verdict on `submitted`; one for a submission no longer awaited is dropped.
    void answerSubmission(const std::shared_ptr<GLOBAL::Object>& submitted, const SubmissionVerdict& verdict);
    std::vector<std::shared_ptr<INTERFACES::ICommand>> diffSystemSettings(
        const std::shared_ptr<INTERFACES::IContext>& context, const std::shared_ptr<INTERFACES::IContext>& previous);

    // True (once) when `context` is a submission of this dispatcher that still awaits the
    // hub's verdict. The hub asks, so that the answer to a submission reaches its sender only.
    bool claimSubmission(const std::shared_ptr<GLOBAL::Object>& context);

    std::shared_ptr<INTERFACES::IContext> getContext() const;
    CommunicationStatus getReadingState() const;
    Handler::WebsocketHandler& getStatusSocket() { return *statusSocket; }
    // The route that answers `uri` (the longest one it starts with), null for none: lets a
    // fuzz target hand requests to the handlers without a server.
    Web::RouteHandler* routeFor(const std::string& uri) const;

private:
    void addHandlers();
    void removeHandlers();
    void keepContext(const std::shared_ptr<INTERFACES::IContext>& value);
    std::shared_ptr<GLOBAL::ContextCapabilities> getCapabilities() const;
    std::string stripLineEnding(const std::string& text, const std::shared_ptr<INTERFACES::IContext>& current) const;
    bool sendCommand(const std::shared_ptr<GLOBAL::Object>& command);

    // The route callbacks.
    std::shared_ptr<Configuration> readConfiguration();
    Handler::Answer applyConfiguration(const rapidjson::Value& document);
    Handler::Answer switchOperatingMode(int mode);
    // The answer to a change the hub judged; `accepted` is the status of an accepted one.
    Handler::Answer answerOf(const SubmissionVerdict& verdict, int accepted);
    Handler::Answer setDate(const std::string& date, const std::string& time);
    bool deleteDevice();
    std::string capabilitiesText();
    // Asks the reader shell for the network summary and waits for it (shellTimeout).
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

    std::mutex verdictMutex;
    std::condition_variable verdictCondition;
    std::shared_ptr<GLOBAL::Object> awaited;
    std::unique_ptr<SubmissionVerdict> verdict;

    // Network summaries received (count, and whether the last one failed); guarded by
    // `networkMutex`.
    std::mutex networkMutex;
    std::condition_variable networkCondition;
    std::uint64_t networkRecords = 0;
    bool lastNetworkFailed = false;

    // Recovery codes: three per address every ten minutes.
    WindowAttemptLimit recoveryLimiter{3, std::chrono::minutes(10)};

    mutable std::mutex stateMutex;
    CommunicationStatus readingState;
    std::string cloudText;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    std::vector<std::weak_ptr<GLOBAL::Object>> pendingSubmissions;

    // URI and handler, in registration order.
    std::vector<std::pair<std::string, std::unique_ptr<Web::RouteHandler>>> routes;
};

}  // namespace WEB_Subsystem
