#pragma once

// Fixtures for the ROSpec builders: a reader like the simulator's default one, and a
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

namespace ROSpecTest {

// Four antennas, powers 10.00 to 31.50 dBm in 0.25 dB steps (index n is
// 1000 + 25 (n - 1)), sensitivity entry 1 at 0 dB and entry n at n + 8 dB over -80 dBm.
inline std::shared_ptr<GLOBAL::ContextCapabilities> readerCapabilities(int countryCode = 0) {
    auto caps = std::make_shared<GLOBAL::ContextCapabilities>();
    caps->setManufacturer(25882);
    caps->setModelNumber(2001002);
    caps->setMaxAntennas(4);
    caps->setNumGpis(4);
    caps->setNumGpos(4);
    caps->setCountryCode(countryCode);
    caps->setMaxSelectFiltersPerQuery(2);
    caps->setHasFrequencyHopping(false);
    std::vector<GLOBAL::TransmitPowerEntry> powers;
    for (int n = 1; n <= 87; ++n) powers.push_back({n, 1000 + 25 * (n - 1)});
    caps->setTransmitPowerTable(powers);
    std::vector<GLOBAL::ReceiveSensitivityEntry> sensitivities{{1, 0, -80}};
    for (int n = 2; n <= 42; ++n) sensitivities.push_back({n, n + 8, -80});
    caps->setReceiveSensitivityTable(sensitivities);
    caps->setFrequencyTable({{1, 865700}, {2, 866300}, {3, 866900}, {4, 867500}});
    std::vector<GLOBAL::RfModeEntry> modes(5);
    for (int i = 0; i < 5; ++i) modes[i].modeIdentifier = i;
    caps->setRfModeTable(modes);
    return caps;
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
