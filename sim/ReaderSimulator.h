#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/Thread.h"
#include "llrp/LLRPFrameSocket.h"
#include "llrp/LLRPMessage.h"
#include "sim/ReaderProfile.h"
#include "sim/TagReportFrames.h"

namespace SIM {

// "<epc hex> [antenna=N] [rssi=N] [phase=N] [power=N] [rate=N]"
bool parseTag(const std::string& text, SimTag& tag, std::string& error);

struct TagSchedule;

// How the next client is greeted.
enum class Greeting { Success, Silent, KeepaliveFirst, FailStatus };

struct SimulatorOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 5084;  // 0 picks a free port (see getPort)
    ReaderProfile profile;
    // Whether the RO_ACCESS_REPORTs sent go into the conversation record. A benchmark that
    // reports hundreds of thousands of reads a second switches it off, or the record alone
    // would fill the memory; every other frame is recorded either way.
    bool recordReports = true;
};

// How steadily the simulator kept up with the tag rates it was asked for. A tick that comes
// late still reports what a reader would have read meanwhile (so a run's count does not
// depend on the scheduler), but those reads leave in one burst instead of spread over the
// time: they are counted here, so a benchmark can tell that the simulator, not the program,
// fell short of the rate. A tick makes up at most MAX_CATCH_UP_S of reading: a client that
// does not take its reports for longer (TCP pushed back) would otherwise get a burst of
// many seconds' reads at once, fall further behind on it, and so on. The ROSpecs running
// meanwhile pause for the time not made up, so that a run still reads for its duration.
struct EngineLag {
    std::uint64_t lateTicks = 0;      // ticks that came more than LATE_TICK_MS after the one before
    std::uint64_t readsMadeUp = 0;    // reads those late ticks owed
    double secondsNotRead = 0;        // time beyond MAX_CATCH_UP_S that late ticks did not make up
    double longestGapMs = 0;          // the longest time between two ticks while reading
};

// One run of a ROSpec, on the reader's own clock: when it began and when it ended (`ended`
// false while it runs, and for a run the reader forgot in a restart).
struct RospecRun {
    std::uint32_t rospecId = 0;
    std::chrono::steady_clock::time_point startedAt;
    std::chrono::steady_clock::time_point endedAt;
    bool ended = false;
};

// One frame of the conversation, for captures and byte-exact checks.
struct SimFrame {
    bool fromClient = false;
    std::vector<std::uint8_t> bytes;
};

// A reader's LLRP server on a TCP port: greets a client, answers capability and
// configuration requests from its profile, runs ROSpecs with their start and stop
// triggers over a configurable tag population, sends reports and events, and lets the
// caller inject GPI edges and faults. One client at a time; a second one is refused with
// a failed ConnectionAttemptEvent as a reader does. Like a reader, it keeps its ROSpecs
// and configuration when a client goes and another comes, and forgets them when it
// restarts.
//
// Threads: "SimAccept" accepts clients, "SimSession" answers the client's requests,
// "SimEngine" runs ROSpecs and keep-alives. Control calls come from any thread.
// `mutex` guards all reader state (ROSpecs, GPIs, configuration, tags, faults, the
// conversation record). `sendMutex` is held by every thread that writes to `sessionSocket`
// or shuts it down from outside (the engine, control calls), and by SimAccept while it puts
// in or closes a session's descriptor; SimSession starts after the descriptor is in and is
// joined before it is closed. SimAccept puts a descriptor in under both locks (`sendMutex`
// first), so a session begins either before a restart forgets, and the restart ends its
// link, or after the restart has ended the link.
class ReaderSimulator {
public:
    explicit ReaderSimulator(SimulatorOptions options = {});
    ReaderSimulator(const ReaderSimulator&) = delete;
    ReaderSimulator& operator=(const ReaderSimulator&) = delete;
    ~ReaderSimulator();

    bool start(std::string& error);
    void stop();
    std::uint16_t getPort() const { return boundPort; }

