#include "outputs/WebsocketClientBeast.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "core/Logger.h"
#include "core/NameLookup.h"
#include "core/PeerBounds.h"
#include "outputs/WebsocketUrl.h"

namespace Websocket_Subsystem {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

// How a name lookup, which runs on a thread of its own, hands its result to the event loop:
// only while the loop is there. The destructor closes it after the io thread has ended and
// before the loop goes, so a lookup that ends later posts nothing. `mutex` guards `io`.
struct LookupGate {
    std::mutex mutex;
    net::io_context* io = nullptr;
};

struct WebsocketClientBeast::Loop {
    net::io_context io{1};
    std::shared_ptr<LookupGate> gate = std::make_shared<LookupGate>();
    Loop() { gate->io = &io; }
    // The event loop keeps running while no connection exists, until the destructor.
    net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
    // The pending reconnection; on the io thread only.
    net::steady_timer reconnectTimer{io};
};

// One connection: resolve, TCP connect, opening handshake, then reading messages and writing
// the send queue one message at a time until it ends. Touched on the io thread only (it is
// made under the client's mutex, before any event of it can run); the operations in flight
// hold it alive.
class WebsocketClientBeast::Session : public std::enable_shared_from_this<WebsocketClientBeast::Session> {
public:
    Session(WebsocketClientBeast& owner, net::io_context& io, std::shared_ptr<LookupGate> gate, WebsocketUrl url)
        : owner(owner), url(std::move(url)), gate(std::move(gate)), ws(io), lookupDeadline(io), closeDeadline(io) {}
    ~Session() {
        if (lookup) lookup->cancel();
    }

    // The name lookup runs on a thread of its own (GLOBAL::NameLookup), bounded by
    // GLOBAL::PEER_LOOKUP_BOUND; a close leaves it at once, and nobody waits for it.
    void start() {
        std::weak_ptr<Session> weak = shared_from_this();
        lookup = GLOBAL::NameLookup::start(
            url.host, url.port, [gate = gate, weak](const GLOBAL::NameLookup::Result& found) {
                std::lock_guard<std::mutex> lock(gate->mutex);
                if (gate->io) {
                    net::post(*gate->io, [weak, found] {
                        if (const auto self = weak.lock()) self->onResolved(found);
                    });
                }
            });
        if (lookup->hasEnded()) {
            // No thread could take it (too many lookups under way): its answer is already here.
            GLOBAL::NameLookup::Result found;
            lookup->wait(std::chrono::milliseconds(0), found);
            net::post(ws.get_executor(), [weak, found] {
                if (const auto self = weak.lock()) self->onResolved(found);
            });
        }
        lookupDeadline.expires_after(GLOBAL::PEER_LOOKUP_BOUND);
        lookupDeadline.async_wait([self = shared_from_this()](const error_code& error) {
            if (!error && self->lookup) {
                GLOBAL::log("WebSocket client: no answer to the server's name lookup within " +
                                std::to_string(GLOBAL::PEER_LOOKUP_BOUND.count()) + " ms",
                            GLOBAL::WARNING);
                self->finish(true);
            }
        });
    }

    // Going away. A connection still looking up the name or connecting is abandoned at once;
    // one in its opening handshake is closed as soon as that ends (bounded by its time-out),
    // or at once when the client ends (`ending`), so the server, which may already count it
    // open, sees a close frame.
    void close(bool ending) {
        if (closeRequested || state == State::ended) {
            return;
        }
        closeRequested = true;
        closeTimeout = ending ? kEndCloseTimeout : kHandshakeTimeout;
        if (state == State::connecting) {
            if (lookup) {
                // No answer of the lookup will come: the connection ends here.
                net::post(ws.get_executor(), [self = shared_from_this()] { self->finish(true); });
            }
            beast::get_lowest_layer(ws).close();
        } else if (state == State::handshaking && ending) {
            beast::get_lowest_layer(ws).close();
        } else if (state == State::open) {
            closeOpen();
        }
    }

    bool isOpen() const { return state == State::open && !closeRequested; }
    std::size_t queuedBytes() const { return outgoingBytes; }

