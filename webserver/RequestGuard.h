#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Web {
class Exchange;
}

// Decides, for each request head, before anything looks at the file system, whether it may
// go on. A handler answers its own URI only (a trailing slash aside); any other path under
// "/api/" is answered 404 with a JSON body naming it, whatever the method, and runs nothing.
// So is one that is, or becomes once decoded and normalised, a path under "/api/" but was
// not sent plainly: with an empty segment (but one trailing slash), a "." or ".." segment,
// or a slash or backslash inside a segment, "%xx"-encoded or not; upgrades included.
// A request to a URI a handler answers (the web API, the websockets) goes on only
// with a method that handler takes (405 with those methods otherwise, OPTIONS included;
// HEAD goes on as GET where the handler takes GET, and Allow lists it there after GET);
// the rest is the handler's to judge. Every other request is for a file of the
// document root and is refused unless it is a GET or HEAD (405, with the methods allowed),
// names nothing that starts with a dot and does not lead, through a symbolic link, to
// anything outside the root (both 404, as for a file that is not there). How many clients a
// websocket route keeps is the engine's (WebEngine::admitWebsocket).
//
// Threads: the URIs are added and removed from any thread while the server's I/O thread
// checks requests; `mutex` guards `handlerUris`. Every answer of the
// guard carries "X-Content-Type-Options: nosniff" and "X-Frame-Options: DENY".
class RequestGuard {
public:
    // The file names a folder is served by, in the order tried.
    static const std::vector<std::string>& indexFiles();

    RequestGuard(const std::string& documentRoot, const std::string& notFoundPage);
    RequestGuard(const RequestGuard&) = delete;
    RequestGuard& operator=(const RequestGuard&) = delete;

    // `methods` as the Allow header lists them ("GET, POST").
    void addHandlerUri(const std::string& uri, const std::string& methods);
    void removeHandlerUri(const std::string& uri);

    // What becomes of a request head.
    struct Verdict {
        enum class Kind { Refused, Route, File };
        Kind kind = Kind::Refused;
        // Refused: the whole answer, already written.
        std::string answer;
        // Route: the handler URI that answers it.
        std::string route;
        // Route: a HEAD request to a route that takes GET but not HEAD; it is answered as GET,
        // without the body.
        bool headAsGet = false;
    };
    // `upgrade`: the request asks for a websocket.
    Verdict check(const Web::Exchange& head, bool upgrade);

    // The answer to a GET or HEAD of a file of the root that check let through: the file,
    // its compressed copy for a client that takes one, a folder's index file, a redirect
    // of a folder named without its slash, 403 for a folder without an index, the
    // not-found answer otherwise.
    void answerFile(Web::Exchange& exchange) const;
    const std::string& notFoundPage() const { return page; }

private:
    // The handler URI that is `uri` (less one trailing slash) and its methods; false when none is.
    bool handlerOf(const std::string& uri, std::string& route, std::string& methods) const;
    bool staysInsideRoot(const std::string& uri) const;
    bool insideRoot(const std::string& resolvedPath) const;

    const std::string root;
    const std::string page;
    mutable std::mutex mutex;
    std::map<std::string, std::string> handlerUris;  // URI -> methods
};