    // --- control ---
    void setTags(std::vector<SimTag> tags);
    // The tags in the field from now on, as when tags leave and others come while a ROSpec
    // runs: unlike setTags, the reads already made of tags that leave are kept and go out as
    // the ROSpec's report trigger says, as a reader reports what it read of a tag gone since.
    void changeField(std::vector<SimTag> tags);
    void addTag(const SimTag& tag);
    void setGpi(std::uint16_t port, bool high);
    // Plays a scripted field from now on (sim/TagSchedule.h), in place of any schedule
    // playing; reads not yet reported are dropped, as when the tags change.
    // A GPI port beyond the profile's refuses the schedule (false, `error` says why) and the
    // one playing goes on.
    bool setSchedule(const TagSchedule& schedule, std::string& error);
    void clearSchedule();
    // Whether a schedule still has steps to play.
    bool schedulePlaying() const;
    void setGreeting(Greeting greeting, std::uint16_t failStatus = 2);
    // Answers requests of `requestType` with this LLRPStatus code (0 restores success).
    void setResponseStatus(std::uint16_t requestType, std::uint16_t statusCode);
    // Answers only the next `times` requests of `requestType` with this LLRPStatus code, as
    // a reader that is briefly not ready; the requests change nothing. Then as before.
    void refuseNext(std::uint16_t requestType, std::uint16_t statusCode, unsigned times = 1);
    // Answers the next `times` requests of `requestType` with an ERROR_MESSAGE (unsupported
    // message) under the request's MessageID instead of their own answer, as a reader that
    // cannot take them at all; the requests change nothing. Then as before.
    void answerNextWithError(std::uint16_t requestType, unsigned times = 1);
    void setResponseDelay(int milliseconds);
    // A reader busy with something else between two requests: the next request of
    // `requestType` is taken (it is in the conversation, and a response delay passes first)
    // but carried out, and the requests after it read, only once releaseRequest() is called.
    // Meanwhile the reader reads tags and its inputs' edges happen, so a test can put an edge
    // exactly between two steps of a configuration. A restart ends the hold.
    void holdNextRequest(std::uint16_t requestType);
    // Waits until a request is held; false when none was within the time.
    bool waitForHeldRequest(int timeoutMs) const;
    void releaseRequest();
    // A reader that cannot say its inputs' levels: GET_READER_CONFIG gives each GPI's State
    // as Unknown (2), as the LLRP standard lets a reader do (false: their levels, as before).
    void setGpiStatesUnknown(bool unknown);
    // Ends the client's TCP link at once, without a close event.
    void dropConnection();
    // The reader restarts: every ROSpec and all configuration (events, report spec,
    // keep-alives, GPI and GPO set-up) go back to the factory state, the client's link ends,
    // and only then does the reader take a client again; one that comes meanwhile is turned
    // away (ConnectionAttemptEvent status 3). The client's requests not yet answered when it
    // began go unanswered. The tag field, the injected faults and the GPI input levels
    // (what is wired to the inputs) stay.
    void restart();
    // Called on the thread that calls restart(), with no lock held, once the reader has
    // forgotten its state and before it ends the link: where a client may come back while
    // the restart is still under way. Empty: nothing is called.
    void setDuringRestart(std::function<void()> call);
    // A hung reader: while stalled it reads no request, answers nothing, sends nothing
    // (no reports, events, keep-alives, greetings) and reads no tags, but keeps its links
    // open. What was held back goes out once it runs again.
    void setStalled(bool stalled);
    // A link that carries less than the reader sends: while held, the reader goes on
    // reading tags and taking and answering requests, but nothing it sends leaves; released,
    // all of it goes, in order. A CLOSE_CONNECTION taken while held ends the link only
    // after the release, once its answer and everything before it went out.
    void holdLink(bool held);
    // Holds the engine's thread, as a loaded machine may: no tick while held (no reads, no
    // keep-alives), though requests are still answered. Released, its next tick owes the
    // time since the last one, as a late tick does (see EngineLag).
    void holdEngine(bool held);
    // Called on the engine's thread between the slices a late tick plays, with no lock held:
    // where a request or a GPI edge may come in while the tick still plays time owed from
    // before it. Empty: nothing is called.
    void setBetweenSlices(std::function<void()> call);
    bool sendKeepalive();
    // One line of the control language (see docs/simulator.md); the reply text.
    std::string executeCommand(const std::string& line);

