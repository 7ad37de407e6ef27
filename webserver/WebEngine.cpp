#include "webserver/WebEngine.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <future>
#include <thread>

#include "core/Logger.h"
#include "webserver/WebConnection.h"

namespace {

// TLS 1.2 or newer with forward-secret AEAD suites only (TLS 1.3 suites are all of that
// kind). The ECDSA suites serve the generated EC certificate, the RSA ones an installed one.
constexpr const char* TLS_CIPHERS =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Key exchange on the two curves every client offers; no finite-field groups, whose
// arithmetic a small core would pay for on each handshake.
constexpr const char* TLS_GROUPS = "X25519:P-256";

// How long accepting pauses after an accept failed (no descriptor left).
constexpr int ACCEPT_PAUSE_MS = 100;

}  // namespace

WebEngine::WebEngine(const Settings& settings)
    : config(settings), requestGuard(settings.documentRoot, settings.notFoundPage) {
    for (int i = 0; i < std::max(1, config.handlerThreads / 2); ++i) {
        websocketStrands.push_back(std::make_shared<boost::asio::strand<boost::asio::io_context::executor_type>>(
            boost::asio::make_strand(handlersContext)));
    }
}

WebEngine::~WebEngine() { stop(); }

bool WebEngine::loadCertificate(const std::string& certificateFile, std::string& error) {
    auto context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    boost::system::error_code ec;
    context->set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                             boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                             boost::asio::ssl::context::no_tlsv1_1 | boost::asio::ssl::context::single_dh_use,
                         ec);
    SSL_CTX* native = context->native_handle();
    if (ec || SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(native, TLS_CIPHERS) != 1 || SSL_CTX_set1_groups_list(native, TLS_GROUPS) != 1) {
        error = "the TLS settings cannot be applied";
        return false;
    }
    // An idle TLS connection (a client between two bytes of its request, a silent websocket)
    // keeps no record buffers.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    context->use_certificate_chain_file(certificateFile, ec);
    if (!ec) {
        context->use_private_key_file(certificateFile, boost::asio::ssl::context::pem, ec);
    }
    if (ec || SSL_CTX_check_private_key(native) != 1) {
        error = "certificate file " + certificateFile + " cannot be used: " + (ec ? ec.message() : "key and certificate differ");
        return false;
    }
    tls = std::move(context);
    return true;
}

bool WebEngine::start(const std::vector<Port>& ports, std::string& error) {
    for (const Port& port : ports) {
        Listener listener;
        listener.tls = port.tls;
        listener.acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(ioContext);
        listener.pause = std::make_unique<boost::asio::steady_timer>(ioContext);
        boost::system::error_code ec;
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::tcp::v4(), static_cast<unsigned short>(port.number));
        // Close-on-exec from the start: the program starts other programs (logger, the reader
        // shell), and a listening socket they inherited would keep the port open, taking
        // connections nobody answers, after the server stopped.
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (descriptor < 0) {
            ec.assign(errno, boost::system::system_category());
        } else {
            listener.acceptor->assign(endpoint.protocol(), descriptor, ec);
            if (ec) ::close(descriptor);
        }
        if (!ec) listener.acceptor->set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
        if (!ec) listener.acceptor->bind(endpoint, ec);
        if (!ec) listener.acceptor->listen(boost::asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error = "cannot listen on port " + std::to_string(port.number) + ": " + ec.message();
            listeners.clear();
            bound.clear();
            return false;
        }
        bound.push_back(listener.acceptor->local_endpoint(ec).port());
        listeners.push_back(std::move(listener));
    }
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        accept(i);
    }
    running = true;
    ioThread.start([this] {
        auto work = boost::asio::make_work_guard(ioContext);
        ioContext.run();
    });
    handlerWork = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
        handlersContext.get_executor());
    for (int i = 0; i < std::max(1, config.handlerThreads); ++i) {
        auto thread = std::make_unique<GLOBAL::WorkerThread>("WebHandler" + std::to_string(i + 1));
        thread->start([this] { handlersContext.run(); });
        handlerThreads.push_back(std::move(thread));
    }
    waiterWork = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
        waitersContext.get_executor());
    for (int i = 0; i < std::max(1, config.waitingThreads); ++i) {
        auto thread = std::make_unique<GLOBAL::WorkerThread>("WebWait" + std::to_string(i + 1));
        thread->start([this] { waitersContext.run(); });
        waiterThreads.push_back(std::move(thread));
    }
    return true;
}

