#pragma once

#include "cloud/MQTTOutput.h"
#include "web/ChangeTurns.h"

namespace CIM_Subsystem {

// How the output hub makes the modules whose waits a test shortens; the defaults are the
// program's.
struct HubOptions {
    // How the web API's configuration changes wait for their turn and their verdict.
    WEB_Subsystem::WebChangeLimits webChanges;
    // The cloud connection's files, broker port and waits for a verdict.
    MQTTOutput::Endpoints cloud;
};

}  // namespace CIM_Subsystem
