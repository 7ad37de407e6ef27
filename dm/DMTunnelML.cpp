/*
 * Turns tag reads, pack-sensor edges and encoder edges into feature vectors per pack and tag, and
 * passes down only the tags a classifier model accepts for that pack. push queues reads and sensor
 * edges; encoder edges drive the rest: extractFeatures converts times into belt positions,
 * registers packs and collects phase-rate samples, and evaluatePack queues a message once a pack
 * has travelled far enough. A worker thread takes these messages in order and classify runs the
 * model. pipelineMutex guards the pipeline state and modelMutex the model, so evaluation does not
 * hold up incoming reads. handOver moves the pipeline state to another instance, which then gets
 * later reads and edges.
 */
#include "dm/DMTunnelML.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/Constants.h"
#include "core/Logger.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/IRFIDSettings.h"
#include "settings/IReaderSettings.h"

namespace DM_Subsystem {

namespace {

constexpr int COUNTRY_CODE_FCC = 840;
constexpr int REGION_FCC = 0;
constexpr int PACK_SENSOR_PORT = 1;
constexpr int ENCODER_PORT = 2;
// Distance from the pack's centre at the sensor to its reference position.
constexpr float REFERENCE_OFFSET = 0.8f;
// A pack measured below this or above the next limit, in metres, is dropped with a warning; the
// limits themselves are accepted.
constexpr float MIN_PACK_LENGTH = 0.05f;
constexpr float MAX_PACK_LENGTH = 1.5f;
// Metres per second. One encoder interval below this marks the packs already registered as slow.
constexpr float SLOW_SPEED = 0.05f;
// A tag last read this far behind the end of the travel is forgotten.
constexpr float FORGET_DISTANCE = 7.0f;
// A tag belongs to a pack's candidates when last read after reference - this.
constexpr float CANDIDATE_DISTANCE = 0.75f;
// Positions stay below this by rebasing, so single precision keeps millimetres.
constexpr float REBASE_LIMIT = 512.0f;
constexpr float PHASE_UNIT = 0.0015339808f;  // 2 pi / 4096 radians
constexpr int PACK_NUMBER_LIMIT = 99999;

// Belt position at which the first feature bin of a pack with reference position x begins. Samples
// before it go into the tag's baseline instead of a bin.
float windowStart(float x) { return x + TUNNEL_ML_BIN_EDGES[0]; }

std::shared_ptr<INTERFACES::IReaderSettings> readerSettingsOf(const std::shared_ptr<INTERFACES::IContext>& context) {
    std::shared_ptr<INTERFACES::IRFIDSettings> rfid = context ? context->getRFIDSettings() : nullptr;
    return rfid ? rfid->getReaderSettings() : nullptr;
}

// Seconds from `from` to `to`, negative when `to` is earlier.
double secondsBetween(std::uint64_t from, std::uint64_t to) {
    // The unsigned difference wraps when `to` is earlier, and the signed cast makes it negative
    // again: from 5000000 to 4500000 microseconds gives -0.5.
    return static_cast<double>(static_cast<std::int64_t>(to - from)) / 1e6;
}

}  // namespace

// An empty path argument selects the default constant. The constructor reads no model file;
// setContext does that.
DMTunnelML::DMTunnelML(const std::shared_ptr<INTERFACES::IDMWorker>& next,
                       const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities, std::string etsiPath,
                       std::string fccPath)
    : FilteredDMWorker(next),
      capabilities(capabilities),
      etsiClassifierPath(etsiPath.empty() ? GLOBAL::ETSI_CLASSIFIER_PATH : std::move(etsiPath)),
      fccClassifierPath(fccPath.empty() ? GLOBAL::FCC_CLASSIFIER_PATH : std::move(fccPath)) {
    thread.start([this] { run(); });
}

DMTunnelML::~DMTunnelML() {
    // The stop message ends the thread after the packs queued before it.
    thread.stop([this] {
        auto stop = std::make_shared<DMTunnelMLWorkerMessage>();
        stop->kind = 1;
        workQueue.push(std::move(stop));
    });
}

// The observer is called from evaluatePack with pipelineMutex held, so it must not call back into
// this method, push, setContext or handOver, which take the same mutex.
void DMTunnelML::setPackObserver(PackObserver observer) {
    std::lock_guard<std::mutex> lock(pipelineMutex);
    packObserver = std::move(observer);
}

// ---- the model ---------------------------------------------------------------------------------

std::string DMTunnelML::chooseClassifierPath() const {
    // Without capabilities the ETSI file is used. A matching country code or a matching region is
    // each enough to select the FCC file.
    std::string path = etsiClassifierPath;
    if (capabilities) {
        if (capabilities->getCountryCode() == COUNTRY_CODE_FCC) {
            path = fccClassifierPath;
        } else if (capabilities->getRegion() == REGION_FCC) {
            path = fccClassifierPath;
        }
    }
    return path;
}

void DMTunnelML::loadClassifier() {
    bool dataError = false;
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        const std::string path = chooseClassifierPath();
        // Cleared before the file is opened, so a failed load leaves no model in force and
        // classify drops the packs, rather than going on with the previous one.
        classifierLoaded = false;
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            GLOBAL::log("TunnelML: Could not read classifier file", GLOBAL::ERROR);
            return;
        }
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        file.seekg(0, std::ios::beg);
        if (size < 0 || !file) {
            GLOBAL::log("TunnelML: Could not read classifier file", GLOBAL::ERROR);
            return;
        }
        int version = 0;
        switch (model.read(file, static_cast<std::uint64_t>(size), version)) {
            case DMTunnelMLModel::Outcome::LOADED:
                classifierLoaded = true;
                break;
            case DMTunnelMLModel::Outcome::BAD_MAGIC:
                GLOBAL::log("TunnelML: Classifier magic number does not match", GLOBAL::ERROR);
                break;
            case DMTunnelMLModel::Outcome::WRONG_VERSION:
                GLOBAL::log("TunnelML: Wrong classifier version: " + std::to_string(version) +
                                ", expected: " + std::to_string(DMTunnelMLModel::VERSION),
                            GLOBAL::ERROR);
                break;
            case DMTunnelMLModel::Outcome::DATA_ERROR:
                dataError = true;
                break;
        }
    }
    // The flag carries this outcome out of the block, so the message is logged after modelMutex is
    // released.
    if (dataError) {
        GLOBAL::log("TunnelML: Error in classifier data", GLOBAL::ERROR);
    }
}

