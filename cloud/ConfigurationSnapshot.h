#pragma once

#include <memory>
#include <string>

#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "web/ShownConfigurations.h"
#include "web/json/Configuration.h"

namespace CIM_Subsystem {

// What the messages that carry a configuration send: the configuration document of a
// context and the configuration hash, the SHA-256 of the context's XML text (the text of
// the configuration file, not of the JSON document) followed by its network settings,
// which the file does not hold. Made each time a message is written,
// from the context the message holds. Without a context the hash is empty and the
// document a default one.
struct ConfigurationSnapshot {
    std::string hash;
    std::shared_ptr<Configuration> document;

    static ConfigurationSnapshot of(const std::shared_ptr<INTERFACES::IContext>& context,
                                    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
};

// The "config_hash" is the configuration's identity that the web API's ETag names too.
using WEB_Subsystem::configurationHash;

}  // namespace CIM_Subsystem
