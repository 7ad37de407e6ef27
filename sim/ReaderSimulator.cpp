#include "sim/ReaderSimulator.h"

#include "core/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "core/Logger.h"
#include "llrp/LLRPFrame.h"
#include "sim/ConveyorRun.h"
#include "sim/RequestChecks.h"
#include "sim/TagSchedule.h"

namespace SIM {

using Clock = std::chrono::steady_clock;
using namespace LLRP;

namespace {

constexpr int TICK_MS = 5;
// A tick this much later than the one before made up for a stall of the engine thread.
constexpr int LATE_TICK_MS = 20;
// The most reading time one tick makes up (see EngineLag).
constexpr double MAX_CATCH_UP_S = 1.0;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseNumber(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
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
    if (errno != 0 || *end != '\0' || !(v >= 0) || v > 100000) return false;
    out = v;
    return true;
}

CLLRPStatus statusOf(std::uint16_t code) {
    CLLRPStatus s;
    s.StatusCode = code;
    if (code != M_Success) {
        s.ErrorDescription = "simulated failure";
    }
    return s;
}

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

template <typename Response>
std::unique_ptr<CMessage> statusResponse(CLLRPStatus status) {
    auto r = std::make_unique<Response>();
    r->LLRPStatus = std::move(status);
    return r;
}

// The ROSpecID of the five messages that address one ROSpec (each its own class).
std::uint32_t rospecIdOf(const CMessage& m) {
    switch (m.getType()) {
        case ENABLE_ROSPEC: return static_cast<const CENABLE_ROSPEC&>(m).ROSpecID;
        case DISABLE_ROSPEC: return static_cast<const CDISABLE_ROSPEC&>(m).ROSpecID;
        case START_ROSPEC: return static_cast<const CSTART_ROSPEC&>(m).ROSpecID;
        case STOP_ROSPEC: return static_cast<const CSTOP_ROSPEC&>(m).ROSpecID;
        case DELETE_ROSPEC: return static_cast<const CDELETE_ROSPEC&>(m).ROSpecID;
        default: return 0;
    }
}

}  // namespace

bool parseTag(const std::string& text, SimTag& tag, std::string& error) {
    std::istringstream in(text);
    std::string word;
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
        t.epc.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    while (in >> word) {
        auto eq = word.find('=');
        std::string key = word.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        long long v = 0;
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

ReaderSimulator::ReaderSimulator(SimulatorOptions opts) : options(std::move(opts)) { resetToFactoryDefault(); }

ReaderSimulator::~ReaderSimulator() { stop(); }

std::uint64_t ReaderSimulator::nowMicros() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

void ReaderSimulator::resetToFactoryDefault() {
    const auto& p = options.profile;
    gpiLevels.assign(p.gpis + 1u, false);
    gpiEnabled.assign(p.gpis + 1u, false);
    gpiDebounce.assign(p.gpis + 1u, 0);
    gpoLevels.assign(p.gpos + 1u, false);
    gpoModes.assign(p.gpos + 1u, 0);
    eventStates.clear();
    defaultReportSpec = CROReportSpec{};
    defaultReportSpec.ROReportTrigger = 2;
    defaultReportSpec.N = 1;
    defaultReportSpec.TagReportContentSelector.EnableAntennaID = true;
    defaultReportSpec.TagReportContentSelector.EnablePeakRSSI = true;
    defaultReportSpec.TagReportContentSelector.EnableFirstSeenTimestamp = true;
    keepalivePeriodMs = 0;
}

bool ReaderSimulator::start(std::string& error) {
    if (listenFd >= 0) {
        return true;
    }
    const int fd = GLOBAL::openListeningSocket(options.address, options.port, 4, boundPort, error);
    if (fd < 0) {
        return false;
    }
    listenFd = fd;
    acceptThread.start([this] { acceptLoop(); });
    engineThread.start([this] { engineLoop(); });
    return true;
}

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
        int ready = ::poll(&p, 1, 100);
        if (ready <= 0) {
            continue;
        }
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        bool busy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            busy = sessionActive;
        }
        if (busy) {
            // A reader takes one client; the newcomer is told why and let go.
            CREADER_EVENT_NOTIFICATION refusal;
            refusal.ReaderEventNotificationData.emplace();
            refusal.ReaderEventNotificationData->UTCTimestamp = CUTCTimestamp{nowMicros()};
            refusal.ReaderEventNotificationData->ConnectionAttemptEvent =
                CConnectionAttemptEvent{Failed_A_Client_Initiated_Connection_Already_Exists};
            auto bytes = refusal.encode();
            [[maybe_unused]] ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        endSession();
        beginSession(fd);
    }
}

void ReaderSimulator::beginSession(int fd) {
    {
        std::lock_guard<std::mutex> sending(sendMutex);
        sessionSocket.adopt(fd);
    }
    Greeting how;
    std::uint16_t failStatus;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sessionActive = true;
        how = greeting;
        failStatus = greetingFailStatus;
        nextKeepalive = Clock::now() + std::chrono::milliseconds(keepalivePeriodMs);
        sessionGeneration = generation;
        if (how == Greeting::KeepaliveFirst) {
            queueKeepalive();
        }
        if (how == Greeting::Success || how == Greeting::FailStatus) {
            CREADER_EVENT_NOTIFICATION hello;
            hello.ReaderEventNotificationData.emplace();
            hello.ReaderEventNotificationData->UTCTimestamp = CUTCTimestamp{nowMicros()};
            hello.ReaderEventNotificationData->ConnectionAttemptEvent =
                CConnectionAttemptEvent{how == Greeting::Success ? std::uint16_t(0) : failStatus};
            queue(hello);
        }
    }
    flushOutbox();
    sessionThread.start([this] { sessionLoop(); });
}