    void enqueue(std::string message) {
        outgoingBytes += message.size();
        outgoing.push_back(std::move(message));
        if (!writing) {
            writeNext();
        }
    }

private:
    enum class State { connecting, handshaking, open, ended };

    void closeOpen() {
        // A server that reads nothing cannot answer the close: after the time-out the socket
        // goes, which ends the close and every write still waiting.
        closeDeadline.expires_after(closeTimeout);
        closeDeadline.async_wait([self = shared_from_this()](const error_code& error) {
            if (!error) {
                beast::get_lowest_layer(self->ws).close();
            }
        });
        ws.async_close(websocket::close_code::going_away,
                       [self = shared_from_this()](const error_code&) { self->finish(false); });
    }

    void onResolved(const GLOBAL::NameLookup::Result& found) {
        if (!lookup || state != State::connecting) {
            return;  // given up already (its bound, a close)
        }
        lookup.reset();
        lookupDeadline.cancel();
        if (found.error != 0 || closeRequested) {
            if (found.error != 0 && !closeRequested) {
                GLOBAL::log("WebSocket client: the server's name was not found (" + found.errorText() + ")",
                            GLOBAL::WARNING);
            }
            finish(true);
            return;
        }
        std::vector<tcp::endpoint> endpoints;
        for (const auto& address : found.addresses) {
            tcp::endpoint endpoint;
            if (address.length > endpoint.capacity()) continue;
            std::memcpy(endpoint.data(), &address.address, address.length);
            endpoint.resize(address.length);
            endpoints.push_back(endpoint);
        }
        beast::get_lowest_layer(ws).expires_after(GLOBAL::PEER_CONNECT_BOUND);
        beast::get_lowest_layer(ws).async_connect(
            endpoints, [self = shared_from_this()](const error_code& failed, const tcp::endpoint&) {
                self->onConnected(failed);
            });
    }

    void onConnected(const error_code& error) {
        if (error || closeRequested) {
            finish(true);
            return;
        }
        // From here the websocket layer keeps the time: its handshake time-outs, and no idle
        // time-out, as the server may well have nothing to say for hours.
        beast::get_lowest_layer(ws).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kHandshakeTimeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws.set_option(timeouts);
        ws.read_message_max(kMaxReceivedBytes);
        // One record, one frame.
        ws.auto_fragment(false);
        ws.text(true);
        state = State::handshaking;
        ws.async_handshake(url.hostHeader, url.resource,
                           [self = shared_from_this()](const error_code& failed) { self->onHandshake(failed); });
    }

    void onHandshake(const error_code& error) {
        if (error) {
            finish(true);
            return;
        }
        state = State::open;
        if (closeRequested) {
            closeOpen();
            return;
        }
        read();
        // One that opened after it was replaced goes at once.
        if (!owner.onOpen(*this)) {
            close(false);
        }
    }

    void read() {
        ws.async_read(incoming, [self = shared_from_this()](const error_code& error, std::size_t) {
            self->onRead(error);
        });
    }

    void onRead(const error_code& error) {
        if (error) {
            if (closeRequested) {
                return;  // the close ends this connection
            }
            if (error == websocket::error::message_too_big) {
                GLOBAL::log("WebSocket client: a message of more than " + std::to_string(kMaxReceivedBytes) +
                                " bytes from the server, the connection is closed",
                            GLOBAL::WARNING);
            } else if (error != websocket::error::closed) {
                GLOBAL::log("WebSocket client: the connection ended (" + error.message() + ")", GLOBAL::WARNING);
            }
            finish(false);
            return;
        }
        const std::string text = beast::buffers_to_string(incoming.data());
        incoming.consume(incoming.size());
        if (!closeRequested) {
            owner.onReceived(text);
        }
        read();
    }

    void writeNext() {
        writing = true;
        ws.async_write(net::buffer(outgoing.front()),
                       [self = shared_from_this()](const error_code& error, std::size_t) { self->onWritten(error); });
    }

