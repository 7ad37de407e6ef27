/*
 * Runs the simulated reader's network side: a listening socket, one client session at a time and
 * the answers to its requests. The accept thread either turns a client away or hands its socket to
 * a session thread, which reads a frame, records and decodes it, carries it out through handle()
 * and flushes the answer. Reader state is shared with the engine thread and control calls under
 * `mutex`, while a generation number lets a session notice that a restart has overtaken it. stop()
 * must end the accept thread before the session, or a new session could begin behind it.
 */
#include "sim/ReaderSimulator.h"

#include "core/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/Logger.h"
#include "llrp/LLRPFrame.h"
#include "sim/RequestChecks.h"
#include "sim/TagSchedule.h"

// The simulator's lifecycle, the client connection and its session, and the answers to
// the client's requests. The reader's capabilities and configuration are in
// ReaderSimulatorConfig.cpp, the ROSpec engine and the reports it sends in
// ReaderSimulatorEngine.cpp, the test-facing control surface in ReaderSimulatorControl.cpp.

namespace SIM {

using Clock = std::chrono::steady_clock;
using namespace LLRP;

namespace {

// Only a failure carries a description, so a success status goes out with that text empty.
CLLRPStatus statusOf(std::uint16_t code) {
    CLLRPStatus s;
    s.StatusCode = code;
    if (code != M_Success) {
        s.ErrorDescription = "simulated failure";
    }
    return s;
}

// Leaves the MessageID unset; sessionLoop copies it from the request before the answer is queued.
template <typename Response>
std::unique_ptr<CMessage> statusResponse(std::uint16_t code) {
    auto r = std::make_unique<Response>();
    r->LLRPStatus = statusOf(code);
    return r;
}

// The answer refusing a request of `type` with `code`, for the ROSpec requests; null for
// the others (they are answered as usual).
std::unique_ptr<CMessage> refusedAnswer(std::uint16_t type, std::uint16_t code) {
    switch (type) {
        case ADD_ROSPEC: return statusResponse<CADD_ROSPEC_RESPONSE>(code);
        case ENABLE_ROSPEC: return statusResponse<CENABLE_ROSPEC_RESPONSE>(code);
        case DISABLE_ROSPEC: return statusResponse<CDISABLE_ROSPEC_RESPONSE>(code);
        case START_ROSPEC: return statusResponse<CSTART_ROSPEC_RESPONSE>(code);
        case STOP_ROSPEC: return statusResponse<CSTOP_ROSPEC_RESPONSE>(code);
        case DELETE_ROSPEC: return statusResponse<CDELETE_ROSPEC_RESPONSE>(code);
        default: return nullptr;
    }
}

// Takes a whole status instead of a code, so that the description a request check wrote reaches
// the client instead of the generic text from statusOf.
template <typename Response>
std::unique_ptr<CMessage> statusResponse(CLLRPStatus status) {
    auto r = std::make_unique<Response>();
    r->LLRPStatus = std::move(status);
    return r;
}

// The ROSpecID of the five messages that address one ROSpec (each its own class).
std::uint32_t rospecIdOf(const CMessage& m) {
    // The static casts rely on the message type alone to pick the class, so each case must name
    // the class that belongs to its type. Any other type gives 0, which handle() reads as "all
    // ROSpecs" for some requests, so call this only for these five.
    switch (m.getType()) {
        case ENABLE_ROSPEC: return static_cast<const CENABLE_ROSPEC&>(m).ROSpecID;
        case DISABLE_ROSPEC: return static_cast<const CDISABLE_ROSPEC&>(m).ROSpecID;
        case START_ROSPEC: return static_cast<const CSTART_ROSPEC&>(m).ROSpecID;
        case STOP_ROSPEC: return static_cast<const CSTOP_ROSPEC&>(m).ROSpecID;
        case DELETE_ROSPEC: return static_cast<const CDELETE_ROSPEC&>(m).ROSpecID;
        default: return 0;
    }
}

// Tells a client why it is not taken, and lets it go.
void turnAway(int fd, std::uint16_t status, std::uint64_t nowMicros) {
    // This descriptor never becomes the session's socket, so the refusal is written straight to it
    // and enters neither the outbox nor the conversation record.
    CREADER_EVENT_NOTIFICATION refusal;
    refusal.ReaderEventNotificationData.emplace();
    refusal.ReaderEventNotificationData->UTCTimestamp = CUTCTimestamp{nowMicros};
    refusal.ReaderEventNotificationData->ConnectionAttemptEvent = CConnectionAttemptEvent{status};
    auto bytes = refusal.encode();
    // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE, which by default
    // would end the process. The result is ignored because the descriptor is closed next either
    // way.
    [[maybe_unused]] ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
}

}  // namespace

// The reset sizes the GPI and GPO vectors from the profile, so it can run only once `options` is
// in place.
ReaderSimulator::ReaderSimulator(SimulatorOptions opts) : options(std::move(opts)) { resetToFactoryDefault(); }

// The threads use the members through `this`, so they have to end before the members are
// destroyed.
ReaderSimulator::~ReaderSimulator() { stop(); }

// Wall-clock time for the timestamps inside messages. Intervals and deadlines use the steady Clock
// instead, which a change of the system time does not move.
std::uint64_t ReaderSimulator::nowMicros() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

void ReaderSimulator::resetToFactoryDefault() {
    // Each vector gets one element more than there are ports, so a port number is its own index: 4
    // GPIs give indexes 0 to 4, and ports 1 to 4 need no subtraction.
    const auto& p = options.profile;
    // The inputs' levels are what is wired to them, which no reset of the reader changes;
    // only their configuration goes back to the factory's.
    if (gpiLevels.size() != p.gpis + 1u) {
        gpiLevels.assign(p.gpis + 1u, false);
    }
    gpiEnabled.assign(p.gpis + 1u, false);
    gpiDebounce.assign(p.gpis + 1u, 0);
    gpoLevels.assign(p.gpos + 1u, false);
    gpoModes.assign(p.gpos + 1u, 0);
    // eventEnabled() takes a missing entry as off, so clearing the map switches every event type
    // off.
    eventStates.clear();
    defaultReportSpec = CROReportSpec{};
    defaultReportSpec.ROReportTrigger = 2;
    defaultReportSpec.N = 1;
    defaultReportSpec.TagReportContentSelector.EnableAntennaID = true;
    defaultReportSpec.TagReportContentSelector.EnablePeakRSSI = true;
    defaultReportSpec.TagReportContentSelector.EnableFirstSeenTimestamp = true;
    keepalivePeriodMs = 0;
}

// Calling it again while listening changes nothing and succeeds. When the socket cannot be opened,
// no thread has been started and `listenFd` stays -1, so a later call can try again.
bool ReaderSimulator::start(std::string& error) {
    if (listenFd >= 0) {
        return true;
    }
    const int fd = GLOBAL::openListeningSocket(options.address, options.port, 4, boundPort, error);
    if (fd < 0) {
        return false;
    }
    // Set before the accept thread starts, because its loop polls this member without a lock.
    listenFd = fd;
    acceptThread.start([this] { acceptLoop(); });
    // The engine owes time from here, not from whenever its thread first runs: on a loaded
    // machine that can be after a run has started, and the time between was then neither
    // played nor paused, so the run lost reads from its duration.
    const auto since = Clock::now();
    engineThread.start([this, since] { engineLoop(since); });
    return true;
}

// The order matters. The accept thread goes first, so no new client can begin a session; the
// listening descriptor is closed only after that thread has ended, so it never polls a closed or
// reused number. The engine follows, and the session comes last.
void ReaderSimulator::stop() {
    if (listenFd >= 0) {
        acceptThread.stop([this] { ::shutdown(listenFd, SHUT_RDWR); });
        ::close(listenFd);
        listenFd = -1;
    }
    engineThread.stop([this] { changed.notify_all(); });
    endSession();
}

void ReaderSimulator::acceptLoop() {
    while (acceptThread.isRunning()) {
        pollfd p{listenFd, POLLIN, 0};
        // The 100 ms limit makes the loop look at isRunning() again even when no client comes.
        int ready = ::poll(&p, 1, 100);
        if (ready <= 0) {
            continue;
        }
        // SOCK_CLOEXEC keeps the client's descriptor from being inherited by a program this
        // process may execute.
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        bool busy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Copied so that the lock is free again before turnAway writes to the network.
            busy = sessionActive;
        }
        if (busy) {
            // A reader takes one client.
            turnAway(fd, Failed_A_Client_Initiated_Connection_Already_Exists, nowMicros());
            continue;
        }
        // A session that ended by itself has only cleared `sessionActive`; its thread still has to
        // be joined and its descriptor closed before the next one is put in.
        endSession();
        if (!beginSession(fd)) {
            // A restart under way: the reader has forgotten its state but its old link may
            // not have ended yet.
            turnAway(fd, Failed_Reason_Other_Than_A_Connection_Already_Exists, nowMicros());
        }
    }
}