void ReaderSimulator::endSession() {
    sessionSocket.shutdownLink();
    sessionThread.stop([this] {
        sessionSocket.interrupt();
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    });
    {
        std::lock_guard<std::mutex> sending(sendMutex);
        sessionSocket.close();
    }
    std::lock_guard<std::mutex> lock(mutex);
    sessionActive = false;
    outbox.clear();
}

void ReaderSimulator::sessionLoop() {
    std::vector<std::uint8_t> frame;
    while (sessionThread.isRunning()) {
        {
            // A hung reader leaves the requests in the socket.
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return !stalled || !sessionThread.isRunning(); });
        }
        auto result = sessionSocket.readFrame(-1, frame);
        if (result != LLRPM_Subsystem::FrameResult::Frame) {
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (sessionGeneration != generation) {
                break;  // the reader restarted under this link; it is closing
            }
            frames.push_back({true, frame});
        }
        changed.notify_all();
        LLRP::DecodeResult decoded = decodeFrame(frame);
        std::unique_ptr<CMessage> request = std::move(decoded.message);
        const std::string& error = decoded.error;
        int delay;
        {
            std::lock_guard<std::mutex> lock(mutex);
            delay = responseDelayMs;
        }
        if (delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::unique_ptr<CMessage> answer;
            if (!request) {
                GLOBAL::log("Simulator: refused frame: " + error, GLOBAL::WARNING);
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
            if (answer) {
                queue(*answer);
            }
            for (auto& out : deferred) {
                if (options.recordReports || out.reads == 0) frames.push_back({false, out.bytes});
                outbox.push_back(std::move(out));
            }
            deferred.clear();
        }
        flushOutbox();
        if (request && request->getType() == CLOSE_CONNECTION) {
            break;
        }
    }
    sessionSocket.shutdownLink();
    std::lock_guard<std::mutex> lock(mutex);
    sessionActive = false;
}

std::uint16_t ReaderSimulator::statusFor(std::uint16_t requestType, std::uint16_t natural) const {
    auto it = forcedStatus.find(requestType);
    return it == forcedStatus.end() ? natural : it->second;
}

