#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Web {

// How the body of a request arrived before its handler ran.
enum class BodyState {
    Complete,    // all of it (or there was none)
    TooLong,     // more than the route takes: only what the route takes is kept, or nothing
    Incomplete,  // the client stopped sending or the request deadline cut it
};

// An open file whose first `length` bytes go into an answer; a file that shrank in the
// meantime is filled up with newlines, so the announced length stays true.
struct FilePart {
    FilePart(int descriptor, long long length) : descriptor(descriptor), length(length) {}
    ~FilePart();
    FilePart(const FilePart&) = delete;
    FilePart& operator=(const FilePart&) = delete;

    const int descriptor;
    const long long length;
};

// One HTTP request and its answer. The server fills in the request once its head and body
// are in, a route handler reads it and writes the answer, and the server sends that once
// the handler returns; a fuzz target builds one in memory the same way.
//
// Threads: used by one thread at a time (the server hands it from its I/O thread to a
// handler thread and back).
class Exchange {
public:
    // The request.
    std::string method;
    std::string uri;    // decoded and without "." and ".." segments, without the query
    std::string path;   // the target as sent, without the query: nothing decoded or taken out
    std::string query;  // as sent, without the "?"
    std::string httpVersion = "1.1";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string clientAddress;
    int clientPort = 0;
    long long contentLength = -1;  // as declared; -1 without a declared length
    std::string body;
    BodyState bodyState = BodyState::Complete;
    // Sent in place of a file that is not there (status 200, the browser's router expects
    // the start page); empty for a plain 404.
    std::string notFoundPage;

    // The value of header `name` (case ignored), null when it was not sent.
    const char* header(const std::string& name) const;
    // The websocket subprotocols a handshake offers, in order: every item of every
    // Sec-WebSocket-Protocol field (comma-separated, blanks around each trimmed).
    std::vector<std::string> offeredSubprotocols() const;
    // The `occurrence`-th value of `name` in the query string, decoded; false when absent.
    bool param(const std::string& name, std::string& value, std::size_t occurrence = 0) const;

    // Up to `length` bytes of the body not read yet; 0 at its end, -1 once what came of an
    // incomplete body is used up.
    int read(void* buffer, std::size_t length);

    // Appends raw answer bytes (status line, headers, body as the handler writes them).
    int write(const void* data, std::size_t length);
    int write(const std::string& text) { return write(text.data(), text.size()); }
    // Appends `file` after what was written so far.
    void writeFile(std::shared_ptr<FilePart> file);
    // Answers with the file at `path`: status 200, `mimeType`, its length and date, the
    // headers of `extraHeaders` (each ending in CRLF) and the file (not for HEAD); a
    // missing file gets the not-found answer.
    void sendFile(const std::string& path, const std::string& mimeType, const std::string& extraHeaders = "");
    // The answer to a URI nothing serves: the not-found page, or a plain 404.
    void sendNotFound();

    // The answer in order: texts and files.
    struct Piece {
        std::string text;
        std::shared_ptr<FilePart> file;
    };
    const std::vector<Piece>& answer() const { return pieces; }
    bool answered() const { return !pieces.empty(); }
    // Puts the answer into its HTTP/1 form with Beast: the status line and headers the handler
    // wrote are parsed and written again in the request's `httpVersion`, with the status's own
    // reason, the true Content-Length of the body that follows and "Connection: close".
    // `headOnly` (a HEAD request) keeps the head only: its Content-Length is the one the
    // handler declared, else that of the body it wrote. An answer whose head is no HTTP
    // answer becomes a plain 500, and false is returned.
    bool frameAnswer(bool headOnly);
    // The text of the answer, with each file as the bytes it would send (for tests and fuzzing).
    std::string answerText() const;

private:
    bool frameHead(bool headOnly);

    std::size_t readAt = 0;
    std::vector<Piece> pieces;
};

// The status, content type and security headers of an answer the server writes itself
// (refusals, errors), with its body (not for HEAD).
// `version` is the request's ("1.0", "1.1"), as the status line answers in it.
// The value of a hexadecimal digit, or -1: for the "%xx" of a target and of a query.
int hexDigitValue(char c);

std::string plainAnswer(int status, const std::string& text, bool withBody,
                        const std::string& extraHeaders = std::string(), const std::string& version = "1.1");
const char* statusText(int status);