bool DMTunnelML::isClassifierLoaded() {
    std::lock_guard<std::mutex> lock(modelMutex);
    return classifierLoaded;
}

std::string DMTunnelML::formatPackLine(const DMTunnelMLWorkerMessage& message, int positives, int negatives) {
    std::ostringstream line;
    // Speed is rounded to two decimals, while length is cut to whole millimetres: 0.456 m/s prints
    // as 0.46 and a length of 0.2999 m as 299.
    line << message.packNumber << ',' << positives << ',' << negatives << ','
         << static_cast<double>(std::round(message.meanSpeed * 100.0f) / 100.0f) << ','
         << (message.slowConveyor ? 1 : 0) << ',' << static_cast<long long>(message.packLength * 1000.0f) << ',';
    // Metres to millimetres. evaluatePack sets infinity when there is no previous pack, which ends
    // up as ">9999"; a gap of 0.25 m prints as 250.
    const float gap = message.gapToPrevious * 1000.0f;
    // Compared before the conversion, which a huge or missing gap would overflow.
    if (!std::isfinite(gap) || gap >= 10000.0f) {
        line << ">9999";
    } else {
        line << static_cast<long long>(gap);
    }
    return line.str();
}

void DMTunnelML::classify(const std::shared_ptr<DMTunnelMLWorkerMessage>& message) {
    // Held for the whole pack, downstream calls included, so loadClassifier cannot swap the model
    // between two tags. The next stage must therefore not call back into anything that takes
    // modelMutex.
    std::unique_lock<std::mutex> lock(modelMutex);
    if (!classifierLoaded) {
        lock.unlock();
        GLOBAL::log("TunnelML: Classifier not loaded", GLOBAL::ERROR);
        return;
    }
    // Each classified pack is framed by startReading and stopReading, even when no tag is
    // accepted. A pack met without a loaded model gets neither.
    next->startReading();
    int positives = 0;
    int negatives = 0;
    for (std::size_t i = 0; i < message->epcs.size(); ++i) {
        const std::shared_ptr<std::vector<float>>& features =
            i < message->features.size() ? message->features[i] : nullptr;
        // A missing vector, or one whose length differs from the model's input count, is never
        // evaluated. It yields NaN, which fails the comparison below and so counts as a negative.
        const float output =
            features && features->size() == model.inputScale.size() ? model.evaluate(*features)
                                                                      : std::numeric_limits<float>::quiet_NaN();
        if (output >= 0.5f) {
            auto read = std::make_shared<GLOBAL::ResponseEPC>();
            read->setEpc(message->epcs[i]);
            // Accepted tags carry the time the pack's start passed the sensor, not the time they
            // were read.
            read->setTimestamp(message->startTimestamp);
            next->push(read);
            ++positives;
        } else {
            ++negatives;
        }
    }
    next->stopReading();
    GLOBAL::log(formatPackLine(*message, positives, negatives), GLOBAL::DEBUG);
}

