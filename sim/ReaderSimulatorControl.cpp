/*
 * Lets callers change the simulated world, inject faults and observe the result, either through
 * methods or through executeCommand, which turns a text line into calls of those same methods.
 * Shared state is guarded by mutex, and the condition variable changed wakes waiting threads when
 * that state moves on. Sending has its own lock, sendMutex, which is taken before mutex wherever
 * both are held. Methods that may release output therefore change state under mutex, let go of it
 * and only then call flushOutbox. Waiting reads point into the tag list or the schedule, so
 * replacing either one means dropping those reads or keeping the old list alive.
 */
#include "sim/ReaderSimulator.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "sim/ConveyorRun.h"
#include "sim/TagSchedule.h"

// The control surface tests and the control server drive the simulator through: the tag
// field, GPIs, schedules, faults to inject, what was sent and received, and the text commands.

namespace SIM {

using Clock = std::chrono::steady_clock;
using namespace LLRP;

namespace {

// Gives -1 for anything that isn't a hex digit, which parseTag relies on to reject the text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts a decimal number only if the whole text is used and it lies within low to high, both
// included. On failure out keeps its value.
bool parseNumber(const std::string& text, long long low, long long high, long long& out) {
    // Without this test an empty text would pass as 0, because strtoll then stops at the
    // terminating zero just as it does after a complete number.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise make a
    // good number fail.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

bool parseRate(const std::string& text, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Written as !(v >= 0) so that NaN is refused too: strtod accepts "nan", and v < 0 would be
    // false for it.
    if (errno != 0 || *end != '\0' || !(v >= 0) || v > 100000) return false;
    out = v;
    return true;
}

}  // namespace

// Reads the EPC first and then key=value words in any order, for example "3008 antenna=2
// rssi=-60". A key given twice takes its last value. The result is built in t and moved out at the
// end, so a failure leaves the caller's tag as it was.
bool parseTag(const std::string& text, SimTag& tag, std::string& error) {
    std::istringstream in(text);
    std::string word;
    // 62 digits make 31 bytes. The even length is also what makes word[i + 1] in the loop below
    // valid.
    if (!(in >> word) || word.size() % 2 != 0 || word.size() > 62) {
        error = "EPC must be an even number of hex digits (at most 62)";
        return false;
    }
    SimTag t;
    for (std::size_t i = 0; i < word.size(); i += 2) {
        int hi = hexValue(word[i]);
        int lo = hexValue(word[i + 1]);
        if (hi < 0 || lo < 0) {
            error = "EPC must be hex digits";
            return false;
        }
        // Two digits give one byte: "3A" becomes 3 * 16 + 10 = 58.
        t.epc.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    while (in >> word) {
        auto eq = word.find('=');
        // A word without '=' becomes the key as a whole, with an empty value, which both parsers
        // refuse.
        std::string key = word.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        long long v = 0;
        // Stays false for an unknown key, so a misspelt attribute is reported and not skipped.
        bool ok = false;
        if (key == "antenna") {
            ok = parseNumber(value, 0, 65535, v);
            t.antenna = static_cast<std::uint16_t>(v);
        } else if (key == "rssi") {
            ok = parseNumber(value, -128, 127, v);
            t.rssi = static_cast<std::int8_t>(v);
        } else if (key == "phase") {
            ok = parseNumber(value, 0, 4095, v);
            t.phase = static_cast<std::uint16_t>(v);
        } else if (key == "power") {
            ok = parseNumber(value, 0, 65535, v);
            t.txPower = static_cast<std::uint16_t>(v);
        } else if (key == "rate") {
            ok = parseRate(value, t.readsPerSecond);
        }
        if (!ok) {
            error = "bad tag attribute '" + word + "'";
            return false;
        }
    }
    tag = std::move(t);
    return true;
}

// ---- control ----------------------------------------------------------------------------

void ReaderSimulator::setTags(std::vector<SimTag> newTags) {
    std::lock_guard<std::mutex> lock(mutex);
    tags = std::move(newTags);
    for (auto& entry : specs) {
        entry.second.pending.clear();  // reads point into the old list
        entry.second.dueReads.assign(tags.size(), 0.0);
    }
    // Parked lists can go now, since the reads that might have pointed into them were cleared
    // above.
    leftField.clear();
    tagReadCounts.assign(tags.size(), 0);
}

// Swaps the field but, unlike setTags, keeps the reads still waiting. The old list is parked in
// leftField so that their pointers stay valid.
void ReaderSimulator::changeField(std::vector<SimTag> newTags) {
    std::lock_guard<std::mutex> lock(mutex);
    // Parked lists are freed only when no spec has a read waiting; otherwise they pile up with
    // each change until a later call finds none.
    if (!pendingReads()) leftField.clear();
    // The waiting reads point into the list, whose elements stay where they are when it moves.
    leftField.push_back(std::move(tags));
    tags = std::move(newTags);
    for (auto& entry : specs) entry.second.dueReads.assign(tags.size(), 0.0);
    tagReadCounts.assign(tags.size(), 0);
}

// Counts since the field last changed, as setTags, changeField and addTag all start the counts
// afresh. If an EPC is in the field twice, the first one's count is returned; if it is absent, 0.
std::uint64_t ReaderSimulator::readsMadeOf(const std::vector<std::uint8_t>& epc) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < tags.size() && i < tagReadCounts.size(); ++i) {
        if (tags[i].epc == epc) return tagReadCounts[i];
    }
    return 0;
}

// Adding one tag replaces the whole list, so waiting reads are dropped and the counts of the tags
// already there go back to 0 as well.
void ReaderSimulator::addTag(const SimTag& tag) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SimTag> copy = tags;
    copy.push_back(tag);
    for (auto& entry : specs) {
        entry.second.pending.clear();
        entry.second.dueReads.assign(copy.size(), 0.0);
    }
    tags = std::move(copy);
    tagReadCounts.assign(tags.size(), 0);
}

