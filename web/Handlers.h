#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "webserver/HttpExchange.h"
#include "web/json/Configuration.h"

class WebSession;

namespace WEB_Subsystem {
class LoginLimiter;
class LoginValidator;
}

// The request handlers of the web API. Every reply is written as raw text (status line,
// "Content-Type", "Cache-Control: no-store", "X-Content-Type-Options: nosniff",
// "X-Frame-Options: DENY", "Connection: close", then the body); the file routes send
// their files with the same headers. The work of a route is a callback on
// the web API dispatcher.
namespace Handler {

// What a route callback answers: the status and a JSON body.
struct Answer {
    Answer() = default;
    Answer(int status, std::string body, std::string extraHeaders = std::string())
        : status(status), body(std::move(body)), extraHeaders(std::move(extraHeaders)) {}

    int status = 200;
    std::string body;
    // "Retry-After: 1" and the like, each ending in CRLF.
    std::string extraHeaders;
};

// {"field": ..., "error": ...}, the body of every refusal of a change.
std::string refusalBody(const std::string& field, const std::string& error);

// The reply header blocks.
extern const char* const J200;
extern const char* const T200;
extern const char* const J201;
extern const char* const T201;
extern const char* const T401;
extern const char* const T409;
extern const char* const T413;
extern const char* const T500;
extern const char* const J500;
extern const char* const J503;

// How reading a request body ended.
enum class BodyRead { Complete, TooLong, Incomplete };
// Reads the whole request body into `body`, also one sent in chunks (of no declared length),
// up to `limit` bytes; anything longer is refused before it is read, or as soon as it
// passes the limit.
BodyRead readBody(Web::Exchange& connection, std::size_t limit, std::string& body);

// The client's address as the server saw it.
std::string clientAddress(Web::Exchange& connection);
// True, with 429 and Retry-After sent and a warning logged, when `address` must still
// wait before its next login or recovery attempt (LoginLimiter::admit). Otherwise the
// attempt counts as failed from now on, until a correct password clears the address.
bool tooSoon(Web::Exchange& connection, WEB_Subsystem::LoginLimiter& limiter, const std::string& address);
// True, with 503, Retry-After and why sent, while the program starts: until the stored
// configuration is in force there is no password to check an attempt against. Asked before
// the limiter, as nothing is judged: such an attempt tells nobody anything about a password
// and costs its address nothing.
bool stillStarting(Web::Exchange& connection, const WEB_Subsystem::LoginValidator& validator);

// The token check in front of every route but login and recovery.
class TavelinHandler : public Web::RouteHandler {
public:
    TavelinHandler(WebSession* session, bool tokenRequired) : session(session), tokenRequired(tokenRequired) {}

    bool handleGet(Web::Exchange& connection) override;
    bool handlePost(Web::Exchange& connection) override;
    virtual bool handleAuthorizedGet(Web::Exchange&) { return false; }
    virtual bool handleAuthorizedPost(Web::Exchange&) { return false; }
    // Nothing of a body is read before the token is known good: an unknown client cannot
    // make the server hold its body.
    std::size_t bodyLimit(const Web::Exchange& head) const override;
    // A request without a valid token is refused at its head: it never waits for the
    // reader's turn nor holds a place among those that do.
    bool admitsHead(const Web::Exchange& head) const override;

protected:
    // The body the route reads once authorized.
    virtual std::size_t authorizedBodyLimit() const { return 0; }

private:
    // True when the request may go on; otherwise the 401 is written.
    bool authorized(Web::Exchange& connection);

    WebSession* const session;
    const bool tokenRequired;
};

// Runs a command callback; the reply says whether the command was handed to the hub.
// With `waits`, the callback waits for what the command brings about (a change applied).
class CommandHandler : public TavelinHandler {
public:
    CommandHandler(WebSession* session, bool tokenRequired, std::function<bool()> callback, bool waits = false)
        : TavelinHandler(session, tokenRequired), callback(std::move(callback)), waits(waits) {}
    bool handleAuthorizedGet(Web::Exchange& connection) override;
    bool waitsOnPeers(const Web::Exchange&) const override { return waits; }

private:
    std::function<bool()> callback;
    const bool waits;
};

// A command whose outcome the callback waits for and answers itself.
class AnsweringCommandHandler : public TavelinHandler {
public:
    AnsweringCommandHandler(WebSession* session, std::function<Answer()> callback)
        : TavelinHandler(session, true), callback(std::move(callback)) {}
    bool handleAuthorizedGet(Web::Exchange& connection) override;
    bool waitsOnPeers(const Web::Exchange&) const override { return true; }

private:
    std::function<Answer()> callback;
};

// A JSON text from the callback; an empty text means the data is not there yet (503).
class JsonResponse : public TavelinHandler {
public:
    JsonResponse(WebSession* session, std::function<std::string()> callback)
        : TavelinHandler(session, true), callback(std::move(callback)) {}
    bool handleAuthorizedGet(Web::Exchange& connection) override;

private:
    std::function<std::string()> callback;
};

// GET and POST of the configuration document. A callback gives null while no context or
// capabilities are there (503).
class ConfigHandler : public TavelinHandler {
public:
    // Every mode's document with every text at its longest, pretty-printed, is far below it
    // (tests/web/WebApiAnswersTest.cpp measures it): any document GET shows can be sent back.
    static constexpr std::size_t kBodyLimit = 256 * 1024;
    // The configuration shown, with its ETag.
    using Read = std::function<Answer()>;
    // Gets a parsed JSON object, and the request's If-Match (null when it sent none).
    using Apply = std::function<Answer(const rapidjson::Value&, const char* ifMatch)>;

