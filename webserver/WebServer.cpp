/*
 * Runs one web server per process around a WebEngine that does the actual serving. start() builds
 * the engine's settings, makes or checks the certificate if a TLS port is asked for, turns the
 * port list into numbers and publishes the engine only once it has started. The other methods find
 * that engine under the mutex and pass their work on to it. stop() takes the engine and the
 * websocket handlers out under the lock, then ends the engine before it lets the handlers go.
 * Routes can be added only between a successful start() and stop().
 */
#include "webserver/WebServer.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "core/Logger.h"
#include "webserver/CertificateFile.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebEngine.h"

namespace {

// 10 * 365 * 24 * 3600 = 315,360,000 seconds. Leap days are not counted, so the certificate ends
// two or three days short of ten calendar years.
constexpr long CERTIFICATE_VALIDITY_SECONDS = 10L * 365 * 24 * 3600;
// The file holds the private key unencrypted, so only its owner may read or write it.
constexpr mode_t CERTIFICATE_FILE_MODE = 0600;

// Deleters for std::unique_ptr, one for each OpenSSL type used here. They let makeSelfSignedPem
// return early at any step without leaking what it has already created.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};

// Key and certificate in PEM, as the server reads them from one file; empty on failure.
std::string makeSelfSignedPem(std::string& error) {
    // Both objects are created before the check, because either allocation can fail and every
    // later call needs both pointers.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Free> certificate(X509_new());
    if (!key || !certificate) {
        error = "cannot create a key";
        return {};
    }
    // A random serial number, so two generated certificates never share one.
    unsigned char serialBytes[16];
    // Any result other than 1 means the bytes are not random, so they must not be used as a serial
    // number.
    if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) {
        error = "no random serial number";
        return {};
    }
    // Clears the top bit: 0xff becomes 0x7f. The number then stays below 2^127, and its DER
    // encoding fits in 16 bytes without the leading zero byte that a set top bit would need to
    // stay positive.
    serialBytes[0] &= 0x7f;
    std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
    // The name belongs to the certificate and must not be freed here. Entries added through this
    // pointer change the certificate's subject directly.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // The chain stops at the first step that fails, so `serial` is tested before it is used.
    // Version 2 is X.509 v3, since the field counts from zero. The issuer is set from the subject
    // once its CN is in, which makes the certificate self-issued. Signing comes last because the
    // signature covers all the fields set before it; X509_sign returns the signature's length, or
    // 0 on failure.
    const bool built =
        serial && X509_set_version(certificate.get(), 2) == 1 &&
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr &&
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), CERTIFICATE_VALIDITY_SECONDS) != nullptr &&
        X509_set_pubkey(certificate.get(), key.get()) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tavelin"), -1,
                                   -1, 0) == 1 &&
        X509_set_issuer_name(certificate.get(), name) == 1 &&
        X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
    if (!built) {
        error = "cannot build the certificate";
        return {};
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the key is written in the clear and can be loaded
    // without a prompt. The key comes first, the certificate after it in the same buffer.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(bio.get(), certificate.get()) != 1) {
        error = "cannot write the certificate";
        return {};
    }
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the text is copied into a string before the BIO
    // is freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Splits a comma-separated list and trims spaces and tabs around each item: "8088, 8443s" gives
// "8088" and "8443s". Blank items are dropped, so "8088,,8443s" gives the same two.
std::vector<std::string> splitPorts(const std::string& ports) {
    std::vector<std::string> list;
    std::istringstream in(ports);
    std::string port;
    while (std::getline(in, port, ',')) {
        const auto begin = port.find_first_not_of(" \t");
        const auto end = port.find_last_not_of(" \t");
        if (begin != std::string::npos) {
            // For " 8443s", begin is 1 and end is 5, so 5 - 1 + 1 = 5 characters are kept.
            list.push_back(port.substr(begin, end - begin + 1));
        }
    }
    return list;
}

// Looks at the last character only; whether the rest is a valid number is decided later, in
// start().
bool isTlsPort(const std::string& port) { return !port.empty() && port.back() == 's'; }

