#pragma once

#include <memory>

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
// Whether the mode's ROSpec can be given to the reader for this context and reader: null
// when it can (or the mode has no ROSpec), else an error whose text names the mode and
// the reason, for the configuration's status. Builds nothing that is sent and takes no
// MessageID; logs nothing but refused masks.
std::shared_ptr<GLOBAL::ResponseError> checkROSpec(int operationMode,
                                                   const std::shared_ptr<INTERFACES::IContext>& context,
                                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// The protocol adapter's configure side: builds the mode's ADD_ROSPEC and queues it on
// the send thread, which owns it from then on. Holds only the Transmitter pointer (not
// owned); every operation may run on any thread.
class LLRPProtocol : public INTERFACES::IProtocol {
public:
    explicit LLRPProtocol(LLRPM_Subsystem::Transmitter* transmitter) : transmitter(transmitter) {}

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

private:
    bool configure(int operationMode, const std::shared_ptr<INTERFACES::IContext>& context,
                   const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

    LLRPM_Subsystem::Transmitter* transmitter;  // not owned
};

}  // namespace LLRP_Subsystem
