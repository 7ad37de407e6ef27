#pragma once

#include <vector>

namespace INTERFACES {

// Computes which operation modes a reader offers. Services are stateless apart from the
// service they wrap, never change after construction and may be asked from any thread.
class ICapabilitiesService {
public:
    virtual ~ICapabilitiesService() = default;
    // The offered operation-mode numbers in their published order; a mode may appear twice.
    virtual std::vector<int> getOperationModes(int modelNumber, bool hasAntennaHubs, int countryCode,
                                               int region) const = 0;
};

}  // namespace INTERFACES
