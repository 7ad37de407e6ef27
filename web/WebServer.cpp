#include "web/WebServer.h"

#include <CivetServer.h>
#include <dlfcn.h>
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
#include "web/CertificateFile.h"
#include "web/RequestGuard.h"

namespace {

constexpr long CERTIFICATE_VALIDITY_SECONDS = 10L * 365 * 24 * 3600;
constexpr mode_t CERTIFICATE_FILE_MODE = 0600;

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

// Key and certificate in PEM, as civetweb reads them from one file; empty on failure.
std::string makeSelfSignedPem(std::string& error) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Free> certificate(X509_new());
    if (!key || !certificate) {
        error = "cannot create a key";
        return {};
    }
    // A random serial number, so two generated certificates never share one.
    unsigned char serialBytes[16];
    if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) {
        error = "no random serial number";
        return {};
    }
    serialBytes[0] &= 0x7f;
    std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
    X509_NAME* name = X509_get_subject_name(certificate.get());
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
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(bio.get(), certificate.get()) != 1) {
        error = "cannot write the certificate";
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::vector<std::string> splitPorts(const std::string& ports) {
    std::vector<std::string> list;
    std::istringstream in(ports);
    std::string port;
    while (std::getline(in, port, ',')) {
        const auto begin = port.find_first_not_of(" \t");
        const auto end = port.find_last_not_of(" \t");
        if (begin != std::string::npos) {
            list.push_back(port.substr(begin, end - begin + 1));
        }
    }
    return list;
}

bool isTlsPort(const std::string& port) { return !port.empty() && port.back() == 's'; }

// civetweb loads OpenSSL at run time by the names of the 1.1 interface. With OpenSSL 3
// one of them (SSL_get_peer_certificate) no longer exists, and civetweb would call the
// missing function on the first TLS connection and bring the whole process down. So the
// TLS ports are opened only when every function it looks up is there.
bool tlsUsable(std::string& reason) {
#ifdef TAVELIN_TLS_COMPAT_PATH
    // Loaded once and kept: its soname is "libssl.so", so the web server's own lookup of
    // that name finds it and gets the missing function from it, everything else from the
    // real library behind it.
    static void* const compat = ::dlopen(TAVELIN_TLS_COMPAT_PATH, RTLD_NOW | RTLD_GLOBAL);
    (void)compat;
#endif
    void* library = ::dlopen("libssl.so", RTLD_LAZY);
    if (library == nullptr) {
        reason = "libssl.so cannot be loaded";
        return false;
    }
    const bool complete = ::dlsym(library, "SSL_get_peer_certificate") != nullptr;
    ::dlclose(library);
    if (!complete) {
        reason = "the TLS library lacks SSL_get_peer_certificate";
    }
    return complete;
}

// Names a certificate file that cannot be used, in the log and on standard error, and
// warns about a key that others may read; only the TLS ports depend on it.
bool certificateUsable(const std::string& path, std::string& reason) {
    std::string problem;
    if (!CertificateFile::usable(path, problem)) {
        reason = "certificate file " + path + " " + problem;
        GLOBAL::log("WEB: " + reason + "; the TLS ports stay closed", GLOBAL::ERROR);
        std::cerr << "Error: " << reason << "; the TLS ports stay closed" << std::endl;
        return false;
    }
    if (CertificateFile::readableByOthers(path)) {
        const std::string warning = "the private key in " + path + " is readable by other users than its owner";
        GLOBAL::log("WEB: " + warning, GLOBAL::WARNING);
        std::cerr << "Warning: " << warning << std::endl;
    }
    return true;
}

}  // namespace

// TLS 1.2 or newer with forward-secret AEAD suites only (TLS 1.3 suites are all of that
// kind). The ECDSA suites serve the generated EC certificate, the RSA ones an installed one.
constexpr const char* TLS_MIN_VERSION_TLS12 = "4";
constexpr const char* TLS_CIPHERS =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

std::string WebServerLimits::defaultNotFoundPage() { return GLOBAL::WEB_INDEX_PATH; }

std::shared_ptr<WebServer> WebServer::getInstance() {
    static std::shared_ptr<WebServer> instance = std::make_shared<WebServer>();
    return instance;
}

WebServer::WebServer() = default;

WebServer::~WebServer() { stop(); }

