/*
 * Keeps the list of a route's clients and sends each record to all of them without waiting for a
 * slow one. writeToAll goes through the list under the mutex, and sendTo sorts a failed send into
 * a client that is gone, which is dropped, or a full queue, which is counted. That count decides
 * whether the next write must start with a notice. closeAll and answerClose share the closeSent
 * flag, so a listed client gets one close frame from this side and no records after it. Log lines
 * are gathered under the lock and written after it.
 */
#include "webserver/WebsocketConnections.h"

#include <algorithm>
#include <utility>

#include "core/Logger.h"
#include "webserver/HttpExchange.h"

WebsocketConnections::WebsocketConnections(std::string route, SkipNotice notice)
    : route(std::move(route)), notice(std::move(notice)) {}

std::string WebsocketConnections::skippedText(std::size_t skipped) {
    return std::to_string(skipped) + " message(s) skipped: this client did not keep up";
}

void WebsocketConnections::add(const std::shared_ptr<Web::WebsocketClient>& client) {
    if (!client) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // A client added twice keeps one entry: the old one goes, and the new one starts at the end
    // with a count of zero.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.client == client; }),
                  entries.end());
    entries.push_back({client, 0, false});
}

void WebsocketConnections::remove(const Web::WebsocketClient* client) {
    // Filled while the entry still exists, but logged after the lock is released: logging may lead
    // back to writeToAll on this route, which would block on the same mutex.
    std::string said;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Entry& entry : entries) {
            // What it skipped and was never told of is still counted.
            if (entry.client.get() == client && entry.skipped > 0) said = skippedLine(entry, entry.skipped);
        }
        entries.erase(
            std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.client.get() == client; }),
            entries.end());
    }
    if (!said.empty()) {
        GLOBAL::log(said, GLOBAL::WARNING);
    }
}

std::string WebsocketConnections::skippedLine(const Entry& entry, std::size_t skipped) const {
    return "WEB: " + std::to_string(skipped) + " message(s) skipped for websocket client " + entry.client->address() +
           (route.empty() ? "" : " on " + route) + ", which did not keep up";
}

bool WebsocketConnections::empty() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.empty();
}

std::size_t WebsocketConnections::size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

// The caller holds the mutex, since the entry's count is changed here.
bool WebsocketConnections::sendTo(Entry& entry, const std::string& text, bool& gone, std::vector<std::string>& said) {
    if (entry.client->send(Web::kOpcodeText, text.data(), text.size()) >= 0) {
        return true;
    }
    // A full queue is the client's own slowness; a gone client's close event is on its way.
    if (!entry.client->isOpen()) {
        // A client that is gone is not counted as having skipped anything; writeToAll removes its
        // entry.
        gone = true;
    } else if (entry.skipped++ == 0) {
        // Only the step from 0 to 1 adds this line. Later failures just raise the count, so a slow
        // client does not fill the log.
        said.push_back("WEB: websocket client " + entry.client->address() + (route.empty() ? "" : " on " + route) +
                       " does not keep up: what does not fit in its queue is skipped");
    }
    return false;
}

int WebsocketConnections::writeToAll(const std::string& text) {
    // What the log says of the clients, once the lock is released.
    std::vector<std::string> said;
    int taken = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool anyGone = false;
        for (Entry& entry : entries) {
            bool gone = false;
            // No text frame may follow a close frame, so this client is passed over and not
            // counted in the result.
            if (entry.closeSent) {
                continue;
            }
            if (entry.skipped > 0) {
                // Told what it missed before the next record, once its queue has room again.
                const std::size_t skipped = entry.skipped;
                // With 3 records skipped, the notice is made for 3. If it fits, the count returns
                // to 0 and the new record follows. If not, sendTo raises the count to 4, the
                // record is not tried, and the next write makes a notice for 4.
                const std::string told = notice ? notice(skipped) : std::string();
                // A notice that does not fit counts as this record skipped, which waits with it.
                if (told.empty() || sendTo(entry, told, gone, said)) {
                    entry.skipped = 0;
                    said.push_back(skippedLine(entry, skipped));
                }
            }
            // The record is sent only when nothing is left to tell, so a client never gets new
            // records ahead of the notice. If the record itself does not fit, counting starts
            // again at 1.
            if (!gone && entry.skipped == 0 && sendTo(entry, text, gone, said)) {
                ++taken;
            }
            if (gone) {
                // Emptied entries are erased after the loop, because erasing inside it would
                // invalidate the iteration. The lock is held throughout, so no other method meets
                // a null client.
                entry.client.reset();
                anyGone = true;
            }
        }
        if (anyGone) {
            entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.client; }),
                          entries.end());
        }
    }
    // Outside the lock: a log record reaches the outputs, this route's own among them.
    for (const std::string& line : said) {
        GLOBAL::log(line, GLOBAL::WARNING);
    }
    return taken;
}

void WebsocketConnections::closeAll(std::uint16_t code) {
    // The status code goes out high byte first: 1001 is 0x03e9, sent as 0x03 and 0xe9.
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    std::vector<std::shared_ptr<Web::WebsocketClient>> closing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Entry& entry : entries) {
            if (!entry.closeSent) {
                // Set under the lock before the frame is sent, so a second closeAll or an
                // answerClose running meanwhile does not send another. The entry stays listed
                // until remove() or a later add() of the same client.
                entry.closeSent = true;
                closing.push_back(entry.client);
            }
        }
    }
    // The copied pointers keep the clients alive even if remove() drops their entries in the
    // meantime.
    for (const auto& client : closing) {
        client->send(Web::kOpcodeClose, payload, sizeof payload);
    }
}

void WebsocketConnections::answerClose(const std::shared_ptr<Web::WebsocketClient>& client, const char* payload,
                                       std::size_t length) {
    char answer[2] = {static_cast<char>(kNormalClosure >> 8), static_cast<char>(kNormalClosure & 0xff)};
    // Only the two bytes of the status code are returned, not the reason text. A body shorter than
    // two bytes holds no code, so the default 1000 (0x03, 0xe8) stays.
    if (payload != nullptr && length >= 2) {
        answer[0] = payload[0];
        answer[1] = payload[1];
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Entry& entry : entries) {
            if (entry.client == client) {
                if (entry.closeSent) {
                    return;  // this was the answer to our own close frame
                }
                entry.closeSent = true;
            }
        }
    }
    // Also reached for a client no longer in the list, for example one dropped by writeToAll.
    client->send(Web::kOpcodeClose, answer, sizeof answer);
}
