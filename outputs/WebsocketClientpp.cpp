/*
 * Holds one websocket connection open, reopens it after failures, and feeds it text through a
 * bounded queue. connect and the reconnection timer both go through open, which records the new
 * connection's handle; the handlers compare their own handle with it to tell the current
 * connection from a replaced one. send only queues and posts handOver, which passes the messages
 * to the library on the io thread and so never shares the library's queue with a sender. close
 * raises `generation` and clears `running`, which stops a pending reconnection, and leaves the
 * closing itself to the io thread.
 */
#include "outputs/WebsocketClientpp.h"

#include <websocketpp/client.hpp>
#include <websocketpp/common/network.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <algorithm>
#include <exception>

#include "core/Logger.h"

namespace Websocket_Subsystem {

using Client = websocketpp::client<websocketpp::config::asio_client>;

struct WebsocketClientpp::Endpoint {
    Client client;
    // The pending reconnection; under the client's mutex.
    std::shared_ptr<asio::steady_timer> timer;
};

WebsocketClientpp::WebsocketClientpp(std::function<bool(const std::string&)> receiveCallback, Backoff backoff)
    : backoff(backoff),
      receiveCallback(std::move(receiveCallback)),
      endpoint(std::make_unique<Endpoint>()),
      reconnectDelay(backoff.initial) {
    Client& client = endpoint->client;
    // Silences the library's own logging, so that what is reported comes from the GLOBAL::log
    // calls here.
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    // The event loop keeps running while no connection exists.
    client.start_perpetual();
    client.set_open_handler([this](websocketpp::connection_hdl handle) { onOpen(handle); });
    client.set_close_handler([this](websocketpp::connection_hdl handle) { onEnded(handle, false); });
    client.set_fail_handler([this](websocketpp::connection_hdl handle) { onEnded(handle, true); });
    client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
        if (this->receiveCallback) {
            this->receiveCallback(message->get_payload());
        }
    });
    // websocketpp settles the byte order lazily, in a function-local static that the first
    // large frame of every connection's thread would write; settled here, before any event
    // loop starts, those threads only read it.
    (void)websocketpp::lib::net::_htonll(1);
    // Started last, once the handlers are in place, because they run on this thread. An exception
    // that leaves run() ends the loop; uncaught, it would end the process.
    ioThread = std::thread([this] {
        try {
            endpoint->client.run();
        } catch (const std::exception& e) {
            GLOBAL::log(std::string("WebSocket client: event loop ended: ") + e.what(), GLOBAL::ERROR);
        }
    });
}

// The order matters: close posts its work to the loop, stop_perpetual then lets run() return once
// nothing is left to do, and join waits for that. The handlers capture `this`, so the thread has
// to be gone before the members are.
WebsocketClientpp::~WebsocketClientpp() {
    close();
    endpoint->client.stop_perpetual();
    if (ioThread.joinable()) {
        ioThread.join();
    }
}

void WebsocketClientpp::connect(const std::string& target) { open(target, true); }

// An earlier connection is only forgotten here, not closed, so close must come first when one is
// still open. Its later events no longer match `connection` and cause no reconnection.
void WebsocketClientpp::open(const std::string& target, bool byUser) {
    running = true;
    std::lock_guard<std::mutex> lock(mutex);
    // Makes a timer armed for the earlier target return without acting, even if its handler was
    // already queued when cancel was called.
    ++generation;
    if (endpoint->timer) {
        endpoint->timer->cancel();
        endpoint->timer.reset();
    }
    if (byUser) {
        reconnectDelay = backoff.initial;
    }
    uri = target;
    connection.reset();
    open_ = false;
    std::error_code error;
    Client::connection_ptr created = endpoint->client.get_connection(target, error);
    if (error || !created) {
        // A "wss://" or malformed URL: nothing will ever come of retrying it. The URL itself
        // is not logged, as it may carry credentials.
        GLOBAL::log("WebSocket client: the server URL is refused (" + error.message() + ")", GLOBAL::ERROR);
        return;
    }
    // Recorded before the attempt starts, and under `mutex`: the open and fail handlers take the
    // same lock, so even an immediate result finds the handle it is compared with.
    connection = created->get_handle();
    endpoint->client.connect(created);
}

void WebsocketClientpp::close() {
    running = false;
    Handle closing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++generation;
        if (endpoint->timer) {
            endpoint->timer->cancel();
            endpoint->timer.reset();
        }
        // `connection` is copied rather than reset, so the close event still counts as current;
        // onEnded then finds `running` false and schedules nothing.
        closing = connection;
        open_ = false;
    }
    // The library's connection is not safe against a close from another thread while the
    // io thread reads it: the close is made there. The destructor's join waits for it.
    asio::post(endpoint->client.get_io_service(), [this, closing] {
        std::error_code ignored;
        endpoint->client.close(closing, websocketpp::close::status::going_away, "", ignored);
    });
}

void WebsocketClientpp::send(const std::string& text) {
    if (!open_.load()) {
        return;  // no connection: the message is lost, as it would be in the library
    }
    bool episodeStarts = false;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        waiting.push_back(text);
        waitingBytes += text.size();
        // Drops from the front until the rest fits or only the new message is left. With 1,000,000
        // bytes waiting, another 100,000 makes 1,100,000, above the 1,048,576 allowed, so the
        // oldest go until the sum is within the limit. A single message larger than the limit
        // stays.
        while (waiting.size() > 1 && waitingBytes > kMaxWaitingBytes) {
            waitingBytes -= waiting.front().size();
            waiting.pop_front();
            ++dropped;
            // The old count is 0 only at the first drop of an episode, so the warning appears once
            // however many messages follow. The increment stands on the left of || and therefore
            // runs for each drop.
            episodeStarts = episodeDrops++ == 0 || episodeStarts;
        }
        // One hand-over at a time: three sends before the io thread gets to run post a single
        // handOver, which takes all three messages.
        post = !handOverPending;
        handOverPending = true;
    }
    if (episodeStarts) {
        GLOBAL::log("WebSocket client: the server does not read, dropping the oldest records", GLOBAL::WARNING);
    }
    if (post) {
        asio::post(endpoint->client.get_io_service(), [this] { handOver(); });
    }
}

