#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "llrp/LLRPMessage.h"

namespace LLRP_Subsystem {

// The one MessageID source of every LLRP message the system builds: each builder takes
// the current value and advances it by one. Atomic, so two threads never get the same id.
extern std::atomic<std::uint32_t> messageIdCounter;
std::uint32_t takeMessageId();

// Builders of the fixed control vocabulary. Each returns a newly allocated message that
// the caller owns (normally handed straight to the send thread).
LLRP::CMessage* makeImpinjEnableExtensions();
LLRP::CMessage* makeEnableROSpec(unsigned rospecId);
LLRP::CMessage* makeDisableROSpec(unsigned rospecId);
LLRP::CMessage* makeStartROSpec(unsigned rospecId);
LLRP::CMessage* makeStopROSpec(unsigned rospecId);
LLRP::CMessage* makeDeleteROSpec(unsigned rospecId);
LLRP::CMessage* makeDeleteAllROSpecs();
LLRP::CMessage* makeDeleteAllAccessSpecs();
LLRP::CMessage* makeCloseConnection();
LLRP::CMessage* makeResetToFactoryDefault();
// The factory reset that asks at once for a KEEPALIVE every `keepalivePeriodMs` (0: none):
// the reader applies the reset before the other parameters of the same message, so the
// request survives it.
LLRP::CMessage* makeResetKeepingKeepalives(std::uint32_t keepalivePeriodMs);
// A KEEPALIVE every `periodMs`; 0 asks for none.
LLRP::CMessage* makeRequestKeepalives(std::uint32_t periodMs);
// The acknowledgement of the reader's KEEPALIVE: it carries that message's MessageID and
// takes no number of its own.
LLRP::CMessage* makeKeepaliveAck(std::uint32_t keepaliveMessageId);
LLRP::CMessage* makeConfigureGPI(int port, int debounceMs);
LLRP::CMessage* makeEnableGPIs(const std::vector<int>& ports);
LLRP::CMessage* makeEnableROSpecEvents();
LLRP::CMessage* makeSetGPO(int port, bool value);
LLRP::CMessage* makeResetGPOs();
LLRP::CMessage* makeSetGPOPulse(bool pulsed, int port, int durationMs);
LLRP::CMessage* makeSetGPONetworkStatus(bool enable, int port);
// The GPI states query takes a number like every other message, so that its answer is
// matched to the query by it.
LLRP::CMessage* makeGetGPIStates();
LLRP::CMessage* makeGetReaderCapabilities();
LLRP::CMessage* makeGetReaderConfig();

}  // namespace LLRP_Subsystem