// The HTTP routes. A handler answers its URI alone (a trailing slash aside), for the methods it
// was added with; the server runs it on a handler thread once the whole request is in.
class RouteHandler {
public:
    // What a route reads of a body unless it says otherwise.
    static constexpr std::size_t kDefaultBodyLimit = 64 * 1024;

    virtual ~RouteHandler() = default;
    virtual bool handleGet(Exchange&) { return false; }
    virtual bool handlePost(Exchange&) { return false; }
    virtual bool handlePut(Exchange&) { return false; }
    virtual bool handleDelete(Exchange&) { return false; }
    virtual bool handleHead(Exchange&) { return false; }
    virtual bool handleOptions(Exchange&) { return false; }
    virtual bool handlePatch(Exchange&) { return false; }

    // Whether the route may, for this request, wait long on a peer of its own (the reader
    // manager applying a change, the reader shell): such a request runs on the server's
    // threads for waiting routes, so that its wait never holds the threads the other routes
    // are answered on. Runs on the server's I/O thread, once the request's head is in and
    // before its body is read: the request is admitted to those threads (or refused) there.
    virtual bool waitsOnPeers(const Exchange&) const { return false; }

    // Whether the request's head carries what the route asks of every request (a login)
    // before anything of it is held. One that does not is handed to the route at once,
    // nothing of its body read, on the handler threads, to be refused: it takes no place
    // among the waiting requests (waitsOnPeers) and holds no body bytes. Runs on the
    // server's I/O thread, so it must be quick.
    virtual bool admitsHead(const Exchange&) const { return true; }

    // How many body bytes the server collects for a request with this head (body empty)
    // before the handler runs; a longer body is not read (TooLong). Runs on the server's
    // I/O thread, so it must be quick.
    virtual std::size_t bodyLimit(const Exchange&) const { return kDefaultBodyLimit; }

    // Calls the handler of the exchange's method; false when it does not take it.
    bool handle(Exchange& exchange);
};

// The websocket subprotocol a page offers to show its login in the handshake, where a browser
// can send no header of its own: it offers this name and, beside it, the session token
// (`new WebSocket(url, ["tavelin", token])`). The server answers with this name on every
// route, as a client that offers subprotocols must be answered one of them.
constexpr const char* kLoginSubprotocol = "tavelin";

// The websocket opcodes.
constexpr int kOpcodeContinuation = 0x0;
constexpr int kOpcodeText = 0x1;
constexpr int kOpcodeBinary = 0x2;
constexpr int kOpcodeClose = 0x8;
constexpr int kOpcodePing = 0x9;
constexpr int kOpcodePong = 0xa;

// One open websocket client.
//
// Threads: send from any thread; the server sends on its I/O thread.
class WebsocketClient {
public:
    virtual ~WebsocketClient() = default;
    // Queues one frame and never waits. What it counts in the client's queue (its payload
    // and 16 bytes), or -1 when the client is gone or its queue is full (it reads too
    // slowly).
    virtual int send(int opcode, const char* data, std::size_t length) = 0;
    virtual const std::string& address() const = 0;
    // False once the connection has ended (its close event is then on its way), which tells
    // a failed send to a gone client from one to a client that reads too slowly.
    virtual bool isOpen() { return true; }
};

// A websocket route. handleConnection runs on the server's I/O thread before the handshake
// (false refuses it; it must be quick). The other callbacks of one client run one after the
// other (never two at once) on a handler thread: handleReadyState once it is open, handleData for each message (text, binary) and for the
// client's close frame (false closes the connection once what was queued is sent), and
// handleClose once when the connection ended, also at the server's stop.
class WebsocketRoute {
public:
    virtual ~WebsocketRoute() = default;
    virtual bool handleConnection(const Exchange&) { return true; }
    // The login of the route's own that the handshake carries (a session token), or empty:
    // on a full route such a client takes the place of one without (WebEngine::admitWebsocket).
    // On the server's I/O thread too, after handleConnection.
    virtual std::string loginOf(const Exchange&) { return std::string(); }
    // Whether a login that loginOf gave still holds: once a later login replaced its session,
    // or the session ended, its client counts as one without. On the server's I/O thread, so
    // it must be quick.
    virtual bool loginHolds(const std::string&) { return false; }
    virtual void handleReadyState(const std::shared_ptr<WebsocketClient>&) {}
    virtual bool handleData(const std::shared_ptr<WebsocketClient>&, int, const char*, std::size_t) { return true; }
    virtual void handleClose(const std::shared_ptr<WebsocketClient>&) {}
};

}  // namespace Web
