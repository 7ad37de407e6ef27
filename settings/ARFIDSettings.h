#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/HubList.h"
#include "settings/IRFIDSettings.h"

namespace GLOBAL {

// What the plain and the dual RFID sections share: the operation mode they were built
// for, the hub states, the antenna entries and the reader, start/stop and UHF sections,
// with the antenna loop of load, toXML and check written once.
//
// Threads: only the hub list is guarded (see HubList); the antenna list and the section
// pointers follow the settings rule, the context guarding the hand-out of the section.
class ARFIDSettings : public INTERFACES::IRFIDSettings {
public:
    ~ARFIDSettings() override = default;

    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    void addAntenna(std::shared_ptr<INTERFACES::IAntennaSettings> antenna) override;
    void clearAntennas() override;
    std::vector<std::shared_ptr<INTERFACES::IAntennaSettings>> getAntennas() override;
    int countEnabledAntennas() override;

    void addHub(std::shared_ptr<INTERFACES::IHubSettings> hub) override;
    void clearHubs() override;
    std::vector<std::shared_ptr<INTERFACES::IHubSettings>> getHubs() override;
    bool isHubConnected(int hubId) override;

    std::shared_ptr<INTERFACES::IReaderSettings> getReaderSettings() override { return readerSettings; }
    void setReaderSettings(std::shared_ptr<INTERFACES::IReaderSettings> s) override { readerSettings = std::move(s); }
    std::shared_ptr<INTERFACES::IStartStopSettings> getStartStopSettings() override { return startStopSettings; }
    void setStartStopSettings(std::shared_ptr<INTERFACES::IStartStopSettings> s) override {
        startStopSettings = std::move(s);
    }
    std::shared_ptr<INTERFACES::IUHFSettings> getUHFSettings() override { return uhfSettings; }
    void setUHFSettings(std::shared_ptr<INTERFACES::IUHFSettings> s) override { uhfSettings = std::move(s); }

protected:
    explicit ARFIDSettings(int operationMode) : operationMode(operationMode) {}
    // Copies the mode and clones every antenna entry; the sections are left to the
    // derived class and the hub list starts empty.
    ARFIDSettings(const ARFIDSettings& other);
    ARFIDSettings& operator=(const ARFIDSettings&) = delete;

    // Copies of the reader, start/stop and UHF sections of `other` where it has them.
    // A copy made for any mode but Expert never starts reading by itself when the reader
    // confirms the enabled ROSpec.
    void cloneNestedFrom(const ARFIDSettings& other);

    // Renumbers the entries 1, 2, ... and loads them, stopping at the first entry whose
    // enabled element is missing. `result` becomes the last entry's load result.
    void loadAntennas(const tinyxml2::XMLDocument* doc, int& result);
    // Reader, start/stop and UHF sections in that order; `result` as above.
    void loadNested(const tinyxml2::XMLDocument* doc, int& result);
    std::string antennasToXML();
    std::string nestedToXML();
    // Every entry's check in list order; `anyEnabled` tells whether an enabled entry was met.
    std::shared_ptr<ResponseError> checkAntennas(const std::shared_ptr<ContextCapabilities>& capabilities,
                                                 bool& anyEnabled);
    std::shared_ptr<ResponseError> checkNested(const std::shared_ptr<ContextCapabilities>& capabilities);
    // The portal reads on the entries it is given without checking them like the free
    // set-ups, but with none enabled its reading would name no antenna at all.
    std::shared_ptr<ResponseError> checkPortalAntennas(const std::shared_ptr<ContextCapabilities>& capabilities);

    static std::shared_ptr<ResponseError> noAntennaError();

    const int operationMode;
    HubList hubs;
    std::vector<std::shared_ptr<INTERFACES::IAntennaSettings>> antennas;
    std::shared_ptr<INTERFACES::IReaderSettings> readerSettings;
    std::shared_ptr<INTERFACES::IStartStopSettings> startStopSettings;
    std::shared_ptr<INTERFACES::IUHFSettings> uhfSettings;

    const std::string sectionOpen = "<RFIDSettings>";
    const std::string sectionClose = "</RFIDSettings>";
};

}  // namespace GLOBAL
