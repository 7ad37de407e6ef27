/*
 * Turns operation mode numbers into ROSpec messages and hands these, along with single control
 * messages, to the send thread. A mode number leads through the mode table to a ROSpec kind, and
 * the kind through ROSPECS to a builder and a ROSpec ID, so building, checking and ID lookup agree
 * on what a mode means. Outgoing messages leave through the Transmitter, whose pointer may be
 * null; a message is then freed or not made at all. The keep-alive period is the one value shared
 * between calls, read when a factory reset or a keep-alive request is put together. No order
 * between calls is checked here, so the caller has to issue them in a sequence the reader accepts.
 */
#include "llrp/LLRPProtocol.h"

#include "core/Response.h"
#include "llrp/LLRPControlMessages.h"
#include "llrp/ROSpecBuilderArch.h"
#include "llrp/ROSpecBuilderCab.h"
#include "llrp/ROSpecBuilderExpert.h"
#include "llrp/ROSpecBuilderPortal.h"
#include "llrp/ROSpecBuilderPortal201.h"
#include "llrp/ROSpecBuilderPortalPlus.h"
#include "llrp/ROSpecBuilderRof.h"
#include "llrp/ROSpecBuilderTabletop.h"
#include "llrp/ROSpecBuilderTunnel2.h"
#include "llrp/Transmitter.h"
#include "modes/ModeTable.h"
#include "settings/OperationMode.h"

