#pragma once

// CIM, the output hub: routes tag data and commands between the outputs and the manager.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Dispatcher.h"
#include "core/Thread.h"
#include "modes/SubmittedChange.h"
#include "outputs/HubCommandLine.h"
#include "outputs/HubOptions.h"

namespace GLOBAL {
class ContextCapabilities;
class CheckerDefault;
class ResponseStoreStatus;
}  // namespace GLOBAL

namespace INTERFACES {
class IContext;
class IDataOutputSettings;
class ISystemSettings;
}  // namespace INTERFACES

namespace POST_Subsystem {
class POST_Dispatcher;
}

namespace Websocket_Subsystem {
class Websocket_Dispatcher;
}

namespace WSServer_Subsystem {
class WSServer_Dispatcher;
}

namespace Liveread_Subsystem {
class Liveread;
}

namespace FTP_Subsystem {
class FTP_Dispatcher;
}

namespace WEB_Subsystem {
class WEB_Dispatcher;
struct SubmissionVerdict;
}

namespace CIM_Subsystem {

class KWedgeOutput;
class MQTTOutput;
class RawTCPOutput;
class SerialOutput;

// The hub of the data outputs and inputs. It owns every output module and stands between
// the reader manager and them on the bus:
//   - reader-side traffic (tag reads, status texts, keep-alives, network and link
//     records, contexts, capabilities) arrives through update and is passed on;
//   - module traffic (text commands, commands, submitted contexts, cloud status) arrives
//     because each module has the hub as its observer, and goes to the manager, the web
//     API or the cloud output.
// Configuration changes from every way in (the web API, the cloud) are taken here one at
// a time, in the order they arrived, on "CIMCmdThread". A submission is asked of its sender
// first (claimed, withdrawn, or neither's): a withdrawn one is dropped unapplied; a claimed
// one brings its GLOBAL::SubmittedChange, with which it is made again on the configuration
// in force (GLOBAL::takeChange: a conflict with what changed since refuses it whole), then
// checked, then handed to the manager, which applies it whole, its reader-shell part
// included, before the next change is taken. Its sender alone learns the verdict: the
// conflict, the checker's refusal, the reader's own system's refusal (the manager's
// verdict on GLOBAL::CommandApplyChange), or once the manager applied it whether it could
// be stored. A change that deletes the device has the cloud output delete its identity as
// the change comes into force.
// An output receives data only while it is attached as an observer of the hub; every new
// context attaches and detaches the outputs by its settings. The hub writes no log lines.
//
// Questions to the reader shell (the network summary) never take that line: they go to the
// manager at once, which asks the shell on a thread of its own, so start, stop, the text
// commands and the changes never wait for a shell that only a question holds.
// Threads: update and offer run on whichever thread notifies the hub; they only queue
// submitted contexts, text commands, commands and cloud status for "CIMCmdThread"
// (HubCommandLine: offer for commands from outside, update for the program's own), and pass
// everything else on at once on the caller's thread (the hub adds no buffering to the tag
// path). Contexts and capabilities are taken in on the caller's thread.
// `stateMutex` guards `context` and `capabilities` (held only to copy the pointers, never
// across a send). Observers are those of INTERFACES::Dispatcher, under its own mutex. The
// modules are created in the constructor and deleted in the destructor only.
class CIM_Dispatcher : public INTERFACES::IObserver, public INTERFACES::Dispatcher {
public:
    explicit CIM_Dispatcher(const HubOptions& options = HubOptions());
    ~CIM_Dispatcher() override;

    // Commands from outside (offer) that may wait for "CIMCmdThread"; the next is refused
    // to its sender. The program's own commands (update) never count against it.
    static constexpr unsigned kCommandBound = 64;

    // Commands sent (not offered) are the program's own: always taken (HubCommandLine).
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;
    // A command from outside: taken into the line only while fewer than kCommandBound of
    // them wait, in one step with the answer. A question to the reader shell is taken while
    // the manager is there to ask.
    bool offer(const std::shared_ptr<GLOBAL::Object>& message) override;
    bool bounded() const override { return true; }
    // The data thread's lines of one batch: passed on to the outputs in one call each when
    // all of them are records every output sees; otherwise one by one as update does.
    void updateAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) override;

