#include "web/WEB_Dispatcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "core/CommandsMQTT.h"
#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/Constants.h"
#include "core/ICommand.h"
#include "core/Logger.h"
#include "core/Response.h"
#include "core/TextRules.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "modes/ModeTable.h"
#include "core/FileUtils.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"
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

constexpr int USA_COUNTRY_CODE = 840;

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The target's folder is one of ours (a region's classifier folder may not be there before its
// first model), made when missing.
bool moveInto(const std::string& from, const std::string& to) {
    ::mkdir(folderOf(to).c_str(), 0755);
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool saltInstalled(const std::string& path) {
    std::string salt;
    return GLOBAL::readWholeFile(path, salt) && salt.find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

const char* const WEB_Dispatcher::kNotReadyText = "Reader not ready";

Handler::Answer WEB_Dispatcher::refusal(int status, const std::string& field, const std::string& error) {
    return {status, Handler::refusalBody(field, error)};
}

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
    // The status socket takes clients without a login.
    if (status.configuration) hideSecretsOfUrls(*status.configuration);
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
                               WebChangeLimits changes, std::shared_ptr<ShownConfigurations> history)
    : paths(std::move(webPaths)),
      uploadLimits(limits),
      validator(std::make_unique<LoginValidator>(clock)),
      session(std::make_unique<WebSession>(1200, std::move(clock))),
      // A page that did not keep up is told in a push of its own, as an error.
      statusSocket(std::make_shared<Handler::WebsocketHandler>(kStatusSocketUri,
                                                               [](std::size_t skipped) {
                                                                   Status status;
                                                                   status.error = WebsocketConnections::skippedText(skipped);
                                                                   return status.toJson();
                                                               })),
      feedback(std::make_unique<WebFeedback>(statusSocket.get())),
      changeLimits(changes),
      changeTurns(changes.maxWaiting, changes.turnPatience),
      shown(history ? std::move(history) : std::make_shared<ShownConfigurations>()) {
    // A client that sends the session's token with its handshake is the logged-in user: a
    // full status socket makes room for it (the socket itself needs no login). A script
    // sends it in X-Auth-Token; a browser page, which cannot add a header, offers it as a
    // subprotocol beside the login subprotocol. Its place counts as the user's only while
    // that session lasts: once a later login replaced it, it gives way like any other.
    statusSocket->login = [store = session.get()](const Web::Exchange& head) {
        const char* token = head.header("X-Auth-Token");
        if (token != nullptr && store->check(token)) {
            return std::string(token);
        }
        const std::vector<std::string> offered = head.offeredSubprotocols();
        if (std::find(offered.begin(), offered.end(), Web::kLoginSubprotocol) == offered.end()) {
            return std::string();
        }
        for (const std::string& item : offered) {
            if (item != Web::kLoginSubprotocol && store->check(item)) return item;
        }
        return std::string();
    };
    statusSocket->loginStillHolds = [store = session.get()](const std::string& shown) { return store->holds(shown); };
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
        store, [this] { return showConfiguration(200); },
        [this](const rapidjson::Value& document, const char* ifMatch) { return applyConfiguration(document, ifMatch); });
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
    // Answered once in force: the reset is taken in its turn among the changes. Defaults in
    // force that could not be stored yet are said as a change says them (507), not as a failure.
    auto factoryReset = std::make_unique<Handler::AnsweringCommandHandler>(store, [this] {
        const SubmissionVerdict reset = carryOutInTurn(std::make_shared<GLOBAL::CommandResetConfigToDefault>());
        if (reset.outcome == SubmissionVerdict::Outcome::NotStored) {
            return answerOf(reset, 200);
        }
        CommandResult result;
        result.success = reset.outcome == SubmissionVerdict::Outcome::Accepted;
        return Handler::Answer(200, result.toJson());
    });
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
                GLOBAL::log("WA: uploaded configuration refused: " + GLOBAL::peerTextForLog(describe(fault)), GLOBAL::WARNING);
                return Handler::UploadHandler::Result(Outcome::Invalid, fault.field, fault.error);
            }
            // A change like every other: taken in its turn, in force and stored by the
            // manager, and answered with its verdict.
            return applyUploadedConfiguration(content);
        },
        false, folderOf(paths.configFile), uploadLimits.configuration, true);
    auto classifierUpload = std::make_unique<Handler::UploadHandler>(
        store,
        [this](const std::string& temporary) -> Handler::UploadHandler::Result {
            const auto reader = getCapabilities();
            if (!reader) {
                return Outcome::NotReady;
            }
            const bool fcc = reader->getCountryCode() == USA_COUNTRY_CODE || reader->getRegion() == 0;
            if (!moveInto(temporary, fcc ? paths.fccClassifier : paths.etsiClassifier)) {
                return Outcome::Failed;
            }
            // The configuration is read again with it, in its turn among the changes, and the
            // upload answered from what became of that.
            const SubmissionVerdict reread = carryOutInTurn(std::make_shared<GLOBAL::CommandReadConfigFile>());
            switch (reread.outcome) {
                case SubmissionVerdict::Outcome::Accepted:
                    return Outcome::Stored;
                case SubmissionVerdict::Outcome::NotApplied:
                    return Handler::Answer(503, Handler::refusalBody("", "The classifier is stored; the configuration "
                                                                         "was not read again with it: " +
                                                                             reread.text));
                default:
                    return answerOf(reread, 201);
            }
        },
        true, folderOf(paths.fccClassifier), uploadLimits.classifier, true);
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
    const std::string bare = uri.size() > 1 && uri.back() == '/' ? uri.substr(0, uri.size() - 1) : uri;
    for (const auto& route : routes) {
        if (route.first == bare) {
            return route.second.get();
        }
    }
    return nullptr;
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