std::unique_ptr<CMessage> ReaderSimulator::handle(const CMessage& request) {
    const auto now = Clock::now();
    const std::uint16_t type = request.getType();
    auto refusal = refusals.find(type);
    if (refusal != refusals.end()) {
        const std::uint16_t code = refusal->second.first;
        if (--refusal->second.second == 0) refusals.erase(refusal);
        if (auto refused = refusedAnswer(type, code)) return refused;
    }
    auto forced = [&](std::uint16_t natural) { return statusFor(type, natural); };
    switch (type) {
        case GET_READER_CAPABILITIES: {
            auto r = capabilitiesResponse();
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
            if (id == 0 && type != START_ROSPEC && type != STOP_ROSPEC) {
                for (auto& entry : specs) targets.push_back(entry.first);
            } else if (specs.count(id)) {
                targets.push_back(id);
            } else if (code == M_Success) {
                code = A_Invalid;
            }
            if (code == M_Success) {
                for (auto target : targets) {
                    SpecState& s = specs[target];
                    if (type == ENABLE_ROSPEC && s.state == 0) {
                        s.state = 1;
                        s.periodicArmed = false;
                    } else if (type == DISABLE_ROSPEC) {
                        endSpec(s, true);
                    } else if (type == START_ROSPEC) {
                        if (s.state == 0) {
                            code = A_Invalid;
                        } else if (s.state == 1) {
                            startSpec(s, now);
                        }
                    } else if (type == STOP_ROSPEC) {
                        if (s.state == 2) endSpec(s, false);
                    } else if (type == DELETE_ROSPEC) {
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
            return statusResponse<CDELETE_ACCESSSPEC_RESPONSE>(forced(M_Success));
        case GET_REPORT:
            for (auto& entry : specs) flushReads(entry.second, 0);
            return nullptr;
        case KEEPALIVE_ACK:
            acknowledged(request.getMessageID());
            return nullptr;
        case ENABLE_EVENTS_AND_REPORTS:
            return nullptr;
        case CLOSE_CONNECTION:
            return statusResponse<CCLOSE_CONNECTION_RESPONSE>(forced(M_Success));
        case CUSTOM_MESSAGE:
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

std::unique_ptr<CMessage> ReaderSimulator::capabilitiesResponse() const {
    const auto& p = options.profile;
    auto r = std::make_unique<CGET_READER_CAPABILITIES_RESPONSE>();
    CGeneralDeviceCapabilities g;
    g.MaxNumberOfAntennaSupported = p.maxAntennas;
    g.CanSetAntennaProperties = p.canSetAntennaProperties;
    g.HasUTCClockCapability = p.utcClock;
    g.DeviceManufacturerName = p.manufacturer;
    g.ModelName = p.modelNumber;
    g.ReaderFirmwareVersion = p.firmwareVersion;
    for (std::size_t i = 0; i < p.receiveSensitivity.size(); ++i) {
        g.ReceiveSensitivityTableEntry.push_back({static_cast<std::uint16_t>(i + 1), p.receiveSensitivity[i]});
    }
    g.GPIOCapabilities = CGPIOCapabilities{p.gpis, p.gpos};
    for (std::uint16_t a = 1; a <= p.maxAntennas; ++a) {
        g.PerAntennaAirProtocol.push_back({a, {1}});
    }
    r->GeneralDeviceCapabilities = g;

    CLLRPCapabilities l;
    l.CanReportBufferFillWarning = true;
    l.SupportsEventAndReportHolding = true;
    l.MaxNumPriorityLevelsSupported = 1;
    l.MaxNumROSpecs = 1;
    l.MaxNumSpecsPerROSpec = 32;
    l.MaxNumInventoryParameterSpecsPerAISpec = 1;
    l.MaxNumAccessSpecs = 1508;
    l.MaxNumOpSpecsPerAccessSpec = 8;
    r->LLRPCapabilities = l;

    CRegulatoryCapabilities reg;
    reg.CountryCode = p.countryCode;
    reg.CommunicationsStandard = p.communicationsStandard;
    CUHFBandCapabilities band;
    for (std::size_t i = 0; i < p.transmitPower.size(); ++i) {
        band.TransmitPowerLevelTableEntry.push_back({static_cast<std::uint16_t>(i + 1), p.transmitPower[i]});
    }
    CFrequencyInformation freq;
    freq.Hopping = p.hopping;
    if (p.hopping) {
        CFrequencyHopTable hop;
        hop.HopTableID = 1;
        hop.Frequency = p.frequencies;
        freq.FrequencyHopTable.push_back(hop);
    } else {
        freq.FixedFrequencyTable = CFixedFrequencyTable{p.frequencies};
    }
    band.FrequencyInformation = freq;
    CC1G2UHFRFModeTable modes;
    for (const auto& m : p.rfModes) {
        CC1G2UHFRFModeTableEntry e;
        e.ModeIdentifier = m.modeIdentifier;
        e.DRValue = m.drValue;
        e.EPCHAGTCConformance = m.epcHagTcConformance;
        e.MValue = m.mValue;
        e.ForwardLinkModulation = m.forwardLinkModulation;
        e.SpectralMaskIndicator = m.spectralMaskIndicator;
        e.BDRValue = m.bdrValue;
        e.PIEValue = m.pieValue;
        e.MinTariValue = m.minTari;
        e.MaxTariValue = m.maxTari;
        e.StepTariValue = m.stepTari;
        modes.C1G2UHFRFModeTableEntry.push_back(e);
    }
    band.C1G2UHFRFModeTable.push_back(modes);
    reg.UHFBandCapabilities = band;
    r->RegulatoryCapabilities = reg;

    CC1G2LLRPCapabilities c1g2;
    c1g2.CanSupportBlockErase = true;
    c1g2.CanSupportBlockWrite = true;
    c1g2.MaxNumSelectFiltersPerQuery = p.maxSelectFiltersPerQuery;
    r->C1G2LLRPCapabilities = c1g2;

    CImpinjDetailedVersion v;
    v.ModelName = p.modelName;
    v.SerialNumber = p.serialNumber;
    v.SoftwareVersion = p.softwareVersion;
    v.FirmwareVersion = p.firmwareVersion;
    v.FPGAVersion = p.fpgaVersion;
    v.PCBAVersion = p.pcbaVersion;
    if (!p.hubs.empty()) {
        CImpinjHubVersions hubs;
        for (const auto& h : p.hubs) {
            hubs.ImpinjArrayVersion.push_back({h.serialNumber, h.firmwareVersion, h.pcbaVersion});
        }
        v.ImpinjHubVersions = hubs;
    }
    r->Custom.push_back(v);
    return r;
}

std::unique_ptr<CMessage> ReaderSimulator::configResponse(const CGET_READER_CONFIG& request) const {
    const auto& p = options.profile;
    auto r = std::make_unique<CGET_READER_CONFIG_RESPONSE>();
    const unsigned what = request.RequestedData;
    auto wants = [&](unsigned item) { return what == 0 || what == item; };
    // No Identification: nothing here reads it, and tshark 4.0 misreads its ReaderID
    // vector (it flags a correctly encoded one as malformed), which would hide real faults
    // in the decode test.
    if (wants(2)) {
        for (std::uint16_t a = 1; a <= p.maxAntennas; ++a) {
            if (request.AntennaID != 0 && request.AntennaID != a) continue;
            CAntennaProperties ap;
            ap.AntennaConnected = false;
            for (auto c : p.connectedAntennas) ap.AntennaConnected |= c == a;
            ap.AntennaID = a;
            ap.AntennaGain = 0;
            r->AntennaProperties.push_back(ap);
        }
    }
    if (wants(5)) {
        CReaderEventNotificationSpec spec;
        for (std::uint16_t e = 0; e <= 8; ++e) {
            spec.EventNotificationState.push_back({e, eventEnabled(e)});
        }
        r->ReaderEventNotificationSpec = spec;
    }
    if (wants(4)) {
        r->ROReportSpec = defaultReportSpec;
    }
    if (wants(8)) {
        r->KeepaliveSpec = CKeepaliveSpec{static_cast<std::uint8_t>(keepalivePeriodMs ? 1 : 0), keepalivePeriodMs};
    }
    if (wants(9)) {
        for (std::uint16_t port = 1; port <= p.gpis; ++port) {
            if (request.GPIPortNum != 0 && request.GPIPortNum != port) continue;
            r->GPIPortCurrentState.push_back(
                {port, gpiEnabled[port], static_cast<std::uint8_t>(gpiLevels[port] ? 1 : 0)});
        }
    }
    if (wants(10)) {
        for (std::uint16_t port = 1; port <= p.gpos; ++port) {
            if (request.GPOPortNum != 0 && request.GPOPortNum != port) continue;
            r->GPOWriteData.push_back({port, static_cast<bool>(gpoLevels[port])});
        }
    }
    const auto* impinj = findCustom<CImpinjRequestedData>(request.Custom);
    if (impinj && (impinj->RequestedData == 2000 || impinj->RequestedData == 2001)) {
        r->Custom.push_back(CImpinjSubRegulatoryRegion{p.region});
    }
    if (impinj && (impinj->RequestedData == 2000 || impinj->RequestedData == 2003)) {
        for (std::uint16_t port = 1; port <= p.gpis; ++port) {
            r->Custom.push_back(CImpinjGPIDebounceConfiguration{port, gpiDebounce[port]});
        }
    }
    if (impinj && (impinj->RequestedData == 2000 || impinj->RequestedData == 2015)) {
        std::uint16_t hubId = 1;
        for (const auto& h : p.hubs) {
            r->Custom.push_back(CImpinjHubConfiguration{hubId++, h.connected, h.fault});
        }
    }
    return r;
}

std::uint16_t ReaderSimulator::applyConfig(const CSET_READER_CONFIG& request) {
    const auto& p = options.profile;
    // Check everything first so that a refused request changes nothing.
    for (const auto& g : request.GPIPortCurrentState) {
        if (g.GPIPortNum == 0 || g.GPIPortNum > p.gpis) return A_OutOfRange;
    }
    for (const auto& g : request.GPOWriteData) {
        if (g.GPOPortNumber == 0 || g.GPOPortNumber > p.gpos) return A_OutOfRange;
    }
    for (const auto& c : request.Custom) {
        if (const auto* d = std::get_if<CImpinjGPIDebounceConfiguration>(&c)) {
            if (d->GPIPortNum == 0 || d->GPIPortNum > p.gpis) return A_OutOfRange;
        } else if (const auto* a = std::get_if<CImpinjAdvancedGPOConfiguration>(&c)) {
            if (a->GPOPortNum == 0 || a->GPOPortNum > p.gpos) return A_OutOfRange;
        }
    }
    if (request.ResetToFactoryDefault) {
        resetToFactoryDefault();
    }
    if (request.ReaderEventNotificationSpec) {
        for (const auto& e : request.ReaderEventNotificationSpec->EventNotificationState) {
            eventStates[e.EventType] = e.NotificationState;
        }
    }
    if (request.ROReportSpec) {
        defaultReportSpec = *request.ROReportSpec;
    }
    if (request.KeepaliveSpec) {
        keepalivePeriodMs = request.KeepaliveSpec->KeepaliveTriggerType == 1 ? request.KeepaliveSpec->PeriodicTriggerValue : 0;
        nextKeepalive = Clock::now() + std::chrono::milliseconds(keepalivePeriodMs);
    }
    for (const auto& g : request.GPOWriteData) gpoLevels[g.GPOPortNumber] = g.GPOData;
    for (const auto& g : request.GPIPortCurrentState) gpiEnabled[g.GPIPortNum] = g.Config;
    for (const auto& c : request.Custom) {
        if (const auto* d = std::get_if<CImpinjGPIDebounceConfiguration>(&c)) {
            gpiDebounce[d->GPIPortNum] = d->GPIDebounceTimerMSec;
        } else if (const auto* a = std::get_if<CImpinjAdvancedGPOConfiguration>(&c)) {
            gpoModes[a->GPOPortNum] = a->GPOMode;
        }
    }
    return M_Success;
}

void ReaderSimulator::logRefusal(const CMessage& request, const CLLRPStatus& status) {
    ++refusedRequests;
    GLOBAL::log(std::string("Simulator: refused ") + request.getName() + ": " + status.ErrorDescription,
                GLOBAL::WARNING);
}

std::uint64_t ReaderSimulator::refusedCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return refusedRequests;
}

bool ReaderSimulator::eventEnabled(std::uint16_t eventType) const {
    auto it = eventStates.find(eventType);
    return it != eventStates.end() && it->second;
}

void ReaderSimulator::queue(const CMessage& message, std::uint32_t reads) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!message.encode(bytes, &error)) {
        GLOBAL::log(std::string("Simulator: cannot encode ") + message.getName() + ": " + error, GLOBAL::ERROR);
        return;
    }
    madeReads.fetch_add(reads, std::memory_order_relaxed);
    if (deferring) {
        deferred.push_back({std::move(bytes), reads});
        return;
    }
    if (options.recordReports || reads == 0) frames.push_back({false, bytes});
    outbox.push_back({std::move(bytes), reads});
    changed.notify_all();
}

void ReaderSimulator::flushOutbox() {
    std::lock_guard<std::mutex> sending(sendMutex);
    std::vector<Outgoing> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stalled) {
            return;
        }
        batch.swap(outbox);
    }
    if (batch.empty()) {
        return;
    }
    // The frames of one flush leave in one send, as a reader's stack would pack them: a
    // system call per frame would cap the rate the simulator can offer well below what the
    // program is to carry. Their reads count once the whole batch is out.
    const auto writing = Clock::now();
    sendBuffer.clear();
    std::uint64_t reads = 0;
    for (const auto& out : batch) {
        sendBuffer.insert(sendBuffer.end(), out.bytes.begin(), out.bytes.end());
        reads += out.reads;
    }
    if (!sessionSocket.writeFrame(sendBuffer)) {
        return;
    }
    reportedReads.fetch_add(reads, std::memory_order_relaxed);
    if (frameWritten) {
        for (const auto& out : batch) frameWritten(out.bytes, writing);
    }
    // A burst (a late tick, a report of a whole reading window) must not keep its peak.
    if (sendBuffer.capacity() > (4u << 20)) {
        std::vector<std::uint8_t>().swap(sendBuffer);
    }
}

void ReaderSimulator::setFrameWrittenObserver(FrameWritten observer) {
    std::lock_guard<std::mutex> sending(sendMutex);
    frameWritten = std::move(observer);
}

void ReaderSimulator::queueKeepalive() {
    // A client that never acknowledges must not grow the set without bound.
    constexpr std::size_t MAX_AWAITING = 1024;
    CKEEPALIVE k;
    k.setMessageID(nextMessageId++);
    if (keepalivesAwaitingAck.size() >= MAX_AWAITING) {
        keepalivesAwaitingAck.erase(keepalivesAwaitingAck.begin());
    }
    keepalivesAwaitingAck.insert(k.getMessageID());
    ++sentKeepalives;
    queue(k);
}

void ReaderSimulator::acknowledged(std::uint32_t keepaliveMessageId) {
    if (keepalivesAwaitingAck.erase(keepaliveMessageId) == 0) {
        GLOBAL::log("Simulator: KEEPALIVE_ACK " + std::to_string(keepaliveMessageId) + " acknowledges no KEEPALIVE",
                    GLOBAL::WARNING);
        return;
    }
    ++ackedKeepalives;
    changed.notify_all();
}

void ReaderSimulator::queueEvent(CReaderEventNotificationData data, bool enabled, std::uint64_t atMicros) {
    if (!enabled || !sessionActive) {
        return;
    }
    data.UTCTimestamp = CUTCTimestamp{atMicros != 0 ? atMicros : nowMicros()};
    CREADER_EVENT_NOTIFICATION n;
    n.setMessageID(nextMessageId++);
    n.ReaderEventNotificationData = std::move(data);
    queue(n);
}

void ReaderSimulator::startSpec(SpecState& s, Clock::time_point now) {
    s.state = 2;
    s.startedAt = now;
    s.aiStartedAt = now;
    s.lastNewTag = now;
    s.aiIndex = 0;
    s.loopsDone = 0;
    s.seen.clear();
    s.dueReads.assign(tags.size(), 0.0);
    CReaderEventNotificationData d;
    d.ROSpecEvent = CROSpecEvent{Start_Of_ROSpec, s.spec.ROSpecID, 0};
    queueEvent(std::move(d), eventEnabled(ROSpec_Event));
}

void ReaderSimulator::endSpec(SpecState& s, bool disable) {
    if (s.state == 2) {
        const auto& report = s.spec.ROReportSpec ? *s.spec.ROReportSpec : defaultReportSpec;
        if (report.ROReportTrigger != 0) {
            flushReads(s, report.N);
        }
        CReaderEventNotificationData d;
        d.ROSpecEvent = CROSpecEvent{End_Of_ROSpec, s.spec.ROSpecID, 0};
        queueEvent(std::move(d), eventEnabled(ROSpec_Event));
        s.state = 1;
    }
    if (disable) {
        s.state = 0;
        s.pending.clear();
    }
    // A periodic spec waits for its next period from the end of this run.
    s.periodicArmed = false;
}

void ReaderSimulator::endAISpec(SpecState& s, Clock::time_point now) {
    const auto& report = s.spec.ROReportSpec ? *s.spec.ROReportSpec : defaultReportSpec;
    if (report.ROReportTrigger == 1) {
        flushReads(s, report.N);
    }
    s.aiIndex++;
    s.aiStartedAt = now;
    s.lastNewTag = now;
    s.seen.clear();
    if (s.aiIndex < s.spec.AISpec.size()) {
        return;
    }
    const auto* loop = findCustom<CImpinjLoopSpec>(s.spec.Custom);
    if (loop && (loop->LoopCount == 0 || ++s.loopsDone < loop->LoopCount)) {
        s.aiIndex = 0;
        return;
    }
    endSpec(s, false);
}

CTagReportData ReaderSimulator::makeTagReport(const SpecState& s, const Read& read) const {
    const auto& report = s.spec.ROReportSpec ? *s.spec.ROReportSpec : defaultReportSpec;
    const auto& sel = report.TagReportContentSelector;
    CTagReportData t;
    if (read.tag->epc.size() == 12) {
        EPC96 e;
        std::copy(read.tag->epc.begin(), read.tag->epc.end(), e.begin());
        t.EPC_96 = e;
    } else {
        CEPCData d;
        d.EPC.bitCount = static_cast<std::uint16_t>(read.tag->epc.size() * 8);
        d.EPC.bytes = read.tag->epc;
        t.EPCData = d;
    }
    if (sel.EnableROSpecID) t.ROSpecID = read.rospecId;
    if (sel.EnableAntennaID) t.AntennaID = read.antenna;
    if (sel.EnablePeakRSSI) t.PeakRSSI = read.tag->rssi;
    if (sel.EnableFirstSeenTimestamp) t.FirstSeenTimestampUTC = read.firstSeenUs;
    if (sel.EnableLastSeenTimestamp) t.LastSeenTimestampUTC = read.firstSeenUs;
    if (sel.EnableTagSeenCount) t.TagSeenCount = 1;
    if (const auto* impinj = findCustom<CImpinjTagReportContentSelector>(report.Custom)) {
        if (impinj->ImpinjEnableRFPhaseAngle && impinj->ImpinjEnableRFPhaseAngle->Mode == 1) {
            t.ImpinjRFPhaseAngle = CImpinjRFPhaseAngle{read.tag->phase};
        }
        if (impinj->ImpinjEnablePeakRSSI && impinj->ImpinjEnablePeakRSSI->Mode == 1) {
            t.ImpinjPeakRSSI = CImpinjPeakRSSI{static_cast<std::int16_t>(read.tag->rssi * 100)};
        }
        if (impinj->ImpinjEnableTxPower && impinj->ImpinjEnableTxPower->Mode == 1) {
            t.ImpinjTxPower = CImpinjTxPower{read.txPower};
        }
    }
    return t;
}

void ReaderSimulator::flushReads(SpecState& s, std::size_t maxPerReport) {
    if (s.pending.empty() || !sessionActive) {
        s.pending.clear();
        return;
    }
    std::size_t i = 0;
    while (i < s.pending.size()) {
        std::size_t n = maxPerReport == 0 ? s.pending.size() - i : std::min(maxPerReport, s.pending.size() - i);
        CRO_ACCESS_REPORT r;
        r.setMessageID(nextMessageId++);
        for (std::size_t k = 0; k < n; ++k) {
            r.TagReportData.push_back(makeTagReport(s, s.pending[i + k]));
        }
        queue(r, static_cast<std::uint32_t>(n));
        i += n;
    }
    s.pending.clear();
}

void ReaderSimulator::tickSpec(SpecState& s, Clock::time_point now, double dt) {
    using std::chrono::milliseconds;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const auto& stop = s.spec.ROBoundarySpec.ROSpecStopTrigger;
    // Reads are owed for the time the ROSpec ran since the last tick and no longer: nothing
    // before its start, nothing after the end of its duration. A tick that comes late (the
    // engine thread was not scheduled for a while) still reports what a reader would have
    // read meanwhile, so the count of a run does not depend on the scheduler.
    dt = std::min(dt, seconds(now - s.startedAt));
    const bool durationOver = stop.ROSpecStopTriggerType == StopTrigger_Duration &&
                              now - s.startedAt >= milliseconds(stop.DurationTriggerValue);
    if (durationOver) {
        const double overrun = seconds(now - (s.startedAt + milliseconds(stop.DurationTriggerValue)));
        dt = std::max(0.0, dt - overrun);
    }
    if (stop.ROSpecStopTriggerType == StopTrigger_GPI_With_Timeout && stop.GPITriggerValue &&
        stop.GPITriggerValue->Timeout != 0 && now - s.startedAt >= milliseconds(stop.GPITriggerValue->Timeout)) {
        endSpec(s, false);
        return;
    }
    if (s.aiIndex >= s.spec.AISpec.size()) {
        endSpec(s, false);
        return;
    }
    const CAISpec& ai = s.spec.AISpec[s.aiIndex];
    const auto& report = s.spec.ROReportSpec ? *s.spec.ROReportSpec : defaultReportSpec;
    bool allAntennas = false;
    for (auto a : ai.AntennaIDs) allAntennas |= a == 0;
    if (s.dueReads.size() != tags.size()) s.dueReads.assign(tags.size(), 0.0);
    std::vector<std::uint16_t> antennas;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const SimTag& tag = tags[i];
        antennas.clear();
        for (auto a : ai.AntennaIDs) {
            if (a == 0) continue;
            if (tag.antenna == 0 || tag.antenna == a) antennas.push_back(a);
        }
        if (allAntennas) {
            antennas.clear();
            antennas.push_back(tag.antenna == 0 ? std::uint16_t(1) : tag.antenna);
        }
        if (antennas.empty()) continue;
        s.dueReads[i] += tag.readsPerSecond * dt;
        while (s.dueReads[i] >= 1.0) {
            s.dueReads[i] -= 1.0;
            for (auto a : antennas) {
                s.pending.push_back({&tags[i], a, nowMicros(), s.spec.ROSpecID, tag.txPower});
                if (s.seen.insert(tag.epc).second) s.lastNewTag = now;
            }
        }
    }
    if (report.ROReportTrigger != 0 && report.N != 0 && s.pending.size() >= report.N) {
        std::vector<Read> rest(s.pending.begin() + static_cast<long>(s.pending.size() / report.N * report.N),
                               s.pending.end());
        s.pending.resize(s.pending.size() / report.N * report.N);
        flushReads(s, report.N);
        s.pending = std::move(rest);
    }
    if (durationOver) {
        endSpec(s, false);
        return;
    }
    const auto& aiStop = ai.AISpecStopTrigger;
    bool done = false;
    switch (aiStop.AISpecStopTriggerType) {
        case AIStop_Duration:
            done = now - s.aiStartedAt >= milliseconds(aiStop.DurationTrigger);
            break;
        case AIStop_GPI_With_Timeout:
            done = aiStop.GPITriggerValue && aiStop.GPITriggerValue->Timeout != 0 &&
                   now - s.aiStartedAt >= milliseconds(aiStop.GPITriggerValue->Timeout);
            break;
        case AIStop_Tag_Observation:
            if (aiStop.TagObservationTrigger) {
                const auto& t = *aiStop.TagObservationTrigger;
                if (t.Timeout != 0 && now - s.aiStartedAt >= milliseconds(t.Timeout)) done = true;
                if (t.TriggerType == 0 && s.seen.size() >= t.NumberOfTags) done = true;
                if (t.TriggerType == 1 && now - s.lastNewTag >= milliseconds(t.T)) done = true;
            }
            break;
        default:
            break;
    }
    if (done) endAISpec(s, now);
}

