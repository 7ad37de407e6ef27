#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/BlockRecycler.h"
#include "llrp/IImpinjProtocol.h"
#include "llrp/IProtocol.h"
#include "llrp/ROSpecBuilder.h"

namespace GLOBAL {
class ResponseError;
}

namespace LLRPM_Subsystem {
class Transmitter;
}

namespace LLRP_Subsystem {

// The builder of an operation mode's ROSpec, or null for a mode without one (Disabled
// and unknown numbers).
std::unique_ptr<ROSpecBuilder> makeROSpecBuilder(int operationMode,
                                                 const std::shared_ptr<INTERFACES::IContext>& context,
                                                 const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
// The ROSpec ID of an operation mode's ROSpec; 0 for a mode without one.
unsigned rospecIdOf(int operationMode);
// Whether the mode's ROSpec can be given to the reader for this context and reader: null
// when it can (or the mode has no ROSpec), else an error whose text names the mode and
// the reason, for the configuration's status. Builds nothing that is sent and takes no
// MessageID; logs nothing but refused masks.
std::shared_ptr<GLOBAL::ResponseError> checkROSpec(int operationMode,
                                                   const std::shared_ptr<INTERFACES::IContext>& context,
                                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// The protocol adapter, the one place where the system meets LLRP. The configure side
// builds the mode's ADD_ROSPEC, the send side one control message per call; both queue on
// the send thread, which owns the message from then on. The decoding side turns the
// reader's reports, events and answers into the system's own types (LLRPProtocolParse.cpp).
// Holds the Transmitter pointer (not owned) and the keep-alive period the reader is asked
// for (atomic); nothing else: every operation may run on any thread.
class LLRPProtocol : public INTERFACES::IProtocol, public INTERFACES::IImpinjProtocol {
public:
    explicit LLRPProtocol(LLRPM_Subsystem::Transmitter* transmitter) : transmitter(transmitter) {}

    // The ADD_ROSPEC of `operationMode`, numbered; null when the mode has no ROSpec or its
    // builder refused it. For a caller that must know its MessageID before it is sent.
    std::unique_ptr<LLRP::CADD_ROSPEC> buildAddROSpec(int operationMode,
                                                      const std::shared_ptr<INTERFACES::IContext>& context,
                                                      const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
    // Queues a message on the send thread, which owns it from then on.
    void send(LLRP::CMessage* message) { queue(message); }
    // Queues the messages together, in order: a message another thread queues meanwhile (a
    // start sent on the answer to one of them) goes after the last of them, never between.
    void sendTogether(std::vector<std::unique_ptr<LLRP::CMessage>> messages);

    // Builds and queues the ADD_ROSPEC of `operationMode`; false when the mode has no
    // ROSpec or its builder refused it (nothing is queued then).
    bool configure(int operationMode, const std::shared_ptr<INTERFACES::IContext>& context,
                   const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

    bool configureExpert(const std::shared_ptr<INTERFACES::IContext>& context,
                         const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;
    bool configurePortal(const std::shared_ptr<INTERFACES::IContext>& context,
                         const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;
    bool configurePortal201(const std::shared_ptr<INTERFACES::IContext>& context,
                            const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;
    bool configureLiteCab(const std::shared_ptr<INTERFACES::IContext>& context,
                          const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;
    bool configureCab(const std::shared_ptr<INTERFACES::IContext>& context,
                      const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;
    bool configurePortalPlus(const std::shared_ptr<INTERFACES::IContext>& context,
                             const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;
    bool configureTabletop(const std::shared_ptr<INTERFACES::IContext>& context,
                           const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;
    bool configureArch(const std::shared_ptr<INTERFACES::IContext>& context,
                       const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;
    bool configureRof(const std::shared_ptr<INTERFACES::IContext>& context,
                      const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;
    bool configureTunnel2(const std::shared_ptr<INTERFACES::IContext>& context,
                          const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;

    void enableImpinjExtensions() override;
    void enableROSpec(unsigned rospecId) override;
    void disableROSpec(unsigned rospecId) override;
    void startROSpec(unsigned rospecId) override;
    void stopROSpec(unsigned rospecId) override;
    void deleteAllROSpecs() override;
    void deleteAllAccessSpecs() override;
    void resetToFactoryDefault() override;
    void configureGPI(int port, int debounceMs) override;
    void enableGPIs(const std::vector<int>& ports) override;
    void enableROSpecEvents() override;
    void setGPO(int port, bool level) override;
    void resetGPOs() override;
    void setGPOPulse(bool pulsed, int port, int durationMs) override;
    void setGPONetworkStatus(bool enable, int port) override;
    void getGPIStates() override;
    void getReaderCapabilities() override;
    void getReaderConfig() override;
    // Asks the reader to end the link; queued behind everything sent before it.
    void closeConnection();

    // The KEEPALIVE period asked of the reader with every factory reset and by
    // requestKeepalives; 0 asks for none.
    void setKeepalivePeriod(std::uint32_t periodMs) { keepalivePeriodMs.store(periodMs); }
    std::uint32_t getKeepalivePeriod() const { return keepalivePeriodMs.load(); }
    void requestKeepalives();
    // Answers the reader's KEEPALIVE ahead of everything queued.
    void acknowledgeKeepalive(std::uint32_t keepaliveMessageId);

    ReaderEventInfo parseReaderEventNotification(const LLRP::CMessage& message) override;
    // One record per tag read, in the report's order. Called by one thread at a time (the
    // reader's receive thread); the records' memory is recycled once every holder let go.
    int parseROAccessReport(const LLRP::CMessage& message,
                            std::vector<std::shared_ptr<INTERFACES::IEPC>>& reads) override;
    int getResponseStatus(const LLRP::CMessage& message) override;
    int parseReaderCapabilities(const LLRP::CMessage& message,
                                std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;
    int parseReaderConfig(const LLRP::CMessage& message, std::shared_ptr<INTERFACES::IContext>& context,
                          std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override;

private:
    void queue(LLRP::CMessage* message);

    LLRPM_Subsystem::Transmitter* transmitter;  // not owned
    std::atomic<std::uint32_t> keepalivePeriodMs{0};
    // Blocks of the tag records, back from the threads that let them go; about what the
    // queues of the tag path hold at most when full.
    static constexpr std::size_t RECORD_BLOCKS_KEPT = 2048;
    std::shared_ptr<GLOBAL::BlockRecycler> recordBlocks = std::make_shared<GLOBAL::BlockRecycler>(RECORD_BLOCKS_KEPT);
};

}  // namespace LLRP_Subsystem