void WEB_Dispatcher::setReadingSource(std::function<bool()> source) {
    std::lock_guard<std::mutex> lock(stateMutex);
    readingSource = std::move(source);
}

CommunicationStatus WEB_Dispatcher::getReadingState() const {
    CommunicationStatus state;
    std::shared_ptr<INTERFACES::IContext> inForce;
    std::function<bool()> source;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        state = readingState;
        inForce = context;
        source = readingSource;
    }
    if (source) {
        // What the reader does, as the cloud's status says it, whatever texts went by.
        state.reading = source();
    }
    // Disabled is never stored: while it is in force, what is in force is not what is stored.
    if (inForce && inForce->getOperationMode() == GLOBAL::DISABLED) {
        state.configuration_stored = false;
    }
    return state;
}

void WEB_Dispatcher::keepContext(const std::shared_ptr<INTERFACES::IContext>& value) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        context = value;
    }
    validator->setContext(value);
}

bool WEB_Dispatcher::sendCommand(const std::shared_ptr<GLOBAL::Object>& command) {
    // A hub whose line of commands is full refuses it here, where the client hears so.
    return !getObservers().empty() && sendIfTaken(command, 0, true);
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
        case GLOBAL::RESPONSE_READER_SYSTEM: {
            const auto record = std::dynamic_pointer_cast<GLOBAL::ResponseReaderSystem>(message);
            if (record) {
                std::lock_guard<std::mutex> lock(stateMutex);
                readingState.reader_system_differs = record->getDiffering();
                readingState.reader_system_not_read = record->getNotRead();
            }
            break;
        }
        case GLOBAL::RESPONSE_NETWORK: {
            const auto record = std::dynamic_pointer_cast<GLOBAL::ResponseNetwork>(message);
            if (!record) {
                break;
            }
            takeNetworkAnswer(record);
            if (record->isFailed()) {
                feedback->sendError(record->getText());
                break;
            }
            // The reader's live values go to the status socket only: they stay beside the
            // configuration in force, never in it, so a configuration read here and sent
            // back unchanged changes nothing.
            feedback->sendNetwork(*record);
            break;
        }
        default:
            break;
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

Handler::Answer WEB_Dispatcher::showConfiguration(int status) {
    const auto current = getContext();
    const auto reader = getCapabilities();
    if (!current || !reader) {
        return {503, kNotReadyText};
    }
    const auto document = contextToConfiguration(current, reader);
    if (!document) {
        return {503, kNotReadyText};
    }
    shown->remember(current);
    return {status, configurationText(*document),
            "ETag: \"" + configurationHash(current) + "\"\r\n"};
}

std::string WEB_Dispatcher::configurationText(const Configuration& document) const {
    std::vector<std::string> notRead;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        notRead = readingState.reader_system_not_read;
    }
    return withValuesNotRead(document.toJson(), notRead);
}

