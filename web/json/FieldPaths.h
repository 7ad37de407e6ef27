#pragma once

// The configuration document as fields: the names a change, its conflicts and its refusals
// are given, each the path of a value in the document GET shows.

#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "modes/IContext.h"
#include "modes/SubmittedChange.h"
#include "settings/ContextCapabilities.h"

namespace FieldPaths {

// The document of `context` as the program shows it, to the web API and the cloud alike.
void contextDocument(rapidjson::Document& document, const std::shared_ptr<INTERFACES::IContext>& context,
                     const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// Whether `list`, the value at `path` ("gpo[0].antennas"), is a list whose elements are
// their own keys (SetLists): a set of antenna ports, antenna positions or frequency channels.
// Such a list changes as a set: an element is added or removed, never moved. Every other list
// goes by position.
bool isSetList(const std::string& path, const rapidjson::Value& list);

// Every value of `document` under its path as the document writes it: members joined by
// ".", a list's elements by their index ("gpo[0].pulse_width",
// "rfid_settings.expert.antenna[1].tx_power") and the list's length under the list's own
// path ("[4]"); a set list's elements by themselves in braces ("gpo[0].antennas{3}"), with
// the list's own path present whatever it holds, so that an element added or removed
// shifts no other. The date and time of the system section are left out: they are the
// clock when the document was read, never a setting.
GLOBAL::ConfigurationFields documentFields(const rapidjson::Value& document);
// documentFields of the document of `context`.
GLOBAL::ConfigurationFields contextFields(const std::shared_ptr<INTERFACES::IContext>& context,
                                          const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// The path GET shows for a field of documentFields: a set list's element is named by its list.
std::string shownPath(const std::string& field);

// A path as its steps: a member's name, or a list's index.
struct PathStep {
    std::string key;
    long index = -1;
};
// The steps of `path`; none when it is not one of documentFields' paths.
std::vector<PathStep> stepsOf(const std::string& path);
// The value at `steps` in `document`, or none.
rapidjson::Value* valueAt(rapidjson::Value& document, const std::vector<PathStep>& steps);
const rapidjson::Value* valueAt(const rapidjson::Value& document, const std::vector<PathStep>& steps);

// Whether `path` lies in the section whose path is `section` (every path when it is empty).
bool inSection(const std::string& path, const std::string& section);

}  // namespace FieldPaths
