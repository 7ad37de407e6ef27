#include "web/Handlers.h"

#include <rapidjson/document.h>
#include <stdlib.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/JsonInput.h"
#include "core/Logger.h"
#include "settings/AddressForms.h"
#include "web/LoginValidator.h"
#include "web/PasswordDigest.h"
#include "web/WebSession.h"
#include "web/json/StatusDocuments.h"

namespace Handler {

// Every answer of the API: never cached, never sniffed into another type, never framed.
#define API_HEADERS                                                                       \
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n" \
    "Connection: close\r\n\r\n"

const char* const J200 = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" API_HEADERS;
const char* const T200 = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" API_HEADERS;
const char* const J201 = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n" API_HEADERS;
const char* const T201 = "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\n" API_HEADERS;
const char* const T401 = "HTTP/1.1 401 OK\r\nContent-Type: text/plain\r\n" API_HEADERS;
const char* const T409 = "HTTP/1.1 409 Conflict\r\nContent-Type: text/plain\r\n" API_HEADERS;
const char* const T413 = "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain\r\n" API_HEADERS;
const char* const T500 = "HTTP/1.1 500 OK\r\nContent-Type: text/plain\r\n" API_HEADERS;
const char* const J500 = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n" API_HEADERS;
const char* const J503 = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n" API_HEADERS;
const char* const T400 = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n" API_HEADERS;
const char* const T411 = "HTTP/1.1 411 Length Required\r\nContent-Type: text/plain\r\n" API_HEADERS;
const char* const API_FILE_HEADERS =
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n";

namespace {

constexpr std::size_t UPLOAD_PIECE = 1024;
const char* const NOT_READY = "Reader not ready";
constexpr int kStartingRetrySeconds = 5;

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 412: return "Precondition Failed";
        case 415: return "Unsupported Media Type";
        case 429: return "Too Many Requests";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 507: return "Insufficient Storage";
        default: return "Error";
    }
}

bool replyAnswer(Web::Exchange& connection, const Answer& answer) {
    const std::string header = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                               "\r\nContent-Type: application/json\r\n" + answer.extraHeaders + API_HEADERS;
    connection.write(header.data(), header.size());
    if (!answer.body.empty()) {
        connection.write(answer.body.data(), answer.body.size());
    }
    return true;
}

bool reply(Web::Exchange& connection, const char* header, const std::string& body = std::string()) {
    connection.write(header, std::strlen(header));
    if (!body.empty()) {
        connection.write(body.data(), body.size());
    }
    return true;
}

long long declaredLength(Web::Exchange& connection) { return connection.contentLength; }

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string clientAddress(Web::Exchange& connection) { return connection.clientAddress; }

bool tooSoon(Web::Exchange& connection, WEB_Subsystem::LoginLimiter& limiter, const std::string& address) {
    const int wait = limiter.admit(address);
    if (wait <= 0) {
        return false;
    }
    GLOBAL::log("WA: login attempt refused for " + std::to_string(wait) + " s from IP: " + address, GLOBAL::WARNING);
    const std::string header = "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain\r\nRetry-After: " +
                               std::to_string(wait) + "\r\nConnection: close\r\n\r\n";
    reply(connection, header.c_str(), "Too many failed attempts, retry later");
    return true;
}

bool stillStarting(Web::Exchange& connection, const WEB_Subsystem::LoginValidator& validator) {
    if (validator.ready()) {
        return false;
    }
    // A start waits for the reader and its shell, a few seconds each, longer when the shell
    // is slow to answer: asked again after this, a login usually finds it done.
    replyAnswer(connection, {503, refusalBody("", "The program is starting; log in again in a few seconds"),
                             "Retry-After: " + std::to_string(kStartingRetrySeconds) + "\r\n"});
    return true;
}

std::string refusalBody(const std::string& field, const std::string& error) {
    Refusal refusal;
    refusal.field = field;
    refusal.error = error;
    return refusal.toJson();
}