// On false the descriptor still belongs to the caller, which has to close it; on true the session
// socket has it.
bool ReaderSimulator::beginSession(int fd) {
    Greeting how;
    std::uint16_t failStatus;
    {
        std::lock_guard<std::mutex> sending(sendMutex);
        std::lock_guard<std::mutex> lock(mutex);
        if (restartsUnderWay != 0) {
            return false;
        }
        sessionSocket.adopt(fd);
        sessionActive = true;
        how = greeting;
        failStatus = greetingFailStatus;
        nextKeepalive = Clock::now() + std::chrono::milliseconds(keepalivePeriodMs);
        // Ties the session to the reader's current life. Once a restart raises `generation`, the
        // two differ and sessionLoop gives up without carrying out anything more.
        sessionGeneration = generation;
        if (how == Greeting::KeepaliveFirst) {
            queueKeepalive();
        }
        // Silent queues nothing at all, and KeepaliveFirst sends its keep-alive without a
        // ConnectionAttemptEvent. Success reports status 0, FailStatus the configured one.
        if (how == Greeting::Success || how == Greeting::FailStatus) {
            CREADER_EVENT_NOTIFICATION hello;
            hello.ReaderEventNotificationData.emplace();
            hello.ReaderEventNotificationData->UTCTimestamp = CUTCTimestamp{nowMicros()};
            hello.ReaderEventNotificationData->ConnectionAttemptEvent =
                CConnectionAttemptEvent{how == Greeting::Success ? std::uint16_t(0) : failStatus};
            queue(hello);
        }
    }
    // The greeting is in the outbox before the session thread exists, so no answer can get ahead
    // of it.
    flushOutbox();
    sessionThread.start([this] { sessionLoop(); });
    return true;
}

