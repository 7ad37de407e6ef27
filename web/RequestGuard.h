#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "web/ConnectionLimits.h"

struct mg_connection;

// Decides, for each request, before civetweb looks at the file system, whether it may go on.
// A request to a URI a handler answers (the web API, the websockets) goes on only with a
// method that handler takes (405 with those methods otherwise, HEAD and OPTIONS included);
// the rest is the handler's to judge. Every other request is for a file of the document root and is refused unless it
// is a GET or HEAD (405, with the methods allowed), names nothing that starts with a dot
// and does not lead, through a symbolic link, to anything outside the root (both 404, as
// for a file that is not there).
//
// Threads: the URIs are added and removed from any thread, civetweb's workers check
// requests at the same time; `mutex` guards `handlerUris`. Every answer of the guard carries
// "X-Content-Type-Options: nosniff" and "X-Frame-Options: DENY".
class RequestGuard {
public:
    // The file names a folder is served by, in the order tried.
    static const std::vector<std::string>& indexFiles();

    RequestGuard(const std::string& documentRoot, const std::string& notFoundPage,
                 ConnectionLimits::Settings limits = ConnectionLimits::Settings());
    RequestGuard(const RequestGuard&) = delete;
    RequestGuard& operator=(const RequestGuard&) = delete;

    // `methods` as the Allow header lists them ("GET, POST").
    void addHandlerUri(const std::string& uri, const std::string& methods);
    void removeHandlerUri(const std::string& uri);

    // civetweb's begin_request callback. The guard is the server's user context. 0 lets
    // civetweb go on; otherwise the answer is sent and its status returned.
    static int beginRequest(mg_connection* connection);
    // The guard of the server that runs `connection`, null when there is none.
    static const RequestGuard* of(const mg_connection* connection);
    const std::string& notFoundPage() const { return page; }

    // civetweb's end_request and connection_close callbacks: the deadline of each request
    // (from its head on, as begin_request starts it) and the websocket clients of each route.
    static void endRequest(const mg_connection* connection, int status);
    static void closeConnection(const mg_connection* connection);
    ConnectionLimits& connectionLimits() { return limits; }

private:
    int check(mg_connection* connection) const;
    // The methods of the handler that answers `uri`; false when no handler does.
    bool servedByHandler(const std::string& uri, std::string& methods) const;
    // The longest handler URI that is a prefix of `uri`; empty when none is.
    std::string handlerUriOf(const std::string& uri) const;
    bool staysInsideRoot(const std::string& uri) const;
    bool insideRoot(const std::string& resolvedPath) const;

    const std::string root;
    const std::string page;  // without symbolic links, as the resolved paths are compared to it
    mutable std::mutex mutex;
    std::map<std::string, std::string> handlerUris;  // URI -> methods
    mutable ConnectionLimits limits;  // guards itself
};