void ReaderSimulator::engineLoop() {
    auto last = Clock::now();
    while (engineThread.isRunning()) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(TICK_MS));
            const auto now = Clock::now();
            const double rawDt = std::chrono::duration<double>(now - last).count();
            const double dt = std::min(rawDt, MAX_CATCH_UP_S);
            last = now;
            if (stalled) {
                continue;  // a hung reader reads nothing, and owes nothing for the time
            }
            const std::uint64_t madeBefore = madeReads.load(std::memory_order_relaxed);
            playSchedule(now);
            for (auto& entry : specs) {
                SpecState& s = entry.second;
                const auto& start = s.spec.ROBoundarySpec.ROSpecStartTrigger;
                if (s.state == 1 && start.ROSpecStartTriggerType == StartTrigger_Immediate && !s.periodicArmed) {
                    // Immediate: runs once as soon as it is enabled.
                    s.periodicArmed = true;
                    startSpec(s, now);
                } else if (s.state == 1 && start.ROSpecStartTriggerType == StartTrigger_Periodic &&
                           start.PeriodicTriggerValue) {
                    if (!s.periodicArmed) {
                        s.periodicArmed = true;
                        s.nextPeriodicStart = now + std::chrono::milliseconds(start.PeriodicTriggerValue->Offset);
                    } else if (now >= s.nextPeriodicStart) {
                        startSpec(s, now);
                        s.nextPeriodicStart = now + std::chrono::milliseconds(start.PeriodicTriggerValue->Period);
                    }
                }
                if (s.state == 2) {
                    tickSpec(s, now, dt);
                    if (s.state == 1 && start.ROSpecStartTriggerType == StartTrigger_Periodic &&
                        start.PeriodicTriggerValue && start.PeriodicTriggerValue->Period != 0) {
                        s.periodicArmed = true;
                    } else if (s.state == 1 && start.ROSpecStartTriggerType == StartTrigger_Immediate) {
                        s.periodicArmed = true;
                    }
                }
            }
            const std::uint64_t madeNow = madeReads.load(std::memory_order_relaxed);
            if (madeNow != madeBefore || pendingReads()) {
                const double gapMs = rawDt * 1e3;
                lag.secondsNotRead += rawDt - dt;
                lag.longestGapMs = std::max(lag.longestGapMs, gapMs);
                if (gapMs > LATE_TICK_MS) {
                    ++lag.lateTicks;
                    lag.readsMadeUp += madeNow - madeBefore;
                }
            }
            if (keepalivePeriodMs != 0 && sessionActive && now >= nextKeepalive) {
                nextKeepalive = now + std::chrono::milliseconds(keepalivePeriodMs);
                queueKeepalive();
            }
        }
        flushOutbox();
    }
}

