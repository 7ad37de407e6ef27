/*
 * Works out which operation modes a reader offers from its model, antenna hubs, country and
 * region. The innermost service starts the list from a table per model, and each wrapper asks the
 * service inside it first, then appends its own modes. The order of the result therefore follows
 * the nesting. None of the services keeps state between calls apart from its inner pointer.
 */
#include "settings/CapabilitiesServices.h"

#include "settings/OperationMode.h"

namespace GLOBAL {

namespace {

constexpr int MODEL_2001001 = 2001001;
constexpr int MODEL_2001002 = 2001002;
constexpr int MODEL_2001003 = 2001003;
constexpr int MODEL_2001009 = 2001009;
constexpr int MODEL_2001052 = 2001052;

constexpr int REGION_ETSI_UPPER = 29;  // 915-921 MHz
constexpr int REGION_BRAZIL = 13;      // 902-907 and 915-928 MHz

// ROF and Tunnel2 are offered only where they were approved: the United States, or a
// reader that does not say where it is.
bool approvedCountry(int countryCode) { return countryCode == 840 || countryCode == 0; }

// A missing inner service counts as an empty list, so a wrapper can still append its own modes.
std::vector<int> askInner(const std::shared_ptr<INTERFACES::ICapabilitiesService>& inner, int modelNumber,
                          bool hasAntennaHubs, int countryCode, int region) {
    return inner ? inner->getOperationModes(modelNumber, hasAntennaHubs, countryCode, region) : std::vector<int>();
}

}  // namespace

// The country is ignored here; only the wrappers look at it. An unknown model gets the same short
// list as 2001009.
std::vector<int> BasicCapabilitiesService::getOperationModes(int modelNumber, bool hasAntennaHubs, int,
                                                             int region) const {
    switch (modelNumber) {
        case MODEL_2001001:
            return {DISABLED, EXPERT, TABLETOP, UHF_ARCH};
        case MODEL_2001002:
            // Tested before Brazil, so a reader with hubs in region 13 gets this list, not the
            // portal one.
            if (hasAntennaHubs || region == REGION_ETSI_UPPER) {
                return {DISABLED, EXPERT, TABLETOP, UHF_ARCH};
            }
            if (region == REGION_BRAZIL) {
                return {DISABLED, EXPERT, TABLETOP, UHF_PORTAL_PLUS, UHF_LITE_CAB};
            }
            return {DISABLED, EXPERT, UHF_PORTAL, TABLETOP, UHF_ARCH, UHF_LITE_CAB, UHF_CAB, UHF_PORTAL_PLUS};
        case MODEL_2001003:
            return {DISABLED, EXPERT};
        case MODEL_2001052:
            return {DISABLED, EXPERT, TABLETOP, UHF_ARCH, UHF_LITE_CAB, UHF_CAB, UHF_PORTAL_201};
        case MODEL_2001009:
        default:
            return {DISABLED, EXPERT, TABLETOP};
    }
}

std::vector<int> DualCapabilitiesService::getOperationModes(int modelNumber, bool hasAntennaHubs, int countryCode,
                                                            int region) const {
    std::vector<int> modes = askInner(inner, modelNumber, hasAntennaHubs, countryCode, region);
    // Appended even when the inner list already starts with DISABLED, so callers must expect the
    // value twice.
    modes.push_back(DISABLED);
    // Model 2001001 qualifies with or without hubs; the other three only without them.
    const bool rofModel =
        modelNumber == MODEL_2001001 ||
        (!hasAntennaHubs && (modelNumber == MODEL_2001002 || modelNumber == MODEL_2001009 || modelNumber == MODEL_2001052));
    if (approvedCountry(countryCode) && rofModel) {
        modes.push_back(ROF);
    }
    return modes;
}

std::vector<int> Option103CapabilitiesService::getOperationModes(int modelNumber, bool hasAntennaHubs,
                                                                 int countryCode, int region) const {
    std::vector<int> modes = askInner(inner, modelNumber, hasAntennaHubs, countryCode, region);
    // Hubs rule out Tunnel2 on model 2001002 but not on 2001052. For example, 2001002 without
    // hubs, region 13, country 0 ends up with DISABLED, EXPERT, TABLETOP, UHF_PORTAL_PLUS,
    // UHF_LITE_CAB, DISABLED, ROF, TUNNEL2.
    const bool tunnelModel = (modelNumber == MODEL_2001002 && !hasAntennaHubs) || modelNumber == MODEL_2001052;
    if (approvedCountry(countryCode) && tunnelModel) {
        modes.push_back(TUNNEL2);
    }
    return modes;
}

std::shared_ptr<INTERFACES::ICapabilitiesService> makeCapabilitiesService() {
    auto basic = std::make_shared<BasicCapabilitiesService>();
    auto dual = std::make_shared<DualCapabilitiesService>(basic);
    return std::make_shared<Option103CapabilitiesService>(dual);
}

}  // namespace GLOBAL
