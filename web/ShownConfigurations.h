#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace INTERFACES {
class IContext;
}

namespace WEB_Subsystem {

// The identity of a configuration as every way out names it: the SHA-256 (hexadecimal) of
// the context's XML text followed by its network settings, which the file does not hold.
// The cloud's "config_hash" and the web API's ETag are this text. Empty without a context.
std::string configurationHash(const std::shared_ptr<INTERFACES::IContext>& context);

// The last configurations the program showed (the web API's GET and its answers, the cloud's
// configuration messages and acknowledgements), by their configuration hash. A change that
// names the one it was built on (the cloud's "old_config_hash", the web's If-Match) is found
// here: its change is what it altered relative to that one, not relative to whatever is in
// force when it comes. One history serves the web API and the cloud, so that either may
// name a configuration the other showed. Any thread.
class ShownConfigurations {
public:
    static constexpr std::size_t kKept = 8;

    void remember(const std::shared_ptr<INTERFACES::IContext>& context);
    // The configuration shown under `hash`, or none.
    std::shared_ptr<INTERFACES::IContext> find(const std::string& hash) const;

private:
    mutable std::mutex mutex;  // guards shown
    // Newest last; the contexts are the ones that were in force, never changed afterwards.
    std::deque<std::pair<std::string, std::shared_ptr<INTERFACES::IContext>>> shown;
};

}  // namespace WEB_Subsystem
