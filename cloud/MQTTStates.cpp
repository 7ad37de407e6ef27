#include "cloud/MQTTStates.h"

#include "cloud/MQTTOutput.h"
#include "cloud/Topics.h"

// Every state but those that publish: the link is down, being made or being closed.
void INTERFACES::AMQTTState::answer(const CIM_Subsystem::CloudAnswer& answer) { output->holdAnswer(answer); }

namespace CIM_Subsystem {

namespace {
void post(MQTTOutput* output, int kind) { output->postMessage(makeControlEvent(kind)); }

// The states that lose the connection at once: back to Init, whose own handling asks the
// control thread to reconnect.
void dropToInit(MQTTOutput* output) {
    output->setStateInit();
    output->getState()->onDisconnected();
}

// The states with a connection to close: from the moment its Disconnect is posted, only the
// goodbye is published on it, whatever other threads hand the output until the control
// thread takes the Disconnect.
void leave(MQTTOutput* output) {
    output->setStateLeaving();
    post(output, GLOBAL::MQTT_DISCONNECT);
}

// After the verdict of the request being applied, and its acknowledgement: Ready again, and
// leaving at once when a disable waited for the verdict.
void afterVerdict(MQTTOutput* output, const INTERFACES::AMQTTState* from) {
    bool leaveDue = false;
    const bool ready = output->setStateReadyFrom(from, &leaveDue);
    // The reading events held while the request was applied go before the device leaves.
    output->sendHeldReadingEvents();
    if (ready && leaveDue) {
        output->getState()->disable();
    }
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
    if (!output->setStateReadyFrom(this)) {
        return;  // left meanwhile
    }
    output->subscribeAll();
    output->startLThread();
    output->reportStatus("Connected");
    output->finishCertificateRenewal(true);
    output->publishCapConfig();
    output->sendHeldAnswers();
    output->publishOwedLiveReadEnd();
}

void MQTTStateConnected::disable() { leave(output); }

void MQTTStateConnected::deleteDevice() {
    output->deprovision();
    leave(output);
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
    if (!output->setStateReadyFrom(this)) {
        return;  // left meanwhile
    }
    output->unsubscribe(startTopic);
    output->subscribeAll();
    output->startLThread();
    output->reportStatus("Connected");
    output->publishCapConfig();
    output->sendHeldAnswers();
    output->publishOwedLiveReadEnd();
}

void MQTTStateProvisioned::disable() { leave(output); }

void MQTTStateProvisioned::deleteDevice() {
    output->deprovision();
    leave(output);
}

// Ready

// Stays Ready until the control thread closes the connection, which still attempts the
// disconnect event.
void MQTTStateReady::onDisconnected() { post(output, GLOBAL::MQTT_RECONNECT); }

void MQTTStateReady::onSettingsChanged() { post(output, GLOBAL::MQTT_CONFIGURE); }

void MQTTStateReady::disable() { leave(output); }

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

void MQTTStateReady::onConfigurationReceived() { output->setStateCommandReceivedFrom(this); }

// A request still pending when the link came back.
void MQTTStateReady::answer(const CloudAnswer& answer) { output->publishAnswer(answer); }

void MQTTStateReady::deleteDevice() {
    // The event leaves before the certificate files go.
    output->publishDeleteDeviceEvent();
    output->deprovision();
    leave(output);
}

// CommandReceived

void MQTTStateCommandReceived::onDisconnected() {
    dropToInit(output);
    // Held while the request was applied: news of a link that is gone, never sent later.
    output->sendHeldReadingEvents();
}

void MQTTStateCommandReceived::onSettingsChanged() { post(output, GLOBAL::MQTT_CONFIGURE); }

void MQTTStateCommandReceived::disable() {
    // The verdict comes within the output's wait for it; should it have come already, the
    // state it left for does the disable.
    if (!output->deferLeave(this)) {
        output->getState()->disable();
    }
}

void MQTTStateCommandReceived::publishCapabilities() { output->publishCapabilities(); }

void MQTTStateCommandReceived::publishAck(const std::string& topic, bool success,
                                          const std::shared_ptr<INTERFACES::IMQTTAckParams>& params,
                                          const std::string& error) {
    output->publishAck(topic, success, params, error);
}

void MQTTStateCommandReceived::answer(const CloudAnswer& answer) {
    output->publishAnswer(answer);
    afterVerdict(output, this);
}

void MQTTStateCommandReceived::deleteDevice() {
    output->publishDeleteDeviceEvent();
    output->deprovision();
    disable();
}

// Leaving

// The posted Disconnect closes what is left; no reconnection.
void MQTTStateLeaving::onDisconnected() {}

// Judged after the close, from Init.
void MQTTStateLeaving::onSettingsChanged() { post(output, GLOBAL::MQTT_CONFIGURE); }

// Its Disconnect is posted already.
void MQTTStateLeaving::disable() {}

// Switched on again while leaving: judged again once the close (posted before) is done.
void MQTTStateLeaving::connect() { post(output, GLOBAL::MQTT_CONFIGURE); }

void MQTTStateLeaving::publish(const std::string& topic, const std::string&) { output->dropPublication(topic); }

void MQTTStateLeaving::publishEvent(const std::string& topic, const std::string&) { output->dropPublication(topic); }

void MQTTStateLeaving::publishEmptyEvent(const std::string& topic) { output->dropPublication(topic); }

void MQTTStateLeaving::publishLiveRead() { output->dropLiveRead(); }

void MQTTStateLeaving::publishLog(const std::string& topic, const std::string&) { output->dropPublication(topic); }

void MQTTStateLeaving::publishAck(const std::string& topic, bool, const std::shared_ptr<INTERFACES::IMQTTAckParams>&,
                                  const std::string&) {
    output->dropPublication(topic);
}

void MQTTStateLeaving::publishGoodbye() {
    output->publishEvent(output->topicFor(TOPIC_EVENT_DISCONNECT, ""), "");
}

void MQTTStateLeaving::deleteDevice() {
    output->publishDeleteDeviceEvent();
    output->deprovision();
}

}  // namespace CIM_Subsystem