    // --- observation ---
    bool isClientConnected() const;
    std::vector<std::vector<std::uint8_t>> receivedFrames() const;
    // Waits until at least `count` frames came from clients.
    bool waitForFrames(std::size_t count, int timeoutMs) const;
    // Waits until the simulator sent a frame of this message type (counting from `after`).
    bool waitForSent(std::uint16_t type, int timeoutMs, std::size_t after = 0) const;
    std::vector<SimFrame> conversation() const;
    void clearConversation();
    // ROSpec id -> state (0 Disabled, 1 Inactive, 2 Active).
    std::map<std::uint32_t, int> rospecStates() const;
    bool gpiLevel(std::uint16_t port) const;
    // Tag reads sent to clients in RO_ACCESS_REPORTs since the simulator started, so an
    // end-to-end check can tell whether every read arrived. A read counts once its report
    // was written to the client's socket, not when it was made: reads still waiting in the
    // simulator were not offered to anybody.
    std::uint64_t readsReported() const;
    // Tag reads made for the client so far, written or still waiting to be written.
    std::uint64_t readsMade() const;
    // Reads made of the tag with this EPC since the tags were last set (setTags, changeField,
    // addTag), reported or still held by the ROSpec's report trigger; 0 for a tag not in the
    // field. Reads a schedule plays are not counted.
    std::uint64_t readsMadeOf(const std::vector<std::uint8_t>& epc) const;
    // Tag reads in reports not yet written: queued, held back, or being written now. Reads
    // of a session that ended unwritten are dropped, not waiting.
    std::uint64_t readsWaiting() const;
    EngineLag engineLag() const;
    // Called with every frame written to the client and the moment its writing began, on
    // the writing thread, so a benchmark can time what the program does with it. Set it
    // before the client connects; it must be quick, as it delays the frames behind.
    using FrameWritten = std::function<void(const std::vector<std::uint8_t>& frame,
                                            std::chrono::steady_clock::time_point writing)>;
    void setFrameWrittenObserver(FrameWritten observer);
    // KEEPALIVEs sent, and KEEPALIVE_ACKs that came back with the MessageID of one of them.
    std::uint64_t keepalivesSent() const;
    std::uint64_t keepaliveAcks() const;
    // ROSpec runs begun since the simulator started (by START_ROSPEC or a start trigger).
    std::uint64_t rospecStarts() const;
    // START_ROSPECs that found their ROSpec running already (they change nothing).
    std::uint64_t startsOfRunningRospecs() const;
    // Those runs in the order they began, so a check can measure a window by the reader's
    // own times rather than by when the client heard of them.
    std::vector<RospecRun> rospecRuns() const;
    // ADD_ROSPECs and SET_READER_CONFIGs refused because they name an antenna, a table
    // index or an RF mode the profile lacks, or an AISpec without antennas or inventory
    // (sim/RequestChecks.h); each is also logged with the reason.
    std::uint64_t refusedCount() const;
    const ReaderProfile& profile() const { return options.profile; }

private:
    using Read = TagRead;
    struct SpecState {
        LLRP::CROSpec spec;
        int state = 0;
        // run time
        std::chrono::steady_clock::time_point startedAt;
        std::chrono::steady_clock::time_point aiStartedAt;
        std::chrono::steady_clock::time_point nextPeriodicStart;
        bool periodicArmed = false;
        std::size_t aiIndex = 0;
        std::uint32_t loopsDone = 0;
        std::set<std::vector<std::uint8_t>> seen;
        std::chrono::steady_clock::time_point lastNewTag;
        std::vector<double> dueReads;  // per tag, fractional reads owed
        std::vector<Read> pending;
    };

