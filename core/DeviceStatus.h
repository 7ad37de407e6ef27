#pragma once

#include <memory>
#include <vector>

#include "core/Object.h"

namespace GLOBAL {

// The device status that data processing reports to the cloud connection (kind 31). The
// message class belongs to the cloud connection, above data processing in the layering, so
// the cloud connection registers how one is made and data processing makes them through
// makeStatusMessage without knowing the class. A program without the cloud connection
// registers nothing; makeStatusMessage then gives null and no status is sent.
using StatusMessageMaker = std::shared_ptr<Object> (*)(const std::vector<unsigned>& antennaConnection,
                                                       bool readingWindow, int readingCount,
                                                       bool communicationError);

// Meant for static initialisation; a later call replaces the maker.
void registerStatusMessageMaker(StatusMessageMaker maker);

std::shared_ptr<Object> makeStatusMessage(const std::vector<unsigned>& antennaConnection, bool readingWindow,
                                          int readingCount, bool communicationError);

}  // namespace GLOBAL
