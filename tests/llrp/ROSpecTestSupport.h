#pragma once

// Fixtures for the ROSpec builders: the simulator's default reader, and a
// context of any reading mode filled with the sections the configuration services give
// that mode.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "llrp/LLRPFrame.h"
#include "llrp/LLRPProtocol.h"
#include "modes/IContext.h"
#include "settings/ConfigurationChain.h"
#include "settings/ContextCapabilities.h"
#include "settings/IConfigurationService.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/ReaderCapabilities.h"

namespace ROSpecTest {

// The simulator's reader with no region set, so that the country code alone decides.
inline std::shared_ptr<GLOBAL::ContextCapabilities> readerCapabilities(int countryCode = 0) {
    test_support::SimulatedReaderSpec spec;
    spec.region = 0;
    spec.countryCode = countryCode;
    return test_support::readerCapabilities(spec);
}

// The variant of the capabilities that the LLRP manager passes for a mode.
inline std::shared_ptr<GLOBAL::ContextCapabilities> forMode(int mode, const GLOBAL::ContextCapabilities& caps) {
    switch (mode) {
        case GLOBAL::UHF_LITE_CAB: return std::make_shared<GLOBAL::LiteCabCapabilities>(caps);
        case GLOBAL::UHF_CAB: return std::make_shared<GLOBAL::CabCapabilities>(caps);
        case GLOBAL::UHF_PORTAL: return std::make_shared<GLOBAL::PortalCapabilities>(caps);
        case GLOBAL::UHF_PORTAL_PLUS: return std::make_shared<GLOBAL::PortalPlusCapabilities>(caps);
        case GLOBAL::UHF_ARCH: return std::make_shared<GLOBAL::ArchCapabilities>(caps);
        case GLOBAL::TUNNEL2: return std::make_shared<GLOBAL::Tunnel2Capabilities>(caps);
        case GLOBAL::UHF_PORTAL_201: return std::make_shared<GLOBAL::Portal201Capabilities>(caps);
        default: return std::make_shared<GLOBAL::ContextCapabilities>(caps);
    }
}

// A context of one mode holding the RFID and data-filter sections the configuration
// services build for it.
class TestContext : public INTERFACES::IContext {
public:
    explicit TestContext(int mode) : mode(mode) {}
    std::shared_ptr<INTERFACES::IContext> clone() const override { return nullptr; }
    int getOperationMode() const override { return mode; }
    int load(const tinyxml2::XMLDocument*) override { return 0; }
    std::string toXML() override { return std::string(); }

    INTERFACES::IRFIDSettings& rfid() { return *getRFIDSettings(); }
    INTERFACES::IReaderSettings& reader() { return *getRFIDSettings()->getReaderSettings(); }
    INTERFACES::IStartStopSettings& startStop() { return *getRFIDSettings()->getStartStopSettings(); }
    INTERFACES::IUHFSettings& uhf() { return *getRFIDSettings()->getUHFSettings(); }
    INTERFACES::IMixedPopulationSettings& mixed() { return *getRFIDSettings()->getMixedPopulationSettings(); }
    INTERFACES::IDataFilterSettings& filter() { return *getDataFilterSettings(); }
    std::shared_ptr<INTERFACES::IAntennaSettings> antenna(int index) { return rfid().getAntennas().at(index); }

private:
    int mode;
};

inline std::shared_ptr<TestContext> contextFor(int mode, const std::shared_ptr<GLOBAL::ContextCapabilities>& caps) {
    auto context = std::make_shared<TestContext>(mode);
    auto service = GLOBAL::makeConfigurationChain(caps);
    service->setOperationMode(mode);
    context->setRFIDSettings(service->createRFIDSettings());
    context->setDataFilterSettings(service->createDataFilterSettings());
    return context;
}

// The ADD_ROSPEC as the reader would see it: encoded and decoded again.
inline std::unique_ptr<LLRP::CADD_ROSPEC> overTheWire(const LLRP::CADD_ROSPEC& message) {
    const std::vector<uint8_t> frame = message.encode();
    EXPECT_FALSE(frame.empty()) << "ADD_ROSPEC does not encode";
    LLRP::DecodeResult decoded = LLRP::decodeFrame(frame);
    EXPECT_TRUE(decoded) << decoded.error;
    if (!decoded || decoded.message->getType() != LLRP::ADD_ROSPEC) return nullptr;
    return std::unique_ptr<LLRP::CADD_ROSPEC>(static_cast<LLRP::CADD_ROSPEC*>(decoded.message.release()));
}

}  // namespace ROSpecTest
