#pragma once

#include <memory>
#include <string>

#include "outputs/Formatter.h"

namespace Formatter_Subsystem {

// An XML document of report elements, written without white space between the pieces.
// Every text that goes into the document (EPC, reader name, prefix, suffix, MAC address
// and status text) is escaped, so no value from the settings or the reader can break it.
class FormatterXML : public Formatter {
public:
    FormatterXML(std::shared_ptr<INTERFACES::IDataOutputSettings> settings, std::string macAddress);

    std::string formatBatch(Batch batch) override;
    std::string contentType() override { return "application/xml"; }
    bool needsUrlEncoding() override { return false; }
    std::string formatResponseEPC(std::shared_ptr<GLOBAL::Response> record) override;
    std::string formatResponseLogger(std::shared_ptr<GLOBAL::Response> record) override;
    std::string formatResponseKeepalive(std::shared_ptr<GLOBAL::Response> record) override;

private:
    std::string formatTagReport(const GLOBAL::Response& record) const;
    std::string formatTextReport(const GLOBAL::Response& record) const;
    std::string formatReport(const GLOBAL::Response& record) const;
    std::string wrapDocument(const std::string& body) const;

    const std::shared_ptr<INTERFACES::IDataOutputSettings> settings;
    const std::string macAddress;

    // The fixed pieces of the document.
    const std::string xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string reportsOpen = "<reports>", reportsClose = "</reports>";
    const std::string reportOpen = "<report>", reportClose = "</report>";
    const std::string tagTypeOpen = "<tagType>", tagTypeClose = "</tagType>";
    const std::string tagIdOpen = "<tagId>", tagIdClose = "</tagId>";
    const std::string antennaPortOpen = "<antennaPort>", antennaPortClose = "</antennaPort>";
    const std::string peakRssiOpen = "<peakRssi>", peakRssiClose = "</peakRssi>";
    const std::string timestampOpen = "<timestamp>", timestampClose = "</timestamp>";
    const std::string passiveLocationOpen = "<passiveLocation>", passiveLocationClose = "</passiveLocation>";
    const std::string statusMessageOpen = "<statusMessage>", statusMessageClose = "</statusMessage>";
    const std::string prefixOpen = "<prefix>", prefixClose = "</prefix>";
    const std::string suffixOpen = "<suffix>", suffixClose = "</suffix>";
    const std::string macAddressOpen = "<macAddress>", macAddressClose = "</macAddress>";
};

}  // namespace Formatter_Subsystem