void ReaderSimulator::setGpi(std::uint16_t port, bool high) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Setting a port to the level it already has is no edge and triggers nothing. Port 0 is
        // refused because ports count from 1.
        if (port == 0 || port >= gpiLevels.size() || gpiLevels[port] == high) {
            return;
        }
        gpiLevels[port] = high;
        onGpiEdge(port, high);
    }
    // Has to be outside the block above: flushOutbox takes sendMutex and then mutex, and mutex
    // can't be locked twice by one thread.
    flushOutbox();
}

// Copies the schedule and plays it from the start. A refused schedule leaves the current one
// running, since the ports are checked before anything is touched.
bool ReaderSimulator::setSchedule(const TagSchedule& newSchedule, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& gpi : newSchedule.gpis) {
            // gpiLevels has a spare entry 0, so four ports mean a size of 5: port 5 is refused and
            // the message names 4.
            if (gpi.port >= gpiLevels.size()) {
                error = "GPI port " + std::to_string(gpi.port) + " beyond the reader's " +
                        std::to_string(gpiLevels.size() - 1);
                return false;
            }
        }
        // Reads still waiting may point into the schedule being replaced.
        for (auto& entry : specs) entry.second.pending.clear();
        schedule = std::make_unique<TagSchedule>(newSchedule);
        // The start times and the cycle, read and GPI positions belong together; leaving one out
        // would start the new schedule at a place reached in the old one.
        scheduleStart = Clock::now();
        scheduleStartMicros = nowMicros();
        scheduleCycle = 0;
        scheduleNextRead = 0;
        scheduleNextGpi = 0;
    }
    changed.notify_all();
    return true;
}

void ReaderSimulator::clearSchedule() {
    std::lock_guard<std::mutex> lock(mutex);
    // Must come before the reset, which frees the reads that waiting entries may point to.
    for (auto& entry : specs) entry.second.pending.clear();
    schedule.reset();
}

bool ReaderSimulator::schedulePlaying() const {
    std::lock_guard<std::mutex> lock(mutex);
    // A repeating schedule counts as playing until it is cleared or replaced; any other until both
    // its reads and its GPI changes are used up.
    return schedule && (schedule->repeat || scheduleNextRead < schedule->reads.size() ||
                        scheduleNextGpi < schedule->gpis.size());
}

void ReaderSimulator::setGreeting(Greeting how, std::uint16_t failStatus) {
    std::lock_guard<std::mutex> lock(mutex);
    greeting = how;
    greetingFailStatus = failStatus;
}

// A second call for the same type replaces the first, it doesn't add to its count. Zero for either
// number cancels the refusal.
void ReaderSimulator::refuseNext(std::uint16_t requestType, std::uint16_t statusCode, unsigned times) {
    std::lock_guard<std::mutex> lock(mutex);
    if (times == 0 || statusCode == 0) {
        refusals.erase(requestType);
    } else {
        refusals[requestType] = {statusCode, times};
    }
}

