#pragma once

#include <memory>
#include <string>

#include "core/Dispatcher.h"

namespace RORA_Subsystem {

// An upgrade request: an empty URL skips that image; digests are SHA-256 in hexadecimal.
struct ImageInformation {
    std::string fwUrl;
    std::string fwHash;
    std::string upgUrl;
    std::string upgHash;
};

// The top-level reader manager: executes the manager commands (kind 5).
//
// This is its first form: the bus wiring and the operations that the manager commands
// call, with bodies that do nothing. Components, configuration, routing and the upgrade
// are completed by the reader manager component; the operations are virtual so tests can
// stand in for it.
class RORA_Dispatcher : public INTERFACES::IObserver, public INTERFACES::Dispatcher {
public:
    explicit RORA_Dispatcher(std::string readerAddress);
    ~RORA_Dispatcher() override;

    // Executes manager commands (kind 5) on this manager; every other kind is ignored here.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    virtual void startReadingEPC();
    virtual void stopReadingEPC();
    virtual void setupGPO(int port, bool state);
    virtual void readConfigFile();
    virtual void resetConfigToDefault();
    virtual void deleteConfiguration();
    virtual void prepareUpgradeImage(const std::string& fwUrl, const std::string& fwHash,
                                     const std::string& upgUrl, const std::string& upgHash);

    const std::string& getReaderAddress() const { return readerAddress; }

private:
    std::string readerAddress;
};

}  // namespace RORA_Subsystem