void ReaderSimulator::onGpiEdge(std::uint16_t port, bool high, std::uint64_t atMicros) {
    if (port < gpiEnabled.size() && gpiEnabled[port]) {
        CReaderEventNotificationData d;
        d.GPIEvent = CGPIEvent{port, high};
        queueEvent(std::move(d), eventEnabled(GPI_Event), atMicros);
    } else {
        return;
    }
    const auto now = Clock::now();
    for (auto& entry : specs) {
        SpecState& s = entry.second;
        const auto& start = s.spec.ROBoundarySpec.ROSpecStartTrigger;
        const auto& stop = s.spec.ROBoundarySpec.ROSpecStopTrigger;
        if (s.state == 1 && start.ROSpecStartTriggerType == StartTrigger_GPI && start.GPITriggerValue &&
            start.GPITriggerValue->GPIPortNum == port && start.GPITriggerValue->GPIEvent == high) {
            startSpec(s, now);
        } else if (s.state == 2 && stop.ROSpecStopTriggerType == StopTrigger_GPI_With_Timeout && stop.GPITriggerValue &&
                   stop.GPITriggerValue->GPIPortNum == port && stop.GPITriggerValue->GPIEvent == high) {
            endSpec(s, false);
        } else if (s.state == 2 && s.aiIndex < s.spec.AISpec.size()) {
            const auto& aiStop = s.spec.AISpec[s.aiIndex].AISpecStopTrigger;
            if (aiStop.AISpecStopTriggerType == AIStop_GPI_With_Timeout && aiStop.GPITriggerValue &&
                aiStop.GPITriggerValue->GPIPortNum == port && aiStop.GPITriggerValue->GPIEvent == high) {
                endAISpec(s, now);
            }
        }
    }
}

