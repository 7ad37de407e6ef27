#pragma once

// A configuration stored for the program's next start: the one it stores at its first
// start, with some elements changed.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Waiting.h"

namespace e2e {

// Replaces the value of the element `name` in the XML text, written with its value or empty
// (`<name/>`); false when there is none.
inline bool setElement(std::string& xml, const std::string& name, const std::string& value) {
    const std::regex element("<" + name + ">[^<]*</" + name + ">|<" + name + "/>");
    if (!std::regex_search(xml, element)) return false;
    // The value goes in as it is, whatever a regex replacement would make of '$'.
    std::smatch found;
    std::regex_search(xml, found, element);
    xml = found.prefix().str() + "<" + name + ">" + value + "</" + name + ">" + found.suffix().str();
    return true;
}

// Starts the program once (a reader must be there), stops it, changes each (element, value)
// of `edits` in the configuration it stored and stores the result as both of its files.
inline void storeConfiguration(const std::string& program,
                               const std::vector<std::pair<std::string, std::string>>& edits) {
    {
        Program first(program);
        ASSERT_TRUE(test_support::eventually([] { return GLOBAL::fileExists(GLOBAL::CONFIG_SHADOW_FILE_PATH); }, test_support::kHangBoundMs))
            << first.output();
        ASSERT_TRUE(first.signal(SIGTERM));
        ASSERT_EQ(first.waitForExit(15000), 0) << first.output();
    }
    std::string xml;
    GLOBAL::readWholeFile(GLOBAL::CONFIG_FILE_PATH, xml);
    for (const auto& [element, value] : edits) {
        ASSERT_TRUE(setElement(xml, element, value)) << element << " in " << xml;
    }
    for (const std::string* path : {&GLOBAL::CONFIG_FILE_PATH, &GLOBAL::CONFIG_SHADOW_FILE_PATH}) {
        std::ofstream(*path) << xml;
    }
}

}  // namespace e2e
