/*
 * Feeds two queues into one sending loop. The loop empties the priority queue, then waits on the
 * normal queue, where a null entry is nothing but a wake-up after a priority push or a stop. When
 * the loop ends it still sends the waiting priority messages, while normal messages left over are
 * discarded.
 */
#include "llrp/Transmitter.h"

#include "core/Logger.h"
#include "llrp/LLRPMessage.h"
#include "llrp/LLRPWire.h"
#include "llrp/ReaderConnection.h"

namespace LLRPM_Subsystem {

Transmitter::Transmitter(ReaderConnection* connection) : connection(connection) { startThread(); }

Transmitter::~Transmitter() {
    if (thread.joinable()) {
        stopThread();
    }
    // Messages pushed while stopped were never taken.
    while (!normalQueue.empty()) {
        discard(normalQueue.pop());
    }
    while (!priorityQueue.empty()) {
        discard(priorityQueue.pop());
    }
}

void Transmitter::pushMessage(LLRP::CMessage* message) { normalQueue.push(message); }

void Transmitter::pushMessages(const std::vector<LLRP::CMessage*>& messages) {
    normalQueue.pushAll(messages.begin(), messages.end());
}

void Transmitter::pushPriorityMessage(LLRP::CMessage* message) {
    // Queued before the wake-up: woken first, the loop could find no priority message and go back
    // to waiting. A normal queue that already holds something brings the loop round without help.
    priorityQueue.push(message);
    // An idle thread waits on the normal queue only; an empty entry wakes it.
    if (normalQueue.empty()) {
        normalQueue.push(nullptr);
    }
}

void Transmitter::start() {
    if (!thread.isRunning()) {
        startThread();
    }
}

void Transmitter::stop() {
    if (thread.joinable()) {
        stopThread();
    }
}

void Transmitter::startThread() {
    thread.start([this] { run(); });
}

void Transmitter::stopThread() {
    thread.stop([this] { normalQueue.push(nullptr); });
    while (!normalQueue.empty()) {
        discard(normalQueue.pop());
    }
}

void Transmitter::run() {
    while (thread.isRunning()) {
        // Looked at again after each normal message, so a priority message waits for one send at
        // most.
        if (priorityQueue.size() != 0) {
            sendPriorityMessages();
            continue;
        }
        LLRP::CMessage* message = normalQueue.pop();
        if (message) {
            sendAndDelete(message);
        }
    }
    sendPriorityMessages();
}

void Transmitter::sendPriorityMessages() {
    while (priorityQueue.size() != 0) {
        sendAndDelete(priorityQueue.pop());
    }
}

void Transmitter::sendAndDelete(LLRP::CMessage* message) {
    if (!message) {
        return;
    }
    // A missing connection counts as a failed send. The message is logged and deleted, not queued
    // again.
    if (connection == nullptr || connection->sendMessage(message) != 1) {
        GLOBAL::log("LLRP send failed: " + describeMessage(*message), GLOBAL::WARNING);
    }
    delete message;
}

void Transmitter::discard(LLRP::CMessage* message) {
    if (!message) {
        return;
    }
    GLOBAL::log("LLRP message discarded unsent: " + describeMessage(*message), GLOBAL::WARNING);
    delete message;
}

}  // namespace LLRPM_Subsystem
