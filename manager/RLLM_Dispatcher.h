#pragma once

// RLLM, the reader shell: the reader's own administration commands (network, time, reboot).

#include <memory>
#include <mutex>
#include <string>

#include "core/CommandsRLLM.h"
#include "core/Dispatcher.h"

namespace INTERFACES {
class IContext;
}
namespace GLOBAL {
class ContextCapabilities;
}

namespace RLLM_Subsystem {

// Administration of the reader's own system through its command shell: executes the
// reader-shell commands (kind 7).
//
// It keeps the latest context and capabilities that the reader manager hands it: the very
// objects the manager holds, so the settings an operation reads are the ones in force.
// The shell runner and the operations themselves are not built yet: their bodies do
// nothing. The operations are virtual so tests can stand in for it.
//
// No thread of its own: update and the operations run on the delivering thread.
// `mutex` guards the pointers `context` and `capabilities`.
class RLLM_Dispatcher : public INTERFACES::Dispatcher, public INTERFACES::IObserver,
                        public INTERFACES::IRLLMCommands {
public:
    RLLM_Dispatcher();
    ~RLLM_Dispatcher() override;

    // Keeps contexts (kind 0) and capabilities (kind 2); executes reader-shell commands
    // (kind 7) on this dispatcher; every other kind is ignored.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    std::shared_ptr<INTERFACES::IContext> getContext() const;
    std::shared_ptr<GLOBAL::ContextCapabilities> getCapabilities() const;

    void reboot() override;
    void syslogConfig() override;
    void powerConfig() override;
    void hostname() override;
    void getMAC() override;
    void networkConfig() override;
    void dnsConfig() override;
    void ntpConfig() override;
    void getNetworkConfig() override;
    void checkImageStatus() override;
    void upgradeImage(const std::string& path) override;

private:
    mutable std::mutex mutex;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
};

}  // namespace RLLM_Subsystem
