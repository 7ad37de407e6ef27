#pragma once

#include <memory>
#include <string>

namespace INTERFACES {
class IContext;
}

// The MQTT topics of the cloud connection and the device UID they all carry. Topics the
// device publishes begin with "nimbara/", those it subscribes to with "tavelin/".
namespace CIM_Subsystem {

extern const std::string TOPIC_CONFIGURATIONS;
extern const std::string TOPIC_CAPABILITIES;
extern const std::string TOPIC_CAPCONFIG;
extern const std::string TOPIC_LOGS;
extern const std::string TOPIC_CONFIGURATION_IN;
extern const std::string TOPIC_COMMAND_IN;
extern const std::string TOPIC_ACK_COMMANDS;
extern const std::string TOPIC_ACK_CONFIGURATIONS;
extern const std::string TOPIC_ACK_CAPABILITIES;
extern const std::string TOPIC_LASTWILL;
extern const std::string TOPIC_EVENTS;
extern const std::string TOPIC_EVENT_STATUS;
extern const std::string TOPIC_EVENT_REBOOT;
extern const std::string TOPIC_EVENT_UPGRADE;
extern const std::string TOPIC_EVENT_DISCONNECT;
extern const std::string TOPIC_EVENT_DELETE_DEVICE;
extern const std::string TOPIC_EVENT_LIVEREAD;
extern const std::string TOPIC_EVENT_LIVEREAD_END;
extern const std::string TOPIC_EVENT_READING;
extern const std::string UID_PLACEHOLDER;
extern const std::string COMMAND_PLACEHOLDER;

// The topic of `topicTemplate`: every "<COMMAND>" replaced by `command` first, then every
// "<UID>" by `uid` (so a "<UID>" inside the command word is replaced too). Text that a
// replacement inserted is never searched again for its own placeholder.
std::string makeTopic(const std::string& topicTemplate, const std::string& command, const std::string& uid);
// The same with the device UID.
std::string makeTopic(const std::string& topicTemplate, const std::string& command);

// The device UID: SHA-256 of the MAC address immediately followed by the serial number, as
// 64 upper-case hexadecimal characters. It names the device towards the cloud (topics,
// client id, "device_uuid"), so once made it stays for the life of the process.
std::string makeDeviceUid(const std::string& macAddress, const std::string& serialNumber);

// The device UID of this process; empty until the first context has filled it. Any thread.
std::string deviceUid();

// Fills the device UID from the context's network MAC address and system serial number
// when it is still empty (a missing system section counts as an empty serial number) and
// answers the UID, which a later context never changes. A context without a MAC address
// (none read from the reader yet, or no network section) fills nothing: the UID stays empty
// until one with it comes. Any thread; the first caller wins.
std::string fillDeviceUid(const std::shared_ptr<INTERFACES::IContext>& context);

// Empties the device UID again, so that a test can show the first fill; the program never
// calls it.
void clearDeviceUidForTesting();

}  // namespace CIM_Subsystem
