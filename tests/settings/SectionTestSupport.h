#pragma once

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <memory>
#include <string>

#include "settings/ContextCapabilities.h"
#include "tests/settings/TestFiles.h"

namespace settings_test {

// A configuration document holding one section element with `body` inside.
inline std::unique_ptr<tinyxml2::XMLDocument> sectionDocument(const std::string& section, const std::string& body) {
    return parseDoc("<?xml version=\"1.0\" ?><TavelinSettings><current_operation_mode>1</current_operation_mode><" +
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