void DMTunnelML::run() {
    while (true) {
        std::shared_ptr<DMTunnelMLWorkerMessage> message = workQueue.pop();
        // Null and unknown kinds are skipped; only a message of kind 1 ends the thread.
        if (!message) {
            continue;
        }
        if (message->kind == 1) {
            return;
        }
        if (message->kind == 0) {
            classify(message);
        }
    }
}

// ---- the pipeline ------------------------------------------------------------------------------

void DMTunnelML::setContext(std::shared_ptr<INTERFACES::IContext> newContext) {
    {
        std::lock_guard<std::mutex> lock(pipelineMutex);
        context = newContext;
        // Lets extractFeatures report unusable encoder settings once more under the new context.
        pulsesRefused = false;
    }
    next->setContext(newContext);
    // Runs without pipelineMutex, so reads and edges are still accepted while the file loads. It
    // waits for modelMutex, and so for a pack being classified.
    loadClassifier();
    std::lock_guard<std::mutex> lock(pipelineMutex);
    packNumber = 0;
}

// Reads and GPI edges are consumed here, and the tags classify accepts go down as new messages.
// Null and every other type pass straight through.
void DMTunnelML::push(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        next->push(message);
        return;
    }
    std::shared_ptr<DMTunnelML> forward;
    switch (message->getType()) {
        case GLOBAL::RESPONSE_EPC: {
            std::lock_guard<std::mutex> lock(pipelineMutex);
            if (!successor) {
                readRing.push(std::static_pointer_cast<INTERFACES::IEPC>(message));
                return;
            }
            // Only noted under the lock; the message is forwarded after it is released, so this
            // stage's mutex is not held while the successor takes its own.
            forward = successor;
            break;
        }
        case GLOBAL::RESPONSE_GPI: {
            auto gpi = std::dynamic_pointer_cast<GLOBAL::IGPI>(message);
            if (!gpi) {
                return;
            }
            // Reads and edges come from the reader and from the simulation input; the
            // pipeline is one sequence, so they take turns.
            std::lock_guard<std::mutex> lock(pipelineMutex);
            if (successor) {
                forward = successor;
                break;
            }
            // Sensor edges only wait in their ring, as reads do. Nothing is placed or evaluated
            // until encoder edges arrive, and edges of other ports are dropped.
            if (gpi->getPort() == PACK_SENSOR_PORT) {
                lightBarrierRing.push(gpi);
            } else if (gpi->getPort() == ENCODER_PORT) {
                extractFeatures(gpi);
            }
            return;
        }
        default:
            next->push(message);
            return;
    }
    forward->push(message);
}

