/*
 * Remembers recently sent configurations by hash and reduces a received document to what differs
 * from a base. remember and find share one list under a mutex; keepChangesOnly and sentDocument
 * keep no state and work on the caller's document.
 */
#include "cloud/SentConfigurations.h"

#include "cloud/ConfigurationSnapshot.h"
#include "web/json/JsonModel.h"

namespace CIM_Subsystem {

void SentConfigurations::remember(const std::shared_ptr<INTERFACES::IContext>& context) {
    if (!context) {
        return;
    }
    // Hashed before locking, so the mutex is held only for the list work.
    std::string hash = configurationHash(context);
    std::lock_guard<std::mutex> lock(mutex);
    if (!sent.empty() && sent.back().first == hash) {
        return;  // sent again as it was: the configuration and the acknowledgement of one change
    }
    // An older entry with this hash is taken out and added again at the end, so a hash is held
    // once and counts as newest.
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        if (it->first == hash) {
            sent.erase(it);
            break;
        }
    }
    sent.emplace_back(std::move(hash), context);
    if (sent.size() > kKept) {
        sent.pop_front();
    }
}

std::shared_ptr<INTERFACES::IContext> SentConfigurations::find(const std::string& hash) const {
    if (hash.empty()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : sent) {
        if (entry.first == hash) {
            return entry.second;
        }
    }
    return nullptr;
}

// Walks only the received members, so one that exists only in the base leaves no trace in the
// result.
void keepChangesOnly(rapidjson::Value& received, const rapidjson::Value& base) {
    if (!received.IsObject() || !base.IsObject()) {
        return;
    }
    for (auto member = received.MemberBegin(); member != received.MemberEnd();) {
        const auto there = base.FindMember(member->name);
        if (there == base.MemberEnd()) {
            ++member;
        } else if (member->value.IsObject() && there->value.IsObject()) {
            keepChangesOnly(member->value, there->value);
            ++member;
        } else if (member->value == there->value) {
            // Received {"a":1,"b":{"c":2}} against base {"a":1,"b":{"c":3}} leaves {"b":{"c":2}}.
            // EraseMember returns the iterator to the next member, so this branch must not advance
            // it.
            member = received.EraseMember(member);
        } else {
            ++member;
        }
    }
}

void sentDocument(rapidjson::Document& document, const std::shared_ptr<INTERFACES::IContext>& context,
                  const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    const auto snapshot = ConfigurationSnapshot::of(context, capabilities);
    JsonModel::parse(document, JsonModel::toTextKeepingBytes(*snapshot.document));
}

}  // namespace CIM_Subsystem
