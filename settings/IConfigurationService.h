#pragma once

#include <memory>

namespace GLOBAL {
class ContextCapabilities;
}

namespace INTERFACES {

class IRFIDSettings;
class IDataFilterSettings;
class IDataOutputSettings;
class IComboSettings;
class IGPOSettings;
class ISystemSettings;
class INetworkSettings;
class IMixedPopulationSettings;
class IReaderSettings;

// Builds the default settings sections of one operation mode for the connected reader.
// A context tells the service its mode first, then asks for each section it holds; every
// create operation returns a fresh object owned by the caller, or an empty pointer when the
// mode or the reader has no such section. Services throw nothing and log nothing.
//
// No locks: a service is used by the thread that builds a context, while it builds it.
class IConfigurationService {
public:
    virtual ~IConfigurationService() = default;

    virtual std::shared_ptr<GLOBAL::ContextCapabilities> getCapabilities() = 0;
    virtual std::shared_ptr<IRFIDSettings> createRFIDSettings() = 0;
    virtual std::shared_ptr<IDataFilterSettings> createDataFilterSettings() = 0;
    virtual std::shared_ptr<IDataOutputSettings> createDataOutputSettings() = 0;
    virtual std::shared_ptr<IComboSettings> createComboSettings() = 0;
    virtual std::shared_ptr<IGPOSettings> createGPOSettings() = 0;
    virtual std::shared_ptr<ISystemSettings> createSystemSettings() = 0;
    virtual std::shared_ptr<INetworkSettings> createNetworkSettings() = 0;
    virtual std::shared_ptr<IMixedPopulationSettings> createMixedPopulationSettings() = 0;
    // Replaces the reader part's channel list by the reader's own frequency channels.
    virtual void initFrequencyChannels(std::shared_ptr<IReaderSettings>& reader) = 0;
    virtual void setOperationMode(int mode) = 0;
};

}  // namespace INTERFACES