void ReaderSimulator::answerNextWithError(std::uint16_t requestType, unsigned times) {
    std::lock_guard<std::mutex> lock(mutex);
    if (times == 0) {
        errorAnswers.erase(requestType);
    } else {
        errorAnswers[requestType] = times;
    }
}

// Takes no count, unlike refuseNext; status 0 removes the entry.
void ReaderSimulator::setResponseStatus(std::uint16_t requestType, std::uint16_t statusCode) {
    std::lock_guard<std::mutex> lock(mutex);
    if (statusCode == 0) {
        forcedStatus.erase(requestType);
    } else {
        forcedStatus[requestType] = statusCode;
    }
}

void ReaderSimulator::setResponseDelay(int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex);
    responseDelayMs = milliseconds < 0 ? 0 : milliseconds;
}

void ReaderSimulator::holdNextRequest(std::uint16_t requestType) {
    std::lock_guard<std::mutex> lock(mutex);
    requestTypeToHold = requestType;
}

// Returns at once if a request is already held, and false if none is by the timeout. The wait
// gives up mutex meanwhile, so other threads can get on.
bool ReaderSimulator::waitForHeldRequest(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return requestHeld; });
}

// Also cancels a hold that hasn't caught a request yet, because the type to hold is reset to -1
// along with the flag.
void ReaderSimulator::releaseRequest() {
    std::lock_guard<std::mutex> lock(mutex);
    requestTypeToHold = -1;
    requestHeld = false;
    changed.notify_all();
}

void ReaderSimulator::setGpiStatesUnknown(bool unknown) {
    std::lock_guard<std::mutex> lock(mutex);
    gpiStatesUnknown = unknown;
}

// Cuts the link and nothing more: unlike restart, it leaves specs, configuration and queued frames
// alone. It takes sendMutex because the socket is shared with the sending side.
void ReaderSimulator::dropConnection() {
    std::lock_guard<std::mutex> sending(sendMutex);
    sessionSocket.shutdownLink();
}

void ReaderSimulator::restart() {
    // The reader forgets first and ends the link after, and takes no client in between: a
    // client that comes back at once (the program does after 250 ms) meets the restarted
    // reader, never one that wipes what the client has just set up without a word.
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A counter and not a flag, so that when two restarts overlap, the first to finish doesn't
        // end the state for the other.
        ++restartsUnderWay;
        ++generation;  // what the old link asks from here on changes nothing
        specs.clear();
        resetToFactoryDefault();
        outbox.clear();
        keepalivesAwaitingAck.clear();
        nextMessageId = 1;
        stalled = false;
        linkHeld = false;
        requestTypeToHold = -1;
        requestHeld = false;
        // Copied, not moved, so it runs at each restart. The copy is called after mutex is
        // released, which lets it use the simulator's own methods without deadlock.
        call = duringRestart;
        changed.notify_all();
    }
    if (call) call();
    {
        std::lock_guard<std::mutex> sending(sendMutex);
        sessionSocket.shutdownLink();
    }
    // Counted down only after the link is cut, so the restart covers the whole stretch from
    // forgetting to disconnecting.
    std::lock_guard<std::mutex> lock(mutex);
    --restartsUnderWay;
}

void ReaderSimulator::setDuringRestart(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mutex);
    duringRestart = std::move(call);
}

void ReaderSimulator::holdEngine(bool held) {
    std::lock_guard<std::mutex> lock(mutex);
    engineHeld = held;
    changed.notify_all();
}

void ReaderSimulator::setBetweenSlices(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mutex);
    betweenSlices = std::move(call);
}

void ReaderSimulator::holdLink(bool held) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        linkHeld = held;
        changed.notify_all();
    }
    // Frames may have queued up while the link was held, so releasing it sends them from here.
    // setStalled does the same when a stall ends.
    if (!held) {
        flushOutbox();
    }
}

void ReaderSimulator::setStalled(bool stall) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stalled = stall;
        changed.notify_all();
    }
    if (!stall) {
        flushOutbox();
    }
}

// True means that a session was active and a keepalive was queued and flushed, not that the client
// has acknowledged it.
bool ReaderSimulator::sendKeepalive() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!sessionActive) return false;
        queueKeepalive();
    }
    flushOutbox();
    return true;
}

