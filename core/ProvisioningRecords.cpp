/*
 * Turns provisioning and certificate-renewal requests into JSON text and fills the response
 * records from received JSON. Each toJSON or parse pairs member names with pointers to its own
 * strings and passes the list to one of two helpers, so encoding and type checks sit in one place.
 * The pointers are used only during that call.
 */
#include "core/ProvisioningRecords.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <initializer_list>
#include <utility>

#include "core/JsonInput.h"
#include "core/TextRules.h"

namespace GLOBAL {

namespace {

using Member = std::pair<const char*, const std::string*>;

std::string compactObject(std::initializer_list<Member> members) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& member : members) {
        writer.Key(member.first);
        // The reader name and the like may predate the checks of received texts.
        const std::string text = asValidUtf8(*member.second);
        writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

using Target = std::pair<const char*, std::string*>;

// Copies the string members that are there; the targets of the others are left empty.
bool readObject(const std::string& text, std::initializer_list<Target> targets) {
    rapidjson::Document document;
    // FindMember needs an object, so arrays and bare values are turned away here, before any
    // target is touched.
    if (!parseJson(document, text) || !document.IsObject()) {
        return false;
    }
    // Only a string member overwrites its target, so text already in a reused record survives an
    // absent one. {"brokerUrl":5} still returns true with brokerUrl unchanged; a caller that needs
    // a value must check it.
    for (const auto& target : targets) {
        const auto found = document.FindMember(target.first);
        if (found != document.MemberEnd() && found->value.IsString()) {
            target.second->assign(found->value.GetString(), found->value.GetStringLength());
        }
    }
    return true;
}

}  // namespace

// The order of this list is the order in the output, and differs from the order of the struct's
// fields.
std::string ProvisioningRequest::toJSON() const {
    return compactObject({{"authToken", &authToken},
                          {"deviceUuid", &deviceUuid},
                          {"macAddress", &macAddress},
                          {"deviceModel", &deviceModel},
                          {"currentIPAddress", &currentIPAddress},
                          {"readerName", &readerName},
                          {"serialNumber", &serialNumber}});
}

bool ProvisioningResponse::parse(const std::string& text) {
    return readObject(text, {{"brokerUrl", &brokerUrl},
                             {"virtualHost", &virtualHost},
                             {"caCertificate", &caCertificate},
                             {"clientCertificate", &clientCertificate},
                             {"clientPrivateKey", &clientPrivateKey}});
}

std::string RenewCertRequest::toJSON() const {
    return compactObject({{"authToken", &authToken}, {"deviceUuid", &deviceUuid}});
}

bool RenewCertResponse::parse(const std::string& text) {
    return readObject(text, {{"clientCertificate", &clientCertificate}, {"clientPrivateKey", &clientPrivateKey}});
}

}  // namespace GLOBAL
