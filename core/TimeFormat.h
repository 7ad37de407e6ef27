#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace GLOBAL {

// Formats whole seconds since the epoch as UTC calendar time with a strftime-style
// pattern (date library conversions). The two patterns used on the tag path
// ("%FT%T" and "%d.%m.%Y %H:%M:%S") take a fast path without streams.
std::string formatEpochSeconds(std::int64_t seconds, const std::string& pattern);
// The same text appended to `out`: no text of its own on the fast path.
void appendEpochSeconds(std::int64_t seconds, std::string_view pattern, std::string& out);

}  // namespace GLOBAL
