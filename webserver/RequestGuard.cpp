#include "webserver/RequestGuard.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "webserver/HttpExchange.h"

namespace {

constexpr const char* ALLOWED_METHODS = "GET, HEAD";

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// A name starting with a dot is hidden (.htpasswd, .git/, editors' leftovers); ".." never
// gets this far, but is refused the same way should it.
bool hasDotSegment(const std::string& uri) {
    std::size_t start = 0;
    while (start <= uri.size()) {
        const std::size_t end = std::min(uri.find('/', start), uri.size());
        if (end > start && uri[start] == '.') {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string refusal(const Web::Exchange& head, int status, const char* text, bool withBody,
                    const std::string& allowed = ALLOWED_METHODS) {
    return Web::plainAnswer(status, text, withBody, status == 405 ? "Allow: " + allowed + "\r\n" : std::string(),
                            head.httpVersion);
}

// The route's methods with HEAD after GET: HEAD is answered wherever GET is, so a client
// told what it may send learns of it too.
std::string withHead(const std::string& methods) {
    const std::size_t found = (", " + methods + ",").find(" GET,");
    if (found == std::string::npos) {
        return methods;
    }
    const std::size_t afterGet = found - 1 + std::strlen("GET");  // less the ", " put before
    return methods.substr(0, afterGet) + ", HEAD" + methods.substr(afterGet);
}

// Below this prefix only routes answer: a path none serves is a client's mistake, to be told
// as such, never the start page (which would read as success).
constexpr const char* API_PREFIX = "/api/";

std::string jsonText(const std::string& text) {
    std::string quoted = "\"";
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

// The path as the client sent it; a request built in memory (a fuzz target) has only `uri`.
const std::string& sentPath(const Web::Exchange& head) { return head.path.empty() ? head.uri : head.path; }

bool underApi(const std::string& path) { return path.compare(0, std::strlen(API_PREFIX), API_PREFIX) == 0; }

// Whether the path as sent names its place plainly: no empty segment but one trailing
// slash, no "." or ".." segment, no slash or backslash inside a segment, whether sent
// as it is or "%xx"-encoded. The server decodes and normalises a path before routes are
// matched, so "/api/v1/status/../command/reboot", "/api//v1/command/reboot" and
// "/api/v1/command/reboot%2F" would each reach a route their client never named.
bool plainPath(const std::string& path) {
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        std::string segment;
        for (std::size_t i = start; i < end; ++i) {
            char c = path[i];
            if (c == '%' && i + 2 < end && Web::hexDigitValue(path[i + 1]) >= 0 && Web::hexDigitValue(path[i + 2]) >= 0) {
                c = static_cast<char>(Web::hexDigitValue(path[i + 1]) * 16 + Web::hexDigitValue(path[i + 2]));
                i += 2;
            }
            if (c == '/' || c == '\\') {
                return false;
            }
            segment += c;
        }
        if ((segment.empty() && end != path.size()) || segment == "." || segment == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// 404 with {"field":"(path)","path":...,"error":...}, in the refusal form of the API.
std::string noRoute(const Web::Exchange& head, bool withBody) {
    const std::string body = "{\"field\":\"(path)\",\"path\":" + jsonText(sentPath(head)) +
                             ",\"error\":\"No route of the web API serves this path\"}";
    std::string answer = "HTTP/" + head.httpVersion + " 404 " + Web::statusText(404) +
                         "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
                         "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (withBody) {
        answer += body;
    }
    return answer;
}

const char* mimeTypeOf(const std::string& path) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html"},          {".htm", "text/html"},
        {".css", "text/css"},            {".js", "application/javascript"},
        {".mjs", "application/javascript"}, {".json", "application/json"},
        {".map", "application/json"},    {".png", "image/png"},
        {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},           {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},        {".webp", "image/webp"},
        {".woff", "font/woff"},          {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},            {".otf", "font/otf"},
        {".xml", "text/xml"},            {".txt", "text/plain"},
        {".pdf", "application/pdf"},     {".wasm", "application/wasm"},
    };
    for (const auto& type : types) {
        const std::size_t length = std::strlen(type.first);
        if (path.size() >= length && ::strcasecmp(path.c_str() + path.size() - length, type.first) == 0) {
            return type.second;
        }
    }
    return "text/plain";
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

const std::vector<std::string>& RequestGuard::indexFiles() {
    static const std::vector<std::string> names{"index.html", "index.htm"};
    return names;
}

RequestGuard::RequestGuard(const std::string& documentRoot, const std::string& notFoundPage)
    : root(canonical(documentRoot)), page(notFoundPage) {}

void RequestGuard::addHandlerUri(const std::string& uri, const std::string& methods) {
    std::lock_guard<std::mutex> lock(mutex);
    handlerUris[uri] = methods;
}

void RequestGuard::removeHandlerUri(const std::string& uri) {
    std::lock_guard<std::mutex> lock(mutex);
    handlerUris.erase(uri);
}

RequestGuard::Verdict RequestGuard::check(const Web::Exchange& head, bool upgrade) {
    Verdict verdict;
    const std::string& method = head.method;
    const bool isHead = method == "HEAD";
    // Judged on the path as sent, before the decoded one can match a route: "//api/..."
    // and "/x/../api/..." end up under the API too.
    if ((underApi(head.uri) || underApi(sentPath(head))) && !plainPath(sentPath(head))) {
        verdict.answer = noRoute(head, !isHead);
        return verdict;
    }
    std::string methods;
    if (handlerOf(head.uri, verdict.route, methods)) {
        if (upgrade) {
            verdict.kind = Verdict::Kind::Route;
            return verdict;
        }
        // Listed exactly, comma and space apart.
        const std::string list = ", " + methods + ",";
        const auto lists = [&](const std::string& name) { return list.find(" " + name + ",") != std::string::npos; };
        const bool headAnswered = lists("GET") && !lists("HEAD");
        verdict.headAsGet = method == "HEAD" && headAnswered;
        if (method.empty() || (!lists(method) && !verdict.headAsGet)) {
            verdict.answer = refusal(head, 405, "Method not allowed", method != "HEAD",
                                     headAnswered ? withHead(methods) : methods);
            return verdict;
        }
        verdict.kind = Verdict::Kind::Route;
        return verdict;
    }
    if (underApi(head.uri)) {
        verdict.answer = noRoute(head, !isHead);
        return verdict;
    }
    // A websocket handshake on a path that is no websocket route (a route switched off, a
    // mistyped one) is refused: the start page in its place would read as a route that
    // answered.
    if (upgrade) {
        verdict.answer = refusal(head, 404, "Not found", !isHead);
        return verdict;
    }
    if (method != "GET" && !isHead) {
        verdict.answer = refusal(head, 405, "Method not allowed", true);
        return verdict;
    }
    if (hasDotSegment(head.uri) || !staysInsideRoot(head.uri)) {
        verdict.answer = refusal(head, 404, "Not found", !isHead);
        return verdict;
    }
    verdict.kind = Verdict::Kind::File;
    return verdict;
}

void RequestGuard::answerFile(Web::Exchange& exchange) const {
    std::string path = root + exchange.uri;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        if (exchange.uri.empty() || exchange.uri.back() != '/') {
            const std::string location = exchange.uri + "/" + (exchange.query.empty() ? "" : "?" + exchange.query);
            exchange.write(Web::plainAnswer(301, "Moved", exchange.method != "HEAD", "Location: " + location + "\r\n",
                                            exchange.httpVersion));
            return;
        }
        std::string index;
        for (const std::string& name : indexFiles()) {
            if (isRegularFile(path + name) || isRegularFile(path + name + ".gz")) {
                index = path + name;
                break;
            }
        }
        if (index.empty()) {
            exchange.write(Web::plainAnswer(403, "Error 403: Directory Listing Denied", exchange.method != "HEAD",
                                            std::string(), exchange.httpVersion));
            return;
        }
        path = index;
    }
    const char* encodings = exchange.header("Accept-Encoding");
    if (!isRegularFile(path) && encodings != nullptr && std::strstr(encodings, "gzip") != nullptr &&
        isRegularFile(path + ".gz")) {
        exchange.sendFile(path + ".gz", mimeTypeOf(path), "Content-Encoding: gzip\r\n");
        return;
    }
    exchange.sendFile(path, mimeTypeOf(path));
}

// A handler URI answers itself alone (case counts), with or without one trailing slash: a
// path that merely begins with it ("/api/v1/command/rebootnow") is another path, and must
// never run it.
bool RequestGuard::handlerOf(const std::string& uri, std::string& route, std::string& methods) const {
    const std::string bare = uri.size() > 1 && uri.back() == '/' ? uri.substr(0, uri.size() - 1) : uri;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = handlerUris.find(bare);
    if (found == handlerUris.end() || found->first.empty()) {
        return false;
    }
    route = found->first;
    methods = found->second;
    return true;
}

// Every file that may be sent for the URI: the file itself, its compressed copy, and for a
// folder its index files. One that exists but resolves outside the root refuses the URI; one
// that does not exist gets the not-found answer.
bool RequestGuard::staysInsideRoot(const std::string& uri) const {
    const std::string path = root + uri;
    std::vector<std::string> candidates{path, path + ".gz"};
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        for (const std::string& index : indexFiles()) {
            candidates.push_back(path + "/" + index);
            candidates.push_back(path + "/" + index + ".gz");
        }
    }
    char resolved[PATH_MAX];
    for (const std::string& candidate : candidates) {
        if (::realpath(candidate.c_str(), resolved) != nullptr && !insideRoot(resolved)) {
            return false;
        }
    }
    return true;
}

bool RequestGuard::insideRoot(const std::string& resolvedPath) const {
    if (root == "/") {
        return true;
    }
    return resolvedPath.compare(0, root.size(), root) == 0 &&
           (resolvedPath.size() == root.size() || resolvedPath[root.size()] == '/');
}