bool WebServer::ensureCertificate(const std::string& path, std::string& error) {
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
    std::lock_guard<std::mutex> lock(mutex);
    if (server) {
        return;
    }
    // A TLS port that cannot be served safely is left out; plain HTTP still starts.
    std::string listening;
    bool withTls = false;
    std::string reason;
    const std::vector<std::string> requested = splitPorts(ports);
    const bool tlsWanted = std::any_of(requested.begin(), requested.end(), isTlsPort);
    const bool tlsPossible = tlsWanted && tlsUsable(reason) && ensureCertificate(certificate, reason) &&
                             certificateUsable(certificate, reason);
    for (const std::string& port : requested) {
        if (isTlsPort(port) && !tlsPossible) {
            std::cout << "Error: port " << port << " not opened: " << reason << std::endl;
            continue;
        }
        withTls = withTls || isTlsPort(port);
        listening += (listening.empty() ? "" : ",") + port;
    }
    if (listening.empty()) {
        std::cout << "Error: no port to listen on" << std::endl;
        return;
    }
    std::string indexFiles;
    for (const std::string& name : RequestGuard::indexFiles()) {
        indexFiles += (indexFiles.empty() ? "" : ",") + name;
    }
    // civetweb's defaults suit a general web server; this one serves the program's own
    // pages and must run nothing and reveal nothing else. The request guard refuses what
    // no option covers: other methods than GET and HEAD (WebDAV answers PROPFIND by
    // default), dot files and symbolic links out of the root. Dot files are not hidden
    // by civetweb's pattern, which matches the whole file-system path and would hide the
    // entire root wherever it lies below a dot folder.
    std::vector<std::string> options{
        "listening_ports", listening,
        "document_root", documentRoot,
        "cgi_pattern", "",
        "ssi_pattern", "",
        "enable_directory_listing", "no",
        "index_files", indexFiles,
        "num_threads", std::to_string(limits.workerThreads),
        "request_timeout_ms", std::to_string(limits.requestTimeoutMs),
        // A kept-alive connection would hold its worker while idle.
        "enable_keep_alive", "no",
        "enable_websocket_ping_pong", "yes",
        "websocket_timeout_ms", "60000",
        // No cross-origin access unless asked for (civetweb allows any origin by default),
        // and no page of the reader may be sniffed into another type or framed.
        "access_control_allow_origin", "",
        "access_control_allow_methods", "",
        "access_control_allow_headers", "",
        "additional_header", "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY",
    };
    if (withTls) {
        options.insert(options.end(), {"ssl_protocol_version", TLS_MIN_VERSION_TLS12, "ssl_cipher_list", TLS_CIPHERS,
                                       "ssl_certificate", certificate});
    }
    CivetCallbacks callbacks;
    callbacks.begin_request = &RequestGuard::beginRequest;
    callbacks.http_error = &WebServer::handleHttpError;
    callbacks.end_request = &RequestGuard::endRequest;
    callbacks.connection_close = &RequestGuard::closeConnection;
    auto newGuard = std::make_unique<RequestGuard>(
        documentRoot, limits.notFoundPage,
        ConnectionLimits::Settings{limits.requestDeadlineMs, limits.websocketClientsPerRoute});
    try {
        server = std::make_unique<CivetServer>(options, &callbacks, newGuard.get());
    } catch (const std::exception& e) {
        std::cout << "Error: " << e.what() << std::flush;
        server.reset();
        return;
    }
    guard = std::move(newGuard);
    started = true;
    guard->connectionLimits().start(server->getListeningPorts());
    std::printf("Server listening on: https://0.0.0.0:%s\nserving file from %s\nusing SSL certificate: %s\n",
                ports.c_str(), documentRoot.c_str(), certificate.c_str());
    std::fflush(stdout);
}

int WebServer::handleHttpError(mg_connection* connection, int status, const char*) {
    const RequestGuard* requestGuard = RequestGuard::of(connection);
    if (status != 404 || requestGuard == nullptr || !GLOBAL::fileExists(requestGuard->notFoundPage())) {
        return 1;
    }
    mg_send_mime_file(connection, requestGuard->notFoundPage().c_str(), "text/html");
    return 0;
}

void WebServer::stop() {
    std::unique_ptr<CivetServer> stopping;
    std::unique_ptr<RequestGuard> stoppingGuard;
    std::map<std::string, std::shared_ptr<CivetWebSocketHandler>> stoppingHandlers;
    std::vector<std::shared_ptr<CivetWebSocketHandler>> stoppingRetired;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = std::move(server);
        stoppingGuard = std::move(guard);
        stoppingHandlers.swap(websocketHandlers);
        stoppingRetired.swap(retired);
    }
    // Joins civetweb's threads; outside the lock so a handler that asks isRunning returns.
    // civetweb closes every open websocket connection here and calls its handler's close
    // callback, so the handlers are released only after it. The guard goes after them
    // too, as the workers consult it to the last request.
    stopping.reset();
    stoppingHandlers.clear();
    stoppingRetired.clear();
    stoppingGuard.reset();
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
    return server != nullptr;
}

std::vector<int> WebServer::getListeningPorts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return server ? server->getListeningPorts() : std::vector<int>{};
}

void WebServer::addHandler(const std::string& uri, CivetHandler* handler, const std::string& methods) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!server) {
        std::cout << "Server not yet initialized" << std::endl;
        return;
    }
    if (handler) {
        guard->addHandlerUri(uri, methods);
        server->addHandler(uri, handler);
    }
}

void WebServer::removeHandler(const std::string& uri) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!server) {
        notStartedNotice();
        return;
    }
    server->removeHandler(uri);
    guard->removeHandlerUri(uri);
}

void WebServer::addWebSocketHandler(const std::string& uri, std::shared_ptr<CivetWebSocketHandler> handler) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!server || !handler) {
        return;
    }
    retired.erase(std::remove(retired.begin(), retired.end(), handler), retired.end());
    auto& current = websocketHandlers[uri];
    if (current && current != handler) {
        retired.push_back(current);
    }
    current = handler;
    guard->addHandlerUri(uri, "GET");
    server->addWebSocketHandler(uri, handler.get());
}

void WebServer::removeWebSocketHandler(const std::string& uri) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!server) {
        notStartedNotice();
        return;
    }
    server->removeWebSocketHandler(uri);
    guard->removeHandlerUri(uri);
    const auto found = websocketHandlers.find(uri);
    if (found != websocketHandlers.end()) {
        // Its open connections still call it until they close.
        if (std::find(retired.begin(), retired.end(), found->second) == retired.end()) {
            retired.push_back(found->second);
        }
        websocketHandlers.erase(found);
    }
}
