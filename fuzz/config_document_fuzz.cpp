// Feeds arbitrary text to the configuration reader, as a REST body or a cloud payload would
// arrive. Besides crashes, leaks and sanitizer findings it checks two properties: whatever
// is read is written as valid JSON, and reading that text again gives the very same text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "web/json/Configuration.h"

// The options in the environment (scripts/fuzz.sh) come on top of these.
extern "C" const char* __ubsan_default_options() { return "suppressions=" TAVELIN_UBSAN_SUPPRESSIONS; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    rapidjson::Document received;
    JsonModel::parse(received, text);
    const std::string first = Configuration::fromJson(received).toJson();

    rapidjson::Document written;
    JsonModel::parse(written, first);
    if (!written.IsObject()) __builtin_trap();
    if (Configuration::fromJson(written).toJson() != first) __builtin_trap();
    return 0;
}
