/*
 * Tracks the connections of one websocket route in a vector whose last element is the newest, and
 * sends text and close frames to them. Each entry carries its last write result and a flag that is
 * set once a close frame is due, after which it gets no more text and no second close frame. The
 * list and the writes share one mutex.
 */
#include "web/WebsocketConnections.h"

#include <civetweb.h>

#include <algorithm>

void WebsocketConnections::add(mg_connection* connection) {
    if (connection == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // A connection added again moves to the end with a fresh record instead of being listed twice.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.connection == connection; }),
                  entries.end());
    entries.push_back({connection, 0, false});
}

void WebsocketConnections::remove(const mg_connection* connection) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.connection == connection; }),
                  entries.end());
}

bool WebsocketConnections::empty() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.empty();
}

std::size_t WebsocketConnections::size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

int WebsocketConnections::writeToNewest(const std::string& text, bool skipFailed) {
    std::lock_guard<std::mutex> lock(mutex);
    if (entries.empty()) {
        return kNotWritten;
    }
    Entry& newest = entries.back();
    // A muted newest client is not bypassed: the text goes to nobody, even if older clients are
    // open.
    if (newest.closeSent || (skipFailed && newest.lastWriteResult == -1)) {
        return kNotWritten;
    }
    newest.lastWriteResult =
        mg_websocket_write(newest.connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
    return newest.lastWriteResult;
}

int WebsocketConnections::lastWriteResult() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.empty() ? 0 : entries.back().lastWriteResult;
}

void WebsocketConnections::closeAll(std::uint16_t code) {
    // The status code is sent high byte first: 1000 is 0x03E8 and becomes 0x03, 0xE8.
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    std::lock_guard<std::mutex> lock(mutex);
    for (Entry& entry : entries) {
        if (!entry.closeSent) {
            // Closed entries stay listed until remove() is called for them.
            entry.closeSent = true;
            mg_websocket_write(entry.connection, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, payload, sizeof payload);
        }
    }
}

void WebsocketConnections::answerClose(mg_connection* connection, const char* payload, std::size_t length) {
    char answer[2] = {static_cast<char>(kNormalClosure >> 8), static_cast<char>(kNormalClosure & 0xff)};
    // A payload under two bytes holds no status code, so the normal one stands; otherwise only the
    // code is echoed, without any reason text.
    if (payload != nullptr && length >= 2) {
        answer[0] = payload[0];
        answer[1] = payload[1];
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (Entry& entry : entries) {
        if (entry.connection == connection) {
            if (entry.closeSent) {
                return;  // this was the answer to our own close frame
            }
            entry.closeSent = true;
        }
    }
    mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, answer, sizeof answer);
}
