#pragma once

// The configuration document as text, for comparing two of them.

#include <cstring>
#include <string>

namespace test_support {

// The configuration document without its clock (its "system_date" and "system_time"), which
// moves on between two reads.
inline std::string withoutClock(std::string body) {
    for (const char* key : {"\"system_date\":\"", "\"system_time\":\""}) {
        const auto start = body.find(key);
        if (start == std::string::npos) continue;
        const auto valueStart = start + std::strlen(key);
        const auto end = body.find('"', valueStart);
        if (end != std::string::npos) body.erase(valueStart, end - valueStart);
    }
    return body;
}

}  // namespace test_support
