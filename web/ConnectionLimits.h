#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/Thread.h"

struct mg_connection;

// How much of the web server one connection may hold. civetweb gives each connection a
// worker of its own until the request is answered, so a client that sends slowly holds one
// for as long as it likes: its request line and headers are bounded by civetweb's request
// time-out, but reading the body is not. Here the body must arrive and the request be
// answered within the request deadline from the end of the head, or the socket is shut
// and the worker freed. A
// websocket client holds its worker for its whole life, so each websocket route keeps at
// most so many clients; the next one is answered 503.
//
// Threads: civetweb's workers report connections as they open, finish their request and
// close; "WebDeadlines" cuts the late ones. `mutex` guards `open`, `websocketClients`,
// `ports` and `running`.
class ConnectionLimits {
public:
    struct Settings {
        int requestDeadlineMs = 10000;
        int websocketClientsPerRoute = 8;
    };

    explicit ConnectionLimits(Settings settings);
    ~ConnectionLimits();
    ConnectionLimits(const ConnectionLimits&) = delete;
    ConnectionLimits& operator=(const ConnectionLimits&) = delete;

    // The deadline watch runs from start (with the server's listening ports, so only the
    // server's own sockets are ever cut) to stop.
    void start(const std::vector<int>& listeningPorts);
    void stop();

    // The head of a request is in (civetweb's request time-out bounded it); its body and
    // answer are to come.
    void opened(const mg_connection* connection);
    // A websocket upgrade for `route`: true when the route has room (the deadline then
    // no longer applies), false when it keeps all the clients it may.
    bool admitWebsocket(const mg_connection* connection, const std::string& route);
    // civetweb's end_request: answered in time.
    void requestDone(const mg_connection* connection);
    // civetweb's connection_close.
    void closed(const mg_connection* connection);

    const Settings& getSettings() const { return settings; }

private:
    struct Open {
        std::string address;
        int port = 0;
        std::chrono::steady_clock::time_point deadline;
        bool watched = true;  // false once answered or upgraded
        bool cut = false;
        std::string websocketRoute;
    };

    void watch();
    // Shuts the server's socket whose peer is `address`:`port`.
    void cut(const std::string& address, int port, const std::vector<int>& localPorts) const;

    const Settings settings;
    std::mutex mutex;
    std::condition_variable wake;
    std::map<const mg_connection*, Open> open;
    std::map<std::string, int> websocketClients;
    std::vector<int> ports;
    GLOBAL::WorkerThread thread{"WebDeadlines"};
};
