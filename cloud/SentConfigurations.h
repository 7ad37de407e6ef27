#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <rapidjson/document.h>

namespace INTERFACES {
class IContext;
}
namespace GLOBAL {
class ContextCapabilities;
}

namespace CIM_Subsystem {

// The last configurations this device sent to the cloud (in its configuration messages and
// the acknowledgements that carry one), by their configuration hash. A whole configuration
// the cloud sends back names the one it was built on by its "old_config_hash": found here,
// the cloud's change is what it altered relative to that one, not relative to whatever is in
// force when it comes. Any thread.
class SentConfigurations {
public:
    static constexpr std::size_t kKept = 8;

    void remember(const std::shared_ptr<INTERFACES::IContext>& context);
    // The configuration sent under `hash`, or none.
    std::shared_ptr<INTERFACES::IContext> find(const std::string& hash) const;

private:
    mutable std::mutex mutex;  // guards sent
    // Newest last; the contexts are the ones that were in force, never changed afterwards.
    std::deque<std::pair<std::string, std::shared_ptr<INTERFACES::IContext>>> sent;
};

// Leaves in `received` (a configuration document) only what differs from `base` (the
// document of the configuration it was built on): a value equal to the base's goes, an
// object is compared member by member (and kept, emptied or not, so that a section keeps its
// shape), a list that differs anywhere is kept whole.
void keepChangesOnly(rapidjson::Value& received, const rapidjson::Value& base);

// The configuration document of `context` as this device sends it.
void sentDocument(rapidjson::Document& document, const std::shared_ptr<INTERFACES::IContext>& context,
                  const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

}  // namespace CIM_Subsystem
