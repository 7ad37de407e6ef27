#pragma once

#include <atomic>
#include <cstdint>

namespace GLOBAL {

// Number of the current reading window, shared by the whole process: the LLRP manager adds
// 1 when a ROSpec starts, every tag read records it, data processing reads it, and the
// reading states set it to 0 when the configuration is deleted. Touched by several threads
// without a lock, so it is read and written whole.
extern std::atomic<std::uint64_t> readingWindowCounter;

}  // namespace GLOBAL
