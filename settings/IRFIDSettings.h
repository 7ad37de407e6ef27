#pragma once

#include <memory>
#include <vector>

#include "settings/IAntennaSettings.h"
#include "settings/IHubSettings.h"
#include "settings/IMixedPopulationSettings.h"
#include "settings/IReaderSettings.h"
#include "settings/IROFRFIDSettings.h"
#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"
#include "settings/IStartStopSettings.h"
#include "settings/IUHFSettings.h"

namespace INTERFACES {

// The RFIDSettings section: the antenna-port entries and the radio sections embedded in
// it, plus the antenna-hub states the reader reports at run time (never persisted).
// Section getters hand out the stored object itself; a setter may store an empty
// pointer, which every operation then skips.
class IRFIDSettings : public ISettings, public ISettingsChecker {
public:
    virtual std::shared_ptr<IRFIDSettings> clone() = 0;

    // Appends the entry itself (shared; its port is left as it is).
    virtual void addAntenna(std::shared_ptr<IAntennaSettings> antenna) = 0;
    virtual void clearAntennas() = 0;
    virtual std::vector<std::shared_ptr<IAntennaSettings>> getAntennas() = 0;
    virtual int countEnabledAntennas() = 0;

    // Hub states. Safe to call from any thread: the reader link adds them from its
    // receive thread while other components read them.
    virtual void addHub(std::shared_ptr<IHubSettings> hub) = 0;
    virtual void clearHubs() = 0;
    // Only the free reading modes (Expert, Tabletop) keep hub states; in every other
    // mode the call discards them and answers an empty list.
    virtual std::vector<std::shared_ptr<IHubSettings>> getHubs() = 0;
    // True when a hub with this id is listed as connected.
    virtual bool isHubConnected(int hubId) = 0;

    virtual std::shared_ptr<IMixedPopulationSettings> getMixedPopulationSettings() = 0;
    virtual void setMixedPopulationSettings(std::shared_ptr<IMixedPopulationSettings> settings) = 0;
    virtual std::shared_ptr<IReaderSettings> getReaderSettings() = 0;
    virtual void setReaderSettings(std::shared_ptr<IReaderSettings> settings) = 0;
    virtual std::shared_ptr<IStartStopSettings> getStartStopSettings() = 0;
    virtual void setStartStopSettings(std::shared_ptr<IStartStopSettings> settings) = 0;
    virtual std::shared_ptr<IUHFSettings> getUHFSettings() = 0;
    virtual void setUHFSettings(std::shared_ptr<IUHFSettings> settings) = 0;
    virtual std::shared_ptr<IROFRFIDSettings> getROFRFIDSettings() = 0;
    virtual void setROFRFIDSettings(std::shared_ptr<IROFRFIDSettings> settings) = 0;
    virtual bool getEnableMultiMode() = 0;
    virtual void setEnableMultiMode(bool enabled) = 0;
};

}  // namespace INTERFACES
