#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/Dispatcher.h"

namespace LLRPM_Subsystem {

// The LLRP manager: owns the reader link and executes the reader commands (kind 4).
//
// This is its first form: the bus wiring and the operations that the reader commands call,
// with bodies that only log. The reader link, the ROSpecs and the threads are completed
// by the LLRP manager component; the operations are virtual so tests can stand in for it.
class LLRPM_Dispatcher : public INTERFACES::IObserver, public INTERFACES::Dispatcher {
public:
    explicit LLRPM_Dispatcher(std::string readerAddress);
    ~LLRPM_Dispatcher() override;

    // Executes reader commands (kind 4) on this manager; every other kind is ignored here.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    // Reader link. Not connected until the link is built.
    virtual int connect();
    virtual int start();
    virtual bool isConnected() const;

    const std::string& getReaderAddress() const { return readerAddress; }

    // Link and reader set-up.
    virtual void reconnectReader();
    virtual int disconnectReader();
    virtual void enableImpinjExtensions();
    virtual void getCapabilities();
    virtual void getImpinjHubConfig();
    virtual void deleteAllRospecs();
    virtual void communicationError();
    virtual void communicationClearance();
    virtual void setGPO(int first, int second);
    virtual void gpiSim(int eventCode, std::uint64_t timestamp);
    virtual void startReadingSim();
    virtual void stopReadingSim(std::uint64_t timestamp);

    // Configuring an operation mode.
    virtual void configureExpert();
    virtual void configureLiteCab();
    virtual void configureCab();
    virtual void configurePortal();
    virtual void configurePortal201();
    virtual void configurePortalPlus();
    virtual void configureTabletop();
    virtual void configureArch();
    virtual void configureRof();
    virtual void configureTunnel2();

    // Starting and stopping reading.
    virtual void startReadingExpert();
    virtual void stopReadingExpert();
    virtual void startReadingLiteCab();
    virtual void stopReadingLiteCab();
    virtual void startReadingCab();
    virtual void stopReadingCab();
    virtual void startReadingPortal();
    virtual void stopReadingPortal();
    virtual void startReadingPortal201();
    virtual void stopReadingPortal201();
    virtual void startReadingPortalPlus();
    virtual void stopReadingPortalPlus();
    virtual void startReadingTabletop();
    virtual void stopReadingTabletop();
    virtual void startReadingArch();
    virtual void stopReadingArch();
    virtual void startReadingRof();
    virtual void stopReadingRof();
    virtual void startReadingTunnel2();
    virtual void stopReadingTunnel2();

private:
    std::string readerAddress;
};

}  // namespace LLRPM_Subsystem
