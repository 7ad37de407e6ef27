#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Web {
class WebsocketClient;
}

// The open clients of one websocket route, in the order they became ready. Every record
// goes to every open client: each client has its own bounded queue (WebsocketClient::send
// never waits), so a client that reads too slowly misses what does not fit in its queue
// and no other client waits for it. The log says so when it begins to miss records (a
// warning); what it missed is counted, and once its queue takes frames again it is told
// first (the route's notice, before the next record) and the log says how many (a
// warning). When a client closes, only that client is dropped.
//
// Threads: the server's handler threads add and remove clients (ready and close events)
// while the route's senders write, possibly from several threads (the status socket's
// pushes). `mutex` guards `entries` and is held across a write to all clients: a send only
// queues, and every client gets the records in one and the same order.
class WebsocketConnections {
public:
    // The text a client is told, in a frame of its own, after `skipped` records did not
    // fit in its queue; empty to tell nothing. Called with the connections' lock held: it
    // must not reach back into them.
    using SkipNotice = std::function<std::string(std::size_t skipped)>;

    // The words of a notice: "<n> message(s) skipped: this client did not keep up".
    static std::string skippedText(std::size_t skipped);

    // `route` names the route in the log; `notice` as above (none: nothing is told).
    explicit WebsocketConnections(std::string route = std::string(), SkipNotice notice = nullptr);

    // The result of a write when no client is open.
    static constexpr int kNotWritten = 0;

    // A client became ready: it is added, with nothing skipped.
    void add(const std::shared_ptr<Web::WebsocketClient>& client);
    // A client closed: it is dropped; the others stay. What it skipped since it was last
    // told is counted in the log all the same.
    void remove(const Web::WebsocketClient* client);
    bool empty() const;
    std::size_t size() const;

    // Writes `text` as one text frame to every open client and returns how many took it
    // (kNotWritten without any). A client found gone (its connection ended before its close
    // event) is dropped; one whose queue is full skips the record (counted, told later).
    int writeToAll(const std::string& text);
    // Sends a close frame with `code` to every open client (the clients answer it and
    // close, and their close events follow). 1000 when an output is switched off, 1001
    // when the program goes away.
    void closeAll(std::uint16_t code = kGoingAway);

    // A client sent a close frame (`payload` its body: status code and reason): it is
    // answered with the same status code (1000 when it gave none), unless a close frame
    // already went to it from this side. The caller then returns false from its data
    // callback, which ends the connection once the answer is sent.
    void answerClose(const std::shared_ptr<Web::WebsocketClient>& client, const char* payload, std::size_t length);

    static constexpr std::uint16_t kNormalClosure = 1000;
    static constexpr std::uint16_t kGoingAway = 1001;

private:
    struct Entry {
        std::shared_ptr<Web::WebsocketClient> client;
        std::size_t skipped;  // records that did not fit since it was last told
        bool closeSent;
    };
    // Sends one text frame to `entry`'s client; false when it did not take it (then `gone`
    // is set, or the entry counts it as skipped and the first skip's log line joins `said`).
    bool sendTo(Entry& entry, const std::string& text, bool& gone, std::vector<std::string>& said);
    // The log line that counts what `entry`'s client skipped.
    std::string skippedLine(const Entry& entry, std::size_t skipped) const;

    const std::string route;
    const SkipNotice notice;
    mutable std::mutex mutex;
    std::vector<Entry> entries;
};
