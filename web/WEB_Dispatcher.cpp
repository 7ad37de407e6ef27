#include "web/WEB_Dispatcher.h"

#include <algorithm>
#include <cstdio>

#include "core/CommandsMQTT.h"
#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/Constants.h"
#include "core/ICommand.h"
#include "core/Logger.h"
#include "core/Response.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "modes/ModeTable.h"
#include "core/FileUtils.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"
#include "web/ConfigurationUpload.h"
#include "web/Handlers.h"
#include "web/LoginValidator.h"
#include "webserver/WebServer.h"
#include "webserver/WebsocketHandler.h"
#include "web/PasswordDigest.h"
#include "web/json/CapabilitiesMapper.h"
#include "web/json/ConfigurationMapping.h"
#include "web/json/DocumentChecks.h"
#include "web/json/SectionMapping.h"

namespace WEB_Subsystem {

namespace {

const char* const NOT_READY_TEXT = "Reader not ready";
constexpr int USA_COUNTRY_CODE = 840;

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool moveInto(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

Handler::Answer refusal(int status, const std::string& field, const std::string& error) {
    return {status, Handler::refusalBody(field, error)};
}

bool saltInstalled(const std::string& path) {
    std::string salt;
    return GLOBAL::readWholeFile(path, salt) && salt.find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

// ---- WebFeedback ----

void WebFeedback::setCapabilities(const std::shared_ptr<GLOBAL::ContextCapabilities>& value) {
    std::lock_guard<std::mutex> lock(mutex);
    capabilities = value;
}

void WebFeedback::push(const Status& status) {
    if (handler->hasConnection()) {
        handler->write(status.toJson());
    }
}

void WebFeedback::sendStatus(const std::string& text) {
    Status status;
    status.status = text;
    push(status);
}

void WebFeedback::sendError(const std::string& text) {
    Status status;
    status.error = text;
    push(status);
}

void WebFeedback::sendCommunicationStatus(const std::string& text) {
    Status status;
    status.communication_status = text;
    push(status);
}

void WebFeedback::sendMqttStatus(const std::string& text) {
    Status status;
    status.mqttStatus = text;
    push(status);
}

void WebFeedback::sendNetwork(const GLOBAL::ResponseNetwork& record) {
    Status status;
    status.network = responseNetworkToNetwork(record);
    push(status);
}

void WebFeedback::sendConfiguration(const std::shared_ptr<INTERFACES::IContext>& context) {
    std::shared_ptr<GLOBAL::ContextCapabilities> kept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        kept = capabilities;
    }
    if (!kept || !context) {
        return;
    }
    Status status;
    status.configuration = contextToConfiguration(context, kept);
    push(status);
}

// ---- WEB_Dispatcher ----

WebPaths WebPaths::reader() {
    WebPaths paths;
    paths.configFile = GLOBAL::CONFIG_FILE_PATH;
    paths.docsFile = GLOBAL::API_DOCS_PATH;
    paths.logoFile = GLOBAL::WEB_LOGO_PATH;
    paths.fccClassifier = GLOBAL::FCC_CLASSIFIER_PATH;
    paths.etsiClassifier = GLOBAL::ETSI_CLASSIFIER_PATH;
    paths.syslogApp = GLOBAL::SYSLOG_APP_LOG_PATH;
    paths.syslogAppOld = GLOBAL::SYSLOG_APP_LOG_OLD_PATH;
    paths.loginSalt = loginSaltPath();
    return paths;
}

WEB_Dispatcher::WEB_Dispatcher(WebSession::Clock clock, WebPaths webPaths, WebUploadLimits limits,
                               WebChangeLimits changes)
    : paths(std::move(webPaths)),
      uploadLimits(limits),
      validator(std::make_unique<LoginValidator>(clock)),
      session(std::make_unique<WebSession>(1200, std::move(clock))),
      statusSocket(std::make_shared<Handler::WebsocketHandler>()),
      feedback(std::make_unique<WebFeedback>(statusSocket.get())),
      changeLimits(changes),
      changeTurns(changes.maxWaiting, changes.turnPatience) {
    addHandlers();
}

WEB_Dispatcher::~WEB_Dispatcher() {
    // The web server keeps the status socket's handler until it can no longer call
    // it; its clients are asked to close, and nothing of this dispatcher is reached
    // through it any more.
    removeHandlers();
    statusSocket->detach();
    statusSocket->closeAll();
}

void WEB_Dispatcher::addHandlers() {
    using Outcome = Handler::UploadHandler::Outcome;
    WebSession* const store = session.get();
    const auto command = [this](auto make) { return [this, make] { return sendCommand(make()); }; };

    auto config = std::make_unique<Handler::ConfigHandler>(
        store, [this] { return readConfiguration(); },
        [this](const rapidjson::Value& document) { return applyConfiguration(document); });
    auto setDateHandler = std::make_unique<Handler::SetDateHandler>(
        store, [this](const std::string& date, const std::string& time) { return setDate(date, time); });
    auto start = std::make_unique<Handler::CommandHandler>(
        store, true, command([] { return std::make_shared<GLOBAL::CommandStartReadingEPC>(); }));
    // Runs the reader shell, so it needs a session like every other command.
    auto networkConfig = std::make_unique<Handler::AnsweringCommandHandler>(store, [this] { return queryNetwork(); });
    auto stop = std::make_unique<Handler::CommandHandler>(
        store, true, command([] { return std::make_shared<GLOBAL::CommandStopReadingEPC>(); }));
    auto reboot = std::make_unique<Handler::CommandHandler>(
        store, true, command([] { return std::make_shared<GLOBAL::CommandRShellReboot>(); }));
    auto deleteDeviceHandler =
        std::make_unique<Handler::CommandHandler>(store, true, [this] { return deleteDevice(); }, true);
    auto factoryReset = std::make_unique<Handler::CommandHandler>(
        store, true, command([] { return std::make_shared<GLOBAL::CommandResetConfigToDefault>(); }));
    auto mode = std::make_unique<Handler::OperatingModeSwitchHandler>(
        store, [this](int number) { return switchOperatingMode(number); });

    auto configUpload = std::make_unique<Handler::UploadHandler>(
        store,
        [this](const std::string& temporary) -> Handler::UploadHandler::Result {
            // The file is read as the manager would read it, and checked, before it may
            // replace the configuration in force: its texts as every received configuration's
            // are, then its settings and what the reader can do with them.
            const auto reader = getCapabilities();
            if (!reader) {
                return Outcome::NotReady;
            }
            std::string content;
            if (!GLOBAL::readWholeFile(temporary, content)) {
                return Outcome::Failed;
            }
            const DocumentFault fault = checkUploadedConfiguration(content, reader);
            if (fault.found()) {
                GLOBAL::log("WA: uploaded configuration refused: " + describe(fault), GLOBAL::WARNING);
                return Handler::UploadHandler::Result(Outcome::Invalid, fault.field, fault.error);
            }
            if (!moveInto(temporary, paths.configFile)) {
                return Outcome::Failed;
            }
            sendCommand(std::make_shared<GLOBAL::CommandReadConfigFile>());
            return Outcome::Stored;
        },
        false, folderOf(paths.configFile), uploadLimits.configuration);
    auto classifierUpload = std::make_unique<Handler::UploadHandler>(
        store,
        [this](const std::string& temporary) {
            const auto reader = getCapabilities();
            if (!reader) {
                return Outcome::NotReady;
            }
            const bool fcc = reader->getCountryCode() == USA_COUNTRY_CODE || reader->getRegion() == 0;
            if (!moveInto(temporary, fcc ? paths.fccClassifier : paths.etsiClassifier)) {
                return Outcome::Failed;
            }
            sendCommand(std::make_shared<GLOBAL::CommandReadConfigFile>());
            return Outcome::Stored;
        },
        true, folderOf(paths.fccClassifier), uploadLimits.classifier);
    auto logoUpload = std::make_unique<Handler::UploadHandler>(
        store,
        [this](const std::string& temporary) {
            return moveInto(temporary, paths.logoFile) ? Outcome::Stored : Outcome::Failed;
        },
        false, folderOf(paths.logoFile), uploadLimits.logo);
    auto docs = std::make_unique<Handler::DocsHandler>(store, paths.docsFile);
    auto login = std::make_unique<LoginHandler>(store, validator.get());
    // Without the login attempt limiter in this class, a recovery code is limited on its own:
    // one per address every RECOVERY_INTERVAL.
    auto recovery = std::make_unique<Handler::RecoveryHandler>(
        validator.get(), [this] { return saltInstalled(paths.loginSalt); },
        [this](const std::string& address) { return recoveryLimiter.allow(address); });
    auto confDownload = std::make_unique<Handler::ConfDownloadHandler>(store, paths.configFile);
    auto logDownload = std::make_unique<Handler::LogDownloadHandler>(store, paths.syslogAppOld, paths.syslogApp);
    auto capabilitiesRoute = std::make_unique<Handler::JsonResponse>(store, [this] { return capabilitiesText(); });
    auto status = std::make_unique<Handler::JsonResponse>(store, [this] { return getReadingState().toJson(); });
    auto cloudStatus = std::make_unique<Handler::JsonResponse>(store, [this] {
        ConnectionStatus connection;
        std::lock_guard<std::mutex> lock(stateMutex);
        connection.connectionStatus = cloudText;
        return connection.toJson();
    });

    routes.emplace_back("/api/v1/login", std::move(login));
    routes.emplace_back("/api/v1/recover", std::move(recovery));
    routes.emplace_back("/api/v1/config", std::move(config));
    routes.emplace_back("/api/v1/operating/mode", std::move(mode));
    routes.emplace_back("/api/v1/config/set-date", std::move(setDateHandler));
    routes.emplace_back("/api/v1/config/download", std::move(confDownload));
    routes.emplace_back("/api/v1/log/download", std::move(logDownload));
    routes.emplace_back("/api/v1/config/upload", std::move(configUpload));
    routes.emplace_back("/api/v1/classifier/upload", std::move(classifierUpload));
    routes.emplace_back("/api/v1/logo/upload", std::move(logoUpload));
    routes.emplace_back("/api/v1/capabilities", std::move(capabilitiesRoute));
    routes.emplace_back("/api/v1/docs", std::move(docs));
    routes.emplace_back("/api/v1/status", std::move(status));
    routes.emplace_back("/api/v1/mqtt-status", std::move(cloudStatus));
    routes.emplace_back("/api/v1/command/start", std::move(start));
    routes.emplace_back("/api/v1/command/stop", std::move(stop));
    routes.emplace_back("/api/v1/command/get-network-config", std::move(networkConfig));
    routes.emplace_back("/api/v1/command/reboot", std::move(reboot));
    routes.emplace_back("/api/v1/command/factory-reset", std::move(factoryReset));
    routes.emplace_back("/api/v1/command/delete-device", std::move(deleteDeviceHandler));

    const auto server = WebServer::getInstance();
    // The methods each route takes; every other one is answered 405 before the route.
    const auto methodsOf = [](const std::string& uri) -> std::string {
        if (uri == "/api/v1/login" || uri == "/api/v1/config") return "GET, POST";
        if (uri == "/api/v1/config/set-date" || uri.find("/upload") != std::string::npos) return "POST";
        return "GET";
    };
    for (const auto& route : routes) {
        server->addHandler(route.first, route.second.get(), methodsOf(route.first));
    }
    server->addWebSocketHandler(kStatusSocketUri, statusSocket);
}

Web::RouteHandler* WEB_Dispatcher::routeFor(const std::string& uri) const {
    const std::pair<std::string, std::unique_ptr<Web::RouteHandler>>* best = nullptr;
    for (const auto& route : routes) {
        if (uri.compare(0, route.first.size(), route.first) == 0 &&
            (best == nullptr || route.first.size() > best->first.size())) {
            best = &route;
        }
    }
    return best != nullptr ? best->second.get() : nullptr;
}

void WEB_Dispatcher::removeHandlers() {
    const auto server = WebServer::getInstance();
    for (const auto& route : routes) {
        server->removeHandler(route.first);
    }
    server->removeWebSocketHandler(kStatusSocketUri);
}

std::shared_ptr<INTERFACES::IContext> WEB_Dispatcher::getContext() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return context;
}

std::shared_ptr<GLOBAL::ContextCapabilities> WEB_Dispatcher::getCapabilities() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return capabilities;
}

CommunicationStatus WEB_Dispatcher::getReadingState() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return readingState;
}

