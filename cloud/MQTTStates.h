#pragma once

#include "cloud/AMQTTState.h"

namespace CIM_Subsystem {

// No broker connection.
class MQTTStateInit : public INTERFACES::AMQTTState {
public:
    using AMQTTState::AMQTTState;
    void connect() override;
    void onDisconnected() override;
    void provision(const std::string& token) override;
    void onSettingsChanged() override;
    void disable() override;
    void deleteDevice() override;
};

// A connection attempt is under way; its retries go on only while this state is current.
class MQTTStateTryConnect : public INTERFACES::AMQTTState {
public:
    using AMQTTState::AMQTTState;
    void onDisconnected() override;
    void onConnected() override;
    void onSettingsChanged() override;
    void disable() override;
    void deleteDevice() override;
};

// The broker accepted the connection; the provisioned marker is not yet examined.
class MQTTStateConnected : public INTERFACES::AMQTTState {
public:
    using AMQTTState::AMQTTState;
    void onDisconnected() override;
    void onProvisioned() override;
    void onSettingsChanged() override;
    void onStart() override;
    void disable() override;
    void deleteDevice() override;
};

// First connection after provisioning: waits for the cloud's start command.
class MQTTStateProvisioned : public INTERFACES::AMQTTState {
public:
    using AMQTTState::AMQTTState;
    void onDisconnected() override;
    void onProvisioned() override;
    void onSettingsChanged() override;
    void onStart() override;
    void disable() override;
    void deleteDevice() override;
};

// Normal operation: the only state that publishes everything.
class MQTTStateReady : public INTERFACES::AMQTTState {
public:
    using AMQTTState::AMQTTState;
    void onDisconnected() override;
    void onSettingsChanged() override;
    void disable() override;
    void publish(const std::string& topic, const std::string& payload) override;
    void publishEvent(const std::string& topic, const std::string& status) override;
    void publishEmptyEvent(const std::string& topic) override;
    void publishConfiguration() override;
    void publishCapabilities() override;
    void publishLiveRead() override;
    void publishLog(const std::string& topic, const std::string& payload) override;
    void publishAck(const std::string& topic, bool success, const std::shared_ptr<INTERFACES::IMQTTAckParams>& params,
                    const std::string& error) override;
    void onConfigurationReceived() override;
    void answer(const CloudAnswer& answer) override;
    void deleteDevice() override;
};

// A remote configuration, change of operation mode or preset upload is being applied;
// only capabilities and acknowledgements leave the device meanwhile. A disable waits for
// the request's verdict, so that its acknowledgement goes out before the device leaves.
// The states that do not publish keep a verdict's answer for when the link is Ready again
// (or drop it, logged, when it is not to come back): see MQTTOutput::holdAnswer.
class MQTTStateCommandReceived : public INTERFACES::AMQTTState {
public:
    using AMQTTState::AMQTTState;
    void onDisconnected() override;
    void onSettingsChanged() override;
    void disable() override;
    void publishCapabilities() override;
    void publishAck(const std::string& topic, bool success, const std::shared_ptr<INTERFACES::IMQTTAckParams>& params,
                    const std::string& error) override;
    void answer(const CloudAnswer& answer) override;
    void deleteDevice() override;
};

// Leaving the cloud: the connection is to be closed (its Disconnect is posted, or the
// control thread is closing it) and stays open only for the goodbye. Nothing but the
// disconnect event is published; what would have carried data (status, events, tag reads,
// log lines, acknowledgements) is counted for the close to report. The configuration and
// capabilities are not counted: they describe the device, which the next connection
// publishes anew. Left only by the close, for Init.
class MQTTStateLeaving : public INTERFACES::AMQTTState {
public:
    using AMQTTState::AMQTTState;
    void onDisconnected() override;
    void onSettingsChanged() override;
    void connect() override;
    void disable() override;
    void publish(const std::string& topic, const std::string& payload) override;
    void publishEvent(const std::string& topic, const std::string& status) override;
    void publishEmptyEvent(const std::string& topic) override;
    void publishLiveRead() override;
    void publishLog(const std::string& topic, const std::string& payload) override;
    void publishAck(const std::string& topic, bool success, const std::shared_ptr<INTERFACES::IMQTTAckParams>& params,
                    const std::string& error) override;
    void publishGoodbye() override;
    void deleteDevice() override;
};

}  // namespace CIM_Subsystem
