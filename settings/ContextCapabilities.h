#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Object.h"
#include "settings/ICapabilitiesService.h"

namespace GLOBAL {

// One entry of the reader's receive sensitivity table; the sensitivity in dBm is
// receiveSensitivityValue + dBmOffset.
struct ReceiveSensitivityEntry {
    int index = 0;
    int receiveSensitivityValue = 0;
    int dBmOffset = 0;
};

// One transmit power level, in hundredths of a dBm (3000 is 30.00 dBm).
struct TransmitPowerEntry {
    int index = 0;
    int transmitPowerValue = 0;
};

// One frequency of the reader's fixed list: 1-based position and kHz.
struct FrequencyEntry {
    int position = 0;
    int frequency = 0;
};

// One C1G2 RF mode as the reader reports it.
struct RfModeEntry {
    int modeIdentifier = 0;
    int drValue = 0;
    int epcHagTcConformance = 0;
    int mValue = 0;
    int forwardLinkModulation = 0;
    int spectralMaskIndicator = 0;
    int bdrValue = 0;
    int pieValue = 0;
    int minTariValue = 0;
    int maxTariValue = 0;
    int stepTariValue = 0;
};

struct AntennaAirProtocol {
    int antennaId = 0;
    std::string protocols;
};

struct HubVersion {
    std::string serialNumber;
    std::string firmwareVersion;
    std::string pcbaVersion;
};

// An int that one thread may set while others read it; a copy takes its current value.
class SharedIntField {
public:
    SharedIntField() = default;
    SharedIntField(const SharedIntField& other) : value(other.load()) {}
    SharedIntField& operator=(const SharedIntField& other) {
        store(other.load());
        return *this;
    }
    int load() const { return value.load(std::memory_order_acquire); }
    void store(int v) { value.store(v, std::memory_order_release); }

private:
    std::atomic<int> value{0};
};

// The reader reports sensitivities relative to a model-dependent floor.
constexpr int SENSITIVITY_OFFSET_USB_MODEL = -90;
constexpr int SENSITIVITY_OFFSET = -80;
// The name under which an antenna's EPC Class 1 Gen 2 air protocol is shown.
constexpr const char* EPC_CLASS1_GEN2_NAME = "EPCGlobalClass1Gen2";

// What the import of a capabilities answer achieved (readReaderCapabilities, in llrp/).
enum CapabilitiesImportResult : int {
    CAPABILITIES_IMPORT_COMPLETE = 0,
    CAPABILITIES_IMPORT_STATUS_ERROR = -1,         // the reader answered with an error status
    CAPABILITIES_IMPORT_NO_GENERAL_DEVICE = -2,    // nothing was written
    CAPABILITIES_IMPORT_NO_LLRP = -3,              // nothing was written
    CAPABILITIES_IMPORT_NO_REGULATORY = -4,        // nothing was written
    CAPABILITIES_IMPORT_NO_C1G2 = -5,              // device, LLRP and regulatory data are in
    CAPABILITIES_IMPORT_NOT_RUN = 1,               // no answer was imported into this object
};

// What the connected reader reports about itself. Travels on the bus as kind 2. A new
// object is made for every capabilities answer and filled once (by the import, or by the
// simulated defaults); afterwards it is only read, from several threads and without locks.
// The one exception is the region: the reader link sets it whenever a reader configuration
// arrives, while other threads read the object, so it is kept atomic. The setters of the
// other fields are for filling a new object before it is shared.
//
// Every object holds a capabilities service that lists the operation modes the reader
// offers; copies share it, the factories give each new object its own.
class ContextCapabilities : public Object {
public:
    // An empty object with a fresh capabilities service.
    ContextCapabilities();
    explicit ContextCapabilities(std::shared_ptr<INTERFACES::ICapabilitiesService> service);
    ContextCapabilities(const ContextCapabilities&) = default;
    ContextCapabilities& operator=(const ContextCapabilities&) = default;
    ~ContextCapabilities() override = default;

    int getType() const override { return CAPABILITIES; }
    virtual std::shared_ptr<ContextCapabilities> clone() const;

    // Writes the values of a typical four-antenna reader, for running without one.
    void setSimulatedDefaults();
    // The result of the import that filled this object; CAPABILITIES_IMPORT_NOT_RUN when
    // none did.
    int getImportResult() const { return importResult; }
    bool isImportComplete() const { return importResult == CAPABILITIES_IMPORT_COMPLETE; }
    void setImportResult(int result) { importResult = result; }

