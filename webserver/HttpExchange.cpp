/*
 * Carries one HTTP request to a route and collects the answer. RouteHandler::handle picks the
 * handler by method; the handler takes headers, query values and body from the Exchange and adds
 * text and files to `pieces`, in order, without sending anything. frameAnswer then parses the head
 * at the start of the first piece and writes it anew with a length counted from the pieces, so it
 * belongs after the last write. Files stay open descriptors, owned by FilePart, until their last
 * holder lets go.
 */
#include "webserver/HttpExchange.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include <cstring>
#include <ctime>
#include <sstream>

#include "core/Logger.h"
#include "core/TextRules.h"

namespace Web {

namespace {

// How long a browser may keep a file of the web interface before it asks again.
constexpr const char* STATIC_CACHE = "Cache-Control: max-age=3600\r\n";
constexpr const char* SECURITY_HEADERS = "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n";

// A query-string value: "+" is a space, "%xx" a byte.
std::string decodeQueryValue(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape that is cut short or has a wrong digit is no error: its "%" is copied as it
        // stands, so "100%" stays "100%".
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 && hexDigitValue(text[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the byte "/".
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The day and month names from strftime follow the process's locale, and HTTP wants the English
// ones, so this relies on LC_TIME being "C" or an English locale.
std::string httpDate(std::time_t when) {
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// The most an answer's status line and headers may take.
constexpr std::uint32_t kAnswerHeadLimit = 16 * 1024;

// Ignores case and finds `name` anywhere in the block, even inside another header's value.
bool mentions(const std::string& headers, const char* name) {
    return ::strcasestr(headers.c_str(), name) != nullptr;
}

}  // namespace

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, which callers must test
// before calculating with it.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The descriptor belongs to this object, so nobody else may close it; a negative one means there
// is none.
FilePart::~FilePart() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

const char* statusText(int status) {
    switch (status) {
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 301: return "Moved Permanently";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Time-out";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Request Entity Too Large";
        case 414: return "URI Too Long";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Error";
    }
}

// Content-Length counts the added newline: "Not Found" is announced as 10. Without the body the
// length stays the same, as the answer to a HEAD request needs. `extraHeaders` goes in verbatim,
// so each header in it must end with "\r\n".
std::string plainAnswer(int status, const std::string& text, bool withBody, const std::string& extraHeaders,
                        const std::string& version) {
    const std::string body = text + "\n";
    std::string answer = "HTTP/" + version + " " + std::to_string(status) + " " + statusText(status) + "\r\n" + extraHeaders +
                         SECURITY_HEADERS + "Cache-Control: no-store\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (withBody) {
        answer += body;
    }
    return answer;
}

// The first header of that name wins, in any case of letters; null when there is none. The pointer
// leads into `headers` and holds only while that entry is unchanged.
const char* Exchange::header(const std::string& name) const {
    for (const auto& entry : headers) {
        if (::strcasecmp(entry.first.c_str(), name.c_str()) == 0) {
            return entry.second.c_str();
        }
    }
    return nullptr;
}

// Collects the names from every header of this kind, in the order the client sent them. "a, b"
// gives "a" from 0 to the comma at 1, then "b" at 3, with the blank skipped.
std::vector<std::string> Exchange::offeredSubprotocols() const {
    std::vector<std::string> offered;
    for (const auto& entry : headers) {
        if (::strcasecmp(entry.first.c_str(), "Sec-WebSocket-Protocol") != 0) {
            continue;
        }
        const std::string& list = entry.second;
        std::size_t start = 0;
        while (start <= list.size()) {
            const std::size_t end = std::min(list.find(',', start), list.size());
            const std::size_t first = list.find_first_not_of(" \t", start);
            // Guards against empty items: in "a,,b" the search for the second item stops on the
            // comma at 2, which is also its end, so nothing is added.
            if (first != std::string::npos && first < end) {
                const std::size_t last = list.find_last_not_of(" \t", end - 1);
                offered.push_back(list.substr(first, last + 1 - first));
            }
            start = end + 1;
        }
    }
    return offered;
}

// `occurrence` counts from 0 among the pairs of the same name: in "a=1&a=2", occurrence 1 of "a"
// gives "2". A name without "=" is found with an empty value, so only the result tells it from a
// missing one.
bool Exchange::param(const std::string& name, std::string& value, std::size_t occurrence) const {
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        // Split first, decoded after: an escaped "&" or "=" therefore stays part of its name or
        // value. Without a "=", substr takes the whole pair as the name.
        if (decodeQueryValue(pair.substr(0, equals)) == name) {
            if (occurrence == 0) {
                value = equals == std::string::npos ? std::string() : decodeQueryValue(pair.substr(equals + 1));
                return true;
            }
            --occurrence;
        }
        start = end + 1;
    }
    value.clear();
    return false;
}

// Hands out the body in portions, with `readAt` as the position between calls.
int Exchange::read(void* buffer, std::size_t length) {
    const std::size_t left = body.size() - readAt;
    if (left == 0) {
        // An incomplete body shows only here, after the bytes that did arrive were handed out, so
        // a route must read until 0 or -1 before it relies on the body.
        return bodyState == BodyState::Incomplete ? -1 : 0;
    }
    const std::size_t n = std::min(length, left);
    std::memcpy(buffer, body.data() + readAt, n);
    readAt += n;
    return static_cast<int>(n);
}

int Exchange::write(const void* data, std::size_t length) {
    // Text joins the last piece unless that is a file; then a new piece keeps the order of the
    // writes.
    if (pieces.empty() || pieces.back().file) {
        pieces.push_back({});
    }
    pieces.back().text.append(static_cast<const char*>(data), length);
    return static_cast<int>(length);
}

void Exchange::writeFile(std::shared_ptr<FilePart> file) {
    if (file) {
        pieces.push_back({std::string(), std::move(file)});
    }
}

// Answers with the configured page under status 200; the plain 404 text is used only when no page
// is set or it is not a regular file that can be opened.
void Exchange::sendNotFound() {
    const int descriptor = notFoundPage.empty() ? -1 : ::open(notFoundPage.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
        // From here FilePart closes the descriptor, also for HEAD, where it is never added to the
        // pieces.
        auto file = std::make_shared<FilePart>(descriptor, static_cast<long long>(info.st_size));
        write("HTTP/" + httpVersion + " 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/html\r\nContent-Length: " +
              std::to_string(info.st_size) + "\r\n" + SECURITY_HEADERS + "Connection: close\r\n\r\n");
        if (method != "HEAD") {
            writeFile(std::move(file));
        }
        return;
    }
    // Opening a directory for reading succeeds, so a descriptor may be open here that no FilePart
    // has taken over.
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    write(plainAnswer(404, "Error 404: Not Found", method != "HEAD", std::string(), httpVersion));
}

// Opens the file before asking for its size and type, so both belong to the file that is sent even
// if the path is replaced meanwhile. `extraHeaders` needs "\r\n" after each header.
void Exchange::sendFile(const std::string& path, const std::string& mimeType, const std::string& extraHeaders) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        sendNotFound();
        return;
    }
    auto file = std::make_shared<FilePart>(descriptor, static_cast<long long>(info.st_size));
    std::string head = "HTTP/" + httpVersion + " 200 OK\r\n";
    if (!mentions(extraHeaders, "Cache-Control:")) {
        head += STATIC_CACHE;
    }
    // The tag joins modification time and size: 1700000000 and 512 give "1700000000.512".
    head += "Date: " + httpDate(std::time(nullptr)) + "\r\nLast-Modified: " + httpDate(info.st_mtime) +
            "\r\nEtag: \"" + std::to_string(info.st_mtime) + "." + std::to_string(info.st_size) +
            "\"\r\nContent-Type: " + mimeType + "\r\nContent-Length: " + std::to_string(info.st_size) +
            "\r\nConnection: close\r\nAccept-Ranges: none\r\n" + extraHeaders;
    // The two security headers are left out together, so a caller that brings the first must bring
    // X-Frame-Options as well.
    if (!mentions(extraHeaders, "X-Content-Type-Options:")) {
        head += SECURITY_HEADERS;
    }
    head += "\r\n";
    write(head);
    if (method != "HEAD") {
        writeFile(std::move(file));
    }
}

// False means that the route's answer had no valid head and was replaced by a 500.
bool Exchange::frameAnswer(bool headOnly) {
    if (frameHead(headOnly)) return true;
    GLOBAL::log("WEB: a route wrote no HTTP answer head for " + GLOBAL::peerTextForLog(method + " " + uri), GLOBAL::ERROR);
    // Without this, the new answer would be appended to the text that could not be parsed.
    pieces.clear();
    write(plainAnswer(500, "Internal server error", true, std::string(), httpVersion));
    frameHead(headOnly);
    return false;
}

// Returns false with `pieces` untouched when no complete head can be parsed, which lets
// frameAnswer put its own answer there.
bool Exchange::frameHead(bool headOnly) {
    namespace http = boost::beast::http;
    // The head is at the start of the first piece: writes append to one text until a file
    // follows, and a file only ever follows a head.
    http::response_parser<http::empty_body> parser;
    parser.header_limit(kAnswerHeadLimit);
    parser.skip(true);  // only the head is parsed; what follows it is the body as written
    boost::system::error_code error;
    std::size_t headLength = 0;
    if (!pieces.empty() && !pieces.front().file) {
        headLength = parser.put(boost::asio::buffer(pieces.front().text), error);
    }
    if (pieces.empty() || pieces.front().file || error || !parser.is_header_done()) {
        return false;
    }
    http::response_header<> head = parser.get().base();
    // The body is what follows the head in the first piece plus all later pieces: 150 bytes with a
    // head of 120, then a file of 1000, make 30 + 1000 = 1030.
    long long bodyLength = static_cast<long long>(pieces.front().text.size() - headLength);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        bodyLength += pieces[i].file ? pieces[i].file->length : static_cast<long long>(pieces[i].text.size());
    }
    const auto declared = parser.content_length();
    head.version(httpVersion == "1.0" ? 10 : 11);
    head.reason(boost::beast::string_view());  // the status's own reason
    head.erase(http::field::transfer_encoding);
    // The counted length replaces the route's own. Only for a head alone does a declared length
    // stand, since a route that wrote no body would otherwise announce 0.
    head.set(http::field::content_length,
             std::to_string(headOnly && declared ? *declared : static_cast<std::uint64_t>(bodyLength)));
    head.set(http::field::connection, "close");
    std::ostringstream text;
    text << head;
    std::vector<Piece> framed;
    framed.push_back({text.str(), nullptr});
    if (!headOnly) {
        // The old head is cut off here; the bytes behind it follow the new one unchanged.
        framed.front().text.append(pieces.front().text, headLength, std::string::npos);
        for (std::size_t i = 1; i < pieces.size(); ++i) framed.push_back(std::move(pieces[i]));
    }
    pieces = std::move(framed);
    return true;
}

// Reads with pread, which leaves the descriptor's position alone, so the same file can still be
// sent. The text keeps the announced length even if the file has shrunk.
std::string Exchange::answerText() const {
    std::string text;
    for (const Piece& piece : pieces) {
        text += piece.text;
        if (piece.file) {
            std::string content(static_cast<std::size_t>(piece.file->length), '\n');
            const ssize_t got = ::pread(piece.file->descriptor, &content[0], content.size(), 0);
            (void)got;  // what it could not read stays newlines, as the server sends it
            text += content;
        }
    }
    return text;
}

// Methods are compared with case. HEAD has its own handler and does not fall back to GET; an
// unlisted method gives false with nothing written.
bool RouteHandler::handle(Exchange& exchange) {
    const std::string& m = exchange.method;
    if (m == "GET") return handleGet(exchange);
    if (m == "POST") return handlePost(exchange);
    if (m == "PUT") return handlePut(exchange);
    if (m == "DELETE") return handleDelete(exchange);
    if (m == "HEAD") return handleHead(exchange);
    if (m == "OPTIONS") return handleOptions(exchange);
    if (m == "PATCH") return handlePatch(exchange);
    return false;
}

}  // namespace Web