std::size_t WebsocketClientpp::getWaitingBytes() const {
    std::lock_guard<std::mutex> lock(sendMutex);
    return waitingBytes;
}

// Runs with `handOverPending` set, and ends either by clearing it (queue empty) or by leaving it
// set and arming the retry timer. Each message is taken out under `sendMutex` but sent after the
// lock is released, so a thread in send does not wait for the library.
void WebsocketClientpp::handOver() {
    Handle target;
    {
        std::lock_guard<std::mutex> lock(mutex);
        target = connection;
    }
    std::error_code error;
    Client::connection_ptr current = endpoint->client.get_con_from_hdl(target, error);
    const bool usable = !error && current && current->get_state() == websocketpp::session::state::open;
    std::size_t episodeEnded = 0;
    bool retry = false;
    while (true) {
        std::string message;
        {
            std::lock_guard<std::mutex> lock(sendMutex);
            if (!usable) {
                // The connection is gone: what waits for it is lost with it.
                waiting.clear();
                waitingBytes = 0;
            }
            if (waiting.empty()) {
                // Cleared under the same lock that found the queue empty: a send that comes just
                // after sees false and posts a new hand-over, so no message is left without one.
                handOverPending = false;
                episodeEnded = episodeDrops;
                episodeDrops = 0;
                break;
            }
            // `current` is valid here, since an unusable connection has emptied the queue and left
            // the loop above. The limit is checked before the message is added, so the library's
            // queue may pass 262,144 bytes by up to one message.
            if (current->get_buffered_amount() >= kLibraryQueueLimit) {
                retry = true;
                break;
            }
            message = std::move(waiting.front());
            waiting.pop_front();
            waitingBytes -= message.size();
        }
        current->send(message, websocketpp::frame::opcode::text);
    }
    libraryQueued = usable ? current->get_buffered_amount() : 0;
    if (episodeEnded > 0) {
        GLOBAL::log(std::string(usable ? "WebSocket client: the server reads again, "
                                       : "WebSocket client: the connection ended, ") +
                        std::to_string(episodeEnded) + " record(s) were dropped while the server did not read",
                    GLOBAL::WARNING);
    }
    // `handOverPending` stays true while the timer runs, so send posts no second hand-over. The
    // handler holds the timer's shared_ptr, which keeps it alive until it fires.
    if (retry) {
        auto timer = std::make_shared<asio::steady_timer>(endpoint->client.get_io_service(), kHandOverRetry);
        timer->async_wait([this, timer](const std::error_code&) { handOver(); });
    }
}

// Handles are weak_ptr and have no ==; two that order neither before the other share one owner.
// Two empty handles would match as well, hence the test for an expired `connection`.
bool WebsocketClientpp::isCurrentLocked(const Handle& handle) const {
    return !handle.owner_before(connection) && !connection.owner_before(handle) && !connection.expired();
}

void WebsocketClientpp::onOpen(const Handle& handle) {
    bool stray = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Fails after close (`running` is false) or when another open has replaced the handle
        // meanwhile. Only a current connection that opens resets the pause to its initial value.
        if (running && isCurrentLocked(handle)) {
            reconnectDelay = backoff.initial;
            open_ = true;
        } else {
            stray = true;
        }
    }
    // A connection that opened after it was closed or replaced (its handshake was still
    // running) goes at once.
    if (stray) {
        std::error_code ignored;
        endpoint->client.close(handle, websocketpp::close::status::going_away, "", ignored);
    }
}

// A connection that closed and an attempt that failed take the same path; `failed` only adds the
// log line.
void WebsocketClientpp::onEnded(const Handle& handle, bool failed) {
    if (failed) {
        GLOBAL::log("WebSocket client error", GLOBAL::WARNING);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (isCurrentLocked(handle)) {
            open_ = false;
            if (running) {
                scheduleReconnectLocked();
            }
        }
    }
    ++endedConnections;
}

// Uses the present pause, then doubles it for the next attempt. With the defaults the pauses are
// 1, 2, 4, 8 and 16 seconds, then 30, as 32 is cut to the longest.
void WebsocketClientpp::scheduleReconnectLocked() {
    const auto delay = reconnectDelay;
    reconnectDelay = std::min(reconnectDelay * 2, backoff.longest);
    const unsigned scheduledFor = generation;
    auto timer = std::make_shared<asio::steady_timer>(endpoint->client.get_io_service(), delay);
    endpoint->timer = timer;
    ++reconnections;
    timer->async_wait([this, timer, scheduledFor](const std::error_code& error) {
        if (error || !running) {
            return;
        }
        std::string target;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Cancelling cannot recall a handler that is already queued, which then arrives
            // without an error; the changed `generation` gives it away.
            if (generation != scheduledFor) {
                return;  // reconfigured or closed meanwhile
            }
            target = uri;
        }
        // Called after the lock is released, as open takes `mutex` itself. Passing false keeps the
        // doubled pause.
        open(target, false);
    });
}

}  // namespace Websocket_Subsystem