    virtual void setCapabilitiesService(std::shared_ptr<INTERFACES::ICapabilitiesService> service);
    virtual std::shared_ptr<INTERFACES::ICapabilitiesService> getCapabilitiesService() const;
    // The operation modes this reader offers, from the capabilities service; empty without
    // a service.
    virtual std::vector<int> getOperationModes() const;

    // Which per-mode variant this object is; the plain class answers isBasic.
    virtual bool isBasic() const { return true; }
    virtual bool isArch() const { return false; }
    virtual bool isCab() const { return false; }
    virtual bool isLiteCab() const { return false; }
    virtual bool isPortal() const { return false; }
    virtual bool isPortalPlus() const { return false; }
    virtual bool isPortal201() const { return false; }
    virtual bool isTunnel2() const { return false; }

    // Model 2001052 has its serial port only on a USB adapter (present when its device
    // file exists), and no keyboard wedge.
    virtual bool isSerialPortAvailable() const;
    // Where the USB adapter's device file is looked for (empty: the reader's own path);
    // tests point it elsewhere.
    void setUsbSerialDevicePath(const std::string& path) { usbSerialDevicePath = path; }
    virtual bool isKeyboardWedgeAvailable() const;
    virtual std::vector<int> getSessions() const { return {0, 1, 2, 3}; }

    virtual int getMaxAntennas() const { return maxAntennas; }
    virtual bool canSetAntennaProperties() const { return antennaPropertiesSettable; }
    virtual bool hasUtcClock() const { return utcClock; }
    virtual int getManufacturer() const { return manufacturer; }
    virtual int getModelNumber() const { return modelNumber; }
    virtual std::string getReaderFirmwareVersion() const { return readerFirmwareVersion; }
    virtual std::vector<ReceiveSensitivityEntry> getReceiveSensitivityTable() const { return receiveSensitivityTable; }
    virtual int getNumGpis() const { return numGpis; }
    virtual int getNumGpos() const { return numGpos; }
    virtual std::vector<AntennaAirProtocol> getAntennaAirProtocols() const { return antennaAirProtocols; }
    virtual bool canDoRfSurvey() const { return rfSurvey; }
    virtual bool canReportBufferFillWarning() const { return bufferFillWarning; }
    virtual bool supportsClientRequestOpSpec() const { return clientRequestOpSpec; }
    virtual bool canDoTagInventoryStateAwareSingulation() const { return stateAwareSingulation; }
    virtual bool supportsEventAndReportHolding() const { return eventAndReportHolding; }
    virtual int getMaxPriorityLevels() const { return maxPriorityLevels; }
    virtual int getClientRequestOpSpecTimeout() const { return clientRequestOpSpecTimeout; }
    virtual int getMaxRoSpecs() const { return maxRoSpecs; }
    virtual int getMaxSpecsPerRoSpec() const { return maxSpecsPerRoSpec; }
    virtual int getMaxInventoryParameterSpecsPerAiSpec() const { return maxInventoryParameterSpecsPerAiSpec; }
    virtual int getMaxAccessSpecs() const { return maxAccessSpecs; }
    virtual int getMaxOpSpecsPerAccessSpec() const { return maxOpSpecsPerAccessSpec; }
    virtual int getCountryCode() const { return countryCode; }
    virtual int getCommunicationsStandard() const { return communicationsStandard; }
    virtual int getRegion() const { return region.load(); }
    virtual void setRegion(int value) { region.store(value); }
    virtual std::vector<TransmitPowerEntry> getTransmitPowerTable() const { return transmitPowerTable; }
    virtual bool hasFrequencyHopping() const { return frequencyHopping; }
    virtual std::vector<FrequencyEntry> getFrequencyTable() const { return frequencyTable; }
    virtual std::vector<RfModeEntry> getRfModeTable() const { return rfModeTable; }
    virtual bool canSupportBlockErase() const { return blockErase; }
    virtual bool canSupportBlockWrite() const { return blockWrite; }
    virtual int getMaxSelectFiltersPerQuery() const { return maxSelectFiltersPerQuery; }
    virtual std::string getModelName() const { return modelName; }
    virtual std::string getSerialNumber() const { return serialNumber; }
    virtual std::string getSoftwareVersion() const { return softwareVersion; }
    virtual std::string getFirmwareVersion() const { return firmwareVersion; }
    virtual std::string getFpgaVersion() const { return fpgaVersion; }
    virtual std::string getPcbaVersion() const { return pcbaVersion; }
    virtual std::vector<HubVersion> getHubVersions() const { return hubVersions; }
    virtual bool hasAntennaHubs() const { return !hubVersions.empty(); }
    // The version this application reports for itself.
    virtual std::string getApplicationVersion() const { return "3.1.3.0"; }

