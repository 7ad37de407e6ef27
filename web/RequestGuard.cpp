#include "web/RequestGuard.h"

#include <CivetServer.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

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

int answer(mg_connection* connection, int status, const char* text, bool withBody,
           const char* allowed = ALLOWED_METHODS) {
    const std::string body = std::string(text) + "\n";
    mg_response_header_start(connection, status);
    if (status == 405) {
        mg_response_header_add(connection, "Allow", allowed, -1);
    }
    mg_response_header_add(connection, "X-Content-Type-Options", "nosniff", -1);
    mg_response_header_add(connection, "X-Frame-Options", "DENY", -1);
    mg_response_header_add(connection, "Cache-Control", "no-store", -1);
    mg_response_header_add(connection, "Content-Type", "text/plain", -1);
    mg_response_header_add(connection, "Content-Length", std::to_string(body.size()).c_str(), -1);
    mg_response_header_send(connection);
    if (withBody) {
        mg_write(connection, body.data(), body.size());
    }
    return status;
}

}  // namespace

const std::vector<std::string>& RequestGuard::indexFiles() {
    static const std::vector<std::string> names{"index.html", "index.htm"};
    return names;
}

RequestGuard::RequestGuard(const std::string& documentRoot, const std::string& notFoundPage,
                           ConnectionLimits::Settings limits)
    : root(canonical(documentRoot)), page(notFoundPage), limits(limits) {}

void RequestGuard::endRequest(const mg_connection* connection, int) {
    if (const RequestGuard* guard = of(connection)) {
        guard->limits.requestDone(connection);
    }
}

void RequestGuard::closeConnection(const mg_connection* connection) {
    if (const RequestGuard* guard = of(connection)) {
        guard->limits.closed(connection);
    }
}

const RequestGuard* RequestGuard::of(const mg_connection* connection) {
    const mg_request_info* info = connection != nullptr ? mg_get_request_info(connection) : nullptr;
    const auto* server = info != nullptr ? static_cast<const CivetServer*>(info->user_data) : nullptr;
    return server != nullptr ? static_cast<const RequestGuard*>(server->getUserContext()) : nullptr;
}

void RequestGuard::addHandlerUri(const std::string& uri, const std::string& methods) {
    std::lock_guard<std::mutex> lock(mutex);
    handlerUris[uri] = methods;
}

void RequestGuard::removeHandlerUri(const std::string& uri) {
    std::lock_guard<std::mutex> lock(mutex);
    handlerUris.erase(uri);
}

int RequestGuard::beginRequest(mg_connection* connection) {
    const RequestGuard* guard = of(connection);
    if (guard == nullptr) {
        // Not ours to judge, so not served.
        return answer(connection, 503, "Service unavailable", true);
    }
    // civetweb's request time-out bounded the head; from here the deadline bounds the body.
    guard->limits.opened(connection);
    return guard->check(connection);
}

int RequestGuard::check(mg_connection* connection) const {
    const mg_request_info* info = mg_get_request_info(connection);
    const std::string uri = info->local_uri != nullptr ? info->local_uri : "";
    const std::string method = info->request_method != nullptr ? info->request_method : "";
    std::string methods;
    if (servedByHandler(uri, methods)) {
        // Counted by the handler's URI, so a client cannot pass the cap by adding to it.
        const char* upgrade = mg_get_header(connection, "Upgrade");
        if (upgrade != nullptr && mg_strcasecmp(upgrade, "websocket") == 0 &&
            !limits.admitWebsocket(connection, handlerUriOf(uri))) {
            // Written whole: civetweb's header calls refuse a request that asks for an upgrade.
            static const std::string refusal =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 27\r\n"
                "Connection: close\r\n\r\nToo many websocket clients\n";
            mg_write(connection, refusal.data(), refusal.size());
            return 503;
        }
        // Listed exactly, comma and space apart.
        const std::string list = ", " + methods + ",";
        if (method.empty() || list.find(" " + method + ",") == std::string::npos) {
            return answer(connection, 405, "Method not allowed", method != "HEAD", methods.c_str());
        }
        return 0;
    }
    const bool head = method == "HEAD";
    if (method != "GET" && !head) {
        return answer(connection, 405, "Method not allowed", true);
    }
    if (hasDotSegment(uri) || !staysInsideRoot(uri)) {
        return answer(connection, 404, "Not found", !head);
    }
    return 0;
}

// civetweb matches a plain handler URI as a prefix (ignoring case); a case-sensitive prefix
// never claims a URI for a handler that civetweb would serve from the file system.
// The longest URI that is a prefix decides, as "/api/v1/config/upload" lies below "/api/v1/config".
bool RequestGuard::servedByHandler(const std::string& uri, std::string& methods) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t longest = 0;
    bool found = false;
    for (const auto& handler : handlerUris) {
        const std::string& handlerUri = handler.first;
        if (!handlerUri.empty() && handlerUri.size() >= longest && uri.compare(0, handlerUri.size(), handlerUri) == 0) {
            longest = handlerUri.size();
            methods = handler.second;
            found = true;
        }
    }
    return found;
}

std::string RequestGuard::handlerUriOf(const std::string& uri) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::string longest;
    for (const auto& handler : handlerUris) {
        const std::string& handlerUri = handler.first;
        if (handlerUri.size() > longest.size() && uri.compare(0, handlerUri.size(), handlerUri) == 0) {
            longest = handlerUri;
        }
    }
    return longest;
}

// Every file civetweb may send for the URI: the file itself, its compressed copy, and for a
// folder its index files. One that exists but resolves outside the root refuses the URI; one
// that does not exist is civetweb's to answer with 404.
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
