#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/epoll.h>
#include <sys/socket.h>

#include "core/Dispatcher.h"
#include "core/ObjectQueue.h"
#include "core/StopBounds.h"
#include "core/TextCommand.h"
#include "core/Thread.h"

namespace INTERFACES {
class IContext;
}

namespace CIM_Subsystem {

// Log the reason of the last failed epoll_create, epoll_wait or read (from errno) at debug
// level, after the prefixes "RAW EPOLL_Create: ", "RAW EPOLL: " and "RAW Read: ".
void logEpollCreateError();
void logEpollWaitError();
void logReadError();

// The text a raw TCP server sends each new client: "<", the reader name, ">" and the
// configured line ending, when the context's data-output settings ask for it; else empty.
std::string tcpWelcomeText(const std::shared_ptr<INTERFACES::IContext>& context);

// How the raw TCP server finds a client that is gone without a word (its power or its cable
// lost: no FIN, no reset) while it holds one of the places: TCP keep-alive probes after
// `idle` of silence, one every `interval`, and the connection ends after `probes` of them
// unanswered; lines it never acknowledges end it within the same bound (TCP_USER_TIMEOUT).
// By default within 50 s. A client that is there but does not read answers the probes and
// is kept however long it pauses: it is never sent more than its window takes (see
// kWindowRecheckFirstMs), so nothing waits unsent for it and the probes go on.
struct DeadClientWatch {
    std::chrono::seconds idle{20};
    std::chrono::seconds interval{5};
    int probes = 6;
    std::chrono::seconds bound() const { return idle + interval * probes; }
};

// A small TCP server: every connected client (at most five) receives the text of each tag
// record, marker line and keep-alive that reaches the output, byte for byte. A client
// beyond the five is told so in one line (kTooManyClientsLine) and closed, and the log says
// so at the default level (errors); a client that is gone without a word is found by TCP
// keep-alive (DeadClientWatch) and gives its place back, while one that only pauses is
// kept and misses the lines beyond its backlog (kClientBacklogLimit). Text commands
// typed by a client ("*d", "<ack>", ...) are posted to the observers as
// GLOBAL::CommandString. The server runs while the system settings enable the raw TCP
// socket, on their port, and follows every new context.
//
// A port that cannot be bound (another program holds it) is said on standard error and in
// the log, and the accept thread tries again with a growing pause until it binds: the
// integrators' clients reach the reader once the port is free, without a new configuration.
// At the end of the output (the program's stop) what the reader reported and was queued is
// handed to the connected clients before they are closed, within kStopDrainLimit; what
// could not be is counted in the log.
//
// The port accepts commands from any client on every interface: that is what integrators
// use it for, and why it should be firewalled on untrusted networks.
//
// Commands are handed on in the order they were typed, and a client never has more than
// kMaxPendingCommands of them waiting to be carried out: at that many its socket is left
// unread until one is done, so TCP holds a client that types faster than commands run
// back, at no cost in memory and without losing a command. A command the hub's line of
// commands cannot take now (it is full) waits here, with those typed after it, and is
// offered again every kHeldCommandRetryMs; it still holds its client's credit, so the
// sockets fill and TCP holds the clients back meanwhile. What waits at the stop is dropped
// and counted in the log.
//
// Threads: update (and so configure, startServer, stopServer) runs on the thread that
// delivers bus messages; "TCPAcceptThread" accepts clients, "TCPReadThread" reads their
// commands and flushes what a client could not take at once, "TCPSendThread" hands queued
// records to every client, several at once when several wait. Client sockets are
// non-blocking: a client that stops reading only fills its own backlog and then misses
// lines; the others are never held up. A command is done when the last holder of its
// message lets it go (the hub's command thread, after carrying it out), on whatever
// thread that is; it then wakes the read thread through an event of its own.
//
// Locks, never nested:
//   clientsMutex guards `clients` (and every use of a client descriptor, so a descriptor
//                is never closed while another thread writes to it);
//   contextMutex guards `context`.
// The flags and the ports are atomics; the descriptors of the epoll instance and the
// wake-up event, and `commandDone`, are written only by startServer and stopServer while
// the three threads are not running (so are the window signal's); the listening socket's
// also by the accept thread, which alone uses it while it runs.
class RawTCPOutput : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    static constexpr unsigned kQueueCapacity = 2500;
    // Tag records are admitted only while fewer wait, so marker lines and keep-alives
    // still pass when tag records are being dropped.
    static constexpr unsigned kTagAdmissionLimit = 2000;
    // A tag record that finds the queue full waits this long, while the server runs, for
    // the send thread to drain it to kTagResumeLevel; only then is it dropped. After a
    // drop nobody waits until the queue is back at that level, so a stalled send thread
    // costs the data thread one wait, not one per record.
    static constexpr unsigned kTagResumeLevel = kTagAdmissionLimit / 4 * 3;
    static constexpr std::chrono::milliseconds kAdmissionPatience{100};
    static constexpr std::size_t kMaxClients = 5;
    // What a client beyond them reads before its connection is closed.
    static constexpr const char* kTooManyClientsLine = "Too many clients: at most 5 at once; connection closed\r\n";
    // A command line longer than this is dropped whole (logged once per client).
    static constexpr std::size_t kMaxCommandLineBytes = GLOBAL::TextCommandLines::kMaxLineBytes;
    // Commands of one client handed on and not yet carried out, at most.
    static constexpr unsigned kMaxPendingCommands = 8;
    // How soon a command the hub's full line of commands did not take is offered again.
    static constexpr int kHeldCommandRetryMs = 20;
    // Bytes a client may leave unread before its further lines are skipped.
    static constexpr std::size_t kClientBacklogLimit = 256 * 1024;
    // A client is sent no more than its receive window takes: what a client that does not
    // read leaves waits here, in its backlog, and not unsent in the kernel, where it would
    // stop keep-alive and let TCP_USER_TIMEOUT end the connection of a client that answers.
    // No event says that a closed window opened, so while a client's lines wait for its
    // window the read thread looks again: kWindowRecheckFirstMs after a window shut or was
    // found opening (a client that reads with a small window), twice as long each time
    // none opened, up to kWindowRecheckMaxMs (a client that pauses).
    static constexpr int kWindowRecheckFirstMs = 2;
    static constexpr int kWindowRecheckMaxMs = 100;
    // Records sent together at most, when several wait.
    static constexpr unsigned kRecordsPerSend = 512;
    // A batch buffer grown beyond this by long records is given back after use.
    static constexpr std::size_t kMaxBatchCapacity = 1024 * 1024;
    // Pending connections the kernel holds for the accept thread.
    static constexpr int kListenBacklog = SOMAXCONN;
    // The first pause before binding a busy port again; each failure doubles it, up to
    // kBindRetryGrowth times the first.
    static constexpr std::chrono::milliseconds kBindRetryFirst{1000};
    static constexpr int kBindRetryGrowth = 8;
    // How long the end of the output waits for clients to take what was reported; the
    // program's whole stop is bounded, and the reader link is closed before.
    static constexpr std::chrono::milliseconds kStopDrainLimit = GLOBAL::STOP_RAW_TCP_DRAIN_BOUND;