    void onWritten(const error_code& error) {
        writing = false;
        if (state == State::ended) {
            return;
        }
        if (error) {
            // The read sees the end as well; a close in progress ends by itself.
            if (!closeRequested) {
                finish(false);
            }
            return;
        }
        outgoingBytes -= outgoing.front().size();
        outgoing.pop_front();
        if (!outgoing.empty() && !closeRequested) {
            writeNext();
        }
        owner.handOver();
    }

    void finish(bool failed) {
        if (state == State::ended) {
            return;
        }
        state = State::ended;
        outgoing.clear();
        outgoingBytes = 0;
        closeDeadline.cancel();
        lookupDeadline.cancel();
        if (lookup) {
            lookup->cancel();
            lookup.reset();
        }
        beast::get_lowest_layer(ws).close();
        owner.onEnded(*this, failed && !closeRequested);
        // What waits for this connection is released.
        owner.handOver();
    }

    WebsocketClientBeast& owner;
    const WebsocketUrl url;
    const std::shared_ptr<LookupGate> gate;
    // The name lookup under way, until it answers or is given up.
    std::shared_ptr<GLOBAL::NameLookup> lookup;
    websocket::stream<beast::tcp_stream> ws;
    net::steady_timer lookupDeadline;
    net::steady_timer closeDeadline;
    std::chrono::milliseconds closeTimeout = kHandshakeTimeout;
    beast::flat_buffer incoming;
    std::deque<std::string> outgoing;
    std::size_t outgoingBytes = 0;
    bool writing = false;
    bool closeRequested = false;
    State state = State::connecting;
};

WebsocketClientBeast::WebsocketClientBeast(std::function<bool(const std::string&)> receiveCallback, Backoff backoff)
    : backoff(backoff),
      receiveCallback(std::move(receiveCallback)),
      loop(std::make_unique<Loop>()),
      reconnectDelay(backoff.initial) {
    ioThread = std::thread([this] {
        while (true) {
            try {
                loop->io.run();
                break;
            } catch (const std::exception& e) {
                // A handler that threw: the loop goes on with the next one.
                GLOBAL::log(std::string("WebSocket client: ") + e.what(), GLOBAL::ERROR);
            }
        }
        loopEnded.set_value();
    });
}

WebsocketClientBeast::~WebsocketClientBeast() {
    closeCurrent(true);
    // The loop ends once the close has ended the connection, within the close time-out. Beast
    // can leave a close waiting for good: a read that fails the connection on a message
    // beyond kMaxReceivedBytes just as the close frame goes out, each of them waiting for the
    // other. The socket is closed at the time-out, but neither is resumed; the loop is
    // stopped then, and what is left of the connection goes with it.
    loop->work.reset();
    if (loopEnded.get_future().wait_for(kEndCloseTimeout + kLoopStopGrace) != std::future_status::ready) {
        GLOBAL::log("WebSocket client: the connection did not end within its close time-out; it is dropped",
                    GLOBAL::WARNING);
        loop->io.stop();
    }
    if (ioThread.joinable()) {
        ioThread.join();
    }
    {
        // A name lookup that ends from now on finds no loop to post to.
        std::lock_guard<std::mutex> lock(loop->gate->mutex);
        loop->gate->io = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex);
    current.reset();
}

void WebsocketClientBeast::connect(const std::string& target) {
    std::lock_guard<std::mutex> lock(mutex);
    ++generation;
    reconnectDelay = backoff.initial;
    std::shared_ptr<Session> replaced = std::move(current);
    current.reset();
    open_ = false;
    uri = target;
    // Posted before the new connection's first step, so the cancel cannot meet a timer that
    // the new connection sets.
    net::post(loop->io, [this, replaced = std::move(replaced)] {
        loop->reconnectTimer.cancel();
        if (replaced) {
            replaced->close(false);
        }
    });
    openLocked();
}

void WebsocketClientBeast::openLocked() {
    WebsocketUrl url;
    std::string why;
    if (!parseWebsocketUrl(uri, url, why)) {
        // Nothing will ever come of retrying it. The URL itself is not logged, as it may
        // carry credentials.
        GLOBAL::log("WebSocket client: the server URL is refused (" + why + ")", GLOBAL::ERROR);
        return;
    }
    current = std::make_shared<Session>(*this, loop->io, loop->gate, std::move(url));
    net::post(loop->io, [session = current] { session->start(); });
}

void WebsocketClientBeast::close() { closeCurrent(false); }

void WebsocketClientBeast::closeCurrent(bool ending) {
    std::shared_ptr<Session> closing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++generation;
        closing = std::move(current);
        current.reset();
        open_ = false;
    }
    // The connection goes on the io thread, the only one that touches it.
    net::post(loop->io, [this, ending, closing = std::move(closing)] {
        loop->reconnectTimer.cancel();
        if (closing) {
            closing->close(ending);
        }
    });
}

