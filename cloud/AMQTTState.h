#pragma once

#include <memory>
#include <string>

namespace CIM_Subsystem {
class MQTTOutput;
struct CloudAnswer;
}

namespace INTERFACES {

class IMQTTAckParams;

// One state of the cloud connection. Every connection-dependent step of the MQTT output
// goes through the state that is current: it does nothing, or calls the output, posts an
// internal message to the output's control queue and switches the output to another
// state. States hold no data beyond the output they drive, so two threads may run
// operations of states at once; the output guards its own members.
class AMQTTState {
public:
    explicit AMQTTState(CIM_Subsystem::MQTTOutput* output) : output(output) {}
    virtual ~AMQTTState() = default;

    virtual void connect() {}
    virtual void onDisconnected() = 0;
    virtual void onConnected() {}
    virtual void provision(const std::string& /*token*/) {}
    virtual void onProvisioned() {}
    virtual void onSettingsChanged() = 0;
    virtual void onStart() {}
    virtual void disable() = 0;
    virtual void publish(const std::string& /*topic*/, const std::string& /*payload*/) {}
    virtual void publishEvent(const std::string& /*topic*/, const std::string& /*status*/) {}
    virtual void publishEmptyEvent(const std::string& /*topic*/) {}
    virtual void publishConfiguration() {}
    virtual void publishCapabilities() {}
    virtual void publishLiveRead() {}
    virtual void publishLog(const std::string& /*topic*/, const std::string& /*payload*/) {}
    virtual void publishAck(const std::string& /*topic*/, bool /*success*/,
                            const std::shared_ptr<IMQTTAckParams>& /*params*/, const std::string& /*error*/) {}
    // The disconnect event, the last publication of a connection closed in order.
    virtual void publishGoodbye() {}
    virtual void onConfigurationReceived() {}
    // The verdict on the pending configuration-changing request, with its record: answered
    // on the link where it serves; kept until the link is back where it does not (see
    // MQTTOutput::holdAnswer).
    virtual void answer(const CIM_Subsystem::CloudAnswer& answer);
    virtual void deleteDevice() = 0;

protected:
    // Not owned: the output creates its states and outlives them.
    CIM_Subsystem::MQTTOutput* const output;
};

}  // namespace INTERFACES
