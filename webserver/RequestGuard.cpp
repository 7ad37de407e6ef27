#include "webserver/RequestGuard.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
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
    const bool isHead = method == "HEAD";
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

// A handler URI claims every URI it is a prefix of (case counts); the longest URI that is a
// prefix decides, as "/api/v1/config/upload" lies below "/api/v1/config".
bool RequestGuard::handlerOf(const std::string& uri, std::string& route, std::string& methods) const {
    std::lock_guard<std::mutex> lock(mutex);
    bool found = false;
    for (const auto& handler : handlerUris) {
        const std::string& handlerUri = handler.first;
        if (!handlerUri.empty() && (!found || handlerUri.size() > route.size()) &&
            uri.compare(0, handlerUri.size(), handlerUri) == 0) {
            route = handlerUri;
            methods = handler.second;
            found = true;
        }
    }
    return found;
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
