#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <memory>
#include <string>

#include "modes/IContext.h"
#include "modes/SubmittedChange.h"
#include "settings/ContextCapabilities.h"

// The configuration document as the fields a change and its refusals are named by, and a
// change carried from the document it was built on onto the configuration in force, value by
// value and a list element by element.

// The document of `context` as the program shows it, to the web API and the cloud alike.
void contextDocument(rapidjson::Document& document, const std::shared_ptr<INTERFACES::IContext>& context,
                const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// Every value of `document` under its path as the document writes it: members joined by
// ".", a list's elements by their index as the document writes them ("gpo[0].pulse_width",
// "rfid_settings.expert.antenna[1].tx_power"), each list's length under the list's own path
// ("[4]"). The date and time of the system section are left out: they are the clock when the
// document was read, never a setting.
GLOBAL::ConfigurationFields documentFields(const rapidjson::Value& document);
// documentFields of the document of `context`.
GLOBAL::ConfigurationFields contextFields(const std::shared_ptr<INTERFACES::IContext>& context,
                                          const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// The document that gives the configuration whose document is `inForce` what `sent` changed
// relative to `base` (the document it was built on), and leaves it everything else: a value
// `sent` holds as the base had it is left out; a section is compared member by member (and
// kept, emptied or not, so that it keeps its shape); a list that keeps the base's length is
// changed element by element on the list in force (an element's unchanged members keep the
// values in force), one of another length is taken whole; what the base lacks is taken.
void changeOnto(rapidjson::Document& change, const rapidjson::Value& sent, const rapidjson::Value& base,
                const rapidjson::Value& inForce);

// The field a refusal of the settings checks is about, by its path in the document: of the
// values in the section `section` (GLOBAL::SettingsSection) of `refused` that differ from
// `inForce`, the first that, set alone on `inForce`, is refused the same way (`refusedStill`
// says whether a context is refused as `refused` was; its checks stop at the first fault, so
// putting a value back could only unmask another). The section's path when none is, or when
// `inForce` is refused so itself.
std::string refusedField(const std::shared_ptr<INTERFACES::IContext>& refused,
                         const std::shared_ptr<INTERFACES::IContext>& inForce,
                         const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities, int section,
                         const std::function<bool(const std::shared_ptr<INTERFACES::IContext>&)>& refusedStill);
