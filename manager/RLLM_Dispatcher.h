#pragma once

#include <memory>
#include <string>

#include "core/Dispatcher.h"

namespace RLLM_Subsystem {

// Administration of the reader's own system through its command shell: executes the
// reader-shell commands (kind 7).
//
// This is its first form: the bus wiring and the operations that the reader-shell
// commands call, with bodies that do nothing. The shell runner and the operations are
// completed by the reader-shell component; the operations are virtual so tests can stand
// in for it.
class RLLM_Dispatcher : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    RLLM_Dispatcher();
    ~RLLM_Dispatcher() override;

    // Executes reader-shell commands (kind 7) on this dispatcher; every other kind is
    // ignored here.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    virtual void reboot();
    virtual void syslogConfig();
    virtual void powerConfig();
    virtual void hostname();
    virtual void getMAC();
    virtual void networkConfig();
    virtual void dnsConfig();
    virtual void ntpConfig();
    virtual void getNetworkConfig();
    virtual void checkImageStatus();
    virtual void upgradeImage(const std::string& path);
};

}  // namespace RLLM_Subsystem
