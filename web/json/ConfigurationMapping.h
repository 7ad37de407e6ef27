#pragma once

#include <memory>
#include <string>
#include <vector>

#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "web/json/Configuration.h"

// The only road between a context's settings sections and the configuration document that
// the web API and the cloud connection read and write.

// A new document from the context's sections: "operating_mode", the RFID member of the
// context's own operation mode (an empty "rfid_settings" for Disabled, none for a number
// without a mode), and each other section the context has. Reads the context, changes
// nothing.
std::shared_ptr<Configuration> contextToConfiguration(const std::shared_ptr<INTERFACES::IContext>& context,
                                                      const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// Writes a received document into the sections of `context`, in place, and returns that
// same context. The RFID applier is the one of the context's own operation mode; the
// document's "operating_mode" is not read (a caller that switches modes converts the
// context first). A section the document does not hold, or a key it does not name, is left
// as it was. Validates nothing: the settings checks judge the result when the caller
// submits it. Takes no lock of its own; a caller whose context other threads read applies
// to a clone.
std::shared_ptr<INTERFACES::IContext> configurationToContext(
    const std::shared_ptr<Configuration>& configuration, const std::shared_ptr<INTERFACES::IContext>& context,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// The text of a configuration document `json` with the values at `paths` ("network.hostname")
// written as null: values the reader has not reported, which the document would otherwise
// show as its defaults. A document read back takes a null as a key it does not name, so
// what GET showed may be sent back unchanged.
std::string withValuesNotRead(const std::string& json, const std::vector<std::string>& paths);