// ---- control ----------------------------------------------------------------------------

void ReaderSimulator::setTags(std::vector<SimTag> newTags) {
    std::lock_guard<std::mutex> lock(mutex);
    tags = std::move(newTags);
    for (auto& entry : specs) {
        entry.second.pending.clear();  // reads point into the old list
        entry.second.dueReads.assign(tags.size(), 0.0);
    }
}

void ReaderSimulator::addTag(const SimTag& tag) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SimTag> copy = tags;
    copy.push_back(tag);
    for (auto& entry : specs) {
        entry.second.pending.clear();
        entry.second.dueReads.assign(copy.size(), 0.0);
    }
    tags = std::move(copy);
}

void ReaderSimulator::setGpi(std::uint16_t port, bool high) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (port == 0 || port >= gpiLevels.size() || gpiLevels[port] == high) {
            return;
        }
        gpiLevels[port] = high;
        onGpiEdge(port, high);
    }
    flushOutbox();
}

bool ReaderSimulator::setSchedule(const TagSchedule& newSchedule, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& gpi : newSchedule.gpis) {
            if (gpi.port >= gpiLevels.size()) {
                error = "GPI port " + std::to_string(gpi.port) + " beyond the reader's " +
                        std::to_string(gpiLevels.size() - 1);
                return false;
            }
        }
        // Reads still waiting may point into the schedule being replaced.
        for (auto& entry : specs) entry.second.pending.clear();
        schedule = std::make_unique<TagSchedule>(newSchedule);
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
    for (auto& entry : specs) entry.second.pending.clear();
    schedule.reset();
}