    ConfigHandler(WebSession* session, Read read, Apply apply)
        : TavelinHandler(session, true), read(std::move(read)), apply(std::move(apply)) {}
    bool handleAuthorizedGet(Web::Exchange& connection) override;
    bool handleAuthorizedPost(Web::Exchange& connection) override;
    // A change waits for its turn and its verdict; reading it does not.
    bool waitsOnPeers(const Web::Exchange& request) const override { return request.method == "POST"; }

protected:
    std::size_t authorizedBodyLimit() const override { return kBodyLimit; }

private:
    Read read;
    Apply apply;
};

class OperatingModeSwitchHandler : public TavelinHandler {
public:
    using Switch = std::function<Answer(int)>;
    OperatingModeSwitchHandler(WebSession* session, Switch callback)
        : TavelinHandler(session, true), callback(std::move(callback)) {}
    bool handleAuthorizedGet(Web::Exchange& connection) override;
    bool waitsOnPeers(const Web::Exchange&) const override { return true; }

private:
    Switch callback;
};

class SetDateHandler : public TavelinHandler {
public:
    static constexpr std::size_t kBodyLimit = 256;
    using Set = std::function<Answer(const std::string& date, const std::string& time)>;
    SetDateHandler(WebSession* session, Set callback) : TavelinHandler(session, true), callback(std::move(callback)) {}
    bool handleAuthorizedPost(Web::Exchange& connection) override;
    bool waitsOnPeers(const Web::Exchange&) const override { return true; }

protected:
    std::size_t authorizedBodyLimit() const override { return kBodyLimit; }

private:
    Set callback;
};

// Stores the body in a temporary file of its own beside the target (so the final rename
// stays on one file system), bounded to `limit` bytes, then gives it to the callback, which
// checks it and moves it into place. The temporary file is removed afterwards in every case.
class UploadHandler : public TavelinHandler {
public:
    // What the callback made of the stored file; Answered: the callback gave the answer.
    enum class Outcome { Stored, Invalid, NotReady, Failed, Answered };
    // The outcome, and for a refused file what in it was refused and why (409 with both).
    struct Result {
        Result(Outcome outcome) : outcome(outcome) {}  // every plain outcome is a result
        Result(Outcome outcome, std::string field, std::string error)
            : outcome(outcome), field(std::move(field)), error(std::move(error)) {}
        Result(Answer given) : outcome(Outcome::Answered), answer(std::move(given)) {}
        Outcome outcome;
        std::string field;
        std::string error;
        Answer answer;
    };
    using Store = std::function<Result(const std::string& temporaryPath)>;

    // With `waits`, the callback waits for what the file brings about (a change applied).
    UploadHandler(WebSession* session, Store callback, bool binary, std::string temporaryFolder, std::size_t limit,
                  bool waits = false)
        : TavelinHandler(session, true),
          callback(std::move(callback)),
          binary(binary),
          folder(std::move(temporaryFolder)),
          limit(limit),
          waits(waits) {}
    bool handleAuthorizedPost(Web::Exchange& connection) override;
    bool waitsOnPeers(const Web::Exchange& request) const override { return waits && request.method == "POST"; }

protected:
    std::size_t authorizedBodyLimit() const override { return limit; }

private:
    Store callback;
    const bool binary;
    const std::string folder;
    const std::size_t limit;
    const bool waits;
};

class DocsHandler : public TavelinHandler {
public:
    DocsHandler(WebSession* session, std::string path) : TavelinHandler(session, true), path(std::move(path)) {}
    bool handleAuthorizedGet(Web::Exchange& connection) override;

private:
    const std::string path;
};

class ConfDownloadHandler : public TavelinHandler {
public:
    ConfDownloadHandler(WebSession* session, std::string path)
        : TavelinHandler(session, true), path(std::move(path)) {}
    bool handleAuthorizedGet(Web::Exchange& connection) override;

private:
    const std::string path;
};

// The reader's two log files, the older first, streamed as one "tavelin.log" download.
class LogDownloadHandler : public TavelinHandler {
public:
    LogDownloadHandler(WebSession* session, std::string olderLog, std::string currentLog)
        : TavelinHandler(session, true), olderLog(std::move(olderLog)), currentLog(std::move(currentLog)) {}
    bool handleAuthorizedGet(Web::Exchange& connection) override;

private:
    const std::string olderLog;
    const std::string currentLog;
};

// Recovery codes, only where the installer put a salt of its own in place (`saltInstalled`);
// otherwise the route answers that recovery is not set up. Each code counts as a login
// attempt of the asking address (`allowAttempt`, the login limit).
class RecoveryHandler : public Web::RouteHandler {
public:
    RecoveryHandler(WEB_Subsystem::LoginValidator* validator, std::function<bool()> saltInstalled,
                    std::function<bool(const std::string& address)> allowAttempt)
        : validator(validator), saltInstalled(std::move(saltInstalled)), allowAttempt(std::move(allowAttempt)) {}
    bool handleGet(Web::Exchange& connection) override;
    std::size_t bodyLimit(const Web::Exchange&) const override { return 0; }

private:
    WEB_Subsystem::LoginValidator* const validator;
    const std::function<bool()> saltInstalled;
    const std::function<bool(const std::string& address)> allowAttempt;
};

}  // namespace Handler

// Login (POST, the password as the body) and the session check (GET).
class LoginHandler : public Web::RouteHandler {
public:
    static constexpr std::size_t kBodyLimit = 256;
    LoginHandler(WebSession* session, WEB_Subsystem::LoginValidator* validator)
        : session(session), validator(validator) {}
    bool handleGet(Web::Exchange& connection) override;
    bool handlePost(Web::Exchange& connection) override;
    std::size_t bodyLimit(const Web::Exchange&) const override { return kBodyLimit; }

private:
    WebSession* const session;
    WEB_Subsystem::LoginValidator* const validator;
};
