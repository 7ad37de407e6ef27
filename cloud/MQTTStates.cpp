#include "cloud/MQTTStates.h"

#include "cloud/MQTTOutput.h"
#include "cloud/Topics.h"

namespace CIM_Subsystem {

namespace {
void post(MQTTOutput* output, int kind) { output->postMessage(makeControlEvent(kind)); }

// The states that lose the connection at once: back to Init, whose own handling asks the
// control thread to reconnect.
void dropToInit(MQTTOutput* output) {
    output->setStateInit();
    output->getState()->onDisconnected();
}
}  // namespace

// Init

void MQTTStateInit::connect() {
    // Switched first, so that the connect callback and the retry loop find TryConnect.
    output->setStateTryConnect();
    output->connect();
}

void MQTTStateInit::onDisconnected() { post(output, GLOBAL::MQTT_RECONNECT); }

void MQTTStateInit::provision(const std::string& token) {
    if (output->provision(token)) {
        connect();
    } else {
        output->reportStatus("Not provisioned");
    }
}

void MQTTStateInit::onSettingsChanged() { post(output, GLOBAL::MQTT_CONFIGURE); }

void MQTTStateInit::disable() {}

void MQTTStateInit::deleteDevice() { output->deprovision(); }

// TryConnect

void MQTTStateTryConnect::onDisconnected() { dropToInit(output); }

void MQTTStateTryConnect::onConnected() {
    output->setStateConnected();
    post(output, GLOBAL::MQTT_CONNECTED);
}

void MQTTStateTryConnect::onSettingsChanged() { post(output, GLOBAL::MQTT_CONFIGURE); }

// Ends the retry loop of the attempt under way; no broker connection to close yet.
void MQTTStateTryConnect::disable() { output->setStateInit(); }

void MQTTStateTryConnect::deleteDevice() {
    output->publishDeleteDeviceEvent();
    output->deprovision();
    post(output, GLOBAL::MQTT_DISCONNECT);
}

// Connected

void MQTTStateConnected::onDisconnected() { dropToInit(output); }

void MQTTStateConnected::onProvisioned() {
    output->setStateProvisioned();
    output->getState()->onProvisioned();
}

void MQTTStateConnected::onSettingsChanged() { post(output, GLOBAL::MQTT_CONFIGURE); }

void MQTTStateConnected::onStart() {
    output->subscribeAll();
    output->startLThread();
    output->setStateReady();
    output->reportStatus("Connected");
    output->finishCertificateRenewal(true);
    output->publishCapConfig();
}

void MQTTStateConnected::disable() { post(output, GLOBAL::MQTT_DISCONNECT); }

void MQTTStateConnected::deleteDevice() {
    output->deprovision();
    post(output, GLOBAL::MQTT_DISCONNECT);
}

// Provisioned

void MQTTStateProvisioned::onDisconnected() { dropToInit(output); }

void MQTTStateProvisioned::onProvisioned() {
    output->subscribeStart();
    output->reportStatus("Provisioned");
    output->clearProvisioningToken();
}

void MQTTStateProvisioned::onSettingsChanged() { post(output, GLOBAL::MQTT_CONFIGURE); }

void MQTTStateProvisioned::onStart() {
    const std::string startTopic = output->topicFor(TOPIC_COMMAND_IN, "start");
    output->setStateReady();
    output->unsubscribe(startTopic);
    output->subscribeAll();
    output->startLThread();
    output->reportStatus("Connected");
    output->publishCapConfig();
}

void MQTTStateProvisioned::disable() { post(output, GLOBAL::MQTT_DISCONNECT); }

void MQTTStateProvisioned::deleteDevice() {
    output->deprovision();
    post(output, GLOBAL::MQTT_DISCONNECT);
}

// Ready

// Stays Ready until the control thread closes the connection, so that the disconnect
// event is still attempted.
void MQTTStateReady::onDisconnected() { post(output, GLOBAL::MQTT_RECONNECT); }

void MQTTStateReady::onSettingsChanged() { post(output, GLOBAL::MQTT_CONFIGURE); }

void MQTTStateReady::disable() { post(output, GLOBAL::MQTT_DISCONNECT); }

void MQTTStateReady::publish(const std::string& topic, const std::string& payload) {
    output->publish(topic, payload);
}

void MQTTStateReady::publishEvent(const std::string& topic, const std::string& status) {
    output->publishEvent(topic, status);
}

void MQTTStateReady::publishEmptyEvent(const std::string& topic) { output->publishEvent(topic, ""); }

void MQTTStateReady::publishConfiguration() { output->publishConfiguration(); }

void MQTTStateReady::publishCapabilities() { output->publishCapabilities(); }

void MQTTStateReady::publishLiveRead() { output->publishLiveRead(); }

void MQTTStateReady::publishLog(const std::string& topic, const std::string& payload) {
    output->publish(topic, payload);
}

void MQTTStateReady::publishAck(const std::string& topic, bool success,
                                const std::shared_ptr<INTERFACES::IMQTTAckParams>& params, const std::string& error) {
    output->publishAck(topic, success, params, error);
}

void MQTTStateReady::onConfigurationReceived() { output->setStateCommandReceived(); }

void MQTTStateReady::deleteDevice() {
    // The event leaves before the certificate files go.
    output->publishDeleteDeviceEvent();
    output->deprovision();
    post(output, GLOBAL::MQTT_DISCONNECT);
}

// CommandReceived

void MQTTStateCommandReceived::onDisconnected() { dropToInit(output); }

void MQTTStateCommandReceived::onSettingsChanged() { post(output, GLOBAL::MQTT_CONFIGURE); }

void MQTTStateCommandReceived::disable() { post(output, GLOBAL::MQTT_DISCONNECT); }

void MQTTStateCommandReceived::publishCapabilities() { output->publishCapabilities(); }

void MQTTStateCommandReceived::publishAck(const std::string& topic, bool success,
                                          const std::shared_ptr<INTERFACES::IMQTTAckParams>& params,
                                          const std::string& error) {
    output->publishAck(topic, success, params, error);
}

void MQTTStateCommandReceived::onApplyError(bool success, const std::string& error) {
    output->finishPendingCommand(success, error);
    output->setStateReady();
}

void MQTTStateCommandReceived::onApplyDone(bool success) {
    output->finishPendingCommand(success, "");
    output->setStateReady();
}

void MQTTStateCommandReceived::deleteDevice() {
    output->publishDeleteDeviceEvent();
    output->deprovision();
    post(output, GLOBAL::MQTT_DISCONNECT);
}

}  // namespace CIM_Subsystem