bool ReaderSimulator::isClientConnected() const {
    std::lock_guard<std::mutex> lock(mutex);
    return sessionActive;
}

std::vector<std::vector<std::uint8_t>> ReaderSimulator::receivedFrames() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& f : frames) {
        if (f.fromClient) out.push_back(f.bytes);
    }
    return out;
}

// Counts client frames already recorded as well as new ones, so count is a total since
// clearConversation and not a number still to come.
bool ReaderSimulator::waitForFrames(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t n = 0;
        for (const auto& f : frames) n += f.fromClient ? 1 : 0;
        return n >= count;
    });
}

// after is an index into the full conversation, with frames of both directions counted. Passing
// the size of conversation() taken before an action finds only what was sent since: with 4
// recorded frames, after = 4 skips indexes 0 to 3.
bool ReaderSimulator::waitForSent(std::uint16_t type, int timeoutMs, std::size_t after) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (std::size_t i = after; i < frames.size(); ++i) {
            LLRPM_Subsystem::FrameHeader h;
            if (!frames[i].fromClient && LLRPM_Subsystem::readFrameHeader(frames[i].bytes.data(), frames[i].bytes.size(), h) &&
                h.type == type) {
                return true;
            }
        }
        return false;
    });
}

std::vector<SimFrame> ReaderSimulator::conversation() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
}

// Indexes shift back to 0, so an earlier value for waitForSent's after no longer fits.
void ReaderSimulator::clearConversation() {
    std::lock_guard<std::mutex> lock(mutex);
    frames.clear();
}

std::map<std::uint32_t, int> ReaderSimulator::rospecStates() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::map<std::uint32_t, int> out;
    for (const auto& entry : specs) out[entry.first] = entry.second.state;
    return out;
}

// A port beyond the reader's reads as low.
bool ReaderSimulator::gpiLevel(std::uint16_t port) const {
    std::lock_guard<std::mutex> lock(mutex);
    return port < gpiLevels.size() && gpiLevels[port];
}

std::uint64_t ReaderSimulator::readsReported() const { return reportedReads.load(std::memory_order_relaxed); }

std::uint64_t ReaderSimulator::readsMade() const {
    std::lock_guard<std::mutex> lock(mutex);
    // The atomic needs no lock for itself; holding mutex means the count isn't taken while another
    // holder is halfway through a change.
    return madeReads.load(std::memory_order_relaxed);
}

std::uint64_t ReaderSimulator::readsWaiting() const {
    // In flushOutbox's order: a batch moves from the outbox to `sending` under both locks,
    // and leaves `sending` only once its reads are counted as reported.
    std::lock_guard<std::mutex> sending_(sendMutex);
    std::lock_guard<std::mutex> lock(mutex);
    std::uint64_t reads = 0;
    for (const FrameBatch* batch : {&sending, &outbox, &deferred}) {
        for (const auto& frame : batch->frames) reads += frame.reads;
    }
    return reads;
}

EngineLag ReaderSimulator::engineLag() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lag;
}

// Takes no lock, so the caller must hold mutex, as changeField does. Locking it here would
// deadlock that call.
bool ReaderSimulator::pendingReads() const {
    for (const auto& entry : specs) {
        if (!entry.second.pending.empty()) return true;
    }
    return false;
}

std::uint64_t ReaderSimulator::keepalivesSent() const {
    std::lock_guard<std::mutex> lock(mutex);
    return sentKeepalives;
}

std::uint64_t ReaderSimulator::keepaliveAcks() const {
    std::lock_guard<std::mutex> lock(mutex);
    return ackedKeepalives;
}

std::uint64_t ReaderSimulator::rospecStarts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return startedRospecs;
}

std::uint64_t ReaderSimulator::startsOfRunningRospecs() const {
    std::lock_guard<std::mutex> lock(mutex);
    return startsWhileRunning;
}

std::vector<RospecRun> ReaderSimulator::rospecRuns() const {
    std::lock_guard<std::mutex> lock(mutex);
    return runs;
}

