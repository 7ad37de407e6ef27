#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Web {
class RouteHandler;
class WebsocketRoute;
}  // namespace Web
class WebEngine;

// How many threads serve the requests and how long one may take to arrive. One I/O thread
// reads and writes every connection of both ports, so a client that sends slowly costs a
// socket and a buffer, never a thread; the handler threads run a route only once its whole
// request is in.
struct WebServerLimits {
    int handlerThreads = 4;
    // Threads for the requests of routes that may wait on a peer (Web::RouteHandler::
    // waitsOnPeers): configuration changes waiting for their turn and their verdict, reader-
    // shell questions. As many as may wait at once (the web API lets one change be applied
    // and eight wait for their turn) and one to turn the next away at once: however many
    // wait, the handler threads stay free for everything else; a few more for the reader-
    // shell questions.
    int waitingThreads = 12;
    // Requests of such routes that may be queued for those threads or run on them at once;
    // the next one is answered 503 at once (kWaitingRefusal, "Retry-After: 5"), at its head,
    // before its body is read. A request whose connection failed (a reset, a socket error)
    // before its turn is dropped unrun and frees its place; a client that only ended its
    // sending side is still answered.
    int waitingBound = 48;
    // The bytes of the bodies those requests may hold in memory at once. A request is
    // admitted at its head, before its body is read, counting the length it declares (a
    // body in chunks: its route's limit); the next one that would pass either bound is
    // answered the same 503 and its body is never read. So a flood of uploads costs at most
    // this much memory for their bodies; it takes at least the largest body such a route
    // reads (the classifier's 8 MiB).
    std::size_t waitingBodyBytes = 32u << 20;
    // The request line and headers (with the TLS handshake) must be in within this time
    // from the connection, however slowly their bytes keep coming; an answer that the
    // client does not take makes no progress for longer than this is cut too. A websocket
    // client must take 64 KiB in each such time while a write of the server's waits for it
    // (Web::Connection::kLeastTaken), or it is closed as too slow.
    int requestTimeoutMs = 10000;
    // After its head, the body of a request must be in within this time, or the connection
    // is closed (the route still learns of the incomplete body).
    int requestDeadlineMs = 10000;
    // Websocket clients each websocket route keeps at once; the next ones are answered 503.
    int websocketClientsPerRoute = 8;
    // A websocket client is pinged every this long, and closed once it has neither been heard
    // from nor taken what its route sends for twice as long: a client gone without a word (no
    // close, no FIN) gives its place back within 50 s.
    int websocketPingMs = 25000;
    // The page that answers a request nothing else serves (404): the start page of the
    // web user interface, whatever the document root.
    std::string notFoundPage = defaultNotFoundPage();

    static std::string defaultNotFoundPage();
};

// The embedded HTTP/HTTPS server: one process-wide instance that the start-up thread
// starts and to which the web API, the websocket server and the live-read stream add
// their handlers. Until start() succeeds it holds no server, and adding a handler does
// nothing.
//
// Threads: start and stop on the start-up thread (and in tests); handlers are added and
// removed from any thread; the engine runs its I/O thread and handler threads.
// `mutex` guards `engine`, `started`, `websocketHandlers` and `retired`.
class WebServer {
public:
    // The process-wide instance, created on the first call.
    static std::shared_ptr<WebServer> getInstance();

    WebServer();
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Starts serving `documentRoot` on `ports` ("8088, 8443s", a trailing "s" marks a TLS
    // port) with the certificate file `certificate` for the TLS ports, which is generated
    // first when it does not exist. Prints where it listens, or "Error: " and the reason,
    // on standard output. A running server is kept as it is.
    //
    // Only plain files inside the document root are served, and only to GET and HEAD: no
    // scripts (CGI, server-side includes), no directory listings, no WebDAV or other
    // writing methods, no names starting with a dot, nothing a symbolic link leads to
    // outside the root. URIs under a handler's URI are the handler's to answer.
    void start(const std::string& ports, const std::string& documentRoot, const std::string& certificate,
               const WebServerLimits& limits = WebServerLimits());
    void stop();
    bool isRunning() const;
    // The ports actually listened on, in the order given.
    std::vector<int> getListeningPorts() const;

    // The caller keeps ownership of an HTTP handler and keeps it until the server has
    // stopped or it was removed. A handler's URI is plain (no pattern); the handler answers
    // it and every URI below it, with the methods listed ("GET, POST"); any other method is
    // answered 405 before it reaches the handler. Removing it waits for its requests in
    // progress, so it must not be removed from inside its own request.
    void addHandler(const std::string& uri, Web::RouteHandler* handler, const std::string& methods = "GET, POST");
    void removeHandler(const std::string& uri);
    // A websocket handler is shared with the server: the server calls a handler for every
    // connection that was opened on its route for as long as that connection stays open,
    // also after the route was removed, so it keeps every handler it was given until it has
    // stopped and closed all connections. Removing the route only keeps new clients away;
    // the handler's owner closes its open clients and detaches whatever the handler calls
    // into before it goes.
    void addWebSocketHandler(const std::string& uri, std::shared_ptr<Web::WebsocketRoute> handler);
    void removeWebSocketHandler(const std::string& uri);

    // Makes sure `path` holds a private key and a certificate for the TLS ports: an
    // existing file is kept; otherwise a new EC P-256 key and a self-signed certificate are
    // written to it, readable by the owner only. False (with the reason in `error`) when
    // none exists and none could be made.
    static bool ensureCertificate(const std::string& path, std::string& error);

private:
    // Says on standard output that the server never started (under `mutex`).
    void notStartedNotice() const;

    mutable std::mutex mutex;
    // Set once the server started; a stop does not clear it.
    bool started = false;
    std::shared_ptr<WebEngine> engine;
    // Every websocket handler registered since the start, by route, and those whose route
    // was removed or given to another handler: all are released only after the engine has
    // stopped. A handler registered again leaves `retired`, so each handler is held once.
    std::map<std::string, std::shared_ptr<Web::WebsocketRoute>> websocketHandlers;
    std::vector<std::shared_ptr<Web::WebsocketRoute>> retired;
};
