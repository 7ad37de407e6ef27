/*
 * Holds the helpers that decorators share for deciding on and removing the mixed-population part.
 */
#include "settings/ConfigurationServiceDecorator.h"

#include "settings/IRFIDSettings.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

bool ConfigurationServiceDecorator::keepsMixedPopulation(int mode) { return mode == EXPERT || mode == TABLETOP; }

void ConfigurationServiceDecorator::dropMixedPopulation(INTERFACES::IRFIDSettings& rfid) {
    // Without that part nothing is touched, so the multi mode flag keeps its value.
    if (!rfid.getMixedPopulationSettings()) {
        return;
    }
    rfid.setEnableMultiMode(false);
    rfid.setMixedPopulationSettings(nullptr);
}

}  // namespace GLOBAL
