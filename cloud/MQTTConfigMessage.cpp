/*
 * Turns a context into the outgoing configuration payload and reads a received payload back onto a
 * context. A message built from a payload starts without a context, so setContext and
 * setCapabilities must come before parse; getFault, getNotTaken and getContext then give the
 * outcome. The context is altered in place, so a caller that must keep the original hands in a
 * clone.
 */
#include "cloud/MQTTConfigMessage.h"

#include "cloud/ConfigurationSnapshot.h"

namespace CIM_Subsystem {

MQTTConfigMessage::MQTTConfigMessage(const std::shared_ptr<INTERFACES::IContext>& context,
                                     const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities)
    : context(context), capabilities(capabilities) {}

MQTTConfigMessage::MQTTConfigMessage(const std::string& payload) : AMQTTMessage(payload) {}

void MQTTConfigMessage::write(JsonModel::Writer& writer) const {
    // Hash and document are taken from one snapshot, so the two cannot describe different states
    // of the context.
    const auto configuration = ConfigurationSnapshot::of(context, capabilities);
    writer.StartObject();
    writeBase(writer);
    writeKey(writer, keyConfigHash);
    writeText(writer, configuration.hash);
    writeKey(writer, keyConfiguration);
    configuration.document->write(writer);
    writer.EndObject();
}

void MQTTConfigMessage::parse() {
    rapidjson::Document document;
    parsePayload(document);
    if (const auto* value = findMember(document, keyTimestamp)) setTimestampMs(*value);
    if (const auto* value = findMember(document, keyDeviceUuid)) setDeviceUuidFromJSON(*value);
    if (const auto* value = findMember(document, keyOldConfigHash); value && value->IsString()) {
        // The explicit length keeps text after an embedded NUL, where the bare pointer would stop.
        oldConfigHash.assign(value->GetString(), value->GetStringLength());
    }
    if (const auto* value = findMember(document, keyMessageId)) setMessageIdFromJSON(*value);
    if (const auto* value = findMember(document, keyConfiguration); value && value->IsObject()) {
        applyConfiguration(*value);
    }
}

void MQTTConfigMessage::applyConfiguration(const rapidjson::Value& value) {
    // The fault stays empty here too, so an empty fault alone does not prove that anything was
    // applied.
    if (!context) {
        return;
    }
    // Judged by the mode's document before the configuration is applied onto it.
    notTaken = keysNotTaken(value, context, capabilities);
    fault = applyCheckedConfiguration(value, context, capabilities);
    if (fault.found()) {
        // A refused document is reported by its fault alone; listing skipped keys would suggest
        // the others were taken.
        notTaken.clear();
    }
    context->setType(GLOBAL::CONTEXT_SUBMITTED);
}

}  // namespace CIM_Subsystem
