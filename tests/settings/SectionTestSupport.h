#pragma once

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <memory>
#include <string>

#include "settings/ContextCapabilities.h"

namespace settings_test {

// Parsed the way the configuration file is read: entities processed, white space kept.
inline std::unique_ptr<tinyxml2::XMLDocument> parseDocument(const std::string& xml) {
    auto doc = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    EXPECT_EQ(doc->Parse(xml.c_str(), xml.size()), tinyxml2::XML_SUCCESS) << xml;
    return doc;
}

// A configuration document holding one section element with `body` inside.
inline std::unique_ptr<tinyxml2::XMLDocument> sectionDocument(const std::string& section, const std::string& body) {
    return parseDocument("<?xml version=\"1.0\" ?><TavelinSettings><current_operation_mode>1</current_operation_mode><" +
                         section + ">" + body + "</" + section + "></TavelinSettings>");
}

// Capabilities of a connected reader of the given model.
inline std::shared_ptr<GLOBAL::ContextCapabilities> readerCapabilities(int model = 2001002) {
    auto caps = std::make_shared<GLOBAL::ContextCapabilities>();
    caps->setModelNumber(model);
    caps->setMaxSelectFiltersPerQuery(2);
    return caps;
}

inline std::string errorText(const std::shared_ptr<GLOBAL::ResponseError>& error) {
    return error ? error->getText() : std::string("<valid>");
}

}  // namespace settings_test
