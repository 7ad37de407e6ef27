/*
 * Holds the topic templates, turns them into real topics and keeps the device UID of the process.
 * makeTopic fills the placeholders in a copy of the template; its two-argument form takes the UID
 * from deviceUid. fillDeviceUid sets that UID from a context and has to succeed before topics are
 * built that way, as until then they get an empty UID.
 */
#include "cloud/Topics.h"

#include <mutex>

#include "core/Sha256.h"
#include "modes/IContext.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"

namespace CIM_Subsystem {

const std::string TOPIC_CONFIGURATIONS = "nimbara/configurations/<UID>";
const std::string TOPIC_CAPABILITIES = "nimbara/capabilities/<UID>";
const std::string TOPIC_CAPCONFIG = "nimbara/capconfig/<UID>";
const std::string TOPIC_LOGS = "nimbara/logs/<UID>";
const std::string TOPIC_CONFIGURATION_IN = "tavelin/<UID>/configuration";
const std::string TOPIC_COMMAND_IN = "tavelin/<UID>/command/<COMMAND>";
const std::string TOPIC_ACK_COMMANDS = "nimbara/ack/commands/<COMMAND>/<UID>";
const std::string TOPIC_ACK_CONFIGURATIONS = "nimbara/ack/configurations/<UID>";
const std::string TOPIC_ACK_CAPABILITIES = "nimbara/ack/capabilities/<UID>";
const std::string TOPIC_LASTWILL = "nimbara/lastwill/<UID>";
const std::string TOPIC_EVENTS = "nimbara/events/";
// Defined after TOPIC_EVENTS in this one file, so it is set when these are made.
const std::string TOPIC_EVENT_STATUS = TOPIC_EVENTS + "status/<UID>";
const std::string TOPIC_EVENT_REBOOT = TOPIC_EVENTS + "reboot/<UID>";
const std::string TOPIC_EVENT_UPGRADE = TOPIC_EVENTS + "upgrade/<UID>";
const std::string TOPIC_EVENT_DISCONNECT = TOPIC_EVENTS + "disconnect/<UID>";
const std::string TOPIC_EVENT_DELETE_DEVICE = TOPIC_EVENTS + "deleteDevice/<UID>";
const std::string TOPIC_EVENT_LIVEREAD = TOPIC_EVENTS + "liveread/<UID>";
const std::string TOPIC_EVENT_LIVEREAD_END = TOPIC_EVENTS + "livereadEnd/<UID>";
const std::string TOPIC_EVENT_READING = TOPIC_EVENTS + "reading/<UID>";
const std::string UID_PLACEHOLDER = "<UID>";
const std::string COMMAND_PLACEHOLDER = "<COMMAND>";

namespace {

// The placeholder must not be empty: find would match at every position and the loop would not
// end.
void replaceEvery(std::string& text, const std::string& placeholder, const std::string& value) {
    std::string::size_type position = 0;
    while ((position = text.find(placeholder, position)) != std::string::npos) {
        text.replace(position, placeholder.size(), value);
        // Steps over the inserted text; a value containing its own placeholder would otherwise be
        // found again forever.
        position += value.size();
    }
}

// Written once by the first context to reach the cloud connection, read by every thread
// that builds a topic or a message.
std::mutex uidMutex;
std::string uid;  // guarded by uidMutex

}  // namespace

std::string makeTopic(const std::string& topicTemplate, const std::string& command, const std::string& uid) {
    // With command "reboot" and uid "AB12", "tavelin/<UID>/command/<COMMAND>" becomes
    // "tavelin/<UID>/command/reboot" and then "tavelin/AB12/command/reboot". The uid here is the
    // parameter, which hides the guarded variable, so no lock is needed.
    std::string topic = topicTemplate;
    replaceEvery(topic, COMMAND_PLACEHOLDER, command);
    replaceEvery(topic, UID_PLACEHOLDER, uid);
    return topic;
}

std::string makeTopic(const std::string& topicTemplate, const std::string& command) {
    return makeTopic(topicTemplate, command, deviceUid());
}

std::string makeDeviceUid(const std::string& macAddress, const std::string& serialNumber) {
    // The order and the lack of a separator are part of the identity: changing either would give
    // the device another name towards the cloud.
    return GLOBAL::sha256Hex(macAddress + serialNumber);
}

std::string deviceUid() {
    std::lock_guard<std::mutex> lock(uidMutex);
    return uid;
}

std::string fillDeviceUid(const std::shared_ptr<INTERFACES::IContext>& context) {
    // Held from the check to the assignment, so two threads cannot both fill the UID. The mutex is
    // not recursive, so nothing called below may call deviceUid.
    std::lock_guard<std::mutex> lock(uidMutex);
    const auto network = context ? context->getNetworkSettings() : nullptr;
    const std::string mac = network ? network->getNetworkMacAddress() : std::string();
    // Without the MAC address read from the reader, the UID would be another device's for
    // the life of the process.
    if (uid.empty() && !mac.empty()) {
        // The context cannot be null here, since a non-empty mac came from it.
        const auto system = context->getSystemSettings();
        uid = makeDeviceUid(mac, system ? system->getInformationSerialNumber() : std::string());
    }
    return uid;
}

void clearDeviceUidForTesting() {
    std::lock_guard<std::mutex> lock(uidMutex);
    uid.clear();
}

}  // namespace CIM_Subsystem