void WebsocketClientBeast::send(const std::string& text) {
    if (!open_.load()) {
        return;  // no connection: the message is lost
    }
    bool episodeStarts = false;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        waiting.push_back(text);
        waitingBytes += text.size();
        while (waiting.size() > 1 && waitingBytes > kMaxWaitingBytes) {
            waitingBytes -= waiting.front().size();
            waiting.pop_front();
            ++dropped;
            episodeStarts = episodeDrops++ == 0 || episodeStarts;
        }
        post = !handOverPending;
        handOverPending = true;
    }
    if (episodeStarts) {
        GLOBAL::log("WebSocket client: the server does not read, dropping the oldest records", GLOBAL::WARNING);
    }
    if (post) {
        net::post(loop->io, [this] { handOver(); });
    }
}

std::size_t WebsocketClientBeast::getWaitingBytes() const {
    std::lock_guard<std::mutex> lock(sendMutex);
    return waitingBytes;
}

void WebsocketClientBeast::handOver() {
    std::shared_ptr<Session> target;
    {
        std::lock_guard<std::mutex> lock(mutex);
        target = current;
    }
    const bool usable = target && target->isOpen();
    std::size_t episodeEnded = 0;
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
                handOverPending = false;
                episodeEnded = episodeDrops;
                episodeDrops = 0;
                break;
            }
            if (target->queuedBytes() >= kSendQueueLimit) {
                break;  // the end of a write hands over again
            }
            message = std::move(waiting.front());
            waiting.pop_front();
            waitingBytes -= message.size();
        }
        target->enqueue(std::move(message));
    }
    sendQueued = usable ? target->queuedBytes() : 0;
    if (episodeEnded > 0) {
        GLOBAL::log(std::string(usable ? "WebSocket client: the server reads again, "
                                       : "WebSocket client: the connection ended, ") +
                        std::to_string(episodeEnded) + " record(s) were dropped while the server did not read",
                    GLOBAL::WARNING);
    }
}

bool WebsocketClientBeast::onOpen(const Session& session) {
    std::lock_guard<std::mutex> lock(mutex);
    if (current.get() != &session) {
        return false;
    }
    reconnectDelay = backoff.initial;
    open_ = true;
    return true;
}

void WebsocketClientBeast::onEnded(const Session& session, bool failed) {
    if (failed) {
        GLOBAL::log("WebSocket client error", GLOBAL::WARNING);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (current.get() == &session) {
            current.reset();
            open_ = false;
            scheduleReconnectLocked();
        }
    }
    ++endedConnections;
}

void WebsocketClientBeast::onReceived(const std::string& text) {
    if (!receiveCallback) {
        return;
    }
    try {
        receiveCallback(text);
    } catch (const std::exception& e) {
        // The connection goes on reading.
        GLOBAL::log(std::string("WebSocket client: a received message failed: ") + e.what(), GLOBAL::ERROR);
    }
}

void WebsocketClientBeast::scheduleReconnectLocked() {
    const auto delay = reconnectDelay;
    reconnectDelay = std::min(reconnectDelay * 2, backoff.longest);
    const unsigned scheduledFor = generation;
    ++reconnections;
    loop->reconnectTimer.expires_after(delay);
    loop->reconnectTimer.async_wait([this, scheduledFor](const error_code& error) {
        if (error) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Checked and opened under one lock, so a close or reconfiguration that comes
        // meanwhile is never undone by this timer.
        if (generation == scheduledFor) {
            openLocked();
        }
    });
}

}  // namespace Websocket_Subsystem