// Names a certificate file that cannot be used, in the log and on standard error, and
// warns about a key that others may read; only the TLS ports depend on it.
bool certificateUsable(const std::string& path, std::string& reason) {
    std::string problem;
    if (!CertificateFile::usable(path, problem)) {
        reason = "certificate file " + path + " " + problem;
        GLOBAL::logShown("WEB: " + reason + "; the TLS ports stay closed", GLOBAL::ERROR);
        std::cerr << "Error: " << reason << "; the TLS ports stay closed" << std::endl;
        return false;
    }
    // A key that others can read is only warned about: the result is still true and the TLS ports
    // open.
    if (CertificateFile::readableByOthers(path)) {
        const std::string warning = "the private key in " + path + " is readable by other users than its owner";
        GLOBAL::logShown("WEB: " + warning, GLOBAL::WARNING);
        std::cerr << "Warning: " << warning << std::endl;
    }
    return true;
}

}  // namespace

std::string WebServerLimits::defaultNotFoundPage() { return GLOBAL::WEB_INDEX_PATH; }

// The local static is built on the first call, and the language makes that safe when several
// threads call at once.
std::shared_ptr<WebServer> WebServer::getInstance() {
    static std::shared_ptr<WebServer> instance = std::make_shared<WebServer>();
    return instance;
}

WebServer::WebServer() = default;

WebServer::~WebServer() { stop(); }

bool WebServer::ensureCertificate(const std::string& path, std::string& error) {
    // An existing file is kept whatever it contains. Whether it can be used is found out
    // afterwards by certificateUsable and loadCertificate.
    if (GLOBAL::fileExists(path)) {
        return true;
    }
    const std::string pem = makeSelfSignedPem(error);
    if (pem.empty()) {
        return false;
    }
    if (!GLOBAL::writeFileAtomically(path, pem, CERTIFICATE_FILE_MODE)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

void WebServer::start(const std::string& ports, const std::string& documentRoot, const std::string& certificate,
                      const WebServerLimits& limits) {
    // Held until start() returns, so a second start() waits and then finds the engine of the
    // first, and no route can be added to a half-started server.
    std::lock_guard<std::mutex> lock(mutex);
    if (engine) {
        return;
    }
    WebEngine::Settings settings;
    settings.documentRoot = documentRoot;
    settings.notFoundPage = limits.notFoundPage;
    settings.handlerThreads = limits.handlerThreads;
    settings.waitingThreads = limits.waitingThreads;
    settings.waitingBound = limits.waitingBound;
    settings.waitingBodyBytes = limits.waitingBodyBytes;
    settings.requestTimeoutMs = limits.requestTimeoutMs;
    settings.requestDeadlineMs = limits.requestDeadlineMs;
    settings.websocketClientsPerRoute = limits.websocketClientsPerRoute;
    settings.websocketPingMs = limits.websocketPingMs;
    auto newEngine = std::make_shared<WebEngine>(settings);
    // A TLS port that cannot be served safely is left out; plain HTTP still starts.
    std::string reason;
    const std::vector<std::string> requested = splitPorts(ports);
    const bool tlsWanted = std::any_of(requested.begin(), requested.end(), isTlsPort);
    // The order matters: the file is created if absent before it is checked. Without a TLS port in
    // the list neither step runs, so a plain HTTP server never creates a certificate. The step
    // that fails leaves its text in `reason`, which is printed below for each TLS port left out.
    bool tlsPossible = tlsWanted && ensureCertificate(certificate, reason) && certificateUsable(certificate, reason);
    if (tlsPossible && !newEngine->loadCertificate(certificate, reason)) {
        GLOBAL::logShown("WEB: " + reason + "; the TLS ports stay closed", GLOBAL::ERROR);
        std::cerr << "Error: " << reason << "; the TLS ports stay closed" << std::endl;
        tlsPossible = false;
    }
    std::vector<WebEngine::Port> listening;
    for (const std::string& port : requested) {
        if (isTlsPort(port) && !tlsPossible) {
            std::cout << "Error: port " << port << " not opened: " << reason << std::endl;
            continue;
        }
        // "8088", "8443s", or with an address before a colon (all addresses are served).
        const std::string number = port.substr(port.rfind(':') == std::string::npos ? 0 : port.rfind(':') + 1);
        char* end = nullptr;
        const long value = std::strtol(number.c_str(), &end, 10);
        if (number.empty() || end == number.c_str() || (*end != '\0' && std::string(end) != "s") || value < 0 ||
            value > 65535) {
            std::cout << "Error: port " << port << " not understood" << std::endl;
            continue;
        }
        listening.push_back({static_cast<int>(value), isTlsPort(port)});
    }
    if (listening.empty()) {
        std::cout << "Error: no port to listen on" << std::endl;
        return;
    }
    std::string error;
    // On failure the new engine is dropped and the member stays null, so start() can be called
    // again.
    if (!newEngine->start(listening, error)) {
        std::cout << "Error: " << error << std::endl;
        return;
    }
    engine = std::move(newEngine);
    started = true;
    std::printf("Server listening on: https://0.0.0.0:%s\nserving file from %s\nusing SSL certificate: %s\n",
                ports.c_str(), documentRoot.c_str(), certificate.c_str());
    std::fflush(stdout);
}

void WebServer::stop() {
    std::shared_ptr<WebEngine> stopping;
    std::map<std::string, std::shared_ptr<Web::WebsocketRoute>> stoppingHandlers;
    std::vector<std::shared_ptr<Web::WebsocketRoute>> stoppingRetired;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Moving leaves `engine` null, so from here isRunning() is false and no route can be
        // added, even while the threads are still ending. A second stop(), such as the
        // destructor's, finds nothing to do.
        stopping = std::move(engine);
        stoppingHandlers.swap(websocketHandlers);
        stoppingRetired.swap(retired);
    }
    // Ends the threads; outside the lock so a handler that asks isRunning returns. Every
    // open websocket connection is closed here and its handler's close callback runs, so
    // the handlers are released only after it.
    if (stopping) {
        stopping->stop();
    }
    stopping.reset();
    stoppingHandlers.clear();
    stoppingRetired.clear();
}

void WebServer::notStartedNotice() const {
    // A server that ran and stopped has no routes left: the components that stop after it
    // remove theirs without a word.
    if (!started) {
        std::cout << "Server not yet initialized" << std::endl;
    }
}

bool WebServer::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex);
    return engine != nullptr;
}