    // Filling (the capabilities import, the simulator, tests).
    void setMaxAntennas(int v) { maxAntennas = v; }
    void setCanSetAntennaProperties(bool v) { antennaPropertiesSettable = v; }
    void setHasUtcClock(bool v) { utcClock = v; }
    void setManufacturer(int v) { manufacturer = v; }
    void setModelNumber(int v) { modelNumber = v; }
    void setReaderFirmwareVersion(const std::string& v) { readerFirmwareVersion = v; }
    void setReceiveSensitivityTable(const std::vector<ReceiveSensitivityEntry>& v) { receiveSensitivityTable = v; }
    void setNumGpis(int v) { numGpis = v; }
    void setNumGpos(int v) { numGpos = v; }
    void setAntennaAirProtocols(const std::vector<AntennaAirProtocol>& v) { antennaAirProtocols = v; }
    void setCanDoRfSurvey(bool v) { rfSurvey = v; }
    void setCanReportBufferFillWarning(bool v) { bufferFillWarning = v; }
    void setSupportsClientRequestOpSpec(bool v) { clientRequestOpSpec = v; }
    void setCanDoTagInventoryStateAwareSingulation(bool v) { stateAwareSingulation = v; }
    void setSupportsEventAndReportHolding(bool v) { eventAndReportHolding = v; }
    void setMaxPriorityLevels(int v) { maxPriorityLevels = v; }
    void setClientRequestOpSpecTimeout(int v) { clientRequestOpSpecTimeout = v; }
    void setMaxRoSpecs(int v) { maxRoSpecs = v; }
    void setMaxSpecsPerRoSpec(int v) { maxSpecsPerRoSpec = v; }
    void setMaxInventoryParameterSpecsPerAiSpec(int v) { maxInventoryParameterSpecsPerAiSpec = v; }
    void setMaxAccessSpecs(int v) { maxAccessSpecs = v; }
    void setMaxOpSpecsPerAccessSpec(int v) { maxOpSpecsPerAccessSpec = v; }
    void setCountryCode(int v) { countryCode = v; }
    void setCommunicationsStandard(int v) { communicationsStandard = v; }
    void setTransmitPowerTable(const std::vector<TransmitPowerEntry>& v) { transmitPowerTable = v; }
    void setHasFrequencyHopping(bool v) { frequencyHopping = v; }
    void setFrequencyTable(const std::vector<FrequencyEntry>& v) { frequencyTable = v; }
    void setRfModeTable(const std::vector<RfModeEntry>& v) { rfModeTable = v; }
    void setCanSupportBlockErase(bool v) { blockErase = v; }
    void setCanSupportBlockWrite(bool v) { blockWrite = v; }
    void setMaxSelectFiltersPerQuery(int v) { maxSelectFiltersPerQuery = v; }
    void setModelName(const std::string& v) { modelName = v; }
    void setSerialNumber(const std::string& v) { serialNumber = v; }
    void setSoftwareVersion(const std::string& v) { softwareVersion = v; }
    void setFirmwareVersion(const std::string& v) { firmwareVersion = v; }
    void setFpgaVersion(const std::string& v) { fpgaVersion = v; }
    void setPcbaVersion(const std::string& v) { pcbaVersion = v; }
    void setHubVersions(const std::vector<HubVersion>& v) { hubVersions = v; }

private:
    int maxAntennas = 0;
    bool antennaPropertiesSettable = false;
    bool utcClock = false;
    int manufacturer = 0;
    int modelNumber = 0;
    std::string readerFirmwareVersion;
    std::vector<ReceiveSensitivityEntry> receiveSensitivityTable;
    int numGpis = 0;
    int numGpos = 0;
    std::vector<AntennaAirProtocol> antennaAirProtocols;
    bool rfSurvey = false;
    bool bufferFillWarning = false;
    bool clientRequestOpSpec = false;
    bool stateAwareSingulation = false;
    bool eventAndReportHolding = false;
    int maxPriorityLevels = 0;
    int clientRequestOpSpecTimeout = 0;
    int maxRoSpecs = 0;
    int maxSpecsPerRoSpec = 0;
    int maxInventoryParameterSpecsPerAiSpec = 0;
    int maxAccessSpecs = 0;
    int maxOpSpecsPerAccessSpec = 0;
    int countryCode = 0;
    int communicationsStandard = 0;
    SharedIntField region;
    std::vector<TransmitPowerEntry> transmitPowerTable;
    bool frequencyHopping = false;
    std::vector<FrequencyEntry> frequencyTable;
    std::vector<RfModeEntry> rfModeTable;
    bool blockErase = false;
    bool blockWrite = false;
    int maxSelectFiltersPerQuery = 0;
    std::string modelName;
    std::string serialNumber;
    std::string softwareVersion;
    std::string firmwareVersion;
    std::string fpgaVersion;
    std::string pcbaVersion;
    std::vector<HubVersion> hubVersions;