    // `listenAddress` is the IPv4 address the server binds; every interface by default.
    // `patience` is how long a tag record waits for room (kAdmissionPatience by default);
    // `bindRetry` the first pause before a busy port is tried again; `deadClients` how a
    // client gone without a word is found.
    explicit RawTCPOutput(std::string listenAddress = "0.0.0.0",
                          std::chrono::milliseconds patience = kAdmissionPatience,
                          std::chrono::milliseconds bindRetry = kBindRetryFirst,
                          DeadClientWatch deadClients = DeadClientWatch());
    ~RawTCPOutput() override;

    // Kind 0: the context becomes current, then configure. Kind 8: queued while fewer than
    // kTagAdmissionLimit wait (after a short wait for room, see there), else dropped
    // with "RAW QUEUE: skipping EPCs"; how many were dropped is logged as a warning when
    // the queue is back at kTagResumeLevel, or at the end of the output. Kinds 13 and
    // 15: queued (the queue drops silently when full). Everything else is ignored.
    // A record admitted while clients are connected, nothing waits in the queue and the
    // send thread is not sending goes to the clients at once, on the calling thread (their
    // sockets never block): at the rates a reader's air interface gives, a line then costs
    // no wake-up of the send thread.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;
    // As update for each item in turn (the same admission, wait and drops), the records
    // admitted together queued under one lock.
    void updateAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) override;

    void configure();
    void reconnect();
    void changePort();
    // Listens on `port` and starts the three threads; records still queued from before are
    // discarded, so new clients never receive lines of an earlier run. When the port
    // cannot be bound, the accept thread keeps trying (see kBindRetryFirst).
    void startServer(int port);
    // Stops the threads and closes every client and the listening socket.
    void stopServer();
    // The end of the output: stops taking clients and commands, hands what is queued to
    // the clients within `limit`, logs what they did not get, then stopServer.
    void drainAndStop(std::chrono::milliseconds limit = kStopDrainLimit);

    bool hasClients() const { return clientsPresent.load(); }
    // True while the port is bound and listening.
    bool isServerRunning() const { return serverRunning.load(); }
    // True from startServer to stopServer, also while the port waits to be bound.
    bool isServerStarted() const { return serverStarted.load(); }
    // The port the server was last started on (0 after a stop).
    int getPort() const { return port.load(); }
    // The port actually listening: differs from getPort when port 0 asked for a free one.
    int getBoundPort() const { return boundPort.load(); }
    std::size_t getClientCount() const;
    unsigned getQueuedCount() const { return queue.size(); }