// Ends the link, joins the session thread and only then closes the descriptor, so the thread never
// reads from a number the system may have given to something else. It also cleans up after a
// session that has already finished.
void ReaderSimulator::endSession() {
    sessionSocket.shutdownLink();
    sessionThread.stop([this] {
        sessionSocket.interrupt();
        // The session thread tests its wait conditions under this mutex. Notifying without it
        // could fall between the test and the sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    });
    {
        std::lock_guard<std::mutex> sending(sendMutex);
        sessionSocket.close();
    }
    std::lock_guard<std::mutex> lock(mutex);
    sessionActive = false;
    // Whatever the old client did not get must not reach the next one.
    outbox.clear();
}

// Handles one request completely before reading the next, so answers leave in the order of the
// requests. Each wait on `changed` also tests whether the thread should stop; otherwise endSession
// could not join it.
void ReaderSimulator::sessionLoop() {
    std::vector<std::uint8_t> frame;
    while (sessionThread.isRunning()) {
        {
            // A hung reader leaves the requests in the socket.
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return !stalled || !sessionThread.isRunning(); });
        }
        auto result = sessionSocket.readFrame(-1, frame);
        // Anything but a complete frame ends the session.
        if (result != LLRPM_Subsystem::FrameResult::Frame) {
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (sessionGeneration != generation) {
                break;  // the reader restarted under this link; it is closing
            }
            // Recorded before decoding, so the conversation also holds frames that turn out to be
            // malformed. The notify below wakes whoever waits for a number of client frames.
            frames.push_back({true, frame});
        }
        changed.notify_all();
        LLRP::DecodeResult decoded = decodeFrame(frame);
        std::unique_ptr<CMessage> request = std::move(decoded.message);
        const std::string& error = decoded.error;
        {
            // A slow reader; a restart or the end of the session ends the wait at once.
            std::unique_lock<std::mutex> lock(mutex);
            if (responseDelayMs > 0) {
                // The wait gives up the mutex, so the engine and control calls carry on during the
                // delay.
                changed.wait_for(lock, std::chrono::milliseconds(responseDelayMs), [this] {
                    return sessionGeneration != generation || !sessionThread.isRunning();
                });
            }
        }
        {
            // A request a test holds waits here, and every request behind it with it.
            std::unique_lock<std::mutex> lock(mutex);
            // A frame that did not decode has no type and is never held. Resetting the type before
            // waiting makes the hold apply to one request only.
            if (request && requestTypeToHold >= 0 && request->getType() == requestTypeToHold) {
                requestTypeToHold = -1;
                requestHeld = true;
                // Wakes a caller waiting for the request to be held.
                changed.notify_all();
                changed.wait(lock, [this] {
                    return !requestHeld || sessionGeneration != generation || !sessionThread.isRunning();
                });
                // Also needed when a restart or the session's end broke the wait, as nobody has
                // released the request then.
                requestHeld = false;
            }
        }
        {
            // Checking the generation, carrying out the request and queueing its answer happen
            // under one lock, so a restart falls either wholly before or wholly after them.
            std::lock_guard<std::mutex> lock(mutex);
            if (sessionGeneration != generation) {
                break;  // taken before a restart that has forgotten since: it changes nothing
            }
            std::unique_ptr<CMessage> answer;
            if (!request) {
                GLOBAL::log("Simulator: refused frame: " + error, GLOBAL::WARNING);
                // The body could not be decoded, so the MessageID is taken from the raw header to
                // let the client match the error to its request. The session goes on afterwards.
                LLRPM_Subsystem::FrameHeader header;
                LLRPM_Subsystem::readFrameHeader(frame.data(), frame.size(), header);
                answer = statusResponse<CERROR_MESSAGE>(M_ParameterError);
                answer->setMessageID(header.messageId);
            } else {
                // Events caused by the request follow its answer, as on a reader.
                deferring = true;
                answer = handle(*request);
                deferring = false;
                if (answer) {
                    answer->setMessageID(request->getMessageID());
                }
            }
            // Some requests have no answer, such as KEEPALIVE_ACK, but the frames they caused
            // still go out below.
            if (answer) {
                queue(*answer);
            }
            // The deferred frames lie packed in one byte vector, so each is cut out by a running
            // offset: sizes 30 and 50 give bytes 0-29 and 30-79. The offset must advance for
            // frames left out of the record too, or the later ones would be cut at the wrong
            // place.
            std::size_t offset = 0;
            for (const auto& frame : deferred.frames) {
                const auto begin = deferred.bytes.begin() + static_cast<long>(offset);
                if (options.recordReports || frame.reads == 0) {
                    frames.push_back({false, std::vector<std::uint8_t>(begin, begin + frame.size)});
                }
                offset += frame.size;
            }
            outbox.bytes.insert(outbox.bytes.end(), deferred.bytes.begin(), deferred.bytes.end());
            outbox.frames.insert(outbox.frames.end(), deferred.frames.begin(), deferred.frames.end());
            deferred.clear();
        }
        // Called after `mutex` is released, so writing to a slow client does not hold up the
        // engine or control calls from here.
        flushOutbox();
        if (request && request->getType() == CLOSE_CONNECTION) {
            // The answer leaves before the link ends, however long the link holds it.
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return !linkHeld || !sessionThread.isRunning(); });
            // The lock is given up before flushOutbox, as at its other calls here.
            lock.unlock();
            flushOutbox();
            break;
        }
    }
    // Only shuts the link down; the descriptor stays open until endSession has joined this thread.
    // Clearing `sessionActive` lets the accept thread take the next client.
    sessionSocket.shutdownLink();
    std::lock_guard<std::mutex> lock(mutex);
    sessionActive = false;
}