BodyRead readBody(Web::Exchange& connection, std::size_t limit, std::string& body) {
    const long long length = declaredLength(connection);
    body.clear();
    // The server stopped reading a body in chunks once it passed the route's limit.
    if (connection.bodyState == Web::BodyState::TooLong ||
        (length >= 0 && static_cast<unsigned long long>(length) > limit)) {
        return BodyRead::TooLong;
    }
    // Without a declared length (a body in chunks) it is read to its end, a piece at a time.
    const std::size_t expected = length >= 0 ? static_cast<std::size_t>(length) : limit + 1;
    char buffer[UPLOAD_PIECE];
    while (body.size() < expected) {
        const int n = connection.read(buffer, std::min(sizeof buffer, expected - body.size()));
        if (n < 0 || (n == 0 && length >= 0)) {
            body.clear();
            return BodyRead::Incomplete;
        }
        if (n == 0) {
            break;
        }
        body.append(buffer, static_cast<std::size_t>(n));
    }
    if (body.size() > limit) {
        body.clear();
        return BodyRead::TooLong;
    }
    return BodyRead::Complete;
}

bool TavelinHandler::authorized(Web::Exchange& connection) {
    if (!tokenRequired) {
        return true;
    }
    const char* token = connection.header("X-Auth-Token");
    if (token == nullptr) {
        reply(connection, T401, "Missing X-Auth-Token");
        return false;
    }
    if (!session->check(token)) {
        // A client whose session a later login took over learns so, and that it must log in
        // again (which in turn ends the other's session).
        reply(connection, T401,
              session->replaced(token) ? "Invalid session: another login replaced this session; log in again"
                                       : "Invalid session");
        return false;
    }
    return true;
}

std::size_t TavelinHandler::bodyLimit(const Web::Exchange& head) const {
    return admitsHead(head) ? authorizedBodyLimit() : 0;
}

bool TavelinHandler::admitsHead(const Web::Exchange& head) const {
    if (!tokenRequired) {
        return true;
    }
    const char* token = head.header("X-Auth-Token");
    return token != nullptr && session->check(token);
}

bool TavelinHandler::handleGet(Web::Exchange& connection) {
    return !authorized(connection) || handleAuthorizedGet(connection);
}

bool TavelinHandler::handlePost(Web::Exchange& connection) {
    return !authorized(connection) || handleAuthorizedPost(connection);
}

bool CommandHandler::handleAuthorizedGet(Web::Exchange& connection) {
    CommandResult result;
    result.success = callback();
    return reply(connection, J200, result.toJson());
}

bool AnsweringCommandHandler::handleAuthorizedGet(Web::Exchange& connection) {
    return replyAnswer(connection, callback());
}

bool JsonResponse::handleAuthorizedGet(Web::Exchange& connection) {
    const std::string text = callback();
    if (text.empty()) {
        return reply(connection, J503, NOT_READY);
    }
    return reply(connection, J200, text);
}

bool ConfigHandler::handleAuthorizedGet(Web::Exchange& connection) { return replyAnswer(connection, read()); }

bool ConfigHandler::handleAuthorizedPost(Web::Exchange& connection) {
    std::string body;
    switch (readBody(connection, kBodyLimit, body)) {
        case BodyRead::TooLong:
            return reply(connection, T413, "Body too long");
        case BodyRead::Incomplete:
            return reply(connection, T400, "Body incomplete");
        case BodyRead::Complete:
            break;
    }
    rapidjson::Document document;
    JsonModel::parse(document, body);
    if (!document.IsObject()) {
        return replyAnswer(connection, {400, refusalBody("(document)", "not a JSON object")});
    }
    // Every If-Match line counts: two lines are a list of tags, which names no one
    // configuration (RFC 9110 joins repeated fields with commas).
    std::string ifMatch;
    bool sentIfMatch = false;
    for (const auto& field : connection.headers) {
        if (::strcasecmp(field.first.c_str(), "If-Match") == 0) {
            ifMatch += (sentIfMatch ? ", " : "") + field.second;
            sentIfMatch = true;
        }
    }
    return replyAnswer(connection, apply(document, sentIfMatch ? ifMatch.c_str() : nullptr));
}

bool OperatingModeSwitchHandler::handleAuthorizedGet(Web::Exchange& connection) {
    std::string parameter;
    if (!connection.param("param", parameter, 0)) {
        return replyAnswer(connection, {400, refusalBody("param", "missing: name the operating mode by its number, "
                                                                  "as in /api/v1/operating/mode?param=1")});
    }
    // Digits alone: "1x" or " 1" is not a mode's number, and no number of many digits is one.
    const bool digits = !parameter.empty() && parameter.size() <= 3 &&
                        parameter.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) {
        return replyAnswer(connection, {400, refusalBody("param", "not an operating mode's number: " +
                                                                      (parameter.size() <= 16 ? parameter
                                                                                              : parameter.substr(0, 16) + "...") )});
    }
    return replyAnswer(connection, callback(std::stoi(parameter)));
}