void WebEngine::accept(std::size_t index) {
    Listener& listener = listeners[index];
    // accept4 rather than the library's accept, so that a connection is close-on-exec from
    // its first moment: a program started meanwhile on another thread (posix_spawn) would
    // otherwise hold it, and the client would see no end when the server closes it.
    listener.acceptor->async_wait(boost::asio::ip::tcp::acceptor::wait_read, [this, index](const boost::system::error_code& error) {
        Listener& own = listeners[index];
        if (error == boost::asio::error::operation_aborted || !own.acceptor->is_open()) {
            return;
        }
        const int descriptor =
            error ? -1 : ::accept4(own.acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        const int failure = descriptor < 0 && !error ? errno : 0;
        if (failure == EAGAIN || failure == EWOULDBLOCK || failure == EINTR || failure == ECONNABORTED ||
            failure == EPROTO) {
            // Taken back by its client before it was accepted, or not there after all.
            accept(index);
            return;
        }
        if (descriptor < 0) {
            // Out of descriptors, most likely: try again shortly rather than spin.
            own.pause->expires_after(std::chrono::milliseconds(ACCEPT_PAUSE_MS));
            own.pause->async_wait([this, index](const boost::system::error_code& e) {
                if (!e) accept(index);
            });
            return;
        }
        boost::asio::ip::tcp::socket socket(ioContext);
        boost::system::error_code assigned;
        socket.assign(boost::asio::ip::tcp::v4(), descriptor, assigned);
        if (assigned) {
            ::close(descriptor);
            accept(index);
            return;
        }
        boost::system::error_code ec;
        const auto peer = socket.remote_endpoint(ec);
        std::string address = ec ? std::string() : peer.address().to_string();
        if (!ec && peer.address().is_v6() && peer.address().to_v6().is_v4_mapped()) {
            address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.address().to_v6()).to_string();
        }
        if (!ec && makeRoomFor(address)) {
            std::shared_ptr<Web::Connection> connection;
            if (own.tls) {
                connection = std::make_shared<Web::TlsConnection>(*this, std::move(socket), *tls);
            } else {
                connection = std::make_shared<Web::PlainConnection>(*this, std::move(socket));
            }
            open.add(connection, address);
            connection->start();
        }
        accept(index);
    });
}

