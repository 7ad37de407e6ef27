#include "core/DeviceStatus.h"

#include <atomic>

namespace GLOBAL {

namespace {
// Constant-initialised, so a registration from another file's static object never finds
// it unconstructed.
std::atomic<StatusMessageMaker> registeredMaker{nullptr};
}  // namespace

void registerStatusMessageMaker(StatusMessageMaker maker) { registeredMaker.store(maker); }

std::shared_ptr<Object> makeStatusMessage(const std::vector<unsigned>& antennaConnection, bool readingWindow,
                                          int readingCount, bool communicationError) {
    const StatusMessageMaker maker = registeredMaker.load();
    return maker != nullptr ? maker(antennaConnection, readingWindow, readingCount, communicationError) : nullptr;
}

}  // namespace GLOBAL