void DMTunnelML::handOver(const std::shared_ptr<INTERFACES::IDMWorker>& to) {
    const std::shared_ptr<DMTunnelML> peer = std::dynamic_pointer_cast<DMTunnelML>(to);
    if (!peer || peer.get() == this) {
        return;  // a change that takes the stage out changes the mode: it hands nothing on
    }
    // Both mutexes are taken together without a deadlock, so no read or edge can slip in between
    // the moved state and the setting of `successor`.
    std::scoped_lock lock(pipelineMutex, peer->pipelineMutex);
    if (successor) {
        return;
    }
    // The new stage is not in the chain yet: its pipeline is as new, and takes this one's.
    peer->packNumber = packNumber;
    peer->tagRecords = std::move(tagRecords);
    peer->lastSeenHead = std::move(lastSeenHead);
    peer->lastSeenTail = std::move(lastSeenTail);
    // Popping from the front and pushing in the same order keeps the entries in sequence, which
    // the timestamp loops in extractFeatures rely on.
    for (auto read = readRing.pop(); read; read = readRing.pop()) peer->readRing.push(read);
    for (auto edge = lightBarrierRing.pop(); edge; edge = lightBarrierRing.pop()) peer->lightBarrierRing.push(edge);
    peer->encoderEdgeCount = encoderEdgeCount;
    peer->previousEncoderEvent = std::move(previousEncoderEvent);
    peer->currentEncoderEvent = std::move(currentEncoderEvent);
    peer->packStartPosition = packStartPosition;
    peer->packStartTime = packStartTime;
    peer->samples.swap(samples);
    peer->sampleWriteIndex = sampleWriteIndex;
    peer->packs = packs;
    peer->firstPack = firstPack;
    peer->packCount = packCount;
    tagRecords.clear();
    packCount = 0;
    successor = peer;
}