Handler::Answer WEB_Dispatcher::queryNetwork() {
    CommandResult result;
    std::unique_lock<std::mutex> lock(networkMutex);
    // Whoever asks while a question is under way cannot be answered by it (the shell may
    // have answered before they asked): they share the next one, asked once it is answered.
    std::shared_ptr<NetworkQuestion> mine;
    if (askedQuestion.expired()) {
        mine = std::make_shared<NetworkQuestion>(NetworkQuestion{++networkQuestions});
        askedQuestion = mine;
        askShell(mine, lock);
    } else {
        mine = nextQuestion.lock();
        if (!mine) {
            mine = std::make_shared<NetworkQuestion>(NetworkQuestion{++networkQuestions});
            nextQuestion = mine;
        }
    }
    if (!networkCondition.wait_for(lock, changeLimits.shellTimeout, [&] { return mine->answered; })) {
        // The last to wait for the question under way lets it go (not begun, it is never
        // asked), and those who wait for the next have it asked now.
        if (mine.use_count() == 1 && askedQuestion.lock() == mine) {
            const auto next = nextQuestion.lock();
            askedQuestion = next;
            nextQuestion.reset();
            if (next) {
                askShell(next, lock);
            }
        }
        return {503, result.toJson()};
    }
    if (mine->unasked) {
        return {503, result.toJson()};
    }
    result.success = !mine->failed;
    return {result.success ? 200 : 502, result.toJson()};
}

void WEB_Dispatcher::askShell(const std::shared_ptr<NetworkQuestion>& question, std::unique_lock<std::mutex>& lock) {
    // The command holds no more than a weak hold on the question: once nobody waits for it,
    // the manager drops it unasked.
    auto command = std::make_shared<GLOBAL::CommandRShellGetNetworkConfig>(
        question->number, std::weak_ptr<const void>(std::static_pointer_cast<const void>(question)));
    lock.unlock();
    const bool sent = sendCommand(command);
    lock.lock();
    if (sent) {
        return;
    }
    // Those who wait are told at once that the question could not be asked.
    for (const auto& waiting : {question, nextQuestion.lock()}) {
        if (waiting) {
            waiting->answered = true;
            waiting->unasked = true;
        }
    }
    if (askedQuestion.lock() == question) {
        askedQuestion.reset();
    }
    nextQuestion.reset();
    networkCondition.notify_all();
}

void WEB_Dispatcher::takeNetworkAnswer(const std::shared_ptr<GLOBAL::ResponseNetwork>& record) {
    {
        std::unique_lock<std::mutex> lock(networkMutex);
        const auto asked = askedQuestion.lock();
        if (!asked || record->getQuestion() == 0 || record->getQuestion() != asked->number) {
            return;  // the start-up's summary, or an answer nobody waits for any more
        }
        asked->answered = true;
        asked->failed = record->isFailed();
        const auto next = nextQuestion.lock();
        askedQuestion = next;
        nextQuestion.reset();
        if (next) {
            askShell(next, lock);
        }
    }
    networkCondition.notify_all();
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
