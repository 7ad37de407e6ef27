/*
 * Writes the capabilities for the cloud, either alone or together with the configuration. Both
 * messages hold shared pointers and map them afresh on each write, so a message written twice can
 * differ if the settings changed in between.
 */
#include "cloud/MQTTCapMessage.h"

#include "cloud/ConfigurationSnapshot.h"
#include "web/json/CapabilitiesMapper.h"

namespace CIM_Subsystem {

MQTTCapMessage::MQTTCapMessage(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities)
    : capabilities(capabilities) {}

void MQTTCapMessage::write(JsonModel::Writer& writer) const {
    // The mapper writes straight into the message; no separate document is kept, as no digest is
    // taken of it here.
    const CapabilitiesMapper mapper(capabilities);
    writer.StartObject();
    writeBase(writer);
    writeKey(writer, keyCapabilitiesHash);
    writeText(writer, capabilitiesHash);
    writeKey(writer, keyCapabilities);
    mapper.write(writer);
    writer.EndObject();
}

MQTTCapConfigMessage::MQTTCapConfigMessage(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities,
                                           const std::shared_ptr<INTERFACES::IContext>& context)
    : capabilities(capabilities), context(context) {}

void MQTTCapConfigMessage::write(JsonModel::Writer& writer) const {
    const CapabilitiesMapper mapper(capabilities);
    // Taken once, so that the hash and the document below come from the same call.
    const auto configuration = ConfigurationSnapshot::of(context, capabilities);
    writer.StartObject();
    writeBase(writer);
    writeKey(writer, keyCapabilitiesHash);
    writeText(writer, capabilitiesHash);
    writeKey(writer, keyCapabilities);
    mapper.write(writer);
    writeKey(writer, keyConfigHash);
    writeText(writer, configuration.hash);
    // The key differs from the acknowledgement's, which sends the same kind of document under
    // "config".
    writeKey(writer, keyConfiguration);
    configuration.document->write(writer);
    writer.EndObject();
}

}  // namespace CIM_Subsystem
