#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/StopBounds.h"
#include "core/Thread.h"
#include "webserver/ConnectionRoster.h"
#include "webserver/HttpExchange.h"
#include "webserver/RequestGuard.h"

namespace Web {
class Connection;
}

// The event-driven server behind WebServer: one I/O thread accepts, reads and writes every
// connection of the plain and the TLS ports (asio), and a small fixed set of handler
// threads runs the routes, each once its request is wholly in, and the websocket
// callbacks (one client's in order). A client that trickles its request costs a socket and
// a buffer until a time-out cuts it, never a thread.
//
// Threads: constructed, started and stopped on one thread; the I/O thread ("WebServer")
// owns the acceptors and `open`; the handler threads ("WebHandlerN") run routes and
// websocket callbacks, and the waiting threads ("WebWaitN") the requests of routes that
// may wait on a peer; routes are added and removed from any thread. `routesMutex`
// guards `handlers`, `websockets` and `busy`.
class WebEngine {
public:
    struct Port {
        int number = 0;
        bool tls = false;
    };
    struct Settings {
        std::string documentRoot;
        std::string notFoundPage;
        int handlerThreads = 4;
        int waitingThreads = 12;
        int waitingBound = 48;
        std::size_t waitingBodyBytes = 32u << 20;
        int requestTimeoutMs = 10000;
        int requestDeadlineMs = 10000;
        int websocketClientsPerRoute = 8;
        int websocketPingMs = 25000;
    };

    // Open connections beyond which the process would spend the descriptors and memory its
    // other work needs, and the share of them one address may hold. At the bound a newcomer
    // takes the place of a connection of the most crowded addresses (Web::ConnectionRoster),
    // so that a crowd of addresses can never lock out another one.
    static constexpr std::size_t kMaxConnections = 512;
    static constexpr std::size_t kMaxPerAddress = 64;
    // How long the stop lets the requests under way be answered before their connections
    // close: the routes that wait on a peer end their waits at the stop, so a request that
    // waited is answered (503: the program is stopping) rather than cut off.
    static constexpr int kStopAnswerMs = static_cast<int>(GLOBAL::STOP_WEB_ANSWER_BOUND.count());

    explicit WebEngine(const Settings& settings);
    ~WebEngine();
    WebEngine(const WebEngine&) = delete;
    WebEngine& operator=(const WebEngine&) = delete;

    // Loads the certificate and key of `certificateFile` for the TLS ports; false (with
    // the reason) when they cannot be used.
    bool loadCertificate(const std::string& certificateFile, std::string& error);
    // Opens the ports and starts the threads; false (with the reason) when a port cannot
    // be opened, and then nothing runs.
    bool start(const std::vector<Port>& ports, std::string& error);
    // Closes the ports and every connection (a websocket client gets a close frame and a
    // moment to answer it; each one's close callback runs), waits for the routes in
    // progress and ends the threads.
    void stop();
    std::vector<int> listeningPorts() const { return bound; }

    void addHandler(const std::string& uri, Web::RouteHandler* handler, const std::string& methods);
    void removeHandler(const std::string& uri);
    void addWebsocket(const std::string& uri, std::shared_ptr<Web::WebsocketRoute> route);
    void removeWebsocket(const std::string& uri);