void WebEngine::stop() {
    if (!running) {
        return;
    }
    running = false;
    // What is queued for the handler and waiting threads is dropped unrun from now on: a
    // request waiting on a peer would otherwise push the stop past its bound.
    closing.store(true);
    // On the I/O thread: no new connections, every open one closed (websocket clients'
    // close callbacks go to the handler threads).
    // Each ends by itself, a websocket client once it answered its close frame or within
    // a moment.
    std::promise<void> listenersClosed;
    boost::asio::post(ioContext, [this, &listenersClosed] {
        for (Listener& listener : listeners) {
            boost::system::error_code ec;
            listener.acceptor->close(ec);
            listener.pause->cancel();
        }
        listenersClosed.set_value();
    });
    listenersClosed.get_future().wait();
    // The requests under way are answered first (within kStopAnswerMs), so that none that
    // waited is closed without its answer.
    const auto answerBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopAnswerMs);
    while (std::chrono::steady_clock::now() < answerBy) {
        std::promise<bool> looked;
        boost::asio::post(ioContext, [this, &looked] {
            bool answering = false;
            for (const auto& connection : open.keys()) {
                answering = answering || connection->answering();
            }
            looked.set_value(answering);
        });
        if (!looked.get_future().get()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::promise<void> closedAll;
    boost::asio::post(ioContext, [this, &closedAll] {
        allClosed = &closedAll;
        for (const auto& connection : open.keys()) {
            connection->goAway();
        }
        if (open.empty() && allClosed != nullptr) {
            allClosed = nullptr;
            closedAll.set_value();
        }
    });
    closedAll.get_future().wait();
    ioThread.stop([this] { ioContext.stop(); });
    // The routes in progress and every callback queued (the close callbacks among them)
    // run to their end, and the requests still queued are dropped; the answers go nowhere.
    handlerWork.reset();
    waiterWork.reset();
    for (auto& thread : handlerThreads) {
        thread->stop();
    }
    handlerThreads.clear();
    for (auto& thread : waiterThreads) {
        thread->stop();
    }
    waiterThreads.clear();
}

void WebEngine::addHandler(const std::string& uri, Web::RouteHandler* handler, const std::string& methods) {
    {
        std::lock_guard<std::mutex> lock(routesMutex);
        handlers[uri] = handler;
    }
    requestGuard.addHandlerUri(uri, methods);
}

void WebEngine::removeHandler(const std::string& uri) {
    requestGuard.removeHandlerUri(uri);
    std::unique_lock<std::mutex> lock(routesMutex);
    const auto found = handlers.find(uri);
    if (found == handlers.end()) {
        return;
    }
    Web::RouteHandler* const handler = found->second;
    handlers.erase(found);
    // Its owner may free it once this returns: no request of it may still run.
    idle.wait(lock, [&] { return busy.find(handler) == busy.end(); });
}

void WebEngine::addWebsocket(const std::string& uri, std::shared_ptr<Web::WebsocketRoute> route) {
    {
        std::lock_guard<std::mutex> lock(routesMutex);
        websockets[uri] = std::move(route);
    }
    requestGuard.addHandlerUri(uri, "GET");
}

void WebEngine::removeWebsocket(const std::string& uri) {
    requestGuard.removeHandlerUri(uri);
    std::lock_guard<std::mutex> lock(routesMutex);
    websockets.erase(uri);
}

bool WebEngine::enterWaiting(std::size_t bodyBytes) {
    std::lock_guard<std::mutex> lock(waitingMutex);
    if (waitingRequests >= config.waitingBound || bodyBytes > config.waitingBodyBytes - waitingBodies) {
        return false;
    }
    ++waitingRequests;
    waitingBodies += bodyBytes;
    return true;
}

void WebEngine::leaveWaiting(std::size_t bodyBytes) {
    std::lock_guard<std::mutex> lock(waitingMutex);
    --waitingRequests;
    waitingBodies -= bodyBytes;
}

Web::RouteHandler* WebEngine::acquireHandler(const std::string& route) {
    std::lock_guard<std::mutex> lock(routesMutex);
    const auto found = handlers.find(route);
    if (found == handlers.end() || found->second == nullptr) {
        return nullptr;
    }
    ++busy[found->second];
    return found->second;
}

void WebEngine::release(Web::RouteHandler* handler) {
    std::lock_guard<std::mutex> lock(routesMutex);
    const auto found = busy.find(handler);
    if (found != busy.end() && --found->second <= 0) {
        busy.erase(found);
        idle.notify_all();
    }
}

std::shared_ptr<Web::WebsocketRoute> WebEngine::websocketFor(const std::string& route) {
    std::lock_guard<std::mutex> lock(routesMutex);
    const auto found = websockets.find(route);
    return found != websockets.end() ? found->second : nullptr;
}

std::shared_ptr<boost::asio::strand<boost::asio::io_context::executor_type>> WebEngine::websocketStrand() {
    auto strand = websocketStrands[nextStrand % websocketStrands.size()];
    ++nextStrand;
    return strand;
}

void WebEngine::forget(const std::shared_ptr<Web::Connection>& connection) {
    open.remove(connection);
    if (open.empty() && allClosed != nullptr) {
        std::promise<void>* const done = allClosed;
        allClosed = nullptr;
        done->set_value();
    }
}

bool WebEngine::admitWebsocket(const std::string& route, Web::Connection& client, bool loggedIn) {
    const auto cap = static_cast<std::size_t>(std::max(0, config.websocketClientsPerRoute));
    // No share of an address's own below the route's: the route's places are shared only
    // while others ask.
    auto& clients = websocketClients.try_emplace(route, cap, cap + 1).first->second;
    if (clients.size() >= cap) {
        // A client that has left (its close frame or the end of its connection came, and its
        // connection is being closed) holds no place: a page reloaded at once is let in.
        for (Web::Connection* held : clients.keys()) {
            if (held->websocketLeft()) clients.remove(held);
        }
    }
    // The logged-in user takes the place of a client without a login, wherever it comes from.
    const auto admission = clients.admit(
        client.address(), [loggedIn](Web::Connection* held) { return loggedIn && !held->websocketLoggedIn(); },
        loggedIn);
    if (!admission.admitted) {
        return false;
    }
    if (admission.givingWay) {
        GLOBAL::log("WEB: " + std::to_string(cap) + " websocket clients on " + route + ": the oldest " +
                        (loggedIn && admission.givingWayIdle ? "one without a login " : "") + "from " +
                        admission.givingWayAddress + " (" + std::to_string(admission.givingWayHeld) +
                        " open) closed for a new one from " + client.address(),
                    GLOBAL::WARNING);
        clients.remove(*admission.givingWay);
        (*admission.givingWay)->giveWay();
    }
    clients.add(&client, client.address());
    return true;
}

void WebEngine::websocketClosed(const std::string& route, Web::Connection& client) {
    const auto found = websocketClients.find(route);
    if (found != websocketClients.end()) {
        found->second.remove(&client);
    }
}

bool WebEngine::makeRoomFor(const std::string& address) {
    const auto admission =
        open.admit(address, [](const std::shared_ptr<Web::Connection>& connection) { return connection->waitsForClient(); });
    const auto full = [] { return "WEB: " + std::to_string(kMaxConnections) + " connections open: "; };
    if (!admission.admitted) {
        // Beyond its own address's share nothing is said: that address is the crowd.
        if (open.size() >= kMaxConnections && open.holds(address) < kMaxPerAddress) {
            GLOBAL::log(full() + "a new one from " + address + " (" + std::to_string(open.holds(address)) +
                            " open) refused, no idle connection may make room",
                        GLOBAL::WARNING);
        }
        return false;
    }
    if (admission.givingWay) {
        GLOBAL::log(full() + "the oldest " + (admission.givingWayIdle ? "idle " : "") + "connection from " +
                        admission.givingWayAddress + " (" + std::to_string(admission.givingWayHeld) +
                        " open) closed for a new one from " + address,
                    GLOBAL::WARNING);
        (*admission.givingWay)->closeNow();  // forgets itself
    }
    return open.size() < kMaxConnections;
}