// Works on the interval between the two stored encoder edges, not the one ending at `edge`, which
// is only stored at the end. Reads and sensor edges that arrive late but are stamped before the
// interval's end can so still be placed. The first two edges only fill the two stored events.
// Called with pipelineMutex held.
void DMTunnelML::extractFeatures(const std::shared_ptr<GLOBAL::IGPI>& edge) {
    if (!context) {
        GLOBAL::log("TunnelML: Context not set", GLOBAL::ERROR);
        return;
    }
    std::shared_ptr<INTERFACES::IReaderSettings> reader = readerSettingsOf(context);
    const float ppm = reader ? reader->getEncPulsesPerMeter() : -1.0f;
    // Reader settings of another set-up answer -1: every position would be nonsense.
    if (!(ppm > 0.0f) || !std::isfinite(ppm)) {
        // Logged once, not at every encoder edge, until usable settings or a new context reset the
        // flag.
        if (!pulsesRefused) {
            pulsesRefused = true;
            GLOBAL::log("TunnelML: Encoder pulses per metre not positive, encoder edges ignored", GLOBAL::ERROR);
        }
        return;
    }
    pulsesRefused = false;

    if (previousEncoderEvent) {
        const std::shared_ptr<GLOBAL::IGPI>& p = previousEncoderEvent;
        const std::shared_ptr<GLOBAL::IGPI>& c = currentEncoderEvent;
        const std::uint64_t n = encoderEdgeCount;
        const std::uint64_t pTime = p->getTimestamp();
        const std::uint64_t cTime = c->getTimestamp();
        // Each encoder edge counts as half a pulse. With 1000 pulses per metre and n = 10, the
        // interval runs from 0.005 m to 0.0055 m; if it took 1 ms, the speed is 0.5 m/s.
        const float sP = static_cast<float>(n) * 0.5f / ppm;
        const float sC = static_cast<float>(n + 1) * 0.5f / ppm;
        const float dt = static_cast<float>(secondsBetween(pTime, cTime));
        const float v = (0.5f / dt) / ppm;
        // Assumes constant speed within the interval. A time before the interval's start gives a
        // position behind sP.
        auto positionAt = [&](std::uint64_t t) { return sP + v * static_cast<float>(secondsBetween(pTime, t)); };
        if (v < SLOW_SPEED) {
            // Marks free slots too, which does no harm because registering a pack clears its flag.
            for (auto& pack : packs) pack.slow = true;
        }

        // Pack-sensor edges up to the interval's end.
        for (auto g = lightBarrierRing.peek(); g && g->getTimestamp() <= cTime; g = lightBarrierRing.peek()) {
            lightBarrierRing.pop();
            const float s = positionAt(g->getTimestamp());
            if (g->getState()) {
                packStartPosition = s;
                packStartTime = g->getTimestamp();
                continue;
            }
            // No start edge has been seen yet, so this end edge has no length to measure.
            if (std::isnan(packStartPosition)) {
                continue;
            }
            const float length = s - packStartPosition;
            if (length < MIN_PACK_LENGTH || length > MAX_PACK_LENGTH) {
                GLOBAL::log("TunnelML: pack length out of range, ignoring pack", GLOBAL::WARNING);
            } else if (packCount + 1 > MAX_PACKS) {
                GLOBAL::log("TunnelML: pack pipeline overflow, ignoring pack", GLOBAL::WARNING);
            } else {
                // Slots are reused in a circle, counted on from the oldest pack still waiting.
                TunnelMLPack& pack = packs[(firstPack + packCount) % TUNNEL_ML_PACK_SLOTS];
                // The middle of the two sensor positions plus the offset: start 2.0 m and end 2.4
                // m give length 0.4 m and reference 3.0 m.
                pack.referencePosition = REFERENCE_OFFSET + (packStartPosition + s) / 2.0f;
                pack.length = length;
                pack.startTime = packStartTime;
                pack.slow = false;
                ++packCount;
                // The write index points at the oldest sample. If even that one lies inside the
                // new pack's window, earlier samples of the window may already have left the ring
                // without being counted for this pack. The pack is kept all the same.
                const TunnelMLSample& oldest = samples[sampleWriteIndex];
                if (oldest.tag && oldest.position >= windowStart(pack.referencePosition)) {
                    GLOBAL::log("TunnelML: pack too long, some readings could not be added to features",
                                GLOBAL::WARNING);
                }
            }
        }

        // Reads up to the interval's end.
        for (auto r = readRing.peek(); r && r->getTimestamp() <= cTime; r = readRing.peek()) {
            readRing.pop();
            const int a = r->getAntenna() - 1;
            if (a != 0 && a != 1) {
                GLOBAL::log("TunnelML: Unknown antenna number " + std::to_string(r->getAntenna()), GLOBAL::ERROR);
                continue;
            }
            const float s = positionAt(r->getTimestamp());
            // Done before the phase rate is known, so a read that yields no sample still renews
            // the tag's last position.
            std::shared_ptr<DMTunnelMLFeatures> tag = getTagRecord(r->getEpc(), s);
            DMTunnelMLAntennaFeatures& features = tag->antennas[static_cast<std::size_t>(a)];
            features.updateMaximum(r->getPeakRssi(), s);
            // Keeping the low 11 bits folds phases half a turn apart onto the same value: 2304
            // becomes 256, about 0.393 radians.
            const float phase = static_cast<float>(r->getPhase() & 0x7FF) * PHASE_UNIT;
            TunnelMLSample sample = features.updatePhaseRate(s, v, phase);
            if (std::isnan(sample.rate)) {
                continue;
            }
            // Must come before the write below, which overwrites the slot of the oldest sample.
            commitOldestSample();
            sample.tag = std::move(tag);
            sample.antenna = a;
            samples[sampleWriteIndex] = std::move(sample);
            sampleWriteIndex = (sampleWriteIndex + 1) % SAMPLE_COUNT;
        }

        encoderEdgeCount = n + 1;
        // The list is ordered by latest read, so the loop can stop at the first tag still near
        // enough.
        while (lastSeenHead && lastSeenHead->lastPosition < sC - FORGET_DISTANCE) {
            tagRecords.erase(lastSeenHead->epc);
            std::shared_ptr<LastSeenListItem> following = lastSeenHead->next;
            // Neighbours hold shared pointers to each other, so both directions are cut; otherwise
            // the removed item would never be freed.
            lastSeenHead->next.reset();
            if (following) {
                following->prev.reset();
            } else {
                lastSeenTail.reset();
            }
            lastSeenHead = std::move(following);
        }
        // After the reads of the interval, so a pack that falls due at its end has them included.
        evaluatePack(sC, cTime);
    }

    previousEncoderEvent = currentEncoderEvent;
    currentEncoderEvent = edge;

    // With 1000 pulses per metre this triggers when the newer stored edge is number 1024000. The
    // older one, at 511.9995 m, becomes the new zero.
    if (static_cast<float>(encoderEdgeCount + 1) * 0.5f / ppm >= REBASE_LIMIT) {
        const float d = static_cast<float>(encoderEdgeCount) * 0.5f / ppm;
        encoderEdgeCount = 0;
        rebase(d);
    }
}

