#pragma once

// A change made on an older configuration carried onto the configuration in force: the one
// way the web API's saves with If-Match and the cloud's configurations with their
// "old_config_hash" are made on what is in force.

#include <rapidjson/document.h>

#include <memory>

#include "modes/IContext.h"
#include "modes/SubmittedChange.h"
#include "settings/ContextCapabilities.h"

namespace ChangeMerge {

// The document that gives the configuration whose document is `inForce` what `sent` changed
// relative to `base` (the document it was built on), and leaves it everything else: a value
// `sent` holds as the base had it is left out; a section is compared member by member (and
// kept, emptied or not, so that it keeps its shape); what the base lacks is taken. A list
// that `sent` changed is made on the list in force: a set list (SetLists) gets the elements
// `sent` added and loses those it removed, in ascending order as the document shows it; any
// other list goes by position whatever its length, an element `sent` changed changed there
// (an element's unchanged members keep the values in force), one it added set at its place,
// and those it dropped dropped. Returns the path of the first set list that `sent` kept
// elements of and the list in force has elements, but which the two together leave empty
// (each removed what the other kept): neither asked for it empty, so it is a conflict. Empty
// when there is none.
std::string changeOnto(rapidjson::Document& change, const rapidjson::Value& sent, const rapidjson::Value& base,
                       const rapidjson::Value& inForce);

// The refusal of a change whose removals and those of a change made since empty a set list.
extern const char* const kEmptiedTogether;

// `context` (a copy of a configuration it may change) given what `sent`, a configuration
// document, changed relative to `base`, the document of the configuration it was built on;
// checked as every configuration document is. On a copy of that configuration itself it is
// the change as its sender made it; on the configuration in force, the change made again
// there, or a conflict naming the set list the two empty together (changeOnto).
GLOBAL::ChangeBuild changeOnBase(const rapidjson::Value& sent, const rapidjson::Value& base,
                                 const std::shared_ptr<INTERFACES::IContext>& context,
                                 const std::shared_ptr<GLOBAL::ContextCapabilities>& reader);

}  // namespace ChangeMerge
