#pragma once

#include <string>
#include <vector>

#include "core/MessageQueue.h"
#include "core/Thread.h"

namespace LLRP {
class CMessage;
}

namespace LLRPM_Subsystem {

class ReaderConnection;

// Sends every LLRP message the system produces, one after the other, on its own thread
// "TransThread", so that no producer waits on the socket. A message handed over belongs
// to the Transmitter: it is deleted after its send attempt, or when stop() or the
// destructor finds it still queued. A priority queue is served before the normal queue.
//
// No message is lost without a trace: a failed send and a message discarded unsent are
// logged with the message type and MessageID.
//
// Threads: any thread may push; "TransThread" is the only consumer and the only caller of
// ReaderConnection::sendMessage. start/stop are called by the owner (the LLRP manager) on
// one thread. Each queue guards its own contents with its own mutex; the running flag
// lives in `thread` (atomic).
class Transmitter {
public:
    explicit Transmitter(ReaderConnection* connection);
    Transmitter(const Transmitter&) = delete;
    Transmitter& operator=(const Transmitter&) = delete;
    ~Transmitter();

    void pushMessage(LLRP::CMessage* message);
    // The messages in order, with no message another thread pushes between them.
    void pushMessages(const std::vector<LLRP::CMessage*>& messages);
    void pushPriorityMessage(LLRP::CMessage* message);

    void start();
    void stop();
    void startThread();
    void stopThread();

    bool isRunning() const { return thread.isRunning(); }
    const std::string& getThreadName() const { return thread.getName(); }

private:
    void run();
    void sendPriorityMessages();
    void sendAndDelete(LLRP::CMessage* message);
    void discard(LLRP::CMessage* message);

    ReaderConnection* connection;  // not owned
    GLOBAL::WorkerThread thread{"TransThread"};
    GLOBAL::MessageQueue<LLRP::CMessage*> normalQueue;
    GLOBAL::MessageQueue<LLRP::CMessage*> priorityQueue;
};

}  // namespace LLRPM_Subsystem
