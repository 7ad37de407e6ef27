#pragma once

#include <memory>
#include <string>

#include "settings/IConfigurationService.h"

namespace GLOBAL {

// The standard sections, sized from the reader's capabilities: one antenna entry per
// port, one Gen2 select filter per filter the reader applies in a query, one GPO item per
// output port, the reader's frequency channels and its identification in the system
// section. Without capabilities every section keeps its defaults, with a single enabled
// antenna on port 1 and no combo or GPO section.
class BasicConfigurationService : public INTERFACES::IConfigurationService {
public:
    explicit BasicConfigurationService(const std::shared_ptr<ContextCapabilities>& capabilities);

    std::shared_ptr<ContextCapabilities> getCapabilities() override;
    std::shared_ptr<INTERFACES::IRFIDSettings> createRFIDSettings() override;
    std::shared_ptr<INTERFACES::IDataFilterSettings> createDataFilterSettings() override;
    std::shared_ptr<INTERFACES::IDataOutputSettings> createDataOutputSettings() override;
    std::shared_ptr<INTERFACES::IComboSettings> createComboSettings() override;
    std::shared_ptr<INTERFACES::IGPOSettings> createGPOSettings() override;
    std::shared_ptr<INTERFACES::ISystemSettings> createSystemSettings() override;
    std::shared_ptr<INTERFACES::INetworkSettings> createNetworkSettings() override;
    std::shared_ptr<INTERFACES::IMixedPopulationSettings> createMixedPopulationSettings() override;
    void initFrequencyChannels(std::shared_ptr<INTERFACES::IReaderSettings>& reader) override;
    void setOperationMode(int mode) override;
    int getOperationMode() const { return operationMode; }

    // The radio defaults every RFID aggregate built from capabilities shares; the dual
    // service builds its own aggregate with them.
    //
    // Port 1 enabled, ports 2 to `ports` disabled, all with default power and sensitivity.
    static void addDefaultAntennas(INTERFACES::IRFIDSettings& rfid, int ports);
    // RF mode 1000 when the reader does not offer the default mode 1002.
    static void applyReaderModeRule(INTERFACES::IReaderSettings& reader, const ContextCapabilities& capabilities);
    // The PortalPlus power and no-exit timeout that the region's regulations allow.
    static void applyPortalPlusPresets(INTERFACES::IRFIDSettings& rfid, const ContextCapabilities& capabilities);
    // A fixed reading time for the cabinets in countries without their inventory passes.
    static void applyCabReadingTimeRule(INTERFACES::IRFIDSettings& rfid, const ContextCapabilities& capabilities);
    // Whether the region allows the portal's higher power and the reader's table holds it.
    static bool portalPlusFullPower(const ContextCapabilities& capabilities);

    // The name of an LLRP communications standard number.
    static std::string communicationsStandardName(int standard);

    static constexpr int SERIAL_OVER_USB_MODEL = 2001052;

private:
    int operationMode = 1;
    std::shared_ptr<ContextCapabilities> capabilities;
};

}  // namespace GLOBAL