    std::shared_ptr<INTERFACES::ICapabilitiesService> capabilitiesService;
    int importResult = CAPABILITIES_IMPORT_NOT_RUN;
    std::string usbSerialDevicePath;
};

// Per-mode views of the same capabilities: they differ only in the predicates they
// answer, the sessions offered and, for two of them, one table or count.
class LiteCabCapabilities : public ContextCapabilities {
public:
    explicit LiteCabCapabilities(const ContextCapabilities& other) : ContextCapabilities(other) {}
    std::shared_ptr<ContextCapabilities> clone() const override;
    bool isBasic() const override { return false; }
    bool isLiteCab() const override { return true; }
    std::vector<int> getSessions() const override { return {2, 3}; }
};

class CabCapabilities : public ContextCapabilities {
public:
    explicit CabCapabilities(const ContextCapabilities& other) : ContextCapabilities(other) {}
    std::shared_ptr<ContextCapabilities> clone() const override;
    bool isBasic() const override { return false; }
    bool isCab() const override { return true; }
    std::vector<int> getSessions() const override { return {2, 3}; }
};

class PortalCapabilities : public ContextCapabilities {
public:
    explicit PortalCapabilities(const ContextCapabilities& other) : ContextCapabilities(other) {}
    std::shared_ptr<ContextCapabilities> clone() const override;
    bool isBasic() const override { return false; }
    bool isPortal() const override { return true; }
    std::vector<int> getSessions() const override { return {2, 3}; }
};

class PortalPlusCapabilities : public ContextCapabilities {
public:
    explicit PortalPlusCapabilities(const ContextCapabilities& other) : ContextCapabilities(other) {}
    std::shared_ptr<ContextCapabilities> clone() const override;
    bool isBasic() const override { return false; }
    bool isPortalPlus() const override { return true; }
    std::vector<int> getSessions() const override { return {2, 3}; }
    // Only the powers the portal may use in the reader's region.
    std::vector<TransmitPowerEntry> getTransmitPowerTable() const override;
};

class ArchCapabilities : public ContextCapabilities {
public:
    explicit ArchCapabilities(const ContextCapabilities& other) : ContextCapabilities(other) {}
    std::shared_ptr<ContextCapabilities> clone() const override;
    bool isBasic() const override { return false; }
    bool isArch() const override { return true; }
    std::vector<int> getSessions() const override { return {2, 3}; }
};

// The tunnel is an arch with two antennas: it answers isArch, so the arch rules apply.
class Tunnel2Capabilities : public ContextCapabilities {
public:
    explicit Tunnel2Capabilities(const ContextCapabilities& other) : ContextCapabilities(other) {}
    std::shared_ptr<ContextCapabilities> clone() const override;
    bool isBasic() const override { return false; }
    bool isArch() const override { return true; }
    int getMaxAntennas() const override { return 2; }
};

class Portal201Capabilities : public ContextCapabilities {
public:
    explicit Portal201Capabilities(const ContextCapabilities& other) : ContextCapabilities(other) {}
    std::shared_ptr<ContextCapabilities> clone() const override;
    bool isBasic() const override { return false; }
    bool isPortal201() const override { return true; }
    std::vector<int> getSessions() const override { return {2, 3}; }
};

}  // namespace GLOBAL
