#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"

// Checks of a received configuration document before anything of it is submitted, so that
// a value the reader would drop or could not store is refused with the key that holds it.
// Every way a configuration comes in meets the same checks: the web API's routes and the
// cloud's configuration messages and presets through applyCheckedConfiguration, an uploaded
// configuration file through checkLoadedConfiguration once it has been read.

// The first fault found: the key's path ("system.tcpip.port", "gpo[1].mode") and why.
struct DocumentFault {
    std::string field;
    std::string error;

    bool found() const { return !error.empty(); }
};

// Every key the configuration document knows must hold a value of its kind (an integer
// where an integer is read, and so on), and every text must be storable: valid UTF-8, no
// control characters (NUL, TAB and line ends included) and not longer than its key allows.
// Keys the document does not know are left alone.
DocumentFault checkConfigurationKinds(const rapidjson::Value& sent);

// The longest text the key at `path` takes: host names 253, URLs 2048, the HTTP POST user
// name and password 64, any other 1024.
std::size_t maxTextLength(const std::string& path);

// The paths of the keys of `sent` that the document `shown` (what GET shows of a
// configuration) does not have: keys no configuration document has, and sections the mode
// of `shown` lacks (another mode's RFID member, the FTP output of a mode without one).
std::vector<std::string> keysNotShown(const rapidjson::Value& sent, const rapidjson::Value& shown);

// Every key of `sent` that the configuration document of the mode in force (`context`)
// lacks, in the order sent, each with why: for a key of another mode's document, which mode
// has it. None when all are known (or there is no document to judge by).
std::vector<DocumentFault> keysNotTaken(const rapidjson::Value& sent, const std::shared_ptr<INTERFACES::IContext>& context,
                                        const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// The web API takes only keys that the configuration document of the mode in force
// (`context`) has: the first of keysNotTaken. No fault when all are known.
DocumentFault checkConfigurationKeys(const rapidjson::Value& sent, const std::shared_ptr<INTERFACES::IContext>& context,
                                     const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// After the sent document was applied to a copy of the configuration: every value sent must
// read back from the copy as it was sent (`applied` is the copy as a document). A value the
// settings dropped (out of range, an index the reader lacks) is named, and so is a value
// the document shows but no request sets (`system.tcpip.keep_alive_period`) sent with
// another value, with the setting that does it. Secrets, the clock (set by set-date) and
// empty texts (which keep what is stored) are not compared; keys `applied` lacks neither.
// With `before` (the document of the copy before the apply), an element of a list of objects
// is compared whole: the keys it named as sent, the others as they were.
DocumentFault checkConfigurationTaken(const rapidjson::Value& sent, const rapidjson::Value& applied,
                                      const rapidjson::Value* before = nullptr);

// The way in for a received document: checkConfigurationKinds, then its set lists
// (SetLists::checkNumbers: each number once, only numbers the reader has), then the document
// written into `context` (a copy the caller owns and nobody else reads yet; nothing is
// written when those fail), then ROF's main and sniff antennas apart
// (SetLists::checkRofAntennas) and checkConfigurationTaken against the result, a set list
// compared as a set. The first fault found.
// Keys the result's document lacks are not refused here (the cloud's rule: it names them in
// its acknowledgement, keysNotTaken).
DocumentFault applyCheckedConfiguration(const rapidjson::Value& sent, const std::shared_ptr<INTERFACES::IContext>& context,
                                        const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// A configuration read from a file (an upload) meets the checks of a sent document: its
// document, texts byte for byte as they were read, must pass checkConfigurationKinds, and its
// set lists SetLists::checkNumbers.
DocumentFault checkLoadedConfiguration(const std::shared_ptr<INTERFACES::IContext>& context,
                                       const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// The document key of a settings section (GLOBAL::SettingsSection): what a refusal of the
// settings checks names, since they judge a section as a whole. Empty for the configuration
// as a whole (the checker's own refusals).
std::string sectionPath(int section);
// A refusal of the settings checks as a fault of the document: the section's key and the
// check's own message ("system", "TCP port error").
DocumentFault settingsFault(int section, const std::string& error);

// The text "field: error" that a refusal carries where it has no field of its own (the
// cloud's acknowledgements).
std::string describe(const DocumentFault& fault);