private:
    // Tells the read thread that a command was carried out; shared with the commands in
    // flight, which may outlive the server run and the client.
    struct DoneSignal;
    // How many commands of one client wait to be carried out.
    struct CommandCredit;
    class ClientCommand;

    struct Client {
        int fd = -1;
        // The client's address, for the log.
        std::string peer;
        // Command line being typed; each client has its own, so clients typing at once
        // never mix.
        GLOBAL::TextCommandLines lines;
        // Bytes read from the socket and not yet looked at, from `unreadOffset` on: what
        // follows a command that had to wait for credit (at most one read).
        std::string unread;
        std::size_t unreadOffset = 0;
        std::shared_ptr<CommandCredit> credit;
        // The socket is left unread while the client's commands wait (see kMaxPendingCommands).
        bool readPaused = false;
        // What the client has not taken yet, from `pendingOffset` on.
        std::string pending;
        std::size_t pendingOffset = 0;
        bool watchingWrites = false;
        // What its window is known to take beyond what was sent (GLOBAL::peerWindowRoom),
        // counted down as lines are sent and asked afresh when it runs short.
        std::size_t windowRoom = 0;
        // `pending` waits for the client's window to open, not for room in the socket.
        bool windowShut = false;
        bool skipping = false;
        // Lines skipped since the client last caught up; logged when it does, or at the end.
        std::uint64_t skippedLines = 0;
        bool broken = false;
    };

    // Binds and listens on the port; false (with the reason in `error`) when it cannot.
    bool bindPort(int newPort, std::string& error);
    // Accept thread: waits `pause` for the stop; false when the thread is to end.
    bool waitForStop(std::chrono::milliseconds pause);
    // Accept thread: binds the port that could not be bound at the start, pausing longer
    // after each failure; false when the thread is to end first.
    bool bindWithBackOff();
    // How long the accept and read threads wait for a client or a command at a time.
    int idleWaitMs() const;
    void acceptLoop();
    void readLoop();
    void sendLoop();
    void wake();

    // Queues a tag record (see kTagAdmissionLimit); runs on the data thread.
    void admitTag(const std::shared_ptr<GLOBAL::Object>& message);
    // Whether a tag record finds room with `waiting` records queued before it, for one
    // record and for a batch alike: a burst first waits once for the send thread (then
    // `waiting` is counted again); a refusal is counted and the first of an episode logged;
    // the first admission at the resume level ends the episode with the count.
    bool admitsTag(unsigned& waiting);
    // Hands `records` (admitted, in order) to the clients or, when that cannot be done at
    // once, to the queue; leaves `records` empty.
    void enqueue(std::vector<std::shared_ptr<GLOBAL::Object>>& records);
    // Sends `records` to the clients now when the turn is free and nothing waits before
    // them; false (and `records` untouched) otherwise.
    bool sendAtOnce(std::vector<std::shared_ptr<GLOBAL::Object>>& records);
    // Appends the text of each record to `text` and sends it to every client; needs the
    // send turn. Empties `records`.
    void sendRecords(std::vector<std::shared_ptr<GLOBAL::Object>>& records, std::string& text);
    std::string welcomeText();
    std::shared_ptr<INTERFACES::IContext> currentContext();
    using Commands = std::vector<std::shared_ptr<GLOBAL::Object>>;
    // Hands `commands` to the hub in the order typed, as far as its line takes them; says
    // in the log when they begin and end to wait (`heldSaid`). Read thread, without the lock.
    void handOn(Commands& commands, bool& heldSaid);
    // These need clientsMutex held.
    // Reads, flushes or drops the client that an event of the read thread's wait is about.
    void serveClient(const epoll_event& event, Commands& commands);
    void readFrom(Client& client, Commands& commands);
    // Takes the commands of the client's unread bytes while it has credit; false when
    // bytes are left for later.
    bool takeCommands(Client& client, Commands& commands);
    void resumeClients(Commands& commands);
    void watch(Client& client);
    void deliver(Client& client, const char* data, std::size_t size, bool mayBeSkipped);
    void flush(Client& client);
    // Of `wanted` bytes, how many the client's window takes now.
    std::size_t windowTakes(Client& client, std::size_t wanted);
    // Sends what its window takes of `size` bytes; the bytes sent, or -1 with errno.
    ssize_t sendWithinWindow(Client& client, const char* data, std::size_t size);
    // Flushes the clients whose lines wait for their window; whether any still waits, and
    // in `opened` whether any window was found open.
    bool recheckWindows(bool& opened);
    // The end of the output: hands what waits for each client to its socket, whatever its
    // window, waiting up to `deadline` for what its socket cannot hold; the records they
    // did not take, and in `clientsShort` how many did not.
    std::size_t handOverBacklogs(std::chrono::steady_clock::time_point deadline, std::size_t& clientsShort);
    // Sends what waits for the client as far as its socket takes it, whatever its window.
    void handOver(Client& client);
    // Log what was skipped, as a warning, and start counting again.
    void logSkippedLines(Client& client);
    void logSkippedTags();
    void dropBrokenClients();
    // The places the clients hold: a client whose connection has ended (it closed or reset)
    // has left and holds none, though the read thread has yet to read what it typed before
    // it went and drop it. So a client that reconnects at once is let in. Needs clientsMutex.
    std::size_t placesTaken() const;
    // A client beyond kMaxClients: told, logged (once a second at most, with those refused
    // since), closed. Accept thread.
    void turnAway(int fd, const std::string& peer);

    const std::string listenAddress;
    const std::chrono::milliseconds bindRetry;
    const DeadClientWatch deadClientWatch;
    // Accept thread only: when a turned-away client was last logged, and how many were
    // turned away since without a line of their own.
    std::chrono::steady_clock::time_point turnedAwayLogged{};
    unsigned turnedAwayUnlogged = 0;

    std::mutex contextMutex;
    std::shared_ptr<INTERFACES::IContext> context;

    mutable std::mutex clientsMutex;
    std::vector<std::unique_ptr<Client>> clients;

    // The send turn: held by whoever hands records to the clients, the send thread from
    // taking records off the queue until they are with the clients, or a delivering thread
    // that finds the queue empty and sends its own records at once. Taken before
    // clientsMutex, never the other way round. Records thus reach the clients in the order
    // they were admitted.
    std::mutex sendTurn;

    // Written by startServer, then by the accept thread while it binds; stopServer reads it
    // after the thread was joined.
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    std::shared_ptr<DoneSignal> commandDone;
    // Raised when a client's window shuts on a thread that sends, so that the read thread,
    // which may be waiting without a bound, starts looking at it.
    std::shared_ptr<DoneSignal> windowSignal;

    std::atomic<int> port{0};
    std::atomic<int> boundPort{0};
    std::atomic<bool> clientsPresent{false};
    std::atomic<bool> serverRunning{false};
    std::atomic<bool> serverStarted{false};
    std::atomic<bool> skippingTags{false};
    // Tag records dropped at the queue since it was last back at kTagResumeLevel; logged
    // then, or at the end of the output.
    std::atomic<std::uint64_t> skippedTags{0};
    const std::chrono::milliseconds admissionPatience;

    GLOBAL::ObjectQueue queue{kQueueCapacity};

    GLOBAL::WorkerThread acceptThread{"TCPAcceptThread"};
    GLOBAL::WorkerThread readThread{"TCPReadThread"};
    GLOBAL::WorkerThread sendThread{"TCPSendThread"};
};

}  // namespace CIM_Subsystem