// Runs one command and answers with a line starting with OK or ERR. It holds no lock, since the
// methods it calls take their own. Missing arguments leave x or y empty, which the checks refuse
// with a usage text.
std::string ReaderSimulator::executeCommand(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    auto rest = [&] {
        std::string r;
        std::getline(in, r);
        // Strips leading spaces only, so a file path may contain spaces.
        auto b = r.find_first_not_of(' ');
        return b == std::string::npos ? std::string() : r.substr(b);
    };
    long long a = 0, b = 0;
    std::string x, y;
    if (command == "gpi") {
        in >> x >> y;
        if (!parseNumber(x, 1, options.profile.gpis, a) || (y != "0" && y != "1")) return "ERR usage: gpi <port> <0|1>";
        setGpi(static_cast<std::uint16_t>(a), y == "1");
        return "OK";
    }
    if (command == "tag") {
        std::string error;
        SimTag tag;
        if (!parseTag(rest(), tag, error)) return "ERR " + error;
        addTag(tag);
        return "OK";
    }
    if (command == "tags-clear") {
        setTags({});
        return "OK";
    }
    if (command == "greeting") {
        in >> x >> y;
        if (x == "success") setGreeting(Greeting::Success);
        else if (x == "none") setGreeting(Greeting::Silent);
        else if (x == "keepalive") setGreeting(Greeting::KeepaliveFirst);
        else if (x == "status" && parseNumber(y, 1, 65535, a)) setGreeting(Greeting::FailStatus, static_cast<std::uint16_t>(a));
        else return "ERR usage: greeting success|none|keepalive|status <n>";
        return "OK";
    }
    if (command == "status") {
        in >> x >> y;
        // LLRP message types have 10 bits, hence 1023. Code 0 is allowed here because it ends the
        // forced status.
        if (!parseNumber(x, 1, 1023, a) || !parseNumber(y, 0, 65535, b)) return "ERR usage: status <message type> <code>";
        setResponseStatus(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b));
        return "OK";
    }
    if (command == "delay") {
        in >> x;
        if (!parseNumber(x, 0, 600000, a)) return "ERR usage: delay <ms>";
        setResponseDelay(static_cast<int>(a));
        return "OK";
    }
    if (command == "hold") {
        in >> x;
        if (!parseNumber(x, 1, 1023, a)) return "ERR usage: hold <message type>";
        holdNextRequest(static_cast<std::uint16_t>(a));
        return "OK";
    }
    if (command == "release") {
        releaseRequest();
        return "OK";
    }
    if (command == "gpi-states") {
        in >> x;
        if (x != "unknown" && x != "known") return "ERR usage: gpi-states unknown|known";
        setGpiStatesUnknown(x == "unknown");
        return "OK";
    }
    if (command == "drop") {
        dropConnection();
        return "OK";
    }
    if (command == "keepalive") {
        return sendKeepalive() ? "OK" : "ERR no client";
    }
    if (command == "keepalives") {
        return "OK sent=" + std::to_string(keepalivesSent()) + " acked=" + std::to_string(keepaliveAcks());
    }
    if (command == "restart") {
        restart();
        return "OK";
    }
    if (command == "schedule") {
        const std::string path = rest();
        if (path.empty()) return "ERR usage: schedule <file>|off";
        if (path == "off") {
            clearSchedule();
            return "OK";
        }
        TagSchedule parsed;
        std::string error;
        // The schedule is installed only if loading worked, and whichever step fails supplies the
        // error text. Either way a failure leaves the running schedule in place.
        if (!loadSchedule(path, parsed, error) || !setSchedule(parsed, error)) return "ERR " + error;
        return "OK";
    }
    if (command == "conveyor") {
        const std::string path = rest();
        if (path.empty()) return "ERR usage: conveyor <file>";
        TagSchedule parsed;
        std::string error;
        // A conveyor file is turned into a schedule too, so it replaces one that is playing and is
        // stopped with "schedule off".
        if (!loadConveyor(path, parsed, error) || !setSchedule(parsed, error)) return "ERR " + error;
        return "OK";
    }
    if (command == "stall") {
        in >> x;
        if (x != "on" && x != "off") return "ERR usage: stall on|off";
        setStalled(x == "on");
        return "OK";
    }
    if (command == "reads") {
        return "OK " + std::to_string(readsReported());
    }
    if (command == "state") {
        std::ostringstream out;
        out << "OK client=" << (isClientConnected() ? 1 : 0);
        // Gives for example "OK client=1 rospec1=2", in order of ID. The client flag and the
        // states are fetched under separate locks, so they may differ by a moment.
        for (const auto& s : rospecStates()) out << " rospec" << s.first << "=" << s.second;
        return out.str();
    }
    return "ERR unknown command";
}

}  // namespace SIM