// A forced code replaces `natural` whatever it was. handle() asks with M_Success and changes
// reader state only if that comes back.
std::uint16_t ReaderSimulator::statusFor(std::uint16_t requestType, std::uint16_t natural) const {
    auto it = forcedStatus.find(requestType);
    return it == forcedStatus.end() ? natural : it->second;
}

// Runs under `mutex`, held by sessionLoop. One-off error answers are tried first, then one-off
// refusals, then the request's own case; the first two return before any state is touched.
std::unique_ptr<CMessage> ReaderSimulator::handle(const CMessage& request) {
    const auto now = Clock::now();
    const std::uint16_t type = request.getType();
    auto errorAnswer = errorAnswers.find(type);
    if (errorAnswer != errorAnswers.end()) {
        // With two answers left, the first use leaves 1 and the second reaches 0 and removes the
        // entry, so the request after that is handled normally.
        if (--errorAnswer->second == 0) errorAnswers.erase(errorAnswer);
        return statusResponse<CERROR_MESSAGE>(M_UnsupportedMessage);
    }
    auto refusal = refusals.find(type);
    if (refusal != refusals.end()) {
        // Copied out first, because the erase below may destroy the entry it comes from.
        const std::uint16_t code = refusal->second.first;
        if (--refusal->second.second == 0) refusals.erase(refusal);
        if (auto refused = refusedAnswer(type, code)) return refused;
    }
    auto forced = [&](std::uint16_t natural) { return statusFor(type, natural); };
    switch (type) {
        case GET_READER_CAPABILITIES: {
            auto r = capabilitiesResponse();
            // The builder returns the base class, so the cast is needed to set the status. The
            // capabilities stay in the answer even under a forced failure.
            static_cast<CGET_READER_CAPABILITIES_RESPONSE&>(*r).LLRPStatus = statusOf(forced(M_Success));
            return r;
        }
        case GET_READER_CONFIG: {
            auto r = configResponse(static_cast<const CGET_READER_CONFIG&>(request));
            static_cast<CGET_READER_CONFIG_RESPONSE&>(*r).LLRPStatus = statusOf(forced(M_Success));
            return r;
        }
        case SET_READER_CONFIG: {
            const auto& set = static_cast<const CSET_READER_CONFIG&>(request);
            std::uint16_t code = forced(M_Success);
            // A forced failure skips both the check and applyConfig, so the configuration stays as
            // it was.
            if (code == M_Success) {
                // Like a reader, it takes nothing of a configuration that names what it lacks.
                if (auto refused = checkReaderConfig(set, options.profile)) {
                    logRefusal(request, *refused);
                    return statusResponse<CSET_READER_CONFIG_RESPONSE>(std::move(*refused));
                }
                code = applyConfig(set);
            }
            return statusResponse<CSET_READER_CONFIG_RESPONSE>(code);
        }
        case ADD_ROSPEC: {
            const auto& add = static_cast<const CADD_ROSPEC&>(request);
            std::uint16_t code = forced(M_Success);
            // Refused here are ID 0, which stands for all ROSpecs in other requests, a ROSpec not
            // sent as disabled, an ID already in use and one without an AISpec. These give a plain
            // M_FieldError and are not counted by logRefusal, unlike the profile checks below.
            if (code == M_Success && (add.ROSpec.ROSpecID == 0 || add.ROSpec.CurrentState != 0 ||
                                      specs.count(add.ROSpec.ROSpecID) != 0 || add.ROSpec.AISpec.empty())) {
                code = M_FieldError;
            }
            if (code == M_Success) {
                if (auto refused = checkROSpec(add.ROSpec, options.profile)) {
                    logRefusal(request, *refused);
                    return statusResponse<CADD_ROSPEC_RESPONSE>(std::move(*refused));
                }
            }
            if (code == M_Success) {
                // A new SpecState has state 0, Disabled, so the client has to enable the ROSpec
                // before it can start it.
                SpecState s;
                s.spec = add.ROSpec;
                specs.emplace(add.ROSpec.ROSpecID, std::move(s));
            }
            return statusResponse<CADD_ROSPEC_RESPONSE>(code);
        }
        case ENABLE_ROSPEC:
        case DISABLE_ROSPEC:
        case START_ROSPEC:
        case STOP_ROSPEC:
        case DELETE_ROSPEC: {
            const auto id = rospecIdOf(request);
            std::uint16_t code = forced(M_Success);
            std::vector<std::uint32_t> targets;
            // ID 0 selects every ROSpec for enable, disable and delete, and succeeds even when
            // there are none. For start and stop it is looked up like any other ID; as ADD_ROSPEC
            // never stores 0, the answer is A_Invalid.
            if (id == 0 && type != START_ROSPEC && type != STOP_ROSPEC) {
                for (auto& entry : specs) targets.push_back(entry.first);
            } else if (specs.count(id)) {
                targets.push_back(id);
            } else if (code == M_Success) {
                code = A_Invalid;
            }
            if (code == M_Success) {
                // Goes through the copied IDs, not the map, because DELETE_ROSPEC erases entries
                // on the way.
                for (auto target : targets) {
                    SpecState& s = specs[target];
                    // Enabling a ROSpec that is already Inactive or Active succeeds and leaves its
                    // state alone, so a running one is not interrupted.
                    if (type == ENABLE_ROSPEC && s.state == 0) {
                        s.state = 1;
                        s.periodicArmed = false;
                    } else if (type == DISABLE_ROSPEC) {
                        endSpec(s, true);
                    } else if (type == START_ROSPEC) {
                        // Only an Inactive ROSpec starts. A Disabled one gives A_Invalid, and a
                        // running one is merely counted while the client still gets success.
                        if (s.state == 0) {
                            code = A_Invalid;
                        } else if (s.state == 1) {
                            startSpec(s, now);
                        } else {
                            ++startsWhileRunning;
                        }
                    } else if (type == STOP_ROSPEC) {
                        // Stopping a ROSpec that is not running succeeds without effect.
                        if (s.state == 2) endSpec(s, false);
                    } else if (type == DELETE_ROSPEC) {
                        // `s` refers into the map, so the run must be ended before the erase makes
                        // that reference invalid.
                        endSpec(s, true);
                        specs.erase(target);
                    }
                }
            }
            switch (type) {
                case ENABLE_ROSPEC: return statusResponse<CENABLE_ROSPEC_RESPONSE>(code);
                case DISABLE_ROSPEC: return statusResponse<CDISABLE_ROSPEC_RESPONSE>(code);
                case START_ROSPEC: return statusResponse<CSTART_ROSPEC_RESPONSE>(code);
                case STOP_ROSPEC: return statusResponse<CSTOP_ROSPEC_RESPONSE>(code);
                default: return statusResponse<CDELETE_ROSPEC_RESPONSE>(code);
            }
        }
        case DELETE_ACCESSSPEC:
            // Only answers; no reader state changes here.
            return statusResponse<CDELETE_ACCESSSPEC_RESPONSE>(forced(M_Success));
        case GET_REPORT:
            // Sends the pending reads of every ROSpec without a limit per report. They leave as
            // reports behind this request, which has no answer of its own.
            for (auto& entry : specs) flushReads(entry.second, 0);
            return nullptr;
        case KEEPALIVE_ACK:
            acknowledged(request.getMessageID());
            return nullptr;
        case ENABLE_EVENTS_AND_REPORTS:
            return nullptr;
        case CLOSE_CONNECTION:
            // sessionLoop ends the link after this answer whatever its status, so a forced failure
            // does not keep the connection open.
            return statusResponse<CCLOSE_CONNECTION_RESPONSE>(forced(M_Success));
        case CUSTOM_MESSAGE:
            // Custom messages share one message type, so the class tells them apart.
            if (dynamic_cast<const CIMPINJ_ENABLE_EXTENSIONS*>(&request)) {
                auto r = std::make_unique<CIMPINJ_ENABLE_EXTENSIONS_RESPONSE>();
                r->LLRPStatus = statusOf(forced(M_Success));
                return r;
            }
            return statusResponse<CERROR_MESSAGE>(M_UnsupportedMessage);
        default:
            return statusResponse<CERROR_MESSAGE>(M_UnsupportedMessage);
    }
}

// Called from handle() with `mutex` already held, so it must not lock; refusedCount() does, and
// calling that from here would deadlock.
void ReaderSimulator::logRefusal(const CMessage& request, const CLLRPStatus& status) {
    ++refusedRequests;
    GLOBAL::log(std::string("Simulator: refused ") + request.getName() + ": " + status.ErrorDescription,
                GLOBAL::WARNING);
}

std::uint64_t ReaderSimulator::refusedCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return refusedRequests;
}

// An event type the client has never configured counts as off.
bool ReaderSimulator::eventEnabled(std::uint16_t eventType) const {
    auto it = eventStates.find(eventType);
    return it != eventStates.end() && it->second;
}

}  // namespace SIM