    void acceptLoop();
    void sessionLoop();
    void engineLoop(std::chrono::steady_clock::time_point since);
    // false, with nothing taken, while the reader restarts: the caller turns the client away.
    bool beginSession(int fd);
    void endSession();

    // Request handling; each returns the answer (or null) and may queue more frames.
    std::unique_ptr<LLRP::CMessage> handle(const LLRP::CMessage& request);
    std::unique_ptr<LLRP::CMessage> capabilitiesResponse() const;
    std::unique_ptr<LLRP::CMessage> configResponse(const LLRP::CGET_READER_CONFIG& request) const;
    std::uint16_t applyConfig(const LLRP::CSET_READER_CONFIG& request);
    void resetToFactoryDefault();
    std::uint16_t statusFor(std::uint16_t requestType, std::uint16_t natural) const;
    void logRefusal(const LLRP::CMessage& request, const LLRP::CLLRPStatus& status);

    // Under `mutex`.
    void startSpec(SpecState& s, std::chrono::steady_clock::time_point now);
    void endSpec(SpecState& s, bool disable);
    void endAISpec(SpecState& s, std::chrono::steady_clock::time_point now);
    // Plays the field up to `now`, `dt` seconds after the last step; `starts`: ROSpecs
    // waiting for an immediate or periodic start may start.
    void advance(std::chrono::steady_clock::time_point now, double dt, bool starts);
    void tickSpec(SpecState& s, std::chrono::steady_clock::time_point now, double dtSeconds);
    // The running ROSpecs' clocks stop for the time from `previous` to `from`, which a late
    // tick does not make up (under `mutex`).
    void pauseRuns(std::chrono::steady_clock::time_point previous, std::chrono::steady_clock::time_point from);
    // Reports the first `count` pending reads (all of them when `count` is larger), at
    // most `maxPerReport` (0: all) in a report; the reads after them stay pending.
    void flushReads(SpecState& s, std::size_t maxPerReport, std::size_t count = SIZE_MAX);
    // Reports the pending reads in whole reports of N when the report trigger counts
    // reads; the rest stay pending.
    void flushWholeReports(SpecState& s);
    // `atMicros` 0: the event happens now.
    void onGpiEdge(std::uint16_t port, bool high, std::uint64_t atMicros = 0);
    void queueEvent(LLRP::CReaderEventNotificationData data, bool enabled, std::uint64_t atMicros = 0);
    void playSchedule(std::chrono::steady_clock::time_point now);
    void readScheduled(const SimTag& tag, std::uint16_t antenna, std::uint64_t atMicros,
                       std::chrono::steady_clock::time_point now);
    // The transmit power (dBm x 100) at which `ai` reads on `antenna`.
    std::uint16_t aiSpecPower(const LLRP::CAISpec& ai, std::uint16_t antenna) const;
    void queueKeepalive();
    void acknowledged(std::uint32_t keepaliveMessageId);
    // `reads`: the tag reads the message carries, counted once it is written.
    void queue(const LLRP::CMessage& message, std::uint32_t reads = 0);
    // Counts the frame appended to the outbox (or the deferred frames) from `start` on.
    void queued(std::size_t start, std::uint32_t reads);
    void flushOutbox();
    bool eventEnabled(std::uint16_t eventType) const;
    // Whether a ROSpec holds reads not yet reported (under `mutex`).
    bool pendingReads() const;
    static std::uint64_t nowMicros();

