#pragma once

#include <memory>
#include <vector>

#include "settings/ICapabilitiesService.h"

namespace GLOBAL {

// The modes every reader model offers by itself.
class BasicCapabilitiesService : public INTERFACES::ICapabilitiesService {
public:
    std::vector<int> getOperationModes(int modelNumber, bool hasAntennaHubs, int countryCode,
                                       int region) const override;
};

// Adds the Disabled mode once more and the ROF mode where the reader may run it.
class DualCapabilitiesService : public INTERFACES::ICapabilitiesService {
public:
    explicit DualCapabilitiesService(std::shared_ptr<INTERFACES::ICapabilitiesService> inner)
        : inner(std::move(inner)) {}
    std::vector<int> getOperationModes(int modelNumber, bool hasAntennaHubs, int countryCode,
                                       int region) const override;

private:
    std::shared_ptr<INTERFACES::ICapabilitiesService> inner;
};

// Adds the Tunnel2 mode where the reader may run it.
class Option103CapabilitiesService : public INTERFACES::ICapabilitiesService {
public:
    explicit Option103CapabilitiesService(std::shared_ptr<INTERFACES::ICapabilitiesService> inner)
        : inner(std::move(inner)) {}
    std::vector<int> getOperationModes(int modelNumber, bool hasAntennaHubs, int countryCode,
                                       int region) const override;

private:
    std::shared_ptr<INTERFACES::ICapabilitiesService> inner;
};

// A fresh chain: Basic wrapped by Dual wrapped by Option103.
std::shared_ptr<INTERFACES::ICapabilitiesService> makeCapabilitiesService();

}  // namespace GLOBAL
