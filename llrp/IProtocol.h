#pragma once

#include <memory>

namespace GLOBAL {
class ContextCapabilities;
}

namespace INTERFACES {

class IContext;

// Configuring the reader for one operation mode: each operation sends the mode's
// ADD_ROSPEC for the given context and the capabilities of the mode. Each answers
// whether the ADD_ROSPEC was handed to the reader link; false when the mode cannot give
// the reader an AISpec (the reason is logged), so the caller enables nothing.
class IProtocol {
public:
    virtual ~IProtocol() = default;
    virtual bool configureExpert(const std::shared_ptr<IContext>& context,
                                 const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
    virtual bool configurePortal(const std::shared_ptr<IContext>& context,
                                 const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
    virtual bool configurePortal201(const std::shared_ptr<IContext>& context,
                                    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
    virtual bool configureLiteCab(const std::shared_ptr<IContext>& context,
                                  const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
    virtual bool configureCab(const std::shared_ptr<IContext>& context,
                              const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
    virtual bool configurePortalPlus(const std::shared_ptr<IContext>& context,
                                     const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
    virtual bool configureTabletop(const std::shared_ptr<IContext>& context,
                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
    virtual bool configureArch(const std::shared_ptr<IContext>& context,
                               const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
    virtual bool configureRof(const std::shared_ptr<IContext>& context,
                              const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
    virtual bool configureTunnel2(const std::shared_ptr<IContext>& context,
                                  const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) = 0;
};

}  // namespace INTERFACES