namespace LLRP_Subsystem {

namespace {

using BuilderMaker = std::unique_ptr<ROSpecBuilder> (*)(const std::shared_ptr<INTERFACES::IContext>&,
                                                       const std::shared_ptr<GLOBAL::ContextCapabilities>&);

// Gives every builder class the same plain function signature, so that a table can hold a pointer
// to its construction. A Builder must derive from ROSpecBuilder and be constructible from these
// two shared pointers, otherwise its row in ROSPECS does not compile.
template <typename Builder>
std::unique_ptr<ROSpecBuilder> make(const std::shared_ptr<INTERFACES::IContext>& context,
                                    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    return std::make_unique<Builder>(context, capabilities);
}

// The builder and ROSpec ID of each ROSpec kind a mode's row names.
struct RospecEntry {
    GLOBAL::RospecKind kind;
    // Called only once a mode has been matched, so looking up an ID constructs no builder.
    BuilderMaker make;
    unsigned rospecId;
};

// A kind that the mode table uses but that has no row here is treated like a mode without a
// ROSpec: no builder, ID 0 and a check that reports no error. A new kind therefore needs its row
// here as well as in the mode table. The search takes the first match, so a second row for the
// same kind would have no effect.
const RospecEntry ROSPECS[] = {
    {GLOBAL::RospecKind::EXPERT, &make<ROSpecBuilderExpert>, ROSPEC_ID_EXPERT},
    {GLOBAL::RospecKind::LITE_CAB, &make<ROSpecBuilderLiteCab>, ROSPEC_ID_LITECAB},
    {GLOBAL::RospecKind::CAB, &make<ROSpecBuilderCab>, ROSPEC_ID_CAB},
    {GLOBAL::RospecKind::PORTAL, &make<ROSpecBuilderPortal>, ROSPEC_ID_PORTAL},
    {GLOBAL::RospecKind::PORTAL_PLUS, &make<ROSpecBuilderPortalPlus>, ROSPEC_ID_PORTALPLUS},
    {GLOBAL::RospecKind::TABLETOP, &make<ROSpecBuilderTabletop>, ROSPEC_ID_TABLETOP},
    {GLOBAL::RospecKind::ARCH, &make<ROSpecBuilderArch>, ROSPEC_ID_ARCH},
    {GLOBAL::RospecKind::ROF, &make<ROSpecBuilderRof>, ROSPEC_ID_ROF},
    {GLOBAL::RospecKind::TUNNEL2, &make<ROSpecBuilderTunnel2>, ROSPEC_ID_TUNNEL2},
    {GLOBAL::RospecKind::PORTAL_201, &make<ROSpecBuilderPortal201>, ROSPEC_ID_PORTAL201},
};

// Goes from mode number to table row to ROSpec kind to entry. Null covers both an unknown mode
// number and a row whose kind is not listed in ROSPECS. The returned pointer refers to the static
// table, so it stays valid and must not be deleted.
const RospecEntry* findRospec(int operationMode) {
    const GLOBAL::ModeRow* row = GLOBAL::findModeRow(operationMode);
    if (row == nullptr) {
        return nullptr;
    }
    for (const RospecEntry& entry : ROSPECS) {
        if (entry.kind == row->rospec) return &entry;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<ROSpecBuilder> makeROSpecBuilder(int operationMode,
                                                 const std::shared_ptr<INTERFACES::IContext>& context,
                                                 const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    const RospecEntry* entry = findRospec(operationMode);
    return entry != nullptr ? entry->make(context, capabilities) : nullptr;
}

unsigned rospecIdOf(int operationMode) {
    const RospecEntry* entry = findRospec(operationMode);
    return entry != nullptr ? entry->rospecId : 0;
}

// Works on the builder's draft instead of calling build(), which is what keeps the check free of a
// message. A null result therefore has two meanings, no ROSpec for this mode or a draft that was
// not refused, and a caller that must tell them apart can ask rospecIdOf().
std::shared_ptr<GLOBAL::ResponseError> checkROSpec(int operationMode,
                                                   const std::shared_ptr<INTERFACES::IContext>& context,
                                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    auto builder = makeROSpecBuilder(operationMode, context, capabilities);
    if (!builder) {
        return nullptr;
    }
    const ROSpecDraft draft = builder->draft();
    if (!draft.refused()) {
        return nullptr;
    }
    // The text has the form "ROSpec error: <mode name>: <reason>", with both parts taken from the
    // draft.
    return std::make_shared<GLOBAL::ResponseError>(std::string("ROSpec error: ") + draft.modeName + ": " +
                                                   draft.reason());
}

// The caller owns the result. Nothing is queued here, so the message can be inspected first and
// then passed on through send() or sendTogether().
std::unique_ptr<LLRP::CADD_ROSPEC> LLRPProtocol::buildAddROSpec(
    int operationMode, const std::shared_ptr<INTERFACES::IContext>& context,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    auto builder = makeROSpecBuilder(operationMode, context, capabilities);
    return builder ? builder->build() : nullptr;
}

bool LLRPProtocol::configure(int operationMode, const std::shared_ptr<INTERFACES::IContext>& context,
                             const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    std::unique_ptr<LLRP::CADD_ROSPEC> message = buildAddROSpec(operationMode, context, capabilities);
    // The message is built before the transmitter is looked at. Without a transmitter the
    // unique_ptr frees it on return, and the caller gets the same false as for a refused ROSpec.
    if (!message || transmitter == nullptr) {
        return false;
    }
    // Ownership leaves the unique_ptr in the same expression that hands the pointer over, so the
    // message must not be used after this call.
    transmitter->pushMessage(message.release());
    return true;
}

// This and the other named configure methods only fix the mode number. Which builder runs is still
// decided by that mode's row in the mode table, so changing the row changes what the method sends.
bool LLRPProtocol::configureExpert(const std::shared_ptr<INTERFACES::IContext>& c,
                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& k) {
    return configure(GLOBAL::EXPERT, c, k);
}
bool LLRPProtocol::configurePortal(const std::shared_ptr<INTERFACES::IContext>& c,
                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& k) {
    return configure(GLOBAL::UHF_PORTAL, c, k);
}
bool LLRPProtocol::configurePortal201(const std::shared_ptr<INTERFACES::IContext>& c,
                                      const std::shared_ptr<GLOBAL::ContextCapabilities>& k) {
    return configure(GLOBAL::UHF_PORTAL_201, c, k);
}
bool LLRPProtocol::configureLiteCab(const std::shared_ptr<INTERFACES::IContext>& c,
                                    const std::shared_ptr<GLOBAL::ContextCapabilities>& k) {
    return configure(GLOBAL::UHF_LITE_CAB, c, k);
}
bool LLRPProtocol::configureCab(const std::shared_ptr<INTERFACES::IContext>& c,
                                const std::shared_ptr<GLOBAL::ContextCapabilities>& k) {
    return configure(GLOBAL::UHF_CAB, c, k);
}
bool LLRPProtocol::configurePortalPlus(const std::shared_ptr<INTERFACES::IContext>& c,
                                       const std::shared_ptr<GLOBAL::ContextCapabilities>& k) {
    return configure(GLOBAL::UHF_PORTAL_PLUS, c, k);
}
bool LLRPProtocol::configureTabletop(const std::shared_ptr<INTERFACES::IContext>& c,
                                     const std::shared_ptr<GLOBAL::ContextCapabilities>& k) {
    return configure(GLOBAL::TABLETOP, c, k);
}
bool LLRPProtocol::configureArch(const std::shared_ptr<INTERFACES::IContext>& c,
                                 const std::shared_ptr<GLOBAL::ContextCapabilities>& k) {
    return configure(GLOBAL::UHF_ARCH, c, k);
}
bool LLRPProtocol::configureRof(const std::shared_ptr<INTERFACES::IContext>& c,
                                const std::shared_ptr<GLOBAL::ContextCapabilities>& k) {
    return configure(GLOBAL::ROF, c, k);
}
bool LLRPProtocol::configureTunnel2(const std::shared_ptr<INTERFACES::IContext>& c,
                                    const std::shared_ptr<GLOBAL::ContextCapabilities>& k) {
    return configure(GLOBAL::TUNNEL2, c, k);
}

// Takes ownership in either case: the message goes to the transmitter or is deleted here. Callers
// can pass a freshly made message without checking for a transmitter, but must not touch the
// pointer afterwards.
void LLRPProtocol::queue(LLRP::CMessage* message) {
    if (transmitter == nullptr) {
        delete message;
        return;
    }
    transmitter->pushMessage(message);
}

void LLRPProtocol::sendTogether(std::vector<std::unique_ptr<LLRP::CMessage>> messages) {
    if (transmitter == nullptr) {
        // The messages are still held by the unique_ptrs in the parameter, which free them when it
        // is destroyed.
        return;
    }
    std::vector<LLRP::CMessage*> owned;
    // Reserving first matters for ownership: push_back then needs no allocation and cannot throw
    // between release() and the moment the raw pointer is stored, which would leak the message.
    owned.reserve(messages.size());
    for (auto& message : messages) owned.push_back(message.release());
    // One call for the whole batch is what keeps it together; pushing the messages one by one
    // would let another thread's message slip in between.
    transmitter->pushMessages(owned);
}

void LLRPProtocol::enableImpinjExtensions() { queue(makeImpinjEnableExtensions()); }
void LLRPProtocol::enableROSpec(unsigned rospecId) { queue(makeEnableROSpec(rospecId)); }
void LLRPProtocol::disableROSpec(unsigned rospecId) { queue(makeDisableROSpec(rospecId)); }
void LLRPProtocol::startROSpec(unsigned rospecId) { queue(makeStartROSpec(rospecId)); }
void LLRPProtocol::stopROSpec(unsigned rospecId) { queue(makeStopROSpec(rospecId)); }
void LLRPProtocol::deleteAllROSpecs() { queue(makeDeleteAllROSpecs()); }
void LLRPProtocol::deleteAllAccessSpecs() { queue(makeDeleteAllAccessSpecs()); }
void LLRPProtocol::closeConnection() { queue(makeCloseConnection()); }
void LLRPProtocol::resetToFactoryDefault() {
    // Loaded once, so the test and the value passed on agree even if another thread calls
    // setKeepalivePeriod() in between. With 0, the initial value, the plain reset is sent; with
    // 10000, the reset that carries this period.
    const std::uint32_t period = keepalivePeriodMs.load();
    queue(period != 0 ? makeResetKeepingKeepalives(period) : makeResetToFactoryDefault());
}
void LLRPProtocol::requestKeepalives() { queue(makeRequestKeepalives(keepalivePeriodMs.load())); }
void LLRPProtocol::acknowledgeKeepalive(std::uint32_t keepaliveMessageId) {
    // Checked before the acknowledgement is made, because this path does not go through queue()
    // and nothing else would free the message.
    if (transmitter == nullptr) {
        return;
    }
    transmitter->pushPriorityMessage(makeKeepaliveAck(keepaliveMessageId));
}
void LLRPProtocol::configureGPI(int port, int debounceMs) { queue(makeConfigureGPI(port, debounceMs)); }
void LLRPProtocol::enableGPIs(const std::vector<int>& ports) { queue(makeEnableGPIs(ports)); }
void LLRPProtocol::enableROSpecEvents() { queue(makeEnableROSpecEvents()); }
void LLRPProtocol::setGPO(int port, bool level) { queue(makeSetGPO(port, level)); }
void LLRPProtocol::resetGPOs() { queue(makeResetGPOs()); }
void LLRPProtocol::setGPOPulse(bool pulsed, int port, int durationMs) {
    queue(makeSetGPOPulse(pulsed, port, durationMs));
}
void LLRPProtocol::setGPONetworkStatus(bool enable, int port) { queue(makeSetGPONetworkStatus(enable, port)); }
void LLRPProtocol::getGPIStates() { queue(makeGetGPIStates()); }
void LLRPProtocol::getReaderCapabilities() { queue(makeGetReaderCapabilities()); }
void LLRPProtocol::getReaderConfig() { queue(makeGetReaderConfig()); }

}  // namespace LLRP_Subsystem