bool SetDateHandler::handleAuthorizedPost(Web::Exchange& connection) {
    std::string body;
    if (readBody(connection, kBodyLimit, body) != BodyRead::Complete) {
        return reply(connection, T413, "Body missing, too long or incomplete");
    }
    rapidjson::Document document;
    JsonModel::parse(document, body);
    if (!document.IsObject()) {
        return replyAnswer(connection, {400, refusalBody("(document)", "not a JSON object")});
    }
    // The clock is set from both members, each of its form, or nothing happens: a body the
    // route does not understand must neither answer success nor switch NTP off.
    for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        if (name != "date" && name != "time") {
            return replyAnswer(connection,
                               {400, refusalBody(name, "not a member of set-date's body, which takes \"date\" "
                                                       "(YYYY-MM-DD) and \"time\" (HH:MM:SS)")});
        }
    }
    struct Member {
        const char* name;
        bool (*form)(const std::string&);
        const char* expected;
    };
    const Member members[] = {{"date", &GLOBAL::isDate, "YYYY-MM-DD, as 2030-01-02"},
                              {"time", &GLOBAL::isTime, "HH:MM:SS or HH:MM, as 03:04:05"}};
    std::string values[2];
    for (std::size_t i = 0; i < 2; ++i) {
        const auto member = document.FindMember(members[i].name);
        if (member == document.MemberEnd()) {
            return replyAnswer(connection, {400, refusalBody(members[i].name, std::string("missing: expected ") +
                                                                                 members[i].expected)});
        }
        if (!member->value.IsString() ||
            !members[i].form(values[i].assign(member->value.GetString(), member->value.GetStringLength()))) {
            return replyAnswer(connection, {400, refusalBody(members[i].name, std::string("not of its form: expected ") +
                                                                                 members[i].expected)});
        }
    }
    return replyAnswer(connection, callback(values[0], values[1]));
}

bool UploadHandler::handleAuthorizedPost(Web::Exchange& connection) {
    // A browser form or `curl -F` wraps the file in form parts, which no file of ours is:
    // the sender is told how to send the file itself, before any of it is read.
    const char* type = connection.header("Content-Type");
    if (type != nullptr && ::strncasecmp(type, "multipart/", std::strlen("multipart/")) == 0) {
        return replyAnswer(connection,
                           {415, refusalBody("(document)", "The file was sent as a form (" + std::string(type).substr(0, std::string(type).find(';')) +
                                                               "); send the file itself as the request body: curl -H "
                                                               "\"X-Auth-Token: <token>\" --data-binary @<file> "
                                                               "http://<reader>:8088" + connection.uri)});
    }
    const long long length = declaredLength(connection);
    if (length > 0 && static_cast<unsigned long long>(length) > limit) {
        return reply(connection, T413);
    }
    // A name of its own per upload, starting with a dot so that the web server never
    // serves it while it is being written.
    std::string path = folder + "/.upload-XXXXXX";
    // The folder is one of ours (the classifier's region folder may not be there before the
    // first model comes); it is made as the file's place, never from what the client sent.
    ::mkdir(folder.c_str(), 0755);
    const int descriptor = ::mkstemp(&path[0]);
    if (descriptor < 0) {
        return reply(connection, T409);
    }
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(descriptor, binary ? "wb" : "w"));
    if (!file) {
        ::close(descriptor);
        ::unlink(path.c_str());
        return reply(connection, T409);
    }
    const auto fail = [&](const char* header) {
        file.reset();
        ::unlink(path.c_str());
        return reply(connection, header);
    };
    // A body in chunks has no declared length: it is read to its end, within the limit.
    long long written = 0;
    char buffer[UPLOAD_PIECE];
    if (connection.bodyState == Web::BodyState::TooLong) {
        return fail(T413);
    }
    while (length < 0 || written < length) {
        const long long left = length < 0 ? static_cast<long long>(limit) + 1 - written : length - written;
        const auto want = static_cast<std::size_t>(std::min<long long>(UPLOAD_PIECE, left));
        if (want == 0) {
            return fail(T413);
        }
        const int got = connection.read(buffer, want);
        if (got == 0 && length < 0) {
            break;
        }
        if (got < 1) {
            return fail(T409);
        }
        if (std::fwrite(buffer, 1, static_cast<std::size_t>(got), file.get()) != static_cast<std::size_t>(got)) {
            return fail(T409);
        }
        written += got;
    }
    if (written == 0) {
        // Nothing came: a file is never replaced by an empty one.
        return fail(length < 0 ? T411 : T400);
    }
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
        return fail(T409);
    }
    file.reset();
    const Result result = callback(path);
    ::unlink(path.c_str());  // already gone when it was moved into place
    switch (result.outcome) {
        case Outcome::Stored:
            return reply(connection, T201);
        case Outcome::Invalid:
            return replyAnswer(connection,
                               {409, refusalBody(result.field, result.error.empty() ? "Invalid file" : result.error)});
        case Outcome::NotReady:
            return reply(connection, J503, NOT_READY);
        case Outcome::Answered:
            return replyAnswer(connection, result.answer);
        case Outcome::Failed:
        default:
            return reply(connection, T500, "File not stored");
    }
}