// Moves the sample about to be overwritten out of the ring: into the bins of each waiting pack
// whose window has begun by its position, and then into the tag's running rate.
void DMTunnelML::commitOldestSample() {
    TunnelMLSample& oldest = samples[sampleWriteIndex];
    if (!oldest.tag) {
        return;
    }
    DMTunnelMLAntennaFeatures& features = oldest.tag->antennas[static_cast<std::size_t>(oldest.antenna)];
    for (std::size_t i = 0; i < packCount; ++i) {
        const std::size_t k = (firstPack + i) % TUNNEL_ML_PACK_SLOTS;
        const float x = packs[k].referencePosition;
        if (windowStart(x) <= oldest.position) {
            // Taken before the fold below, so the running rate it captures does not yet contain
            // this sample.
            oldest.tag->takeSnapshot(k);
            features.addSampleToBin(k, oldest, x);
        }
    }
    features.rate.fold(oldest.rate, oldest.position);
}

// Every stored position must shift by the same distance, since the code compares them with each
// other. A position field added later has to be shifted here too.
void DMTunnelML::rebase(float d) {
    packStartPosition -= d;
    for (auto& sample : samples) sample.position -= d;
    // Includes slots already evaluated, because the gap to the previous pack is measured from
    // them.
    for (auto& pack : packs) pack.referencePosition -= d;
    for (auto& entry : tagRecords) entry.second->shiftPositions(d);
    for (auto item = lastSeenHead; item; item = item->next) item->lastPosition -= d;
}

// Finds or creates the tag's record and moves its list item to the tail: with A, B, C in the list,
// a read of B gives A, C, B. The forgetting loop in extractFeatures depends on this order.
std::shared_ptr<DMTunnelMLFeatures> DMTunnelML::getTagRecord(const std::string& epc, float position) {
    auto found = tagRecords.find(epc);
    if (found == tagRecords.end()) {
        auto record = std::make_shared<DMTunnelMLFeatures>(2);
        auto item = std::make_shared<LastSeenListItem>();
        item->prev = lastSeenTail;
        item->epc = epc;
        item->lastPosition = position;
        if (lastSeenTail) {
            lastSeenTail->next = item;
        } else {
            lastSeenHead = item;
        }
        lastSeenTail = item;
        record->lastSeen = item;
        tagRecords.emplace(epc, record);
        return record;
    }
    std::shared_ptr<DMTunnelMLFeatures> record = found->second;
    std::shared_ptr<LastSeenListItem> item = record->lastSeen;
    item->lastPosition = position;
    if (item != lastSeenTail) {
        // Unlink, then append at the tail.
        if (item->prev) {
            item->prev->next = item->next;
        } else {
            lastSeenHead = item->next;
        }
        // An item that is not the tail has a successor, so `next` needs no null test.
        item->next->prev = item->prev;
        item->prev = lastSeenTail;
        item->next.reset();
        lastSeenTail->next = item;
        lastSeenTail = item;
    }
    return record;
}