    SimulatorOptions options;
    std::uint16_t boundPort = 0;
    int listenFd = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<SimTag> tags;
    // Tag lists changeField replaced, kept while reads made of them may still wait (the
    // reads point into them); let go when no read waits.
    std::list<std::vector<SimTag>> leftField;
    // Reads made of each of `tags`, by index.
    std::vector<std::uint64_t> tagReadCounts;
    std::unique_ptr<TagSchedule> schedule;  // playing while set
    std::chrono::steady_clock::time_point scheduleStart;
    std::uint64_t scheduleStartMicros = 0;
    std::uint64_t scheduleCycle = 0;
    std::size_t scheduleNextRead = 0;
    std::size_t scheduleNextGpi = 0;
    std::map<std::uint32_t, SpecState> specs;
    std::vector<bool> gpiLevels;
    std::vector<bool> gpiEnabled;
    std::vector<std::uint32_t> gpiDebounce;
    std::vector<bool> gpoLevels;
    std::vector<std::uint16_t> gpoModes;
    std::map<std::uint16_t, bool> eventStates;
    LLRP::CROReportSpec defaultReportSpec;
    std::uint32_t keepalivePeriodMs = 0;
    std::chrono::steady_clock::time_point nextKeepalive;
    Greeting greeting = Greeting::Success;
    std::uint16_t greetingFailStatus = 2;
    std::map<std::uint16_t, std::uint16_t> forcedStatus;
    // Request type -> (status, answers left), for refuseNext.
    std::map<std::uint16_t, std::pair<std::uint16_t, unsigned>> refusals;
    // Request type -> answers left, for answerNextWithError.
    std::map<std::uint16_t, unsigned> errorAnswers;
    int responseDelayMs = 0;
    // holdNextRequest: the type to hold (-1: none), and whether a request is held now.
    int requestTypeToHold = -1;
    bool requestHeld = false;
    bool gpiStatesUnknown = false;
    std::uint32_t nextMessageId = 1;
    // Written under `mutex`, read without it, so an observer is not held up by a long tick.
    std::atomic<std::uint64_t> madeReads{0};
    EngineLag lag;
    std::set<std::uint32_t> keepalivesAwaitingAck;
    std::uint64_t sentKeepalives = 0;
    std::uint64_t ackedKeepalives = 0;
    std::uint64_t startedRospecs = 0;
    std::uint64_t startsWhileRunning = 0;
    std::vector<RospecRun> runs;
    std::uint64_t refusedRequests = 0;
    bool stalled = false;
    bool engineHeld = false;
    bool linkHeld = false;
    std::function<void()> betweenSlices;  // guarded by mutex; called without it
    std::function<void()> duringRestart;  // guarded by mutex; called without it
    // Restarts between forgetting and ending the link; no session begins while one is.
    unsigned restartsUnderWay = 0;
    // Counts restarts; a session belongs to the reader's life it began in.
    std::uint64_t generation = 0;
    std::uint64_t sessionGeneration = 0;
    bool sessionActive = false;
    std::vector<SimFrame> frames;
    // Frames on their way out, packed one after another as they will be written, and the
    // tag reads each carries. Packed, so that a tick of thousands of reports costs no
    // allocation per frame, and its bytes leave with one send without being copied again.
    struct FrameBatch {
        struct Frame {
            std::uint32_t size;
            std::uint32_t reads;
        };
        std::vector<std::uint8_t> bytes;
        std::vector<Frame> frames;
        bool empty() const { return frames.empty(); }
        void clear() {
            bytes.clear();
            frames.clear();
        }
    };
    FrameBatch outbox;
    bool deferring = false;
    FrameBatch deferred;

    LLRPM_Subsystem::FrameSocket sessionSocket;
    GLOBAL::WorkerThread acceptThread{"SimAccept"};
    GLOBAL::WorkerThread sessionThread{"SimSession"};
    GLOBAL::WorkerThread engineThread{"SimEngine"};
    // Keeps frames of one thread together and in recorded order, and the session's
    // descriptor from changing under a writer or a dropConnection. Also guards
    // `frameWritten`.
    mutable std::mutex sendMutex;
    FrameWritten frameWritten;
    // Written frames' reads; counted by the writing threads (under sendMutex), read by anyone.
    std::atomic<std::uint64_t> reportedReads{0};
    // The frames of one flush, taken from `outbox` in exchange for the emptied batch of the
    // flush before, so both keep their room; written with one send (under sendMutex).
    FrameBatch sending;
};

}  // namespace SIM