void WEB_Dispatcher::keepContext(const std::shared_ptr<INTERFACES::IContext>& value) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        context = value;
    }
    validator->setContext(value);
}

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

bool WEB_Dispatcher::sendCommand(const std::shared_ptr<GLOBAL::Object>& command) {
    if (getObservers().empty()) {
        return false;
    }
    send(command, 0, true);
    return true;
}

std::string WEB_Dispatcher::stripLineEnding(const std::string& text,
                                            const std::shared_ptr<INTERFACES::IContext>& current) const {
    const auto output = current->getDataOutputSettings();
    if (!output) {
        return text;
    }
    const std::size_t ending = output->getNewLineString(output->getNewLine()).size();
    return text.size() < ending ? text : text.substr(0, text.size() - ending);
}

void WEB_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT: {
            const auto received = std::dynamic_pointer_cast<INTERFACES::IContext>(message);
            if (received) {
                keepContext(received);
                feedback->sendConfiguration(received);
            }
            break;
        }
        case GLOBAL::CAPABILITIES: {
            const auto received = std::dynamic_pointer_cast<GLOBAL::ContextCapabilities>(message);
            {
                std::lock_guard<std::mutex> lock(stateMutex);
                capabilities = received;
            }
            if (received) {
                feedback->setCapabilities(received);
            }
            break;
        }
        case GLOBAL::RESPONSE_STATUS: {
            const auto current = getContext();
            const auto record = std::dynamic_pointer_cast<GLOBAL::Response>(message);
            if (!current || !record) {
                break;
            }
            const std::string text = stripLineEnding(record->toString(), current);
            feedback->sendStatus(text);
            std::lock_guard<std::mutex> lock(stateMutex);
            if (text == "<START>") {
                readingState.reading = true;
            } else if (text == "<STOP>" || text == "<ABORT>") {
                readingState.reading = false;
            }
            break;
        }
        case GLOBAL::RESPONSE_ERROR:
        case GLOBAL::RESPONSE_COMMUNICATION_STATUS:
        case GLOBAL::RESPONSE_MQTT_STATUS: {
            const auto record = std::dynamic_pointer_cast<GLOBAL::Response>(message);
            if (!record) {
                break;
            }
            const std::string text = record->toString();
            if (message->getType() == GLOBAL::RESPONSE_ERROR) {
                feedback->sendError(text);
            } else if (message->getType() == GLOBAL::RESPONSE_COMMUNICATION_STATUS) {
                feedback->sendCommunicationStatus(text);
                std::lock_guard<std::mutex> lock(stateMutex);
                readingState.communication_error = text == "NOK";
            } else {
                feedback->sendMqttStatus(text);
                std::lock_guard<std::mutex> lock(stateMutex);
                cloudText = text;
            }
            break;
        }
        case GLOBAL::RESPONSE_STORE_STATUS: {
            const auto record = std::dynamic_pointer_cast<GLOBAL::ResponseStoreStatus>(message);
            if (record) {
                std::lock_guard<std::mutex> lock(stateMutex);
                readingState.configuration_stored = record->isStored();
            }
            break;
        }
        case GLOBAL::RESPONSE_NETWORK: {
            const auto record = std::dynamic_pointer_cast<GLOBAL::ResponseNetwork>(message);
            if (!record) {
                break;
            }
            {
                std::lock_guard<std::mutex> lock(networkMutex);
                ++networkRecords;
                lastNetworkFailed = record->isFailed();
            }
            networkCondition.notify_all();
            if (record->isFailed()) {
                feedback->sendError(record->getText());
                break;
            }
            // The kept context is read by the routes meanwhile: the addresses go into a copy.
            const auto current = getContext();
            const auto next = current ? current->clone() : nullptr;
            if (const auto network = next ? next->getNetworkSettings() : nullptr) {
                network->setNetworkBroadcastAddress(record->getBroadcastAddress());
                network->setNetworkStaticDns1(record->getDns1());
                network->setNetworkStaticDns2(record->getDns2());
                network->setNetworkGateway(record->getGateway());
                network->setNetworkHostname(record->getHostname());
                network->setNetworkIp(record->getIpAddress());
                network->setNetworkNetmask(record->getNetmask());
                std::lock_guard<std::mutex> lock(stateMutex);
                // Unless a newer context came meanwhile.
                if (context == current) {
                    context = next;
                }
            }
            feedback->sendNetwork(*record);
            break;
        }
        default:
            break;
    }
}