bool ReaderSimulator::schedulePlaying() const {
    std::lock_guard<std::mutex> lock(mutex);
    return schedule && (schedule->repeat || scheduleNextRead < schedule->reads.size() ||
                        scheduleNextGpi < schedule->gpis.size());
}

void ReaderSimulator::playSchedule(Clock::time_point now) {
    if (!schedule) {
        return;
    }
    const auto elapsedMs =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - scheduleStart).count());
    const std::uint64_t period = schedule->period();
    const std::uint64_t stepMs = schedule->stepMs;
    while (true) {
        const auto& reads = schedule->reads;
        const auto& gpis = schedule->gpis;
        const bool readsLeft = scheduleNextRead < reads.size();
        const bool gpisLeft = scheduleNextGpi < gpis.size();
        if (!readsLeft && !gpisLeft) {
            if (!schedule->repeat || (reads.empty() && gpis.empty())) {
                // Reads already made stay pending: they point at tags of their own.
                return;
            }
            ++scheduleCycle;
            scheduleNextRead = 0;
            scheduleNextGpi = 0;
            continue;
        }
        std::uint32_t step = readsLeft ? reads[scheduleNextRead].step : gpis[scheduleNextGpi].step;
        if (gpisLeft) step = std::min(step, gpis[scheduleNextGpi].step);
        const std::uint64_t absoluteStep = scheduleCycle * period + step;
        if (absoluteStep * stepMs > elapsedMs) {
            return;
        }
        // Every read and edge carries the time of its step, however late this tick is.
        const std::uint64_t at = scheduleStartMicros + absoluteStep * stepMs * 1000;
        while (scheduleNextRead < reads.size() && reads[scheduleNextRead].step == step) {
            const ScheduledRead& r = reads[scheduleNextRead++];
            readScheduled(r.tag, r.antenna, at, now);
        }
        if (scheduleNextGpi < gpis.size() && gpis[scheduleNextGpi].step == step) {
            // The reads made so far go out before the edge, as a reader reports them as it goes.
            for (auto& entry : specs) {
                SpecState& s = entry.second;
                const auto& report = s.spec.ROReportSpec ? *s.spec.ROReportSpec : defaultReportSpec;
                if (s.state == 2 && report.ROReportTrigger != 0 && report.N != 0 && s.pending.size() >= report.N) {
                    std::vector<Read> rest(s.pending.begin() + static_cast<long>(s.pending.size() / report.N * report.N),
                                           s.pending.end());
                    s.pending.resize(s.pending.size() / report.N * report.N);
                    flushReads(s, report.N);
                    s.pending = std::move(rest);
                }
            }
        }
        while (scheduleNextGpi < gpis.size() && gpis[scheduleNextGpi].step == step) {
            const ScheduledGpi& g = gpis[scheduleNextGpi++];
            if (gpiLevels[g.port] != g.high) {
                gpiLevels[g.port] = g.high;
                onGpiEdge(g.port, g.high, at);
            }
        }
    }
}

