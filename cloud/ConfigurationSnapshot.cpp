/*
 * Builds the configuration document and the hash from the same context in one call, for the
 * messages that send both.
 */
#include "cloud/ConfigurationSnapshot.h"

#include "web/json/ConfigurationMapping.h"

namespace CIM_Subsystem {

ConfigurationSnapshot ConfigurationSnapshot::of(const std::shared_ptr<INTERFACES::IContext>& context,
                                                const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    ConfigurationSnapshot snapshot;
    if (context) {
        snapshot.document = contextToConfiguration(context, capabilities);
        snapshot.hash = configurationHash(context);
    }
    // Covers a null context and a null mapping result alike; the message writers dereference the
    // document without a check.
    if (!snapshot.document) {
        snapshot.document = std::make_shared<Configuration>();
    }
    return snapshot;
}

}  // namespace CIM_Subsystem
