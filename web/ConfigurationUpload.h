#pragma once

#include <memory>
#include <string>

#include "modes/SubmittedChange.h"
#include "settings/SettingsXml.h"
#include "web/json/DocumentChecks.h"

namespace GLOBAL {
class ContextCapabilities;
}
namespace INTERFACES {
class IContext;
}

namespace WEB_Subsystem {

// An uploaded configuration file (`content`, its bytes) judged before it may replace the
// one in force: its texts must be storable, it is read as the reader manager reads a stored
// file, and then checked as every received configuration is (the checks of a sent
// document, the settings checks, and what `reader` can do with it). The first fault found,
// named as the web API names the faults of a sent document: by the key's path in the
// configuration document ("data_output.reader_name", "gpo[1].mode"), by the section's key
// for a refusal of the settings checks ("system"), and "(document)" for a file that is no
// configuration or a text outside every key of the document (there the error says where the
// file holds it: "control characters are not allowed (in element information_model)", or
// "(at byte 812)" for one in markup).
DocumentFault checkUploadedConfiguration(const std::string& content,
                                         const std::shared_ptr<GLOBAL::ContextCapabilities>& reader);

// An uploaded configuration file as a change that takes the place of the configuration in
// force, `inForce` (a copy it may keep): the file read as the reader manager reads a stored
// one, for `reader`, with what no file holds carried over from `inForce`: the network
// section (a file has none, so the upload leaves it as it is, as a change that does not
// name it does), the antennas the reader reported connected and the GPI levels. The fault
// when the file can no longer be read (it was checked before: see above).
GLOBAL::ChangeBuild uploadedConfiguration(const std::string& content, const std::shared_ptr<INTERFACES::IContext>& inForce,
                                          const std::shared_ptr<GLOBAL::ContextCapabilities>& reader);

// The key of the configuration document that the text holding `fault` feeds when the file
// is loaded, found by loading the file with other texts in its place and seeing which key
// follows them; empty when none does (markup, an element no setting reads or one written
// for information only). A secret, which the document never shows, is known by its element.
std::string documentPathOf(const std::string& content, const GLOBAL::XmlTextFault& fault,
                           const std::shared_ptr<GLOBAL::ContextCapabilities>& reader);

}  // namespace WEB_Subsystem