std::vector<int> WebServer::getListeningPorts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return engine ? engine->listeningPorts() : std::vector<int>{};
}

void WebServer::addHandler(const std::string& uri, Web::RouteHandler* handler, const std::string& methods) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!engine) {
        std::cout << "Server not yet initialized" << std::endl;
        return;
    }
    // A null handler is ignored without a message.
    if (handler) {
        engine->addHandler(uri, handler, methods);
    }
}

void WebServer::removeHandler(const std::string& uri) {
    std::shared_ptr<WebEngine> running;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!engine) {
            notStartedNotice();
            return;
        }
        // The copy keeps the engine alive if stop() runs on another thread once the lock is
        // released.
        running = engine;
    }
    // Waits for the handler's requests in progress without holding the lock, so that they
    // may ask the server.
    running->removeHandler(uri);
}

void WebServer::addWebSocketHandler(const std::string& uri, std::shared_ptr<Web::WebsocketRoute> handler) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!engine || !handler) {
        return;
    }
    // A handler that comes back into use leaves the retired list. With A on a route, registering B
    // retires A; registering A again takes it out and retires B.
    retired.erase(std::remove(retired.begin(), retired.end(), handler), retired.end());
    auto& current = websocketHandlers[uri];
    // Registering the same handler again on its route retires nothing; for a new route `current`
    // starts out null.
    if (current && current != handler) {
        retired.push_back(current);
    }
    current = handler;
    engine->addWebsocket(uri, handler);
}

void WebServer::removeWebSocketHandler(const std::string& uri) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!engine) {
        notStartedNotice();
        return;
    }
    engine->removeWebsocket(uri);
    const auto found = websocketHandlers.find(uri);
    if (found != websocketHandlers.end()) {
        // Its open connections still call it until they close.
        if (std::find(retired.begin(), retired.end(), found->second) == retired.end()) {
            retired.push_back(found->second);
        }
        websocketHandlers.erase(found);
    }
}
