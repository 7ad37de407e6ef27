#pragma once

#include <cstddef>

#include "core/Dispatcher.h"

namespace INTERFACES {

// The component classes that other components address on the bus by class. A sender names
// the receiver by its role instead of including the receiving class's header, so that a
// subsystem low in the layering can still direct a message to one above it (data processing
// to the reader manager, the LLRP manager to data processing, the cloud log sink to the
// output hub).
enum class Receiver : int {
    ReaderManager,   // RORA_Subsystem::RORA_Dispatcher
    LLRPManager,     // LLRPM_Subsystem::LLRPM_Dispatcher
    DataProcessing,  // DM_Subsystem::DM_Dispatcher
    ReaderShell,     // RLLM_Subsystem::RLLM_Dispatcher
    OutputHub,       // CIM_Subsystem::CIM_Dispatcher
    CloudOutput,     // CIM_Subsystem::MQTTOutput
};
constexpr int RECEIVER_COUNT = 6;

// The type hash of the class that plays `role`: typeHash<thatClass>(), so delivery compares
// it with the observers' most-derived classes exactly as for any other class. Each of those
// classes registers itself (ReceiverClass) when its library is linked into the program. In a
// program without that class no observer can be of it; the answer is then the hash of a
// class that no observer has, so a directed message reaches nobody and an undirected one
// everybody, as for any absent class. Never 0 (which would address everybody).
std::size_t receiverHash(Receiver role);

// Registers `classHash` as the class of `role`. Meant for static initialisation, before any
// message is sent; a later call for the same role replaces the hash.
void registerReceiverClass(Receiver role, std::size_t classHash);

// One object of this type, at namespace scope in the source file that defines the class's
// first virtual function, registers the class as soon as that file is linked in.
template <typename Class>
struct ReceiverClass {
    explicit ReceiverClass(Receiver role) { registerReceiverClass(role, typeHash<Class>()); }
};

}  // namespace INTERFACES
