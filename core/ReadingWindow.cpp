/*
 * Defines the shared counter, constant-initialised to 0 before dynamic initialisation.
 */
#include "core/ReadingWindow.h"

namespace GLOBAL {

std::atomic<std::uint64_t> readingWindowCounter{0};

}  // namespace GLOBAL