namespace {
// The date and time are an instruction of the date route, never a setting a change carries.
void clearDateTime(const std::shared_ptr<INTERFACES::IContext>& context) {
    if (const auto system = context ? context->getSystemSettings() : nullptr) {
        system->setSystemDate("");
        system->setSystemTime("");
    }
}

// Whether the cloud connection is switched on, which keeps the clock by NTP.
bool cloudKeepsTheClock(const std::shared_ptr<INTERFACES::IContext>& context) {
    const auto system = context ? context->getSystemSettings() : nullptr;
    const auto cloud = system ? system->getNimbaraSettings() : nullptr;
    return cloud && cloud->getEnableNimbara();
}

const char* const CLOCK_KEPT_BY_NTP =
    "The clock is kept by NTP while the cloud connection is on; switch the cloud connection off to set the date";
}  // namespace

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
        result.text = NOT_READY_TEXT;
        return result;
    }
    if (getObservers().empty()) {
        result.outcome = SubmissionVerdict::Outcome::NotApplied;
        result.text = NOT_READY_TEXT;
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
    const auto waitFor = [&](std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait) {
        if (changeLimits.verdictWait) {
            return changeLimits.verdictWait(verdictCondition, lock, wait, answered);
        }
        return verdictCondition.wait_for(lock, wait, answered);
    };
    const std::string waited = std::to_string(changeLimits.verdictTimeout.count()) + " ms";
    std::unique_lock<std::mutex> lock(verdictMutex);
    if (!waitFor(lock, changeLimits.verdictTimeout)) {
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
        } else if (!waitFor(lock, changeLimits.inHandTimeout)) {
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
        case Outcome::Accepted: {
            const auto shown = readConfiguration();
            return {accepted, shown ? shown->toJson() : std::string()};
        }
        case Outcome::Refused:
            return refusal(400, result.field.empty() ? sectionPath(result.section) : result.field, result.text);
        case Outcome::Conflict:
            return refusal(409, result.field, result.text);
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
            return refusal(503, "", result.text.empty() ? NOT_READY_TEXT : result.text);
    }
}

