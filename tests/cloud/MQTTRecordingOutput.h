/*
 * Turns a call on an overridden operation into one line of text, the operation's name and
 * arguments, which record completes with the current state name in brackets. A test switches state
 * with enter, drops earlier entries with clear, runs an operation on the state and compares calls
 * with the expected lines. The state switches are the inherited ones, so operations they trigger
 * are recorded too. The list of entries is shared between threads under one mutex.
 */
#pragma once

// An MQTT output whose outward operations only record what the states ask of them, each
// with the state that was current at the call, so that a test sees the order of calls and
// switches. Posted messages are recorded, not queued, so the control thread stays idle.

#include <mutex>
#include <string>
#include <vector>

#include "cloud/MQTTOutput.h"

class RecordingOutput : public CIM_Subsystem::MQTTOutput {
public:
    using MQTTOutput::MQTTOutput;
    // Runs here, not in the base destructor, because by then the overrides and the members they
    // record into would be gone.
    ~RecordingOutput() override { shutDown(); }

    std::string stateName() const { return getStateName(); }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.clear();
    }

    // Set it before the call that leads to provision, which returns it as it stands at that
    // moment.
    bool provisionAnswer = true;

    void connect() override { record("connect"); }
    void publish(const std::string& topic, const std::string& payload) override {
        record("publish " + topic + " " + payload);
    }
    void postMessage(const std::shared_ptr<GLOBAL::Object>& message) override {
        // A null message is recorded as "post -1", any other by its numeric type, as in "post
        // 24[leaving]".
        record("post " + std::to_string(message ? message->getType() : -1));
    }
    void subscribe(const std::string& topic) override { record("subscribe " + topic); }
    void unsubscribe(const std::string& topic) override { record("unsubscribe " + topic); }
    void subscribeAll() override { record("subscribeAll"); }
    void subscribeStart() override { record("subscribeStart"); }
    void startLThread() override { record("startLThread"); }
    void reportStatus(const std::string& text) override { record("reportStatus " + text); }
    void publishEvent(const std::string& topic, const std::string& status) override {
        record("publishEvent " + topic + " " + status);
    }
    void publishConfiguration() override { record("publishConfiguration"); }
    void publishCapabilities() override { record("publishCapabilities"); }
    void publishCapConfig() override { record("publishCapConfig"); }
    void publishDeleteDeviceEvent() override { record("publishDeleteDeviceEvent"); }
    void publishLiveRead() override { record("publishLiveRead"); }
    void dropPublication(const std::string& topic) override { record("dropPublication " + topic); }
    void dropLiveRead() override { record("dropLiveRead"); }
    bool provision(const std::string& token) override {
        record("provision " + token);
        return provisionAnswer;
    }
    void deprovision() override { record("deprovision"); }
    void finishCertificateRenewal(bool success) override {
        record("finishCertificateRenewal " + std::to_string(success));
    }
    void publishAck(const std::string& topic, bool success, const std::shared_ptr<INTERFACES::IMQTTAckParams>&,
                    const std::string& error) override {
        record("publishAck " + topic + " " + std::to_string(success) + " " + error);
    }
    void publishAnswer(const CIM_Subsystem::CloudAnswer& answer) override {
        // An empty error still leaves the space before the bracket, as in "publishAnswer 1
        // [ready]".
        record("publishAnswer " + std::to_string(answer.success) + " " + answer.error);
    }
    void holdAnswer(const CIM_Subsystem::CloudAnswer& answer) override {
        record("holdAnswer " + std::to_string(answer.success) + " " + answer.error);
    }
    void clearProvisioningToken() override { record("clearProvisioningToken"); }

    // Switches to the named state.
    void enter(const std::string& name) {
        // The names are those stateName returns. An unknown name matches no line and leaves the
        // state as it was, so a caller checks stateName afterwards.
        if (name == "init") setStateInit();
        if (name == "tryConnect") setStateTryConnect();
        if (name == "connected") setStateConnected();
        if (name == "provision") setStateProvisioned();
        if (name == "ready") setStateReady();
        if (name == "command received") setStateCommandReceived();
        if (name == "leaving") setStateLeaving();
    }

private:
    void record(const std::string& call) {
        // Built before the lock is taken, so the mutex is not held while the base class is asked
        // for its state.
        const std::string entry = call + "[" + stateName() + "]";
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(entry);
    }

    std::mutex mutex;
    std::vector<std::string> recorded;
};
