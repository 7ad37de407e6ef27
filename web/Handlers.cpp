#include "web/Handlers.h"

#include <rapidjson/document.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "core/JsonInput.h"
#include "core/Logger.h"
#include "web/LoginValidator.h"
#include "web/WebSession.h"
#include "web/json/StatusDocuments.h"

namespace Handler {

const char* const J200 = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
const char* const T200 = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
const char* const J201 = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
const char* const T201 = "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
const char* const T401 = "HTTP/1.1 401 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
const char* const T409 = "HTTP/1.1 409 Conflict\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
const char* const T413 = "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
const char* const T500 = "HTTP/1.1 500 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
const char* const J500 = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
const char* const J503 = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";

namespace {

constexpr std::size_t UPLOAD_PIECE = 1024;
const char* const NOT_READY = "Reader not ready";

bool reply(mg_connection* connection, const char* header, const std::string& body = std::string()) {
    mg_write(connection, header, std::strlen(header));
    if (!body.empty()) {
        mg_write(connection, body.data(), body.size());
    }
    return true;
}

long long declaredLength(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    return info != nullptr ? info->content_length : -1;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string clientAddress(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    return info != nullptr ? info->remote_addr : "";
}

bool tooSoon(mg_connection* connection, WEB_Subsystem::LoginLimiter& limiter, const std::string& address) {
    const int wait = limiter.secondsToWait(address);
    if (wait <= 0) {
        return false;
    }
    GLOBAL::log("WA: login attempt refused for " + std::to_string(wait) + " s from IP: " + address, GLOBAL::WARNING);
    const std::string header = "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain\r\nRetry-After: " +
                               std::to_string(wait) + "\r\nConnection: close\r\n\r\n";
    reply(connection, header.c_str(), "Too many failed attempts, retry later");
    return true;
}

bool readBody(mg_connection* connection, std::size_t limit, std::string& body) {
    const long long length = declaredLength(connection);
    body.clear();
    if (length < 0 || static_cast<unsigned long long>(length) > limit) {
        return false;
    }
    body.resize(static_cast<std::size_t>(length));
    std::size_t got = 0;
    while (got < body.size()) {
        const int n = mg_read(connection, &body[got], body.size() - got);
        if (n <= 0) {
            body.clear();
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool TavelinHandler::authorized(mg_connection* connection) {
    if (!tokenRequired) {
        return true;
    }
    const char* token = mg_get_header(connection, "X-Auth-Token");
    if (token == nullptr) {
        reply(connection, T401, "Missing X-Auth-Token");
        return false;
    }
    if (!session->check(token)) {
        reply(connection, T401, "Invalid session");
        return false;
    }
    return true;
}

bool TavelinHandler::handleGet(CivetServer* server, mg_connection* connection) {
    return !authorized(connection) || handleAuthorizedGet(server, connection);
}

bool TavelinHandler::handlePost(CivetServer* server, mg_connection* connection) {
    return !authorized(connection) || handleAuthorizedPost(server, connection);
}

bool CommandHandler::handleAuthorizedGet(CivetServer*, mg_connection* connection) {
    CommandResult result;
    result.success = callback();
    return reply(connection, J200, result.toJson());
}

bool JsonResponse::handleAuthorizedGet(CivetServer*, mg_connection* connection) {
    const std::string text = callback();
    if (text.empty()) {
        return reply(connection, J503, NOT_READY);
    }
    return reply(connection, J200, text);
}

bool ConfigHandler::handleAuthorizedGet(CivetServer*, mg_connection* connection) {
    const auto configuration = read();
    if (!configuration) {
        return reply(connection, J503, NOT_READY);
    }
    return reply(connection, J200, configuration->toJson());
}

bool ConfigHandler::handleAuthorizedPost(CivetServer*, mg_connection* connection) {
    std::string body;
    if (!readBody(connection, kBodyLimit, body)) {
        return reply(connection, T413, "Body missing, too long or incomplete");
    }
    rapidjson::Document document;
    if (!GLOBAL::parseJson(document, body) || !document.IsObject()) {
        return reply(connection, J500, "Internal server error");
    }
    const auto result = apply(std::make_shared<Configuration>(Configuration::fromJson(document)));
    if (!result) {
        return reply(connection, J503, NOT_READY);
    }
    return reply(connection, J201, result->toJson());
}

bool OperatingModeSwitchHandler::handleAuthorizedGet(CivetServer*, mg_connection* connection) {
    std::string parameter;
    CivetServer::getParam(connection, "param", parameter, 0);
    std::shared_ptr<Configuration> configuration;
    try {
        configuration = callback(std::stoi(parameter));
    } catch (const std::exception&) {
        return reply(connection, T500, "operating mode not available");
    }
    if (!configuration) {
        return reply(connection, J503, NOT_READY);
    }
    return reply(connection, J200, configuration->toJson());
}

bool SetDateHandler::handleAuthorizedPost(CivetServer*, mg_connection* connection) {
    std::string body;
    if (!readBody(connection, kBodyLimit, body)) {
        return reply(connection, T413, "Body missing, too long or incomplete");
    }
    rapidjson::Document document;
    const bool parsed = GLOBAL::parseJson(document, body);
    std::string date;
    std::string time;
    // Only an object has members; anything else counts as naming neither.
    if (parsed && document.IsObject()) {
        const auto dateMember = document.FindMember("date");
        if (dateMember != document.MemberEnd() && dateMember->value.IsString()) {
            date = dateMember->value.GetString();
        }
        const auto timeMember = document.FindMember("time");
        if (timeMember != document.MemberEnd() && timeMember->value.IsString()) {
            time = timeMember->value.GetString();
        }
    }
    if (!callback(date, time)) {
        return reply(connection, J503, NOT_READY);
    }
    return reply(connection, J201, "true");
}

bool UploadHandler::handleAuthorizedPost(CivetServer*, mg_connection* connection) {
    const long long length = declaredLength(connection);
    if (length > 0 && static_cast<unsigned long long>(length) > limit) {
        return reply(connection, T413);
    }
    // A name of its own per upload, starting with a dot so that the web server never
    // serves it while it is being written.
    std::string path = folder + "/.upload-XXXXXX";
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
    long long written = 0;
    char buffer[UPLOAD_PIECE];
    while (written < length) {
        const auto want = static_cast<std::size_t>(std::min<long long>(UPLOAD_PIECE, length - written));
        const int got = mg_read(connection, buffer, want);
        if (got < 1) {
            return fail(T409);
        }
        if (std::fwrite(buffer, 1, static_cast<std::size_t>(got), file.get()) != static_cast<std::size_t>(got)) {
            return fail(T409);
        }
        written += got;
    }
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
        return fail(T409);
    }
    file.reset();
    const Outcome outcome = callback(path);
    ::unlink(path.c_str());  // already gone when it was moved into place
    switch (outcome) {
        case Outcome::Stored:
            return reply(connection, T201);
        case Outcome::Invalid:
            return reply(connection, T409, "Invalid file");
        case Outcome::NotReady:
            return reply(connection, J503, NOT_READY);
        case Outcome::Failed:
        default:
            return reply(connection, T500, "File not stored");
    }
}

bool DocsHandler::handleAuthorizedGet(CivetServer*, mg_connection* connection) {
    mg_send_mime_file(connection, path.c_str(), "application/json");
    return true;
}

bool ConfDownloadHandler::handleAuthorizedGet(CivetServer*, mg_connection* connection) {
    mg_send_mime_file2(connection, path.c_str(), "application/xml",
                       "Content-Disposition: attachment; filename=TavelinConfig.xml\r\n");
    return true;
}

bool LogDownloadHandler::handleAuthorizedGet(CivetServer*, mg_connection* connection) {
    // The sizes are taken first and only that much is sent, so a log that grows meanwhile
    // still matches the announced length.
    struct Part {
        std::ifstream in;
        long long size = 0;
    };
    std::vector<Part> parts(2);
    const std::string paths[2] = {olderLog, currentLog};
    long long total = 0;
    for (int i = 0; i < 2; ++i) {
        struct stat info {};
        if (::stat(paths[i].c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            parts[i].in.open(paths[i], std::ios::binary);
            parts[i].size = parts[i].in ? static_cast<long long>(info.st_size) : 0;
            total += parts[i].size;
        }
    }
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
        "Content-Disposition: attachment; filename=tavelin.log\r\nContent-Length: " +
        std::to_string(total) + "\r\nConnection: close\r\n\r\n";
    mg_write(connection, header.data(), header.size());
    char buffer[4096];
    for (Part& part : parts) {
        long long left = part.size;
        while (left > 0) {
            const auto want = static_cast<std::streamsize>(std::min<long long>(sizeof buffer, left));
            part.in.read(buffer, want);
            std::streamsize got = part.in.gcount();
            if (got <= 0) {
                // Shrunk meanwhile (rotated): fill up so the length stays true.
                got = want;
                std::fill(buffer, buffer + got, '\n');
            }
            if (mg_write(connection, buffer, static_cast<std::size_t>(got)) <= 0) {
                return true;
            }
            left -= got;
        }
    }
    return true;
}

bool RecoveryHandler::handleGet(CivetServer*, mg_connection* connection) {
    const std::string address = clientAddress(connection);
    if (tooSoon(connection, validator->limiter(), address)) {
        return true;
    }
    // Each new code counts like a failed login, so codes cannot be drawn without end.
    validator->limiter().failed(address);
    GLOBAL::log("WA: recovery code requested from IP: " + address, GLOBAL::WARNING);
    return reply(connection, J200, std::to_string(validator->createRecoveryCode()));
}

}  // namespace Handler

bool LoginHandler::handleGet(CivetServer*, mg_connection* connection) {
    const char* token = mg_get_header(connection, "X-Auth-Token");
    const bool valid = token != nullptr && session->check(token);
    return Handler::reply(connection, Handler::J200, valid ? "true" : "false");
}

bool LoginHandler::handlePost(CivetServer*, mg_connection* connection) {
    std::string password;
    const std::string address = Handler::clientAddress(connection);
    if (Handler::tooSoon(connection, validator->limiter(), address)) {
        return true;
    }
    const bool read = Handler::readBody(connection, kBodyLimit, password);
    if (read && validator->validate(password, address)) {
        return Handler::reply(connection, Handler::T200, session->create());
    }
    if (!read) {
        validator->refuse(address);
    }
    return Handler::reply(connection, Handler::T401, "Login failed");
}
