/*
 * Lets a test see which operation a command calls on its executor. Each override turns its name
 * and arguments into one text and appends it to the log that its object inherits from CallLog; the
 * operations with a result then return a fixed or default one. Executors holds one recorder for
 * each kind of command and lists them with the pointer to execute on and the log to read
 * afterwards. Operations not overridden here keep the behaviour of the real class.
 */
#pragma once

// Stand-ins for the five command executors: each derives from the real class and records
// the operations called on it, with their arguments, as text.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/MQTTOutput.h"
#include "dm/DM_Dispatcher.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "manager/RLLM_Dispatcher.h"
#include "manager/RORA_Dispatcher.h"

namespace tavelin_test {

class CallLog {
public:
    std::vector<std::string> calls;

protected:
    // Joins the arguments with commas and no spaces: record("setGPO", 2, 1) appends "setGPO(2,1)".
    // Tests compare these texts exactly, so a change of format here changes what they must expect.
    template <typename... Args>
    void record(const char* operation, const Args&... args) {
        std::ostringstream text;
        text << operation;
        // Without arguments the parentheses are left out too, so the text is "reboot" and not
        // "reboot()".
        if constexpr (sizeof...(Args) > 0) {
            text << '(';
            // Empty before the first argument and a comma from then on: the comma fold runs from
            // left to right and sets the separator after writing each argument.
            const char* separator = "";
            ((text << separator << args, separator = ","), ...);
            text << ')';
        }
        calls.push_back(text.str());
    }
};

// The text is the operation's own name, made by the preprocessor, so the log can't differ from the
// method. With override, a name that isn't virtual in the real class fails to compile.
#define RECORDED(operation) \
    void operation() override { record(#operation); }
// An operation that answers with an outcome: recorded, and answered with the outcome's default.
#define RECORDED_ANSWERING(Outcome, operation) \
    Outcome operation() override {             \
        record(#operation);                    \
        return Outcome();                      \
    }

class RecordingLLRPM : public LLRPM_Subsystem::LLRPM_Dispatcher, public CallLog {
public:
    // What disconnectReader reports, so that a test can see it passed through execute.
    static constexpr int DISCONNECT_RESULT = 7;

    RecordingLLRPM() : LLRPM_Dispatcher("127.0.0.1") {}

    RECORDED(reconnectReader)
    RECORDED(enableImpinjExtensions)
    RECORDED(getCapabilities)
    RECORDED(getImpinjHubConfig)
    RECORDED(deleteAllRospecs)
    RECORDED(communicationError)
    RECORDED(communicationClearance)
    RECORDED(startReadingSim)
    int disconnectReader() override {
        record("disconnectReader");
        return DISCONNECT_RESULT;
    }
    void setGPO(int first, int second) override { record("setGPO", first, second); }
    void gpiSim(int eventCode, std::uint64_t timestamp) override { record("gpiSim", eventCode, timestamp); }
    void stopReadingSim(std::uint64_t timestamp) override { record("stopReadingSim", timestamp); }

    RECORDED(configureExpert)
    RECORDED(configureLiteCab)
    RECORDED(configureCab)
    RECORDED(configurePortal)
    RECORDED(configurePortal201)
    RECORDED(configurePortalPlus)
    RECORDED(configureTabletop)
    RECORDED(configureArch)
    RECORDED(configureRof)
    RECORDED(configureTunnel2)

    RECORDED(startReadingExpert)
    RECORDED(stopReadingExpert)
    RECORDED(startReadingLiteCab)
    RECORDED(stopReadingLiteCab)
    RECORDED(startReadingCab)
    RECORDED(stopReadingCab)
    RECORDED(startReadingPortal)
    RECORDED(stopReadingPortal)
    RECORDED(startReadingPortal201)
    RECORDED(stopReadingPortal201)
    RECORDED(startReadingPortalPlus)
    RECORDED(stopReadingPortalPlus)
    RECORDED(startReadingTabletop)
    RECORDED(stopReadingTabletop)
    RECORDED(startReadingArch)
    RECORDED(stopReadingArch)
    RECORDED(startReadingRof)
    RECORDED(stopReadingRof)
    RECORDED(startReadingTunnel2)
    RECORDED(stopReadingTunnel2)
};

class RecordingRORA : public RORA_Subsystem::RORA_Dispatcher, public CallLog {
public:
    RecordingRORA() : RORA_Dispatcher("127.0.0.1") {}

    RECORDED(startReadingEPC)
    RECORDED(stopReadingEPC)
    RECORDED_ANSWERING(GLOBAL::ConfigurationVerdict, readConfigFile)
    RECORDED_ANSWERING(GLOBAL::ConfigurationVerdict, resetConfigToDefault)
    RECORDED(deleteConfiguration)
    void setupGPO(int port, bool state) override { record("setupGPO", port, state ? "true" : "false"); }
    void prepareUpgradeImage(const std::string& fwUrl, const std::string& fwHash, const std::string& upgUrl,
                             const std::string& upgHash) override {
        record("prepareUpgradeImage", fwUrl, fwHash, upgUrl, upgHash);
    }
    // A null context is recorded as -1 instead of being dereferenced, so a null context with
    // setsClock true gives "applyChange(-1,true)". The flag is spelled out because a stream writes
    // a bool as 1 or 0 by default.
    GLOBAL::ConfigurationVerdict applyChange(const std::shared_ptr<GLOBAL::Object>& context, bool setsClock) override {
        record("applyChange", context ? context->getType() : -1, setsClock ? "true" : "false");
        return GLOBAL::ConfigurationVerdict();
    }
};

class RecordingDM : public DM_Subsystem::DM_Dispatcher, public CallLog {
public:
    RECORDED(startReading)
    RECORDED(stopReading)
    RECORDED(abortReading)
    RECORDED(keepaliveAckClearance)
    RECORDED(communicationError)
    RECORDED(communicationClearance)
    void rofStop(std::uint64_t time) override { record("rofStop", time); }
    void rofEnd(std::uint64_t time) override { record("rofEnd", time); }
};

class RecordingRLLM : public RLLM_Subsystem::RLLM_Dispatcher, public CallLog {
public:
    RECORDED(reboot)
    RECORDED(syslogConfig)
    RECORDED_ANSWERING(GLOBAL::ShellOutcome, powerConfig)
    RECORDED_ANSWERING(GLOBAL::ShellOutcome, hostname)
    RECORDED(getMAC)
    RECORDED_ANSWERING(GLOBAL::ShellOutcome, networkConfig)
    RECORDED_ANSWERING(GLOBAL::ShellOutcome, dnsConfig)
    RECORDED_ANSWERING(GLOBAL::ShellOutcome, ntpConfig)
    RECORDED(getNetworkConfig)
    RECORDED(checkImageStatus)
    void upgradeImage(const std::string& path) override { record("upgradeImage", path); }
};

class RecordingMQTT : public CIM_Subsystem::MQTTOutput, public CallLog {
public:
    RECORDED(deleteDevice)
};

#undef RECORDED
#undef RECORDED_ANSWERING

// One of each executor, addressable by the kind of command it executes.
struct Executors {
    RecordingLLRPM llrpm;
    RecordingRORA rora;
    RecordingDM dm;
    RecordingRLLM rllm;
    RecordingMQTT mqtt;

    // The three pointers lead to one and the same recorder, each through another of its base
    // classes. They are borrowed: the Executors object owns the recorder.
    struct Entry {
        int kind;
        INTERFACES::Dispatcher* dispatcher;
        INTERFACES::IObserver* observer;
        CallLog* log;
    };

    // The list is built anew on each call and points into this object, so it must not be used
    // after the Executors object is gone. Its order is also the order in which a test that loops
    // over it runs the executors.
    std::vector<Entry> all() {
        return {
            {GLOBAL::COMMAND_LLRPM, &llrpm, &llrpm, &llrpm}, {GLOBAL::COMMAND_RORA, &rora, &rora, &rora},
            {GLOBAL::COMMAND_DM, &dm, &dm, &dm},             {GLOBAL::COMMAND_RLLM, &rllm, &rllm, &rllm},
            {GLOBAL::MQTT_COMMAND, &mqtt, &mqtt, &mqtt},
        };
    }
};

}  // namespace tavelin_test
