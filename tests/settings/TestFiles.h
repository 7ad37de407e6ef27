#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/FileUtils.h"
#include "tests/support/TempFolder.h"

namespace settings_test {

// A fresh folder per test, removed afterwards.
using TempDir = test_support::TempFolder;

inline std::string readAll(const std::string& path) {
    std::string out;
    GLOBAL::readWholeFile(path, out);
    return out;
}

inline bool writeAll(const std::string& path, const std::string& content) {
    return GLOBAL::writeFileAtomically(path, content, 0644);
}

}  // namespace settings_test

#include <memory>
#include <tinyxml2.h>

namespace settings_test {

// Parses like the settings-file service does (entities on, white space kept).
inline std::unique_ptr<tinyxml2::XMLDocument> parseDoc(const std::string& xml) {
    auto doc = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    EXPECT_EQ(doc->Parse(xml.c_str(), xml.size()), tinyxml2::XML_SUCCESS) << xml;
    return doc;
}

// A document holding one section element with the given inner XML.
inline std::unique_ptr<tinyxml2::XMLDocument> sectionDoc(const std::string& section, const std::string& inner) {
    return parseDoc("<?xml version=\"1.0\" ?><TavelinSettings><" + section + ">" + inner + "</" + section +
                    "></TavelinSettings>");
}

// The message of a check result; "<valid>" for an empty result.
template <typename Ptr>
std::string messageOf(const Ptr& error) {
    return error ? error->toString() : std::string("<valid>");
}

}  // namespace settings_test
