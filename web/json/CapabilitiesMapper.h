#pragma once

#include <memory>
#include <string>

#include "settings/ContextCapabilities.h"
#include "web/json/Capabilities.h"
#include "web/json/JsonModel.h"

// Turns the reader's capabilities into the capabilities document. Reads the capabilities
// object only through its getters and builds the document anew on every call, so it
// follows whatever variant it is given: the web route gives the variant of the current
// operation mode (forMode), whose sessions and antenna count differ from the reader's.
// Takes no lock; the pointer it holds keeps the object alive while it reads.
class CapabilitiesMapper {
public:
    explicit CapabilitiesMapper(std::shared_ptr<GLOBAL::ContextCapabilities> capabilities);

    // A mapper over the variant of `operationMode` made from the reader's capabilities.
    static CapabilitiesMapper forMode(const std::shared_ptr<GLOBAL::ContextCapabilities>& reader, int operationMode);

    // Without a capabilities object the document keeps its defaults.
    Capabilities toCapabilities() const;
    std::string toJson() const;
    // The document as one object at the writer's position (the caller wrote its key).
    void write(JsonModel::Writer& writer) const;

    // Display texts of the reader's numeric codes; numbers outside the tables (negative
    // ones included) give the fallback text.
    static std::string regionName(int region);
    static std::string communicationStandardName(int standard);
    static std::string manufacturerName(int manufacturer);
    // The sensitivity in dBm that the document shows for the entry whose index is `index`:
    // index 0 and indexes past the table mean no sensitivity (-1), index 1 the reader's
    // maximum sensitivity (0); otherwise the value of the entry at that position.
    static int sensitivityValue(const std::vector<GLOBAL::ReceiveSensitivityEntry>& table, int index);

private:
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
};