void ReaderSimulator::readScheduled(const SimTag& tag, std::uint16_t antenna, std::uint64_t atMicros,
                                    Clock::time_point now) {
    for (auto& entry : specs) {
        SpecState& s = entry.second;
        if (s.state != 2 || s.aiIndex >= s.spec.AISpec.size()) {
            continue;
        }
        // Only an antenna of the AISpec that runs at this step can read.
        const CAISpec& ai = s.spec.AISpec[s.aiIndex];
        bool active = false;
        for (auto a : ai.AntennaIDs) active = active || a == 0 || a == antenna;
        if (!active) {
            continue;
        }
        s.pending.push_back({&tag, antenna, atMicros, s.spec.ROSpecID, aiSpecPower(ai, antenna)});
        if (s.seen.insert(tag.epc).second) s.lastNewTag = now;
    }
}

std::uint16_t ReaderSimulator::aiSpecPower(const CAISpec& ai, std::uint16_t antenna) const {
    const auto& table = options.profile.transmitPower;
    for (const auto& inventory : ai.InventoryParameterSpec) {
        for (const auto& config : inventory.AntennaConfiguration) {
            if ((config.AntennaID == antenna || config.AntennaID == 0) && config.RFTransmitter) {
                const std::size_t index = config.RFTransmitter->TransmitPower;
                if (index >= 1 && index <= table.size()) {
                    return static_cast<std::uint16_t>(table[index - 1]);
                }
            }
        }
    }
    // No usable setting for the antenna: the reader transmits at its highest power.
    if (!table.empty()) {
        return static_cast<std::uint16_t>(*std::max_element(table.begin(), table.end()));
    }
    return 3000;
}

void ReaderSimulator::setGreeting(Greeting how, std::uint16_t failStatus) {
    std::lock_guard<std::mutex> lock(mutex);
    greeting = how;
    greetingFailStatus = failStatus;
}

void ReaderSimulator::refuseNext(std::uint16_t requestType, std::uint16_t statusCode, unsigned times) {
    std::lock_guard<std::mutex> lock(mutex);
    if (times == 0 || statusCode == 0) {
        refusals.erase(requestType);
    } else {
        refusals[requestType] = {statusCode, times};
    }
}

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

void ReaderSimulator::dropConnection() {
    std::lock_guard<std::mutex> sending(sendMutex);
    sessionSocket.shutdownLink();
}

void ReaderSimulator::restart() {
    {
        std::lock_guard<std::mutex> sending(sendMutex);
        sessionSocket.shutdownLink();
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++generation;
    specs.clear();
    resetToFactoryDefault();
    outbox.clear();
    keepalivesAwaitingAck.clear();
    nextMessageId = 1;
    stalled = false;
    changed.notify_all();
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

bool ReaderSimulator::waitForFrames(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t n = 0;
        for (const auto& f : frames) n += f.fromClient ? 1 : 0;
        return n >= count;
    });
}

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

bool ReaderSimulator::gpiLevel(std::uint16_t port) const {
    std::lock_guard<std::mutex> lock(mutex);
    return port < gpiLevels.size() && gpiLevels[port];
}

std::uint64_t ReaderSimulator::readsReported() const { return reportedReads.load(std::memory_order_relaxed); }

std::uint64_t ReaderSimulator::readsMade() const {
    std::lock_guard<std::mutex> lock(mutex);
    return madeReads.load(std::memory_order_relaxed);
}

EngineLag ReaderSimulator::engineLag() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lag;
}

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

std::string ReaderSimulator::executeCommand(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    auto rest = [&] {
        std::string r;
        std::getline(in, r);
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
        if (!loadSchedule(path, parsed, error) || !setSchedule(parsed, error)) return "ERR " + error;
        return "OK";
    }
    if (command == "conveyor") {
        const std::string path = rest();
        if (path.empty()) return "ERR usage: conveyor <file>";
        TagSchedule parsed;
        std::string error;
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
        for (const auto& s : rospecStates()) out << " rospec" << s.first << "=" << s.second;
        return out.str();
    }
    return "ERR unknown command";
}

}  // namespace SIM