    // The modules the hub owns (never null after construction).
    RawTCPOutput* getRawTCPOutput() const { return rawTCPOutput.get(); }
    MQTTOutput* getMQTTOutput() const { return mqttOutput.get(); }
    SerialOutput* getSerialOutput() const { return serialOutput.get(); }
    KWedgeOutput* getKWedgeOutput() const { return keyboardWedge.get(); }
    POST_Subsystem::POST_Dispatcher* getPOSTOutput() const { return postOutput.get(); }
    Websocket_Subsystem::Websocket_Dispatcher* getWebsocketOutput() const { return websocketOutput.get(); }
    WSServer_Subsystem::WSServer_Dispatcher* getWSServerOutput() const { return wsServerOutput.get(); }
    Liveread_Subsystem::Liveread* getLiveread() const { return liveread.get(); }
    FTP_Subsystem::FTP_Dispatcher* getFTPOutput() const { return ftpOutput.get(); }
    WEB_Subsystem::WEB_Dispatcher* getWebApi() const { return webApi.get(); }
    // How many submissions and commands wait for "CIMCmdThread", besides the one it is
    // carrying out: lets a test see a change queued behind another.
    std::size_t waiting() const { return commandQueue.size(); }
    // The context and capabilities in force; empty until the first of each.
    std::shared_ptr<INTERFACES::IContext> getContext() const;
    std::shared_ptr<GLOBAL::ContextCapabilities> getCapabilities() const;

protected:
    // Ends "CIMCmdThread". A subclass that overrides what that thread calls (notify, send)
    // stops it in its own destructor, before its part of the object is gone.
    void stopCommandThread();
    // Ends every module, and with them the threads of their own that deliver to this hub
    // (the cloud connection's, for one). A subclass that overrides notify or update calls
    // it too, after stopCommandThread.
    void stopModules();

private:
    // An output that the settings switch on and off, in the order outputs are attached
    // and detached.
    struct SwitchableOutput {
        INTERFACES::IObserver* module;
        // Attached before a new context is passed on (every output learns the settings).
        std::function<bool(const CIM_Dispatcher&, INTERFACES::IDataOutputSettings&, INTERFACES::ISystemSettings*)>
            attachWhen;
        // Left attached afterwards only while this holds.
        std::function<bool(INTERFACES::IDataOutputSettings*, INTERFACES::ISystemSettings*)> enabled;
    };

    // A question to the reader shell (the network summary) rather than a command.
    static bool isShellQuestion(const std::shared_ptr<GLOBAL::Object>& message);
    void createModules(const HubOptions& options);
    void start();
    void run();
    void onContext(const std::shared_ptr<GLOBAL::Object>& message);
    void onCapabilities(const std::shared_ptr<GLOBAL::Object>& message);
    void onSubmittedContext(const std::shared_ptr<GLOBAL::Object>& message);
    // Who sent a submission: the web API, the cloud, nobody that waits for it, or a sender
    // that withdrew it before the hub came to it (it is dropped unapplied).
    enum class Sender { Nobody, WebApi, Cloud, Withdrawn };
    Sender claimSubmission(const std::shared_ptr<GLOBAL::Object>& message, GLOBAL::SubmittedChange& change);
    // The submission made again on the configuration in force and checked; null once its
    // sender has been answered why not.
    std::shared_ptr<INTERFACES::IContext> takeSubmission(const std::shared_ptr<GLOBAL::Object>& message, Sender sender,
                                                         const GLOBAL::SubmittedChange& change,
                                                         const std::shared_ptr<INTERFACES::IContext>& current,
                                                         const std::shared_ptr<GLOBAL::ContextCapabilities>& known);
    // The one answer to a submission's sender, whatever the verdict came from.
    void answerSender(const std::shared_ptr<GLOBAL::Object>& message, Sender sender,
                      const WEB_Subsystem::SubmissionVerdict& verdict);
    void onStoreStatus(const std::shared_ptr<GLOBAL::Object>& message);
    void onTextCommand(const std::shared_ptr<GLOBAL::Object>& message);
    void updateKeyboardWedge();
    void attachOutputs();
    void detachDisabledOutputs();
    void detachAll();
    // The stop's delivery of what HTTP POST and FTP collected (GLOBAL::STOP_REPORT_DELIVERY_BOUND).
    void deliverCollections();
    void sendToWebApi(const std::shared_ptr<GLOBAL::Object>& message);

    // Commands from outside are bounded (kCommandBound) and refused beyond it; the program's
    // own, submissions and cloud statuses are bounded where they come from. The raw TCP port
    // keeps what its clients have waiting here to a few commands each
    // (RawTCPOutput::kMaxPendingCommands) and holds what the line does not take; a text
    // command counts as waiting there until run() has carried it out and let the message go.
    HubCommandLine commandQueue{kCommandBound};
    GLOBAL::WorkerThread commandThread{"CIMCmdThread"};

    mutable std::mutex stateMutex;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    // The change the manager is applying (the accepted copy), and whether the manager's
    // answering context showed it in force; guarded by stateMutex. What became of it is the
    // manager's verdict on it (WEB_Subsystem::submissionVerdictOf).
    std::shared_ptr<GLOBAL::Object> inHand;
    bool inHandApplied = false;
    // The context in force before the change in hand: until the manager puts the change in
    // force, what is said of reading is its word.
    std::shared_ptr<INTERFACES::IContext> beforeInHand;

    std::unique_ptr<GLOBAL::CheckerDefault> checker;
    std::unique_ptr<RawTCPOutput> rawTCPOutput;
    std::unique_ptr<MQTTOutput> mqttOutput;
    std::unique_ptr<SerialOutput> serialOutput;
    std::unique_ptr<KWedgeOutput> keyboardWedge;
    std::unique_ptr<WEB_Subsystem::WEB_Dispatcher> webApi;
    std::unique_ptr<POST_Subsystem::POST_Dispatcher> postOutput;
    std::unique_ptr<Websocket_Subsystem::Websocket_Dispatcher> websocketOutput;
    std::unique_ptr<WSServer_Subsystem::WSServer_Dispatcher> wsServerOutput;
    std::unique_ptr<Liveread_Subsystem::Liveread> liveread;
    std::unique_ptr<FTP_Subsystem::FTP_Dispatcher> ftpOutput;
    std::vector<SwitchableOutput> switchableOutputs;
};

}  // namespace CIM_Subsystem
