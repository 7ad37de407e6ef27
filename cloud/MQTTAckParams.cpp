/*
 * Writes the extra members of an acknowledgement into the object its caller has already opened. No
 * rendered text is stored: each write builds its document anew from the context or capabilities
 * held, so it shows their state at that moment.
 */
#include "cloud/MQTTAckParams.h"

#include <utility>

#include "cloud/AMQTTMessage.h"
#include "cloud/ConfigurationSnapshot.h"
#include "web/json/CapabilitiesMapper.h"

namespace CIM_Subsystem {

MQTTAckConfigParams::MQTTAckConfigParams(const std::shared_ptr<INTERFACES::IContext>& context,
                                         const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities,
                                         std::vector<DocumentFault> notTaken)
    : context(context), capabilities(capabilities), notTaken(std::move(notTaken)) {}

void MQTTAckConfigParams::write(JsonModel::Writer& writer) const {
    // With nothing to report the key is left out altogether, rather than sent with an empty array.
    if (!notTaken.empty()) {
        writeKey(writer, keyNotTaken);
        writer.StartArray();
        for (const DocumentFault& key : notTaken) {
            writer.StartObject();
            writeKey(writer, keyField);
            writeText(writer, key.field);
            writeKey(writer, keyError);
            writeText(writer, key.error);
            writer.EndObject();
        }
        writer.EndArray();
    }
    // One snapshot supplies both the hash and the document. Its document is set even without a
    // context, so it can be dereferenced below.
    const auto configuration = ConfigurationSnapshot::of(context, capabilities);
    writeKey(writer, keyConfigHash);
    writeText(writer, configuration.hash);
    writeKey(writer, keyConfig);
    configuration.document->write(writer);
}

MQTTAckCapabilitiesParams::MQTTAckCapabilitiesParams(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities)
    : capabilities(capabilities) {}

void MQTTAckCapabilitiesParams::write(JsonModel::Writer& writer) const {
    // One document for both the digest and the members, so the hash always matches the
    // capabilities sent with it even if the reader's capabilities change meanwhile.
    const Capabilities document = CapabilitiesMapper(capabilities).toCapabilities();
    writeKey(writer, keyCapabilitiesHash);
    // The digest covers the capabilities document alone, not the acknowledgement around it.
    writeText(writer, sha256Hex(document.toJson()));
    writeKey(writer, keyCapabilities);
    document.write(writer);
}

}  // namespace CIM_Subsystem