    // For the connections.
    const Settings& settings() const { return config; }
    RequestGuard& guard() { return requestGuard; }
    boost::asio::io_context& io() { return ioContext; }
    boost::asio::io_context& handlerContext() { return handlersContext; }
    // Where the requests of routes that may wait on a peer run (RouteHandler::waitsOnPeers).
    boost::asio::io_context& waitingContext() { return waitersContext; }
    // A place among the requests that wait for or run on the waiting threads, with
    // `bodyBytes` of the bodies they hold in memory: false when `waitingBound` hold one
    // already or their bodies would pass `waitingBodyBytes`. Asked at the request's head,
    // before its body is read. Every place taken is given back by leaveWaiting() with the
    // same bytes.
    bool enterWaiting(std::size_t bodyBytes);
    void leaveWaiting(std::size_t bodyBytes);
    // Whether the stop has begun: a request still queued then is dropped unrun.
    bool stopping() const { return closing.load(); }
    // The handler of `route`, counted as busy until release(); null when there is none.
    Web::RouteHandler* acquireHandler(const std::string& route);
    void release(Web::RouteHandler* handler);
    std::shared_ptr<Web::WebsocketRoute> websocketFor(const std::string& route);
    // The strand a new websocket client's callbacks run on: a few are shared by all
    // clients, so that their callbacks never take every handler thread the routes need.
    std::shared_ptr<boost::asio::strand<boost::asio::io_context::executor_type>> websocketStrand();
    // On the I/O thread.
    void forget(const std::shared_ptr<Web::Connection>& connection);
    // Whether a websocket client of `route` may open now. A route keeps websocketClientsPerRoute
    // clients, shared between addresses by the rule of the connections (Web::ConnectionRoster):
    // when it is full, a client from an address that holds fewer of its places than the most
    // crowded address takes the place of that address's oldest client, while that address
    // holds more than one; a client of an address that holds as many as any is refused, unless
    // it has a login (`loggedIn`, WebsocketRoute::loginOf): then a client without one (or
    // whose login a later one replaced) gives way, of its own address or the most crowded
    // first, else of any. The client that gives way is closed (1013, try again later), and the
    // warning says so. A client that has left holds no place, though its connection has yet to
    // end. On the I/O thread, as is websocketClosed, which gives the place back.
    bool admitWebsocket(const std::string& route, Web::Connection& client, bool loggedIn);
    void websocketClosed(const std::string& route, Web::Connection& client);

private:
    void accept(std::size_t index);
    // Whether a connection from `address` may be opened now; at the bound, the connection
    // that gives way for it is closed first.
    bool makeRoomFor(const std::string& address);

    const Settings config;
    RequestGuard requestGuard;
    // Destroyed in the reverse order: the connections that the I/O context still holds go
    // with it, before the strands (handler context) and the TLS context they use.
    std::unique_ptr<boost::asio::ssl::context> tls;
    boost::asio::io_context handlersContext;
    boost::asio::io_context waitersContext;
    boost::asio::io_context ioContext;
    struct Listener {
        std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
        bool tls = false;
        std::unique_ptr<boost::asio::steady_timer> pause;  // after an accept that failed (out of descriptors)
    };
    std::vector<Listener> listeners;
    std::vector<int> bound;
    // I/O thread only: the open connections, and what the stop waits for once every
    // connection was told to end.
    Web::ConnectionRoster<std::shared_ptr<Web::Connection>> open{kMaxConnections, kMaxPerAddress};
    std::promise<void>* allClosed = nullptr;
    // I/O thread only: the open websocket clients of each route.
    std::map<std::string, Web::ConnectionRoster<Web::Connection*>> websocketClients;
    std::vector<std::shared_ptr<boost::asio::strand<boost::asio::io_context::executor_type>>> websocketStrands;
    std::size_t nextStrand = 0;  // I/O thread only

    std::mutex routesMutex;
    std::condition_variable idle;
    std::map<std::string, Web::RouteHandler*> handlers;
    std::map<std::string, std::shared_ptr<Web::WebsocketRoute>> websockets;
    std::map<Web::RouteHandler*, int> busy;

    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> handlerWork;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> waiterWork;
    GLOBAL::WorkerThread ioThread{"WebServer"};
    std::vector<std::unique_ptr<GLOBAL::WorkerThread>> handlerThreads;
    // "WebWaitN": the requests of routes that may wait on a peer.
    std::vector<std::unique_ptr<GLOBAL::WorkerThread>> waiterThreads;
    bool running = false;
    std::atomic<bool> closing{false};
    // The places taken among the waiting requests, and the body bytes they count.
    std::mutex waitingMutex;
    int waitingRequests = 0;
    std::size_t waitingBodies = 0;
};