// Handles at most one pack per encoder interval, the oldest waiting; another one already due
// follows at the next edge.
void DMTunnelML::evaluatePack(float position, std::uint64_t time) {
    if (packCount == 0) {
        return;
    }
    const std::size_t k = firstPack;
    const TunnelMLPack& pack = packs[k];
    const float x = pack.referencePosition;
    std::shared_ptr<INTERFACES::IReaderSettings> reader = readerSettingsOf(context);
    const float dop = reader ? reader->getDataOutputPoint() : -1.0f;
    // With reference 3.0 m and an output point of 0.5 m, the pack is evaluated at the first
    // interval end at or beyond 3.5 m.
    if (x + dop > position) {
        return;
    }
    for (auto& entry : tagRecords) {
        entry.second->takeSnapshot(k);
    }
    // Samples still in the ring are counted for this pack but stay there, since later packs may
    // need them too. Those before the window go into this slot's snapshot, not the running rate,
    // which takes them when they leave the ring.
    for (std::size_t i = 0; i < SAMPLE_COUNT; ++i) {
        const TunnelMLSample& sample = samples[(sampleWriteIndex + i) % SAMPLE_COUNT];
        if (!sample.tag) {
            continue;
        }
        DMTunnelMLAntennaFeatures& features = sample.tag->antennas[static_cast<std::size_t>(sample.antenna)];
        if (sample.position >= windowStart(x)) {
            features.addSampleToBin(k, sample, x);
        } else {
            features.snapshots[k].fold(sample.rate, sample.position);
        }
    }

    auto message = std::make_shared<DMTunnelMLWorkerMessage>();
    message->kind = 0;
    message->packNumber = packNumber;
    packNumber = packNumber >= PACK_NUMBER_LIMIT ? 0 : packNumber + 1;
    // Distance from the pack's start at the sensor to the output point, over the time taken: 0.5 +
    // 0.8 + 0.4 / 2 = 1.5 m in 3 s gives 0.5 m/s.
    message->meanSpeed = (dop + REFERENCE_OFFSET + pack.length / 2.0f) /
                         static_cast<float>(secondsBetween(pack.startTime, time));
    message->slowConveyor = pack.slow;
    message->packLength = pack.length;
    // The slot before k still holds the pack evaluated last, as slots are not wiped after use.
    const TunnelMLPack& previous = packs[(k + TUNNEL_ML_PACK_SLOTS - 1) % TUNNEL_ML_PACK_SLOTS];
    if (std::isnan(previous.referencePosition)) {
        message->gapToPrevious = std::numeric_limits<float>::infinity();
    } else {
        // Centre distance less half of both lengths: references 3.0 m and 2.3 m with lengths 0.4 m
        // and 0.2 m leave a gap of 0.4 m.
        message->gapToPrevious = (x - previous.referencePosition) - (pack.length + previous.length) / 2.0f;
    }
    message->startTimestamp = pack.startTime;
    for (auto& entry : tagRecords) {
        if (entry.second->lastSeen->lastPosition > x - CANDIDATE_DISTANCE) {
            // Both lists grow together, because classify pairs tag and features by index.
            message->epcs.push_back(entry.first);
            message->features.push_back(entry.second->getFeatureVector(k, x));
        }
        for (auto& antenna : entry.second->antennas) {
            // Done for every tag, candidate or not, after its vector is taken, so the next pack
            // given this slot does not inherit old bins.
            antenna.resetSlot(k);
        }
    }
    firstPack = (k + 1) % TUNNEL_ML_PACK_SLOTS;
    --packCount;
    if (packObserver) {
        packObserver(*message);
    }
    // Must stay last, as the message is moved away here; the model then runs on the worker thread.
    workQueue.push(std::move(message));
}

}  // namespace DM_Subsystem