std::shared_ptr<Configuration> WEB_Dispatcher::readConfiguration() {
    const auto current = getContext();
    const auto reader = getCapabilities();
    if (!current || !reader) {
        return nullptr;
    }
    return contextToConfiguration(current, reader);
}

Handler::Answer WEB_Dispatcher::applyConfiguration(const rapidjson::Value& sent) {
    const DocumentFault kinds = checkConfigurationKinds(sent);
    if (kinds.found()) {
        return refusal(400, kinds.field, kinds.error);
    }
    ChangeTurns::Turn turn(changeTurns);
    if (!turn.isGranted()) {
        return {429, Handler::refusalBody("", "Other changes are being applied; try again"), "Retry-After: 1\r\n"};
    }
    const auto current = getContext();
    const auto reader = getCapabilities();
    if (!current || !reader) {
        return refusal(503, "", NOT_READY_TEXT);
    }
    // Changed on a copy: the kept context is the one in force, which the outputs share,
    // and a change the hub may still refuse must not show there.
    const auto working = current->clone();
    const DocumentFault taken = applyCheckedConfiguration(sent, working, reader);
    if (taken.found()) {
        return refusal(400, taken.field, taken.error);
    }
    // The hub makes the same change on the configuration in force, should it have changed.
    auto document = std::make_shared<rapidjson::Document>();
    document->CopyFrom(sent, document->GetAllocator());
    GLOBAL::SubmittedChange change;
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
        return {429, Handler::refusalBody("", "Other changes are being applied; try again"), "Retry-After: 1\r\n"};
    }
    const auto current = getContext();
    const auto reader = getCapabilities();
    if (!current || !reader) {
        return refusal(503, "", NOT_READY_TEXT);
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
        return {429, Handler::refusalBody("", "Other changes are being applied; try again"), "Retry-After: 1\r\n"};
    }
    const auto current = getContext();
    if (!current || !current->getSystemSettings()) {
        return refusal(503, "", NOT_READY_TEXT);
    }
    if (cloudKeepsTheClock(current)) {
        return refusal(409, "", CLOCK_KEPT_BY_NTP);
    }
    // NTP off, and the clock set from the date and time once it is: so too on the
    // configuration in force when the hub comes to it, unless the cloud keeps the clock by then.
    const auto manualClock = [date, time](const std::shared_ptr<INTERFACES::IContext>& context) {
        GLOBAL::ChangeBuild built;
        const auto system = context ? context->getSystemSettings() : nullptr;
        if (!system) {
            built.fault = {"", NOT_READY_TEXT};
            return built;
        }
        if (cloudKeepsTheClock(context)) {
            built.fault = {"", CLOCK_KEPT_BY_NTP, true};
            return built;
        }
        system->setSystemNtpMode(0);
        system->setSystemDate(date);
        system->setSystemTime(time);
        built.context = context;
        return built;
    };
    GLOBAL::SubmittedChange change;
    change.base = current;
    change.modeBound = false;
    change.setsClock = true;
    change.rebuild = [manualClock](const std::shared_ptr<INTERFACES::IContext>& inForce,
                                   const std::shared_ptr<GLOBAL::ContextCapabilities>&) { return manualClock(inForce); };
    const SubmissionVerdict result = submit(manualClock(current->clone()).context, std::move(change), true);
    if (result.outcome == SubmissionVerdict::Outcome::Accepted) {
        return {201, "true"};
    }
    return answerOf(result, 201);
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
    const auto cloudOff = [](const std::shared_ptr<INTERFACES::IContext>& context) {
        GLOBAL::ChangeBuild built;
        const auto system = context ? context->getSystemSettings() : nullptr;
        if (const auto cloud = system ? system->getNimbaraSettings() : nullptr) {
            cloud->setEnableNimbara(false);
        }
        built.context = context;
        return built;
    };
    GLOBAL::SubmittedChange change;
    change.base = current;
    change.modeBound = false;
    change.deletesDevice = true;
    change.rebuild = [cloudOff](const std::shared_ptr<INTERFACES::IContext>& inForce,
                                const std::shared_ptr<GLOBAL::ContextCapabilities>&) { return cloudOff(inForce); };
    const SubmissionVerdict result = submit(cloudOff(current->clone()).context, std::move(change), true);
    return result.outcome == SubmissionVerdict::Outcome::Accepted ||
           result.outcome == SubmissionVerdict::Outcome::NotStored ||
           result.outcome == SubmissionVerdict::Outcome::InHand;
}

Handler::Answer WEB_Dispatcher::queryNetwork() {
    std::uint64_t before = 0;
    {
        std::lock_guard<std::mutex> lock(networkMutex);
        before = networkRecords;
    }
    CommandResult result;
    if (!sendCommand(std::make_shared<GLOBAL::CommandRShellGetNetworkConfig>())) {
        return {503, result.toJson()};
    }
    std::unique_lock<std::mutex> lock(networkMutex);
    if (!networkCondition.wait_for(lock, changeLimits.shellTimeout, [&] { return networkRecords != before; })) {
        return {503, result.toJson()};
    }
    result.success = !lastNetworkFailed;
    return {result.success ? 200 : 502, result.toJson()};
}

std::string WEB_Dispatcher::capabilitiesText() {
    const auto current = getContext();
    const auto reader = getCapabilities();
    if (!current || !reader) {
        return std::string();
    }
    return CapabilitiesMapper::forMode(reader, current->getOperationMode()).toJson();
}

}  // namespace WEB_Subsystem