namespace {
// A file route whose file is not there says so: the server's own not-found answer is the
// web interface's start page, which would read as success.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
}  // namespace

bool DocsHandler::handleAuthorizedGet(Web::Exchange& connection) {
    if (!isRegularFile(path)) {
        return replyAnswer(connection, {404, refusalBody("", "This reader holds no API description")});
    }
    connection.sendFile(path, "application/json", API_FILE_HEADERS);
    return true;
}

bool ConfDownloadHandler::handleAuthorizedGet(Web::Exchange& connection) {
    if (!isRegularFile(path)) {
        return replyAnswer(connection, {404, refusalBody("", "No configuration is stored yet")});
    }
    connection.sendFile(path, "application/xml",
                        std::string("Content-Disposition: attachment; filename=TavelinConfig.xml\r\n") +
                            API_FILE_HEADERS);
    return true;
}

bool LogDownloadHandler::handleAuthorizedGet(Web::Exchange& connection) {
    // The sizes are taken first and only that much is sent, so a log that grows meanwhile
    // still matches the announced length (one that shrinks is filled up with newlines).
    std::vector<std::shared_ptr<Web::FilePart>> parts;
    long long total = 0;
    for (const std::string& path : {olderLog, currentLog}) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
            parts.push_back(std::make_shared<Web::FilePart>(descriptor, static_cast<long long>(info.st_size)));
            total += info.st_size;
        } else if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
        "Content-Disposition: attachment; filename=tavelin.log\r\nContent-Length: " +
        std::to_string(total) + "\r\n" + API_HEADERS;
    connection.write(header.data(), header.size());
    for (auto& part : parts) {
        connection.writeFile(std::move(part));
    }
    return true;
}

bool RecoveryHandler::handleGet(Web::Exchange& connection) {
    const std::string address = clientAddress(connection);
    // With the salt built into the program anyone could work out the recovery password of
    // a code, so recovery needs a salt of the installer's own.
    if (!saltInstalled()) {
        GLOBAL::log("WA: recovery refused, not set up (no installed login salt), from IP: " + address,
                    GLOBAL::WARNING);
        return replyAnswer(connection, {503, refusalBody("", "Recovery is not set up on this reader")});
    }
    if (stillStarting(connection, *validator) || tooSoon(connection, validator->limiter(), address)) {
        return true;
    }
    if (!allowAttempt(address)) {
        return replyAnswer(connection, {429, refusalBody("", "Too many attempts"), "Retry-After: 60\r\n"});
    }
    // Each new code counted like a failed login when it was admitted (tooSoon), so codes
    // cannot be drawn without end.
    GLOBAL::log("WA: recovery code requested from IP: " + address, GLOBAL::WARNING);
    return reply(connection, J200, std::to_string(validator->createRecoveryCode()));
}

}  // namespace Handler

bool LoginHandler::handleGet(Web::Exchange& connection) {
    const char* token = connection.header("X-Auth-Token");
    const bool valid = token != nullptr && session->check(token);
    return Handler::reply(connection, Handler::J200, valid ? "true" : "false");
}

bool LoginHandler::handlePost(Web::Exchange& connection) {
    std::string password;
    const std::string address = Handler::clientAddress(connection);
    if (Handler::stillStarting(connection, *validator) || Handler::tooSoon(connection, validator->limiter(), address)) {
        return true;
    }
    const bool read = Handler::readBody(connection, kBodyLimit, password) == Handler::BodyRead::Complete;
    if (read && validator->validate(password, address)) {
        return Handler::reply(connection, Handler::T200, session->create());
    }
    if (!read) {
        validator->refuse(address);
    }
    return Handler::reply(connection, Handler::T401, "Login failed");
}
