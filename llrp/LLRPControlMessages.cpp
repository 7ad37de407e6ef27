/*
 * Builds the LLRP control messages that manage ROSpecs, keepalives, GPI and GPO ports, and that
 * query the reader. A builder allocates its message, fills in the parameters it needs and passes
 * it through numbered(), which stamps the next value of one shared atomic counter. The keepalive
 * acknowledgement is the exception, as it copies the number it is given. Nothing is sent here, so
 * the numbers follow the order of building, not of sending.
 */
#include "llrp/LLRPControlMessages.h"

namespace LLRP_Subsystem {

using namespace LLRP;

std::atomic<std::uint32_t> messageIdCounter{1};

// fetch_add returns the value before the addition, so the first message gets 1 and the next 2.
// After 4294967295 the counter wraps to 0.
std::uint32_t takeMessageId() { return messageIdCounter.fetch_add(1); }

namespace {

constexpr std::uint16_t GPO_MODE_NORMAL = 0;
constexpr std::uint16_t GPO_MODE_PULSED = 1;
constexpr std::uint16_t GPO_MODE_NETWORK_CONNECTION_STATUS = 5;
constexpr std::uint32_t IMPINJ_ALL_CAPABILITIES = 1000;
constexpr std::uint32_t IMPINJ_ALL_CONFIGURATION = 2000;
constexpr std::uint8_t REQUESTED_GPI_PORT_CURRENT_STATE = 9;

// Returns the pointer with its concrete type, so a builder can allocate, number and return in one
// expression.
template <typename M>
M* numbered(M* message) {
    message->setMessageID(takeMessageId());
    return message;
}

template <typename M>
M* forRospec(unsigned rospecId) {
    return numbered(new M(static_cast<std::uint32_t>(rospecId)));
}

// Port numbers arrive as int; the wire field is 16 bits wide.
std::uint16_t port16(int port) { return static_cast<std::uint16_t>(port); }

CReaderEventNotificationSpec notifyOn(std::uint16_t eventType) {
    CReaderEventNotificationSpec spec;
    spec.EventNotificationState.push_back(CEventNotificationState{eventType, true});
    return spec;
}

// A period of 0 still yields a complete parameter, of type "none", which is how a running
// keepalive gets switched off.
CKeepaliveSpec keepaliveSpec(std::uint32_t periodMs) {
    constexpr std::uint8_t KEEPALIVE_NONE = 0;
    constexpr std::uint8_t KEEPALIVE_PERIODIC = 1;
    return CKeepaliveSpec{periodMs != 0 ? KEEPALIVE_PERIODIC : KEEPALIVE_NONE, periodMs};
}

CImpinjAdvancedGPOConfiguration advancedGpo(int port, std::uint16_t mode, std::uint32_t duration) {
    return CImpinjAdvancedGPOConfiguration{port16(port), mode, duration};
}

}  // namespace

CMessage* makeImpinjEnableExtensions() { return numbered(new CIMPINJ_ENABLE_EXTENSIONS()); }
CMessage* makeEnableROSpec(unsigned rospecId) { return forRospec<CENABLE_ROSPEC>(rospecId); }
CMessage* makeDisableROSpec(unsigned rospecId) { return forRospec<CDISABLE_ROSPEC>(rospecId); }
CMessage* makeStartROSpec(unsigned rospecId) { return forRospec<CSTART_ROSPEC>(rospecId); }
CMessage* makeStopROSpec(unsigned rospecId) { return forRospec<CSTOP_ROSPEC>(rospecId); }
CMessage* makeDeleteROSpec(unsigned rospecId) { return forRospec<CDELETE_ROSPEC>(rospecId); }
// In LLRP, ROSpecID 0 addresses all ROSpecs, so a real ROSpec must not use 0 as its id.
CMessage* makeDeleteAllROSpecs() { return forRospec<CDELETE_ROSPEC>(0); }
CMessage* makeCloseConnection() { return numbered(new CCLOSE_CONNECTION()); }

CMessage* makeDeleteAllAccessSpecs() {
    auto* m = new CDELETE_ACCESSSPEC();
    // As with ROSpecs, id 0 stands for every AccessSpec.
    m->AccessSpecID = 0;
    return numbered(m);
}

CMessage* makeResetToFactoryDefault() {
    auto* m = new CSET_READER_CONFIG();
    m->ResetToFactoryDefault = true;
    return numbered(m);
}

CMessage* makeResetKeepingKeepalives(std::uint32_t keepalivePeriodMs) {
    auto* m = new CSET_READER_CONFIG();
    m->ResetToFactoryDefault = true;
    // With 0 the parameter is left out altogether, unlike makeRequestKeepalives(0), which sends an
    // explicit "none". The message then equals that of makeResetToFactoryDefault().
    if (keepalivePeriodMs != 0) {
        m->KeepaliveSpec = keepaliveSpec(keepalivePeriodMs);
    }
    return numbered(m);
}

CMessage* makeRequestKeepalives(std::uint32_t periodMs) {
    auto* m = new CSET_READER_CONFIG();
    m->KeepaliveSpec = keepaliveSpec(periodMs);
    return numbered(m);
}

CMessage* makeKeepaliveAck(std::uint32_t keepaliveMessageId) {
    auto* m = new CKEEPALIVE_ACK();
    // Not passed through numbered(): that would overwrite the reader's id and use up a number.
    m->setMessageID(keepaliveMessageId);
    return m;
}

CMessage* makeConfigureGPI(int port, int debounceMs) {
    auto* m = new CSET_READER_CONFIG();
    // The port is enabled and its events are switched on in the same message; without the
    // notification spec the enabled port would not ask for GPI events.
    m->GPIPortCurrentState.push_back(CGPIPortCurrentState{port16(port), true, 0});
    m->ReaderEventNotificationSpec = notifyOn(GPI_Event);
    // The debounce time is cast to unsigned, so it must not be negative: -1 would be sent as
    // 4294967295.
    m->Custom.push_back(CImpinjGPIDebounceConfiguration{port16(port), static_cast<std::uint32_t>(debounceMs)});
    return numbered(m);
}

CMessage* makeEnableGPIs(const std::vector<int>& ports) {
    auto* m = new CSET_READER_CONFIG();
    // An empty list gives a message that asks for GPI events but changes no port.
    for (int port : ports) {
        m->GPIPortCurrentState.push_back(CGPIPortCurrentState{port16(port), true, 0});
    }
    m->ReaderEventNotificationSpec = notifyOn(GPI_Event);
    return numbered(m);
}

CMessage* makeEnableROSpecEvents() {
    auto* m = new CSET_READER_CONFIG();
    m->ReaderEventNotificationSpec = notifyOn(ROSpec_Event);
    return numbered(m);
}

CMessage* makeSetGPO(int port, bool value) {
    auto* m = new CSET_READER_CONFIG();
    m->GPOWriteData.push_back(CGPOWriteData{port16(port), value});
    return numbered(m);
}

CMessage* makeResetGPOs() {
    auto* m = new CSET_READER_CONFIG();
    // Covers ports 1 to 4. Each goes back to normal mode as well as low, because a port left in
    // pulsed or network status mode is not driven by plain writes alone.
    for (int port = 1; port <= 4; ++port) {
        m->Custom.push_back(advancedGpo(port, GPO_MODE_NORMAL, 0));
        m->GPOWriteData.push_back(CGPOWriteData{port16(port), false});
    }
    return numbered(m);
}

CMessage* makeSetGPOPulse(bool pulsed, int port, int durationMs) {
    auto* m = new CSET_READER_CONFIG();
    // The duration counts only for a pulse; switching back to normal sends 0 whatever durationMs
    // holds.
    m->Custom.push_back(pulsed ? advancedGpo(port, GPO_MODE_PULSED, static_cast<std::uint32_t>(durationMs))
                               : advancedGpo(port, GPO_MODE_NORMAL, 0));
    return numbered(m);
}

CMessage* makeSetGPONetworkStatus(bool enable, int port) {
    auto* m = new CSET_READER_CONFIG();
    m->Custom.push_back(advancedGpo(port, enable ? GPO_MODE_NETWORK_CONNECTION_STATUS : GPO_MODE_NORMAL, 0));
    return numbered(m);
}

CMessage* makeGetGPIStates() {
    auto* m = new CGET_READER_CONFIG();
    m->AntennaID = 0;
    // Restricts the answer to the GPI states; port number 0 asks for all ports.
    m->RequestedData = REQUESTED_GPI_PORT_CURRENT_STATE;
    m->GPIPortNum = 0;
    m->GPOPortNum = 0;
    return numbered(m);
}

CMessage* makeGetReaderCapabilities() {
    auto* m = new CGET_READER_CAPABILITIES();
    // 0 requests all standard capabilities. The Impinj parameter below asks for the vendor's own
    // ones in addition.
    m->RequestedData = 0;
    m->Custom.push_back(CImpinjRequestedData{IMPINJ_ALL_CAPABILITIES});
    return numbered(m);
}

CMessage* makeGetReaderConfig() {
    auto* m = new CGET_READER_CONFIG();
    m->RequestedData = 0;
    m->Custom.push_back(CImpinjRequestedData{IMPINJ_ALL_CONFIGURATION});
    return numbered(m);
}

}  // namespace LLRP_Subsystem
