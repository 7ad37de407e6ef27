#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "llrp/ReaderEventInfo.h"

namespace LLRP {
class CMessage;
}

namespace GLOBAL {
class ContextCapabilities;
}

namespace INTERFACES {

class IContext;
class IEPC;

// The reader's control vocabulary and the reading of its answers. Each send operation
// builds one LLRP message and queues it on the send thread; none waits for an answer.
// The decoding operations only read the message they are given.
class IImpinjProtocol {
public:
    virtual ~IImpinjProtocol() = default;

    virtual void enableImpinjExtensions() = 0;
    virtual void enableROSpec(unsigned rospecId) = 0;
    virtual void disableROSpec(unsigned rospecId) = 0;
    virtual void startROSpec(unsigned rospecId) = 0;
    virtual void stopROSpec(unsigned rospecId) = 0;
    virtual void deleteAllROSpecs() = 0;
    virtual void deleteAllAccessSpecs() = 0;
    virtual void resetToFactoryDefault() = 0;
    virtual void configureGPI(int port, int debounceMs) = 0;
    virtual void enableGPIs(const std::vector<int>& ports) = 0;
    virtual void enableROSpecEvents() = 0;
    virtual void setGPO(int port, bool level) = 0;
    virtual void resetGPOs() = 0;
    virtual void setGPOPulse(bool pulsed, int port, int durationMs) = 0;
    virtual void setGPONetworkStatus(bool enable, int port) = 0;
    virtual void getGPIStates() = 0;
    virtual void getReaderCapabilities() = 0;
    virtual void getReaderConfig() = 0;

    virtual LLRP_Subsystem::ReaderEventInfo parseReaderEventNotification(const LLRP::CMessage& message) = 0;
    // Appends one record per tag read of an RO_ACCESS_REPORT; 0.
    virtual int parseROAccessReport(const LLRP::CMessage& message, std::vector<std::shared_ptr<IEPC>>& reads) = 0;
    // StatusCode of an ADD_ROSPEC_RESPONSE or ENABLE_ROSPEC_RESPONSE; -1 for other types.
    virtual int getResponseStatus(const LLRP::CMessage& message) = 0;
    virtual int parseReaderCapabilities(const LLRP::CMessage& message,
                                        std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
    // 1 when the answer held a hub configuration, else -1.
    virtual int parseReaderConfig(const LLRP::CMessage& message, std::shared_ptr<IContext>& context,
                                  std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
};

}  // namespace INTERFACES
